// The result store's reads for the copy-out module: the stored results, one file with its
// folders, the ticked files in store order with the folders they lie in, and the light walk over
// the ticked records.
#include "ResultStore.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "ResultStorePrivate.h"

namespace corrand {

int32_t CResultStore::GetVolumeCount(DWORD* pdwCount)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pdwCount == nullptr)
        return STORE_FAILED;
    *pdwCount = 0;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    *pdwCount = static_cast<DWORD>(m_Volumes.size());
    return STORE_OK;
}

int32_t CResultStore::GetVolume(DWORD dwVolume, STORED_VOLUME* pVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pVolume == nullptr)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    if (dwVolume >= m_Volumes.size())
        return STORE_FAILED;
    const VOLUME_INFO& info = m_Volumes[dwVolume];
    pVolume->dwVolume = dwVolume;
    pVolume->dwDiskNumber = info.Partition.dwDiskNumber;
    pVolume->ullDeviceStart = info.ullDeviceStart;
    pVolume->Source = info.Source;
    pVolume->Partition = info.Partition;
    pVolume->Identity = info.Identity;
    return STORE_OK;
}

bool CResultStore::DescendsFromLocked(int64_t i64Key, int64_t i64Parent, uint64_t ullFolderKey)
{
    // Up the parents, whose keys are always smaller, to the folder or past it.
    const int64_t i64Folder = static_cast<int64_t>(ullFolderKey);
    NODE_ROW row;
    while (i64Key > i64Folder) {
        if (i64Parent >= i64Key || i64Parent < 0 || !LookupLocked(static_cast<uint64_t>(i64Parent), &row))
            return false;
        i64Key = i64Parent;
        i64Parent = row.i64ParentKey;
    }
    return i64Key == i64Folder;
}

bool CResultStore::SubtreeEndHoldsLocked(const NODE_ROW& folder)
{
    int64_t i64Key = -1, i64Parent = -1;
    {
        CSqlStatement& select = m_Db.m_SelectAtOrBefore;
        CStatementUse use(select);
        select.BindU64(1, folder.ullLastKey);
        if (select.Step() != SQLITE_ROW)
            return false;
        i64Key = select.ColumnInt(0);
        i64Parent = select.ColumnInt(1);
    }
    return DescendsFromLocked(i64Key, i64Parent, folder.ullKey);
}

bool CResultStore::OpenFoldersLocked(int64_t i64ParentKey, std::vector<std::pair<uint64_t, std::u16string>>* pvecOpen)
{
    pvecOpen->clear();
    int64_t i64Key = i64ParentKey;
    NODE_ROW row;
    while (i64Key >= 0 && RecordOfKey(static_cast<uint64_t>(i64Key)) != 0) {
        // A parent always has a smaller key than its child; anything else is damage.
        if (!LookupLocked(static_cast<uint64_t>(i64Key), &row) || row.i64ParentKey >= i64Key)
            return false;
        pvecOpen->emplace_back(row.ullLastKey, row.strName);
        i64Key = row.i64ParentKey;
    }
    std::reverse(pvecOpen->begin(), pvecOpen->end());
    return true;
}

void CResultStore::ReadFileColumns(const CSqlStatement& statement, STORED_FILE* pFile)
{
    pFile->vecRuns.clear();
    size_t nBytes = 0;
    const uint8_t* pRuns = statement.ColumnBlob(COL_RUNS, &nBytes);
    pFile->vecRuns.reserve(nBytes / 16);
    for (size_t i = 0; i + 16 <= nBytes; i += 16)
        pFile->vecRuns.push_back(STORED_RUN{rvd::LoadLE64(pRuns + i), rvd::LoadLE64(pRuns + i + 8)});
    pFile->ullResidentSector = statement.ColumnIsNull(COL_RES_SECTOR) ? 0 : statement.ColumnU64(COL_RES_SECTOR);
    pFile->dwResidentOffset =
        statement.ColumnIsNull(COL_RES_OFFSET) ? 0 : static_cast<DWORD>(statement.ColumnInt(COL_RES_OFFSET));
    pFile->ullValidSize = statement.ColumnIsNull(COL_VALID) ? ~0ULL : statement.ColumnU64(COL_VALID);
    pFile->dwCompressionUnitSectors =
        statement.ColumnIsNull(COL_CUNIT) ? 0 : static_cast<DWORD>(statement.ColumnInt(COL_CUNIT));
}

