// Full volumes, where files written after a delete take the freed clusters: a carved photo whose
// first blocks lie just before a live video's (EXT4 written by debugfs), and a deleted video whose
// head now holds another deleted photo's bytes (FAT16 written by mtools). Each is scanned through
// the engine module into the real store, every file is ticked and copied out, and the copies and
// the copy-out's report are checked.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

struct SAMPLE_LINE {
    std::string strRole;
    uint64_t nFirst = 0; // start sector (ext4-full) or size (fat16-head)
    uint64_t nSecond = 0;
    std::string strSha;
    std::string strName;
};

std::vector<SAMPLE_LINE> ReadSampleLines(const std::string& strFile, bool bWithSector)
{
    std::vector<SAMPLE_LINE> lines;
    std::ifstream in(rvdtest::FixturePath(strFile));
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        SAMPLE_LINE line;
        if (bWithSector ? static_cast<bool>(fields >> line.strRole >> line.nFirst >> line.nSecond >> line.strSha)
                        : static_cast<bool>(fields >> line.strRole >> line.nFirst >> line.strSha)) {
            if (!bWithSector)
                std::getline(fields >> std::ws, line.strName);
            lines.push_back(line);
        }
    }
    return lines;
}

class FullVolumes : public CCompleteScanTest<int> {
protected:
    // Complete scan of the whole image as one volume of dwFileSystem, carving the types given,
    // then every file ticked and copied out.
    TICKED_COPY ScanAndCopy(const char* pszImage, DWORD dwFileSystem, std::vector<int32_t> vecTypes,
                            MESSAGES* pMessages)
    {
        CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
        pSettings->m_bScanRaw = vecTypes.empty() ? 0 : 1;
        pSettings->m_vecRawTypes = std::move(vecTypes);
        const std::string strImage = rvdtest::FixturePath(pszImage);
        const uint64_t ullSectors = rvdtest::ReadFileBytes(strImage).size() / kSector;
        rvdtest::PartitionEntry volume;
        volume.nStart = 0;
        volume.nCount = ullSectors;
        ScanDiskImage(m_Table, strImage, ullSectors, &volume, dwFileSystem);
        if (::testing::Test::HasFatalFailure())
            return {};
        std::set<std::vector<std::string>> setStored;
        TickEveryVolume(ModuleStore(), &setStored);
        TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("target"), pMessages);
        EXPECT_EQ(TESSARY_OK, ticked.nResult) << pMessages->All();
        return ticked;
    }
};

} // namespace

TEST_F(FullVolumes, CarvedPhotoStopsWhereALiveFilesBlocksBegin)
{
    // The deleted photo's first 64 KiB lie in free blocks, and the live video's blocks follow at
    // once: the carved photo is those 64 KiB, cut there and said so, not the video's bytes.
    std::map<std::string, SAMPLE_LINE> samples;
    for (const SAMPLE_LINE& line : ReadSampleLines("ext4-full.samples", true))
        samples[line.strRole] = line;
    ASSERT_EQ(2u, samples.size());
    const SAMPLE_LINE& head = samples["carved-head"];
    const SAMPLE_LINE& live = samples["live"];
    ASSERT_EQ(head.nFirst + head.nSecond / kSector, live.nFirst) << "the fixture's video no longer follows the photo";

    MESSAGES messages;
    const TICKED_COPY ticked = ScanAndCopy("ext4-full.img", FILE_SYSTEM_EXT2, {33, 42}, &messages);
    ASSERT_FALSE(HasFatalFailure());
    int nCarvedPhotos = 0;
    bool bLiveVideo = false;
    for (const auto& copy : RegularFiles(ticked.strRun)) {
        const std::string strSha = rvdtest::Sha256Hex(copy.second);
        bLiveVideo = bLiveVideo || strSha == live.strSha;
        if (copy.first.find("Raw Files") == std::string::npos || copy.first.find(".JPG") == std::string::npos)
            continue;
        ++nCarvedPhotos;
        SCOPED_TRACE(copy.first);
        EXPECT_EQ(head.nSecond, copy.second.size());
        EXPECT_EQ(head.strSha, strSha);
        const std::string strName = copy.first.substr(copy.first.rfind('/') + 1);
        EXPECT_TRUE(messages.Has(strName + "\": cut after 65536 bytes, where clusters of a live file begin"))
            << messages.All();
    }
    EXPECT_EQ(1, nCarvedPhotos);
    EXPECT_TRUE(bLiveVideo);
    // The listed row carries the cause, for its mark on the result page.
    ICorrand* pStore = ModuleStore();
    const DWORD dwFolder = corrandtest::FindPath(pStore, 0, {"Deleted Files", "Raw Files", "JPEG Graphics file"});
    ASSERT_NE(0xFFFFFFFFu, dwFolder);
    const std::vector<FILE_INFO_EX> rows = corrandtest::ListAll(pStore, 0, dwFolder, ENUM_KIND_FILES);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(DWORD(STORED_FILE_CUT | STORED_FILE_CUT_AT_LIVE_FILE | STORED_FILE_CARVED),
              StoredFlagsOfListedFile(rows[0].abyStoreReserved) & ~DWORD(STORED_FILE_LOCAL_TIMES));
}

