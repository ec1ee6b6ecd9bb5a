/*
 * Checks the process log. An environment override chooses the file, InitLog sets the level, and
 * LogInfo, ReleaseTrace and DebugTrace each write one prefixed line. The fixture points the
 * override at a fresh temporary file before each test and closes the log afterwards. Each test
 * then reads the file back and compares the text after the date, thread and level prefix.
 */
#include "Veskel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::string& strPath)
{
    std::vector<std::string> vecLines;
    std::ifstream file(strPath);
    for (std::string strLine; std::getline(file, strLine);)
        vecLines.push_back(strLine);
    return vecLines;
}

// The text of a line after its "date time [thread] LEVEL " prefix; empty when the prefix is wrong.
std::string TextOf(const std::string& strLine, const char* pszLevel)
{
    // Levels are matched as five-character fields, so INFO carries a trailing space; the thread
    // number sits in brackets after a millisecond timestamp.
    static const std::regex kPrefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] (INFO |TRACE|DEBUG) )");
    std::smatch match;
    // match[1] is compared with the expected level, so a line with a valid prefix but a different
    // level also yields an empty string.
    if (!std::regex_search(strLine, match, kPrefix) || match[1] != pszLevel)
        return std::string();
    return match.suffix();
}

// Points the log at a file of a temporary folder for one test.
class Veskel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strPath = m_dir.File("RVDLog.log");
        // The override is set before any test calls InitLog, so an empty path given to InitLog
        // still logs to this file.
        setenv("RAVENDO_LOG_FILE", m_strPath.c_str(), 1);
    }
    void TearDown() override
    {
        // The log is closed before the variable is removed, so the next test starts with no open
        // log.
        CloseLog();
        unsetenv("RAVENDO_LOG_FILE");
    }
    rvdtest::CTempDir m_dir;
    std::string m_strPath;
};

TEST_F(Veskel, LinesFromManyThreadsArriveWholeAndInOrder)
{
    // Level 2 is used because the threads mix DebugTrace with LogInfo, and the checks below expect
    // every line of both kinds in the file.
    ASSERT_EQ(InitLog("", 2, 0), 1);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // A sector value beyond 32 bits checks that PRId64 arguments are formatted in
                // full.
                const int64_t i64Sector = (int64_t{1} << 40) + i;
                if (i % 2)
                    LogInfo("thread %d line %d sector = %" PRId64 "\r\n", t, i, i64Sector);
                else
                    DebugTrace("thread %d line %d sector = %" PRId64, t, i, i64Sector);
            }
        });
    }
    for (std::thread& thread : vecThreads)
        thread.join();

    const std::vector<std::string> vecLines = ReadLines(m_strPath);
    ASSERT_EQ(vecLines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> vecNext(kThreads, 0);
    for (const std::string& strLine : vecLines) {
        int t = -1, i = -1;
        long long llSector = 0;
        const bool bInfo = strLine.find(" INFO ") != std::string::npos;
        const std::string strText = TextOf(strLine, bInfo ? "INFO " : "DEBUG");
        // All three fields parsing shows that no line was split or interleaved with another
        // thread's text; vecNext then checks that each thread's lines keep their order.
        ASSERT_EQ(std::sscanf(strText.c_str(), "thread %d line %d sector = %lld", &t, &i, &llSector), 3) << strLine;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, vecNext[t]++);
        EXPECT_EQ(bInfo, i % 2 == 1);
        EXPECT_EQ(llSector, (1LL << 40) + i);
        // The trailing "\r\n" passed to LogInfo must not leave a carriage return behind, and it
        // must not add a blank line, or the count of 4000 would fail.
        EXPECT_EQ(strText.find('\r'), std::string::npos);
    }
}

TEST_F(Veskel, LevelLongLinesAndAppending)
{
    ASSERT_EQ(InitLog("", 0, 0), 1);
    LogInfo("first");
    ReleaseTrace("release trace dropped at level 0");
    DebugTrace("debug trace dropped at level 0");
    ASSERT_EQ(InitLog("", 1, 0), 1);
    ReleaseTrace("Error msg:%d", 87);
    DebugTrace("debug trace dropped at level 1");
    const std::string strLong(5000, 'x');
    LogInfo("%s|end", strLong.c_str());
    LogInfo("%s", "");

    const std::vector<std::string> vecLines = ReadLines(m_strPath);
    ASSERT_EQ(vecLines.size(), 4u);
    EXPECT_EQ(TextOf(vecLines[0], "INFO "), "first");
    EXPECT_EQ(TextOf(vecLines[1], "TRACE"), "Error msg:87");
    EXPECT_EQ(TextOf(vecLines[2], "INFO "), strLong + "|end");
    // The empty message is checked by the level marker alone, since TextOf returns an empty string
    // both for empty text and for a bad prefix.
    EXPECT_NE(vecLines[3].find(" INFO "), std::string::npos);
}

TEST_F(Veskel, InitLogPathIsUsedWithoutTheOverride)
{
    // With no override set, the path given to InitLog is the one used.
    unsetenv("RAVENDO_LOG_FILE");
    const std::string strPath = m_dir.File("chosen.log");
    ASSERT_EQ(InitLog(strPath.c_str(), 2, 0), 1);
    LogInfo("Install - %s", "/opt/ravendo/");
    CloseLog();
    const std::vector<std::string> vecLines = ReadLines(strPath);
    ASSERT_EQ(vecLines.size(), 1u);
    EXPECT_EQ(TextOf(vecLines[0], "INFO "), "Install - /opt/ravendo/");

    // A folder that does not exist loses the lines without harm.
    EXPECT_EQ(InitLog(m_dir.File("no/such/folder/RVDLog.log").c_str(), 2, 0), 0);
    // Logging after a failed InitLog must simply drop the line.
    LogInfo("lost");
}

} // namespace