void CResultStore::FillStoredFileLocked(const NODE_ROW& row, STORED_FILE* pFile)
{
    pFile->dwVolume = VolumeOfKey(row.ullKey);
    pFile->dwRecord = RecordOfKey(row.ullKey);
    pFile->dwParentRecord = row.i64ParentKey >= 0 ? RecordOfKey(static_cast<uint64_t>(row.i64ParentKey)) : 0;
    pFile->dwFlags = row.dwFlags;
    pFile->strName = row.strName;
    pFile->ullSize = row.ullSize;
    pFile->ftCreation.qwTicks = row.aullTimes[0];
    pFile->ftModification.qwTicks = row.aullTimes[1];
    pFile->ftAccess.qwTicks = row.aullTimes[2];
    pFile->wAttributes = row.wAttributes;
    pFile->byStatus = row.byStatus;
}

int32_t CResultStore::GetStoredFile(DWORD dwVolume, DWORD dwRecord, STORED_FILE* pFile)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pFile == nullptr)
        return STORE_FAILED;
    NODE_ROW row;
    const int32_t nOpen = OpenRecordLocked(dwVolume, dwRecord, &row, pFile);
    if (nOpen != STORE_OK)
        return nOpen;
    FillStoredFileLocked(row, pFile);
    std::vector<std::pair<uint64_t, std::u16string>> vecOpen;
    if (!OpenFoldersLocked(row.i64ParentKey, &vecOpen))
        return STORE_FAILED;
    for (auto& folder : vecOpen)
        pFile->vecFolders.push_back(std::move(folder.second));
    return STORE_OK;
}

int32_t CResultStore::GetCheckedTotals(ULONGLONG* pullFiles, ULONGLONG* pullBytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pullFiles == nullptr || pullBytes == nullptr)
        return STORE_FAILED;
    *pullFiles = 0;
    *pullBytes = 0;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    for (size_t i = 0; i < m_Volumes.size(); ++i) {
        NODE_ROW top;
        if (!LookupLocked(MakeNodeKey(static_cast<uint32_t>(i), 0), &top))
            continue;
        TicksOfLocked(&top);
        *pullFiles += top.ullTickedFiles;
        *pullBytes += top.ullTickedBytes;
    }
    return STORE_OK;
}

namespace {

using OPEN_FOLDERS = std::vector<std::pair<uint64_t, std::u16string>>;

// The walk has come to ullKey: the folders whose subtree ends before it are closed, and the file
// handed out last shares at most the folders still open.
void CloseFoldersBefore(uint64_t ullKey, CHECKED_FILE_CURSOR* pCursor)
{
    OPEN_FOLDERS& vecOpen = pCursor->vecOpen;
    while (!vecOpen.empty() && vecOpen.back().first < ullKey)
        vecOpen.pop_back();
    pCursor->nFoldersHanded = std::min(pCursor->nFoldersHanded, vecOpen.size());
}

// Gives the file the folders it lies in (with bFolderChanges, only those below the ones the file
// handed out before it shares) and hands it out.
void HandOutFile(STORED_FILE&& file, CHECKED_FILE_CURSOR* pCursor, std::vector<STORED_FILE>* pvecFiles)
{
    const OPEN_FOLDERS& vecOpen = pCursor->vecOpen;
    const size_t nKept = pCursor->bFolderChanges ? pCursor->nFoldersHanded : 0;
    file.nFoldersKept = nKept;
    file.vecFolders.reserve(vecOpen.size() - nKept);
    for (size_t i = nKept; i < vecOpen.size(); ++i)
        file.vecFolders.push_back(vecOpen[i].second);
    pCursor->nFoldersHanded = vecOpen.size();
    pvecFiles->push_back(std::move(file));
}

} // namespace

void CResultStore::OpenPassedFoldersLocked(const NODE_ROW& row, uint64_t ullNext,
                                           std::vector<std::pair<uint64_t, std::u16string>>* pvecOpen)
{
    // The folders before the passed rows hold the last row read too, and are open already.
    OPEN_FOLDERS vecPassed;
    int64_t i64Key = row.i64ParentKey;
    NODE_ROW folder;
    while (i64Key >= static_cast<int64_t>(ullNext) && RecordOfKey(static_cast<uint64_t>(i64Key)) != 0) {
        if (!LookupLocked(static_cast<uint64_t>(i64Key), &folder) || folder.i64ParentKey >= i64Key)
            break;
        vecPassed.emplace_back(folder.ullLastKey, folder.strName);
        i64Key = folder.i64ParentKey;
    }
    pvecOpen->insert(pvecOpen->end(), vecPassed.rbegin(), vecPassed.rend());
}

