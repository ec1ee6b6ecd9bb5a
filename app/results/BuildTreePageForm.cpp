// The result page's form, built by hand: the partition tree, the file and search lists with their
// previews, the tab bar, the buttons and the target folder line.
#include "BuildTreePage.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "FilePreviewSplit.h"
#include "ImagePushButton.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"

namespace {

// Looks each text up under the "BuildTreePage" context, the same context the page's other code
// passes to QCoreApplication::translate, so one set of translations covers the whole page.
QString Tr(const char* pszText)
{
    return QCoreApplication::translate("BuildTreePage", pszText);
}

// Only the parent and the object name are set here; the button gets no text, icon or size.
CImagePushButton* NewButton(QWidget* pParent, const char* pszName)
{
    CImagePushButton* pButton = new CImagePushButton(pParent);
    pButton->setObjectName(pszName);
    return pButton;
}

// The Files tab and the Search tab both build their result list here, so they share columns,
// headers, sorting and eliding; a column change for either list belongs here.
CRVTreeWidget* NewList(QWidget* pParent, const char* pszName)
{
    CRVTreeWidget* pList = new CRVTreeWidget(pParent);
    pList->setObjectName(pszName);
    pList->setColumnCount(RESULT_COLUMN_COUNT);
    // The labels name the columns from left to right in this order, so their order must match the
    // column indexes used elsewhere, such as RESULT_COLUMN_SIZE_VALUE.
    pList->setHeaderLabels({Tr("File name"), Tr("File size"), Tr("File type"), Tr("Modification time"),
                            Tr("Create time"), Tr("Last access time"), Tr("FileSize")});
    // Rows are flat, so no expand markers take room at the left; uniform row heights let the view
    // size every row from one, which keeps long lists cheap to scroll.
    pList->setRootIsDecorated(false);
    pList->setUniformRowHeights(true);
    pList->setSortingEnabled(true);
    pList->header()->setSortIndicatorShown(true);
    // The column stays in the model for code to read but takes no room on screen.
    pList->setColumnHidden(RESULT_COLUMN_SIZE_VALUE, true);
    // Texts that do not fit their column lose their middle, so a name keeps its extension.
    pList->setTextElideMode(Qt::ElideMiddle);
    return pList;
}

// Files tab: folder tree beside the file list (over its preview pane).
void SetUpFilesTab(Ui_BuildTreePage& ui)
{
    // Built without a parent; addTab at the end reparents it into tabWidgetFileTree, which must
    // exist before this runs. The folder tree sits left of a horizontal splitter, and the right
    // side holds the file list over its preview with a button row below.
    ui.tabBuildFiles = new QWidget();
    ui.tabBuildFiles->setObjectName("tabBuildFiles");
    QVBoxLayout* verticalLayout_3 = new QVBoxLayout(ui.tabBuildFiles);
    verticalLayout_3->setObjectName("verticalLayout_3");
    ui.splitterH = new QSplitter(Qt::Horizontal, ui.tabBuildFiles);
    ui.splitterH->setObjectName("splitterH");
    // No pane can be dragged down to nothing; each splitter handle stops at the minimum sizes set
    // below.
    ui.splitterH->setChildrenCollapsible(false);
    ui.FloderTreeWidget = new CRVTreeWidget(ui.splitterH);
    ui.FloderTreeWidget->setObjectName("FloderTreeWidget");
    ui.FloderTreeWidget->setHeaderHidden(true);
    ui.FloderTreeWidget->setMinimumWidth(200);
    // Only the tree uses 8-point type; the rest of the page keeps the Arial set in setupUi at its
    // default size.
    ui.FloderTreeWidget->setFont(QFont("Arial", 8));
    // The one column is as wide as its longest name; a narrow tree scrolls sideways instead of
    // cutting names.
    ui.FloderTreeWidget->header()->setStretchLastSection(false);
    ui.FloderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    QWidget* layoutWidget = new QWidget(ui.splitterH);
    layoutWidget->setObjectName("layoutWidget");
    QVBoxLayout* verticalLayout_4 = new QVBoxLayout(layoutWidget);
    verticalLayout_4->setObjectName("verticalLayout_4");
    // No margins, so the right pane's edges line up with the splitter's.
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    ui.splitterV = new QSplitter(Qt::Vertical, layoutWidget);
    ui.splitterV->setObjectName("splitterV");
    ui.splitterV->setChildrenCollapsible(false);
    ui.FilesTreeWidget = NewList(ui.splitterV, "FilesTreeWidget");
    // Only one file row can be selected at a time; the search list keeps the list's default
    // selection mode.
    ui.FilesTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.SplitFilePreview = new CFilePreviewSplit(ui.splitterV);
    ui.SplitFilePreview->setObjectName("SplitFilePreview");
    ui.SplitFilePreview->setMinimumHeight(205);
    // Spare height goes one part to the list and two to the preview: 300 more pixels give about
    // 100 to the list and 200 to the preview.
    ui.splitterV->setStretchFactor(0, 1);
    ui.splitterV->setStretchFactor(1, 2);
    // Stretch 1 gives the splitter all spare height, so the button row keeps its own height.
    verticalLayout_4->addWidget(ui.splitterV, 1);
    QHBoxLayout* SelectHBoxLayout = new QHBoxLayout();
    SelectHBoxLayout->setObjectName("SelectHBoxLayout");
    ui.pushButtonSelectAll = NewButton(layoutWidget, "pushButtonSelectAll");
    ui.pushButtonUnSelect = NewButton(layoutWidget, "pushButtonUnSelect");
    ui.pushButtonSplit = NewButton(layoutWidget, "pushButtonSplit");
    ui.pushButtonList = NewButton(layoutWidget, "pushButtonList");
    SelectHBoxLayout->addWidget(ui.pushButtonSelectAll);
    SelectHBoxLayout->addWidget(ui.pushButtonUnSelect);
    // The stretch pushes Select all and Unselect to the left edge and the other two buttons to the
    // right.
    SelectHBoxLayout->addStretch(1);
    SelectHBoxLayout->addWidget(ui.pushButtonSplit);
    SelectHBoxLayout->addWidget(ui.pushButtonList);
    verticalLayout_4->addLayout(SelectHBoxLayout);
    // Spare width splits 1 to 3: 400 more pixels give about 100 to the folder tree and 300 to the
    // list and preview.
    ui.splitterH->setStretchFactor(0, 1);
    ui.splitterH->setStretchFactor(1, 3);
    verticalLayout_3->addWidget(ui.splitterH);
    // The tab widget is still empty here, so the Files tab becomes index 0.
    ui.tabWidgetFileTree->addTab(ui.tabBuildFiles, Tr("Files"));
}

// Search tab: hits beside their preview pane; added to the tab widget by the first search.
void SetUpSearchTab(Ui_BuildTreePage& ui)
{
    // Built but not added: RunSearch adds it while the tab widget holds fewer than two tabs, so
    // until then it has no parent and is not on screen. Hits sit left of a horizontal splitter,
    // the preview right, the buttons below.
    ui.tabSearchFiles = new QWidget();
    ui.tabSearchFiles->setObjectName("tabSearchFiles");
    QVBoxLayout* SearchPreviewHBoxLayout = new QVBoxLayout(ui.tabSearchFiles);
    SearchPreviewHBoxLayout->setObjectName("SearchPreviewHBoxLayout");
    ui.SearchSplitter = new QSplitter(Qt::Horizontal, ui.tabSearchFiles);
    ui.SearchSplitter->setObjectName("SearchSplitter");
    ui.SearchSplitter->setChildrenCollapsible(false);
    ui.SearchFilesTreeWidget = NewList(ui.SearchSplitter, "SearchFilesTreeWidget");
    // With collapsing off, the minimums of 400 and 300 pixels hold; with handle and margins they
    // fit under the page's minimum width of 760.
    ui.SearchFilesTreeWidget->setMinimumWidth(400);
    ui.SearchFilesTreeWidget->header()->setHighlightSections(false);
    ui.SplitSearchPreview = new CFilePreviewSplit(ui.SearchSplitter);
    ui.SplitSearchPreview->setObjectName("SplitSearchPreview");
    ui.SplitSearchPreview->setMinimumWidth(300);
    // Spare width goes two parts to the hits and one to the preview.
    ui.SearchSplitter->setStretchFactor(0, 2);
    ui.SearchSplitter->setStretchFactor(1, 1);
    SearchPreviewHBoxLayout->addWidget(ui.SearchSplitter, 1);
    QHBoxLayout* SearchSelectHBoxLayout = new QHBoxLayout();
    SearchSelectHBoxLayout->setObjectName("SearchSelectHBoxLayout");
    ui.pushButtonSearchSelectAll = NewButton(ui.tabSearchFiles, "pushButtonSearchSelectAll");
    ui.pushButtonSearchUnSelect = NewButton(ui.tabSearchFiles, "pushButtonSearchUnSelect");
    ui.pushButtonSearchSplit = NewButton(ui.tabSearchFiles, "pushButtonSearchSplit");
    ui.pushButtonSearchList = NewButton(ui.tabSearchFiles, "pushButtonSearchList");
    SearchSelectHBoxLayout->addWidget(ui.pushButtonSearchSelectAll);
    SearchSelectHBoxLayout->addWidget(ui.pushButtonSearchUnSelect);
    SearchSelectHBoxLayout->addStretch(1);
    SearchSelectHBoxLayout->addWidget(ui.pushButtonSearchSplit);
    SearchSelectHBoxLayout->addWidget(ui.pushButtonSearchList);
    SearchPreviewHBoxLayout->addLayout(SearchSelectHBoxLayout);
}

// Selected size and target line.
void SetUpTargetLines(Ui_BuildTreePage& ui, QVBoxLayout* verticalLayout_2)
{
    // Needs ui.frame to exist; setupUi calls this after adding the tab widget, so these two rows
    // sit under the tabs.
    QHBoxLayout* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    ui.labelSelFileSize = new QLabel(Tr("Selected file(s) size: "), ui.frame);
    ui.labelSelFileSize->setObjectName("labelSelFileSize");
    ui.labelFileSize = new QLabel(ui.frame);
    ui.labelFileSize->setObjectName("labelFileSize");
    horizontalLayout_2->addWidget(ui.labelSelFileSize);
    // Stretch 1 lets the value take all width left after its caption.
    horizontalLayout_2->addWidget(ui.labelFileSize, 1);
    verticalLayout_2->addLayout(horizontalLayout_2);
    QHBoxLayout* TargetHBoxLayout = new QHBoxLayout();
    TargetHBoxLayout->setObjectName("TargetHBoxLayout");
    ui.labelSpace = new QLabel(ui.frame);
    ui.labelSpace->setObjectName("labelSpace");
    ui.labelTarget = new QLabel(Tr("Target:"), ui.frame);
    ui.labelTarget->setObjectName("labelTarget");
    ui.labelTarget->setStyleSheet("color: rgb(184, 191, 157);");
    ui.lineEditPath = new QLineEdit(ui.frame);
    ui.lineEditPath->setObjectName("lineEditPath");
    // At most 256 characters can be typed or set; OnNext passes on at most MAX_PATH - 1 of them.
    ui.lineEditPath->setMaxLength(256);
    ui.pushButtonBrowse = NewButton(ui.frame, "pushButtonBrowse");
    TargetHBoxLayout->addWidget(ui.labelSpace);
    TargetHBoxLayout->addWidget(ui.labelTarget);
    TargetHBoxLayout->addWidget(ui.lineEditPath, 1);
    TargetHBoxLayout->addWidget(ui.pushButtonBrowse);
    verticalLayout_2->addLayout(TargetHBoxLayout);
}

} // namespace

