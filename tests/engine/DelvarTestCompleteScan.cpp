// The complete scan of one partition: controllers, candidates up to the partition limit, the
// records of found partitions, cancel during the block scan (also from another thread), and the
// carved-file tree when nothing else is found.
#include <chrono>
#include <cstring>
#include <thread>

#include "DelvarTestSupport.h"

using namespace delvartest;

namespace {

// Fixture for complete scans; Start initialises the engine in complete mode with the fixture's
// disk and volume records, and every test here calls it before Search.
class DelvarCompleteScan : public CDelvarTest {
protected:
    void Start(CTestDelvar& engine)
    {
        const PARTITION_INFO_EX record = VolumeRecord();
        const DISK_INFO_EX disk = DiskRecord();
        ASSERT_EQ(DELVAR_SUCCESS, engine.Init(&disk, &record, SCAN_MODE_COMPLETE, 0));
    }
};

// Six candidates compete for a limit of four, and the candidate at tree position 1 fails to build.
// The failed position is not reused, so the handed-over indexes come out as 0, 2 and 3.
TEST_F(DelvarCompleteScan, HandsOverAtMostTheLimitAndAFailedTreeKeepsItsPosition)
{
    CTestDelvar engine;
    // Caps how many candidates, taken best first, get a tree built at all.
    m_Settings->m_nPartitionMaxlimit = 4;
    std::vector<uint64_t> treeStarts;
    std::vector<int32_t> treeIndexes;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* pController = new CFakeController();
        pController->SupportedKinds = {1, 3};
        // Collected lowest score first; ordered by score, the last comes first.
        for (uint64_t i = 0; i < 6; ++i)
            pController->Candidates.push_back({i % 2 == 0 ? 1 : 3, 1000 * (i + 1), 500, 10 * (i + 1)});
        // Records each start and position it is asked for, fails position 1, and otherwise returns
        // a root whose third value is 8 plus the position and which holds one file.
        pController->BuildTree = [&](CSearchedPartitionInfo* pCandidate, int32_t nIndex) -> CFileSystemNode* {
            treeStarts.push_back(pCandidate->m_ullStartSector);
            treeIndexes.push_back(nIndex);
            if (nIndex == 1)
                return nullptr;
            CFileSystemNode* pRoot = MakeRoot(pCandidate->m_nFileSystemKind, pCandidate->m_ullStartSector, 8 + nIndex);
            AddFile(pRoot, "kept.txt");
            return pRoot;
        };
        list.push_back(pController);
    };
    Start(engine);
    ASSERT_EQ(DELVAR_SUCCESS, engine.Search());

    // Score 10*(i+1) puts i=5 (start 6000) first, so positions 0..3 hold 6000, 5000, 4000 and
    // 3000; 2000 and 1000 fall past the limit and are never built.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), treeIndexes);
    EXPECT_EQ((std::vector<uint64_t>{6000, 5000, 4000, 3000}), treeStarts);
    const auto& calls = FakeStore()->Partitions;
    // Position 1 (start 5000) built no tree, so only three records reach the store.
    ASSERT_EQ(3u, calls.size());
    // Maps each handed-over call to its tree position; position 1 has no call.
    const int32_t anIndex[] = {0, 2, 3};
    for (size_t i = 0; i < calls.size(); ++i) {
        const PARTITION_INFO_EX& r = calls[i].Record;
        // For example, call 1 has position 2, so its start is treeStarts[2] = 4000.
        const uint64_t ullStart = treeStarts[static_cast<size_t>(anIndex[i])];
        SCOPED_TRACE(i);
        EXPECT_EQ(anIndex[i], calls[i].nIndex);
        // Only the first call carries the first flag.
        EXPECT_EQ(i == 0 ? 1 : 0, calls[i].bIsFirst);
        EXPECT_EQ(0u, r.dwDiskNumber);
        // The start in thousands is i+1, and even i gave kind 1; so an odd quotient means kind 1
        // and an even one kind 3, e.g. 6000 gives 6, which means kind 3.
        EXPECT_EQ(ullStart / 1000 % 2 == 0 ? 3u : 1u, r.dwFileSystem);
        EXPECT_EQ(ullStart, r.ullStartSector) << "relative to the scanned partition";
        // The third value passed to MakeRoot comes back in the record as sectors per cluster.
        EXPECT_EQ(8 + anIndex[i], r.wSectorsPerCluster);
        EXPECT_EQ(512u, r.dwBytesPerSector);
        // The handed-over record carries 0 total sectors rather than the candidate's 500.
        EXPECT_EQ(0u, r.ullTotalSectors);
        EXPECT_EQ(1u, r.dwFoundByScan);
        // A found partition's record names the user's volume as the stretch that was scanned.
        EXPECT_EQ(kVolumeStart, r.ullScannedStart);
        EXPECT_EQ(kVolumeSectors, r.ullScannedSectors);
        EXPECT_EQ(0u, r.dwWholeDisk);
    }
    // Each handed-over tree is paired with a partition record; none goes to the store on its own.
    ASSERT_EQ(3u, FakeStore()->Trees.size());
    EXPECT_EQ(0, FakeStore()->nTreesWithoutPartition);
}

