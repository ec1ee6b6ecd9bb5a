/*
 * Finds partitions the table no longer lists by showing candidate disk sectors to boot-sector
 * checkers for FAT, NTFS and EXT2/EXT3. CWholeDiskPartitionScan walks each search algorithm's
 * candidates in turn, reads every candidate into its one sector buffer, and keeps a heap copy of
 * the first checker's find. CQuickPartitionSearch wires the three checkers, runs the scan,
 * analyses the current partition table and moves to the caller the finds that no real table entry
 * starts at. SetDevice must come before AddSearchAlgorithms, because each algorithm takes the disk
 * size when it is built.
 */
#include "QuickPartitionSearch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BasicPartitionDevice.h"
#include "IStorageDevice.h"
#include "PartitionTableAnalyze.h"
#include "ProgressRecord.h"
#include "Veskel.h"
#include "ext2/ondisk/Ext2Volume.h"
#include "fat/ondisk/FATDBR.h"
#include "fat/ondisk/FATVolumeLabelReader.h"
#include "ntfs/ondisk/FileRecordHolder.h"
#include "ntfs/ondisk/NTFSDBR.h"
#include "ntfs/ondisk/NTFSFileRecord.h"
#include "ntfs/ondisk/NTFSVolumeLabelReader.h"

namespace {
// Sectors between a cylinder boundary and the first partition of an old-style layout.
const uint64_t kTrackSectors = 63;

} // namespace

void DeleteFoundPartitions(CFoundPartitionList& partitions)
{
    for (FOUND_PARTITION* pPartition : partitions) {
        // The record owns its device, so the device goes first; records always come from the
        // checkers, which set a device on success.
        delete pPartition->pDevice;
        delete pPartition;
    }
    partitions.clear();
}

// ----- boot-sector checkers ----------------------------------------------------------------------

void IPartitionFileSystemSearchController::SetDevice(IStorageDevice* pDisk)
{
    m_pDisk = pDisk;
    // A null disk caches 0 sectors, so every ClampToDisk result is 0.
    m_ullDiskSectors = pDisk != nullptr ? pDisk->GetTotalSectors() : 0;
}

uint64_t IPartitionFileSystemSearchController::ClampToDisk(uint64_t ullStart, uint64_t ullCount) const
{
    // Example: on a 1000-sector disk, start 900 with count 500 gives 100, count 0 (size unknown)
    // also gives 100, and start 1000 gives 0.
    const uint64_t ullRoom = ullStart < m_ullDiskSectors ? m_ullDiskSectors - ullStart : 0;
    return ullCount == 0 ? ullRoom : std::min(ullCount, ullRoom);
}

bool CPartitionFATSearchController::CheckSector(const uint8_t* pSector, uint64_t ullSector, FOUND_PARTITION* pOut)
{
    CFATDBR dbr(pSector, STORAGE_UNIT_BYTES);
    if (!dbr.IsValid() || m_pDisk == nullptr)
        return false;
    uint8_t abyFAT[512];
    // A DBR that passes its own checks is not enough: the sector after the reserved area must
    // start a FAT of the type the DBR claims. Example: at sector 2048 with 32 reserved sectors,
    // sector 2080 is read.
    if (!m_pDisk->ReadSectors(abyFAT, ullSector + dbr.GetReservedSectors(), 1) ||
        !IsFATStartSector(abyFAT, STORAGE_UNIT_BYTES, dbr.GetFATType()))
        return false;
    pOut->ullStartSector = ullSector;
    // The window over the disk is the partition as far as the disk holds it.
    pOut->ullSectorCount = ClampToDisk(ullSector, dbr.GetTotalSectors());
    pOut->nFileSystemKind = static_cast<uint32_t>(dbr.GetFATType());
    pOut->pDevice = new CBasicPartitionDevice(m_pDisk, ullSector, pOut->ullSectorCount);
    char szLabel[260] = {};
    CFATVolumeLabelReader reader(m_pDisk);
    reader.ReadVolumeLabel(ullSector, &dbr, szLabel);
    // The zeroed 260-byte buffer means short labels copy trailing zeros; at most 99 bytes are
    // kept, then the record's buffer is terminated.
    memcpy(pOut->szLabel, szLabel, sizeof(pOut->szLabel) - 1);
    pOut->szLabel[sizeof(pOut->szLabel) - 1] = 0;
    return true;
}

