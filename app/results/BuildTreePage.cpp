/*
 * Runs the results page where the user ticks found files for recovery. It shows a folder tree, the
 * open folder's files in one list, search hits in a second list on a closable tab, and a preview
 * pane beside each list. Folder rows are filled on demand: opening a folder runs a listing job
 * through Start(), and FillLists turns that listing into file rows and child folder rows. Several
 * maps keyed by row pointers, plus m_mapRowsByRecord keyed by volume and record, must let go of a
 * row before it is deleted, which is why Initialize, OpenFolder and ClearList forget rows before
 * clearing lists. Each row keeps its key and ticked bytes as UserRole data of spare columns.
 */
#include "BuildTreePage.h"

#include "ScanOutcome.h"
#include "FilePreviewSplit.h"

#include "FilePreview.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileIconProvider>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include <climits>
#include <cstring>

#include "ICorrand.h"
#include "ITessary.h"
#include "ImagePushButton.h"
#include "MessageTable.h"
#include "ModuleLoader.h"
#include "Pubic.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"
#include "ResultRowItem.h"
#include "UIRoutines.h"
#include "UserFolders.h"
#include "Charset.h"
#include "ContentMarks.h"
#include "ResultStoreAccess.h"

namespace {

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("BuildTreePage", pszText);
}

// Each shown column as wide as its header and its texts (measured on at most the header's
// precision of rows, 1,000 by default, so a large folder costs no more).
void FitColumns(QTreeWidget* pList)
{
    // Stops before RESULT_COLUMN_SIZE_VALUE, the hidden numeric size column that the size header
    // sorts by.
    for (int nColumn = 0; nColumn < RESULT_COLUMN_SIZE_VALUE; ++nColumn)
        pList->resizeColumnToContents(nColumn);
}

} // namespace

// ----- life cycle -------------------------------------------------------------------------------

CBuildTreePage::CBuildTreePage(QWidget* pParent, bool bContinueMode)
    : CProgressDlg(pParent), m_dwCurrentVolume(0), m_dwCurrentFolder(0), m_ullSelectedSize(0),
      m_ullSearchSelectedSize(0), m_nFilesSortOrder(Qt::AscendingOrder), m_nSearchSortOrder(Qt::AscendingOrder),
      m_pCurrentFolderItem(nullptr), m_pRootItem(nullptr), m_pStore(nullptr), m_pTessary(nullptr), m_bSearchMode(false),
      m_bContinueMode(bContinueMode), m_bFilesSplitMode(true), m_bSearchSplitMode(true), m_SearchCondition{},
      m_pLastPreviewedFileRow(nullptr), m_pLastPreviewedSearchRow(nullptr)
{
    setupUi(this);
    frame->setObjectName("buildtree");
    frame->setStyleSheet(
        QString("QFrame#buildtree{border-image: url(%1);}").arg(CPubic::GetIniParser().GetImagePath("Page_BGImage")));
    // Connections are made after setupUi, so every widget they name already exists.
    SetupConnections();
    // Each pane starts empty: its tab with the "TabImage" icon, the label and the archive list
    // hidden, so only its picture area shows.
    SplitFilePreview->Clear();
    SplitSearchPreview->Clear();
    // Both splitters are watched for resizes, which eventFilter turns into deferred fits of the
    // list's share.
    splitterV->installEventFilter(this);
    SearchSplitter->installEventFilter(this);

    // m_pStore may be null. Its uses below check for that, and AddPartitionNode is only reached
    // when the store reported a partition count.
    m_pStore = static_cast<ICorrand*>(CreateModuleInstance(u"Corrand"));
    m_pTessary = static_cast<ITessary*>(CreateModuleInstance(u"Tessary"));
    SetWaitText(TrMessage(36));
}

CBuildTreePage::~CBuildTreePage()
{
    // Players stop before the preview window is deleted and before the panes are destroyed with
    // the page's widgets.
    StopPanePlayers();
    delete m_pPreviewWindow;
    m_mapKnownTickStates.clear();
    m_mapFileTickStates.clear();
    m_mapOwnTickedBytes.clear();
    m_mapRowsByRecord.clear();
    // The search tab lives outside the tab widget while it is closed.
    if (tabWidgetFileTree->indexOf(tabSearchFiles) < 0)
        delete tabSearchFiles;
}