TEST_F(DelvarCompleteScan, OneStretchIsListedOnceByTheBestCandidateThatListsFiles)
{
    // Best first: 4000 fails, 1000 lists nothing, 1100 lists files, 1200 overlaps it; 3000 lies
    // apart, and 20000 runs past the partition's end, where only its first sectors are read.
    CTestDelvar engine;
    // Limit high enough that all six candidates could be built, so only overlap decides who is
    // skipped.
    m_Settings->m_nPartitionMaxlimit = 10;
    std::vector<uint64_t> treeStarts;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* pController = new CFakeController();
        pController->SupportedKinds = {3};
        // Scores 90 down to 40 fix the build order to the order written here.
        pController->Candidates = {{3, 4000, 500, 90}, {3, 1000, 500, 80}, {3, 1100, 500, 70},
                                   {3, 1200, 500, 60}, {3, 3000, 100, 50}, {3, 20000, 1000000, 40}};
        // Start 4000 fails, 1000 yields a root with no files, and every other start yields a root
        // with one file.
        pController->BuildTree = [&](CSearchedPartitionInfo* pCandidate, int32_t) -> CFileSystemNode* {
            treeStarts.push_back(pCandidate->m_ullStartSector);
            if (pCandidate->m_ullStartSector == 4000)
                return nullptr;
            if (pCandidate->m_ullStartSector == 1000)
                return MakeRoot(3, 1000);
            return MakeRootWithFile(3, pCandidate->m_ullStartSector);
        };
        list.push_back(pController);
    };
    Start(engine);
    ASSERT_EQ(DELVAR_SUCCESS, engine.Search());
    // 1200 is never built: it lies inside 1100..1600, which already listed files. 1100 is still
    // built although it overlaps 1000..1500, because 1000's tree listed nothing.
    EXPECT_EQ((std::vector<uint64_t>{4000, 1000, 1100, 3000, 20000}), treeStarts);
    std::vector<uint64_t> listed;
    for (const auto& call : FakeStore()->Partitions)
        listed.push_back(call.Record.ullStartSector);
    // Only trees that list files are handed over, so the empty 1000 tree and the failed 4000 one
    // leave no record.
    EXPECT_EQ((std::vector<uint64_t>{1100, 3000, 20000}), listed);
}

// Two controllers with no candidates each see all four blocks of 8192 sectors, and the scan ends
// with nothing found.
TEST_F(DelvarCompleteScan, BlockScanFeedsEveryControllerEveryBlockOfThePartition)
{
    CTestDelvar engine;
    std::vector<uint64_t> firstBlocks, secondBlocks;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        for (int n = 0; n < 2; ++n) {
            CFakeController* p = new CFakeController();
            std::vector<uint64_t>& seen = n == 0 ? firstBlocks : secondBlocks;
            // The controller pointer is captured by value so the callback can check what the
            // engine set on it before feeding blocks: one Begin call, the read size, a device
            // sized to the volume, and a container.
            p->OnBlock = [&seen, p](uint64_t ullFirst, uint64_t) {
                // Each controller is set up before the first block.
                EXPECT_EQ(1, p->nBeginCalls);
                EXPECT_EQ(8192, p->nSectorsPerRead);
                ASSERT_NE(nullptr, p->pDevice);
                EXPECT_EQ(kVolumeSectors, p->pDevice->GetTotalSectors());
                EXPECT_NE(nullptr, p->pContainer);
                seen.push_back(ullFirst);
            };
            list.push_back(p);
        }
    };
    Start(engine);
    EXPECT_EQ(DELVAR_NOTHING_FOUND, engine.Search());
    // Block starts step by the 8192-sector read size: 0, 8192, 16384, 24576.
    const std::vector<uint64_t> expected = {0, 8192, 16384, 24576};
    EXPECT_EQ(expected, firstBlocks);
    EXPECT_EQ(expected, secondBlocks);
    const SEARCH_PROGRESS progress = engine.Progress();
    EXPECT_EQ(100u, progress.dwPercent);
    // After the last block the detail reads 3 of 4, so it counts blocks from 0.
    EXPECT_EQ(u"3 of 4 blocks", rvd::ReadWideText(progress.szDetail));
}

