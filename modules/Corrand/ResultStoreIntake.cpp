// The result store's intake: the engine hands over each result (its partition record, then its
// tree), with what identifies the disk it was read from; the result page reads the records back.
#include "ResultStore.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "FileNode.h"
#include "FileProperties.h"
#include "FileSystemNode.h"
#include "ByteOrder.h"
#include "DiskTable.h"
#include "IOmbrel.h"
#include "MediumIdentity.h"
#include "ResultStorePrivate.h"
#include "RunConversion.h"
#include "Time.h"
#include "TreeImport.h"
#include "Veskel.h"

namespace corrand {

// --- disk identities ---

STORED_DISK_IDENTITY CResultStore::TakeIdentity(const VOLUME_INFO& volume, uint64_t ullSourceStart,
                                                uint64_t ullRootStart)
{
    STORED_DISK_IDENTITY identity;
    const STORED_SOURCE& source = volume.Source;
    const bool bFloppy = source.dwDiskNumber == OMBREL_NO_DISK;
    if (bFloppy && source.chDriveLetter == 0)
        return identity;
    if (!bFloppy && source.dwDiskNumber >= static_cast<DWORD>(rvdplat::kMaxPhysicalDrives))
        return identity;
    // Where the result's file system begins on the disk: its boot sector, or the superblock two
    // sectors on.
    std::vector<uint64_t> vecSectors{0};
    const uint64_t ullOnSource = source.dwKind == STORED_SOURCE_VOLUME ? source.ullStartSector : 0;
    uint64_t ullBegin = 0;
    if (!__builtin_add_overflow(ullOnSource, ullSourceStart, &ullBegin) &&
        !__builtin_add_overflow(ullBegin, ullRootStart, &ullBegin) && ullBegin <= UINT64_MAX - 4)
        for (uint64_t i = 0; i < 4; ++i)
            vecSectors.push_back(ullBegin + i);
    const rvdplat::MEDIUM_IDENTITY medium = rvdplat::ReadMediumIdentity(
        bFloppy ? -1 : static_cast<int>(source.dwDiskNumber), source.chDriveLetter, vecSectors);
    if (!medium.bOpened || medium.strPath.empty())
        return identity;
    identity.bKnown = true;
    identity.strPath = medium.strPath;
    identity.ullSectors = medium.ullSectors;
    for (const rvdplat::MEDIUM_SAMPLE& sample : medium.vecSamples)
        identity.vecSamples.push_back(STORED_IDENTITY_SAMPLE{sample.ullSector, sample.ullHash});
    return identity;
}

bool CResultStore::StoreIdentityLocked(uint32_t dwVolume, const STORED_DISK_IDENTITY& identity)
{
    std::vector<uint8_t> vecSamples(identity.vecSamples.size() * 16);
    for (size_t i = 0; i < identity.vecSamples.size(); ++i) {
        rvd::StoreLE64(vecSamples.data() + i * 16, identity.vecSamples[i].ullSector);
        rvd::StoreLE64(vecSamples.data() + i * 16 + 8, identity.vecSamples[i].ullHash);
    }
    CSqlStatement& insert = m_Db.m_InsertIdentity;
    CStatementUse use(insert);
    insert.BindInt(1, dwVolume);
    insert.BindBlob(2, identity.strPath.data(), identity.strPath.size());
    insert.BindU64(3, identity.ullSectors);
    insert.BindBlob(4, vecSamples.data(), vecSamples.size());
    return insert.Step() == SQLITE_DONE;
}

// --- hand-over from the engine ---

bool CResultStore::InsertTopLocked(uint32_t dwVolume)
{
    CSqlStatement& insert = m_Db.m_InsertNode;
    CStatementUse use(insert);
    const uint64_t ullKey = MakeNodeKey(dwVolume, 0);
    insert.BindU64(1, ullKey);
    insert.BindInt(2, -1);
    insert.BindInt(3, NODE_FOLDER);
    insert.BindU64(4, ullKey);
    insert.BindText16(5, std::u16string_view());
    for (int i = 6; i <= 17; ++i)
        insert.BindInt(i, 0);
    insert.BindInt(7, FILE_ATTR_DIRECTORY);
    insert.BindInt(9, STORED_FILE_FOLDER);
    for (int i = 18; i <= 22; ++i)
        insert.BindNull(i);
    const int nCode = insert.Step();
    if (nCode != SQLITE_DONE) {
        OnSqlErrorLocked(nCode, "storing a result");
        return false;
    }
    return true;
}

int32_t CResultStore::AddPartition(const PARTITION_INFO_EX* pPartition, int32_t nIndex, int32_t bIsFirst)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pPartition == nullptr)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    const bool bNewScan = bIsFirst != 0 || nIndex <= 0 || !m_bAcceptingResults || nIndex <= m_nLastScanIndex;
    if (bNewScan) {
        if (bIsFirst == 0 && nIndex > 0)
            LogInfo("Result store: result index %d begins a new scan", nIndex);
        NewResultLocked();
        // The disks are identified through this module's own copy of the disk table: read it
        // again, so that it names the disks the engine has just scanned even when the table was
        // given anew since this module first read it.
        rvdplat::ReloadDiskTable();
    }
    if (m_Volumes.size() >= MAX_VOLUMES) {
        LogInfo("Result store: too many results in one scan; result index %d is not kept", nIndex);
        return STORE_FAILED;
    }
    const uint32_t dwVolume = static_cast<uint32_t>(m_Volumes.size());
    if (!m_Db.Begin())
        return STORE_FAILED;
    CSqlStatement& insert = m_Db.m_InsertVolume;
    int nCode;
    {
        CStatementUse use(insert);
        insert.BindInt(1, dwVolume);
        insert.BindInt(2, nIndex);
        insert.BindBlob(3, pPartition, sizeof(*pPartition));
        nCode = insert.Step();
    }
    if (nCode != SQLITE_DONE) {
        m_Db.Rollback();
        OnSqlErrorLocked(nCode, "storing a result");
        return STORE_FAILED;
    }
    if (!InsertTopLocked(dwVolume)) {
        m_Db.Rollback();
        return STORE_FAILED;
    }
    if (!m_Db.Commit()) {
        m_Db.Rollback();
        return STORE_FAILED;
    }
    VOLUME_INFO info;
    info.nScanIndex = nIndex;
    info.Partition = *pPartition;
    info.Source = SourceOfResult(info.Partition);
    m_Volumes.push_back(info);
    m_bAcceptingResults = true;
    m_nLastScanIndex = nIndex;
    m_i64PendingTreeVolume = dwVolume;
    LogInfo("Result store: result %u (index %d): disk %u, file system %u, start %" PRIu64 ", found by scan %u",
            dwVolume, nIndex, pPartition->dwDiskNumber, pPartition->dwFileSystem, pPartition->ullStartSector,
            pPartition->dwFoundByScan);
    return STORE_OK;
}

