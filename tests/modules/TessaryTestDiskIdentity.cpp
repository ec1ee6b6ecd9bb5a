// The disk a result was read from, identified when the result is stored and checked before any
// of it is read back: another disk under its number, a disk that is gone, grown or written at the
// sampled sectors gives no file at all (neither a copy nor a preview) and one line saying which
// disk and why. An unreadable sampled sector on the right disk is no reason to refuse; a store
// written before disks were identified still opens and is read with what can be checked.
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>

#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

class TessaryDiskIdentity : public CTessaryTest {
protected:
    // One file of three clusters from cluster 10, handed over from disk 0 and ticked.
    void HandOverOneFile()
    {
        CTestTree tree;
        CTestTree::Props(tree.File(tree.Root(), "a.bin", 3 * kClusterBytes))->SetRuns({{10, 3}});
        HandOver(tree);
        TickAll();
    }

    std::string Canonical(const std::string& strPath) const
    {
        char szPath[PATH_MAX];
        return realpath(strPath.c_str(), szPath) != nullptr ? szPath : strPath;
    }

    // Overwrites one sector of the image with other bytes.
    void WriteSector(uint64_t ullSector)
    {
        std::fstream file(m_strImage, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(ullSector * kSector));
        const std::vector<uint8_t> vecOther(kSector, 0x5A);
        file.write(reinterpret_cast<const char*>(vecOther.data()), kSector);
    }

    // A preview of the handed-over file: its result, and whether it wrote anything.
    int32_t Preview(bool* pbWritten)
    {
        const std::string strPreview = m_Dir.File("preview.tmp");
        unlink(strPreview.c_str());
        CTestTessary tessary(Access());
        tessary.SetTarget(rvd::Utf8ToUtf16(strPreview).c_str(), 3 * kClusterBytes, 0);
        tessary.SetSingleFile(0, Record(0, {"Deleted Files", "a.bin"}));
        const int32_t nResult = tessary.Run(TESSARY_RUN_PREVIEW);
        *pbWritten = Exists(strPreview);
        return nResult;
    }
};

TEST_F(TessaryDiskIdentity, AnotherOrChangedDiskUnderTheScannedNumberGivesNoFile)
{
    const std::string strImage = Canonical(m_strImage);
    const std::string strOther = m_Dir.File("other.img");
    struct CASE {
        const char* pszName;
        std::function<void()> fnChange; // what happened between the scan and the copy-out
        std::string strWhy;
    };
    const CASE cases[] = {
        {"renumbered: the same bytes under another path are disk 0, the scanned image disk 1",
         [&] {
             rvdtest::WriteFileBytes(strOther, rvdtest::ReadFileBytes(m_strImage));
             m_Table.Load("disk " + strOther + "\ndisk " + m_strImage + "\n");
         },
         "disk 0 is now \"" + Canonical(strOther) + "\", not \"" + strImage + "\", which was scanned; \"" + strImage +
             "\" is disk 1 now: scan it again to recover its files."},
        {"gone: no disk at all", [&] { m_Table.Load("# no disks\n"); },
         "disk 0 (\"" + strImage + "\" when it was scanned) is not on this machine now."},
        {"the image file removed", [&] { unlink(m_strImage.c_str()); },
         "disk 0 (\"" + strImage + "\") cannot be opened now (No such file or directory)."},
        {"grown by a sector",
         [&] { std::ofstream(m_strImage, std::ios::app | std::ios::binary) << std::string(kSector, '\0'); },
         "disk 0 (\"" + strImage + "\") has " + std::to_string(kImageBytes / kSector + 1) + " sectors now, " +
             std::to_string(kImageBytes / kSector) + " when it was scanned."},
        {"written at the boot sector's next sector", [&] { WriteSector(kPartitionStart + 1); },
         "disk 0 (\"" + strImage + "\") no longer holds what the scan read at sector " +
             std::to_string(kPartitionStart + 1) + ": it was written to since the scan, or is another disk."},
        {"written at sector 0", [&] { WriteSector(0); },
         "disk 0 (\"" + strImage + "\") no longer holds what the scan read at sector 0"},
    };
    int nCase = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteImage(m_strImage, kImageBytes);
        LoadTable("");
        m_pStore.reset(new corrand::CResultStore(m_Dir.File("results" + std::to_string(nCase++) + ".db")));
        HandOverOneFile();
        c.fnChange();

        CTestTessary tessary(Access());
        MESSAGES messages;
        const COPY_OUTCOME outcome = Copy(tessary, &messages);
        EXPECT_EQ(TESSARY_ERR_INCOMPLETE, outcome.nResult) << messages.All();
        EXPECT_EQ(0u, outcome.Progress.ullFilesFound);
        EXPECT_EQ(PROGRESS_STATE_FINISHED, outcome.Progress.dwState);
        // No run folder: below the target only the report, named after the run folder it would
        // have made, which keeps the reason.
        const auto target = Snapshot(m_strTarget);
        EXPECT_EQ(1u, target.size()) << messages.All();
        EXPECT_EQ(1u, target.count("Run report.txt")) << messages.All();
        EXPECT_EQ(u"Run report.txt", std::u16string(outcome.Progress.szDetail));
        const std::vector<uint8_t> vecReport = FileBytes(m_strTarget + "/Run report.txt");
        const std::string strReport(vecReport.begin(), vecReport.end());
        EXPECT_NE(std::string::npos, strReport.find("The files of volume 1 are not recovered: " + c.strWhy))
            << strReport;
        EXPECT_LT(outcome.Progress.dwPercent, 100u);
        std::remove((m_strTarget + "/Run report.txt").c_str());
        EXPECT_TRUE(messages.Has("The files of volume 1 are not recovered: " + c.strWhy)) << messages.All();
        EXPECT_TRUE(messages.Has("Recovery finished: no file was written. 1 file could not be recovered."))
            << messages.All();
        EXPECT_FALSE(messages.Has("zeros")) << messages.All();

        bool bWritten = true;
        EXPECT_EQ(TESSARY_ERR_NO_SOURCE, Preview(&bWritten));
        EXPECT_FALSE(bWritten);
    }
}

