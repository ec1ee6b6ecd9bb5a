/*
 * The wizard page on which the user picks the file types a scan looks for. Groups and types come
 * from the type catalogue (CTypeInfoXml) as a flat list and are shown as a two-level tree with
 * check boxes; the first Initialize fills it. The buttons tick, untick or invert the tree. The Add
 * menu writes new groups and types both to the tree and to the catalogue, and Delete removes
 * ticked user-added entries from the catalogue and rebuilds the tree from it. OnNext turns the
 * ticked types into the filter the scan uses; on the quick-scan page it then runs the scan itself.
 */
#include "SearchTypsPage.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include "AddTypeDialogs.h"
#include "IDelvar.h"
#include "ImagePushButton.h"
#include "MessageTable.h"
#include "ModuleLoader.h"
#include "Pubic.h"
#include "RVTreeWidget.h"
#include "ScanRunner.h"
#include "UIRoutines.h"
#include "Veskel.h"
#include "Wizard.h"

namespace {

// Used as the column argument of setData and data, with Qt::UserRole as the role, so each item
// carries its "shipped" flag and its extension filter beside the tree's one visible column.
constexpr int kRoleIsDefault = 1;
constexpr int kRoleFilter = 2;

// Maps the catalogue's select value: 0 gives unchecked, 1 checked, and any other value, such as 2
// or −1, partly checked.
Qt::CheckState StateOf(int nSelect)
{
    return nSelect == 0 ? Qt::Unchecked : nSelect == 1 ? Qt::Checked : Qt::PartiallyChecked;
}

} // namespace

// bComplete selects the complete-scan behaviour of OnNext: this page only saves the types and runs
// no scan.
CSearchTypsPage::CSearchTypsPage(CWizard* pWizard, bool bComplete)
    : CWizardPage(pWizard), m_bComplete(bComplete), m_pAddMenu(nullptr)
{
    setObjectName("SearchTypesPage");
    setWindowTitle(tr("WizardPage"));
    resize(760, 518);
    setMinimumSize(760, 518);
    QVBoxLayout* pOuter = new QVBoxLayout(this);
    pOuter->setObjectName("verticalLayout_2");
    pOuter->setSpacing(12);
    QFrame* pFrame = new QFrame(this);
    pFrame->setFrameShape(QFrame::StyledPanel);
    pFrame->setFrameShadow(QFrame::Raised);
    const QString strBackground = CPubic::GetIniParser().GetImagePath("Page_BGImage");
    pFrame->setObjectName("typeframe");
    pFrame->setStyleSheet(QString("QFrame#typeframe{border-image: url(%1);}").arg(strBackground));
    pOuter->addWidget(pFrame);
    QVBoxLayout* pInner = new QVBoxLayout(pFrame);
    pInner->setObjectName("verticalLayout");
    QLabel* pLabel = new QLabel(tr("Set search file types."), pFrame);
    pLabel->setObjectName("label");
    pLabel->setStyleSheet("color: rgb(184, 191, 157);");
    pInner->addWidget(pLabel);
    m_pTree = new CRVTreeWidget(pFrame);
    m_pTree->setObjectName("SearchTypeTree");
    m_pTree->setHeaderLabels({tr("File type")});
    pInner->addWidget(m_pTree);
    QHBoxLayout* pRow = new QHBoxLayout();
    pRow->setObjectName("SelectHBoxLayout");
    m_pButtonAdd = new CImagePushButton(pFrame);
    m_pButtonAdd->setObjectName("pushButtonAdd");
    m_pButtonDel = new CImagePushButton(pFrame);
    m_pButtonDel->setObjectName("pushButtonDel");
    m_pButtonSelectAll = new CImagePushButton(pFrame);
    m_pButtonSelectAll->setObjectName("pushButtonSelectAll");
    m_pButtonUnSelect = new CImagePushButton(pFrame);
    m_pButtonUnSelect->setObjectName("pushButtonUnSelect");
    m_pButtonInvert = new CImagePushButton(pFrame);
    m_pButtonInvert->setObjectName("pushButtonInvertSelect");
    for (CImagePushButton* pButton :
         {m_pButtonAdd, m_pButtonDel, m_pButtonSelectAll, m_pButtonUnSelect, m_pButtonInvert})
        pRow->addWidget(pButton);
    pRow->addStretch();
    pInner->addLayout(pRow);

    // The menu has no Qt parent, so the destructor deletes it.
    m_pAddMenu = new QMenu();
    m_pAddMenu->setObjectName("AddMenu");
    m_pAddMenu->setStyleSheet(QString("QFrame#AddMenu{border-image: url(%1);}").arg(strBackground));
    QAction* pGroupAction =
        new QAction(QIcon(CPubic::GetIniParser().GetIconPath("AddGroup")), TrMessage(70), m_pAddMenu);
    QAction* pTypeAction = new QAction(QIcon(CPubic::GetIniParser().GetIconPath("AddType")), TrMessage(71), m_pAddMenu);
    m_pAddMenu->addAction(pGroupAction);
    m_pAddMenu->addAction(pTypeAction);
    connect(pGroupAction, &QAction::triggered, this, &CSearchTypsPage::AddGroupAction);
    connect(pTypeAction, &QAction::triggered, this, &CSearchTypsPage::AddTypeAction);
    connect(m_pButtonAdd, &QPushButton::released, this, &CSearchTypsPage::AddClicked);
    connect(m_pButtonDel, &QPushButton::released, this, &CSearchTypsPage::DelClicked);
    connect(m_pButtonSelectAll, &QPushButton::released, this, &CSearchTypsPage::SelAllClicked);
    connect(m_pButtonUnSelect, &QPushButton::released, this, &CSearchTypsPage::UnselAllClicked);
    connect(m_pButtonInvert, &QPushButton::released, this, &CSearchTypsPage::InvertSelClicked);
}