int CResultStore::ReadCheckedRangeLocked(uint64_t ullFrom, uint64_t ullTo, CHECKED_RANGE_READ* pRead)
{
    CHECKED_FILE_CURSOR* pCursor = pRead->pCursor;
    OPEN_FOLDERS& vecOpen = pCursor->vecOpen;
    CSqlStatement& select = m_Db.m_SelectWalk;
    CStatementUse use(select);
    select.BindU64(1, ullFrom);
    select.BindU64(2, ullTo);
    NODE_ROW row;
    int nCode = SQLITE_DONE;
    while (pRead->nAdded < pRead->nMax && (nCode = select.Step()) == SQLITE_ROW) {
        ReadRow(select, &row);
        if (!pRead->bPathKnown) {
            // Resuming inside the tree: the folders above the first row.
            pRead->bPathKnown = true;
            if (!OpenFoldersLocked(row.i64ParentKey, &vecOpen))
                vecOpen.clear();
        } else {
            CloseFoldersBefore(row.ullKey, pCursor);
            if (row.ullKey > pRead->ullNext)
                OpenPassedFoldersLocked(row, pRead->ullNext, &vecOpen);
        }
        pRead->ullNext = row.ullKey + 1;
        CloseFoldersBefore(row.ullKey, pCursor);
        if (row.nKind == NODE_FOLDER) {
            if (RecordOfKey(row.ullKey) != 0)
                vecOpen.emplace_back(row.ullLastKey, row.strName);
            continue;
        }
        // The range query gives the runs too: no second look-up for each file.
        STORED_FILE file;
        ReadFileColumns(select, &file);
        std::u16string strName;
        strName.swap(row.strName);
        FillStoredFileLocked(row, &file);
        file.strName.swap(strName);
        HandOutFile(std::move(file), pCursor, pRead->pvecFiles);
        ++pRead->nAdded;
    }
    return nCode;
}

int32_t CResultStore::GetNextCheckedFiles(CHECKED_FILE_CURSOR* pCursor, std::vector<STORED_FILE>* pvecFiles,
                                          size_t nMax)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pCursor == nullptr || pvecFiles == nullptr || nMax == 0)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    CHECKED_RANGE_READ read{pCursor, pvecFiles, nMax, 0, 0, false};
    // Only the ticked ranges are read, in key order; the rows between them are never touched.
    while (!pCursor->bDone && read.nAdded < nMax) {
        if (pCursor->dwVolume >= m_Volumes.size()) {
            pCursor->bDone = true;
            break;
        }
        const uint32_t dwVolume = pCursor->dwVolume;
        read.ullNext = MakeNodeKey(dwVolume, pCursor->dwNextRecord);
        // The folders that hold the last row read, outermost first (last key of its subtree,
        // name), the volume's top left out. Kept in the cursor from the last call when the walk
        // goes on where that one stopped; otherwise found again from the first row's parents,
        // and the next file is handed out with its whole path.
        read.bPathKnown = pCursor->ullOpenAt == read.ullNext;
        if (!read.bPathKnown) {
            pCursor->vecOpen.clear();
            pCursor->nFoldersHanded = 0;
        }
        bool bVolumeDone = false;
        auto range = FirstRangeFromLocked(read.ullNext);
        while (read.nAdded < nMax) {
            if (!IsRangeOfVolumeLocked(range, dwVolume)) {
                bVolumeDone = true;
                break;
            }
            const uint64_t ullTo = range->second.ullLast;
            const int nCode = ReadCheckedRangeLocked(std::max(read.ullNext, range->first), ullTo, &read);
            if (nCode == SQLITE_ROW)
                break; // the batch is full
            if (nCode != SQLITE_DONE) {
                OnSqlErrorLocked(nCode, "reading the ticked files");
                pCursor->bDone = true;
                return read.nAdded != 0 ? STORE_OK : STORE_FAILED;
            }
            // The range is read: on to the next one.
            if (PassRangeLocked(ullTo, &read.ullNext, &range)) {
                bVolumeDone = true;
                break;
            }
        }
        if (bVolumeDone) {
            ++pCursor->dwVolume;
            pCursor->dwNextRecord = 0;
            pCursor->vecOpen.clear();
            pCursor->nFoldersHanded = 0;
            pCursor->ullOpenAt = MakeNodeKey(pCursor->dwVolume, 0);
        } else {
            pCursor->dwNextRecord = RecordOfKey(read.ullNext);
            pCursor->ullOpenAt = read.ullNext;
        }
    }
    if (read.nAdded == 0) {
        pCursor->bDone = true;
        return STORE_END;
    }
    return STORE_OK;
}

