// What the window says around the files it lists, on real scans of fixture images: the count of
// files the dialog, the page and the log give; which rows are live files and which deleted ones;
// the mark of a file of which nothing is left; the question about a target beside the scanned
// image; a copy-out that wrote nothing; the result page's tooltips and keyboard from the start.
#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "BuildTreePage.h"
#include "DiskTable.h"
#include "EnumDiskPage.h"
#include "ICorrand.h"
#include "ModuleLoader.h"
#include "PartitionTypePage.h"
#include "ProgressPage.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"
#include "ResultRowItem.h"
#include "RvdUiTestSupport.h"
#include "ScanOutcome.h"
#include "ScanWizards.h"
#include "TestSupport.h"

using namespace rvduitest;

namespace {

QString Fixture(const char* pszName)
{
    return QString::fromStdString(rvdtest::FixturePath(pszName));
}

// The program started again with these disks: its own disk table and the engine library's.
void UseDisks(const QStringList& listDisks)
{
    // The engine library is loaded with its module.
    ASSERT_NE(nullptr, CreateModuleInstance(u"Delvar"));
    qputenv("RAVENDO_DISKS", listDisks.join(':').toUtf8());
    rvdplat::ReloadDiskTable();
    void* hEngine = dlopen("libRvdEngine.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, hEngine);
    auto pfnReload = reinterpret_cast<decltype(&RvdReloadDiskTable)>(dlsym(hEngine, "RvdReloadDiskTable"));
    ASSERT_NE(nullptr, pfnReload);
    char szError[512] = {};
    ASSERT_TRUE(pfnReload(szError, sizeof(szError))) << szError;
    dlclose(hEngine);
}

// The first volume row of disk dwDisk, chosen.
bool ChooseVolume(CEnumDiskPage* pPage, DWORD dwDisk)
{
    QTreeWidget* pTree = pPage->DiskTree();
    for (QTreeWidgetItemIterator it(pTree); *it; ++it) {
        PARTITION_INFO_EX* pPart = (*it)->data(0, Qt::UserRole).value<PARTITION_INFO_EX*>();
        if (pPart == nullptr || pPart->dwDiskNumber != dwDisk || pPart->dwFileSystem == FILE_SYSTEM_UNALLOCATED)
            continue;
        pTree->setCurrentItem(*it);
        (*it)->setSelected(true);
        emit pTree->itemClicked(*it, 1);
        return true;
    }
    return false;
}

// Files (not folders) the result store holds for its current result.
uint64_t StoredFileCount()
{
    auto* pStore = static_cast<ICorrand*>(CreateModuleInstance(u"Corrand"));
    if (pStore == nullptr)
        return 0;
    uint64_t ullFiles = 0;
    int32_t nVolumes = 0;
    pStore->GetPartitionCount(&nVolumes);
    for (int32_t v = 0; v < nVolumes; ++v) {
        std::vector<DWORD> vecFolders{0};
        while (!vecFolders.empty()) {
            const DWORD dwFolder = vecFolders.back();
            vecFolders.pop_back();
            for (int32_t nKind : {ENUM_KIND_FOLDERS, ENUM_KIND_FILES}) {
                pStore->StopEnumeration();
                FILE_INFO_EX* pFiles = nullptr;
                int32_t nCount = 0;
                if ((pStore->BeginEnumFiles(dwFolder, &pFiles, &nCount, nKind, static_cast<DWORD>(v)) & 0xFFFF) != 0)
                    continue;
                do {
                    for (int32_t i = 0; i < nCount; ++i) {
                        if (nKind == ENUM_KIND_FOLDERS)
                            vecFolders.push_back(pFiles[i].dwRecordNumber);
                        else
                            ++ullFiles;
                    }
                } while ((pStore->GetNextFiles(&pFiles, &nCount) & 0xFFFF) == 0 && nCount > 0);
                pStore->EndEnumFiles();
            }
        }
    }
    return ullFiles;
}

struct SHOWN_ROW {
    QString strPath; // below the volume row, '/'-separated
    QString strType;
    QString strToolTip;
    bool bItalic = false;
};

// Every file row the result page shows, folder by folder, as the user opens them.
std::vector<SHOWN_ROW> ShownRows(CBuildTreePage* pPage)
{
    std::vector<SHOWN_ROW> vecRows;
    std::vector<std::pair<QTreeWidgetItem*, QString>> vecFolders;
    for (int i = 0; i < pPage->FloderTreeWidget->topLevelItemCount(); ++i)
        vecFolders.emplace_back(pPage->FloderTreeWidget->topLevelItem(i), QString());
    while (!vecFolders.empty()) {
        const auto folder = vecFolders.back();
        vecFolders.pop_back();
        pPage->tabWidgetFileTree->setCurrentIndex(0);
        pPage->OpenFolder(folder.first);
        for (int i = 0; i < folder.first->childCount(); ++i)
            vecFolders.emplace_back(folder.first->child(i), folder.second + "/" + folder.first->child(i)->text(0));
        for (int i = 0; i < pPage->FilesTreeWidget->topLevelItemCount(); ++i) {
            QTreeWidgetItem* pRow = pPage->FilesTreeWidget->topLevelItem(i);
            SHOWN_ROW row;
            row.strPath = folder.second + "/" + pRow->text(RESULT_COLUMN_NAME);
            row.strType = pRow->text(RESULT_COLUMN_TYPE);
            row.strToolTip = pRow->toolTip(RESULT_COLUMN_NAME);
            row.bItalic = pRow->font(RESULT_COLUMN_NAME).italic();
            vecRows.push_back(row);
        }
    }
    return vecRows;
}

QString LastLogCount()
{
    QFile log(WorkDir() + "/RVDLog.log");
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const QString strLog = QString::fromUtf8(log.readAll());
    QString strCount;
    QRegularExpressionMatchIterator it =
        QRegularExpression("Scan ended with 0x[0-9a-f]+, (\\d+) files found\\.").globalMatch(strLog);
    while (it.hasNext())
        strCount = it.next().captured(1);
    return strCount;
}

QStringList EntriesOf(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Ticks the volume row, names the target and presses Next; the copy-out page once it has ended.
CProgressPage* CopyOutAll(CWizard* pWizard, const QString& strTarget, QStringList* plistAsked)
{
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(pWizard));
    EXPECT_NE(nullptr, pPage);
    if (pPage == nullptr)
        return nullptr;
    QTreeWidgetItem* pVolume = pPage->FloderTreeWidget->topLevelItem(0);
    EXPECT_NE(nullptr, pVolume);
    if (pVolume == nullptr)
        return nullptr;
    pVolume->setCheckState(0, Qt::Checked);
    pPage->TickFolderRow(pVolume);
    pPage->lineEditPath->setText(strTarget);
    {
        CMessageBoxWatcher watcher(QMessageBox::Yes);
        pWizard->OnNext();
        *plistAsked = watcher.Texts();
    }
    auto* pProgress = dynamic_cast<CProgressPage*>(CurrentPage(pWizard));
    EXPECT_NE(nullptr, pProgress);
    if (pProgress == nullptr)
        return nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pProgress->IsRunning(); }, 60000));
    return pProgress;
}

