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

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("BuildTreePage", pszText);
}

CImagePushButton* NewButton(QWidget* pParent, const char* pszName)
{
    CImagePushButton* pButton = new CImagePushButton(pParent);
    pButton->setObjectName(pszName);
    return pButton;
}

CRVTreeWidget* NewList(QWidget* pParent, const char* pszName)
{
    CRVTreeWidget* pList = new CRVTreeWidget(pParent);
    pList->setObjectName(pszName);
    pList->setColumnCount(RESULT_COLUMN_COUNT);
    pList->setHeaderLabels({Tr("File name"), Tr("File size"), Tr("File type"), Tr("Modification time"),
                            Tr("Create time"), Tr("Last access time"), Tr("FileSize")});
    pList->setRootIsDecorated(false);
    pList->setUniformRowHeights(true);
    pList->setSortingEnabled(true);
    pList->header()->setSortIndicatorShown(true);
    pList->setColumnHidden(RESULT_COLUMN_SIZE_VALUE, true);
    // Texts that do not fit their column lose their middle, so a name keeps its extension.
    pList->setTextElideMode(Qt::ElideMiddle);
    return pList;
}

} // namespace

// ----- the form ---------------------------------------------------------------------------------

void Ui_BuildTreePage::setupUi(QWidget* pPage)
{
    pPage->setObjectName("BuildTreePage");
    pPage->setWindowTitle(Tr("WizardPage"));
    pPage->setMinimumSize(760, 518);
    pPage->setFont(QFont("Arial"));

    QVBoxLayout* verticalLayout = new QVBoxLayout(pPage);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    frame = new QFrame(pPage);
    frame->setObjectName("frame");
    verticalLayout->addWidget(frame);

    QVBoxLayout* verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName("verticalLayout_2");

    QHBoxLayout* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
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
    labelScanNote->setTextFormat(Qt::PlainText);
    labelScanNote->setStyleSheet("QLabel#labelScanNote{background-color: rgb(255, 236, 179); color: rgb(120, 0, 0); "
                                 "border: 1px solid rgb(176, 0, 0); padding: 4px;}");
    labelScanNote->hide();
    verticalLayout_2->addWidget(labelScanNote);

    tabWidgetFileTree = new CRVTabWidget(frame);
    tabWidgetFileTree->setObjectName("tabWidgetFileTree");
    tabWidgetFileTree->setTabsClosable(true);
    verticalLayout_2->addWidget(tabWidgetFileTree, 1);

    // Files tab: folder tree beside the file list (over its preview pane).
    tabBuildFiles = new QWidget();
    tabBuildFiles->setObjectName("tabBuildFiles");
    QVBoxLayout* verticalLayout_3 = new QVBoxLayout(tabBuildFiles);
    verticalLayout_3->setObjectName("verticalLayout_3");
    splitterH = new QSplitter(Qt::Horizontal, tabBuildFiles);
    splitterH->setObjectName("splitterH");
    splitterH->setChildrenCollapsible(false);
    FloderTreeWidget = new CRVTreeWidget(splitterH);
    FloderTreeWidget->setObjectName("FloderTreeWidget");
    FloderTreeWidget->setHeaderHidden(true);
    FloderTreeWidget->setMinimumWidth(200);
    FloderTreeWidget->setFont(QFont("Arial", 8));
    // The one column is as wide as its longest name; a narrow tree scrolls sideways instead of
    // cutting names.
    FloderTreeWidget->header()->setStretchLastSection(false);
    FloderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    QWidget* layoutWidget = new QWidget(splitterH);
    layoutWidget->setObjectName("layoutWidget");
    QVBoxLayout* verticalLayout_4 = new QVBoxLayout(layoutWidget);
    verticalLayout_4->setObjectName("verticalLayout_4");
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    splitterV = new QSplitter(Qt::Vertical, layoutWidget);
    splitterV->setObjectName("splitterV");
    splitterV->setChildrenCollapsible(false);
    FilesTreeWidget = NewList(splitterV, "FilesTreeWidget");
    FilesTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    SplitFilePreview = new CFilePreviewSplit(splitterV);
    SplitFilePreview->setObjectName("SplitFilePreview");
    SplitFilePreview->setMinimumHeight(205);
    splitterV->setStretchFactor(0, 1);
    splitterV->setStretchFactor(1, 2);
    verticalLayout_4->addWidget(splitterV, 1);
    QHBoxLayout* SelectHBoxLayout = new QHBoxLayout();
    SelectHBoxLayout->setObjectName("SelectHBoxLayout");
    pushButtonSelectAll = NewButton(layoutWidget, "pushButtonSelectAll");
    pushButtonUnSelect = NewButton(layoutWidget, "pushButtonUnSelect");
    pushButtonSplit = NewButton(layoutWidget, "pushButtonSplit");
    pushButtonList = NewButton(layoutWidget, "pushButtonList");
    SelectHBoxLayout->addWidget(pushButtonSelectAll);
    SelectHBoxLayout->addWidget(pushButtonUnSelect);
    SelectHBoxLayout->addStretch(1);
    SelectHBoxLayout->addWidget(pushButtonSplit);
    SelectHBoxLayout->addWidget(pushButtonList);
    verticalLayout_4->addLayout(SelectHBoxLayout);
    splitterH->setStretchFactor(0, 1);
    splitterH->setStretchFactor(1, 3);
    verticalLayout_3->addWidget(splitterH);
    tabWidgetFileTree->addTab(tabBuildFiles, Tr("Files"));

    // Search tab: hits beside their preview pane; added to the tab widget by the first search.
    tabSearchFiles = new QWidget();
    tabSearchFiles->setObjectName("tabSearchFiles");
    QVBoxLayout* SearchPreviewHBoxLayout = new QVBoxLayout(tabSearchFiles);
    SearchPreviewHBoxLayout->setObjectName("SearchPreviewHBoxLayout");
    SearchSplitter = new QSplitter(Qt::Horizontal, tabSearchFiles);
    SearchSplitter->setObjectName("SearchSplitter");
    SearchSplitter->setChildrenCollapsible(false);
    SearchFilesTreeWidget = NewList(SearchSplitter, "SearchFilesTreeWidget");
    SearchFilesTreeWidget->setMinimumWidth(400);
    SearchFilesTreeWidget->header()->setHighlightSections(false);
    SplitSearchPreview = new CFilePreviewSplit(SearchSplitter);
    SplitSearchPreview->setObjectName("SplitSearchPreview");
    SplitSearchPreview->setMinimumWidth(300);
    SearchSplitter->setStretchFactor(0, 2);
    SearchSplitter->setStretchFactor(1, 1);
    SearchPreviewHBoxLayout->addWidget(SearchSplitter, 1);
    QHBoxLayout* SearchSelectHBoxLayout = new QHBoxLayout();
    SearchSelectHBoxLayout->setObjectName("SearchSelectHBoxLayout");
    pushButtonSearchSelectAll = NewButton(tabSearchFiles, "pushButtonSearchSelectAll");
    pushButtonSearchUnSelect = NewButton(tabSearchFiles, "pushButtonSearchUnSelect");
    pushButtonSearchSplit = NewButton(tabSearchFiles, "pushButtonSearchSplit");
    pushButtonSearchList = NewButton(tabSearchFiles, "pushButtonSearchList");
    SearchSelectHBoxLayout->addWidget(pushButtonSearchSelectAll);
    SearchSelectHBoxLayout->addWidget(pushButtonSearchUnSelect);
    SearchSelectHBoxLayout->addStretch(1);
    SearchSelectHBoxLayout->addWidget(pushButtonSearchSplit);
    SearchSelectHBoxLayout->addWidget(pushButtonSearchList);
    SearchPreviewHBoxLayout->addLayout(SearchSelectHBoxLayout);

    // Selected size and target line.
    QHBoxLayout* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    labelSelFileSize = new QLabel(Tr("Selected file(s) size: "), frame);
    labelSelFileSize->setObjectName("labelSelFileSize");
    labelFileSize = new QLabel(frame);
    labelFileSize->setObjectName("labelFileSize");
    horizontalLayout_2->addWidget(labelSelFileSize);
    horizontalLayout_2->addWidget(labelFileSize, 1);
    verticalLayout_2->addLayout(horizontalLayout_2);
    QHBoxLayout* TargetHBoxLayout = new QHBoxLayout();
    TargetHBoxLayout->setObjectName("TargetHBoxLayout");
    labelSpace = new QLabel(frame);
    labelSpace->setObjectName("labelSpace");
    labelTarget = new QLabel(Tr("Target:"), frame);
    labelTarget->setObjectName("labelTarget");
    labelTarget->setStyleSheet("color: rgb(184, 191, 157);");
    lineEditPath = new QLineEdit(frame);
    lineEditPath->setObjectName("lineEditPath");
    lineEditPath->setMaxLength(256);
    pushButtonBrowse = NewButton(frame, "pushButtonBrowse");
    TargetHBoxLayout->addWidget(labelSpace);
    TargetHBoxLayout->addWidget(labelTarget);
    TargetHBoxLayout->addWidget(lineEditPath, 1);
    TargetHBoxLayout->addWidget(pushButtonBrowse);
    verticalLayout_2->addLayout(TargetHBoxLayout);
}
