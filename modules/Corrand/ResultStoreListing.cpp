// The result store's listings: a folder's folders or files and a search below a folder, handed
// to the result page in batches.
#include "ResultStore.h"

#include <cstring>
#include <utility>

#include "Charset.h"
#include "ResultStorePrivate.h"
#include "Time.h"
#include "WideText.h"

namespace corrand {

namespace {

// A search hands back what it found once it has looked at this many rows, so that a folder of
// millions of files with rare hits still shows its first hits soon.
const uint32_t SEARCH_ROWS_PER_BATCH = 65536;

const DWORD NO_FOLDER = 0xFFFFFFFFu;

SYSTEMTIME ToSystemTime(uint64_t ullTicks, bool bLocalAlready)
{
    SYSTEMTIME st{};
    if (ullTicks == 0)
        return st;
    FILETIME ft{ullTicks};
    FILETIME ftLocal = ft;
    if (!bLocalAlready && !rvd::FileTimeToLocalFileTime(ft, ftLocal))
        return st;
    if (!rvd::FileTimeToSystemTime(ftLocal, st))
        st = SYSTEMTIME{};
    return st;
}

} // namespace

void CResultStore::EndListingLocked()
{
    m_Listing.nMode = LISTING_NONE;
    m_Listing.bDone = true;
    m_Listing.Filter = SEARCH_FILTER();
    m_Batch.clear();
}

void CResultStore::ToFileInfo(const NODE_ROW& row, FILE_INFO_EX* pInfo) const
{
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->dwRecordNumber = RecordOfKey(row.ullKey);
    // The volume rides along in the store's own word, so a search hit keeps it.
    pInfo->dwStoreReserved = VolumeOfKey(row.ullKey);
    rvd::CopyWideText(pInfo->szName, row.strName);
    pInfo->ullSize = row.ullSize;
    const bool bLocal = (row.dwFlags & STORED_FILE_LOCAL_TIMES) != 0;
    pInfo->stCreationTime = ToSystemTime(row.aullTimes[0], bLocal);
    pInfo->stModificationTime = ToSystemTime(row.aullTimes[1], bLocal);
    pInfo->stAccessTime = ToSystemTime(row.aullTimes[2], bLocal);
    if (row.nKind == NODE_FOLDER) {
        pInfo->dwFolder = 1;
        const bool bTicked = row.ullFiles > 0 ? row.ullTickedFiles > 0 : row.bOwnTick;
        const bool bFully = row.ullFiles > 0 ? row.ullTickedFiles == row.ullFiles : row.bOwnTick;
        pInfo->dwChecked = bTicked ? DWORD(FILE_INFO_CHECKED) : 0;
        pInfo->byFullyChecked = bTicked && bFully ? BYTE(FILE_INFO_FULLY_CHECKED) : 0;
    } else {
        pInfo->dwChecked = row.ullTickedFiles != 0 ? DWORD(FILE_INFO_CHECKED) : 0;
    }
    // The store's own bytes: attributes, status and the stored flags (StoredFlagsOfListedFile).
    pInfo->abyStoreReserved[0] = static_cast<BYTE>(row.wAttributes);
    pInfo->abyStoreReserved[1] = static_cast<BYTE>(row.wAttributes >> 8);
    pInfo->abyStoreReserved[2] = row.byStatus;
    pInfo->abyStoreReserved[3] = static_cast<BYTE>(row.dwFlags);
    pInfo->abyStoreReserved[4] = static_cast<BYTE>(row.dwFlags >> 8);
    pInfo->abyStoreReserved[5] = static_cast<BYTE>(row.dwFlags >> 16);
}

void CResultStore::FillFolderBatchLocked()
{
    m_Batch.clear();
    if (m_Listing.nMode != LISTING_FOLDER || m_Listing.bDone)
        return;
    if (m_Listing.nKind == ENUM_KIND_FILES) {
        FillFileBatchLocked();
        return;
    }
    CSqlStatement& select = m_Db.m_SelectChildFolders;
    CStatementUse use(select);
    select.BindInt(1, m_Listing.i64ParentKey);
    select.BindU64(2, m_Listing.ullAfterKey);
    select.BindInt(3, BATCH_SIZE);
    m_Batch.reserve(BATCH_SIZE);
    NODE_ROW row;
    int nCode;
    while ((nCode = select.Step()) == SQLITE_ROW) {
        ReadRow(select, &row);
        TicksOfLocked(&row);
        m_Batch.emplace_back();
        ToFileInfo(row, &m_Batch.back());
        m_Listing.ullAfterKey = row.ullKey;
    }
    if (nCode != SQLITE_DONE) {
        m_Batch.clear();
        m_Listing.bDone = true;
        select.Reset();
        OnSqlErrorLocked(nCode, "listing a folder");
        return;
    }
    if (m_Batch.size() < static_cast<size_t>(BATCH_SIZE))
        m_Listing.bDone = true;
}

void CResultStore::FillFileBatchLocked()
{
    // The folder's files in key order: its key range, read from where the last batch stopped,
    // passing over the subtree of every folder in it.
    CSqlStatement& select = m_Db.m_SelectRangeRows;
    m_Batch.reserve(BATCH_SIZE);
    NODE_ROW row;
    while (m_Batch.size() < static_cast<size_t>(BATCH_SIZE) && m_Listing.ullNextKey <= m_Listing.ullEndKey) {
        CStatementUse use(select);
        select.BindU64(1, m_Listing.ullNextKey);
        select.BindU64(2, m_Listing.ullEndKey);
        int nCode = SQLITE_DONE;
        bool bSkipped = false;
        while (m_Batch.size() < static_cast<size_t>(BATCH_SIZE) && (nCode = select.Step()) == SQLITE_ROW) {
            ReadRow(select, &row);
            m_Listing.ullNextKey = row.ullKey + 1;
            if (row.nKind == NODE_FOLDER && row.ullLastKey > row.ullKey) {
                m_Listing.ullNextKey = row.ullLastKey + 1;
                bSkipped = true;
                break;
            }
            // Rows of another parent lie here only in a damaged file.
            if (row.nKind != NODE_FILE || row.i64ParentKey != m_Listing.i64ParentKey)
                continue;
            TicksOfLocked(&row);
            m_Batch.emplace_back();
            ToFileInfo(row, &m_Batch.back());
        }
        if (bSkipped || m_Batch.size() >= static_cast<size_t>(BATCH_SIZE))
            continue;
        if (nCode != SQLITE_DONE) {
            m_Batch.clear();
            m_Listing.bDone = true;
            OnSqlErrorLocked(nCode, "listing a folder");
            return;
        }
        break; // the range is read
    }
    // A full batch that ends the range leaves an empty one to come, as a listing of folders does.
    if (m_Batch.size() < static_cast<size_t>(BATCH_SIZE))
        m_Listing.bDone = true;
}

bool CResultStore::MatchesLocked(const NODE_ROW& row) const
{
    const SEARCH_FILTER& filter = m_Listing.Filter;
    if (filter.bSize) {
        if (filter.dwSizeMode == SEARCH_SIZE_MORE_THAN ? !(row.ullSize > filter.ullSizeBound)
                                                       : !(row.ullSize < filter.ullSizeBound))
            return false;
    }
    if (filter.bDate) {
        const int nTime = filter.dwDateKind == SEARCH_DATE_CREATED    ? 0
                          : filter.dwDateKind == SEARCH_DATE_ACCESSED ? 2
                                                                      : 1;
        const uint64_t ullTime = row.aullTimes[nTime];
        if (ullTime == 0)
            return false;
        // The bounds are local time; FAT times are local clock readings, the others UTC.
        const bool bLocal = (row.dwFlags & STORED_FILE_LOCAL_TIMES) != 0;
        if (filter.bHasFrom && ullTime < (bLocal ? filter.ullFromLocal : filter.ullFromUtc))
            return false;
        if (filter.bHasTo && ullTime > (bLocal ? filter.ullToLocal : filter.ullToUtc))
            return false;
    }
    return filter.pMask == nullptr || filter.pMask->Matches(row.strName);
}

void CResultStore::FillSearchBatchLocked()
{
    m_Batch.clear();
    if (m_Listing.nMode != LISTING_SEARCH || m_Listing.bDone)
        return;
    if (m_Listing.ullNextKey > m_Listing.ullEndKey) {
        m_Listing.bDone = true;
        return;
    }
    CSqlStatement& select = m_Db.m_SelectRange;
    CStatementUse use(select);
    select.BindU64(1, m_Listing.ullNextKey);
    select.BindU64(2, m_Listing.ullEndKey);
    NODE_ROW row;
    uint32_t nLooked = 0;
    int nCode;
    while ((nCode = select.Step()) == SQLITE_ROW) {
        ReadRow(select, &row);
        m_Listing.ullNextKey = row.ullKey + 1;
        if ((!m_Listing.bCheckAncestry ||
             DescendsFromLocked(static_cast<int64_t>(row.ullKey), row.i64ParentKey, m_Listing.ullFolderKey)) &&
            MatchesLocked(row)) {
            TicksOfLocked(&row);
            m_Batch.emplace_back();
            ToFileInfo(row, &m_Batch.back());
        }
        if (m_Batch.size() >= static_cast<size_t>(BATCH_SIZE) ||
            (++nLooked >= SEARCH_ROWS_PER_BATCH && !m_Batch.empty()))
            return;
    }
    m_Listing.bDone = true;
    if (nCode != SQLITE_DONE) {
        m_Batch.clear();
        select.Reset();
        OnSqlErrorLocked(nCode, "searching");
    }
}

int32_t CResultStore::BeginEnumFiles(DWORD dwParentRecord, FILE_INFO_EX** ppFiles, int32_t* pnCount, int32_t nKind,
                                     DWORD dwVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    EndListingLocked();
    if (ppFiles != nullptr)
        *ppFiles = nullptr;
    if (pnCount != nullptr)
        *pnCount = 0;
    if (ppFiles == nullptr || pnCount == nullptr || (nKind != ENUM_KIND_FOLDERS && nKind != ENUM_KIND_FILES))
        return STORE_FAILED;
    NODE_ROW parent;
    const int32_t nOpen = OpenRecordLocked(dwVolume, dwParentRecord, &parent);
    if (nOpen != STORE_OK)
        return nOpen;
    m_Listing.nMode = LISTING_FOLDER;
    m_Listing.bDone = parent.nKind != NODE_FOLDER;
    m_Listing.i64ParentKey = static_cast<int64_t>(parent.ullKey);
    m_Listing.nKind = nKind;
    m_Listing.ullAfterKey = parent.ullKey;
    m_Listing.ullNextKey = parent.ullKey + 1;
    m_Listing.ullEndKey = parent.ullLastKey;
    FillFolderBatchLocked();
    *ppFiles = m_Batch.data();
    *pnCount = static_cast<int32_t>(m_Batch.size());
    return m_Listing.nMode == LISTING_FOLDER ? STORE_OK : STORE_FAILED;
}

int32_t CResultStore::BeginSearchFiles(const SEARCH_CONDITION* pCondition, FILE_INFO_EX** ppFiles, int32_t* pnCount,
                                       int32_t /*nReserved*/)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    EndListingLocked();
    if (ppFiles != nullptr)
        *ppFiles = nullptr;
    if (pnCount != nullptr)
        *pnCount = 0;
    if (pCondition == nullptr || ppFiles == nullptr || pnCount == nullptr)
        return STORE_FAILED;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    const DWORD dwVolume = pCondition->dwVolume;
    if (dwVolume >= m_Volumes.size())
        return STORE_FAILED;
    // Before any folder was opened the page sends no folder: the volume's top.
    const DWORD dwFolder = pCondition->dwFolderRecord == NO_FOLDER ? 0 : pCondition->dwFolderRecord;
    NODE_ROW folder;
    if (!LookupLocked(MakeNodeKey(dwVolume, dwFolder), &folder))
        return STORE_FAILED;