bool CPartitionNTFSSearchController::SystemRecordsAt(uint64_t ullSector, uint32_t nRecordSectors)
{
    const size_t nRecordBytes = static_cast<size_t>(nRecordSectors) * STORAGE_UNIT_BYTES;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> records(4 * nRecordBytes);
    // Reads the first four FILE records in one go. With 1024-byte records that is 2 sectors each,
    // 8 sectors in all.
    if (!m_pDisk->ReadSectors(records.data(), ullSector, 4ull * nRecordSectors))
        return false;
    // Records 0 to 3 are tested in order as $MFT, $MFTMirr, $LogFile and $Volume; each must pass
    // both the generic and its own test.
    bool (*const apTests[4])(uint8_t*, size_t) = {IsMFTFileRecord, IsMFTMirrFileRecord, IsLogFileFileRecord,
                                                  IsVolumeFileRecord};
    for (size_t i = 0; i < 4; ++i) {
        uint8_t* pRecord = records.data() + i * nRecordBytes;
        if (!IsValidFileRecord(pRecord, nRecordBytes) || !apTests[i](pRecord, nRecordBytes))
            return false;
    }
    return true;
}

bool CPartitionNTFSSearchController::CheckSector(const uint8_t* pSector, uint64_t ullSector, FOUND_PARTITION* pOut)
{
    CNTFSDBR dbr;
    if (m_pDisk == nullptr || !HasNTFSOEMID(pSector, STORAGE_UNIT_BYTES) ||
        !dbr.SetIfValid(pSector, STORAGE_UNIT_BYTES))
        return false;
    const uint64_t ullTotal = dbr.GetTotalSectors();
    // The backup boot sector sits at the end of its partition: when the primary one, with the
    // same size, serial number and $MFT cluster, lies one partition length before, this is it.
    if (ullTotal != 0 && ullTotal <= ullSector) {
        uint8_t abyPrimary[512];
        CNTFSDBR primary;
        if (m_pDisk->ReadSectors(abyPrimary, ullSector - ullTotal, 1) && HasNTFSOEMID(abyPrimary, STORAGE_UNIT_BYTES) &&
            primary.SetIfValid(abyPrimary, STORAGE_UNIT_BYTES) && primary.GetTotalSectors() == ullTotal &&
            primary.GetSerialNumber() == dbr.GetSerialNumber() && primary.GetMFTCluster() == dbr.GetMFTCluster())
            return false;
    }
    // A FILE record size read from disk sizes the reads below: only the sizes NTFS uses.
    const uint32_t nRecordBytes = dbr.GetFileRecordSize();
    // Only 1024, 2048 and 4096 pass, which limits the buffers below to at most 16 KiB.
    if (nRecordBytes < 1024 || nRecordBytes > 4096 || nRecordBytes % STORAGE_UNIT_BYTES != 0)
        return false;
    const uint32_t nRecordSectors = nRecordBytes / STORAGE_UNIT_BYTES;
    const uint64_t ullPerCluster = dbr.GetSectorsPerCluster();
    auto RecordsAt = [&](uint64_t ullCluster, uint64_t* pullSector) {
        // Rejects a cluster whose sector number would overflow. Example: cluster 786432 at 8
        // sectors a cluster, from 2048, gives sector 6293504.
        if (ullPerCluster == 0 || ullCluster > (UINT64_MAX - ullSector) / ullPerCluster)
            return false;
        *pullSector = ullSector + ullCluster * ullPerCluster;
        return *pullSector < m_ullDiskSectors && SystemRecordsAt(*pullSector, nRecordSectors);
    };
    uint64_t ullMFT = 0;
    // Falls back to the $MFTMirr copy. RecordsAt stores the sector before testing, so ullMFT ends
    // up holding the copy that passed.
    if (!RecordsAt(dbr.GetMFTCluster(), &ullMFT) && !RecordsAt(dbr.GetMFTMirrCluster(), &ullMFT))
        return false;
    pOut->ullStartSector = ullSector;
    pOut->ullSectorCount = ClampToDisk(ullSector, ullTotal);
    pOut->nFileSystemKind = 3;
    pOut->pDevice = new CBasicPartitionDevice(m_pDisk, ullSector, pOut->ullSectorCount);
    // The label from $Volume (record 3) of the copy that passed.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> record(nRecordBytes);
    char szLabel[260] = {};
    // $Volume is three records past the copy's start, which SystemRecordsAt has just read. A
    // failed read leaves the label empty but the find stands.
    if (m_pDisk->ReadSectors(record.data(), ullMFT + 3ull * nRecordSectors, nRecordSectors))
        GetVolumeNameFromFileRecord(record.data(), record.size(), szLabel);
    memcpy(pOut->szLabel, szLabel, sizeof(pOut->szLabel) - 1);
    pOut->szLabel[sizeof(pOut->szLabel) - 1] = 0;
    return true;
}