// The disk that was scanned, with a sampled sector unreadable now: the other samples agree, and
// the file (which does not lie there) is copied whole; one that does lie on a bad sector is still
// handled by the bad-sector handling.
TEST_F(TessaryDiskIdentity, AnUnreadableSampledSectorIsNoReasonToRefuse)
{
    HandOverOneFile();
    LoadTable("bad 0 0 1\nbad 0 " + std::to_string(kPartitionStart + 2) + " " + std::to_string(kPartitionStart + 3) +
              "\n");
    CTestTessary tessary(Access());
    MESSAGES messages;
    EXPECT_EQ(TESSARY_OK, Copy(tessary, &messages).nResult) << messages.All();
    EXPECT_EQ(ImageBytes(ClusterOffset(10), 3 * kClusterBytes), FileBytes(RunPath("Deleted Files/a.bin")));
    bool bWritten = false;
    EXPECT_EQ(TESSARY_OK, Preview(&bWritten));
    EXPECT_TRUE(bWritten);
}

// A store of the version before disks were identified (no table "identity", schema version 3)
// opens with its results; their disk can only be checked for being there, and the copy-out says
// so. A disk of that number that is gone still gives no file.
TEST_F(TessaryDiskIdentity, AStoreWrittenBeforeDisksWereIdentifiedStillOpens)
{
    HandOverOneFile();
    const std::string strDatabase = m_Dir.File("results.db");
    m_pStore.reset();
    corrandtest::MakeOlderStore(strDatabase, 3);
    m_pStore.reset(new corrand::CResultStore(strDatabase));

    STORED_VOLUME volume{};
    ASSERT_EQ(0, Access()->GetVolume(0, &volume));
    EXPECT_FALSE(volume.Identity.bKnown);
    {
        CTestTessary tessary(Access());
        MESSAGES messages;
        EXPECT_EQ(TESSARY_OK, Copy(tessary, &messages).nResult) << messages.All();
        EXPECT_EQ(ImageBytes(ClusterOffset(10), 3 * kClusterBytes), FileBytes(RunPath("Deleted Files/a.bin")));
        EXPECT_TRUE(messages.Has("The files of volume 1 are read as stored, but it was stored by an earlier version, "
                                 "which kept nothing that identifies its disk: only that disk 0 is there and holds a "
                                 "volume at the same place and of the same length was checked."))
            << messages.All();
    }

    m_Table.Load("# no disks\n");
    CTestTessary tessary(Access(), "Run2");
    MESSAGES messages;
    EXPECT_EQ(TESSARY_ERR_INCOMPLETE, Copy(tessary, &messages).nResult) << messages.All();
    EXPECT_FALSE(Exists(m_strTarget + "/Run2"));
    EXPECT_TRUE(messages.Has("The files of volume 1 are not recovered: disk 0, which was scanned, is not on this "
                             "machine now."))
        << messages.All();
}

} // namespace
