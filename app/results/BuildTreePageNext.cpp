// Search, the target folder and the hand-over to the copy-out module on Next; Back and Cancel.
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <cstring>
#include <vector>

#include "BuildTreePage.h"
#include "ICorrand.h"
#include "ITessary.h"
#include "MessageTable.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"
#include "SearchDlg.h"
#include "TargetCheck.h"
#include "UIRoutines.h"
#include "Veskel.h"
#include "Charset.h"
#include "DiskTable.h"

// ----- search -----------------------------------------------------------------------------------

namespace {

// A folder or volume name as the search dialog quotes it: a long one keeps its start and end.
QString QuotedName(const QString& strName)
{
    // A longer name keeps its first and last 23 characters with an ellipsis between: a
    // 60-character name becomes 23 + 1 + 23 = 47 characters.
    constexpr int kMaxChars = 48;
    if (strName.size() <= kMaxChars)
        return strName;
    return strName.left(kMaxChars / 2 - 1) + QChar(0x2026) + strName.right(kMaxChars / 2 - 1);
}

} // namespace

// A folder other than a volume's top is named; otherwise the volume is named only when the tree
// has several top-level nodes and one carries the current volume in its key, else the search
// covers all found files.
QString CBuildTreePage::SearchPlaceText() const
{
    // The search runs under the folder last opened; before any, and on a volume's own node, from
    // the top of the volume.
    const bool bVolumeTop =
        m_pCurrentFolderItem == nullptr || m_dwCurrentFolder == 0 || m_dwCurrentFolder == NO_FOLDER_OPENED;
    if (!bVolumeTop)
        return QCoreApplication::translate("BuildTreePage", "Searches in \"%1\" and its subfolders.")
            .arg(QuotedName(m_pCurrentFolderItem->text(0)));
    QTreeWidgetItem* pVolume = nullptr;
    // No break: if several top-level nodes carry the current volume, the last is named; keys that
    // do not parse are passed over.
    for (int i = 0; i < FloderTreeWidget->topLevelItemCount(); ++i) {
        DWORD dwVolume = 0, dwRecord = 0;
        QTreeWidgetItem* pNode = FloderTreeWidget->topLevelItem(i);
        if (ParseItemKey(pNode, &dwVolume, &dwRecord) == 0 && dwVolume == m_dwCurrentVolume)
            pVolume = pNode;
    }
    if (FloderTreeWidget->topLevelItemCount() <= 1 || pVolume == nullptr)
        return QCoreApplication::translate("BuildTreePage", "Searches all found files.");
    return QCoreApplication::translate("BuildTreePage", "Searches all found files of \"%1\".")
        .arg(QuotedName(pVolume->text(0)));
}

bool CBuildTreePage::AskSearchCondition(SEARCH_CONDITION* pCondition)
{
    // Modal and without a parent; when it ends without a find, pCondition is left untouched and
    // false is returned.
    CSearchDlg dialog(nullptr);
    dialog.SetSearchPlace(SearchPlaceText());
    dialog.exec();
    if (!dialog.IsFind())
        return false;
    dialog.GetSearchCondition(pCondition);
    return true;
}

void CBuildTreePage::OnSearch()
{
    // Done before the dialog opens, so it holds even if the dialog is cancelled; ReadFileBatches
    // begins the listing again when more rows are needed.
    SuspendFileListing();
    if (m_pStore != nullptr)
        m_pStore->StopEnumeration();
    SEARCH_CONDITION condition{};
    if (!AskSearchCondition(&condition))
        return;
    RunSearch(condition);
}

void CBuildTreePage::RunSearch(const SEARCH_CONDITION& condition)
{
    StopPreviews();
    // Added only while fewer than two tabs exist: before the first search, or after the closable
    // tab was closed; later searches reuse it.
    if (tabWidgetFileTree->count() < 2)
        tabWidgetFileTree->addTab(tabSearchFiles, TrMessage(38));
    // The dialog's condition is copied whole, then its folder and volume are replaced by the
    // opened ones; EnumSearch gives every hit this volume.
    std::memset(&m_SearchCondition, 0, sizeof(m_SearchCondition));
    std::memcpy(&m_SearchCondition, &condition, sizeof(m_SearchCondition));
    m_SearchCondition.dwFolderRecord = m_dwCurrentFolder;
    m_SearchCondition.dwVolume = m_dwCurrentVolume;

    m_bSearchMode = true;
    m_ullSearchSelectedSize = 0;
    m_pLastPreviewedSearchRow = nullptr;
    // The search ends the store's listing of the opened folder; its next rows begin it again.
    SuspendFileListing();
    // m_bListingJob makes OnFilesScrolled and FetchMoreFiles return at once, and m_bSearchMode
    // sends Run to EnumSearch; m_vecListing is read right after Start returns, so both flags
    // bracket the whole job.
    m_bListingJob = true;
    Start();
    m_bListingJob = false;
    m_bSearchMode = false;
    ClearList(SearchFilesTreeWidget);
    m_ullSearchSelectedSize = 0;
    FillLists(m_vecListing, nullptr, FILL_SEARCH);
    // The records are freed once they have become rows.
    m_vecListing.clear();
    m_vecListing.squeeze();
    // QTabWidget signals only a change of index, so when the search tab is already current
    // OntabChanged is called directly.
    const int nIndex = tabWidgetFileTree->indexOf(tabSearchFiles);
    if (tabWidgetFileTree->currentIndex() == nIndex)
        OntabChanged(nIndex);
    else
        tabWidgetFileTree->setCurrentIndex(nIndex);
}