bool CPartitionEXT2SearchController::CheckSector(const uint8_t* pSector, uint64_t ullSector, FOUND_PARTITION* pOut)
{
    (void)pSector;
    // The sector bytes are not used: CExt2Volume reads the disk itself from ullSector. Only kinds
    // 4 and 5 are accepted.
    if (m_pDisk == nullptr)
        return false;
    CExt2Volume volume(m_pDisk, ullSector, false);
    const int nType = volume.GetFileSystemType();
    if (nType != 4 && nType != 5)
        return false;
    pOut->ullStartSector = ullSector;
    pOut->ullSectorCount = ClampToDisk(ullSector, volume.GetTotalSectors());
    pOut->nFileSystemKind = static_cast<uint32_t>(nType);
    pOut->pDevice = new CBasicPartitionDevice(m_pDisk, ullSector, pOut->ullSectorCount);
    volume.GetVolumeLabel(pOut->szLabel, sizeof(pOut->szLabel));
    return true;
}

// ----- the scan ----------------------------------------------------------------------------------

CWholeDiskPartitionScan::CWholeDiskPartitionScan()
    : m_pProgress(nullptr), m_pnCancel(nullptr), m_ullCounted(0), m_pDisk(nullptr), m_ullDiskSectors(0), m_abySector()
{
}

CWholeDiskPartitionScan::~CWholeDiskPartitionScan()
{
    // The scan owns its algorithms but not its checkers.
    for (IPartitionSearchAlgorithm* p : m_Algorithms)
        delete p;
    DeleteFoundPartitions(m_Found);
}

void CWholeDiskPartitionScan::SetDevice(IStorageDevice* pDisk)
{
    m_pDisk = pDisk;
    // Each algorithm copies this size when AddSearchAlgorithms builds it, so this call must come
    // first.
    m_ullDiskSectors = pDisk != nullptr ? pDisk->GetTotalSectors() : 0;
}

void CWholeDiskPartitionScan::AddController(IPartitionFileSystemSearchController* pChecker)
{
    if (pChecker != nullptr)
        m_Checkers.push_back(pChecker);
}

void CWholeDiskPartitionScan::AddSearchAlgorithms(int nHeads)
{
    // The kinds 0, 1 and 2 given here are what SeenByCylinderPasses and the 240-head skip in Run
    // test.
    m_Algorithms.push_back(new CPartitionSearchAccordingTo255Head(m_ullDiskSectors));
    if (nHeads == 240)
        m_Algorithms.push_back(new CPartitionSearchAccordingTo240Head(m_ullDiskSectors));
    m_Algorithms.push_back(new CPartitionSearchAccordingTo1MiB(m_ullDiskSectors));
}