CSearchTypsPage::~CSearchTypsPage()
{
    delete m_pAddMenu;
}

// Only the first call sets the button images and fills the tree; FillTypeTree appends, so filling
// again without clearing the tree would list every entry twice.
int CSearchTypsPage::Initialize()
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        CConfigParser& parser = CPubic::GetIniParser();
        m_pButtonAdd->SetImagePath(parser.GetImagePathList("AddImage"));
        m_pButtonDel->SetImagePath(parser.GetImagePathList("DelImage"));
        m_pButtonSelectAll->SetImagePath(parser.GetImagePathList("SelectAllImage"));
        m_pButtonUnSelect->SetImagePath(parser.GetImagePathList("UnSelectImage"));
        m_pButtonInvert->SetImagePath(parser.GetImagePathList("InvertSelImage"));
        FillTypeTree();
    }
    return 0;
}

// Uses the item's own icon file when it loads; a QIcon built from a path that does not load is not
// null but lists no sizes, so in both cases the icon for iconType from GetFileIconAndType is used
// instead, and the type name it writes is not kept.
QIcon CSearchTypsPage::ItemIcon(const TYPE_INFO_ITEM& item) const
{
    QIcon icon;
    if (!item.iconPath.isEmpty())
        icon = QIcon(item.iconPath);
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        char szType[FILE_TYPE_NAME_SIZE] = {};
        icon = GetFileIconAndType(item.iconType, szType);
    }
    return icon;
}

// The catalogue lists each group followed by its types: every root item starts a group, and each
// later non-root item goes under the last group seen. Items before the first root get a null
// parent, as roots do. m_vecItems is replaced on every fill.
void CSearchTypsPage::FillTypeTree()
{
    CTypeInfoXml xml;
    xml.ReadTypeInfo();
    m_vecItems = xml.GetTypeInfoList();
    QTreeWidgetItem* pGroup = nullptr;
    for (const TYPE_INFO_ITEM& item : m_vecItems) {
        const QIcon icon = ItemIcon(item);
        if (item.isRoot) {
            pGroup = m_pTree->AddData(item.description, true, StateOf(item.select), nullptr, icon);
            pGroup->setData(kRoleIsDefault, Qt::UserRole, item.isDefault);
        } else {
            QTreeWidgetItem* pItem = m_pTree->AddData(item.description, true, StateOf(item.select), pGroup, icon);
            pItem->setData(kRoleIsDefault, Qt::UserRole, item.isDefault);
            pItem->setData(kRoleFilter, Qt::UserRole, item.filterType);
        }
    }
}

// Drops the menu from the button's lower left corner, 2 px in and 5 px above its bottom edge; exec
// blocks until the user picks an action or dismisses the menu.
void CSearchTypsPage::AddClicked()
{
    const QPoint pos = m_pButtonAdd->mapToGlobal(QPoint(2, m_pButtonAdd->height() - 5));
    m_pAddMenu->exec(pos);
}

void CSearchTypsPage::SelAllClicked()
{
    // Each group and each of its children is set explicitly.
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        pGroup->setCheckState(0, Qt::Checked);
        for (int k = 0; k < pGroup->childCount(); ++k)
            pGroup->child(k)->setCheckState(0, Qt::Checked);
    }
}

void CSearchTypsPage::UnselAllClicked()
{
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        pGroup->setCheckState(0, Qt::Unchecked);
        for (int k = 0; k < pGroup->childCount(); ++k)
            pGroup->child(k)->setCheckState(0, Qt::Unchecked);
    }
}

