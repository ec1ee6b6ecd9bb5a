/*
 * Runs the first wizard page. The constructor creates the disk-enumeration module and the scan
 * engine by name. Run then copies the module's records into heap objects owned by m_vecDisks or
 * m_vecVolumes. Initialize builds the tree once from those records, and each row keeps a raw
 * pointer to its record in its item data. Clicks and selection changes turn Next on or off. OnNext
 * reads the selected row's pointer, writes the raw switch into the global settings, initializes
 * the engine for a disk or a partition, and in Quick mode without types scans at once.
 */
#include "EnumDiskPage.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <new>

#include "IDelvar.h"
#include "IOmbrel.h"
#include "MessageTable.h"
#include "ModuleLoader.h"
#include "Pubic.h"
#include "ScanRunner.h"
#include "UIRoutines.h"
#include "Veskel.h"
#include "WideText.h"
#include "Wizard.h"

namespace {

// No machine has more; a count beyond it comes from a broken module, not from the disks.
constexpr int32_t kMaxRecords = 4096;

// These are column numbers used only as item-data slots, all under Qt::UserRole. Partition rows
// fill slots 0 and 2; disk rows fill slots 1, 2 and 3.
const int kRoleColumnPartition = 0;
const int kRoleColumnDisk = 1;
const int kRoleColumnIsDisk = 2;
const int kRoleColumnDynamic = 3;

// Negative counts become 0 and large ones become kMaxRecords. For example, -1 allocates nothing
// and 10000 allocates 4096 records.
int32_t BoundCount(int32_t nCount)
{
    return std::clamp<int32_t>(nCount, 0, kMaxRecords);
}

// The size is sectors times bytes per sector. For example, 1,000,000 sectors × 512 gives
// 512,000,000 bytes, which FormatSizeText formats.
QString SizeOf(uint64_t ullSectors, uint32_t dwBytesPerSector)
{
    return FormatSizeText(ullSectors * dwBytesPerSector);
}

} // namespace

// The record pointer types are registered under names so they can be found by name, for instance
// in queued signal connections. SetupForm must run before m_pFrame is styled, because it creates
// the frame.
CEnumDiskPage::CEnumDiskPage(CWizard* pWizard, int nMode)
    : CProgressDlg(pWizard), m_pOmbrel(nullptr), m_nMode(nMode), m_pEngine(nullptr), m_pWizard(pWizard),
      m_nWholeDisk(0), m_bTreeConnected(false)
{
    qRegisterMetaType<DISK_INFO_EX*>("PDISK_INFO_EX");
    qRegisterMetaType<PARTITION_INFO_EX*>("PPARTITION_INFO_EX");
    SetupForm();
    m_pFrame->setObjectName("enumdiskframe");
    m_pFrame->setStyleSheet(QString("QFrame#enumdiskframe{border-image: url(%1);}")
                                .arg(CPubic::GetIniParser().GetImagePath("Page_BGImage")));
    // Complete mode uses title message 61 and Quick mode uses 62.
    if (m_pWizard != nullptr)
        m_pWizard->setWindowTitle(TrMessage(m_nMode != 0 ? 61 : 62));
    // Either module can come back null. The enumeration methods, OnNext and RunScan check for that
    // before use.
    m_pOmbrel = static_cast<IOmbrel*>(CreateModuleInstance(u"Ombrel"));
    m_pEngine = static_cast<IDelvar*>(CreateModuleInstance(u"Delvar"));
    QString strWait = TrMessage(63);
    SetWaitText(strWait);
}

CEnumDiskPage::~CEnumDiskPage() = default;