bool CWholeDiskPartitionScan::SeenByCylinderPasses(uint64_t ullSector) const
{
    for (IPartitionSearchAlgorithm* pAlgorithm : m_Algorithms) {
        uint64_t ullCylinder = 0;
        if (pAlgorithm->GetKind() == 0)
            ullCylinder = 255 * kTrackSectors;
        else if (pAlgorithm->GetKind() == 1)
            ullCylinder = 240 * kTrackSectors;
        else
            continue;
        // A cylinder is 16065 sectors for 255 heads and 15120 for 240. Example: sector 16128 is 63
        // past boundary 1, so it counts as seen when the 255-head pass has at least 2 cylinders;
        // sector 2048 lies on no such point and is checked.
        const uint64_t ullBoundary = ullSector - ullSector % ullCylinder;
        const bool bBoundaryOrTrack = ullSector % ullCylinder == 0 || ullSector % ullCylinder == kTrackSectors;
        // Only the boundaries the pass reaches: its whole cylinders.
        if (bBoundaryOrTrack && ullBoundary / ullCylinder < pAlgorithm->GetCount())
            return true;
    }
    return false;
}

void CWholeDiskPartitionScan::CheckCandidate(uint64_t ullSector)
{
    // Skips candidates past the disk end, such as a track after the last boundary; a failed read
    // is skipped silently.
    if (ullSector >= m_ullDiskSectors || !m_pDisk->ReadSectors(m_abySector, ullSector, 1))
        return;
    for (IPartitionFileSystemSearchController* pChecker : m_Checkers) {
        // Each checker starts from a fresh record (kind 7, empty label). The first one to accept
        // wins, so the order checkers were added decides between file systems.
        m_Scratch = FOUND_PARTITION();
        if (!pChecker->CheckSector(m_abySector, ullSector, &m_Scratch))
            continue;
        FOUND_PARTITION* pFound = new FOUND_PARTITION(m_Scratch);
        // Clearing the scratch device leaves the heap copy as its only owner.
        m_Scratch.pDevice = nullptr;
        m_Found.push_back(pFound);
        return;
    }
}

int CWholeDiskPartitionScan::Run()
{
    // The result is 0 only when there is no disk; a cancelled run also returns 1.
    if (m_pDisk == nullptr)
        return 0;
    // Checkers are bound to the disk here, so AddController may come before SetDevice.
    for (IPartitionFileSystemSearchController* pChecker : m_Checkers)
        pChecker->SetDevice(m_pDisk);
    for (IPartitionFileSystemSearchController* pChecker : m_Checkers)
        pChecker->BeginSearch();
    uint64_t ullTotal = 0;
    for (IPartitionSearchAlgorithm* pAlgorithm : m_Algorithms)
        ullTotal += pAlgorithm->GetCount();
    m_ullCounted = 0;
    if (m_pProgress != nullptr && ullTotal != 0) {
        rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(m_ullCounted * 100 / ullTotal));
        ++m_ullCounted;
        rvd::ProgressSetTitle(m_pProgress, "Whole disk scan: searching partitions...");
        rvd::ProgressSetPhase(m_pProgress, 1);
    }
    // Finds from an earlier run are freed here, so pointers taken from GetFound last only until
    // the next Run.
    DeleteFoundPartitions(m_Found);
    for (IPartitionSearchAlgorithm* pAlgorithm : m_Algorithms) {
        const uint64_t ullCount = pAlgorithm->GetCount();
        for (uint64_t i = 0; i < ullCount; ++i) {
            if (IsCancelRequested(m_pnCancel))
                return 1;
            if (m_pProgress != nullptr && ullTotal != 0) {
                rvd::ProgressSetPercent(
                    m_pProgress, static_cast<DWORD>(std::min<uint64_t>(m_ullCounted, ullTotal) * 100 / ullTotal));
                ++m_ullCounted;
                char szDetail[101];
                snprintf(szDetail, sizeof(szDetail), "%lld of %lld blocks", static_cast<long long>(m_ullCounted),
                         static_cast<long long>(ullTotal));
                rvd::ProgressSetDetail(m_pProgress, szDetail);
            }
            const uint64_t ullSector = pAlgorithm->GetNext();
            // Multiples of 255 cylinders' worth were seen by the 255-head pass.
            if (pAlgorithm->GetKind() == 1 && ullSector % 255 == 0)
                continue;
            if (pAlgorithm->GetKind() == 2) {
                // One sector per boundary; the cylinder boundaries and the tracks after them were
                // seen by the cylinder passes.
                if (!SeenByCylinderPasses(ullSector))
                    CheckCandidate(ullSector);
                continue;
            }
            CheckCandidate(ullSector);
            // The sector one track past the boundary is where old layouts put the first partition.
            CheckCandidate(ullSector + kTrackSectors);
        }
    }
    for (IPartitionFileSystemSearchController* pChecker : m_Checkers)
        pChecker->EndSearch();
    return 1;
}