// A complete scan of a FAT volume with folders, live files and deleted ones: the count the scan
// ends with is that of the files listed (folders apart), in the outcome, the log and the rows;
// every row says whether its file is a live one or a deleted one, as the manifest has it; the
// shown page takes the keyboard, and a row's tooltip shows without any dialog opened first.
TEST(TruthfulWindow, CompleteScanCountsItsFilesAndTellsLiveFromDeleted)
{
    CCompleteScanWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    ASSERT_TRUE(ChooseVolume(wizard.DiskPage(), 0));
    wizard.OnNext();
    ASSERT_EQ(2, CurrentIndex(&wizard));
    {
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        ASSERT_EQ(0, GetLastScanOutcome().nResult) << watcher.Texts().join("|").toStdString();
    }
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
    ASSERT_NE(nullptr, pPage);

    // The page has the keyboard: the user types the target without clicking a dialog first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &wizard; }, 5000));
    QWidget* pFocus = QApplication::focusWidget();
    ASSERT_NE(nullptr, pFocus);
    EXPECT_TRUE(pPage->isAncestorOf(pFocus)) << pFocus->objectName().toStdString();

    const std::vector<SHOWN_ROW> vecRows = ShownRows(pPage);
    const uint64_t ullStored = StoredFileCount();
    EXPECT_EQ(ullStored, vecRows.size());
    EXPECT_EQ(ullStored, GetLastScanOutcome().ullFilesFound);
    EXPECT_EQ(QString::number(ullStored), LastLogCount());

    // Live and deleted, by name: a deleted FAT entry without a long name lost its first letter.
    std::set<QString> setLive, setDeleted;
    for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest("fat16.img")) {
        if (entry.bDirectory)
            continue;
        const QString strName = QString::fromStdString(entry.strPath).section('/', -1);
        (entry.bDeleted ? setDeleted : setLive).insert(strName.mid(1));
    }
    size_t nLive = 0, nDeleted = 0;
    for (const SHOWN_ROW& row : vecRows) {
        const QString strTail = row.strPath.section('/', -1).mid(1);
        const bool bLiveName = setLive.count(strTail) != 0, bDeletedName = setDeleted.count(strTail) != 0;
        if (bLiveName == bDeletedName)
            continue;
        if (bLiveName) {
            ++nLive;
            EXPECT_TRUE(row.strType.endsWith(", existing"))
                << row.strPath.toStdString() << ": " << row.strType.toStdString();
            EXPECT_FALSE(row.bItalic) << row.strPath.toStdString();
        } else {
            ++nDeleted;
            EXPECT_TRUE(row.strType.endsWith(", deleted"))
                << row.strPath.toStdString() << ": " << row.strType.toStdString();
            EXPECT_TRUE(row.bItalic) << row.strPath.toStdString();
        }
    }
    EXPECT_GT(nLive, 0u);
    EXPECT_GT(nDeleted, 0u);

    // A row's tooltip shows on the page as it is, the mouse merely resting on the row.
    pPage->tabWidgetFileTree->setCurrentIndex(0);
    QTreeWidgetItem* pRow = pPage->FilesTreeWidget->topLevelItem(0);
    if (pRow == nullptr) {
        pPage->OpenFolder(pPage->FloderTreeWidget->topLevelItem(0)->child(0));
        pRow = pPage->FilesTreeWidget->topLevelItem(0);
    }
    ASSERT_NE(nullptr, pRow);
    QWidget* pViewport = pPage->FilesTreeWidget->viewport();
    pPage->FilesTreeWidget->scrollToItem(pRow);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pViewport->rect().intersects(pPage->FilesTreeWidget->visualItemRect(pRow)); }, 5000));
    // The part of the row's name cell in sight.
    QRect rectName = pPage->FilesTreeWidget->visualItemRect(pRow);
    QHeaderView* pHeader = pPage->FilesTreeWidget->header();
    rectName.setLeft(pHeader->sectionViewportPosition(RESULT_COLUMN_NAME));
    rectName.setWidth(pHeader->sectionSize(RESULT_COLUMN_NAME));
    const QPoint ptRow = pViewport->rect().intersected(rectName).center();
    // The mouse moves over the row with no button down, as the window system hands it over.
    ASSERT_TRUE(pViewport->isVisible());
    ASSERT_TRUE(pViewport->rect().contains(ptRow)) << pViewport->width() << "x" << pViewport->height();
    for (const QPoint& pt : {ptRow - QPoint(3, 0), ptRow})
        QTest::mouseMove(wizard.windowHandle(), pViewport->mapTo(&wizard, pt));
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_EQ(pRow->toolTip(RESULT_COLUMN_NAME), QToolTip::text());
}

