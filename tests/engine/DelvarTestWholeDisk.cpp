// The whole-disk scan: the disk and its description, partitions found by the partition search,
// which join the candidates of the block scan of the whole disk, what the partition limit
// leaves out, and the carved files of the disk.
#include <cstring>

#include "BasicPartitionDevice.h"
#include "DelvarTestSupport.h"

using namespace delvartest;

namespace {

// Fixture for whole-disk scans. Start puts an engine into whole-disk mode on one disk, and
// AddFound fills the list that a test's PartitionSearch hands back. The checks then read the
// engine's counters, its progress and FakeStore() for what was handed over.
class DelvarWholeDisk : public CDelvarTest {
protected:
    // dwFlags defaults to 1, and bit 0 of it comes back as dwWholeDisk in every result: 1 in
    // FoundPartitionsBecomeResultsUpToTheLimit, 0 in BlockScanOfTheDiskWhenNoPartitionIsFound. The
    // ASSERT_EQ inside this helper ends only the helper, so the caller goes on after a failed
    // Init.
    void Start(CTestDelvar& engine, DWORD dwDisk = 0, DWORD dwFlags = 1)
    {
        DISK_INFO_EX disk = DiskRecord(dwDisk);
        disk.dwFlags = dwFlags;
        // The partition record plays no part in a whole-disk scan.
        PARTITION_INFO_EX record{};
        // A nonzero start sector that none of the checked results uses (63, 2048, 4096 or 0), so a
        // result that took it from this record would show.
        record.ullStartSector = 999;
        ASSERT_EQ(DELVAR_SUCCESS, engine.Init(&disk, &record, SCAN_MODE_WHOLE_DISK, 0));
    }

    // Builds a found partition whose device is a window of ullCount sectors from ullStart on
    // pDisk. Test 100 sees these counts (1000, 4000) as the readers' device sizes. The helper
    // keeps neither pointer and frees nothing.
    static void AddFound(CFoundPartitionList& list, IStorageDevice* pDisk, uint64_t ullStart, uint64_t ullCount,
                         uint32_t nKind)
    {
        FOUND_PARTITION* p = new FOUND_PARTITION();
        p->ullStartSector = ullStart;
        p->ullSectorCount = ullCount;
        p->nFileSystemKind = nKind;
        p->pDevice = new CBasicPartitionDevice(pDisk, ullStart, ullCount);
        list.push_back(p);
    }
};

// Disk 3 fails before the partition search: bSearched stays false.
TEST_F(DelvarWholeDisk, UnknownDiskIsReportedAsDeviceNotFound)
{
    CTestDelvar engine;
    bool bSearched = false;
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT*, CFoundPartitionList&) { bSearched = true; };
    Start(engine, 3);
    EXPECT_EQ(DELVAR_DEVICE_NOT_FOUND, engine.Search());
    EXPECT_FALSE(bSearched);
}

TEST_F(DelvarWholeDisk, SearchContextDescribesTheDisk)
{
    // bus=7 is reported as USB (m_bUsb 1), and the middle geometry value becomes m_nHeads. The
    // description joins vendor, product and bus text with two spaces and is 24 characters long: 4
    // + 2 + 8 + 2 + 8.
    LoadTable("", "bus=7 vendor=ACME product=\"Big Disk\" geometry=100/240/63");
    CTestDelvar engine;
    SEARCH_DEVICE_CONTEXT seen;
    // Filled with 0xFF so every field checked below must have been written by the engine, down to
    // m_nReserved being 0.
    memset(&seen, 0xFF, sizeof(seen));
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList&) { seen = *pContext; };
    // Block scan off, so Search ends after the partition search, and with no partition found that
    // is DELVAR_NOTHING_FOUND.
    m_Settings->m_nDiskFullScan = 0;
    Start(engine);
    EXPECT_EQ(DELVAR_NOTHING_FOUND, engine.Search());
    EXPECT_EQ(0, seen.m_nReserved);
    EXPECT_EQ(1, seen.m_bUsb);
    EXPECT_EQ(240, seen.m_nHeads);
    ASSERT_NE(nullptr, seen.m_pDevice);
    // Both device fields of the context point to the same device.
    EXPECT_EQ(seen.m_pDevice, seen.m_pDevice2);
    EXPECT_EQ(u"ACME  Big Disk  USB Devi", rvd::ReadWideText(seen.m_szDescription));
}