int32_t CResultStore::AddFileTree(CFileSystemNode* pRoot)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pRoot == nullptr)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    if (m_i64PendingTreeVolume < 0 || static_cast<size_t>(m_i64PendingTreeVolume) >= m_Volumes.size()) {
        LogInfo("Result store: a tree came without its partition record (or a second tree for one); it is not kept");
        return STORE_FAILED;
    }
    const uint32_t dwVolume = static_cast<uint32_t>(m_i64PendingTreeVolume);
    m_i64PendingTreeVolume = -1;
    VOLUME_INFO& volume = m_Volumes[dwVolume];

    uint64_t ullRootStart = 0;
    int32_t nSectorsPerUnit = 0;
    pRoot->GetPartitionInfo(&ullRootStart, &nSectorsPerUnit);
    const uint64_t ullDeviceStart = DeviceStartOfResult(volume.Partition, ullRootStart);
    RUN_GEOMETRY geometry;
    geometry.ullSourceStart = SourceStartOfResult(volume.Partition, ullRootStart);
    geometry.ullRootStart = ullRootStart;
    geometry.nSectorsPerUnit = nSectorsPerUnit;

    // The disk as it is now, right after the scan read it.
    const STORED_DISK_IDENTITY identity = TakeIdentity(volume, geometry.ullSourceStart, ullRootStart);

    const uint64_t ullStart = rvd::GetTickCount64();
    // A tree is appended: the pages written stay at the edge of the table and of the index, and
    // a small cache keeps a million-file import from holding tens of MB beside the engine's
    // tree. The browsing that follows gets the full cache back.
    CPassCache importCache(m_Db);
    if (!m_Db.Begin())
        return STORE_FAILED;
    TREE_IMPORT_RESULT result;
    int nCode = SQLITE_DONE;
    if (!ImportTree(m_Db, pRoot, dwVolume, geometry, &result)) {
        nCode = result.nSqlCode;
    } else {
        CSqlStatement& update = m_Db.m_UpdateVolumeTree;
        CStatementUse use(update);
        update.BindInt(1, dwVolume);
        update.BindU64(2, ullDeviceStart);
        update.BindU64(3, geometry.ullRootStart);
        update.BindInt(4, geometry.nSectorsPerUnit);
        update.BindInt(5, result.nRecords);
        nCode = update.Step();
    }
    if (nCode == SQLITE_DONE && identity.bKnown && !StoreIdentityLocked(dwVolume, identity))
        nCode = sqlite3_errcode(m_Db.Handle());
    if (nCode != SQLITE_DONE || !m_Db.Commit()) {
        m_Db.Rollback();
        OnSqlErrorLocked(nCode != SQLITE_DONE ? nCode : sqlite3_errcode(m_Db.Handle()), "storing a tree");
        return STORE_FAILED;
    }
    volume.ullDeviceStart = ullDeviceStart;
    volume.ullRootStart = geometry.ullRootStart;
    volume.nSectorsPerUnit = geometry.nSectorsPerUnit;
    volume.bHasTree = true;
    volume.nRecords = result.nRecords;
    volume.Identity = identity;
    if (identity.bKnown)
        LogInfo("Result store: result %u was read from %s (%" PRIu64 " sectors, %zu sectors sampled)", dwVolume,
                identity.strPath.c_str(), identity.ullSectors, identity.vecSamples.size());
    else
        LogInfo("Result store: the disk of result %u could not be opened to identify it", dwVolume);

    LogInfo("Result store: result %u holds %u folders and %u files, device start %" PRIu64 ", runs on %s, root "
            "start %" PRIu64 ", %d sectors per unit (%" PRIu64 " ms)",
            dwVolume, result.nFolders, result.nFiles, ullDeviceStart,
            volume.Source.dwKind == STORED_SOURCE_DISK ? "the disk" : "the volume", geometry.ullRootStart,
            nSectorsPerUnit, rvd::GetTickCount64() - ullStart);
    if (result.nLeftOut != 0 || result.bListLoop)
        LogInfo("Result store: %u links of the tree of result %u led to nodes that are not children of the linking "
                "node%s; they were left out there",
                result.nLeftOut, dwVolume, result.bListLoop ? " (a child list looped)" : "");
    if (result.bTruncated)
        LogInfo("Result store: the tree of result %u has more nodes than record numbers; the rest is left out",
                dwVolume);
    if (result.nDamagedRuns != 0)
        LogInfo("Result store: %u files of result %u have runs that cannot lie on the device", result.nDamagedRuns,
                dwVolume);
    return STORE_OK;
}

