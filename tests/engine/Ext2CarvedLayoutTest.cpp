// How a carved file is laid over an EXT2/EXT3 volume with block maps: files that mke2fs -d wrote
// in one go (indirect blocks inline, the groups' own blocks stepped over), the volume made again
// over them. Their runs give back their bytes; a map block that holds anything else leaves the
// file in one piece from there, as carving takes any file.
#include <fstream>
#include <map>
#include <sstream>

#include "DataRunList.h"
#include "Ext2ReaderTestSupport.h"
#include "ext2/Ext2CarvedFileLayout.h"

namespace {

using namespace ext2reader;

// The images are read once, whole (26 MiB each).
const std::vector<uint8_t>& Image(const std::string& strName)
{
    static std::map<std::string, std::vector<uint8_t>> images;
    std::vector<uint8_t>& image = images[strName];
    if (image.empty()) {
        std::ifstream in(rvdtest::FixturePath(strName), std::ios::binary | std::ios::ate);
        image.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    return image;
}

struct SAMPLE {
    uint64_t nSize;
    std::string strSha;
};

std::vector<SAMPLE> ReadSamples()
{
    std::vector<SAMPLE> samples;
    std::ifstream in(rvdtest::FixturePath("ext-inline.samples"));
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        SAMPLE sample;
        std::string strName;
        if (fields >> sample.nSize >> sample.strSha >> strName)
            samples.push_back(sample);
    }
    return samples;
}

// The bytes that the sector runs give back from the image.
std::vector<uint8_t> BytesOfRuns(const std::vector<uint8_t>& image, CRAWDataRunList& runs, uint64_t nSize)
{
    std::vector<uint8_t> data;
    for (size_t i = 0; i < runs.GetRunCount() && data.size() < nSize; ++i) {
        const DATA_RUN& run = runs.GetRun(i);
        const uint64_t nFrom = run.ullStart * 512, nTo = std::min<uint64_t>(nFrom + run.ullLength * 512, image.size());
        if (nFrom < nTo)
            data.insert(data.end(), image.begin() + nFrom, image.begin() + nTo);
    }
    data.resize(std::min<uint64_t>(data.size(), nSize));
    return data;
}

// Sectors of the image where a PNG starts on a block of the volume.
std::vector<uint64_t> PngStarts(const std::vector<uint8_t>& image, uint32_t nBlockSize)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint64_t> starts;
    for (size_t n = 0; n + 8 <= image.size(); n += nBlockSize)
        if (memcmp(image.data() + n, kSignature, 8) == 0)
            starts.push_back(n / 512);
    return starts;
}

// The start sector of the sample whose bytes the layout gives back from one of the starts; the
// sample's runs in *pRuns.
uint64_t FindSample(CExt2CarvedFileLayout& layout, const std::vector<uint8_t>& image,
                    const std::vector<uint64_t>& starts, const SAMPLE& sample)
{
    for (uint64_t nStart : starts) {
        if (layout.OpenFile(nStart) == nullptr)
            continue;
        CRAWDataRunList runs;
        layout.GetFileRuns(sample.nSize, &runs);
        if (rvdtest::Sha256Hex(BytesOfRuns(image, runs, sample.nSize)) == sample.strSha)
            return nStart;
    }
    return 0;
}