void CBuildTreePage::SetupConnections()
{
    connect(tabWidgetFileTree, SIGNAL(tabCloseRequested(int)), this, SLOT(OntabCloseRequested(int)));
    connect(tabWidgetFileTree, SIGNAL(currentChanged(int)), this, SLOT(OntabChanged(int)));
    connect(pushButtonSearch, SIGNAL(released()), this, SLOT(OnSearch()));
    connect(FloderTreeWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnItemClicked(QTreeWidgetItem*, int)));
    connect(FilesTreeWidget, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnItemDBClicked(QTreeWidgetItem*, int)));
    connect(FilesTreeWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnRightItemClicked(QTreeWidgetItem*, int)));
    connect(SearchFilesTreeWidget, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnItemDBClicked(QTreeWidgetItem*, int)));
    connect(SearchFilesTreeWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnSearchItemClicked(QTreeWidgetItem*, int)));
    connect(pushButtonSelectAll, SIGNAL(released()), this, SLOT(OnSelectAll()));
    connect(pushButtonUnSelect, SIGNAL(released()), this, SLOT(OnUnSelectAll()));
    connect(pushButtonSearchSelectAll, SIGNAL(released()), this, SLOT(OnSelectAll1()));
    connect(pushButtonSearchUnSelect, SIGNAL(released()), this, SLOT(OnUnSelectAll1()));
    connect(pushButtonBrowse, SIGNAL(released()), this, SLOT(OnBrowse()));
    connect(FilesTreeWidget->header(), SIGNAL(sectionClicked(int)), this, SLOT(OnFilesHeaderClicked(int)));
    connect(SearchFilesTreeWidget->header(), SIGNAL(sectionClicked(int)), this, SLOT(OnSearchHeaderClicked(int)));
    // Both scrolling and a change of the scroll range, as when rows are added, call
    // OnFilesScrolled.
    connect(FilesTreeWidget->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(OnFilesScrolled()));
    connect(FilesTreeWidget->verticalScrollBar(), SIGNAL(rangeChanged(int, int)), this, SLOT(OnFilesScrolled()));
    connect(pushButtonSplit, SIGNAL(released()), this, SLOT(OnSplitMode()));
    connect(pushButtonList, SIGNAL(released()), this, SLOT(OnListMode()));
    connect(pushButtonSearchSplit, SIGNAL(released()), this, SLOT(OnSearchSplitMode()));
    connect(pushButtonSearchList, SIGNAL(released()), this, SLOT(OnSearchListMode()));
}

void CBuildTreePage::SetButtonImages()
{
    CConfigParser& parser = CPubic::GetIniParser();
    pushButtonSearch->SetImagePath(parser.GetImagePathList("SearchImage"));
    pushButtonSelectAll->SetImagePath(parser.GetImagePathList("SelectAllImage"));
    pushButtonUnSelect->SetImagePath(parser.GetImagePathList("UnSelectAllImage"));
    pushButtonSearchSelectAll->SetImagePath(parser.GetImagePathList("SelectAllImage"));
    pushButtonSearchUnSelect->SetImagePath(parser.GetImagePathList("UnSelectAllImage"));
    pushButtonBrowse->SetImagePath(parser.GetImagePathList("BrowseImage"));
    const QStringList listModes = parser.GetImagePathList("FilePreviewModeImage");
    // With fewer than two images, the mode buttons keep whatever images they already had.
    if (listModes.size() >= 2) {
        // One image per mode serves every state of its two buttons.
        for (CImagePushButton* pButton : {pushButtonSplit, pushButtonSearchSplit}) {
            pButton->SetImagePath(listModes.at(0), listModes.at(0), listModes.at(0), listModes.at(0));
            pButton->setIcon(QIcon(listModes.at(0)));
        }
        for (CImagePushButton* pButton : {pushButtonList, pushButtonSearchList}) {
            pButton->SetImagePath(listModes.at(1), listModes.at(1), listModes.at(1), listModes.at(1));
            pButton->setIcon(QIcon(listModes.at(1)));
        }
    }
}

void CBuildTreePage::LoadDefaultTarget()
{
    QSettings settings(OptionsFilePath(), QSettings::IniFormat);
    // An empty or missing default path leaves the target field empty.
    lineEditPath->setText(settings.value("/Path/DefaultPath", QString()).toString());
}