// --- partitions ---

int32_t CResultStore::GetPartitionCount(int32_t* pnCount)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    if (pnCount == nullptr)
        return STORE_FAILED;
    *pnCount = 0;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    *pnCount = static_cast<int32_t>(m_Volumes.size());
    return STORE_OK;
}

int32_t CResultStore::GetPartitionInfo(PARTITION_INFO_EX* pPartition, int32_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    if (pPartition == nullptr || nIndex < 0)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    if (static_cast<size_t>(nIndex) >= m_Volumes.size())
        return STORE_FAILED;
    *pPartition = m_Volumes[nIndex].Partition;
    return STORE_OK;
}

int32_t CResultStore::KeepUnreadableStretches(DWORD dwDisk, const uint64_t* pPairs, uint32_t nPairs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pPairs == nullptr && nPairs > 0)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    if (!m_Db.Begin())
        return STORE_FAILED;
    int nCode;
    {
        CSqlStatement remove;
        nCode = remove.Prepare(m_Db.Handle(), "DELETE FROM unreadable WHERE disk=?1");
        if (nCode == SQLITE_OK) {
            remove.BindU64(1, dwDisk);
            nCode = remove.Step();
        }
    }
    if (nCode == SQLITE_DONE) {
        CSqlStatement insert;
        nCode = insert.Prepare(m_Db.Handle(), "INSERT OR REPLACE INTO unreadable(disk,first,end) VALUES(?1,?2,?3)");
        for (uint32_t i = 0; i < nPairs && nCode == SQLITE_OK; ++i) {
            // Sector numbers past 2^63 are no sectors of any disk: such a pair is not kept.
            if (pPairs[2 * i] >= pPairs[2 * i + 1] || pPairs[2 * i + 1] > static_cast<uint64_t>(INT64_MAX))
                continue;
            insert.BindU64(1, dwDisk);
            insert.BindU64(2, pPairs[2 * i]);
            insert.BindU64(3, pPairs[2 * i + 1]);
            nCode = insert.Step();
            insert.Reset();
            nCode = nCode == SQLITE_DONE ? SQLITE_OK : nCode;
        }
        nCode = nCode == SQLITE_OK ? SQLITE_DONE : nCode;
    }
    if (nCode == SQLITE_DONE)
        nCode = MarkUnreadableFilesLocked(dwDisk, pPairs, nPairs);
    if (nCode != SQLITE_DONE || !m_Db.Commit()) {
        m_Db.Rollback();
        LogInfo("Result store: the unreadable stretches of disk %u could not be kept", static_cast<unsigned>(dwDisk));
        return STORE_FAILED;
    }
    return STORE_OK;
}

