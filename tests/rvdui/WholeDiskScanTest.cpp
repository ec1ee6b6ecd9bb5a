// The whole-disk scan started from the window, as a new user runs it (no options file): Complete
// Scan, the disk's row, Next, "Recommand", Next, everything ticked and copied out. It must give the
// same files, byte for byte, as rvd-bench --mode disk on the same image (which takes its scan
// settings from the same options), without and with the search for carved files.
// Run as its own test with RVD_TEST_DISKS naming one disk image, and RVD_TEST_RAW=1 for the search
// for carved files; skipped in the run on the shared disks. One scan per process: the folders the
// FAT reader makes up for directories whose entry is lost are numbered by a counter of the
// process, so a second scan of the same disk in one run names them on from where the first left.
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <map>

#include "BuildTreePage.h"
#include "EnumDiskPage.h"
#include "ProgressPage.h"
#include "RVTreeWidget.h"
#include "RvdUiTestSupport.h"
#include "ScanOutcome.h"
#include "ScanWizards.h"
#include "TestSupport.h"
#include "UserFolders.h"

using namespace rvduitest;

namespace {

// Every regular file below a folder: its path below the copy-out's run folder ("Recovered" and
// the time of the run) and the hash of its bytes.
std::map<QString, QByteArray> FilesBelow(const QString& strRoot)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(strRoot, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        QFile file(strPath);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString strRelative = QDir(strRoot).relativeFilePath(strPath);
        // Beside the run folders only their reports: the files recovered lie below them.
        if (!strRelative.contains('/'))
            continue;
        if (strRelative.startsWith("Recovered "))
            strRelative = strRelative.section('/', 1);
        files[strRelative] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return files;
}

// The whole-disk scan of disk 0 through the Complete Scan wizard, and the copy-out of every file
// it lists into strTarget. Returns the files written.
std::map<QString, QByteArray> ScanDiskFromTheWindow(bool bRaw, const QString& strTarget, const QString& strShot)
{
    CCompleteScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pDisk = nullptr;
    for (QTreeWidgetItemIterator it(pTree); *it && pDisk == nullptr; ++it) {
        DISK_INFO_EX* pRecord = (*it)->data(1, Qt::UserRole).value<DISK_INFO_EX*>();
        if (pRecord != nullptr && pRecord->dwDiskNumber == 0)
            pDisk = *it;
    }
    EXPECT_NE(pDisk, nullptr) << "the disk's row";
    if (pDisk == nullptr)
        return {};
    pTree->setCurrentItem(pDisk);
    pDisk->setSelected(true);
    emit pTree->itemClicked(pDisk, 1);
    wizard.DiskPage()->RawCheckBox()->setChecked(bRaw);
    wizard.OnNext();
    EXPECT_EQ(CurrentIndex(&wizard), 2) << "the file-system page";
    {
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        EXPECT_TRUE(watcher.Texts().isEmpty()) << watcher.Texts().join("|").toStdString();
    }
    EXPECT_EQ(GetLastScanOutcome().nResult, 0);
    auto* pPage = dynamic_cast<CBuildTreePage*>(CurrentPage(&wizard));
    EXPECT_NE(pPage, nullptr) << "the result page";
    if (pPage == nullptr)
        return {};
    if (!strShot.isEmpty())
        SaveScreenshot(&wizard, strShot);
    // Every volume row ticked, as the user ticks them.
    for (int i = 0; i < pPage->FloderTreeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pVolume = pPage->FloderTreeWidget->topLevelItem(i);
        pVolume->setCheckState(0, Qt::Checked);
        pPage->TickFolderRow(pVolume);
    }
    pPage->lineEditPath->setText(strTarget);
    {
        CMessageBoxWatcher watcher(QMessageBox::Yes);
        wizard.OnNext();
    }
    auto* pProgress = dynamic_cast<CProgressPage*>(CurrentPage(&wizard));
    EXPECT_NE(pProgress, nullptr) << "the copy-out page";
    for (int i = 0; pProgress != nullptr && pProgress->IsRunning() && i < 1200; ++i)
        QTest::qWait(50);
    return FilesBelow(strTarget);
}

// rvd-bench --mode disk on the image, run in a folder without an options file, copying
// everything it finds into strTarget. Returns the files written.
std::map<QString, QByteArray> ScanDiskFromTheCommandLine(const QString& strImage, bool bRaw, const QString& strTarget)
{
    rvdtest::CTempDir work;
    QProcess bench;
    bench.setWorkingDirectory(QString::fromStdString(work.Path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* pszName : {"RAVENDO_LOG_FILE", "RAVENDO_RESULT_DB", "RVD_BENCH_KEEP_STORE"})
        env.remove(pszName);
    bench.setProcessEnvironment(env);
    QStringList listArgs{strImage, "--mode", "disk", "--copy-to", strTarget};
    if (bRaw)
        listArgs << "--carve";
    bench.start(QString::fromStdString(rvdtest::OutputDir()) + "/rvd-bench", listArgs);
    EXPECT_TRUE(bench.waitForFinished(120000));
    EXPECT_EQ(bench.exitCode(), 0) << bench.readAllStandardError().toStdString();
    return FilesBelow(strTarget);
}

TEST(WholeDiskScanTest, FindsWhatTheCommandLineFinds)
{
    const QString strImage = qEnvironmentVariable("RVD_TEST_DISKS");
    if (strImage.isEmpty() || strImage.contains(':'))
        GTEST_SKIP() << "needs RVD_TEST_DISKS naming one disk image";
    // A new user: no options file where the program keeps it.
    QFile::remove(OptionsFilePath());
    ASSERT_FALSE(QFile::exists(OptionsFilePath()));
    const QString strName = QFileInfo(strImage).completeBaseName();
    const bool bRaw = qEnvironmentVariable("RVD_TEST_RAW") == "1";
    {
        SCOPED_TRACE(bRaw ? "with carved files" : "file systems only");
        rvdtest::CTempDir window, line;
        const QString strWindow = QString::fromStdString(window.Path());
        const QString strLine = QString::fromStdString(line.Path());
        const std::map<QString, QByteArray> fromWindow =
            ScanDiskFromTheWindow(bRaw, strWindow, "whole-disk-result-" + strName + (bRaw ? "-raw" : ""));
        const std::map<QString, QByteArray> fromLine = ScanDiskFromTheCommandLine(strImage, bRaw, strLine);
        EXPECT_FALSE(fromLine.empty()) << "rvd-bench finds files on " << strImage.toStdString();
        EXPECT_EQ(fromWindow.size(), fromLine.size());
        for (const auto& [strPath, abyHash] : fromLine) {
            auto it = fromWindow.find(strPath);
            if (it == fromWindow.end())
                ADD_FAILURE() << strPath.toStdString() << " is copied by rvd-bench, not from the window";
            else
                EXPECT_EQ(it->second, abyHash) << strPath.toStdString() << " differs";
        }
        for (const auto& [strPath, abyHash] : fromWindow)
            if (fromLine.count(strPath) == 0)
                ADD_FAILURE() << strPath.toStdString() << " is copied from the window, not by rvd-bench";
    }
    EXPECT_FALSE(QFile::exists(OptionsFilePath())) << "a scan writes no options";
}

} // namespace