int CBuildTreePage::Initialize()
{
    SetButtonImages();
    LoadDefaultTarget();
    // A scan whose partition limit left partitions out says so above the lists.
    const QString strLimitNote = GetLastScanOutcome().strLimitNote;
    label->setText(Tr("Selected files and target path, then click \"Next\" to recover.") +
                   (strLimitNote.isEmpty() ? QString() : "\n" + strLimitNote));
    // A failing disk does not look healthy here: what the scan could not read stays in sight.
    const QString strSectorNote = GetLastScanOutcome().strUnreadSectorNote;
    labelScanNote->setText(strSectorNote);
    labelScanNote->setVisible(!strSectorNote.isEmpty());

    // Every row goes: no map may keep the address of a deleted row.
    StopPreviews();
    m_mapKnownTickStates.clear();
    m_mapFileTickStates.clear();
    m_mapOwnTickedBytes.clear();
    m_mapRowsByRecord.clear();
    m_mapRestTickStates.clear();
    ResetFileListing();
    m_pCurrentFolderItem = nullptr;
    m_pLastPreviewedFileRow = nullptr;
    m_pLastPreviewedSearchRow = nullptr;
    FloderTreeWidget->clear();
    FilesTreeWidget->clear();
    SearchFilesTreeWidget->clear();
    const int nSearchTab = tabWidgetFileTree->indexOf(tabSearchFiles);
    // The search tab is removed, not deleted; the destructor deletes it while it is outside the
    // tab widget.
    if (nSearchTab >= 0)
        tabWidgetFileTree->removeTab(nSearchTab);
    tabWidgetFileTree->setCurrentIndex(0);
    // The first tab loses its close icon, so only the search tab can be closed.
    tabWidgetFileTree->HideCloseIcon(0);
    m_bSearchMode = false;
    m_ullSelectedSize = 0;
    m_ullSearchSelectedSize = 0;
    FloderTreeWidget->setHeaderHidden(true);
    // The numeric size column is hidden in both lists; the size header sorts by it.
    FilesTreeWidget->setColumnHidden(RESULT_COLUMN_SIZE_VALUE, true);
    SearchFilesTreeWidget->setColumnHidden(RESULT_COLUMN_SIZE_VALUE, true);
    // A fresh page starts with sorting on. OpenFolder turns it off for a folder shown in part.
    SetFilesSorting(true);

    int32_t nCount = 0;
    if (m_pStore != nullptr)
        m_pStore->GetPartitionCount(&nCount);

    // The invisible root carries the same key and bytes data as any folder row, so tick and size
    // updates can reach it. Its bytes feed the selected-size label.
    m_pRootItem = FloderTreeWidget->invisibleRootItem();
    m_pRootItem->setData(ROW_KEY_COLUMN, Qt::UserRole, Tr("Root"));
    m_pRootItem->setData(ROW_BYTES_COLUMN, Qt::UserRole, QVariant::fromValue<qulonglong>(0));
    m_mapOwnTickedBytes.insert(m_pRootItem, 0);
    m_pRootItem->setExpanded(true);
    // Together with a null m_pCurrentFolderItem, OpenFolder never mistakes the first folder
    // clicked for the open one.
    m_dwCurrentFolder = NO_FOLDER_OPENED;
    m_dwCurrentVolume = 0;

    // A partition whose info cannot be read is skipped. The tree may then hold fewer nodes than
    // nCount, while each row's number still follows the store's index.
    for (int i = 0; i < nCount; ++i)
        AddPartitionNode(i);
    if (m_pStore != nullptr) {
        m_pStore->GetPartitionCount(&nCount);
        // In continue mode, the store's check states are cleared once the partition nodes exist;
        // the nodes themselves were added unticked.
        if (m_bContinueMode)
            m_pStore->ClearCheckStates();
    }
    UpdateSelectedSizeLabel();
    labelFileSize->setText(FormatSizeText(0));
    return 0;
}

QTreeWidgetItem* CBuildTreePage::AddPartitionNode(int nIndex)
{
    PARTITION_INFO_EX partition;
    std::memset(&partition, 0, sizeof(partition));
    // Only the low 16 bits of the result are tested; any nonzero value there skips the partition.
    if ((m_pStore->GetPartitionInfo(&partition, nIndex) & 0xFFFF) != 0)
        return nullptr;
    QString strName =
        QString::fromUtf16(partition.szVolumeLabel, static_cast<int>(rvd::WideLength(partition.szVolumeLabel, 100)));
    const QString strFileSystem = GetFileSystemName(static_cast<int>(partition.dwFileSystem));
    if (strName.isEmpty())
        strName = strFileSystem;
    // Example: index 0 with an empty label, a file system name F and no drive letter gives "1
    // F(F)"; with drive letter C it gives "1 F(C:)".
    const QString strThird =
        partition.chDriveLetter != 0 ? QString("%1:").arg(QChar(partition.chDriveLetter)) : strFileSystem;
    // One icon provider is made on the first call and shared by all later calls.
    static const QFileIconProvider iconProvider;
    QTreeWidgetItem* pItem = new QTreeWidgetItem();
    pItem->setText(0, QString("%1 %2(%3)").arg(nIndex + 1).arg(strName, strThird));
    pItem->setData(ROW_KEY_COLUMN, Qt::UserRole, MakePartitionKey(nIndex));
    pItem->setData(ROW_BYTES_COLUMN, Qt::UserRole, QVariant::fromValue<qulonglong>(0));
    FloderTreeWidget->AddData(pItem, true, Qt::Unchecked, nullptr, iconProvider.icon(QFileIconProvider::Drive));
    m_mapOwnTickedBytes.insert(pItem, 0);
    RememberRow(pItem, Qt::Unchecked);
    return pItem;
}

// ----- rows -------------------------------------------------------------------------------------

uint64_t CBuildTreePage::RowBytes(QTreeWidgetItem* pItem, bool* pbSet)
{
    const QVariant value = pItem != nullptr ? pItem->data(ROW_BYTES_COLUMN, Qt::UserRole) : QVariant();
    bool bOk = false;
    // *pbSet is true only when the row holds a bytes value that converts to an integer. A null row
    // or a missing value gives 0 and false, which lets callers tell "nothing stored" from a stored
    // 0.
    const qulonglong ullValue = value.isValid() ? value.toULongLong(&bOk) : 0;
    if (pbSet != nullptr)
        *pbSet = value.isValid() && bOk;
    return bOk ? ullValue : 0;
}

