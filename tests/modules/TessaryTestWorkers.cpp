// The copy-out with its workers gives what a run that writes one file after the other gives: the
// same names for files of alike names, the same message lines in the same order, the same
// files and counts when it is cancelled at a line or stops at a full target. Each case runs the
// same store twice, with four workers and with none, and compares what the progress page and
// the target folder show.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

class TessaryWorkers : public CTessaryTest {
protected:
    // What one run showed: its result, its lines (the target's path as "<target>") and what it
    // left in the target.
    struct SEEN {
        int32_t nResult = -1;
        uint64_t ullFilesFound = 0;
        uint32_t dwState = 0;
        std::vector<std::pair<int32_t, std::string>> vecLines;
        std::map<std::string, std::string> mapTarget;
        uint64_t ullFailedReads = 0;
    };

    // Copies the ticked files into a new folder strName of the scratch folder with nWorkers
    // workers; strCancelOn: a line containing it raises the cancel flag.
    SEEN Run(unsigned nWorkers, const std::string& strName, const std::string& strCancelOn = std::string())
    {
        const std::string strTarget = m_Dir.File(strName);
        EXPECT_EQ(0, mkdir(strTarget.c_str(), 0755));
        return RunInto(nWorkers, strTarget, strCancelOn);
    }

    SEEN RunInto(unsigned nWorkers, const std::string& strTarget, const std::string& strCancelOn = std::string())
    {
        CTestTessary tessary(Access(), "Run", nWorkers);
        MESSAGES messages;
        messages.strCancelOn = strCancelOn;
        const uint64_t ullFailedBefore = rvdplat::FailedReadCount();
        const COPY_OUTCOME outcome = Copy(tessary, &messages, strTarget);
        SEEN seen;
        seen.ullFailedReads = rvdplat::FailedReadCount() - ullFailedBefore;
        seen.nResult = outcome.nResult;
        seen.ullFilesFound = outcome.Progress.ullFilesFound;
        seen.dwState = outcome.Progress.dwState;
        for (auto line : messages.Lines) {
            for (size_t n; (n = line.second.find(strTarget)) != std::string::npos;)
                line.second.replace(n, strTarget.size(), "<target>");
            seen.vecLines.push_back(line);
        }
        // Folders and files as made, with the files' bytes (and times where the store gives them).
        for (const auto& entry : Snapshot(strTarget)) {
            struct stat st;
            const std::string strPath = strTarget + "/" + entry.first;
            if (lstat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                seen.mapTarget[entry.first] = S_ISDIR(st.st_mode) ? "folder" : entry.second;
                continue;
            }
            if (entry.first.find('/') == std::string::npos) {
                // The run's report: its lines, the target's path as above.
                const std::vector<uint8_t> vecBytes = rvdtest::ReadFileBytes(strPath);
                std::string strText(vecBytes.begin(), vecBytes.end());
                for (size_t n; (n = strText.find(strTarget)) != std::string::npos;)
                    strText.replace(n, strTarget.size(), "<target>");
                seen.mapTarget[entry.first] = strText;
                continue;
            }
            seen.mapTarget[entry.first] = std::to_string(st.st_size) + " " +
                                          rvdtest::Sha256Hex(rvdtest::ReadFileBytes(strPath)) +
                                          (m_bTimes ? " " + std::to_string(st.st_mtim.tv_sec) : std::string());
        }
        return seen;
    }

    bool m_bTimes = false; // the files have times of their own

    static std::string Lines(const SEEN& seen)
    {
        std::string str;
        for (const auto& line : seen.vecLines)
            str += std::to_string(line.first) + ": " + line.second + "\n";
        return str;
    }

    static void ExpectSame(const SEEN& one, const SEEN& four)
    {
        EXPECT_EQ(one.nResult, four.nResult);
        EXPECT_EQ(one.ullFilesFound, four.ullFilesFound);
        EXPECT_EQ(static_cast<uint32_t>(PROGRESS_STATE_FINISHED), four.dwState);
        EXPECT_EQ(Lines(one), Lines(four));
        EXPECT_EQ(one.mapTarget, four.mapTarget);
    }

    // The name of file i of a numbered set, whose walk order is its number.
    static std::string Numbered(int i)
    {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "f%03d.bin", i);
        return szName;
    }

    // Last cluster of the test image's partition: a run from one past it lies beyond the disk.
    static constexpr uint64_t kLastCluster = (kImageBytes / kSector - kPartitionStart) / kSectorsPerCluster - 1;
};

