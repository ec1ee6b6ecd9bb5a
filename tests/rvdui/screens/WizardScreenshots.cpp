// Pictures of every screen a recovery passes through, drawn on an X server of 1366 x 768 (Xvfb):
// the main window, each wizard page, the result page in list and split view with a picture, a
// text, an archive and a sound previewed, the search tab, the preview window and the copy-out
// page, once at the wizard's first size and once at its minimum size; a 1600 x 1200 photo in the
// pane and in the preview window, and the folder dialog that Browse opens; then, at 1366 x 768, the
// result of a new user's whole-disk scan and a whole-disk scan cancelled while it reads. Disk 0 is
// the fixture image of deleted previewable files, disk 1 a blank disk of 8 GiB. Besides the
// pictures the run checks what the pictures are for: at the first size the split view's file list
// shows at least eight rows, and no column of the lists is narrower than its texts; the whole-disk
// scan lists files; the cancelled scan says it is cancelling and leaves no box or dialog behind.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include "BuildTreePage.h"
#include "EnumDiskPage.h"
#include "FilePreview.h"
#include "FilePreviewSplit.h"
#include "MainWnd.h"
#include "ProgressPage.h"
#include "RVTreeWidget.h"
#include "RvdUiTestSupport.h"
#include "ScanOutcome.h"
#include "ScanWizards.h"
#include "SearchFileProgressDlg.h"
#include "UserFolders.h"
#include "SearchDlg.h"
#include "ScreenFit.h"
#include "SearchTypsPage.h"
#include "TestSupport.h"

using namespace rvduitest;

namespace {

// Saves what the window shows on the screen, as "<size>-<name>.png".
void Shoot(QWidget* pWidget, const QString& strSize, const QString& strName)
{
    QTest::qWait(150);
    QApplication::processEvents();
    ASSERT_TRUE(QDir().mkpath(RVD_SCREENSHOT_DIR));
    const QImage image = pWidget->grab().toImage();
    EXPECT_TRUE(image.save(QString(RVD_SCREENSHOT_DIR) + "/" + strSize + "-" + strName + ".png"))
        << strName.toStdString();
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* pParent, const QString& strName)
{
    for (int i = 0; pParent != nullptr && i < pParent->childCount(); ++i)
        if (pParent->child(i)->text(0) == strName)
            return pParent->child(i);
    return nullptr;
}

// A deleted file's row by its name; a deleted FAT short name has lost its first character.
QTreeWidgetItem* RowNamed(QTreeWidget* pList, const QString& strName)
{
    for (int i = 0; i < pList->topLevelItemCount(); ++i) {
        const QString strText = pList->topLevelItem(i)->text(0);
        if (strText == strName ||
            (strText.size() == strName.size() && strText.mid(1).compare(strName.mid(1), Qt::CaseInsensitive) == 0))
            return pList->topLevelItem(i);
    }
    return nullptr;
}

// A click on a row's text in split view: the page previews it in the tab's pane.
void ClickRow(CBuildTreePage* pPage, QTreeWidget* pList, QTreeWidgetItem* pRow)
{
    pList->setCurrentItem(pRow);
    const char* pszSlot = pList == pPage->FilesTreeWidget ? "OnRightItemClicked" : "OnSearchItemClicked";
    QMetaObject::invokeMethod(pPage, pszSlot, Q_ARG(QTreeWidgetItem*, pRow), Q_ARG(int, 1));
    QTest::qWait(300);
}

// Every shown column at least as wide as its header and its texts.
void ExpectColumnsFit(QTreeWidget* pList, const QString& strWhere)
{
    for (int nColumn = 0; nColumn < 6; ++nColumn) {
        if (pList->isColumnHidden(nColumn))
            continue;
        const int nNeeded = std::max(pList->header()->sectionSizeHint(nColumn),
                                     static_cast<QAbstractItemView*>(pList)->sizeHintForColumn(nColumn));
        EXPECT_GE(pList->columnWidth(nColumn), nNeeded) << strWhere.toStdString() << " column " << nColumn;
    }
}

// A photo as a camera takes it, 1600 x 1200, written by Qt's JPEG writer.
QString WritePhoto(rvdtest::CTempDir& dir)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1200);
    sky.setColorAt(0, QColor(120, 180, 235));
    sky.setColorAt(1, QColor(250, 200, 130));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 240, 180));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(1150, 380), 150, 150);
    painter.setBrush(QColor(30, 60, 90));
    painter.drawRect(0, 900, 1600, 300);
    painter.end();
    const QString strPath = QString::fromStdString(dir.File("IMG_2041.tmp"));
    EXPECT_TRUE(image.save(strPath, "JPG"));
    return strPath;
}