void CBuildTreePage::SetRowBytes(QTreeWidgetItem* pItem, uint64_t ullBytes)
{
    if (pItem != nullptr)
        pItem->setData(ROW_BYTES_COLUMN, Qt::UserRole, QVariant::fromValue<qulonglong>(ullBytes));
}

void CBuildTreePage::RememberRow(QTreeWidgetItem* pItem, int nState)
{
    // Inserting again for the same row replaces its earlier state.
    m_mapKnownTickStates.insert(pItem, nState);
}

void CBuildTreePage::ClearList(QTreeWidget* pList)
{
    if (pList == nullptr)
        return;
    // The list's preview pane shows none of the rows that go.
    if (pList == FilesTreeWidget) {
        m_pLastPreviewedFileRow = nullptr;
        SplitFilePreview->Clear();
    } else if (pList == SearchFilesTreeWidget) {
        m_pLastPreviewedSearchRow = nullptr;
        SplitSearchPreview->Clear();
    }
    // Dropping the whole list's rows one by one from the record index would cost a lookup
    // each; rebuilding the index from the other list's rows is one pass.
    QTreeWidget* pOther = pList == FilesTreeWidget ? static_cast<QTreeWidget*>(SearchFilesTreeWidget) : FilesTreeWidget;
    // Only top-level rows, the ones FillLists adds, are dropped from the known states.
    for (int i = 0; i < pList->topLevelItemCount(); ++i)
        m_mapKnownTickStates.remove(pList->topLevelItem(i));
    m_mapRowsByRecord.clear();
    for (int i = 0; i < pOther->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRow = pOther->topLevelItem(i);
        DWORD dwVolume = 0, dwRecord = 0;
        // A zero result means the key parsed. The index key holds the volume in the upper 32 bits
        // and the record below, so volume 2, record 5 gives 0x200000005.
        if (ParseItemKey(pRow, &dwVolume, &dwRecord) == 0)
            m_mapRowsByRecord.insert((static_cast<uint64_t>(dwVolume) << 32) | dwRecord, pRow);
    }
    // The rows are deleted only after every map here has let go of them.
    pList->clear();
}

void CBuildTreePage::ForgetSubtree(QTreeWidgetItem* pItem)
{
    if (pItem == nullptr)
        return;
    // Depth first: each child's subtree is forgotten before the child. pItem itself stays in the
    // maps, and forgetting the open folder clears m_pCurrentFolderItem.
    for (int i = 0; i < pItem->childCount(); ++i) {
        QTreeWidgetItem* pChild = pItem->child(i);
        ForgetSubtree(pChild);
        m_mapOwnTickedBytes.remove(pChild);
        m_mapFileTickStates.remove(pChild);
        m_mapKnownTickStates.remove(pChild);
        m_mapRestTickStates.remove(pChild);
        if (pChild == m_pCurrentFolderItem)
            m_pCurrentFolderItem = nullptr;
    }
}

QIcon CBuildTreePage::FileIcon(const QString& strName, QString* pstrType)
{
    const int nDot = strName.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0, as in ".profile", counts as no extension. The cache is keyed by the
    // lower-case extension, so "A.JPG" and "b.jpg" share one lookup, and a name without an
    // extension is looked up as "file".
    const QString strExtension = nDot > 0 ? strName.mid(nDot + 1).toLower() : QString();
    auto it = m_mapTypeCache.constFind(strExtension);
    if (it == m_mapTypeCache.constEnd()) {
        // The buffer starts zeroed, so a lookup that writes no type gives an empty type text.
        char szType[FILE_TYPE_NAME_SIZE] = {};
        const QIcon icon =
            GetFileIconAndType(strExtension.isEmpty() ? QString("file") : "file." + strExtension, szType);
        it = m_mapTypeCache.insert(strExtension, qMakePair(icon, QString::fromUtf8(szType)));
    }
    if (pstrType != nullptr)
        *pstrType = it->second;
    return it->first;
}