int32_t CResultStore::GetNextCheckedEntries(CHECKED_FILE_CURSOR* pCursor, std::vector<STORED_ENTRY>* pvecEntries,
                                            size_t nMax)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pCursor == nullptr || pvecEntries == nullptr || nMax == 0)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    // The cursor's folders belong to the other walk: never taken for this one's place.
    pCursor->vecOpen.clear();
    pCursor->ullOpenAt = ~0ULL;
    pCursor->nFoldersHanded = 0;
    size_t nAdded = 0;
    CPassCache passCache(m_Db);
    std::vector<ENTRY_ROW> vecRows;
    vecRows.reserve(std::min<size_t>(nMax, 65536));
    // As the walk with the files' paths: only the ticked ranges are read, in key order.
    while (!pCursor->bDone && nAdded < nMax) {
        if (pCursor->dwVolume >= m_Volumes.size()) {
            pCursor->bDone = true;
            break;
        }
        const uint32_t dwVolume = pCursor->dwVolume;
        uint64_t ullNext = MakeNodeKey(dwVolume, pCursor->dwNextRecord);
        bool bVolumeDone = false;
        auto range = FirstRangeFromLocked(ullNext);
        while (nAdded < nMax) {
            if (!IsRangeOfVolumeLocked(range, dwVolume)) {
                bVolumeDone = true;
                break;
            }
            const uint64_t ullFrom = std::max(ullNext, range->first);
            const uint64_t ullTo = range->second.ullLast;
            vecRows.clear();
            // The volume's top, which is never handed out, may take a place in the batch.
            const size_t nRead = nMax - nAdded + (RecordOfKey(ullFrom) == 0 ? 1 : 0);
            const int nCode = m_Db.ReadEntries(ullFrom, ullTo, nRead, &vecRows);
            if (nCode != SQLITE_DONE && nCode != SQLITE_ROW) {
                OnSqlErrorLocked(nCode, "reading the ticked records");
                pCursor->bDone = true;
                return nAdded != 0 ? STORE_OK : STORE_FAILED;
            }
            for (const ENTRY_ROW& row : vecRows) {
                if (RecordOfKey(row.ullKey) == 0)
                    continue;
                const bool bFolder = row.nKind == NODE_FOLDER;
                STORED_ENTRY entry;
                entry.dwVolume = dwVolume;
                entry.dwRecord = RecordOfKey(row.ullKey);
                entry.dwParentRecord = row.i64ParentKey >= 0 ? RecordOfKey(static_cast<uint64_t>(row.i64ParentKey)) : 0;
                entry.dwFlags = bFolder ? row.nFlags | STORED_FILE_FOLDER : row.nFlags & ~DWORD(STORED_FILE_FOLDER);
                entry.byStatus = static_cast<BYTE>(row.nStatus);
                entry.bHasTimes = row.bHasTimes;
                pvecEntries->push_back(entry);
                ++nAdded;
            }
            if (nCode == SQLITE_ROW && !vecRows.empty()) {
                ullNext = vecRows.back().ullKey + 1; // the batch is full
                break;
            }
            // The range is read: on to the next one.
            if (PassRangeLocked(ullTo, &ullNext, &range)) {
                bVolumeDone = true;
                break;
            }
        }
        // A batch that ended on the last record a volume can have (a damaged store) ends it too.
        if (bVolumeDone || VolumeOfKey(ullNext) != dwVolume) {
            ++pCursor->dwVolume;
            pCursor->dwNextRecord = 0;
        } else {
            pCursor->dwNextRecord = RecordOfKey(ullNext);
        }
    }
    if (nAdded == 0) {
        pCursor->bDone = true;
        return STORE_END;
    }
    return STORE_OK;
}

uint32_t CResultStore::GetUnreadableStretches(DWORD dwDisk, uint64_t* pPairs, uint32_t nMaxPairs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!EnsureOpenLocked())
        return 0;
    CSqlStatement select;
    if (select.Prepare(m_Db.Handle(), "SELECT first,end FROM unreadable WHERE disk=?1 ORDER BY first") != SQLITE_OK)
        return 0;
    select.BindU64(1, dwDisk);
    uint32_t nCount = 0;
    while (select.Step() == SQLITE_ROW && nCount < UINT32_MAX) {
        if (pPairs != nullptr && nCount < nMaxPairs) {
            pPairs[2 * nCount] = select.ColumnU64(0);
            pPairs[2 * nCount + 1] = select.ColumnU64(1);
        }
        ++nCount;
    }
    return nCount;
}

} // namespace corrand