    SEARCH_FILTER filter;
    const DWORD dwCriteria = pCondition->dwCriteria;
    if (dwCriteria & SEARCH_BY_NAME)
        filter.pMask.reset(new CNameMask(std::u16string_view(
            pCondition->szNameMask,
            rvd::WideLength(pCondition->szNameMask, sizeof(pCondition->szNameMask) / sizeof(WCHAR)))));
    if (dwCriteria & SEARCH_BY_DATE) {
        filter.bDate = true;
        filter.dwDateKind = pCondition->dwDateKind;
        FILETIME ft{};
        // A bound that is no date at all (a zeroed field) leaves that side open.
        if (rvd::SystemTimeToFileTime(pCondition->stDateFrom, ft)) {
            FILETIME ftUtc{};
            filter.bHasFrom = true;
            filter.ullFromLocal = ft.qwTicks;
            filter.ullFromUtc = rvd::LocalFileTimeToFileTime(ft, ftUtc) ? ftUtc.qwTicks : ft.qwTicks;
        }
        if (rvd::SystemTimeToFileTime(pCondition->stDateTo, ft)) {
            FILETIME ftUtc{};
            filter.bHasTo = true;
            filter.ullToLocal = ft.qwTicks;
            filter.ullToUtc = rvd::LocalFileTimeToFileTime(ft, ftUtc) ? ftUtc.qwTicks : ft.qwTicks;
        }
    }
    if (dwCriteria & SEARCH_BY_SIZE) {
        if (pCondition->dwSizeMode != SEARCH_SIZE_MORE_THAN && pCondition->dwSizeMode != SEARCH_SIZE_LESS_THAN)
            return STORE_FAILED;
        filter.bSize = true;
        filter.dwSizeMode = pCondition->dwSizeMode;
        filter.ullSizeBound = pCondition->ullSizeBound;
    }