CResultRowItem* CBuildTreePage::NewFileRow(const LISTING_ENTRY& entry, Qt::CheckState nState)
{
    // Builds one file row and registers it in the known states and the record index; the caller
    // inserts it into a list.
    const FILE_INFO_EX& info = entry.Info;
    const QString strName = QString::fromUtf16(info.szName, static_cast<int>(rvd::WideLength(info.szName, 260)));
    // One buffer serves all three date texts, each converted to a QString on the line that formats
    // it.
    WCHAR szDate[DATE_TEXT_SIZE];
    QString strType;
    CResultRowItem* pItem = new CResultRowItem();
    // The last column first: the row's column storage is sized once, not once per column.
    pItem->setData(RESULT_COLUMN_SIZE_VALUE, Qt::DisplayRole, QVariant::fromValue<qulonglong>(info.ullSize));
    pItem->setText(RESULT_COLUMN_NAME, strName);
    pItem->setIcon(RESULT_COLUMN_NAME, FileIcon(strName, &strType));
    pItem->setText(RESULT_COLUMN_SIZE, FormatSizeText(info.ullSize));
    pItem->setText(RESULT_COLUMN_TYPE, strType);
    pItem->setText(RESULT_COLUMN_MODIFIED, QString::fromUtf16(FormatDateText(info.stModificationTime, szDate)));
    pItem->setText(RESULT_COLUMN_CREATED, QString::fromUtf16(FormatDateText(info.stCreationTime, szDate)));
    pItem->setText(RESULT_COLUMN_ACCESSED, QString::fromUtf16(FormatDateText(info.stAccessTime, szDate)));
    pItem->SetSortTimes(info.stModificationTime, info.stCreationTime, info.stAccessTime);
    pItem->setData(ROW_KEY_COLUMN, Qt::UserRole, MakeItemKey(entry.dwVolume, info.dwRecordNumber));
    SetRowBytes(pItem, info.ullSize);
    pItem->setCheckState(0, nState);
    // State marking runs before the content mark, so a content mark's icon and tooltip replace the
    // ones set for the state.
    MarkFileState(pItem, StoredStatusOfListedFile(info.abyStoreReserved),
                  StoredFlagsOfListedFile(info.abyStoreReserved));
    MarkFileRow(pItem, StoredFlagsOfListedFile(info.abyStoreReserved), info.ullSize);
    RememberRow(pItem, nState);
    // A later row with the same volume and record replaces the earlier one in the index.
    m_mapRowsByRecord.insert((static_cast<uint64_t>(entry.dwVolume) << 32) | info.dwRecordNumber, pItem);
    return pItem;
}

QString CBuildTreePage::FileStateText(BYTE byStatus, DWORD dwStoredFlags)
{
    // Carved takes precedence over deleted: a carved file reads "carved" whatever bit 0 of its
    // status says.
    if ((dwStoredFlags & STORED_FILE_CARVED) != 0)
        return QCoreApplication::translate("BuildTreePage", "carved");
    if ((byStatus & 1) != 0)
        return QCoreApplication::translate("BuildTreePage", "deleted");
    return QCoreApplication::translate("BuildTreePage", "existing");
}

void CBuildTreePage::MarkFileState(CResultRowItem* pItem, BYTE byStatus, DWORD dwStoredFlags)
{
    // A complete scan lists the volume's live files beside its deleted ones: each row says which
    // it is, in its type column and on its tooltip (a content mark's reason takes the tooltip
    // over), and a deleted file's name is in italics.
    const QString strType = pItem->text(RESULT_COLUMN_TYPE);
    const QString strState = FileStateText(byStatus, dwStoredFlags);
    pItem->setText(RESULT_COLUMN_TYPE, strType.isEmpty() ? strState : strType + ", " + strState);
    QString strTip;
    if ((dwStoredFlags & STORED_FILE_CARVED) != 0)
        strTip = QCoreApplication::translate("BuildTreePage", "Found by its contents, with no name or folder.");
    else if ((byStatus & 1) != 0)
        strTip = QCoreApplication::translate("BuildTreePage", "A deleted file.");
    else
        strTip = QCoreApplication::translate("BuildTreePage", "An existing file of the volume, not deleted.");
    // Every column before the hidden size value gets the tooltip.
    for (int nColumn = RESULT_COLUMN_NAME; nColumn < RESULT_COLUMN_SIZE_VALUE; ++nColumn)
        pItem->setToolTip(nColumn, strTip);
    // Only a deleted file that was not carved gets an italic name.
    if ((dwStoredFlags & STORED_FILE_CARVED) == 0 && (byStatus & 1) != 0) {
        QFont font = pItem->font(RESULT_COLUMN_NAME);
        font.setItalic(true);
        pItem->setFont(RESULT_COLUMN_NAME, font);
    }
}

void CBuildTreePage::MarkFileRow(CResultRowItem* pItem, DWORD dwStoredFlags, uint64_t ullSize)
{
    pItem->SetStoredFlags(dwStoredFlags);
    // A row without a content mark keeps its type icon and its state tooltip.
    if (!HasContentMark(dwStoredFlags))
        return;
    // Seen where files are chosen, not only in the copy-out's report: a warning sign in place of
    // the type icon (the type has its own column), the reason on every cell's tooltip, and a
    // file whose bytes may be another file's in a colour of its own.
    static const QIcon warningIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // The static warning icon is built once, on the first marked row, and shared by all later
    // ones.
    pItem->setIcon(RESULT_COLUMN_NAME, warningIcon);
    const QString strText = ContentMarkText(dwStoredFlags, ullSize);
    for (int nColumn = RESULT_COLUMN_NAME; nColumn < RESULT_COLUMN_SIZE_VALUE; ++nColumn)
        pItem->setToolTip(nColumn, strText);
    if (HasForeignBytesMark(dwStoredFlags))
        pItem->setForeground(RESULT_COLUMN_NAME, QBrush(QColor(176, 0, 0)));
}