void CEnumDiskPage::SetupForm()
{
    setObjectName("EnumDiskPage");
    setWindowTitle(tr("WizardPage"));
    resize(760, 518);
    QVBoxLayout* pOuter = new QVBoxLayout(this);
    pOuter->setObjectName("verticalLayout_2");
    m_pFrame = new QFrame(this);
    m_pFrame->setMinimumSize(700, 500);
    m_pFrame->setFrameShape(QFrame::StyledPanel);
    m_pFrame->setFrameShadow(QFrame::Raised);
    pOuter->addWidget(m_pFrame);
    QVBoxLayout* pInner = new QVBoxLayout(m_pFrame);
    pInner->setObjectName("verticalLayout");
    pInner->setSpacing(10);

    const QString strTextStyle = "color: rgb(184, 191, 157);";
    m_pLabelTitle = new QLabel(tr("Select a disk/partition and click \"Next\" to recover deleted files."), m_pFrame);
    m_pLabelTitle->setObjectName("labelTitle");
    m_pLabelTitle->setStyleSheet(strTextStyle);
    m_pDiskTreeWidget = new QTreeWidget(m_pFrame);
    m_pDiskTreeWidget->setObjectName("DiskTreeWidget");
    m_pDiskTreeWidget->setAlternatingRowColors(false);
    m_pDiskTreeWidget->setHeaderLabels({tr("Disk"), tr("Partition"), tr("File system"), tr("Capacity"),
                                        tr("Used space"), tr("Free space"), tr("Type")});
    m_pCheckBoxRaw =
        new QCheckBox(tr("Enable raw search. (You can set the raw file search size in the option)"), m_pFrame);
    m_pCheckBoxRaw->setObjectName("checkBoxRaw");
    m_pCheckBoxRaw->setStyleSheet(strTextStyle);
    m_pCheckBoxSearchByTypes = new QCheckBox(tr("Search lost files by types."), m_pFrame);
    m_pCheckBoxSearchByTypes->setObjectName("checkBoxSearchByTypes");
    m_pCheckBoxSearchByTypes->setStyleSheet(strTextStyle);
    pInner->addWidget(m_pLabelTitle);
    pInner->addWidget(m_pDiskTreeWidget);
    pInner->addWidget(m_pCheckBoxRaw);
    pInner->addWidget(m_pCheckBoxSearchByTypes);
}

// The tree is built only on the first call, so coming back to this page keeps its rows. Next is
// disabled on every entry and comes back only through a click or a selection change. The raw box
// is shown only in Complete mode.
int CEnumDiskPage::Initialize()
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        BuildDiskTree();
    }
    if (m_pWizard != nullptr)
        m_pWizard->SetButtonStatus(CWizard::BTN_NEXT, false);
    m_pCheckBoxRaw->setVisible(m_nMode != 0);
    return 0;
}

// Mode 0 lists volumes; any other mode lists disks with their partitions.
int CEnumDiskPage::Run()
{
    if (m_nMode != 0)
        EnumDiskAndPartitionInfo();
    else
        EnumVolumeInfo();
    return 0;
}

// Fills m_vecDisks only while it is empty. A later call just ends the enumeration without
// refreshing. The module is asked for a count, then for that many records, and reports in nDisks
// how many it wrote. For example, a count of 3 with 2 written gives two entries.
void CEnumDiskPage::EnumDiskAndPartitionInfo()
{
    if (m_pOmbrel == nullptr)
        return;
    if (!m_vecDisks.empty()) {
        m_pOmbrel->EndEnum();
        return;
    }
    m_pOmbrel->Refresh();
    int32_t nDisks = BoundCount(m_pOmbrel->GetDiskCount());
    if (nDisks > 0) {
        std::vector<DISK_INFO_EX> vecDisks(static_cast<size_t>(nDisks));
        const int32_t nCapacity = nDisks;
        const int32_t nResult = m_pOmbrel->GetAllDiskInfo(vecDisks.data(), &nDisks);
        // Only the low 16 bits carry the error. On failure no disk is listed, but EndEnum below
        // still runs.
        if ((nResult & 0xFFFF) != 0) {
            LogInfo("CEnumDiskPage::EnumDiskAndPartitionInfo-- GetAllDiskInfo failed with %d", nResult);
        } else {
            // The written count is clamped to the buffer's size, so the loop never reads past it.
            nDisks = std::clamp<int32_t>(nDisks, 0, nCapacity);
            for (int32_t i = 0; i < nDisks; ++i) {
                DISK_ENTRY entry;
                // Each record gets its own heap copy, so its address stays fixed while m_vecDisks
                // grows. Tree rows keep raw pointers to these copies.
                entry.pDisk = std::make_unique<DISK_INFO_EX>(vecDisks[static_cast<size_t>(i)]);
                int32_t nParts = BoundCount(m_pOmbrel->GetPartitionCount(entry.pDisk->dwDiskNumber));
                if (nParts > 0) {
                    std::vector<PARTITION_INFO_EX> vecParts(static_cast<size_t>(nParts));
                    const int32_t nPartCapacity = nParts;
                    m_pOmbrel->GetAllPartitionInfo(entry.pDisk->dwDiskNumber, vecParts.data(), &nParts);
                    nParts = std::clamp<int32_t>(nParts, 0, nPartCapacity);
                    for (int32_t k = 0; k < nParts; ++k)
                        entry.vecPartitions.push_back(
                            std::make_unique<PARTITION_INFO_EX>(vecParts[static_cast<size_t>(k)]));
                }
                m_vecDisks.push_back(std::move(entry));
            }
        }
    }
    // EndEnum runs on every path once the module exists, including a failed GetAllDiskInfo.
    m_pOmbrel->EndEnum();
}

