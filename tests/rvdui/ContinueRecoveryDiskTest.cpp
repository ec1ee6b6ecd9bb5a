// Continue Recovery after the disks changed: the results of a quick scan are copied out again by
// a later start of the program whose disk table lists other disks. The same disk under the same
// number gives the files; another disk under the scanned disk's number (the disks renumbered),
// or no disk of that number at all, gives no file, and the copy-out page says which disk and why.
// A preview of such a file shows nothing but its failure.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include "BuildTreePage.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"
#include "DiskTable.h"
#include "EnumDiskPage.h"
#include "ProgressPage.h"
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

// A fixture's path as the disk's identity names it: absolute and free of links.
std::string Canonical(const char* pszName)
{
    char szPath[PATH_MAX];
    const std::string strPath = rvdtest::FixturePath(pszName);
    return realpath(strPath.c_str(), szPath) != nullptr ? szPath : strPath;
}

// The environment of a new start of the program with these disks: every copy of the disk table
// in this process reads it again (the program's own, and the engine library's, which the engine
// and the copy-out module read).
void StartAgainWithDisks(const QStringList& listDisks)
{
    qputenv("RAVENDO_DISKS", listDisks.join(':').toUtf8());
    rvdplat::ReloadDiskTable();
    void* hEngine = dlopen("libRvdEngine.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, hEngine) << "the engine library is loaded by the scan";
    // The engine library's copy of the platform layer, reached by its plain C name.
    auto pfnReload = reinterpret_cast<decltype(&RvdReloadDiskTable)>(dlsym(hEngine, "RvdReloadDiskTable"));
    ASSERT_NE(nullptr, pfnReload);
    char szError[512] = {};
    ASSERT_TRUE(pfnReload(szError, sizeof(szError))) << szError;
    dlclose(hEngine);
}

// Quick scan of the first volume of disk dwDisk through the Quick Scan wizard.
void QuickScanDisk(DWORD dwDisk)
{
    CQuickScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pRow = nullptr;
    for (QTreeWidgetItemIterator it(pTree); *it && pRow == nullptr; ++it) {
        PARTITION_INFO_EX* pPart = (*it)->data(0, Qt::UserRole).value<PARTITION_INFO_EX*>();
        if (pPart != nullptr && pPart->dwDiskNumber == dwDisk && pPart->dwFileSystem != FILE_SYSTEM_UNALLOCATED)
            pRow = *it;
    }
    ASSERT_NE(nullptr, pRow);
    pTree->setCurrentItem(pRow);
    pRow->setSelected(true);
    emit pTree->itemClicked(pRow, 1);
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    ASSERT_EQ(0, GetLastScanOutcome().nResult) << watcher.Texts().join("|").toStdString();
}

// Regular files below a folder, with their paths below it.
std::vector<std::string> FilesBelow(const std::string& strRoot)
{
    std::vector<std::string> vecFiles;
    std::vector<std::string> vecStack{""};
    while (!vecStack.empty()) {
        const std::string strRel = vecStack.back();
        vecStack.pop_back();
        DIR* pDir = opendir((strRoot + strRel).c_str());
        if (pDir == nullptr)
            continue;
        while (dirent* pEntry = readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            if (strName == "." || strName == "..")
                continue;
            if (pEntry->d_type == DT_DIR)
                vecStack.push_back(strRel + "/" + strName);
            else
                vecFiles.push_back(strRel + "/" + strName);
        }
        closedir(pDir);
    }
    return vecFiles;
}

struct CONTINUE_OUTCOME {
    std::vector<std::string> vecFiles; // written below the target
    int nTargetEntries = 0;            // entries right below the target (an empty run folder too)
    QString strMessages;               // the copy-out page's lines
    QStringList listPreviewMessages;   // the boxes a preview of the first deleted file showed
};

// Continue Recovery: the kept results, everything ticked, a preview of a deleted file, and the
// copy-out into a fresh folder.
CONTINUE_OUTCOME ContinueRecovery(const QString& strScreenshot = QString())
{
    CONTINUE_OUTCOME outcome;
    rvdtest::CTempDir target;
    CContinueScanWizard wizard;
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
    EXPECT_NE(nullptr, pPage);
    if (pPage == nullptr)
        return outcome;
    QTreeWidgetItem* pVolume = pPage->FloderTreeWidget->topLevelItem(0);
    EXPECT_NE(nullptr, pVolume) << "the kept result is listed";
    if (pVolume == nullptr)
        return outcome;

    pPage->OpenFolder(pVolume);
    for (int i = 0; i < pVolume->childCount(); ++i) {
        if (pVolume->child(i)->text(0) != "Deleted Files")
            continue;
        pPage->OpenFolder(pVolume->child(i));
        for (int j = 0; j < pPage->FilesTreeWidget->topLevelItemCount(); ++j) {
            QTreeWidgetItem* pRow = pPage->FilesTreeWidget->topLevelItem(j);
            if (CBuildTreePage::RowBytes(pRow) == 0)
                continue;
            pPage->tabWidgetFileTree->setCurrentIndex(0);
            pPage->FilesTreeWidget->setCurrentItem(pRow);
            CMessageBoxWatcher watcher;
            pPage->OnPreview();
            outcome.listPreviewMessages = watcher.Texts();
            break;
        }
    }

    pVolume->setCheckState(0, Qt::Checked);
    pPage->TickFolderRow(pVolume);
    pPage->lineEditPath->setText(QString::fromStdString(target.Path()));
    {
        CMessageBoxWatcher watcher(QMessageBox::Yes);
        wizard.OnNext();
    }
    auto* pProgress = dynamic_cast<CProgressPage*>(CurrentPage(&wizard));
    EXPECT_NE(nullptr, pProgress) << "Next leads to the copy-out page";
    if (pProgress == nullptr)
        return outcome;
    // The tick that sees the copy finished stops it and shows the last lines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pProgress->IsRunning(); }, 60000)) << "the copy-out ends";
    outcome.strMessages = pProgress->MessageView() != nullptr ? pProgress->MessageView()->toPlainText() : QString();
    if (!strScreenshot.isEmpty())
        SaveScreenshot(&wizard, strScreenshot);
    outcome.vecFiles = FilesBelow(target.Path());
    DIR* pDir = opendir(target.Path().c_str());
    while (dirent* pEntry = pDir != nullptr ? readdir(pDir) : nullptr)
        outcome.nTargetEntries += std::string(pEntry->d_name) != "." && std::string(pEntry->d_name) != ".." ? 1 : 0;
    if (pDir != nullptr)
        closedir(pDir);
    return outcome;
}

// Nothing was written, but the target keeps the report of the run, which says why; the page
// says that nothing was written in place of a link to a result.
void ExpectOnlyTheReport(const CONTINUE_OUTCOME& outcome)
{
    const std::string strMessages = outcome.strMessages.toStdString();
    EXPECT_EQ(1, outcome.nTargetEntries) << strMessages;
    ASSERT_EQ(1u, outcome.vecFiles.size()) << strMessages;
    const std::string& strReport = outcome.vecFiles[0];
    EXPECT_EQ(std::string::npos, strReport.find('/', 1)) << strReport;
    EXPECT_GT(strReport.size(), std::string(" report.txt").size()) << strReport;
    EXPECT_EQ(" report.txt", strReport.substr(strReport.size() - std::string(" report.txt").size())) << strReport;
    EXPECT_NE(std::string::npos, strMessages.find("No file was written.")) << strMessages;
    EXPECT_EQ(std::string::npos, strMessages.find("View recovery result")) << strMessages;
}

TEST(ContinueRecoveryDisks, TheSameDiskGivesItsFilesAnotherUnderItsNumberGivesNone)
{
    QuickScanDisk(0);
    const QString strFat = Fixture("fat16.img");
    const QString strGpt = Fixture("gpt.img");

    // Started again with the same disks: the files come back.
    const CONTINUE_OUTCOME same = ContinueRecovery();
    EXPECT_FALSE(same.vecFiles.empty()) << same.strMessages.toStdString();
    EXPECT_TRUE(same.listPreviewMessages.isEmpty()) << same.listPreviewMessages.join("|").toStdString();

    // Started again with the disks the other way round: the scanned image is disk 1 now, and
    // disk 0 another image. Nothing is written, and the page says which disk and why.
    StartAgainWithDisks({strGpt, strFat});
    const CONTINUE_OUTCOME swapped = ContinueRecovery("continue-3-disks-renumbered");
    const std::string strMessages = swapped.strMessages.toStdString();
    ExpectOnlyTheReport(swapped);
    const std::string strWhy = "The files of volume 1 are not recovered: disk 0 is now \"" + Canonical("gpt.img") +
                               "\", not \"" + Canonical("fat16.img") + "\", which was scanned; \"" +
                               Canonical("fat16.img") + "\" is disk 1 now: scan it again to recover its files.";
    EXPECT_NE(std::string::npos, strMessages.find(strWhy)) << strMessages;
    EXPECT_NE(std::string::npos, strMessages.find("Recovery finished: no file was written.")) << strMessages;
    EXPECT_EQ(std::string::npos, strMessages.find("written as zeros")) << strMessages;
    // The preview writes nothing either: it shows its failure and no file.
    EXPECT_EQ(QStringList{"Preview failed!"}, swapped.listPreviewMessages);
}

TEST(ContinueRecoveryDisks, ADiskThatIsGoneGivesNoFile)
{
    QuickScanDisk(1);
    // Started again with only the first disk: disk 1 is not there.
    StartAgainWithDisks({Fixture("fat16.img")});
    const CONTINUE_OUTCOME gone = ContinueRecovery();
    const std::string strMessages = gone.strMessages.toStdString();
    ExpectOnlyTheReport(gone);
    EXPECT_NE(std::string::npos,
              strMessages.find("The files of volume 1 are not recovered: disk 1 (\"" + Canonical("gpt.img") +
                               "\" when it was scanned) is not on this machine now."))
        << strMessages;
    EXPECT_NE(std::string::npos, strMessages.find("Recovery finished: no file was written.")) << strMessages;
    EXPECT_EQ(std::string::npos, strMessages.find("written as zeros")) << strMessages;
    EXPECT_EQ(QStringList{"Preview failed!"}, gone.listPreviewMessages);
}

} // namespace