// The picture of a preview lies whole in its view.
void ExpectPictureWhole(QGraphicsView* pView, const QString& strWhere)
{
    ASSERT_NE(pView->scene(), nullptr) << strWhere.toStdString();
    ASSERT_FALSE(pView->scene()->items().isEmpty()) << strWhere.toStdString();
    const QRect shown = pView->mapFromScene(pView->scene()->items().first()->sceneBoundingRect()).boundingRect();
    EXPECT_TRUE(pView->viewport()->rect().contains(shown)) << strWhere.toStdString();
}

// Takes a picture of the folder dialog that Browse opens, then closes it.
void ShootBrowseDialog(CBuildTreePage* pPage, const QString& strSize)
{
    bool bShot = false;
    QTimer::singleShot(500, [&]() {
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (pDialog == nullptr)
            return;
        Shoot(pDialog, strSize, "browse-dialog");
        bShot = true;
        pDialog->reject();
    });
    const QString strTarget = pPage->lineEditPath->text();
    QMetaObject::invokeMethod(pPage, "OnBrowse");
    EXPECT_TRUE(bShot) << "the folder dialog of Browse";
    pPage->lineEditPath->setText(strTarget);
}

FilePreview* OpenPreviewWindow(CBuildTreePage* pPage, QTreeWidgetItem* pRow)
{
    pPage->FilesTreeWidget->setCurrentItem(pRow);
    QMetaObject::invokeMethod(pPage, "OnItemDBClicked", Q_ARG(QTreeWidgetItem*, pRow), Q_ARG(int, 1));
    QTest::qWait(300);
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (FilePreview* pWindow = qobject_cast<FilePreview*>(pWidget); pWindow != nullptr && pWindow->isVisible())
            return pWindow;
    return nullptr;
}

void SizeWindow(QWidget* pWindow, bool bMinimum)
{
    if (bMinimum)
        pWindow->resize(pWindow->minimumSizeHint().expandedTo(pWindow->minimumSize()));
    pWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow));
}