void CBuildTreePage::FillLists(const LISTING& listing, QTreeWidgetItem* pParent, int nMode)
{
    const bool bSearch = nMode == FILL_SEARCH;
    QTreeWidget* pList = bSearch ? static_cast<QTreeWidget*>(SearchFilesTreeWidget) : FilesTreeWidget;
    static const QFileIconProvider iconProvider;
    const QIcon folderIcon = iconProvider.icon(QFileIconProvider::Folder);

    // vecFileStates holds the folder's file ticks in listing order; ullOwn sums the sizes of its
    // checked files.
    QVector<int> vecFileStates;
    uint64_t ullOwn = 0;
    QList<QTreeWidgetItem*> listFiles;
    QList<QTreeWidgetItem*> listFolders;
    listFiles.reserve(listing.size());

    for (const LISTING_ENTRY& entry : listing) {
        const FILE_INFO_EX& info = entry.Info;
        // RecordCheckState gives each entry its tick. Files keep it on their rows, and folder rows
        // take it for their own check box.
        const Qt::CheckState nState = RecordCheckState(info);
        if (info.dwFolder != 0) {
            // Search results list files only; folder entries are dropped.
            if (bSearch)
                continue;
            const QString strKey = MakeItemKey(entry.dwVolume, info.dwRecordNumber);
            const QString strName =
                QString::fromUtf16(info.szName, static_cast<int>(rvd::WideLength(info.szName, 260)));
            QTreeWidgetItem* pItem = new QTreeWidgetItem();
            pItem->setText(0, strName);
            pItem->setIcon(0, folderIcon);
            // A folder whose entries could not be read says so where it is listed.
            const DWORD dwFolderFlags = StoredFlagsOfListedFile(info.abyStoreReserved) | STORED_FILE_FOLDER;
            if ((dwFolderFlags & STORED_FILE_UNREADABLE) != 0) {
                pItem->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
                pItem->setToolTip(0, ContentMarkText(dwFolderFlags, 0));
            }
            pItem->setData(ROW_KEY_COLUMN, Qt::UserRole, strKey);
            uint64_t ullBytes = 0;
            // A folder's ticked bytes come from the store, and only when it is ticked in whole or
            // in part; an unticked folder counts 0.
            if (nState != Qt::Unchecked && m_pStore != nullptr)
                ullBytes = m_pStore->GetCheckedSize(info.dwRecordNumber, 0, entry.dwVolume);
            SetRowBytes(pItem, ullBytes);
            pItem->setCheckState(0, nState);
            listFolders.append(pItem);
            RememberRow(pItem, nState);
            continue;
        }
        listFiles.append(NewFileRow(entry, nState));
        // Search hits add their checked sizes straight into the search total. Folder files sum
        // into ullOwn, the folder's own ticked bytes.
        if (bSearch) {
            if (nState == Qt::Checked)
                m_ullSearchSelectedSize = AddBytes(m_ullSearchSelectedSize, info.ullSize);
        } else {
            vecFileStates.append(nState);
            if (nState == Qt::Checked)
                ullOwn = AddBytes(ullOwn, info.ullSize);
        }
    }

    // Rows go in at once with sorting off: one sort at the end instead of a sorted insert per row.
    const bool bSorting = pList->isSortingEnabled();
    pList->setSortingEnabled(false);
    pList->addTopLevelItems(listFiles);
    pList->setSortingEnabled(bSorting);
    FitColumns(pList);
    // Child folder rows are added between DisconnectItemChanged and RestoreItemChanged, so adding
    // them does not fire the tree's item-changed handling.
    if (!bSearch && pParent != nullptr && !listFolders.isEmpty()) {
        FloderTreeWidget->DisconnectItemChanged();
        pParent->addChildren(listFolders);
        FloderTreeWidget->RestoreItemChanged();
    }

    if (!bSearch && pParent != nullptr) {
        // These entries replace any earlier ones for the folder, so a refilled folder keeps only
        // its latest listing.
        m_mapFileTickStates.insert(pParent, vecFileStates);
        m_mapOwnTickedBytes.insert(pParent, ullOwn);
        // Files still in the store share the folder's state when it is whole; a folder ticked in
        // part may hold files of both states.
        m_mapRestTickStates.remove(pParent);
        if (HasMoreFiles())
            m_mapRestTickStates.insert(pParent, pParent->checkState(0));
        UpdateFolderTickStates(pParent);
        UpdateFolderSizes(pParent);
    }
}

