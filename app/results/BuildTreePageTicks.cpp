// Ticking on the result page: every change of a folder or file row goes to the result store at
// once; the folder rows' states and byte counts follow from their contents up to the root.
#include <QLabel>
#include <QTreeWidget>

#include "BuildTreePage.h"
#include "ICorrand.h"
#include "RVTreeWidget.h"
#include "UIRoutines.h"

// Always sets and remembers the row's box, but tells the result store only when the new state
// differs from the known one, the store exists and the row's key parses. Callers in this file pass
// nFlag 1 for folder rows and 0 for file rows.
void CBuildTreePage::SetItemTickState(QTreeWidgetItem* pItem, Qt::CheckState nState, int nFlag)
{
    if (pItem == nullptr)
        return;
    // The known state is read before RememberRow runs, so the comparison below is against the
    // state held before this call.
    const int nOld = GetKnownTickState(pItem);
    pItem->setCheckState(0, nState);
    RememberRow(pItem, nState);
    DWORD dwVolume = 0, dwRecord = 0;
    if (nOld == nState || m_pStore == nullptr || (ParseItemKey(pItem, &dwVolume, &dwRecord) & 0xFFFF) != 0)
        return;
    // The store gets the pair (0, 0) for an unticked row, (1, 0) for a partial one and (1, 1) for
    // a ticked one, with nFlag between them.
    switch (nState) {
    case Qt::Unchecked:
        m_pStore->SetCheckState(dwRecord, 0, nFlag, 0, dwVolume);
        break;
    case Qt::PartiallyChecked:
        m_pStore->SetCheckState(dwRecord, 1, nFlag, 0, dwVolume);
        break;
    case Qt::Checked:
        m_pStore->SetCheckState(dwRecord, 1, nFlag, 1, dwVolume);
        break;
    }
}

// A row never remembered reads as 0, which is Qt::Unchecked, so unticking a new row does not reach
// the store.
int CBuildTreePage::GetKnownTickState(QTreeWidgetItem* pItem) const
{
    return m_mapKnownTickStates.value(pItem, 0);
}

// Counts direct children only; grandchildren are not looked at.
int CBuildTreePage::CountChildrenInState(QTreeWidgetItem* pItem, Qt::CheckState nState)
{
    if (pItem == nullptr)
        return 0;
    int nCount = 0;
    for (int i = 0; i < pItem->childCount(); ++i)
        nCount += pItem->child(i)->checkState(0) == nState ? 1 : 0;
    return nCount;
}

int CBuildTreePage::ListedEntryCount(QTreeWidgetItem* pFolder)
{
    if (pFolder == nullptr)
        return 0;
    // A count kept in the row's data wins over the children the tree holds.
    const QVariant count = pFolder->data(ROW_COUNT_COLUMN, Qt::UserRole);
    return count.isValid() ? count.toInt() : pFolder->childCount();
}

// Returns 0 for the current folder itself, 2 for a row below it, 3 for a row with the same parent,
// 1 for an ancestor of it, and 4 otherwise or when either is null. If the current folder is C
// inside B inside A, row A gives 1 and a child of C gives 2.
int CBuildTreePage::RelationToCurrentFolder(QTreeWidgetItem* pItem) const
{
    if (pItem == nullptr || m_pCurrentFolderItem == nullptr)
        return 4;
    if (pItem == m_pCurrentFolderItem)
        return 0;
    // The row-below test comes before the same-parent test, so a row that passes both gets 2.
    for (QTreeWidgetItem* p = pItem->parent(); p != nullptr; p = p->parent())
        if (p == m_pCurrentFolderItem)
            return 2;
    if (pItem->parent() == m_pCurrentFolderItem->parent())
        return 3;
    for (QTreeWidgetItem* p = m_pCurrentFolderItem->parent(); p != nullptr; p = p->parent())
        if (p == pItem)
            return 1;
    return 4;
}

// Callers in this file pass the folder the file list shows: every top-level row's state and the
// sum of its ticked rows' bytes are stored under that folder.
void CBuildTreePage::SyncFolderFromFileList(QTreeWidgetItem* pFolder)
{
    if (pFolder == nullptr)
        return;
    QVector<int> vecStates;
    vecStates.reserve(FilesTreeWidget->topLevelItemCount());
    uint64_t ullOwn = 0;
    for (int i = 0; i < FilesTreeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRow = FilesTreeWidget->topLevelItem(i);
        const Qt::CheckState nState = pRow->checkState(0);
        vecStates.append(nState);
        if (nState == Qt::Checked)
            ullOwn = AddBytes(ullOwn, RowBytes(pRow));
    }
    m_mapFileTickStates.insert(pFolder, vecStates);
    m_mapOwnTickedBytes.insert(pFolder, ullOwn);
}