void ShootEverything(bool bMinimum)
{
    const QString strSize = bMinimum ? "minimum" : "1366x768";
    {
        CMainWnd wnd;
        wnd.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wnd));
        Shoot(&wnd, strSize, "main-window");
    }

    // Complete Scan: the disk page and the file-system page.
    {
        CCompleteScanWizard wizard;
        SizeWindow(&wizard, bMinimum);
        Shoot(&wizard, strSize, "complete-1-disks");
        QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
        QTreeWidgetItem* pPartition = nullptr;
        for (QTreeWidgetItemIterator it(pTree); *it && pPartition == nullptr; ++it)
            if ((*it)->parent() != nullptr)
                pPartition = *it;
        ASSERT_NE(pPartition, nullptr);
        pTree->setCurrentItem(pPartition);
        pPartition->setSelected(true);
        emit pTree->itemClicked(pPartition, 1);
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        Shoot(&wizard, strSize, "complete-3-file-systems");
    }

    CQuickScanWizard wizard;
    SizeWindow(&wizard, bMinimum);
    if (!bMinimum) {
        // The whole window on the screen, with room for a window manager's title bar above it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(screen.contains(wizard.frameGeometry()));
        EXPECT_TRUE(screen.contains(wizard.geometry().marginsAdded(kAssumedWindowFrame)));
    }
    QTreeWidget* pDisks = wizard.DiskPage()->DiskTree();
    ASSERT_GT(pDisks->topLevelItemCount(), 0);
    QTreeWidgetItem* pVolume = pDisks->topLevelItem(0);
    pDisks->setCurrentItem(pVolume);
    pVolume->setSelected(true);
    emit pDisks->itemClicked(pVolume, 1);
    Shoot(&wizard, strSize, "quick-1-volumes");
    wizard.DiskPage()->TypesCheckBox()->setChecked(true);
    wizard.OnNext();
    ASSERT_EQ(CurrentIndex(&wizard), 1);
    Shoot(&wizard, strSize, "quick-2-types");
    wizard.OnBack();
    wizard.DiskPage()->TypesCheckBox()->setChecked(false);
    {
        CMessageBoxWatcher watcher;
        wizard.OnNext();
    }
    ASSERT_EQ(CurrentIndex(&wizard), 2);
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
    ASSERT_NE(pPage, nullptr);

    // The deleted files, folder by folder, in list view and then in split view.
    QTreeWidgetItem* pRoot = pPage->FloderTreeWidget->topLevelItem(0);
    ASSERT_NE(pRoot, nullptr);
    pPage->OpenFolder(pRoot);
    QTreeWidgetItem* pDeleted = ChildNamed(pRoot, "Deleted Files");
    ASSERT_NE(pDeleted, nullptr);
    pPage->OpenFolder(pDeleted);
    const struct {
        const char* pszFolder;
        const char* pszFile;
        const char* pszShot;
    } previews[] = {{"Pictures", "sunset.png", "result-split-picture"},
                    {"Documents", "shopping list.txt", "result-split-text"},
                    {"Documents", "old letters.zip", "result-split-archive"},
                    {"Music", "chime.wav", "result-split-sound"}};
    pPage->OpenFolder(ChildNamed(pDeleted, "Documents"));
    pPage->OnListMode();
    Shoot(&wizard, strSize, "result-list");
    pPage->OnSplitMode();
    for (const auto& preview : previews) {
        QTreeWidgetItem* pFolder = ChildNamed(pDeleted, preview.pszFolder);
        ASSERT_NE(pFolder, nullptr) << preview.pszFolder;
        pPage->OpenFolder(pFolder);
        QTreeWidgetItem* pRow = RowNamed(pPage->FilesTreeWidget, preview.pszFile);
        ASSERT_NE(pRow, nullptr) << preview.pszFile;
        ClickRow(pPage, pPage->FilesTreeWidget, pRow);
        Shoot(&wizard, strSize, preview.pszShot);
    }
    pPage->SplitFilePreview->StopPlayer();
    // A photo larger than the pane is shown whole in it.
    rvdtest::CTempDir photos;
    const QString strPhoto = WritePhoto(photos);
    pPage->FilesTreeWidget->clearSelection(); // the photo is no row of the fixture's folders
    pPage->SplitFilePreview->SetFileInfo(strPhoto, "IMG_2041.JPG");
    pPage->SplitFilePreview->ShowFile();
    Shoot(&wizard, strSize, "result-split-photo");
    ExpectPictureWhole(pPage->SplitFilePreview->GraphicsView(), strSize + " pane");
    if (!bMinimum) {
        QTreeWidget* pList = pPage->FilesTreeWidget;
        const int nRow = pList->visualItemRect(pList->topLevelItem(0)).height();
        ASSERT_GT(nRow, 0);
        EXPECT_GE(pList->viewport()->height() / nRow, 8) << "rows the split view's file list shows";
        ExpectColumnsFit(pList, "file list");
        EXPECT_GE(pPage->FloderTreeWidget->columnWidth(0),
                  static_cast<QAbstractItemView*>(pPage->FloderTreeWidget)->sizeHintForColumn(0));
    }

    // The preview window: a picture, then a text on its Text and Hex tabs.
    pPage->OpenFolder(ChildNamed(pDeleted, "Pictures"));
    FilePreview* pWindow = OpenPreviewWindow(pPage, RowNamed(pPage->FilesTreeWidget, "sunset.png"));
    ASSERT_NE(pWindow, nullptr);
    Shoot(pWindow, strSize, "preview-window-picture");
    pWindow->close();
    pPage->OpenFolder(ChildNamed(pDeleted, "Documents"));
    pWindow = OpenPreviewWindow(pPage, RowNamed(pPage->FilesTreeWidget, "shopping list.txt"));
    ASSERT_NE(pWindow, nullptr);
    Shoot(pWindow, strSize, "preview-window-text");
    pWindow->TabWidget()->setCurrentIndex(1);
    Shoot(pWindow, strSize, "preview-window-hex");
    pWindow->close();
    {
        FilePreview photoWindow;
        photoWindow.SetFileInfo(strPhoto, "IMG_2041.JPG");
        photoWindow.ShowFile();
        photoWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&photoWindow));
        Shoot(&photoWindow, strSize, "preview-window-photo");
        ExpectPictureWhole(photoWindow.GraphicsView(), strSize + " preview window");
    }

    // The folder dialog of Browse, in the desktop's colours, not the wizard's.
    ShootBrowseDialog(pPage, strSize);

    // The search tab with every deleted file, in split view with the archive previewed.
    SEARCH_CONDITION condition{};
    condition.dwCriteria = SEARCH_BY_NAME;
    condition.szNameMask[0] = u'*';
    pPage->OpenFolder(pDeleted);
    pPage->RunSearch(condition);
    ASSERT_GT(pPage->SearchFilesTreeWidget->topLevelItemCount(), 0);
    if (QTreeWidgetItem* pZip = RowNamed(pPage->SearchFilesTreeWidget, "old letters.zip"))
        ClickRow(pPage, pPage->SearchFilesTreeWidget, pZip);
    Shoot(&wizard, strSize, "result-search");
    if (!bMinimum)
        ExpectColumnsFit(pPage->SearchFilesTreeWidget, "search list");

    // The copy-out of the ticked hits.
    for (int i = 0; i < pPage->SearchFilesTreeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRow = pPage->SearchFilesTreeWidget->topLevelItem(i);
        pRow->setCheckState(0, Qt::Checked);
        pPage->TickSearchRow(pRow);
    }
    rvdtest::CTempDir target;
    pPage->lineEditPath->setText(QString::fromStdString(target.Path()));
    {
        CMessageBoxWatcher watcher(QMessageBox::Yes);
        wizard.OnNext();
    }
    auto* pProgress = dynamic_cast<CProgressPage*>(CurrentPage(&wizard));
    ASSERT_NE(pProgress, nullptr);
    for (int i = 0; pProgress->IsRunning() && i < 600; ++i)
        QTest::qWait(50);
    Shoot(&wizard, strSize, "copy-out");
}

