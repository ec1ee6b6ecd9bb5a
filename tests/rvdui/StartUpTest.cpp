// What the program does around its window: the help file on F1 and the advice when the
// engine runs out of memory.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "CrashHandler.h"
#include "MainWnd.h"
#include "Pubic.h"
#include "RvdUiTestSupport.h"
#include "ScopedEnv.h"
#include "StartUp.h"
#include "TestSupport.h"

namespace {

// A handler for "file" URLs sends each URL that QDesktopServices opens to the catcher, so pressing
// F1 records the URL and no viewer starts. The handler is removed before the asserts, because a
// failing ASSERT returns early and would otherwise leave it installed for later tests.
TEST(StartUpTest, F1OpensTheHelpFileBesideTheProgram)
{
    rvduitest::CUrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    CMainWnd wnd;
    wnd.show();
    QTest::keyClick(&wnd, Qt::Key_F1);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.listUrls.size(), 1);
    EXPECT_TRUE(catcher.listUrls[0].toLocalFile().endsWith("/RVDHelp.html"));
    // The help file must really exist in the test output directory, not only be named in the URL.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(rvdtest::OutputDir()) + "/RVDHelp.html"));
}

// No "file" handler is registered here, so F1 must produce exactly one message box, and its text
// must hold the absolute path of RVDHelp.html under the current directory.
TEST(StartUpTest, WithoutADesktopOpenerHelpSaysWhereTheFileIs)
{
    // The offscreen platform has no opener, as a machine without xdg-open.
    CMainWnd wnd;
    wnd.show();
    rvduitest::CMessageBoxWatcher watcher;
    QTest::keyClick(&wnd, Qt::Key_F1);
    ASSERT_EQ(watcher.Texts().size(), 1);
    EXPECT_TRUE(watcher.Texts()[0].contains(QDir::current().absoluteFilePath("RVDHelp.html")))
        << watcher.Texts()[0].toStdString();
}

TEST(StartUpTest, MissingAndEmptyDiskEntriesAreReported)
{
    rvdtest::CTempDir dir;
    rvdtest::WriteFileBytes(dir.File("empty.img"), {});
    rvdtest::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(512, 0));
    // The three ':'-separated entries are a missing image, a zero-byte one and a 512-byte one.
    // Only the first two are problems, reported in list order.
    const std::string strList = dir.File("gone.img") + ":" + dir.File("empty.img") + ":" + dir.File("disk.img");
    rvdtest::CScopedEnv disks("RAVENDO_DISKS", strList.c_str());
    const QStringList listProblems = CheckDiskEntries();
    ASSERT_EQ(listProblems.size(), 2) << listProblems.join('\n').toStdString();
    EXPECT_TRUE(listProblems[0].startsWith(QString::fromStdString(dir.File("gone.img"))));
    EXPECT_TRUE(listProblems[0].contains("does not exist"));
    EXPECT_TRUE(listProblems[1].contains("empty"));

    // With the variable unset there are no entries, so the check reports nothing.
    rvdtest::CScopedEnv none("RAVENDO_DISKS", nullptr);
    EXPECT_TRUE(CheckDiskEntries().isEmpty());
}

// Only the mapping is pinned: argument 1 must give message 9 and argument 0 must give message 8.
TEST(StartUpTest, OutOfMemoryAdviceDependsOnRawCarving)
{
    EXPECT_EQ(OutOfMemoryMessageNumber(1), 9);
    EXPECT_EQ(OutOfMemoryMessageNumber(0), 8);
}

} // namespace