// Many files of alike names in one folder, with folders of the same names beside them: files
// whose names are the same, differ in case, turn into the same name once made safe, or are a
// numbered form of another, each get the name a one-by-one run gives them, with their own bytes
// and times.
TEST_F(TessaryWorkers, AlikeNamesComeOutAsOneByOne)
{
    const char* const kNames[] = {"same.txt", "Same.txt", "same (2).txt", "same", "a/b", "a_b", "same (3).txt"};
    CTestTree tree;
    // Children are linked in front: added last to first.
    for (int i = 299; i >= 0; --i) {
        if (i == 150) {
            CFileNode* pFolder = tree.Folder(tree.Root(), "same.txt");
            for (int j = 0; j < 20; ++j) {
                // Times of their own too: a file without them is dated when it is written, which
                // the two runs may do in different seconds.
                corrandtest::CStoreTestProperties* pInner = CTestTree::Props(tree.File(pFolder, kNames[j % 3], 500));
                pInner->SetRuns({{static_cast<uint64_t>(700 + j), 1}});
                pInner->SetTimes(0, (1400000000ULL + 11644473600ULL + j) * 10000000ULL, 0);
            }
            tree.Folder(tree.Root(), "a_b");
        }
        corrandtest::CStoreTestProperties* p = CTestTree::Props(tree.File(tree.Root(), kNames[i % 7], 1000 + i));
        p->SetRuns({{static_cast<uint64_t>(100 + i), 1}});
        p->SetTimes(0, (1500000000ULL + 11644473600ULL + i) * 10000000ULL, 0);
    }
    HandOver(tree);
    TickAll();

    m_bTimes = true;
    const SEEN one = Run(1, "one");
    const SEEN four = Run(4, "four");
    EXPECT_EQ(TESSARY_OK, four.nResult) << Lines(four);
    EXPECT_EQ(320u, four.ullFilesFound);
    ExpectSame(one, four);
    // The numbering went far: 300 files share seven names (and two of them are numbered forms).
    EXPECT_EQ(1u, four.mapTarget.count("Run/Deleted Files/same (40).txt")) << Lines(four);
    EXPECT_EQ(1u, four.mapTarget.count("Run/Deleted Files/a_b (40)"));
}

// A mix of files that give lines (runs past the disk's end, data that covers part of a file, an
// impossible position, an unreadable sector) and files that cannot be written (larger than the
// process may write): the lines come in walk order with the same text, the same files are
// written, and the failing sector costs no more failed reads than in a one-by-one run.
TEST_F(TessaryWorkers, LinesOfWarningsAndFailuresComeInWalkOrder)
{
    const uint64_t ullBadCluster = 100 + (120 * 7) % 1500;
    const uint64_t ullBad = kPartitionStart + ullBadCluster * kSectorsPerCluster + 2;
    LoadTable("bad 0 " + std::to_string(ullBad) + " " + std::to_string(ullBad + 1) + "\n");
    CTestTree tree;
    for (int i = 199; i >= 0; --i) {
        const uint64_t ullCluster = 100 + (static_cast<uint64_t>(i) * 7) % 1500;
        switch (i % 5) {
        case 0:
            CTestTree::Props(tree.File(tree.Root(), Numbered(i), 3000))->SetRuns({{ullCluster, 1}});
            break;
        case 1:
            CTestTree::Props(tree.File(tree.Root(), Numbered(i), 2 * kClusterBytes))
                ->SetRuns({{ullCluster, 1}, {kLastCluster + 1, 1}});
            break;
        case 2:
            CTestTree::Props(tree.File(tree.Root(), Numbered(i), 3 * kClusterBytes))->SetRuns({{ullCluster, 1}});
            break;
        case 3:
            CTestTree::Props(tree.File(tree.Root(), Numbered(i), 20 * kClusterBytes))->SetRuns({{ullCluster, 20}});
            break;
        default:
            CTestTree::Props(tree.File(tree.Root(), Numbered(i), 2 * kClusterBytes))
                ->SetRuns({{1ULL << 62, 1}, {ullCluster, 1}});
            break;
        }
    }
    HandOver(tree);
    TickAll();

    SEEN one, four;
    {
        CFileSizeLimit limit(64 * 1024);
        one = Run(1, "one");
        four = Run(4, "four");
    }
    EXPECT_EQ(TESSARY_ERR_INCOMPLETE, four.nResult) << Lines(four);
    ExpectSame(one, four);
    EXPECT_EQ(160u, four.ullFilesFound);
    EXPECT_NE(std::string::npos, Lines(four).find("\"Deleted Files/f120.bin\": sector " + std::to_string(ullBad) +
                                                  " of disk 0 could not be read"))
        << Lines(four);
    EXPECT_NE(std::string::npos, Lines(four).find("Could not write \"Deleted Files/f198.bin\": File too large."));
    // The first run met the unreadable sector; the second, in the same process, knows it and
    // names it again without a read of it.
    EXPECT_GT(one.ullFailedReads, 0u);
    EXPECT_EQ(0u, four.ullFailedReads);
}