// What the whole screen shows (every window, dialogs and message boxes included), saved as
// "1366x768-<name>.png".
void ShootScreen(const QString& strName)
{
    QApplication::processEvents();
    ASSERT_TRUE(QDir().mkpath(RVD_SCREENSHOT_DIR));
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(image.save(QString(RVD_SCREENSHOT_DIR) + "/1366x768-" + strName + ".png")) << strName.toStdString();
}

// Complete Scan of a whole disk (the row of disk dwDisk), with or without carving, up to the
// file-system page.
void ToFileSystemPage(CCompleteScanWizard& wizard, DWORD dwDisk, bool bRaw)
{
    SizeWindow(&wizard, false);
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pDisk = nullptr;
    for (QTreeWidgetItemIterator it(pTree); *it && pDisk == nullptr; ++it) {
        DISK_INFO_EX* pRecord = (*it)->data(1, Qt::UserRole).value<DISK_INFO_EX*>();
        if (pRecord != nullptr && pRecord->dwDiskNumber == dwDisk)
            pDisk = *it;
    }
    ASSERT_NE(pDisk, nullptr);
    pTree->setCurrentItem(pDisk);
    pDisk->setSelected(true);
    emit pTree->itemClicked(pDisk, 1);
    wizard.DiskPage()->RawCheckBox()->setChecked(bRaw);
    wizard.OnNext();
    ASSERT_EQ(CurrentIndex(&wizard), 2);
}

TEST(WizardScreenshots, WholeDiskScanAndACancelledScan)
{
    // A new user's whole-disk scan of the disk of previewable files: its files are listed.
    QFile::remove(OptionsFilePath());
    {
        CCompleteScanWizard wizard;
        ToFileSystemPage(wizard, 0, false);
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        EXPECT_TRUE(watcher.Texts().isEmpty()) << watcher.Texts().join("|").toStdString();
        EXPECT_EQ(CurrentIndex(&wizard), 3) << "the result page";
        auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
        ASSERT_NE(pPage, nullptr);
        QTreeWidgetItem* pVolume = pPage->FloderTreeWidget->topLevelItem(0);
        ASSERT_NE(pVolume, nullptr);
        pPage->OpenFolder(pVolume);
        if (QTreeWidgetItem* pDeleted = ChildNamed(pVolume, "Deleted Files")) {
            pPage->OpenFolder(pDeleted);
            if (QTreeWidgetItem* pPictures = ChildNamed(pDeleted, "Pictures"))
                pPage->OpenFolder(pPictures);
        }
        Shoot(&wizard, "1366x768", "whole-disk-result");
    }

    // The same scan of the large blank disk with carving on, cancelled while it reads: the dialog
    // says it is cancelling, and afterwards the page stays without a box that claims nothing
    // was found, and no other window stands on the screen.
    CCompleteScanWizard wizard;
    ToFileSystemPage(wizard, 1, true);
    QString strTitle;
    QTimer::singleShot(1000, [&] {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pDlg = qobject_cast<CSearchFileProgressDlg*>(pWidget);
            if (pDlg == nullptr || !pDlg->isVisible())
                continue;
            pDlg->CancelClick();
            strTitle = pDlg->TitleLabel()->text();
            ShootScreen("cancel-1-cancelling");
        }
    });
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    QTest::qWait(1000);
    ShootScreen("cancel-2-after");
    EXPECT_EQ(strTitle, CSearchFileProgressDlg::CancellingText());
    EXPECT_EQ(GetLastScanOutcome().nResult, 264);
    EXPECT_EQ(CurrentIndex(&wizard), 2);
    EXPECT_TRUE(watcher.Texts().isEmpty()) << watcher.Texts().join("|").toStdString();
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (pWidget != &wizard && pWidget->isVisible() && qobject_cast<QDialog*>(pWidget) != nullptr)
            ADD_FAILURE() << "a dialog still stands: " << pWidget->metaObject()->className() << " \""
                          << pWidget->windowTitle().toStdString() << "\"";
}

TEST(WizardScreenshots, FirstSize)
{
    ShootEverything(false);
}

TEST(WizardScreenshots, MinimumSize)
{
    ShootEverything(true);
}

} // namespace