TEST_F(DelvarWholeDisk, PlaceholderVendorIsLeftOutOfTheDescription)
{
    // The vendor "(Standard)" does not appear, so the description starts with the product. bus=3
    // gives "ATA Bus" and m_bUsb 0.
    LoadTable("", "bus=3 vendor=(Standard) product=Disk");
    CTestDelvar engine;
    std::u16string strDescription;
    // Starts at -1 so the expected 0 can only come from the context.
    int32_t bUsb = -1;
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList&) {
        strDescription = rvd::ReadWideText(pContext->m_szDescription);
        bUsb = pContext->m_bUsb;
    };
    m_Settings->m_nDiskFullScan = 0;
    Start(engine);
    engine.Search();
    EXPECT_EQ(u"Disk  ATA Bus", strDescription);
    EXPECT_EQ(0, bUsb);
}

TEST_F(DelvarWholeDisk, NothingFoundWithoutFullScanRunsNoBlockScan)
{
    // Set before the engine exists. The same setting is changed again before the second Search, so
    // it is read at each Search and not fixed at Init.
    m_Settings->m_nDiskFullScan = 0;
    CTestDelvar engine;
    Start(engine);
    EXPECT_EQ(DELVAR_NOTHING_FOUND, engine.Search());
    EXPECT_EQ(0, engine.nWholeDiskFactoryCalls);
    // Why nothing was found: the disk was not read through.
    EXPECT_EQ(static_cast<DWORD>(PROGRESS_STATUS_BLOCK_SCAN_OFF), engine.Progress().dwStatus);

    // With the full scan on, the block scan runs, and a scan that finds nothing says only that.
    m_Settings->m_nDiskFullScan = 1;
    // A second Search on the same engine without a new Start: the factory count goes from 0 to 1,
    // and the status set by the first search is cleared to 0.
    EXPECT_EQ(DELVAR_NOTHING_FOUND, engine.Search());
    EXPECT_EQ(1, engine.nWholeDiskFactoryCalls);
    EXPECT_EQ(0u, engine.Progress().dwStatus);
}

TEST_F(DelvarWholeDisk, FoundPartitionsBecomeResultsUpToTheLimit)
{
    // Limit 2 against three found partitions: the one at 8000 is not read, hence "1 of 3" and the
    // limit 2 in the message.
    m_Settings->m_nPartitionMaxlimit = 2;
    CTestDelvar engine;
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList& list) {
        AddFound(list, pContext->m_pDevice, 63, 1000, 2);
        AddFound(list, pContext->m_pDevice, 2048, 4000, 3);
        AddFound(list, pContext->m_pDevice, 8000, 100, 1);
    };
    // Kind 2 comes through this reader with bFat32 true and kind 3 through NtfsReader. The third
    // MakeRoot argument (16 or 8) comes back as wSectorsPerCluster, the awSecond values below.
    engine.FatReader = [](IStorageDevice*, bool bFat32) { return MakeRoot(bFat32 ? 2 : 1, 0, 16); };
    engine.NtfsReader = [](IStorageDevice*) {
        CFileSystemNode* pRoot = MakeRoot(3, 0, 8);
        AddFile(pRoot, "gone.doc");
        return pRoot;
    };
    // Flags 1, checked as dwWholeDisk 1 in each record.
    Start(engine, 0, 1);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    // The block scan ran, found nothing of its own, and each found partition is read by its
    // reader over its own window.
    EXPECT_EQ(1, engine.nWholeDiskFactoryCalls);
    // Only two reads, each over its partition's window and not the whole disk. Kind 1 at 8000
    // never reaches FatReader.
    EXPECT_EQ((std::vector<uint64_t>{1000, 4000}), engine.ReaderDeviceSectors);
    // The third was left out by the limit, and the scan says so.
    const SEARCH_PROGRESS progress = engine.Progress();
    EXPECT_EQ(PROGRESS_STATUS_PARTITIONS_LEFT_OUT, progress.dwStatus);
    EXPECT_EQ(u"1 of 3 partitions found were left out by the partition limit. Number of the current maximal "
              u"partition is 2, and you can change number in the option.",
              rvd::ReadWideText(progress.szDetail));
    // FakeStore keeps the handed-over results in order: nIndex counts from 0 and bIsFirst is set
    // only on the first.
    const auto& calls = FakeStore()->Partitions;
    ASSERT_EQ(2u, calls.size());
    const DWORD adwKind[] = {2, 3};
    const uint64_t aullStart[] = {63, 2048};
    const WORD awSecond[] = {16, 8};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PARTITION_INFO_EX& r = calls[i].Record;
        EXPECT_EQ(static_cast<int32_t>(i), calls[i].nIndex);
        EXPECT_EQ(i == 0 ? 1 : 0, calls[i].bIsFirst);
        EXPECT_EQ(0u, r.dwDiskNumber);
        EXPECT_EQ(adwKind[i], r.dwFileSystem);
        EXPECT_EQ(aullStart[i], r.ullStartSector);
        EXPECT_EQ(awSecond[i], r.wSectorsPerCluster);
        EXPECT_EQ(512u, r.dwBytesPerSector);
        EXPECT_EQ(1u, r.dwFoundByScan);
        // Partitions found by the partition search still carry the whole-disk scan marks:
        // dwFoundByScan 1, PARTITION_SCANNED_WHOLE_DISK and kDiskSectors.
        EXPECT_EQ(PARTITION_SCANNED_WHOLE_DISK, r.ullScannedStart);
        EXPECT_EQ(kDiskSectors, r.ullScannedSectors);
        EXPECT_EQ(1u, r.dwWholeDisk) << "bit 0 of the disk record's flags";
    }
}