// Volumes are read once, with the same count-then-fill steps and clamping as for disks. Dynamic
// volumes are appended after the basic ones, and only when there is at least one basic volume.
void CEnumDiskPage::EnumVolumeInfo()
{
    if (m_pOmbrel == nullptr)
        return;
    if (!m_vecVolumes.empty()) {
        m_pOmbrel->EndEnum();
        return;
    }
    m_pOmbrel->Refresh();
    int32_t nVolumes = BoundCount(m_pOmbrel->GetVolumeCount());
    if (nVolumes > 0) {
        std::vector<PARTITION_INFO_EX> vecVolumes(static_cast<size_t>(nVolumes));
        const int32_t nCapacity = nVolumes;
        m_pOmbrel->GetAllVolumeInfo(vecVolumes.data(), &nVolumes);
        nVolumes = std::clamp<int32_t>(nVolumes, 0, nCapacity);
        for (int32_t i = 0; i < nVolumes; ++i)
            m_vecVolumes.push_back(std::make_unique<PARTITION_INFO_EX>(vecVolumes[static_cast<size_t>(i)]));
        EnumDynamicVolumeInfo();
    }
    m_pOmbrel->EndEnum();
}

// Returns the module's error code as it is, or 0. A count of 0 returns before anything is
// allocated.
int CEnumDiskPage::EnumDynamicVolumeInfo()
{
    int32_t nVolumes = BoundCount(m_pOmbrel->GetDynamicVolumeCount());
    if (nVolumes == 0)
        return 0;
    std::vector<PARTITION_INFO_EX> vecVolumes(static_cast<size_t>(nVolumes));
    const int32_t nCapacity = nVolumes;
    const int32_t nResult = m_pOmbrel->GetAllDynamicVolumeInfo(vecVolumes.data(), &nVolumes);
    if ((nResult & 0xFFFF) != 0)
        return nResult;
    nVolumes = std::clamp<int32_t>(nVolumes, 0, nCapacity);
    for (int32_t i = 0; i < nVolumes; ++i)
        m_vecVolumes.push_back(std::make_unique<PARTITION_INFO_EX>(vecVolumes[static_cast<size_t>(i)]));
    return 0;
}