void CBuildTreePage::OpenFolder(QTreeWidgetItem* pItem)
{
    if (pItem == nullptr)
        return;
    DWORD dwVolume = 0, dwRecord = 0;
    // A row whose key does not parse opens nothing.
    if ((ParseItemKey(pItem, &dwVolume, &dwRecord) & 0xFFFF) != 0)
        return;
    // Clicking the open folder again keeps its list as it is. All three values must match, so a
    // different row for the same record is listed again.
    if (dwRecord == m_dwCurrentFolder && dwVolume == m_dwCurrentVolume && m_pCurrentFolderItem == pItem)
        return;
    m_dwCurrentVolume = dwVolume;
    m_dwCurrentFolder = dwRecord;
    // Any listing still running in the store is stopped before the listing state is reset.
    if (m_pStore != nullptr)
        m_pStore->StopEnumeration();
    ResetFileListing();

    // The old rows are forgotten before they are deleted, and the list always shows this
    // folder's listing, an empty one included.
    StopPreviews();
    ForgetSubtree(pItem);
    m_mapFileTickStates.remove(pItem);
    m_mapRestTickStates.remove(pItem);
    // Clearing the files list also clears its preview pane and rebuilds the record index from the
    // search list's rows.
    ClearList(FilesTreeWidget);
    FloderTreeWidget->RemoveChildren(pItem);

    m_bSearchMode = false;
    // The job begins the store's listing of the folder's files.
    m_dwFilesVolume = dwVolume;
    m_dwFilesFolder = dwRecord;
    // m_bListingJob is true only while Start() runs; the listing left in m_vecListing is read
    // right after it returns.
    m_nFileListing = FILES_SUSPENDED;
    m_bListingJob = true;
    Start();
    m_bListingJob = false;
    // The folder row records how many entries this listing gave.
    pItem->setData(ROW_COUNT_COLUMN, Qt::UserRole, m_vecListing.size());
    m_pCurrentFolderItem = pItem;
    // A folder shown in part keeps the store's order: sorting it would need every row.
    SetFilesSorting(!HasMoreFiles());
    FillLists(m_vecListing, pItem, FILL_FOLDER);
    // squeeze frees the listing's memory, which a large folder would otherwise hold until the next
    // open.
    m_vecListing.clear();
    m_vecListing.squeeze();
    pItem->setExpanded(true);
    // A folder opened while the search tab is current leaves the page in search mode.
    if (IsSearchTabOpen() && tabWidgetFileTree->currentWidget() == tabSearchFiles)
        m_bSearchMode = true;
}

void CBuildTreePage::UpdateSelectedSizeLabel()
{
    if (m_pRootItem == nullptr)
        return;
    bool bSet = false;
    const uint64_t ullBytes = RowBytes(m_pRootItem, &bSet);
    // Without bytes data on the root, the label keeps its current text.
    if (!bSet)
        return;
    m_ullSelectedSize = ullBytes;
    labelFileSize->setText(FormatSizeText(ullBytes));
}

bool CBuildTreePage::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // The splitter shares out a new height first; the list's share is looked at afterwards.
    if (pWatched == splitterV && pEvent->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this]() { FitFileSplitter(); }, Qt::QueuedConnection);
    else if (pWatched == SearchSplitter && pEvent->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this]() { FitSearchSplitter(); }, Qt::QueuedConnection);
    // The event is passed on, so the splitter still handles its resize itself.
    return CProgressDlg::eventFilter(pWatched, pEvent);
}

void CBuildTreePage::FitFileSplitter()
{
    const QList<int> listSizes = splitterV->sizes();
    if (listSizes.size() != 2 || !SplitFilePreview->isVisible())
        return;
    const int nTotal = listSizes[0] + listSizes[1];
    const int nRow = FilesTreeWidget->fontMetrics().height() + 4;
    // Example: a 16-pixel font gives 20-pixel rows. A 24-pixel header and a 1-pixel frame make the
    // list want 24 + 160 + 2 + 4 = 190, eight rows. In a 500-pixel splitter whose pane needs at
    // least 200, min(190, 300) = 190, and the split becomes 190 : 310 only if the list was
    // shorter; a taller list is left alone.
    const int nWanted =
        FilesTreeWidget->header()->sizeHint().height() + 8 * nRow + 2 * FilesTreeWidget->frameWidth() + 4;
    const int nList = std::min(nWanted, nTotal - SplitFilePreview->minimumHeight());
    if (listSizes[0] < nList)
        splitterV->setSizes({nList, nTotal - nList});
}

void CBuildTreePage::FitSearchSplitter()
{
    // The search list and its pane share the width 2 : 1 when the window has been resized (the
    // tab was laid out while hidden, which left them equal).
    const QList<int> listSizes = SearchSplitter->sizes();
    if (listSizes.size() != 2 || !SplitSearchPreview->isVisible())
        return;
    const int nTotal = listSizes[0] + listSizes[1];
    // Example: 900 pixels with a 200-pixel minimum pane give a 300-pixel pane and 600 for the
    // list, set only when the list is narrower than 600.
    const int nPane = std::max(SplitSearchPreview->minimumWidth(), nTotal / 3);
    if (nTotal - nPane > listSizes[0])
        SearchSplitter->setSizes({nTotal - nPane, nPane});
}

bool CBuildTreePage::IsSearchTabOpen() const
{
    return tabWidgetFileTree->indexOf(tabSearchFiles) >= 0;
}

// ----- clicks, views, tabs ----------------------------------------------------------------------

void CBuildTreePage::OnItemClicked(QTreeWidgetItem* pItem, int)
{
    if (pItem == nullptr)
        return;
    // A click on the tick box ticks the folder; a click anywhere else on the row opens it.
    if (FloderTreeWidget->IsClickedCheckBox())
        TickFolderRow(pItem);
    else
        OpenFolder(pItem);
}