void CSearchTypsPage::InvertSelClicked()
{
    // A fully checked or unchecked group is flipped through its own state only; a partly checked
    // group has each child flipped instead, so children checked, unchecked, checked become
    // unchecked, checked, unchecked.
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        const Qt::CheckState state = pGroup->checkState(0);
        if (state == Qt::Checked) {
            pGroup->setCheckState(0, Qt::Unchecked);
        } else if (state == Qt::Unchecked) {
            pGroup->setCheckState(0, Qt::Checked);
        } else {
            for (int k = 0; k < pGroup->childCount(); ++k) {
                QTreeWidgetItem* pChild = pGroup->child(k);
                pChild->setCheckState(0, pChild->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
        }
    }
}

QString CSearchTypsPage::SelectedFilter() const
{
    // Each extension once. The engine compares whole extensions, so ".doc" must be listed even
    // when ".docx" already is: a substring test would leave every .doc file out of the scan.
    QString strFilter;
    QStringList listTaken;
    // Partly checked groups are read too; only fully checked children count. Parts are joined with
    // no separator and compared without case: children ".jpg;.jpeg" and ".JPG;.png" give
    // ".jpg.jpeg.png".
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        if (pGroup->checkState(0) == Qt::Unchecked)
            continue;
        for (int k = 0; k < pGroup->childCount(); ++k) {
            QTreeWidgetItem* pChild = pGroup->child(k);
            if (pChild->checkState(0) != Qt::Checked)
                continue;
            const QStringList listParts =
                pChild->data(kRoleFilter, Qt::UserRole).toString().split(';', Qt::SkipEmptyParts);
            for (const QString& strPart : listParts) {
                if (!listTaken.contains(strPart, Qt::CaseInsensitive)) {
                    listTaken << strPart;
                    strFilter += strPart;
                }
            }
        }
    }
    return strFilter;
}

bool CSearchTypsPage::SaveSelectedTypes()
{
    const QString strFilter = SelectedFilter();
    // With no type ticked the user is asked: No keeps the page (false), Yes saves the empty filter
    // and goes on.
    if (strFilter.isEmpty()) {
        const int nAnswer = QMessageBox::information(this, TrMessage(2), TrMessage(75),
                                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (nAnswer == QMessageBox::No)
            return false;
    }
    const QByteArray strBytes = strFilter.toUtf8();
    // The filter is stored as UTF-8 with its length given explicitly, and the same bytes are
    // logged.
    CPubic::GetScanTypeFilter().SaveTypeInfo(std::string(strBytes.constData(), static_cast<size_t>(strBytes.size())));
    LogInfo("User scan by types: %s", strBytes.constData());
    return true;
}

// Returning 1 keeps the wizard on this page; that happens when the user refuses an empty filter
// or, on the quick-scan page, when the scan did not end with 0.
int CSearchTypsPage::OnNext(int& /*nStep*/)
{
    LogInfo("CSearchTypsPage::OnNext begin!");
    if (!SaveSelectedTypes())
        return 1;
    if (!m_bComplete) {
        IDelvar* pEngine = static_cast<IDelvar*>(CreateModuleInstance(u"Delvar"));
        // A scan that did not finish keeps the user here rather than show older results.
        if (pEngine != nullptr && RunScanAndReport(pEngine, this, 0) != 0)
            return 1;
    }
    LogInfo("CSearchTypsPage::OnNext end!");
    return 0;
}

int CSearchTypsPage::OnBack()
{
    LogInfo("CSearchTypsPage::OnBack begin!");
    return 0;
}

int CSearchTypsPage::OnCancel()
{
    LogInfo("CSearchTypsPage::OnCancel begin!");
    return 0;
}

// Result 1 means the dialog was accepted. A name already used by a group, in any case, is refused
// with a message and nothing is added.
void CSearchTypsPage::AddGroupAction(bool /*bChecked*/)
{
    CAddGroup dlg(this);
    dlg.SetupForm();
    dlg.exec();
    if (dlg.GetResult() != 1)
        return;
    const QString strName = dlg.GetGroupName();
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        if (m_pTree->topLevelItem(i)->text(0).compare(strName, Qt::CaseInsensitive) == 0) {
            QMessageBox::information(this, TrMessage(2), TrMessage(73), QMessageBox::Ok);
            return;
        }
    }
    const QString strIconPath = dlg.GetIconPath();
    // The icon type is the part of the path after its last '/': "/icons/pics.png" gives
    // "pics.png"; a path without '/' is kept whole, as lastIndexOf gives −1.
    const QString strIconFile = strIconPath.mid(strIconPath.lastIndexOf('/') + 1);
    // A new group starts unticked and is not marked as shipped, so Delete may remove it while it
    // has no types.
    QTreeWidgetItem* pItem = m_pTree->AddData(strName, true, Qt::Unchecked, nullptr, QIcon(strIconPath));
    pItem->setData(kRoleIsDefault, Qt::UserRole, false);
    TYPE_ADD_ITEM add;
    add.group = strName;
    add.iconPath = strIconPath;
    add.iconType = strIconFile;
    CTypeInfoXml().AddCategory(add);
}