int CResultStore::MarkUnreadableFilesLocked(DWORD dwDisk, const uint64_t* pPairs, uint32_t nPairs)
{
    // The stretches in sector order, to find the first that may meet a run by a binary search.
    std::vector<std::pair<uint64_t, uint64_t>> vecStretches;
    for (uint32_t i = 0; i < nPairs; ++i)
        if (pPairs[2 * i] < pPairs[2 * i + 1])
            vecStretches.emplace_back(pPairs[2 * i], pPairs[2 * i + 1]);
    if (vecStretches.empty())
        return SQLITE_DONE;
    std::sort(vecStretches.begin(), vecStretches.end());
    auto meets = [&](uint64_t ullFirst, uint64_t ullEnd) {
        auto it = std::upper_bound(vecStretches.begin(), vecStretches.end(), std::make_pair(ullFirst, UINT64_MAX));
        if (it != vecStretches.begin() && std::prev(it)->second > ullFirst)
            return true;
        return it != vecStretches.end() && it->first < ullEnd;
    };
    std::vector<uint64_t> vecKeys;
    for (size_t nVolume = 0; nVolume < m_Volumes.size(); ++nVolume) {
        const VOLUME_INFO& volume = m_Volumes[nVolume];
        // Runs count sectors of the device the result was read through: the disk itself, or a
        // volume that lies on it from its first member's start.
        if (volume.Source.dwDiskNumber != dwDisk || volume.Source.chDriveLetter != 0)
            continue;
        const uint64_t ullBase = volume.Source.dwKind == STORED_SOURCE_DISK ? 0 : volume.Source.ullStartSector;
        CSqlStatement files;
        int nCode = files.Prepare(m_Db.Handle(), "SELECT key,runs FROM node WHERE key BETWEEN ?1 AND ?2 AND kind=2");
        if (nCode != SQLITE_OK)
            return nCode;
        files.BindU64(1, MakeNodeKey(static_cast<uint32_t>(nVolume), 0));
        files.BindU64(2, MakeNodeKey(static_cast<uint32_t>(nVolume), VOLUME_END_RECORD));
        while ((nCode = files.Step()) == SQLITE_ROW) {
            size_t nBytes = 0;
            const uint8_t* pRuns = files.ColumnBlob(1, &nBytes);
            for (size_t n = 0; pRuns != nullptr && n + 16 <= nBytes; n += 16) {
                const uint64_t ullSector = rvd::LoadLE64(pRuns + n);
                const uint64_t ullCount = rvd::LoadLE64(pRuns + n + 8);
                if (ullSector == STORED_RUN_SPARSE || ullCount == 0 || ullSector > UINT64_MAX - ullBase ||
                    ullSector + ullBase > UINT64_MAX - ullCount)
                    continue;
                if (meets(ullBase + ullSector, ullBase + ullSector + ullCount)) {
                    vecKeys.push_back(files.ColumnU64(0));
                    break;
                }
            }
        }
        if (nCode != SQLITE_DONE)
            return nCode;
    }
    CSqlStatement mark;
    int nCode = mark.Prepare(m_Db.Handle(), "UPDATE node SET flags=flags|?2 WHERE key=?1");
    for (size_t i = 0; i < vecKeys.size() && nCode == SQLITE_OK; ++i) {
        mark.BindU64(1, vecKeys[i]);
        mark.BindU64(2, STORED_FILE_UNREADABLE);
        nCode = mark.Step();
        mark.Reset();
        nCode = nCode == SQLITE_DONE ? SQLITE_OK : nCode;
    }
    if (!vecKeys.empty())
        LogInfo("Result store: %zu files of disk %u lie partly in sectors the scan could not read", vecKeys.size(),
                static_cast<unsigned>(dwDisk));
    return nCode == SQLITE_OK ? SQLITE_DONE : nCode;
}

} // namespace corrand