// Walks from pItem up to, but not including, the root item, so a null pItem or the root itself
// changes nothing.
void CBuildTreePage::UpdateFolderTickStates(QTreeWidgetItem* pItem)
{
    FloderTreeWidget->DisconnectItemChanged();
    for (QTreeWidgetItem* pFolder = pItem; pFolder != nullptr && pFolder != m_pRootItem; pFolder = pFolder->parent()) {
        const QVector<int> vecFiles = m_mapFileTickStates.value(pFolder);
        // Files without a row count as one entry in the state they share.
        const auto itRest = m_mapRestTickStates.constFind(pFolder);
        const bool bRest = itRest != m_mapRestTickStates.constEnd();
        // With 2 subfolders, 3 recorded files and no rest entry, nEntries is 5: 5 ticked gives
        // Checked, 0 ticked gives Unchecked, 3 ticked gives PartiallyChecked.
        const int nEntries = pFolder->childCount() + vecFiles.size() + (bRest ? 1 : 0);
        // A folder whose contents were never listed keeps the state it has.
        if (nEntries == 0)
            continue;
        int nTicked = bRest && *itRest == Qt::Checked ? 1 : 0;
        bool bPartial = bRest && *itRest == Qt::PartiallyChecked;
        for (int nState : vecFiles)
            nTicked += nState == Qt::Checked ? 1 : 0;
        // The loop stops at the first partial subfolder; nTicked is then incomplete, which is
        // harmless because the result is partial anyway. A partial file is not in this test, but
        // it still leaves nTicked below nEntries.
        for (int i = 0; i < pFolder->childCount() && !bPartial; ++i) {
            const Qt::CheckState nChild = pFolder->child(i)->checkState(0);
            bPartial = nChild == Qt::PartiallyChecked;
            nTicked += nChild == Qt::Checked ? 1 : 0;
        }
        Qt::CheckState nState = Qt::PartiallyChecked;
        if (!bPartial)
            nState = nTicked == 0 ? Qt::Unchecked : nTicked == nEntries ? Qt::Checked : Qt::PartiallyChecked;
        // Each folder is set before its parent is examined, so the parent counts its child's new
        // state.
        SetItemTickState(pFolder, nState, 1);
    }
    FloderTreeWidget->RestoreItemChanged();
}

void CBuildTreePage::UpdateFolderSizes(QTreeWidgetItem* pItem)
{
    FloderTreeWidget->DisconnectItemChanged();
    // The walk includes the root item, which is summed last.
    QTreeWidgetItem* pRow = pItem != nullptr ? pItem : m_pRootItem;
    while (pRow != nullptr) {
        DWORD dwVolume = 0, dwRecord = 0;
        uint64_t ullSum = 0;
        // Only rows with no parsable key, such as the root item, are summed here from their own
        // file bytes and their children.
        if (pRow != m_pRootItem && m_pStore != nullptr && ParseItemKey(pRow, &dwVolume, &dwRecord) == 0) {
            // The store counts every ticked byte below a folder, listed or not.
            ullSum = pRow->checkState(0) == Qt::Unchecked ? 0 : m_pStore->GetCheckedSize(dwRecord, 0, dwVolume);
        } else {
            ullSum = m_mapOwnTickedBytes.value(pRow, 0);
            for (int i = 0; i < pRow->childCount(); ++i) {
                QTreeWidgetItem* pChild = pRow->child(i);
                if (pChild->checkState(0) == Qt::Unchecked)
                    continue;
                uint64_t ullChild = RowBytes(pChild);
                // A ticked child showing 0 bytes is asked of the store instead.
                if (ullChild == 0 && m_pStore != nullptr && ParseItemKey(pChild, &dwVolume, &dwRecord) == 0)
                    ullChild = m_pStore->GetCheckedSize(dwRecord, 0, dwVolume);
                ullSum = AddBytes(ullSum, ullChild);
            }
        }
        SetRowBytes(pRow, ullSum);
        if (pRow == m_pRootItem)
            break;
        // Top-level rows have no parent in the tree, so the walk goes from them straight to the
        // root item.
        pRow = pRow->parent() != nullptr ? pRow->parent() : m_pRootItem;
    }
    FloderTreeWidget->RestoreItemChanged();
    UpdateSelectedSizeLabel();
}

