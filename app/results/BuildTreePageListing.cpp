// The result page's listing: the worker-thread job that reads a folder or a search from the
// result store, and the paging that turns the records read into rows as the list is scrolled.
#include "BuildTreePage.h"

#include <QHeaderView>
#include <QScrollBar>

#include <climits>
#include <cstring>

#include "ICorrand.h"
#include "RVTreeWidget.h"
#include "ResultRowItem.h"

// ----- the listing job --------------------------------------------------------------------------

int CBuildTreePage::ParseItemKey(QTreeWidgetItem* pItem, DWORD* pdwVolume, DWORD* pdwRecord)
{
    if (pItem == nullptr)
        return ITEM_KEY_NONE;
    const QVariant key = pItem->data(ROW_KEY_COLUMN, Qt::UserRole);
    if (!key.isValid() || key.isNull())
        return ITEM_KEY_NONE;
    return ParseItemKeyText(key.toString(), pdwVolume, pdwRecord);
}

int CBuildTreePage::Run()
{
    m_vecListing.clear();
    if (!m_bSearchMode) {
        // Every subfolder (the tree needs them all), then the first page of files, read one
        // batch ahead so that what is left over tells whether the folder has more.
        EnumFolder(m_dwCurrentFolder, ENUM_KIND_FOLDERS, &m_vecListing);
        ReadFileBatches(FILE_ROWS_PER_FETCH + 1);
        const int nFirst = qMin(FILE_ROWS_PER_FETCH, m_vecPendingFiles.size());
        m_vecListing += m_vecPendingFiles.mid(0, nFirst);
        m_vecPendingFiles.remove(0, nFirst);
    } else {
        EnumSearch(&m_SearchCondition, &m_vecListing);
    }
    return 0;
}

void CBuildTreePage::AppendRecords(const FILE_INFO_EX* pRecords, uint32_t nCount, LISTING* pListing, DWORD dwVolume)
{
    if (pRecords == nullptr || nCount == 0 || pListing == nullptr)
        return;
    // Grows geometrically: a folder of a hundred thousand files arrives in hundreds of batches.
    if (pListing->capacity() < pListing->size() + static_cast<int>(nCount))
        pListing->reserve(qMax(pListing->size() + static_cast<int>(nCount), pListing->capacity() * 2));
    for (uint32_t i = 0; i < nCount; ++i) {
        LISTING_ENTRY entry;
        std::memset(&entry, 0, sizeof(entry));
        std::memcpy(&entry.Info, &pRecords[i], sizeof(FILE_INFO_EX));
        entry.dwVolume = dwVolume;
        pListing->append(entry);
    }
}

int CBuildTreePage::EnumFolder(DWORD dwParent, int nKind, LISTING* pListing)
{
    if (m_pStore == nullptr)
        return 0;
    FILE_INFO_EX* pRecords = nullptr;
    int32_t nCount = 0;
    int nStatus = m_pStore->BeginEnumFiles(dwParent, &pRecords, &nCount, nKind, m_dwCurrentVolume);
    if (nStatus != 0)
        return nStatus;
    AppendRecords(pRecords, nCount > 0 ? static_cast<uint32_t>(nCount) : 0, pListing, m_dwCurrentVolume);
    for (;;) {
        pRecords = nullptr;
        nCount = 0;
        nStatus = m_pStore->GetNextFiles(&pRecords, &nCount);
        if (nStatus != 0 || nCount <= 0)
            break;
        AppendRecords(pRecords, static_cast<uint32_t>(nCount), pListing, m_dwCurrentVolume);
    }
    m_pStore->EndEnumFiles();
    return nStatus;
}

int CBuildTreePage::EnumSearch(const SEARCH_CONDITION* pCondition, LISTING* pListing)
{
    if (m_pStore == nullptr || pCondition == nullptr)
        return 0;
    // Hits belong to the volume that was searched; every later use takes it from their key.
    const DWORD dwVolume = pCondition->dwVolume;
    FILE_INFO_EX* pRecords = nullptr;
    int32_t nCount = 0;
    if (m_pStore->BeginSearchFiles(pCondition, &pRecords, &nCount, 0) != 0)
        return 0;
    AppendRecords(pRecords, nCount > 0 ? static_cast<uint32_t>(nCount) : 0, pListing, dwVolume);
    for (;;) {
        pRecords = nullptr;
        nCount = 0;
        if (m_pStore->GetNextFiles(&pRecords, &nCount) != 0 || nCount <= 0)
            break;
        AppendRecords(pRecords, static_cast<uint32_t>(nCount), pListing, dwVolume);
    }
    m_pStore->EndEnumFiles();
    return 0;
}

void CBuildTreePage::AppendFileBatch(const FILE_INFO_EX* pRecords, int32_t nCount)
{
    if (pRecords == nullptr || nCount <= 0)
        return;
    if (m_vecPendingFiles.capacity() < m_vecPendingFiles.size() + nCount)
        m_vecPendingFiles.reserve(qMax(m_vecPendingFiles.size() + nCount, m_vecPendingFiles.capacity() * 2));
    for (int32_t i = 0; i < nCount; ++i) {
        // A listing begun again passes over what was read before (the store lists in record order).
        if (m_bAnyFileRead && m_bSkippingReadFiles) {
            if (pRecords[i].dwRecordNumber <= m_dwLastFileRecord)
                continue;
            m_bSkippingReadFiles = false;
        }
        LISTING_ENTRY entry;
        std::memset(&entry, 0, sizeof(entry));
        std::memcpy(&entry.Info, &pRecords[i], sizeof(FILE_INFO_EX));
        entry.dwVolume = m_dwFilesVolume;
        m_vecPendingFiles.append(entry);
        m_dwLastFileRecord = pRecords[i].dwRecordNumber;
        m_bAnyFileRead = true;
    }
}