TEST_F(FullVolumes, DeletedFileWhoseHeadIsAnotherFormatIsWarnedAndOthersAreNot)
{
    std::map<std::string, SAMPLE_LINE> samples;
    for (const SAMPLE_LINE& line : ReadSampleLines("fat16-head.samples", false))
        samples[line.strRole] = line;
    ASSERT_EQ(3u, samples.size());

    MESSAGES messages;
    const TICKED_COPY ticked = ScanAndCopy("fat16-head.img", FILE_SYSTEM_FAT16, {}, &messages);
    ASSERT_FALSE(HasFatalFailure());
    // The scan marks the video's row already, before any copy: its head is no MP4's. Nothing else
    // is marked.
    size_t nHeadMarks = 0;
    const DWORD dwDeleted = corrandtest::FindPath(ModuleStore(), 0, {"Deleted Files"});
    for (const FILE_INFO_EX& row : corrandtest::ListAll(ModuleStore(), 0, dwDeleted, ENUM_KIND_FILES)) {
        if ((StoredFlagsOfListedFile(row.abyStoreReserved) & STORED_FILE_HEAD_NOT_OWN) == 0)
            continue;
        ++nHeadMarks;
        EXPECT_EQ(u"Holiday clip.mp4", std::u16string(row.szName));
    }
    EXPECT_EQ(1u, nHeadMarks);
    std::map<std::string, std::string> copies; // name -> sha256
    for (const auto& copy : RegularFiles(ticked.strRun))
        copies[copy.first.substr(copy.first.rfind('/') + 1)] = rvdtest::Sha256Hex(copy.second);
    // The video is written as the volume holds it (no structure tells), with the warning.
    ASSERT_EQ(1u, copies.count("Holiday clip.mp4")) << messages.All();
    EXPECT_NE(samples["head-reused"].strSha, copies["Holiday clip.mp4"]);
    EXPECT_TRUE(messages.Has("Holiday clip.mp4\": written, but its first bytes are not an MP4 or QuickTime video's "
                             "start: its clusters may hold another file's bytes."))
        << messages.All();
    // The deleted photo whose clusters no file took, and the live file named as a video that
    // holds a photo, come back without a word.
    ASSERT_EQ(1u, copies.count("Renamed photo.mp4"));
    EXPECT_EQ(samples["live"].strSha, copies["Renamed photo.mp4"]);
    bool bIntact = false;
    for (const auto& copy : copies)
        if (copy.second == samples["intact"].strSha) {
            bIntact = true;
            EXPECT_FALSE(messages.Has(copy.first + "\": written, but")) << messages.All();
        }
    EXPECT_TRUE(bIntact);
    EXPECT_FALSE(messages.Has("Renamed photo.mp4\": written, but")) << messages.All();
}