// Depth first, every folder below pFolder gets the same recorded file states, rest state and box.
// The store's SetCheckState is not called for them here.
void CBuildTreePage::PropagateTickDown(QTreeWidgetItem* pFolder, bool bChecked)
{
    if (pFolder == nullptr)
        return;
    // The folder's files follow it as well, listed or not.
    auto itFiles = m_mapFileTickStates.find(pFolder);
    if (itFiles != m_mapFileTickStates.end())
        itFiles->fill(bChecked ? Qt::Checked : Qt::Unchecked);
    auto itRest = m_mapRestTickStates.find(pFolder);
    if (itRest != m_mapRestTickStates.end())
        *itRest = bChecked ? Qt::Checked : Qt::Unchecked;
    // Ticking leaves a folder's own byte count as it was; unticking clears it.
    if (!bChecked)
        m_mapOwnTickedBytes.insert(pFolder, 0);
    for (int i = 0; i < pFolder->childCount(); ++i) {
        QTreeWidgetItem* pChild = pFolder->child(i);
        DWORD dwVolume = 0, dwRecord = 0;
        uint64_t ullBytes = 0;
        if (bChecked && m_pStore != nullptr && ParseItemKey(pChild, &dwVolume, &dwRecord) == 0)
            ullBytes = m_pStore->GetCheckedSize(dwRecord, 0, dwVolume);
        SetRowBytes(pChild, ullBytes);
        pChild->setCheckState(0, bChecked ? Qt::Checked : Qt::Unchecked);
        RememberRow(pChild, bChecked ? Qt::Checked : Qt::Unchecked);
        PropagateTickDown(pChild, bChecked);
    }
}

QTreeWidgetItem* CBuildTreePage::FindTwinRow(DWORD dwVolume, DWORD dwRecord, QTreeWidgetItem* pSkip) const
{
    // The volume fills the high 32 bits and the record the low 32: volume 2 and record 5 give
    // 0x0000000200000005.
    const uint64_t ullKey = (static_cast<uint64_t>(dwVolume) << 32) | dwRecord;
    // Several rows can share a key; the first one that is not pSkip is returned.
    for (auto it = m_mapRowsByRecord.constFind(ullKey); it != m_mapRowsByRecord.constEnd() && it.key() == ullKey; ++it)
        if (it.value() != pSkip)
            return it.value();
    return nullptr;
}

void CBuildTreePage::RefreshTwin(QTreeWidgetItem* pItem, Qt::CheckState nState)
{
    // A file ticked in the files tab is ticked among the search hits too (a hit's own tick
    // stays with the search tab, which hands its hits over on Next).
    if (!IsSearchTabOpen())
        return;
    DWORD dwVolume = 0, dwRecord = 0;
    if (ParseItemKey(pItem, &dwVolume, &dwRecord) != 0)
        return;
    QTreeWidgetItem* pTwin = FindTwinRow(dwVolume, dwRecord, pItem);
    // Only a twin in the search list is updated; a twin in any other list is left alone.
    if (pTwin == nullptr || pTwin->treeWidget() != SearchFilesTreeWidget)
        return;
    const int nOld = GetKnownTickState(pTwin);
    pTwin->setCheckState(0, nState);
    RememberRow(pTwin, nState);
    // The search total moves only when the twin's known state changes: it is added when ticked and
    // subtracted otherwise, including the partial case.
    if (nOld != nState)
        AddToSearchTotal(RowBytes(pTwin), nState == Qt::Checked);
}

void CBuildTreePage::AddToSearchTotal(uint64_t ullBytes, bool bAdd)
{
    m_ullSearchSelectedSize =
        bAdd ? AddBytes(m_ullSearchSelectedSize, ullBytes) : SubtractBytes(m_ullSearchSelectedSize, ullBytes);
    // The total is always kept; the label shows it only in search mode.
    if (m_bSearchMode)
        labelFileSize->setText(FormatSizeText(m_ullSearchSelectedSize));
}