    m_Listing.nMode = LISTING_SEARCH;
    m_Listing.bDone = folder.nKind != NODE_FOLDER;
    m_Listing.ullNextKey = folder.ullKey + 1;
    m_Listing.ullEndKey = folder.ullLastKey;
    m_Listing.ullFolderKey = folder.ullKey;
    m_Listing.bCheckAncestry = folder.ullLastKey > folder.ullKey && !SubtreeEndHoldsLocked(folder);
    m_Listing.Filter = std::move(filter);
    FillSearchBatchLocked();
    *ppFiles = m_Batch.data();
    *pnCount = static_cast<int32_t>(m_Batch.size());
    return m_Listing.nMode == LISTING_SEARCH ? STORE_OK : STORE_FAILED;
}

int32_t CResultStore::GetNextFiles(FILE_INFO_EX** ppFiles, int32_t* pnCount)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (ppFiles != nullptr)
        *ppFiles = nullptr;
    if (pnCount != nullptr)
        *pnCount = 0;
    if (ppFiles == nullptr || pnCount == nullptr)
        return STORE_FAILED;
    if (m_Listing.nMode == LISTING_FOLDER)
        FillFolderBatchLocked();
    else if (m_Listing.nMode == LISTING_SEARCH)
        FillSearchBatchLocked();
    else
        m_Batch.clear();
    if (m_Batch.empty())
        return STORE_END;
    *ppFiles = m_Batch.data();
    *pnCount = static_cast<int32_t>(m_Batch.size());
    return STORE_OK;
}

int32_t CResultStore::EndEnumFiles()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    EndListingLocked();
    return STORE_OK;
}

int32_t CResultStore::StopEnumeration()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    EndListingLocked();
    return STORE_OK;
}

} // namespace corrand