// A cancel raised by the line of the sixtieth file ends the run there, however far the workers
// had gone: the sixty files said are whole, nothing else is left behind, and the count says so.
TEST_F(TessaryWorkers, CancelAtALineKeepsWhatWasSaid)
{
    CTestTree tree;
    // Each file's second cluster lies past the end of the disk: one line per file.
    for (int i = 200; i >= 1; --i)
        CTestTree::Props(tree.File(tree.Root(), Numbered(i), 2 * kClusterBytes))
            ->SetRuns({{static_cast<uint64_t>(100 + i), 1}, {kLastCluster + 1, 1}});
    HandOver(tree);
    TickAll();

    const SEEN one = Run(1, "one", "\"Deleted Files/f060.bin\"");
    const SEEN four = Run(4, "four", "\"Deleted Files/f060.bin\"");
    EXPECT_EQ(TESSARY_ERR_CANCELLED, four.nResult);
    ExpectSame(one, four);
    EXPECT_NE(std::string::npos,
              Lines(four).find("Recovery cancelled: 60 of 200 files were written into \"<target>/Run\"."))
        << Lines(four);
    const auto files = RegularFiles(m_Dir.File("four") + "/Run");
    ASSERT_EQ(60u, files.size());
    for (int i = 1; i <= 60; ++i) {
        std::vector<uint8_t> vecWanted = ImageBytes(ClusterOffset(100 + i), kClusterBytes);
        vecWanted.resize(2 * kClusterBytes, 0);
        EXPECT_EQ(vecWanted, files.at("Deleted Files/" + Numbered(i))) << i;
    }
}

// A cancel from another thread while the workers write: whatever moment it comes at, every file
// left is whole, and the count of the last line and of the progress record is the files left.
TEST_F(TessaryWorkers, CancelFromTheGuiThreadLeavesOnlyWholeFiles)
{
    CTestTree tree;
    for (int i = 400; i >= 1; --i)
        CTestTree::Props(tree.File(tree.Root(), Numbered(i), 3 * kClusterBytes))
            ->SetRuns({{static_cast<uint64_t>(100 + 3 * i), 3}});
    HandOver(tree);
    TickAll();
    CTestTessary tessary(Access(), "Run", 4);
    MESSAGES messages;
    SEARCH_PROGRESS progress{};
    DWORD adwFlags[2] = {0, 0};
    tessary.SetTarget(rvd::Utf8ToUtf16(m_strTarget).c_str(), 0, 0);
    tessary.SetProgressSink(&progress, adwFlags);
    tessary.SetMessageCallback(CollectMessage, &messages);
    std::atomic<bool> bDone{false};
    std::thread watcher([&] {
        while (!bDone.load()) {
            if (__atomic_load_n(&progress.ullFilesFound, __ATOMIC_RELAXED) >= 50) {
                __atomic_store_n(&adwFlags[TESSARY_FLAG_CANCEL], 1u, __ATOMIC_RELAXED);
                break;
            }
        }
    });
    const int32_t nResult = tessary.Run(TESSARY_RUN_COPY);
    bDone = true;
    watcher.join();
    EXPECT_EQ(PROGRESS_STATE_FINISHED, progress.dwState);
    const auto files = RegularFiles(RunPath());
    for (const auto& file : files) {
        const int i = std::stoi(file.first.substr(file.first.rfind('/') + 2, 3));
        EXPECT_EQ(ImageBytes(ClusterOffset(100 + 3 * i), 3 * kClusterBytes), file.second) << file.first;
    }
    EXPECT_EQ(files.size(), progress.ullFilesFound);
    if (nResult == TESSARY_ERR_CANCELLED) {
        EXPECT_TRUE(messages.Has("Recovery cancelled: " + std::to_string(files.size()) + " of 400 files were written"))
            << messages.All();
        EXPECT_GE(files.size(), 50u);
    } else {
        // The whole run was over before the other thread looked.
        EXPECT_EQ(TESSARY_OK, nResult) << messages.All();
        EXPECT_EQ(400u, files.size());
    }
}