void CBuildTreePage::TickFolderRow(QTreeWidgetItem* pItem)
{
    DWORD dwVolume = 0, dwRecord = 0;
    if (pItem == nullptr || (ParseItemKey(pItem, &dwVolume, &dwRecord) & 0xFFFF) != 0)
        return;
    const Qt::CheckState nState = pItem->checkState(0);
    // The box already holds the user's new state; the store hears of it here, as a folder (flag
    // 1), unless it was known already.
    if (nState != GetKnownTickState(pItem))
        SetItemTickState(pItem, nState, 1);
    const bool bSelect = nState == Qt::Checked;
    // The file list follows when it shows this folder or a folder below it.
    const int nRelation = RelationToCurrentFolder(pItem);
    // The rows change on screen and in memory only (bTellStore is false); the store was told of
    // the folder alone. A partial state leaves the list as it is.
    if (nState != Qt::PartiallyChecked && (nRelation == 0 || nRelation == 1)) {
        TickAllRows(FilesTreeWidget, nullptr, bSelect, false);
        if (nRelation == 0)
            SyncFolderFromFileList(pItem);
        else
            SyncFolderFromFileList(m_pCurrentFolderItem);
    }
    // A partial state neither sets bytes nor reaches down to the subfolders.
    if (nState == Qt::Checked) {
        SetRowBytes(pItem, m_pStore != nullptr ? m_pStore->GetCheckedSize(dwRecord, 0, dwVolume) : RowBytes(pItem));
        PropagateTickDown(pItem, true);
    } else if (nState == Qt::Unchecked) {
        SetRowBytes(pItem, 0);
        PropagateTickDown(pItem, false);
    }
    // The tree's own rule set the ancestors from their subfolders only; their files count too.
    UpdateFolderTickStates(pItem->parent());
    UpdateFolderSizes(pItem->parent() != nullptr ? pItem->parent() : m_pRootItem);
}

void CBuildTreePage::TickFileRow(QTreeWidgetItem* pItem)
{
    if (pItem == nullptr)
        return;
    const Qt::CheckState nState = pItem->checkState(0);
    // A row whose known state already matches is skipped, so a repeated notice does no second
    // store call.
    if (GetKnownTickState(pItem) == nState)
        return;
    SetItemTickState(pItem, nState, 0);
    RefreshTwin(pItem, nState);
    QTreeWidgetItem* pFolder = m_pCurrentFolderItem;
    if (pFolder == nullptr)
        return;
    // The folder's state follows from every file's: files without a row whose states may
    // differ are fetched first.
    if (m_mapRestTickStates.value(pFolder, Qt::Unchecked) == Qt::PartiallyChecked)
        FetchRemainingFiles();
    // The file states are stored before UpdateFolderTickStates reads them.
    SyncFolderFromFileList(pFolder);
    UpdateFolderTickStates(pFolder);
    UpdateFolderSizes(pFolder);
}

void CBuildTreePage::TickSearchRow(QTreeWidgetItem* pItem)
{
    bool bSet = false;
    // A row with no byte count set is ignored. Search ticks are only remembered and added to the
    // search total; the store is not told.
    const uint64_t ullSize = RowBytes(pItem, &bSet);
    if (pItem == nullptr || !bSet)
        return;
    const Qt::CheckState nState = pItem->checkState(0);
    if (nState == GetKnownTickState(pItem))
        return;
    RememberRow(pItem, nState);
    AddToSearchTotal(ullSize, nState == Qt::Checked);
}