// ----- target -----------------------------------------------------------------------------------

QString CBuildTreePage::ChooseFolder()
{
    // Returns an empty string on cancel; OnBrowse then clears the path, which OnNext refuses.
    return QFileDialog::getExistingDirectory(this, TrMessage(39), QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void CBuildTreePage::OnBrowse()
{
    lineEditPath->setText(ChooseFolder());
}

QMessageBox::StandardButton CBuildTreePage::AskUser(QMessageBox::Icon nIcon, const QString& strText,
                                                    QMessageBox::StandardButtons buttons)
{
    QMessageBox box(nIcon, TrMessage(2), strText, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void CBuildTreePage::ShowPathError(uint32_t dwCode)
{
    if (dwCode != TARGET_OK)
        AskUser(QMessageBox::Warning, TargetErrorText(dwCode), QMessageBox::Ok);
}

// Returns 1 when the folder shares a physical medium with a scanned volume, at once even if an
// earlier volume gave 2; 2 when it lies inside an image file over a scanned stretch; else 0.
int CBuildTreePage::IsSamePartition(uint64_t ullDevice)
{
    if (m_pStore == nullptr)
        return 0;
    int32_t nCount = 0;
    m_pStore->GetPartitionCount(&nCount);
    int nResult = 0;
    // Every scanned volume counts, whatever the kind of scan: a folder on any of their disks
    // would receive writes on the medium being recovered.
    for (int32_t i = 0; i < nCount; ++i) {
        PARTITION_INFO_EX partition;
        std::memset(&partition, 0, sizeof(partition));
        // Only the low 16 bits of the status count; any nonzero value there skips the volume.
        if ((m_pStore->GetPartitionInfo(&partition, i) & 0xFFFF) != 0)
            continue;
        const std::string strSource = rvdplat::GetPhysicalDrivePath(static_cast<int>(partition.dwDiskNumber));
        bool bImage = false;
        const bool bSameMedium = rvdplat::IsOnSourceMedium(ullDevice, strSource, &bImage);
        if (!bImage) {
            if (bSameMedium)
                return 1;
            continue;
        }
        // An image file: a folder beside it, on the host's file system, leaves the scanned bytes
        // alone; only one inside the image (a loop mount of it) over the scanned stretch writes
        // into what is being recovered.
        const uint64_t ullUnit = partition.dwBytesPerSector != 0 ? partition.dwBytesPerSector : 512;
        const auto inside = [&](uint64_t ullFirst, uint64_t ullCount) {
            // A stretch that does not fit in bytes is taken as the whole image.
            if (ullFirst > UINT64_MAX / ullUnit || ullCount > UINT64_MAX / ullUnit)
                return rvdplat::LiesInsideImage(ullDevice, strSource, 0, 0);
            return rvdplat::LiesInsideImage(ullDevice, strSource, ullFirst * ullUnit, ullCount * ullUnit);
        };
        bool bInside = false;
        if (partition.dwWholeDisk != 0)
            bInside = inside(0, 0);
        else
            bInside =
                inside(partition.ullStartSector, partition.ullTotalSectors) ||
                (partition.ullScannedSectors != 0 && inside(partition.ullScannedStart, partition.ullScannedSectors));
        // The loop goes on after a 2, since a later volume may still return 1.
        if (bInside)
            nResult = 2;
    }
    return nResult;
}

bool CBuildTreePage::CheckFreeSpace(uint64_t ullFreeBytes)
{
    // Free space exactly equal to the selected size passes.
    if (m_ullSelectedSize <= ullFreeBytes)
        return true;
    AskUser(QMessageBox::Warning, TrMessage(80), QMessageBox::Ok);
    return false;
}

bool CBuildTreePage::CheckTarget(const QString& strPath)
{
    rvdplat::FOLDER_PROBE probe;
    const uint32_t dwCode = CheckTargetFolder(strPath, &probe);
    if (dwCode != TARGET_OK) {
        ShowPathError(dwCode);
        return false;
    }
    // 1 always refuses; 2 goes on only on Yes; 0 goes straight to the space check.
    switch (IsSamePartition(probe.ullDevice)) {
    case 1:
        // Writing there could overwrite the very sectors the found files are read from.
        AskUser(QMessageBox::Warning,
                QCoreApplication::translate("BuildTreePage",
                                            "The destination path you have selected is on the disk being "
                                            "recovered.\nPlease select a folder on another disk!"),
                QMessageBox::Ok);
        return false;
    case 2:
        if (AskUser(QMessageBox::Information, TrMessage(47), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return false;
        break;
    default:
        break;
    }
    return CheckFreeSpace(probe.ullFreeBytes);
}

// ----- hand-over --------------------------------------------------------------------------------

int CBuildTreePage::OnNext(int&)
{
    StopPreviews();
    SuspendFileListing();
    if (m_pStore != nullptr)
        m_pStore->StopEnumeration();

    std::vector<DWORD> vecRecords;
    DWORD dwListVolume = 0;
    // Ticked hits are handed over only when search mode is on and the search tab is open;
    // otherwise no list is passed and m_ullSelectedSize is kept.
    const bool bSearchHandOver = m_bSearchMode && IsSearchTabOpen();
    if (bSearchHandOver) {
        // Recounted from the ticked hits alone, so the free-space check measures what is handed
        // over.
        m_ullSelectedSize = 0;
        for (int i = 0; i < SearchFilesTreeWidget->topLevelItemCount(); ++i) {
            QTreeWidgetItem* pRow = SearchFilesTreeWidget->topLevelItem(i);
            DWORD dwVolume = 0, dwRecord = 0;
            if (pRow->checkState(0) != Qt::Checked || ParseItemKey(pRow, &dwVolume, &dwRecord) != 0)
                continue;
            // The first ticked hit fixes the volume; ticked hits on other volumes are neither
            // passed nor counted: ticks on volumes 1, 2, 1 hand over volume 1's two records.
            if (vecRecords.empty())
                dwListVolume = dwVolume;
            else if (dwVolume != dwListVolume)
                continue;
            vecRecords.push_back(dwRecord);
            m_ullSelectedSize += RowBytes(pRow);
        }
    }

    if (lineEditPath->text().isEmpty()) {
        AskUser(QMessageBox::Information, TrMessage(37), QMessageBox::Ok);
        return 1;
    }
    // Surrounding blanks go; blanks inside a folder name are part of it.
    const QString strTarget = lineEditPath->text().trimmed();
    SetDstPath(strTarget);
    if (!CheckTarget(strTarget))
        return 1;

    // Without m_pTessary the checks still run and 0 is returned, but nothing is handed over.
    if (m_pTessary != nullptr) {
        if (bSearchHandOver && !vecRecords.empty()) {
            if (m_pStore != nullptr)
                m_pStore->ClearCheckStates();
            m_pTessary->SetFileList(dwListVolume, vecRecords.data(), static_cast<int32_t>(vecRecords.size()));
        }
        WCHAR szTarget[MAX_PATH];
        std::memset(szTarget, 0, sizeof(szTarget));
        // At most MAX_PATH - 1 UTF-16 units are copied, leaving memset's zero as terminator; a
        // character outside the Basic Multilingual Plane takes two units.
        const int nLength = qMin(strTarget.size(), MAX_PATH - 1);
        for (int i = 0; i < nLength; ++i)
            szTarget[i] = strTarget.at(i).unicode();
        // The 64-bit size goes as low and high 32-bit halves: 5 GiB, 0x140000000, passes
        // 0x40000000 and 1.
        m_pTessary->SetTarget(szTarget, static_cast<DWORD>(m_ullSelectedSize & 0xFFFFFFFFu),
                              static_cast<DWORD>(m_ullSelectedSize >> 32));
    }
    // 1 follows every refusal above; 0 means the checks passed.
    return 0;
}

int CBuildTreePage::OnBack()
{
    LogInfo("CBuildTreePage::OnBack() begin!");
    StopPreviews();
    // Unlike OnCancel, Back ends the listing, drops its read-ahead records and empties every
    // per-folder tick map and the record-to-row map.
    ResetFileListing();
    if (m_pStore != nullptr)
        m_pStore->CloseResult();
    m_mapRestTickStates.clear();
    m_mapKnownTickStates.clear();
    m_mapFileTickStates.clear();
    m_mapOwnTickedBytes.clear();
    m_mapRowsByRecord.clear();
    LogInfo("CBuildTreePage::OnBack() end!");
    return 0;
}

int CBuildTreePage::OnCancel()
{
    LogInfo("CBuildTreePage::OnCancel() begin!");
    StopPreviews();
    SuspendFileListing();
    if (m_pStore != nullptr)
        m_pStore->CloseResult();
    LogInfo("CBuildTreePage::OnCancel() end!");
    return 0;
}
