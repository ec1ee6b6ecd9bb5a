// The whole-disk scan started from the window, as a new user runs it (no options file): Complete
// Scan, the disk's row, Next, "Recommand", Next, everything ticked and copied out. It must give the
// same files, byte for byte, as rvd-bench --mode disk on the same image (which takes its scan
// settings from the same options), without and with the search for carved files.
// Run as its own test with RVD_TEST_DISKS naming one disk image, and RVD_TEST_RAW=1 for the search
// for carved files; skipped in the run on the shared disks. RVD_TEST_DEAD_HEAD=N makes the disk's
// first N sectors unreadable (its partition table with them), for the window through a device
// table and for rvd-bench through --bad: both say the table could not be read, and both give back
// every file of the partitions behind it. One scan per process: the folders the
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
#include <set>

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
std::map<QString, QByteArray> ScanDiskFromTheWindow(bool bRaw, const QString& strTarget, const QString& strShot,
                                                    bool bTableUnread)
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
    QString strRow;
    for (int nColumn = 0; nColumn < pDisk->columnCount(); ++nColumn)
        strRow += pDisk->text(nColumn) + "|";
    EXPECT_EQ(bTableUnread, strRow.contains("The partition table could not be read")) << strRow.toStdString();
    pTree->setCurrentItem(pDisk);
    pDisk->setSelected(true);
    emit pTree->itemClicked(pDisk, 1);
    wizard.DiskPage()->RawCheckBox()->setChecked(bRaw);
    wizard.OnNext();
    EXPECT_EQ(CurrentIndex(&wizard), 2) << "the file-system page";
    {
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        // A failing disk is told at the scan's end: what could not be read; a sound one tells nothing.
        if (bTableUnread)
            EXPECT_TRUE(watcher.Texts().join("|").contains("could not be read"))
                << watcher.Texts().join("|").toStdString();
        else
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
std::map<QString, QByteArray> ScanDiskFromTheCommandLine(const QString& strImage, bool bRaw, const QString& strTarget,
                                                         uint64_t ullDeadHead)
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
    if (ullDeadHead > 0)
        listArgs << "--bad" << QString("0-%1").arg(ullDeadHead);
    bench.start(QString::fromStdString(rvdtest::OutputDir()) + "/rvd-bench", listArgs);
    EXPECT_TRUE(bench.waitForFinished(120000));
    const QString strErr = QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(bench.exitCode(), 0) << strErr.toStdString();
    EXPECT_EQ(ullDeadHead > 0, strErr.contains("could not be read")) << strErr.toStdString();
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
    // The failing disk through a device table, read by the modules when they are first loaded.
    const uint64_t ullDeadHead = qEnvironmentVariable("RVD_TEST_DEAD_HEAD").toULongLong();
    rvdtest::CTempDir tableDir;
    if (ullDeadHead > 0) {
        const QString strTable = QString::fromStdString(tableDir.File("failing.table"));
        QFile table(strTable);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(QString("disk \"%1\"\nbad 0 0 %2\n").arg(strImage).arg(ullDeadHead).toUtf8());
        table.close();
        qputenv("RAVENDO_DEVICE_TABLE", strTable.toUtf8());
    }
    {
        SCOPED_TRACE(bRaw ? "with carved files" : "file systems only");
        rvdtest::CTempDir window, line;
        const QString strWindow = QString::fromStdString(window.Path());
        const QString strLine = QString::fromStdString(line.Path());
        const std::map<QString, QByteArray> fromWindow = ScanDiskFromTheWindow(
            bRaw, strWindow, "whole-disk-result-" + strName + (bRaw ? "-raw" : ""), ullDeadHead > 0);
        const std::map<QString, QByteArray> fromLine = ScanDiskFromTheCommandLine(strImage, bRaw, strLine, ullDeadHead);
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
        // Behind a dead head every live file of every partition comes back, with its bytes.
        if (ullDeadHead > 0) {
            std::set<std::string> setCopied;
            for (const auto& [strPath, abyHash] : fromWindow)
                setCopied.insert(abyHash.toHex().toStdString());
            const std::string strFixture = QFileInfo(strImage).fileName().toStdString();
            for (const rvdtest::PartitionEntry& p : rvdtest::ReadPartitions(strFixture)) {
                if (p.strFileSystem != "fat32" && p.strFileSystem != "ntfs")
                    continue;
                int nLive = 0;
                for (const rvdtest::ManifestEntry& e : rvdtest::ReadManifest(strFixture, p.nIndex)) {
                    if (e.bDirectory || e.bDeleted || e.nSize == 0)
                        continue;
                    ++nLive;
                    EXPECT_EQ(1u, setCopied.count(e.strSha256))
                        << p.strFileSystem << " " << e.strPath << " is not copied from the window";
                }
                EXPECT_GT(nLive, 0) << p.strFileSystem;
            }
        }
    }
    EXPECT_FALSE(QFile::exists(OptionsFilePath())) << "a scan writes no options";
}

} // namespace