void CBuildTreePage::TickAllRows(QTreeWidget* pList, QTreeWidgetItem* pFolder, bool bSelect, bool bTellStore)
{
    if (pList == nullptr)
        return;
    const Qt::CheckState nTarget = bSelect ? Qt::Checked : Qt::Unchecked;
    const bool bSearchList = pList == SearchFilesTreeWidget;
    uint64_t ullDelta = 0, ullOwn = 0;
    QVector<int> vecStates;
    vecStates.reserve(pList->topLevelItemCount());
    // Thousands of boxes change at once: the model's per-row notices are held back and the list
    // is repainted once at the end.
    CRVTreeWidget* pTree = qobject_cast<CRVTreeWidget*>(pList);
    if (pTree != nullptr)
        pTree->DisconnectItemChanged();
    // The earlier blocking state is saved and put back, so a caller's own block outlasts this
    // call.
    const bool bBlocked = pList->model()->blockSignals(true);
    for (int i = 0; i < pList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRow = pList->topLevelItem(i);
        // bChanged holds when either the box or the known state differs, but the byte delta counts
        // only rows whose known state differs. With rows of 10, 20 and 30 bytes known as ticked,
        // unticked, unticked, selecting gives a delta of 50 and an own total of 60.
        const bool bChanged = pRow->checkState(0) != nTarget || GetKnownTickState(pRow) != nTarget;
        const uint64_t ullSize = RowBytes(pRow);
        if (bChanged && GetKnownTickState(pRow) != nTarget)
            ullDelta = AddBytes(ullDelta, ullSize);
        if (bSelect)
            ullOwn = AddBytes(ullOwn, ullSize);
        vecStates.append(nTarget);
        if (bSearchList || !bTellStore) {
            // The search tab's ticks are its own: the hits only, handed over on Next.
            pRow->setCheckState(0, nTarget);
            RememberRow(pRow, nTarget);
            if (!bSearchList)
                RefreshTwin(pRow, nTarget);
        } else {
            // Each file row reaches the store through SetItemTickState with flag 0, and only where
            // its known state differs.
            SetItemTickState(pRow, nTarget, 0);
            RefreshTwin(pRow, nTarget);
        }
    }
    pList->model()->blockSignals(bBlocked);
    if (pTree != nullptr)
        pTree->RestoreItemChanged();
    pList->viewport()->update();
    if (bSearchList) {
        AddToSearchTotal(ullDelta, bSelect);
        return;
    }
    if (pFolder != nullptr) {
        m_mapFileTickStates.insert(pFolder, vecStates);
        m_mapOwnTickedBytes.insert(pFolder, bSelect ? ullOwn : 0);
        // The folder's bytes are shifted by the delta first; the ancestors are then recomputed
        // from it.
        if (ullDelta != 0) {
            SetRowBytes(pFolder,
                        bSelect ? AddBytes(RowBytes(pFolder), ullDelta) : SubtractBytes(RowBytes(pFolder), ullDelta));
            UpdateFolderSizes(pFolder);
        }
    }
}

void CBuildTreePage::TickAllFiles(QTreeWidget* pList, bool bSelect, bool bRowsDone)
{
    QTreeWidgetItem* pFolder = m_pCurrentFolderItem;
    if (pFolder == nullptr || pList == nullptr)
        return;
    // A folder already in the target state changes nothing.
    if (pFolder->checkState(0) == (bSelect ? Qt::Checked : Qt::Unchecked))
        return;
    // When every subfolder already agrees, the folder as a whole takes the new state: one call
    // to the store instead of one per file. Otherwise the files go one by one, and the folder
    // follows its files and subfolders, so the store never ticks a subfolder the user did not.
    const Qt::CheckState nTarget = bSelect ? Qt::Checked : Qt::Unchecked;
    // A folder without subfolders counts as whole too, since 0 equals 0.
    const bool bWhole = CountChildrenInState(pFolder, nTarget) == pFolder->childCount();
    if (bWhole) {
        FloderTreeWidget->DisconnectItemChanged();
        SetItemTickState(pFolder, nTarget, 1);
        FloderTreeWidget->RestoreItemChanged();
    }
    // Files one by one: those without a row yet are fetched, so that each reaches the store.
    if (!bWhole && !bRowsDone && pList == FilesTreeWidget)
        FetchRemainingFiles();
    // With bRowsDone, the caller has already changed the rows, so neither the fetch nor the row
    // ticking runs.
    if (!bRowsDone)
        TickAllRows(pList, pFolder, bSelect, !bWhole);
    auto itRest = m_mapRestTickStates.find(pFolder);
    // The rest state is set to the target only in the whole-folder case.
    if (bWhole && itRest != m_mapRestTickStates.end())
        *itRest = nTarget;
    UpdateFolderTickStates(pFolder);
    UpdateFolderSizes(pFolder);
}

void CBuildTreePage::OnSelectAll()
{
    TickAllFiles(FilesTreeWidget, true, false);
}

void CBuildTreePage::OnUnSelectAll()
{
    TickAllFiles(FilesTreeWidget, false, false);
}

void CBuildTreePage::OnSelectAll1()
{
    // Search rows only, with no folder: only the search total and its label follow.
    TickAllRows(SearchFilesTreeWidget, nullptr, true);
}

void CBuildTreePage::OnUnSelectAll1()
{
    TickAllRows(SearchFilesTreeWidget, nullptr, false);
}