// Needs a selected item; the dialog opens on the group that item belongs to, or on the item itself
// when it is a group.
void CSearchTypsPage::AddTypeAction(bool /*bChecked*/)
{
    QTreeWidgetItem* pCurrent = m_pTree->currentItem();
    if (pCurrent == nullptr) {
        QMessageBox::information(this, TrMessage(2), TrMessage(74), QMessageBox::Ok);
        return;
    }
    QTreeWidgetItem* pChosen = pCurrent->parent() != nullptr ? pCurrent->parent() : pCurrent;
    QStringList listGroups;
    int nIndex = 0;
    // nIndex ends at the last group whose name equals the chosen one, and stays 0 when none does.
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        listGroups << m_pTree->topLevelItem(i)->text(0);
        if (listGroups.last() == pChosen->text(0))
            nIndex = i;
    }
    CAddTypeDlg dlg(this);
    dlg.SetGroupIndex(nIndex);
    dlg.SetGroupList(listGroups);
    dlg.SetupForm();
    dlg.exec();
    if (dlg.GetResult() != 1)
        return;
    const QString strGroup = dlg.GetGroup();
    QString strExtension = dlg.GetExtension();
    // The extension always gets a leading dot, and the item's text and icon type are built from
    // it: "txt" with description "Notes" gives ".txt", "file.txt" and "Notes(.txt)".
    if (!strExtension.startsWith('.'))
        strExtension.prepend('.');
    const QString strIconPath = dlg.GetIconPath();
    const QString strIconType = QString("file%1").arg(strExtension);
    const QString strText = QString("%1(%2)").arg(dlg.GetDescription(), strExtension);
    // Names are compared exactly here; the type goes under the first matching group only, and
    // nothing is added or saved when no group matches.
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        if (pGroup->text(0) != strGroup)
            continue;
        TYPE_INFO_ITEM info;
        info.iconPath = strIconPath;
        info.iconType = strIconType;
        QTreeWidgetItem* pItem = m_pTree->AddData(strText, true, Qt::Unchecked, pGroup, ItemIcon(info));
        pItem->setData(kRoleIsDefault, Qt::UserRole, false);
        pItem->setData(kRoleFilter, Qt::UserRole, strExtension);
        TYPE_ADD_ITEM add;
        add.description = strText;
        add.group = pGroup->text(0);
        add.filterType = strExtension;
        add.iconPath = strIconPath;
        add.iconType = strIconType;
        CTypeInfoXml().AddFileType(add);
        break;
    }
}

// Groups that are fully unticked are skipped. A ticked group without types is removed as a whole
// unless shipped; in a group with types only ticked, user-added types are removed, and the group
// itself stays.
void CSearchTypsPage::DelClicked()
{
    QList<TYPE_REMOVE_ITEM> listRemove;
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pGroup = m_pTree->topLevelItem(i);
        if (pGroup->checkState(0) == Qt::Unchecked)
            continue;
        if (pGroup->childCount() == 0) {
            // The catalogue keeps a shipped group whatever is asked of it.
            if (!pGroup->data(kRoleIsDefault, Qt::UserRole).toBool()) {
                TYPE_REMOVE_ITEM item;
                item.isCategory = true;
                item.group = pGroup->text(0);
                listRemove << item;
            }
            continue;
        }
        for (int k = 0; k < pGroup->childCount(); ++k) {
            QTreeWidgetItem* pChild = pGroup->child(k);
            if (pChild->checkState(0) != Qt::Checked || pChild->data(kRoleIsDefault, Qt::UserRole).toBool())
                continue;
            TYPE_REMOVE_ITEM item;
            item.group = pGroup->text(0);
            item.fileType = pChild->text(0);
            listRemove << item;
        }
    }
    // Nothing to remove is reported with a message, and the tree is left as it was.
    if (listRemove.isEmpty()) {
        QMessageBox::information(this, TrMessage(2), TrMessage(72), QMessageBox::Ok);
        return;
    }
    // The tree is rebuilt from the catalogue, so every tick returns to the select value the
    // catalogue holds, including ticks the user changed on entries that were not removed.
    CTypeInfoXml().RemoveTypeInfo(listRemove);
    m_pTree->clear();
    FillTypeTree();
}