// ----- the form ---------------------------------------------------------------------------------

void Ui_BuildTreePage::setupUi(QWidget* pPage)
{
    // Order matters: the frame and its layout come first, then the header row, the note and the
    // tab widget, and only then the helpers, which parent their widgets to frame and add the Files
    // tab to tabWidgetFileTree.
    pPage->setObjectName("BuildTreePage");
    pPage->setWindowTitle(Tr("WizardPage"));
    pPage->setMinimumSize(760, 518);
    pPage->setFont(QFont("Arial"));

    QVBoxLayout* verticalLayout = new QVBoxLayout(pPage);
    verticalLayout->setObjectName("verticalLayout");
    // No margins, so the frame fills the whole page.
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    frame = new QFrame(pPage);
    frame->setObjectName("frame");
    verticalLayout->addWidget(frame);

    QVBoxLayout* verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName("verticalLayout_2");

    QHBoxLayout* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    // Stretch 1 on the text pushes the Search button to the right edge.
    label = new QLabel(Tr("Selected files and target path, then click \"Next\" to recover."), frame);
    label->setObjectName("label");
    label->setStyleSheet("color: rgb(184, 191, 157);");
    pushButtonSearch = NewButton(frame, "pushButtonSearch");
    horizontalLayout->addWidget(label, 1);
    horizontalLayout->addWidget(pushButtonSearch);
    verticalLayout_2->addLayout(horizontalLayout);
    labelScanNote = new QLabel(frame);
    labelScanNote->setObjectName("labelScanNote");
    labelScanNote->setWordWrap(true);
    // Plain text shows whatever is set literally, never as markup; word wrap lets a long note grow
    // taller instead of widening the page.
    labelScanNote->setTextFormat(Qt::PlainText);
    // The rule is keyed to the object name, so it matches this label only.
    labelScanNote->setStyleSheet("QLabel#labelScanNote{background-color: rgb(255, 236, 179); color: rgb(120, 0, 0); "
                                 "border: 1px solid rgb(176, 0, 0); padding: 4px;}");
    // Hidden at first; while hidden it takes no room in the layout.
    labelScanNote->hide();
    verticalLayout_2->addWidget(labelScanNote);

    tabWidgetFileTree = new CRVTabWidget(frame);
    tabWidgetFileTree->setObjectName("tabWidgetFileTree");
    tabWidgetFileTree->setTabsClosable(true);
    // Stretch 1 gives the tab widget all spare height between the rows above and below it.
    verticalLayout_2->addWidget(tabWidgetFileTree, 1);

    // Files first so it takes index 0; the search tab is only built, and the target rows come last
    // so they sit under the tabs.
    SetUpFilesTab(*this);
    SetUpSearchTab(*this);
    SetUpTargetLines(*this, verticalLayout_2);
}