// The first text is left empty for the disk column. The second is "label(letter)", or "*" for
// unallocated space. For example, label Data on D gives "Data(D:)", and Data with no letter gives
// "Data(*)".
QTreeWidgetItem* CEnumDiskPage::MakePartitionItem(PARTITION_INFO_EX* pPartition, QTreeWidgetItem* pParent)
{
    QStringList listTexts;
    QIcon icon;
    listTexts << QString();
    if (pPartition->dwFileSystem == FILE_SYSTEM_UNALLOCATED) {
        listTexts << "*";
        icon = QIcon(CPubic::GetIniParser().GetIconPath("EmptyDisk"));
    } else {
        const std::u16string strLabel = rvd::ReadWideText(pPartition->szVolumeLabel);
        const QString strLetter = pPartition->chDriveLetter != 0
                                      ? QString("%1:").arg(QChar::fromLatin1(pPartition->chDriveLetter))
                                      : QString("*");
        listTexts << QString("%1(%2)").arg(QString::fromUtf16(strLabel.data(), static_cast<int>(strLabel.size())),
                                           strLetter);
        icon = QFileIconProvider().icon(QFileIconProvider::Drive);
    }
    const uint32_t dwBytes = pPartition->dwBytesPerSector;
    // Used space is total minus free, and drops to 0 when free exceeds total. For example, total
    // 100 and free 120 give 0, not a wrapped-around huge value.
    const uint64_t ullUsed = pPartition->ullTotalSectors >= pPartition->ullFreeSectors
                                 ? pPartition->ullTotalSectors - pPartition->ullFreeSectors
                                 : 0;
    QString strFileSystem = GetFileSystemName(static_cast<int>(pPartition->dwFileSystem));
    QString strUsed = SizeOf(ullUsed, dwBytes);
    QString strFree = SizeOf(pPartition->ullFreeSectors, dwBytes);
    if (pPartition->dwFileSystem == FILE_SYSTEM_UNKNOWN) {
        // A file system that is not read: named as the disk list found it, and its use is not
        // known (not "all used, 0 KB free").
        const std::string strName = rvd::ReadNarrowText(pPartition->szUnreadFileSystem);
        // If the disk list gave no file system name, "Unknown" is shown.
        strFileSystem =
            strName.empty() ? tr("Unknown") : QString::fromUtf8(strName.data(), static_cast<int>(strName.size()));
        strUsed = strFree = tr("Unknown");
    }
    listTexts << strFileSystem << SizeOf(pPartition->ullTotalSectors, dwBytes) << strUsed << strFree
              << (pPartition->dwActive != 0 ? tr("Active") : tr("None"))
              << (pPartition->dwPrimary != 0 ? tr("Primary") : tr("Logical"));
    // With a parent, Qt places the item as its child. Without one, the caller must add it;
    // BuildDiskTree adds volume rows at the top level.
    QTreeWidgetItem* pItem =
        pParent != nullptr ? new QTreeWidgetItem(pParent, listTexts) : new QTreeWidgetItem(listTexts);
    pItem->setIcon(1, icon);
    // Stores a pointer, not a copy, so the row is valid only while the record is still owned by
    // m_vecDisks or m_vecVolumes.
    pItem->setData(kRoleColumnPartition, Qt::UserRole, QVariant::fromValue(pPartition));
    pItem->setData(kRoleColumnIsDisk, Qt::UserRole, false);
    return pItem;
}