void CBuildTreePage::OnItemDBClicked(QTreeWidgetItem* pItem, int)
{
    // A double click in either list previews the row with no pane given.
    if (pItem != nullptr)
        PreviewRow(pItem, nullptr);
}

void CBuildTreePage::OnRightItemClicked(QTreeWidgetItem* pItem, int)
{
    if (pItem == nullptr)
        return;
    // In list mode every click ticks. In split mode only a tick-box click does, and other clicks
    // preview the row in the pane.
    if (!m_bFilesSplitMode || FilesTreeWidget->IsClickedCheckBox()) {
        TickFileRow(pItem);
        return;
    }
    // A second click on the row already previewed does not load it again. ClearList and Initialize
    // reset this pointer, so a new row at a freed address is not taken for it.
    if (pItem == m_pLastPreviewedFileRow)
        return;
    m_pLastPreviewedFileRow = pItem;
    PreviewRow(pItem, SplitFilePreview);
}

void CBuildTreePage::OnSearchItemClicked(QTreeWidgetItem* pItem, int)
{
    if (pItem == nullptr)
        return;
    if (!m_bSearchSplitMode || SearchFilesTreeWidget->IsClickedCheckBox()) {
        TickSearchRow(pItem);
        return;
    }
    if (pItem == m_pLastPreviewedSearchRow)
        return;
    m_pLastPreviewedSearchRow = pItem;
    PreviewRow(pItem, SplitSearchPreview);
}

void CBuildTreePage::OnSplitMode()
{
    m_bFilesSplitMode = true;
    SplitFilePreview->show();
}

void CBuildTreePage::OnListMode()
{
    // Leaving split mode stops the players of both panes before this pane hides.
    StopPreviews();
    m_bFilesSplitMode = false;
    SplitFilePreview->hide();
}

void CBuildTreePage::OnSearchSplitMode()
{
    m_bSearchSplitMode = true;
    SplitSearchPreview->show();
}

void CBuildTreePage::OnSearchListMode()
{
    StopPreviews();
    m_bSearchSplitMode = false;
    SplitSearchPreview->hide();
}

void CBuildTreePage::SetFilesSorting(bool bSorted)
{
    FilesTreeWidget->setSortingEnabled(bSorted);
    FilesTreeWidget->header()->setSortIndicatorShown(bSorted);
    // Sections stay clickable even while unsorted, so a click still reaches OnFilesHeaderClicked
    // and can fetch the rest of a folder.
    FilesTreeWidget->header()->setSectionsClickable(true);
}

void CBuildTreePage::OnFilesHeaderClicked(int nColumn)
{
    if (!FilesTreeWidget->isSortingEnabled()) {
        // The first sort of a folder shown in part: every row is fetched, then sorted once.
        FetchRemainingFiles();
        FilesTreeWidget->header()->setSortIndicator(nColumn, Qt::AscendingOrder);
        SetFilesSorting(true);
    }
    // Only the size header gets extra work: it sorts by the numeric column, so sizes are ordered
    // by value rather than by their text. The order flips on each click, starting ascending.
    if (nColumn != RESULT_COLUMN_SIZE)
        return;
    FilesTreeWidget->sortItems(RESULT_COLUMN_SIZE_VALUE, m_nFilesSortOrder);
    m_nFilesSortOrder = m_nFilesSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void CBuildTreePage::OnSearchHeaderClicked(int nColumn)
{
    if (nColumn != RESULT_COLUMN_SIZE)
        return;
    // Same value sort for the search list, whose order toggles separately from the files list.
    SearchFilesTreeWidget->sortItems(RESULT_COLUMN_SIZE_VALUE, m_nSearchSortOrder);
    m_nSearchSortOrder = m_nSearchSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void CBuildTreePage::OntabChanged(int nIndex)
{
    // Tab 0 is the files tab and tab 1 the search tab. Back on the files tab, the label is
    // refreshed from the folder sizes; on the search tab, it shows the search total.
    if (nIndex == 0) {
        m_bSearchMode = false;
        UpdateFolderSizes(nullptr);
    } else if (nIndex == 1) {
        m_bSearchMode = true;
        labelFileSize->setText(FormatSizeText(m_ullSearchSelectedSize));
    }
}

void CBuildTreePage::OntabCloseRequested(int nIndex)
{
    // Players stop and the rows are forgotten before the search list is cleared, and the search
    // total goes back to 0.
    StopPreviews();
    tabWidgetFileTree->removeTab(nIndex);
    ClearList(SearchFilesTreeWidget);
    m_ullSearchSelectedSize = 0;
}

void CBuildTreePage::StopPreviews()
{
    StopPanePlayers();
}

void CBuildTreePage::StopPanePlayers()
{
    // Each pane stops its own player; both are stopped whichever list is changing.
    SplitFilePreview->StopPlayer();
    SplitSearchPreview->StopPlayer();
}