void CBuildTreePage::ReadFileBatches(int nWanted)
{
    if (m_pStore == nullptr) {
        m_nFileListing = FILES_DONE;
        return;
    }
    FILE_INFO_EX* pRecords = nullptr;
    int32_t nCount = 0;
    if (m_nFileListing == FILES_SUSPENDED && m_vecPendingFiles.size() < nWanted) {
        if (m_pStore->BeginEnumFiles(m_dwFilesFolder, &pRecords, &nCount, ENUM_KIND_FILES, m_dwFilesVolume) != 0) {
            m_nFileListing = FILES_DONE;
            return;
        }
        m_nFileListing = FILES_OPEN;
        m_bSkippingReadFiles = m_bAnyFileRead;
        AppendFileBatch(pRecords, nCount);
    }
    while (m_nFileListing == FILES_OPEN && m_vecPendingFiles.size() < nWanted) {
        pRecords = nullptr;
        nCount = 0;
        if (m_pStore->GetNextFiles(&pRecords, &nCount) != 0 || nCount <= 0) {
            m_pStore->EndEnumFiles();
            m_nFileListing = FILES_DONE;
            break;
        }
        AppendFileBatch(pRecords, nCount);
    }
}

void CBuildTreePage::SuspendFileListing()
{
    if (m_nFileListing == FILES_OPEN)
        m_nFileListing = FILES_SUSPENDED;
}

void CBuildTreePage::ResetFileListing()
{
    if (m_nFileListing == FILES_OPEN && m_pStore != nullptr)
        m_pStore->EndEnumFiles();
    m_nFileListing = FILES_DONE;
    m_vecPendingFiles.clear();
    m_vecPendingFiles.squeeze();
    m_bAnyFileRead = false;
    m_bSkippingReadFiles = false;
    m_dwLastFileRecord = 0;
}

// ----- paging -----------------------------------------------------------------------------------

void CBuildTreePage::OnFilesScrolled()
{
    if (m_bListingJob || m_bFetchingFiles || !HasMoreFiles())
        return;
    const QScrollBar* pBar = FilesTreeWidget->verticalScrollBar();
    if (pBar->value() < pBar->maximum() - pBar->pageStep())
        return;
    m_bFetchingFiles = true;
    FetchMoreFiles(FILE_ROWS_PER_FETCH);
    m_bFetchingFiles = false;
}

int CBuildTreePage::FetchMoreFiles(int nRows)
{
    QTreeWidgetItem* pFolder = m_pCurrentFolderItem;
    if (m_bListingJob || nRows <= 0 || m_vecPendingFiles.isEmpty() || pFolder == nullptr)
        return 0;
    nRows = qMin(nRows, INT_MAX / 2);
    ReadFileBatches(nRows + 1);
    const int nTake = qMin(nRows, m_vecPendingFiles.size());
    const int nRest = m_mapRestTickStates.value(pFolder, Qt::PartiallyChecked);
    QVector<int>& vecStates = m_mapFileTickStates[pFolder];
    uint64_t ullOwn = m_mapOwnTickedBytes.value(pFolder, 0);
    QList<QTreeWidgetItem*> listRows;
    listRows.reserve(nTake);
    for (int i = 0; i < nTake; ++i) {
        const LISTING_ENTRY& entry = m_vecPendingFiles.at(i);
        // A record read ahead before its folder was ticked or cleared as a whole is older than
        // the store: the folder's state is the files' state.
        const Qt::CheckState nState =
            nRest == Qt::PartiallyChecked ? RecordCheckState(entry.Info) : static_cast<Qt::CheckState>(nRest);
        listRows.append(NewFileRow(entry, nState));
        vecStates.append(nState);
        if (nState == Qt::Checked)
            ullOwn = AddBytes(ullOwn, entry.Info.ullSize);
    }
    m_vecPendingFiles.remove(0, nTake);
    if (m_vecPendingFiles.isEmpty())
        m_vecPendingFiles.squeeze();
    m_mapOwnTickedBytes.insert(pFolder, ullOwn);
    const bool bSorting = FilesTreeWidget->isSortingEnabled();
    FilesTreeWidget->setSortingEnabled(false);
    FilesTreeWidget->addTopLevelItems(listRows);
    FilesTreeWidget->setSortingEnabled(bSorting);
    pFolder->setData(ROW_COUNT_COLUMN, Qt::UserRole, ListedEntryCount(pFolder) + nTake);
    if (!HasMoreFiles()) {
        m_mapRestTickStates.remove(pFolder);
        // Every file's state is known now: a folder ticked in part may turn out whole.
        if (nRest == Qt::PartiallyChecked)
            UpdateFolderTickStates(pFolder);
    }
    return nTake;
}

void CBuildTreePage::FetchRemainingFiles()
{
    // In slices: the records waiting for their rows stay a few MiB, not the whole folder's.
    constexpr int kRowsPerSlice = 16 * FILE_ROWS_PER_FETCH;
    while (HasMoreFiles() && FetchMoreFiles(kRowsPerSlice) > 0) {
    }
}