// A cancel requested while the second block is fed ends the block scan, yet the two candidates
// collected so far are still built and handed over, best score first.
TEST_F(DelvarCompleteScan, CancelDuringTheBlockScanStillBuildsTheCandidatesFound)
{
    CTestDelvar engine;
    // Set only when the engine calls MakeControllers; the callbacks read it after that.
    CFakeController* pController = nullptr;
    std::vector<uint64_t> seen;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        pController = new CFakeController();
        pController->SupportedKinds = {2};
        // Scores 5 and 50 put start 200 ahead of start 0 in the handed-over list.
        pController->Candidates = {{2, 0, 100, 5}, {2, 200, 100, 50}};
        pController->OnBlock = [&](uint64_t ullFirst, uint64_t) {
            seen.push_back(ullFirst);
            if (ullFirst == 8192)
                engine.Cancel();
        };
        // pCancel is the cancel word the engine gave the controller; it reads 0 here because the
        // engine clears it before building trees.
        pController->BuildTree = [&](CSearchedPartitionInfo* pCandidate, int32_t) {
            // The cancel of the block scan is not carried into the trees.
            EXPECT_EQ(0, pController->pCancel->load());
            return MakeRootWithFile(2, pCandidate->m_ullStartSector);
        };
        list.push_back(pController);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ((std::vector<uint64_t>{0, 8192}), seen) << "the cancel ends the block scan before the next block";
    ASSERT_EQ(2u, FakeStore()->Partitions.size());
    EXPECT_EQ(200u, FakeStore()->Partitions[0].Record.ullStartSector);
    EXPECT_EQ(0u, FakeStore()->Partitions[1].Record.ullStartSector);
    // Because results were found, the scan ends with its cancel word back at 0 and reports
    // success.
    EXPECT_EQ(0, engine.CancelWord());
}

// A cancel on the first block with no candidates gives a cancelled status, a Canceling title, and
// a cancel word left at 1.
TEST_F(DelvarCompleteScan, CancelWithNothingFoundReportsCancelled)
{
    CTestDelvar engine;
    std::vector<uint64_t> seen;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->OnBlock = [&](uint64_t ullFirst, uint64_t) {
            seen.push_back(ullFirst);
            if (ullFirst == 0)
                engine.Cancel();
        };
        list.push_back(p);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_CANCELLED, engine.Search());
    EXPECT_EQ(std::vector<uint64_t>{0}, seen);
    EXPECT_EQ(u"Canceling", rvd::ReadWideText(engine.Progress().szTitle));
    EXPECT_EQ(1, engine.CancelWord());
    EXPECT_TRUE(FakeStore()->Partitions.empty());
}

TEST_F(DelvarCompleteScan, CancelWithCarvingOnAndNothingCarvedReportsCancelled)
{
    // With carving on the engine goes on after the cancel to list the files carved so far; when
    // there are none, the scan was still cancelled, not one that found nothing.
    m_Settings->m_bScanRaw = 1;
    CTestDelvar engine;
    bool bRawTreeAsked = false;
    // Returning no tree makes the carving step find nothing, so the only thing left to report is
    // the cancel.
    engine.RawTreeBuilder = [&](CRawFileInfoContainer*, IStorageDevice*) -> CFileSystemNode* {
        bRawTreeAsked = true;
        return nullptr;
    };
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->OnBlock = [&](uint64_t ullFirst, uint64_t) {
            if (ullFirst == 0)
                engine.Cancel();
        };
        list.push_back(p);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_CANCELLED, engine.Search());
    EXPECT_TRUE(bRawTreeAsked);
    EXPECT_TRUE(FakeStore()->Partitions.empty());

    // The next scan, not cancelled, that finds nothing says so.
    engine.MakeControllers = [&](CSearchControllerList& list) { list.push_back(new CFakeController()); };
    // The previous cancel does not carry into this scan, which runs to its end and finds nothing.
    EXPECT_EQ(DELVAR_NOTHING_FOUND, engine.Search());
}