// The lists read below are filled only by Run. If they are still empty when this runs, no row is
// listed and the tree's signals stay unconnected.
void CEnumDiskPage::BuildDiskTree()
{
    m_pDiskTreeWidget->setStyleSheet("QTreeWidget::item{height:28px}");
    m_pDiskTreeWidget->setColumnWidth(0, 140);
    m_pDiskTreeWidget->setColumnWidth(1, 125);
    const QIcon driveIcon = QFileIconProvider().icon(QFileIconProvider::Drive);

    Start();

    bool bListed = false;
    if (m_nMode != 0 && !m_vecDisks.empty()) {
        std::vector<DISK_ENTRY*> vecSorted;
        for (DISK_ENTRY& entry : m_vecDisks)
            vecSorted.push_back(&entry);
        // Sorts pointers, so m_vecDisks and the record addresses stay as they are. Disks with the
        // same number keep their enumeration order.
        std::stable_sort(vecSorted.begin(), vecSorted.end(), [](const DISK_ENTRY* a, const DISK_ENTRY* b) {
            return a->pDisk->dwDiskNumber < b->pDisk->dwDiskNumber;
        });
        for (DISK_ENTRY* pEntry : vecSorted) {
            DISK_INFO_EX* pDisk = pEntry->pDisk.get();
            const QString strSize = SizeOf(pDisk->ullTotalSectors, pDisk->dwBytesPerSector);
            const bool bDynamic = (pDisk->dwFlags & DISK_FLAG_DYNAMIC) != 0;
            QStringList listTexts;
            // A dynamic disk row has one text; a basic disk row has two, its name and its
            // description.
            if (bDynamic) {
                listTexts << tr("Dynamic Disk(%1)").arg(strSize);
            } else {
                const std::string strDescription = rvd::ReadNarrowText(pDisk->szDescription);
                listTexts << tr("Disk%1(%2)").arg(pDisk->dwDiskNumber).arg(strSize)
                          << QString::fromUtf8(strDescription.data(), static_cast<int>(strDescription.size()));
            }
            // The disk is searched all the same: a whole-disk scan finds the partitions behind it.
            const bool bTableUnread = (pDisk->dwFlags & DISK_FLAG_TABLE_UNREADABLE) != 0;
            if (bTableUnread) {
                // Pads to two texts so the warning always lands in the third column. For example,
                // a dynamic disk gets an empty second text.
                while (listTexts.size() < 2)
                    listTexts << QString();
                listTexts << tr("The partition table could not be read");
            }
            QTreeWidgetItem* pDiskItem = new QTreeWidgetItem(listTexts);
            pDiskItem->setIcon(0, driveIcon);
            if (bTableUnread)
                pDiskItem->setToolTip(0, tr("The partition table could not be read: select the disk to search it "
                                            "for its partitions and files"));
            pDiskItem->setData(kRoleColumnDisk, Qt::UserRole, QVariant::fromValue(pDisk));
            pDiskItem->setData(kRoleColumnIsDisk, Qt::UserRole, true);
            // The masked flag is stored as an unsigned number; any nonzero value reads back as
            // true through toBool.
            pDiskItem->setData(kRoleColumnDynamic, Qt::UserRole,
                               static_cast<unsigned>(pDisk->dwFlags & DISK_FLAG_DYNAMIC));
            for (auto& pPartition : pEntry->vecPartitions)
                MakePartitionItem(pPartition.get(), pDiskItem);
            m_pDiskTreeWidget->addTopLevelItem(pDiskItem);
            bListed = true;
        }
    } else if (m_nMode == 0 && !m_vecVolumes.empty()) {
        // Volume rows leave the disk column empty, so in Quick mode that column is hidden.
        m_pDiskTreeWidget->hideColumn(0);
        for (auto& pVolume : m_vecVolumes)
            m_pDiskTreeWidget->addTopLevelItem(MakePartitionItem(pVolume.get(), nullptr));
        bListed = true;
    }
    // The guard connects the signals only once; connecting twice would call each slot twice per
    // event.
    if (bListed && !m_bTreeConnected) {
        m_pDiskTreeWidget->expandAll();
        m_pDiskTreeWidget->setRootIsDecorated(false);
        connect(m_pDiskTreeWidget, &QTreeWidget::itemClicked, this, &CEnumDiskPage::OnItemClicked);
        connect(m_pDiskTreeWidget, &QTreeWidget::itemSelectionChanged, this, &CEnumDiskPage::OnSelectionChanged);
        m_bTreeConnected = true;
    }
    // The columns start at the form's widths and widen to texts that need more ("Disk3(128.00 GB)").
    for (int nColumn = 0; nColumn < m_pDiskTreeWidget->columnCount(); ++nColumn) {
        const int nForm = m_pDiskTreeWidget->columnWidth(nColumn);
        m_pDiskTreeWidget->resizeColumnToContents(nColumn);
        m_pDiskTreeWidget->setColumnWidth(nColumn, std::max(nForm, m_pDiskTreeWidget->columnWidth(nColumn)));
    }
}

// m_nWholeDisk is set to 1 for a disk row and 0 for a partition or volume row. A null item
// disables Next.
void CEnumDiskPage::UpdateNextButton(QTreeWidgetItem* pItem)
{
    if (m_pWizard == nullptr)
        return;
    if (pItem == nullptr) {
        m_pWizard->SetButtonStatus(CWizard::BTN_NEXT, false);
        return;
    }
    if (pItem->data(kRoleColumnIsDisk, Qt::UserRole).toBool()) {
        m_nWholeDisk = 1;
        m_pWizard->SetButtonStatus(CWizard::BTN_NEXT, !pItem->data(kRoleColumnDynamic, Qt::UserRole).toBool());
    } else {
        m_nWholeDisk = 0;
        m_pWizard->SetButtonStatus(CWizard::BTN_NEXT, true);
    }
}