// A partition found at a cylinder boundary that the block scan also found is that candidate: its
// tree is the complete one (not the quick reader's), and a file system off the grid, which only
// the block scan finds, comes out of the same scan.
TEST_F(DelvarWholeDisk, FoundPartitionsJoinTheCandidatesOfTheBlockScan)
{
    // The found partition at 63 x 1000, kind 2, matches the first candidate below exactly. It is
    // built once, by BuildTree, and FatReader failing the test proves it was not read twice.
    CTestDelvar engine;
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList& list) {
        AddFound(list, pContext->m_pDevice, 63, 1000, 2);
    };
    std::vector<uint64_t> built;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->SupportedKinds = {2, 3};
        // Each candidate lists kind, start sector and sector count first; the fourth value is not
        // checked here. The one at 4096 has no found partition to match.
        p->Candidates = {{2, 63, 1000, 30}, {3, 4096, 8000, 20}};
        p->BuildTree = [&](CSearchedPartitionInfo* pCandidate, int32_t) {
            built.push_back(pCandidate->m_ullStartSector);
            return MakeRootWithFile(pCandidate->m_nFileSystemKind, pCandidate->m_ullStartSector, 8);
        };
        list.push_back(p);
    };
    engine.FatReader = [](IStorageDevice*, bool) -> CFileSystemNode* {
        ADD_FAILURE() << "the quick reader read a partition the block scan found";
        return nullptr;
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ(1, engine.nWholeDiskFactoryCalls);
    // BuildTree ran for both candidates in start order, the matched one included.
    EXPECT_EQ((std::vector<uint64_t>{63, 4096}), built);
    ASSERT_EQ(2u, FakeStore()->Partitions.size());
    EXPECT_EQ(63u, FakeStore()->Partitions[0].Record.ullStartSector);
    // The matched partition's tree is marked PARTITION_TREE_ON_DISK.
    EXPECT_EQ(PARTITION_TREE_ON_DISK, FakeStore()->Partitions[0].Record.dwTreeDevice);
    EXPECT_EQ(4096u, FakeStore()->Partitions[1].Record.ullStartSector);
    EXPECT_EQ(0u, engine.Progress().dwStatus) << "nothing was left out";
}

// With carving on, the files carved outside every listed partition follow the partitions as the
// disk's own result; those inside a listed partition are that partition's own.
TEST_F(DelvarWholeDisk, FilesCarvedOutsideTheListedPartitionsFollowThem)
{
    // Carving on, so the carved files are handed over after the partitions.
    m_Settings->m_bScanRaw = 1;
    CTestDelvar engine;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->SupportedKinds = {3};
        p->Candidates = {{3, 4096, 8000, 30}};
        p->BuildTree = [](CSearchedPartitionInfo* pCandidate, int32_t) {
            return MakeRootWithFile(3, pCandidate->m_ullStartSector, 8);
        };
        list.push_back(p);
    };
    std::vector<bool> used;
    // The listed partition covers sectors 4096 to 12095 (4096 + 8000 = 12096, exclusive). Probing
    // both sides of each edge gives false, true, true, false: the start is inside and the end is
    // not.
    engine.UnlistedRawTreeBuilder = [&](CRawFileInfoContainer*, IStorageDevice*, IIsClusterUsed* pListed) {
        for (uint64_t ullSector : {4095ull, 4096ull, 12095ull, 12096ull})
            used.push_back(pListed->IsClusterUsed(ullSector));
        // Kind 6 with a root named "Raw Files". It comes back as the second result: nIndex 1,
        // start 0 and the whole disk's sectors.
        CFileSystemNode* pRoot = MakeRoot(6, 0, 1, "Raw Files");
        AddFile(AddFolder(pRoot, "jpg"), "FILE001.jpg");
        return pRoot;
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ((std::vector<bool>{false, true, true, false}), used);
    const auto& calls = FakeStore()->Partitions;
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(4096u, calls[0].Record.ullStartSector);
    EXPECT_EQ(1, calls[1].nIndex);
    EXPECT_EQ(0, calls[1].bIsFirst);
    EXPECT_EQ(6u, calls[1].Record.dwFileSystem);
    EXPECT_EQ(0u, calls[1].Record.ullStartSector);
    EXPECT_EQ(kDiskSectors, calls[1].Record.ullTotalSectors);
}

