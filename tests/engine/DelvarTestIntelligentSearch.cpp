// The block scan shared by the complete and whole-disk scans: blocks and progress, the start
// override, cancel, faulty controllers, and the scoring, ordering and selection of candidates.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "DelvarTestSupport.h"
#include "IntelligentSearchController.h"
#include "TestSupport.h"

using namespace delvartest;

namespace {

// A device of a given length that is never read: the controllers of these tests look only at
// the sector numbers they are given.
class CLengthOnlyDevice : public IStorageDevice {
public:
    explicit CLengthOnlyDevice(uint64_t ullSectors) : m_ullSectors(ullSectors) {}
    // Reads are never served, so a controller that reads through the device would get no data;
    // those in this file only record the sector numbers.
    int ReadSectors(void*, uint64_t, uint64_t) override { return 0; }
    uint64_t GetTotalSectors() override { return m_ullSectors; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

private:
    uint64_t m_ullSectors;
};

// A snapshot taken inside a controller as each block arrives: the block's range and what the
// progress record showed at that moment.
struct BLOCK_SEEN {
    uint64_t ullFirst;
    uint64_t ullCount;
    std::u16string strDetail; // the detail line when the block arrived
    DWORD dwPercent;
};

// A device of 8193 sectors splits into one full block of 8192 sectors at sector 0 and a short
// block of 1 sector at sector 8192, so two blocks are expected.
TEST(IntelligentSearch, ScansTheAreaInBlocksAndReportsProgress)
{
    CLengthOnlyDevice device(8193);
    SEARCH_PROGRESS progress{};
    CFakeController controller;
    std::vector<BLOCK_SEEN> seen;
    controller.OnBlock = [&](uint64_t ullFirst, uint64_t ullCount) {
        seen.push_back({ullFirst, ullCount, rvd::ReadWideText(progress.szDetail), progress.dwPercent});
        EXPECT_EQ(1u, progress.dwPhase);
        EXPECT_EQ(u"Complete searching partitions...", rvd::ReadWideText(progress.szTitle));
    };
    // Preset to a non-zero value so that the check at the end shows Run writes 0 instead of
    // leaving the field untouched.
    progress.dwStatus = 99;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddController(&controller);
    EXPECT_EQ(1, search.Run(&progress, nullptr));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(0u, seen[0].ullFirst);
    EXPECT_EQ(8192u, seen[0].ullCount);
    // The first block arrives before any block has been counted, so the detail still shows the
    // opening text.
    EXPECT_EQ(u"Analyzing blocks..", seen[0].strDetail);
    EXPECT_EQ(8192u, seen[1].ullFirst);
    EXPECT_EQ(1u, seen[1].ullCount);
    // The detail and percent seen during the second block show the block count and percent as they
    // stand when that block arrives.
    EXPECT_EQ(u"0 of 2 blocks", seen[1].strDetail);
    EXPECT_EQ(0u, seen[1].dwPercent);
    EXPECT_EQ(u"1 of 2 blocks", rvd::ReadWideText(progress.szDetail));
    EXPECT_EQ(100u, progress.dwPercent) << "a finished block scan ends at 100";
    EXPECT_EQ(0u, progress.dwStatus);
    EXPECT_EQ(1, controller.nBeginCalls);
    EXPECT_EQ(1, controller.nEndCalls);
    // The controllers read through the read-ahead cache, which answers for the device.
    // (The cache lives only as long as the search, so its size is taken when it is handed over.)
    ASSERT_NE(nullptr, controller.pDevice);
    EXPECT_EQ(8193u, controller.ullDeviceSectors);
}

TEST(IntelligentSearch, StartOverrideBeginsAtItsBlock)
{
    rvdtest::CTempDir dir;
    const std::string strIni = dir.File("config.ini");
    FILE* pFile = fopen(strIni.c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    // The override 20000 lies in the third block (16384 to 24575), so the scan starts at that
    // block's first sector and runs to the end of the 40960-sector device.
    fputs("[main]\npos=20000\n", pFile);
    fclose(pFile);
    // Points the engine at the temporary ini for the rest of this test only.
    CScopedEnv config("RAVENDO_DEBUG_CONFIG", strIni);

    CLengthOnlyDevice device(5 * 8192);
    CFakeController controller;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddController(&controller);
    search.Run(nullptr, nullptr);
    EXPECT_EQ((std::vector<uint64_t>{16384, 24576, 32768}), controller.BlocksSeen);

    // An override past the device's end is kept inside it: the last block is still scanned.
    pFile = fopen(strIni.c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    // Here 999999 lies past the last sector (40959), so the start is held to the last block at
    // 32768.
    fputs("[main]\npos=999999\n", pFile);
    fclose(pFile);
    CFakeController late;
    CIntelligentSearchController lateSearch;
    lateSearch.SetDevice(&device);
    lateSearch.AddController(&late);
    lateSearch.Run(nullptr, nullptr);
    EXPECT_EQ((std::vector<uint64_t>{32768}), late.BlocksSeen);
}

// The flag is raised while block 8192 is being searched, so that block finishes and no later block
// is asked for, yet EndSearch still runs once.
TEST(IntelligentSearch, CancelEndsTheLoopButNotTheEndOfTheSearch)
{
    CLengthOnlyDevice device(10 * 8192);
    SEARCH_PROGRESS progress{};
    CANCEL_FLAG nCancel(0);
    CFakeController controller;
    controller.OnBlock = [&](uint64_t ullFirst, uint64_t) {
        if (ullFirst == 8192)
            nCancel = 1;
    };
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddController(&controller);
    search.Run(&progress, &nCancel);
    EXPECT_EQ((std::vector<uint64_t>{0, 8192}), controller.BlocksSeen);
    EXPECT_EQ(u"Canceling...", rvd::ReadWideText(progress.szTitle));
    EXPECT_EQ(1, controller.nEndCalls);
}

// Throws on the block at 8192 before the base records it, so that block is missing from this
// controller's BlocksSeen. Its EndSearch also throws, after the base has counted the call.
class CThrowingController : public CFakeController {
public:
    int32_t SearchSectors(uint64_t ullFirst, uint64_t ullCount, SEARCH_STATISTICS* p) override
    {
        if (ullFirst == 8192)
            throw std::runtime_error("damaged block");
        return CFakeController::SearchSectors(ullFirst, ullCount, p);
    }
    void EndSearch() override
    {
        CFakeController::EndSearch();
        throw std::runtime_error("end failed");
    }
};

TEST(IntelligentSearch, AControllerThatFailsOnABlockCostsThatBlockOnly)
{
    CLengthOnlyDevice device(3 * 8192);
    CThrowingController first;
    CFakeController second;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddController(&first);
    search.AddController(&second);
    // Run still reports 1 even though one controller threw both during a block and from EndSearch.
    EXPECT_EQ(1, search.Run(nullptr, nullptr));
    EXPECT_EQ((std::vector<uint64_t>{0, 16384}), first.BlocksSeen);
    EXPECT_EQ((std::vector<uint64_t>{0, 8192, 16384}), second.BlocksSeen)
        << "one controller's failure does not cost the others the block";
    EXPECT_EQ(1, first.nEndCalls);
    EXPECT_EQ(1, second.nEndCalls) << "a failing EndSearch does not stop the others'";
}

// Two blocks of 8192 sectors each add 3 files, so the search total and the progress both reach 6.
TEST(IntelligentSearch, TotalFilesFoundIsMirroredIntoTheProgress)
{
    CLengthOnlyDevice device(2 * 8192);
    SEARCH_PROGRESS progress{};
    class CCountingController : public CFakeController {
    public:
        int32_t SearchSectors(uint64_t, uint64_t, SEARCH_STATISTICS* p) override
        {
            p->TotalFilesFound += 3;
            // This counter is raised once per block and must read 1 every time, which shows it is
            // reset before each block while TotalFilesFound keeps its sum across blocks.
            p->ullBlockCounter9 += 1;
            EXPECT_EQ(1u, p->ullBlockCounter9) << "per-block counters start each block at 0";
            return 1;
        }
    } controller;
    CIntelligentSearchController search;
    search.SetDevice(&device);
    search.AddController(&controller);
    search.Run(&progress, nullptr);
    EXPECT_EQ(6u, progress.ullFilesFound);
    EXPECT_EQ(6u, search.GetStatistics().TotalFilesFound);
}

// ----- scoring, ordering, selection ------------------------------------------------------------

struct CCandidates {
    // Owns every candidate made by Add and frees them all when the helper goes out of scope.
    CSearchedPartitionInfoList List;
    ~CCandidates() { DeleteSearchedPartitions(List); }
    CSearchedPartitionInfo* Add(uint64_t ullConfidence, uint64_t ullStart = 0, uint64_t ullCount = 0,
                                uint64_t ullRecords = 0, uint64_t ullRaw = 0)
    {
        CSearchedPartitionInfo* p = new CSearchedPartitionInfo();
        p->m_ullConfidence = ullConfidence;
        p->m_ullStartSector = ullStart;
        p->m_ullSectorCount = ullCount;
        p->m_ullRecordMatches = ullRecords;
        p->m_ullRawFileMatches = ullRaw;
        List.push_back(p);
        return p;
    }
};

// Points here are confidence plus raw file matches (4 + 6 = 10), and a record match adds 50.
// Scores run from 0 to 1 relative to the best candidate, with 50 points as the best. Ten points
// scores ln 10 / ln 50. One point scores 1 / ln 50, which is above two points at ln 2 / ln 50.
// Zero points scores 0.
TEST(CandidateScoring, LogarithmicScaleRelativeToTheBest)
{
    CCandidates c;
    CSearchedPartitionInfo* pOne = c.Add(1);
    CSearchedPartitionInfo* pTen = c.Add(4, 0, 0, 0, 6);
    CSearchedPartitionInfo* pTwo = c.Add(2);
    CSearchedPartitionInfo* pZero = c.Add(0);
    CSearchedPartitionInfo* pRecords = c.Add(0, 0, 0, 1); // 50 points
    ScoreCandidates(c.List);
    const double dLn50 = std::log(50.0);
    EXPECT_DOUBLE_EQ(1.0 / dLn50, pOne->m_dScore);
    EXPECT_DOUBLE_EQ(std::log(10.0) / dLn50, pTen->m_dScore);
    EXPECT_DOUBLE_EQ(std::log(2.0) / dLn50, pTwo->m_dScore);
    EXPECT_LT(pTwo->m_dScore, pOne->m_dScore) << "ln 2 < 1";
    EXPECT_EQ(0.0, pZero->m_dScore);
    EXPECT_DOUBLE_EQ(1.0, pRecords->m_dScore);

    SortCandidatesByScore(c.List);
    // The sort orders by score, highest first.
    EXPECT_EQ((CSearchedPartitionInfoList{pRecords, pTen, pOne, pTwo, pZero}), c.List);
}

TEST(CandidateScoring, OneBesideTenScoresOneOverLnTenAndTenScoresOne)
{
    CCandidates c;
    CSearchedPartitionInfo* pOne = c.Add(1);
    CSearchedPartitionInfo* pTen = c.Add(10);
    ScoreCandidates(c.List);
    // With ten points as the best, one point scores 1 / ln 10, about 0.434.
    EXPECT_NEAR(0.434, pOne->m_dScore, 0.001);
    EXPECT_DOUBLE_EQ(1.0, pTen->m_dScore);
}

TEST(CandidateScoring, HugeInputsSaturateInsteadOfWrapping)
{
    CCandidates c;
    // The maximum confidence and raw counts plus a tenth of the maximum in record matches would
    // overflow a 64-bit sum. Their score stays at 1, and the small candidate still lands strictly
    // between 0 and 1.
    CSearchedPartitionInfo* pHuge = c.Add(UINT64_MAX, 0, 0, UINT64_MAX / 10, UINT64_MAX);
    CSearchedPartitionInfo* pSmall = c.Add(5);
    ScoreCandidates(c.List);
    EXPECT_DOUBLE_EQ(1.0, pHuge->m_dScore);
    EXPECT_GT(pSmall->m_dScore, 0.0);
    EXPECT_LT(pSmall->m_dScore, 1.0);
}

TEST(CandidateScoring, EqualScoresKeepTheirCollectionOrder)
{
    CCandidates c;
    CSearchedPartitionInfo* pA = c.Add(5);
    CSearchedPartitionInfo* pB = c.Add(9);
    CSearchedPartitionInfo* pC = c.Add(5);
    ScoreCandidates(c.List);
    SortCandidatesByScore(c.List);
    // The sort keeps candidates with equal scores in their collection order: A and C tie at 5, and
    // A stays ahead of C.
    EXPECT_EQ((CSearchedPartitionInfoList{pB, pA, pC}), c.List);
}

TEST(CandidateSelection, MarksTheBestOfOverlappingAndNeverWhatCannotFit)
{
    CCandidates c;
    CSearchedPartitionInfo* pBest = c.Add(100, 1000, 500);
    CSearchedPartitionInfo* pOverlap = c.Add(50, 1200, 500);
    CSearchedPartitionInfo* pBeside = c.Add(20, 2000, 100);
    CSearchedPartitionInfo* pBeyond = c.Add(200, 9000, 2000); // runs past the device's end
    CSearchedPartitionInfo* pZero = c.Add(0, 5000, 10);
    CSearchedPartitionInfo* pWraps = c.Add(300, 100, UINT64_MAX - 50); // start + count wraps
    ScoreCandidates(c.List);
    const CSearchedPartitionInfoList before = c.List;
    // The device here has 10000 sectors. pWraps and pBeyond have the highest scores but cannot
    // fit, so they are skipped and do not block pBest, even though pWraps covers its range.
    // pOverlap shares sectors 1200 to 1499 with the selected pBest and loses. pBeside touches
    // nothing selected. A zero score is never selected.
    SelectCandidates(c.List, 10000);
    EXPECT_EQ(before, c.List) << "selection does not reorder the list";
    EXPECT_EQ(1, pBest->m_nSelected);
    EXPECT_EQ(0, pOverlap->m_nSelected);
    EXPECT_EQ(1, pBeside->m_nSelected);
    EXPECT_EQ(0, pBeyond->m_nSelected);
    EXPECT_EQ(0, pZero->m_nSelected);
    EXPECT_EQ(0, pWraps->m_nSelected);
}

TEST(SectorRanges, ContainsAndRemove)
{
    const SECTOR_RANGE whole{100, 1000};
    // A range is given as start and count, so {100, 1000} covers sectors 100 to 1099, and {500,
    // 600} ends exactly at its end.
    EXPECT_TRUE(whole.Contains({100, 1000}));
    EXPECT_TRUE(whole.Contains({500, 600}));
    EXPECT_FALSE(whole.Contains({500, 601}));
    EXPECT_FALSE(whole.Contains({99, 10}));
    // Here start plus count passes the 64-bit limit, and Contains reports false rather than
    // wrapping to a small end.
    EXPECT_FALSE(whole.Contains({200, UINT64_MAX - 100}));
    EXPECT_FALSE((SECTOR_RANGE{UINT64_MAX - 10, 20}).Contains({UINT64_MAX - 5, 20}));

    CFreeSectorRanges free(whole);
    // Removing sectors 400 to 499 from the middle splits the free space into [100, 400) and [500,
    // 1100).
    free.Remove({400, 100});
    ASSERT_EQ(2u, free.GetRanges().size());
    EXPECT_EQ(100u, free.GetRanges()[0].ullStartSector);
    EXPECT_EQ(300u, free.GetRanges()[0].ullSectorCount);
    EXPECT_EQ(500u, free.GetRanges()[1].ullStartSector);
    EXPECT_EQ(600u, free.GetRanges()[1].ullSectorCount);
    // {350, 100} reaches into the removed sectors, so it is not free as a whole.
    EXPECT_FALSE(free.IsFree({350, 100}));
    EXPECT_TRUE(free.IsFree({500, 600}));
    // Removing a whole piece drops it from the list instead of leaving an empty range.
    free.Remove({100, 300});
    ASSERT_EQ(1u, free.GetRanges().size());
    free.Remove({350, 100}); // not free: nothing happens
    EXPECT_EQ(1u, free.GetRanges().size());
}

TEST(CandidateTrees, OnlyTheFirstControllerThatSupportsTheKindBuilds)
{
    CFakeController raw; // supports nothing, like the carving's controller
    CFakeController first;
    first.SupportedKinds = {3};
    first.BuildTree = [](CSearchedPartitionInfo*, int32_t) { return MakeRoot(3); };
    CFakeController second;
    second.SupportedKinds = {3};
    const CSearchControllerList controllers = {&raw, &first, &second};
    CSearchedPartitionInfo candidate;
    candidate.m_nFileSystemKind = 3;
    SEARCH_PROGRESS progress{};
    CANCEL_FLAG nCancel(0);
    // Controllers are asked in list order. The first whose IsSupportedFileSystem accepts the kind
    // builds the tree, receives the index 4 unchanged, and gets the progress and cancel pointers.
    // The controllers after it are never asked.
    CFileSystemNode* pRoot = BuildCandidateTree(controllers, &candidate, nullptr, 4, 0, &progress, &nCancel);
    ASSERT_NE(nullptr, pRoot);
    DeleteFileTree(pRoot);
    EXPECT_EQ(std::vector<int32_t>{4}, first.TreeIndexes);
    EXPECT_EQ(&progress, first.pProgress);
    EXPECT_EQ(&nCancel, first.pCancel);
    EXPECT_TRUE(second.TreeIndexes.empty());
    EXPECT_TRUE(raw.TreeIndexes.empty());
    candidate.m_nFileSystemKind = 7;
    // When no controller supports the kind, no tree is built and the result is null.
    EXPECT_EQ(nullptr, BuildCandidateTree(controllers, &candidate, nullptr, 5, 0, &progress, &nCancel));
}

// Each row maps a type and a code to the controller kinds to run. With type 0, the code picks FAT,
// NTFS or EXT2, and an unlisted code such as 99 gives all three. Type 4 gives all three. Types 5
// and -1 give none.
TEST(ControllerKinds, CompleteScanTable)
{
    const SEARCH_CONTROLLER_KIND F = CONTROLLER_KIND_FAT, N = CONTROLLER_KIND_NTFS, E = CONTROLLER_KIND_EXT2,
                                 R = CONTROLLER_KIND_RAW;
    struct ROW {
        int32_t nType;
        DWORD dwCode;
        CControllerKindList expected;
    } rows[] = {
        {0, 0, {F}},        {0, 1, {F}}, {0, 2, {F}}, {0, 3, {N}}, {0, 4, {E}},       {0, 5, {E}}, {0, 6, {F, N, E}},
        {0, 99, {F, N, E}}, {1, 2, {N}}, {2, 3, {F}}, {3, 0, {E}}, {4, 3, {F, N, E}}, {5, 3, {}},  {-1, 0, {}},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << row.nType << " code " << row.dwCode);
        EXPECT_EQ(row.expected, SelectSearchControllerKinds(row.nType, row.dwCode, 0));
        CControllerKindList withRaw = row.expected;
        withRaw.push_back(R);
        // The carving kind is appended after whatever the row lists, even when that list is empty.
        EXPECT_EQ(withRaw, SelectSearchControllerKinds(row.nType, row.dwCode, 1)) << "carving always comes last";
    }
    EXPECT_EQ((CControllerKindList{F, N, E}), SelectAllSearchControllerKinds(0));
    EXPECT_EQ((CControllerKindList{F, N, E, R}), SelectAllSearchControllerKinds(1));
}

} // namespace