// A full target stops the run where a one-by-one run stops: the files that workers wrote past
// that point are not kept (their space let the one-by-one order go on), and the counts are the
// same. Both targets are small tmpfs mounts in a mount namespace of a child process (skipped
// where namespaces cannot be made).
TEST_F(TessaryWorkers, FullTargetStopsAsOneByOne)
{
    // Every tenth file is eight times larger: a worker's small files after it take the space it
    // would have had in a one-by-one run.
    auto clusters = [](int i) -> uint64_t { return i % 10 == 5 ? 16 : 2; };
    CTestTree tree;
    for (int i = 60; i >= 1; --i)
        CTestTree::Props(tree.File(tree.Root(), Numbered(i), clusters(i) * kClusterBytes))
            ->SetRuns({{static_cast<uint64_t>(100 + 16 * i), clusters(i)}});
    HandOver(tree);
    TickAll();
    const std::string strOne = m_Dir.File("one"), strFour = m_Dir.File("four");
    ASSERT_EQ(0, mkdir(strOne.c_str(), 0755));
    ASSERT_EQ(0, mkdir(strFour.c_str(), 0755));
    int afdPipe[2];
    ASSERT_EQ(0, pipe(afdPipe));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(afdPipe[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", strOne.c_str(), "tmpfs", 0, "size=256k") != 0 ||
            mount("tmpfs", strFour.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(77);
        const SEEN one = RunInto(1, strOne);
        const SEEN four = RunInto(4, strFour);
        std::string strReport;
        auto report = [&](const char* pszWhat, const std::string& strOneText, const std::string& strFourText) {
            if (strOneText != strFourText)
                strReport += std::string(pszWhat) + " differ:\n" + strOneText + "--- with workers:\n" + strFourText;
        };
        report("results", std::to_string(one.nResult), std::to_string(four.nResult));
        report("lines", Lines(one), Lines(four));
        std::string strOneFiles, strFourFiles;
        for (const auto& entry : one.mapTarget)
            strOneFiles += entry.first + " " + entry.second + "\n";
        for (const auto& entry : four.mapTarget)
            strFourFiles += entry.first + " " + entry.second + "\n";
        report("files", strOneFiles, strFourFiles);
        const auto files = RegularFiles(strFour + "/Run");
        for (const auto& file : files) {
            const int i = std::stoi(file.first.substr(file.first.rfind('/') + 2, 3));
            if (file.second != ImageBytes(ClusterOffset(100 + 16 * i), clusters(i) * kClusterBytes))
                strReport += file.first + " is not whole\n";
        }
        const std::string strLast = four.vecLines.empty() ? std::string() : four.vecLines.back().second;
        strReport += "result " + std::to_string(four.nResult) + ", " + std::to_string(files.size()) + " files\n" +
                     strLast + "\n";
        (void)!write(afdPipe[1], strReport.data(), strReport.size());
        _exit(0);
    }
    const CHILD_REPORT report = CollectChildReport(pid, afdPipe);
    ASSERT_TRUE(report.bExited);
    if (report.nExit == 77)
        GTEST_SKIP() << "no mount namespace for a small target here";
    ASSERT_EQ(0, report.nExit);
    const std::string& strReport = report.strText;
    EXPECT_EQ(0u, strReport.find("result " + std::to_string(TESSARY_ERR_WRITE) + ", ")) << strReport;
    EXPECT_NE(std::string::npos, strReport.find("The target disk is full, so the recovery stopped: ")) << strReport;
    // 256 KiB hold the run's report (one page) and the first 17 files (f005 and f015 of 64
    // KiB), not the eighteenth.
    EXPECT_NE(std::string::npos, strReport.find(", 17 files\n")) << strReport;
}

} // namespace