// The limit counts stretches of the disk: a candidate over a stretch already listed is neither
// tried nor counted as left out; one past the limit elsewhere is.
TEST_F(DelvarWholeDisk, PartitionLimitLeavesOutOnlyOpenStretches)
{
    // Limit 1. Two candidates start at 2048; once one is listed, the other falls on that listed
    // stretch and is neither built nor counted. The one at 20000 is the one left out, giving "1 of
    // 2".
    m_Settings->m_nPartitionMaxlimit = 1;
    CTestDelvar engine;
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->SupportedKinds = {1, 3};
        p->Candidates = {{3, 2048, 8000, 90}, {1, 2048, 4000, 60}, {1, 20000, 4000, 30}};
        p->BuildTree = [](CSearchedPartitionInfo* pCandidate, int32_t) {
            return MakeRootWithFile(pCandidate->m_nFileSystemKind, pCandidate->m_ullStartSector, 8);
        };
        list.push_back(p);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    ASSERT_EQ(1u, FakeStore()->Partitions.size());
    EXPECT_EQ(2048u, FakeStore()->Partitions[0].Record.ullStartSector);
    EXPECT_EQ(PROGRESS_STATUS_PARTITIONS_LEFT_OUT, engine.Progress().dwStatus);
    EXPECT_EQ(u"1 of 2 partitions found were left out by the partition limit. Number of the current maximal "
              u"partition is 1, and you can change number in the option.",
              rvd::ReadWideText(engine.Progress().szDetail));
}

TEST_F(DelvarWholeDisk, CancelWithPartitionsFoundStillBuildsTheirTrees)
{
    CTestDelvar engine;
    // Cancel during the partition search after one partition was found. The FAT reader still
    // builds its tree and sees the cancel word at 1, no block scan runs (factory count 0), and the
    // search succeeds.
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList& list) {
        AddFound(list, pContext->m_pDevice, 63, 1000, 1);
        engine.Cancel();
    };
    engine.FatReader = [&](IStorageDevice*, bool) {
        EXPECT_EQ(1, engine.CancelWord()) << "the flag stays set for the readers";
        return MakeRoot(1);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ(1u, FakeStore()->Partitions.size());
    EXPECT_EQ(0, engine.nWholeDiskFactoryCalls);
}

TEST_F(DelvarWholeDisk, BlockScanOfTheDiskWhenNoPartitionIsFound)
{
    CTestDelvar engine;
    std::vector<uint64_t> seen;
    uint64_t ullScannedSectors = 0;
    // Nothing found and a cancel: the block scan still runs (factory count 1) and finds the
    // candidate at 4096.
    engine.PartitionSearch = [&](SEARCH_DEVICE_CONTEXT*, CFoundPartitionList&) {
        // A cancel of the partition search alone is dropped when the block scan follows.
        engine.Cancel();
    };
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->SupportedKinds = {3};
        p->Candidates = {{3, 4096, 8000, 30}};
        // p is captured by value to reach the device it scans. Block starts 0, 8192, 16384, 24576
        // show blocks of 8192 sectors over a device of kDiskSectors sectors.
        p->OnBlock = [&, p](uint64_t ullFirst, uint64_t) {
            seen.push_back(ullFirst);
            ullScannedSectors = p->pDevice->GetTotalSectors();
        };
        p->BuildTree = [](CSearchedPartitionInfo* pCandidate, int32_t) {
            return MakeRootWithFile(3, pCandidate->m_ullStartSector, 8);
        };
        list.push_back(p);
    };
    // Flags 0, so dwWholeDisk is 0 in the result below.
    Start(engine, 0, 0);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ(1, engine.nWholeDiskFactoryCalls);
    EXPECT_EQ((std::vector<uint64_t>{0, 8192, 16384, 24576}), seen);
    EXPECT_EQ(kDiskSectors, ullScannedSectors);
    ASSERT_EQ(1u, FakeStore()->Partitions.size());
    const PARTITION_INFO_EX& r = FakeStore()->Partitions[0].Record;
    EXPECT_EQ(4096u, r.ullStartSector);
    EXPECT_EQ(3u, r.dwFileSystem);
    EXPECT_EQ(8u, r.wSectorsPerCluster);
    EXPECT_EQ(1u, r.dwFoundByScan);
    EXPECT_EQ(PARTITION_SCANNED_WHOLE_DISK, r.ullScannedStart);
    EXPECT_EQ(kDiskSectors, r.ullScannedSectors);
    EXPECT_EQ(0u, r.dwWholeDisk);
}