TEST_F(DelvarCompleteScan, CancelFromAnotherThreadStopsALongScanPromptly)
{
    // 64 GiB (a sparse image): 16384 blocks at 2 ms each would take over half a minute.
    const uint64_t ullSectors = 64ull << 21;
    // The image holds 2048 sectors ahead of the volume, which starts at sector 2048 in the table.
    const std::string strBig = m_Table.MakeImage("big.img", (ullSectors + 2048) * 512);
    PartitionImage(strBig, 2048, ullSectors, "7");
    m_Table.Load("disk " + strBig + "\nvolume disk=0 start=2048 count=" + std::to_string(ullSectors) + " fs=NTFS\n");
    CTestDelvar engine;
    std::atomic<uint64_t> nBlocks(0);
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->OnBlock = [&](uint64_t, uint64_t) {
            ++nBlocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        list.push_back(p);
    };
    PARTITION_INFO_EX record = VolumeRecord(3);
    record.ullTotalSectors = ullSectors;
    // No disk record is passed; the volume is found through the loaded table.
    ASSERT_EQ(DELVAR_SUCCESS, engine.Init(nullptr, &record, SCAN_MODE_COMPLETE, 0));

    std::atomic<bool> bDone(false);
    std::chrono::steady_clock::time_point tCancel;
    // Plays the GUI: it polls progress until 20 blocks have passed, then cancels and reads the
    // status.
    std::thread gui([&] {
        // The GUI polls progress while the scan runs, then presses Cancel.
        SEARCH_PROGRESS progress;
        int32_t anStatus[2];
        // bDone ends the wait if Search returns before 20 blocks, so the thread cannot spin
        // forever.
        while (nBlocks.load() < 20 && !bDone.load()) {
            engine.GetProgress(&progress, anStatus);
            EXPECT_LE(progress.dwPercent, 100u);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Written by this thread and read by the main thread only after join, which orders the
        // write before the read.
        tCancel = std::chrono::steady_clock::now();
        engine.Cancel();
        engine.GetProgress(&progress, anStatus);
        // Right after Cancel, the first status word reports the request.
        EXPECT_EQ(1, anStatus[0]);
    });
    const int32_t nStatus = engine.Search();
    const auto tEnd = std::chrono::steady_clock::now();
    bDone = true;
    gui.join();
    EXPECT_EQ(DELVAR_CANCELLED, nStatus);
    // Far fewer than the 16384 blocks ran, and Search returned within a second of the cancel.
    EXPECT_LT(nBlocks.load(), 1000u);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tCancel).count(), 1000);
}

// With carving on and no controller finding a partition, the carved tree alone is handed over,
// with the user's record and its found-partition fields cleared.
TEST_F(DelvarCompleteScan, CarvedFilesAloneAreHandedOverWithTheUsersRecord)
{
    m_Settings->m_bScanRaw = 1;
    CTestDelvar engine;
    uint64_t ullRawDeviceSectors = 0;
    engine.MakeControllers = [](CSearchControllerList& list) { list.push_back(new CFakeController()); };
    // The builder is given a device the size of the volume and a non-null container, and returns a
    // carved root of kind 6 holding one file in a jpg folder.
    engine.RawTreeBuilder = [&](CRawFileInfoContainer* pContainer, IStorageDevice* pDevice) {
        EXPECT_NE(nullptr, pContainer);
        ullRawDeviceSectors = pDevice->GetTotalSectors();
        CFileSystemNode* pRoot = MakeRoot(6, 0, 1, "Raw Files");
        AddFile(AddFolder(pRoot, "jpg"), "FILE001.jpg");
        return pRoot;
    };
    PARTITION_INFO_EX record = VolumeRecord();
    // Fields set as if the record came from a scan; the handed-over copy must come back with them
    // zeroed.
    record.dwFoundByScan = 1;
    record.ullScannedStart = 9;
    ASSERT_EQ(DELVAR_SUCCESS, engine.Init(nullptr, &record, SCAN_MODE_COMPLETE, 0));
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ(kVolumeSectors, ullRawDeviceSectors);
    ASSERT_EQ(1u, FakeStore()->Partitions.size());
    const PARTITION_INFO_EX& r = FakeStore()->Partitions[0].Record;
    EXPECT_EQ(kVolumeStart, r.ullStartSector);
    EXPECT_EQ(kVolumeSectors, r.ullTotalSectors);
    EXPECT_EQ(0u, r.dwFoundByScan);
    EXPECT_EQ(0u, r.ullScannedStart);
    ASSERT_EQ(1u, FakeStore()->Trees.size());
    EXPECT_EQ(6, FakeStore()->Trees[0].nFileSystemKind);
}

// Candidate kind 7 appears in no SupportedKinds list set here, so it gets no tree, but it still
// takes position 0 ahead of the kind 1 candidate, which pFat builds.
TEST_F(DelvarCompleteScan, CandidateThatNoControllerSupportsGetsNoTree)
{
    CTestDelvar engine;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* pFinder = new CFakeController();
        pFinder->Candidates = {{7, 0, 10, 100}, {1, 100, 10, 10}};
        CFakeController* pFat = new CFakeController();
        pFat->SupportedKinds = {0, 1, 2};
        pFat->BuildTree = [](CSearchedPartitionInfo* p, int32_t) {
            return MakeRootWithFile(p->m_nFileSystemKind, 100);
        };
        list.push_back(pFinder);
        list.push_back(pFat);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    ASSERT_EQ(1u, FakeStore()->Partitions.size());
    EXPECT_EQ(1, FakeStore()->Partitions[0].nIndex) << "the unknown candidate used up position 0";
    // The first flag follows position 0, not the first call made; here the only call is at
    // position 1, so the flag is 0.
    EXPECT_EQ(0, FakeStore()->Partitions[0].bIsFirst);
}

} // namespace