void CEnumDiskPage::OnItemClicked(QTreeWidgetItem* pItem, int /*nColumn*/)
{
    UpdateNextButton(pItem);
}

// Also follows keyboard selection. An empty selection disables Next.
void CEnumDiskPage::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> listSelected = m_pDiskTreeWidget->selectedItems();
    UpdateNextButton(listSelected.isEmpty() ? nullptr : listSelected.first());
}

// Returns 1 to stay on the page and 0 to move on. A missing selection, a dynamic disk, a failed
// engine Init or a failed immediate scan all return 1.
int CEnumDiskPage::OnNext(int& nStep)
{
    // The choice is the row selected now, whatever was clicked last.
    DISK_INFO_EX* pDisk = nullptr;
    PARTITION_INFO_EX* pPartition = nullptr;
    const QList<QTreeWidgetItem*> listSelected = m_pDiskTreeWidget->selectedItems();
    if (!listSelected.isEmpty()) {
        QTreeWidgetItem* pItem = listSelected.first();
        if (pItem->data(kRoleColumnIsDisk, Qt::UserRole).toBool()) {
            if (pItem->data(kRoleColumnDynamic, Qt::UserRole).toBool())
                return 1; // a dynamic disk is scanned through its volumes, not as a whole
            pDisk = pItem->data(kRoleColumnDisk, Qt::UserRole).value<DISK_INFO_EX*>();
        } else {
            pPartition = pItem->data(kRoleColumnPartition, Qt::UserRole).value<PARTITION_INFO_EX*>();
        }
    }
    if (pDisk == nullptr && pPartition == nullptr)
        return 1;

    const bool bByTypes = m_pCheckBoxSearchByTypes->isChecked();
    if (!bByTypes) {
        LogInfo("User select not by types!");
        // nStep is left as it is when searching by types.
        nStep = 2;
    }
    CGlobalAdvanceSettingData& settings = CPubic::GetGlobalAdvanceSettingData();
    // This global switch also picks the out-of-memory message in OnFatalOutOfMemory.
    if (m_pCheckBoxRaw->isChecked()) {
        LogInfo("User scan by raw!");
        settings.m_bScanRaw = 1;
    } else {
        LogInfo("User scan not by raw!");
        settings.m_bScanRaw = 0;
    }
    CPubic::GetScanTypeFilter().EmptyTypeInfo();

    // Quick mode always scans in quick mode. Complete mode scans a whole disk for a disk row and a
    // partition in complete mode otherwise. Without an engine, the mode stays quick.
    int nMode = SCAN_MODE_QUICK;
    if (m_pEngine != nullptr) {
        if (m_nMode != 0)
            nMode = pDisk != nullptr ? SCAN_MODE_WHOLE_DISK : SCAN_MODE_COMPLETE;
        const int32_t nInit = pDisk != nullptr ? m_pEngine->Init(pDisk, nullptr, nMode, 0)
                                               : m_pEngine->Init(nullptr, pPartition, nMode, 0);
        if ((nInit & 0xFFFF) != 0) {
            LogInfo("CEnumDiskPage::OnNext-- Init failed with 0x%x", static_cast<unsigned>(nInit));
            ShowWarning(this, EngineErrorText(nInit));
            return 1;
        }
    }
    // Only a Quick Scan without types runs here. Every other case returns 0 without scanning. With
    // no engine, RunScan returns 1 and the page stays.
    if (!bByTypes && nMode == SCAN_MODE_QUICK) {
        const int nResult = RunScan();
        if (nResult != 0)
            return 1;
    }
    return 0;
}

int CEnumDiskPage::RunScan()
{
    if (m_pEngine == nullptr)
        return 1;
    return RunScanAndReport(m_pEngine, this, 0);
}

// Logs the step and returns 0, so going back always goes ahead.
int CEnumDiskPage::OnBack()
{
    LogInfo("CEnumDiskPage::OnBack()!");
    return 0;
}

// Logs the step and returns 0, so cancelling always goes ahead.
int CEnumDiskPage::OnCancel()
{
    LogInfo("CEnumDiskPage::OnCancel()!");
    return 0;
}