void CQuickPartitionSearch::Search(SEARCH_DEVICE_CONTEXT* pContext, CFoundPartitionList& partitions,
                                   const rvdplat::DISK_GEOMETRY& geometry)
{
    if (pContext == nullptr || pContext->m_pDevice == nullptr)
        return;
    IStorageDevice* pDisk = pContext->m_pDevice;
    // The checkers are added by address and declared before the scan, so they outlive it.
    CPartitionFATSearchController fat;
    CPartitionNTFSSearchController ntfs;
    CPartitionEXT2SearchController ext2;
    CWholeDiskPartitionScan scan;
    scan.SetDevice(pDisk);
    scan.AddController(&fat);
    scan.AddController(&ntfs);
    scan.AddController(&ext2);
    scan.AddSearchAlgorithms(pContext->m_nHeads);
    scan.SetProgress(m_pProgress, m_pnCancel);
    // The result is not checked: after a cancel, the finds made so far are still filtered and
    // handed on.
    scan.Run();

    CPartitionEntryList table;
    CPartitionTableAnalyze analyze;
    // The result is not checked: a dynamic disk yields an empty table, so every find is passed on.
    analyze.AnalyzePartitionTable(pDisk, table, geometry);
    CFoundPartitionList& found = scan.GetFound();
    for (FOUND_PARTITION*& pFound : found) {
        // Only a real table entry starting here makes the find a known partition: a gap starts
        // exactly where a deleted partition used to, and that is the partition to give back.
        bool bListed = false;
        for (const PARTITION_ENTRY* pEntry : table) {
            // Example: a gap at 2048 with 409600 free of 409600 sectors and type 0 does not make a
            // find at 2048 a listed one.
            const bool bGap = pEntry->nPartitionType == 0 && pEntry->ullFreeSectors == pEntry->ullSectorCount;
            bListed = bListed || (!bGap && pEntry->ullStartSector == pFound->ullStartSector);
        }
        if (bListed)
            continue;
        partitions.push_back(pFound);
        // Ownership moves to the caller; the slot is nulled so the scan does not free it.
        pFound = nullptr;
    }
    // Without this erase, the scan's destructor would pass these null slots to
    // DeleteFoundPartitions, which dereferences each one.
    found.erase(std::remove(found.begin(), found.end(), nullptr), found.end());
    FreePartitionEntries(table, true);
    // The count is the list's whole size, so it includes any entries the caller had already put in
    // it.
    LogInfo("Lost-partition search: %d partitions not in the table", static_cast<int>(partitions.size()));
}