// Run with RVD_TEST_DISKS naming fat12-gone.img: a deleted photo whose first cluster a folder
// took and whose other clusters a later photo took. Its row says that nothing of it is left, not
// "may", and its copy is named so and said so in the report.
TEST(TruthfulWindow, AFileWithNoClusterOfItsOwnIsMarkedSo)
{
    if (!qgetenv("RVD_TEST_DISKS").endsWith("fat12-gone.img"))
        GTEST_SKIP() << "needs RVD_TEST_DISKS=fat12-gone.img";
    CQuickScanWizard wizard;
    ASSERT_TRUE(ChooseVolume(wizard.DiskPage(), 0));
    {
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        ASSERT_EQ(0, GetLastScanOutcome().nResult) << watcher.Texts().join("|").toStdString();
    }
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
    ASSERT_NE(nullptr, pPage);
    const std::vector<SHOWN_ROW> vecRows = ShownRows(pPage);
    const SHOWN_ROW* pGone = nullptr;
    QStringList listShown;
    for (const SHOWN_ROW& row : vecRows) {
        listShown << row.strPath;
        if (row.strPath.endsWith("MG_0002.JPG"))
            pGone = &row;
    }
    ASSERT_NE(nullptr, pGone) << listShown.join("|").toStdString();
    EXPECT_TRUE(pGone->strToolTip.contains("every one of its clusters")) << pGone->strToolTip.toStdString();
    EXPECT_FALSE(pGone->strToolTip.contains("may")) << pGone->strToolTip.toStdString();
    EXPECT_TRUE(pGone->strType.endsWith(", deleted")) << pGone->strType.toStdString();

    rvdtest::CTempDir target;
    QStringList listAsked;
    CProgressPage* pProgress = CopyOutAll(&wizard, QString::fromStdString(target.Path()), &listAsked);
    ASSERT_NE(nullptr, pProgress);
    const QString strText = pProgress->MessageView()->toPlainText();
    EXPECT_TRUE(strText.contains("nothing of this file is left")) << strText.toStdString();
    bool bNamed = false;
    for (QDirIterator it(pProgress->RecoveryPath(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bNamed |= it.next().endsWith("MG_0002 (not its own bytes).JPG");
    EXPECT_TRUE(bNamed) << strText.toStdString();
}

// A target folder beside the scanned image, on the host's file system, is no folder on the
// scanned volume: no question. The image gone before the copy-out: the page says that nothing
// was written, with no full bar and no link to a result, and the report with the reason is kept
// in the target.
TEST(TruthfulWindow, TargetBesideTheImageAndAVanishedImage)
{
    rvdtest::CTempDir dir;
    const QString strImage = QString::fromStdString(dir.File("stick.img"));
    ASSERT_TRUE(QFile::copy(Fixture("fat16.img"), strImage));
    UseDisks({strImage});
    {
        CQuickScanWizard wizard;
        ASSERT_TRUE(ChooseVolume(wizard.DiskPage(), 0));
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        ASSERT_EQ(0, GetLastScanOutcome().nResult) << watcher.Texts().join("|").toStdString();
        const QString strTarget = QString::fromStdString(dir.File("beside"));
        ASSERT_TRUE(QDir().mkpath(strTarget));
        QStringList listAsked;
        CProgressPage* pProgress = CopyOutAll(&wizard, strTarget, &listAsked);
        EXPECT_TRUE(listAsked.isEmpty()) << listAsked.join("|").toStdString();
        ASSERT_NE(nullptr, pProgress);
        EXPECT_EQ(100, pProgress->progressBar->value());
        EXPECT_TRUE(pProgress->MessageView()->toPlainText().contains("View recovery result"));
    }

    ASSERT_EQ(0, ::rename(strImage.toUtf8().constData(), (strImage + ".moved").toUtf8().constData()));
    CContinueScanWizard wizard;
    const QString strTarget = QString::fromStdString(dir.File("after"));
    ASSERT_TRUE(QDir().mkpath(strTarget));
    QStringList listAsked;
    CProgressPage* pProgress = CopyOutAll(&wizard, strTarget, &listAsked);
    ASSERT_NE(nullptr, pProgress);
    SaveScreenshot(&wizard, "copy-out-nothing-written");
    const QString strText = pProgress->MessageView()->toPlainText();
    EXPECT_TRUE(strText.contains("No file was written.")) << strText.toStdString();
    EXPECT_FALSE(strText.contains("View recovery result")) << strText.toStdString();
    EXPECT_EQ("Nothing was recovered", pProgress->progressBar->format());
    EXPECT_LT(pProgress->progressBar->value(), 100);

    // The target holds the report and nothing else; the report says why.
    const QStringList listEntries = EntriesOf(strTarget);
    ASSERT_EQ(1, listEntries.size()) << listEntries.join("|").toStdString();
    EXPECT_TRUE(listEntries[0].endsWith(" report.txt")) << listEntries[0].toStdString();
    EXPECT_EQ(QDir(strTarget).filePath(listEntries[0]), pProgress->ReportPath());
    QFile report(pProgress->ReportPath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString strReport = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(strReport.contains("cannot be opened now")) << strReport.toStdString();
    EXPECT_TRUE(strReport.contains("no file was written")) << strReport.toStdString();
    EXPECT_TRUE(strText.contains("These lines are kept in " + pProgress->ReportPath())) << strText.toStdString();
}

} // namespace