TEST_F(DelvarWholeDisk, CancelOfTheBlockScanWithNothingFoundReportsCancelled)
{
    CTestDelvar engine;
    // A controller with no candidates that cancels at its first block: nothing found plus a cancel
    // gives DELVAR_CANCELLED and the "Canceling" title.
    engine.MakeControllers = [&](CSearchControllerList& list) {
        CFakeController* p = new CFakeController();
        p->OnBlock = [&](uint64_t, uint64_t) { engine.Cancel(); };
        list.push_back(p);
    };
    Start(engine);
    EXPECT_EQ(DELVAR_CANCELLED, engine.Search());
    EXPECT_EQ(u"Canceling", rvd::ReadWideText(engine.Progress().szTitle));
}

// A whole-disk scan that finds no partition but carved files hands the carved tree over as the
// disk's own result (the complete scan of one partition does the same with the user's record).
TEST_F(DelvarWholeDisk, CarvedFilesAloneAreHandedOverAsTheDisksResult)
{
    m_Settings->m_bScanRaw = 1;
    CTestDelvar engine;
    // The controller finds nothing, so RawTreeBuilder (not UnlistedRawTreeBuilder) gets the
    // carving, over a device of the whole disk.
    engine.MakeControllers = [](CSearchControllerList& list) { list.push_back(new CFakeController()); };
    uint64_t ullRawDeviceSectors = 0;
    engine.RawTreeBuilder = [&](CRawFileInfoContainer*, IStorageDevice* pDevice) {
        ullRawDeviceSectors = pDevice->GetTotalSectors();
        CFileSystemNode* pRoot = MakeRoot(6, 0, 1, "Raw Files");
        CFileNode* pJpg = AddFolder(pRoot, "jpg");
        AddFile(pJpg, "FILE001.jpg");
        AddFile(pJpg, "FILE002.jpg");
        return pRoot;
    };
    Start(engine, 0, 1);
    EXPECT_EQ(DELVAR_SUCCESS, engine.Search());
    EXPECT_EQ(kDiskSectors, ullRawDeviceSectors);
    ASSERT_EQ(1u, FakeStore()->Partitions.size());
    const FAKE_PARTITION_CALL& call = FakeStore()->Partitions[0];
    EXPECT_EQ(0, call.nIndex);
    EXPECT_EQ(1, call.bIsFirst);
    const PARTITION_INFO_EX& r = call.Record;
    EXPECT_EQ(0u, r.dwDiskNumber);
    EXPECT_EQ(6u, r.dwFileSystem);
    EXPECT_EQ(0u, r.ullStartSector);
    EXPECT_EQ(kDiskSectors, r.ullTotalSectors);
    EXPECT_EQ(512u, r.dwBytesPerSector);
    // Unlike partitions from the block scan, the carved result has no scan marks: dwFoundByScan,
    // ullScannedStart and ullScannedSectors are 0.
    EXPECT_EQ(0u, r.dwFoundByScan);
    EXPECT_EQ(0u, r.ullScannedStart);
    EXPECT_EQ(0u, r.ullScannedSectors);
    EXPECT_EQ(1u, r.dwWholeDisk);
    ASSERT_EQ(1u, FakeStore()->Trees.size());
    const FAKE_TREE& tree = FakeStore()->Trees[0];
    // Four nodes: root, the jpg folder and two files. Node 2, the first file, lies under "Deleted
    // Files" even though the root was made as "Raw Files".
    ASSERT_EQ(4u, tree.Nodes.size());
    EXPECT_EQ("Deleted Files/jpg/FILE001.jpg", FakeNodePath(tree, 2));
}

} // namespace