class Ext2CarvedLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(Ext2CarvedLayout, FilesWrittenInOneGoComeBackThroughTheirRunsAndTheirView)
{
    CImageDevice device(Image(GetParam()));
    const std::vector<uint8_t>& image = device.Bytes();
    const std::vector<SAMPLE> samples = ReadSamples();
    ASSERT_EQ(2u, samples.size());
    CExt2FileSystem fs(&device, 2);
    ASSERT_TRUE(CExt2CarvedFileLayout::UsesBlockMaps(fs));
    CExt2CarvedFileLayout layout(&fs, 50000000);
    const std::vector<uint64_t> starts = PngStarts(image, fs.GetBlockSize());
    for (const SAMPLE& sample : samples) {
        SCOPED_TRACE(sample.nSize);
        const uint64_t nStart = FindSample(layout, image, starts, sample);
        ASSERT_NE(0u, nStart) << "no start gives the sample's bytes";
        // The map blocks lie between the data: the file is in more than one piece.
        EXPECT_GT(layout.GetExtents().size(), 1u);
        // The view answers the same bytes from the start on, and the sectors before it as they are.
        IStorageDevice* pView = layout.OpenFile(nStart);
        ASSERT_NE(nullptr, pView);
        CRAWDataRunList runs;
        layout.GetFileRuns(sample.nSize, &runs);
        const std::vector<uint8_t> expected = BytesOfRuns(image, runs, sample.nSize);
        const uint64_t nSectors = (sample.nSize + 511) / 512;
        std::vector<uint8_t> viewed((nSectors + 2) * 512);
        ASSERT_EQ(1, pView->ReadSectors(viewed.data(), nStart - 2, nSectors + 2));
        EXPECT_TRUE(std::equal(image.begin() + (nStart - 2) * 512, image.begin() + nStart * 512, viewed.begin()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), viewed.begin() + 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ext2CarvedLayout,
                         ::testing::Values("ext-inline-ext2-1k.img", "ext-inline-ext2-4k.img", "ext-inline-ext3-1k.img",
                                           "ext-inline-ext3-4k.img"));

// The 1 MiB sample of the 1 KiB-block volume: its start, block size and map.
struct MAPPED {
    uint64_t nStart = 0;
    std::vector<CExt2CarvedFileLayout::EXTENT> extents;
};

MAPPED MapSmallSample(CImageDevice& device)
{
    MAPPED mapped;
    const std::vector<uint8_t>& image = device.Bytes();
    CExt2FileSystem fs(&device, 2);
    CExt2CarvedFileLayout layout(&fs, 50000000);
    const std::vector<SAMPLE> samples = ReadSamples();
    EXPECT_EQ(2u, samples.size());
    if (samples.size() != 2)
        return mapped;
    mapped.nStart = FindSample(layout, image, PngStarts(image, 1024), samples[0]);
    mapped.extents.assign(layout.GetExtents().begin(), layout.GetExtents().end());
    return mapped;
}

TEST(Ext2CarvedLayoutDamage, ABlockThatIsNoMapEndsTheMapThereAndTheFileGoesOnInOnePiece)
{
    CImageDevice device(Image("ext-inline-ext2-1k.img"));
    std::vector<uint8_t>& image = device.Bytes();
    const MAPPED intact = MapSmallSample(device);
    ASSERT_NE(0u, intact.nStart);
    // 12 direct blocks, the single indirect block's 256, then the double indirect block and its
    // first indirect block before the next data.
    ASSERT_GE(intact.extents.size(), 3u);
    EXPECT_EQ(12u, intact.extents[1].nLogical);
    const uint64_t nDouble = intact.extents[1].nPhysical + intact.extents[1].nCount;
    EXPECT_EQ(nDouble + 2, intact.extents[2].nPhysical);
    const uint64_t nSingle = intact.extents[0].nPhysical + intact.extents[0].nCount;
    EXPECT_EQ(nSingle + 1, intact.extents[1].nPhysical);

    struct CASE {
        const char* pszWhat;
        uint64_t nBlock; // the map block damaged
        size_t nEntry;   // the entry given another value
        uint32_t nValue;
        bool bOpens;         // still laid out
        uint64_t nMappedEnd; // logical blocks mapped before the file goes on in one piece
    };
    const CASE cases[] = {
        {"single indirect block: first entry", nSingle, 0, 1, false, 0},
        {"single indirect block: an entry after a zero", nSingle, 255, 0, false, 0},
        {"single indirect block: numbers falling", nSingle, 100, 5, false, 0},
        {"double indirect block: first entry", nDouble, 0, 7, true, 268},
        {"double indirect block's first indirect block", nDouble + 1, 0, 0, true, 268},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The block is damaged in place and put back after the case.
        const std::vector<uint8_t> saved(image.begin() + c.nBlock * 1024, image.begin() + (c.nBlock + 1) * 1024);
        struct CRestore {
            std::vector<uint8_t>& image;
            const std::vector<uint8_t>& saved;
            uint64_t nBlock;
            ~CRestore() { std::copy(saved.begin(), saved.end(), image.begin() + nBlock * 1024); }
        } restore{image, saved, c.nBlock};
        std::vector<uint8_t>& damaged = image;
        if (c.nValue == 0 && c.nEntry == 0) {
            // An empty block.
            memset(damaged.data() + c.nBlock * 1024, 0, 1024);
        } else if (c.nValue == 0) {
            memset(damaged.data() + c.nBlock * 1024 + (c.nEntry - 1) * 4, 0, 4);
        } else {
            const uint32_t v = c.nValue;
            memcpy(damaged.data() + c.nBlock * 1024 + c.nEntry * 4, &v, 4);
        }
        CExt2FileSystem fs(&device, 2);
        CExt2CarvedFileLayout layout(&fs, 50000000);
        IStorageDevice* pView = layout.OpenFile(intact.nStart);
        EXPECT_EQ(c.bOpens, pView != nullptr);
        if (pView == nullptr)
            continue;
        const auto& extents = layout.GetExtents();
        ASSERT_FALSE(extents.empty());
        EXPECT_EQ(c.nMappedEnd, extents.back().nLogical + extents.back().nCount);
        // From there on the file goes on in one piece, through the damaged block.
        CRAWDataRunList runs;
        layout.GetFileRuns((c.nMappedEnd + 10) * 1024, &runs);
        ASSERT_GE(runs.GetRunCount(), 1u);
        const DATA_RUN& last = runs.GetRun(runs.GetRunCount() - 1);
        EXPECT_EQ((nDouble + 10) * 2, last.ullStart + last.ullLength);
    }
}

TEST(Ext2CarvedLayoutDamage, StartsOffABlockOrWithoutAnInlineMapAreTakenInOnePiece)
{
    CImageDevice device(Image("ext-inline-ext2-1k.img"));
    const std::vector<uint8_t>& image = device.Bytes();
    const MAPPED intact = MapSmallSample(device);
    ASSERT_NE(0u, intact.nStart);
    CExt2FileSystem fs(&device, 2);
    CExt2CarvedFileLayout layout(&fs, 50000000);
    EXPECT_EQ(nullptr, layout.OpenFile(intact.nStart + 1));      // inside a block
    EXPECT_EQ(nullptr, layout.OpenFile(intact.nStart + 2 * 20)); // data after it, no map 12 blocks on
    EXPECT_EQ(nullptr, layout.OpenFile(0));                      // block 0
    EXPECT_EQ(nullptr, layout.OpenFile(image.size() / 512));     // past the volume
    // A limit that allows no more than the direct blocks maps nothing.
    CExt2CarvedFileLayout tight(&fs, 10 * 1024);
    EXPECT_EQ(nullptr, tight.OpenFile(intact.nStart));
    // Runs of a file opened without a map: one piece from its start.
    CRAWDataRunList runs;
    layout.GetFileRuns(5000, &runs);
    ASSERT_EQ(1u, runs.GetRunCount());
    EXPECT_EQ(10u, runs.GetRun(0).ullLength);
}

} // namespace
