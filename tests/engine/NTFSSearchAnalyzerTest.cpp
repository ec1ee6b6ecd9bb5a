// The evidence collectors of the NTFS complete scan: the embedded $AttrDef and $UpCase images
// against what mkntfs writes, the sector ranges, restart and log record pages, the $MFT record
// groups of a real volume, and the NTFS candidate record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FSStructTestSupport.h"
#include "ntfs/ondisk/FileRecordHolder.h"
#include "MemoryDataStream.h"
#include "ntfs/NTFSCandidateSet.h"
#include "NTFSReaderTestSupport.h"
#include "ntfs/NTFSSearchAnalyzers.h"
#include "ntfs/NTFSSearchedPartitionInfo.h"
#include "ntfs/ondisk/NTFSRecordMapping.h"
#include "ntfs/ondisk/NTFSSystemFileImages.h"

namespace {

// Extracts the named system file from the fixture image with ntfscat and returns its bytes as a
// string. The name is single-quoted so that a shell reading the command line takes the leading $
// of names such as $AttrDef literally.
std::string SystemFileOf(const std::string& strImage, const std::string& strFile)
{
    return fstest::Capture("ntfscat " + rvdtest::FixturePath(strImage) + " '" + strFile + "'");
}

// Reads the c-th 16-bit unit of a table as little-endian: byte 2c is the low byte and byte 2c + 1
// the high byte, so the bytes 0x41, 0x00 give 0x0041.
uint16_t UnitOf(const uint8_t* pImage, size_t c)
{
    return static_cast<uint16_t>(pImage[2 * c] | (pImage[2 * c + 1] << 8));
}

// A page of 8 sectors with the given signature, update sequence array at nUsaOffset with
// nUsaCount words, and the sequence number in the last word of every sector.
std::vector<uint8_t> MakePage(const char* pszSignature, uint16_t nUsaOffset, uint16_t nUsaCount)
{
    // 4096 bytes are eight 512-byte sectors. The sequence number 0x0BAD is written once at
    // nUsaOffset and once in the last word of each sector, at offsets 510, 1022, ... 4094. The
    // remaining update sequence words stay zero.
    std::vector<uint8_t> page(4096, 0);
    memcpy(page.data(), pszSignature, 4);
    fstest::PutU16(page, 4, nUsaOffset);
    fstest::PutU16(page, 6, nUsaCount);
    fstest::PutU16(page, nUsaOffset, 0x0BAD);
    for (size_t i = 1; i <= 8; ++i)
        fstest::PutU16(page, i * 512 - 2, 0x0BAD);
    return page;
}

} // namespace

TEST(NTFSSystemFileImages, AttrDefImageIsTheTableMkntfsWrites)
{
    const std::string strAttrDef = SystemFileOf("ntfs.img", "$AttrDef");
    // Stops the test before memcmp when the sizes differ, so memcmp never reads past the extracted
    // data.
    ASSERT_EQ(strAttrDef.size(), NTFS_ATTRDEF_IMAGE_BYTES);
    EXPECT_EQ(memcmp(strAttrDef.data(), GetNTFSAttrDefImage(), NTFS_ATTRDEF_IMAGE_BYTES), 0);
}

// The table is generated from the Unicode case pairs; it matches the one mkntfs writes (the
// table of current Windows versions, 973 units that differ from themselves). The older table
// of the first NTFS versions had 636 such units; the common examples hold in both.
TEST(NTFSSystemFileImages, UpCaseTableFromCasePairsIsTheTableMkntfsWrites)
{
    const std::string strUpCase = SystemFileOf("ntfs.img", "$UpCase");
    ASSERT_EQ(strUpCase.size(), NTFS_UPCASE_IMAGE_BYTES);
    const uint8_t* pImage = GetNTFSUpCaseImage();
    size_t nDiffering = 0;
    size_t nMismatches = 0;
    // A single pass counts two things: units whose upper case differs from the unit itself, and
    // units where the embedded table disagrees with the volume's table.
    for (size_t c = 0; c < NTFS_UPCASE_UNITS; ++c) {
        if (UnitOf(pImage, c) != c)
            ++nDiffering;
        if (UnitOf(pImage, c) != UnitOf(reinterpret_cast<const uint8_t*>(strUpCase.data()), c))
            ++nMismatches;
    }
    EXPECT_EQ(nMismatches, 0u);
    EXPECT_EQ(nDiffering, 973u);
    size_t nRows = 0;
    // Only the row count from the out parameter is used. The test bounds the size of the compact
    // range form of the table below 200 rows.
    GetNTFSUpCaseRanges(&nRows);
    EXPECT_LT(nRows, 200u);
    // The last four pairs are fixed points or cross-block cases. 0x0041 is already upper case,
    // 0x0131 and 0x00B5 have no upper case in the table, and 0x00FF maps outside Latin-1 to
    // 0x0178.
    const struct {
        uint16_t c, upper;
    } examples[] = {{0x0061, 0x0041}, {0x00E9, 0x00C9}, {0x03B1, 0x0391}, {0x0430, 0x0410},
                    {0x0041, 0x0041}, {0x00FF, 0x0178}, {0x0131, 0x0131}, {0x00B5, 0x00B5}};
    for (const auto& e : examples)
        EXPECT_EQ(NTFSUpCaseUnit(e.c), e.upper) << std::hex << e.c;
}

TEST(NTFSSearchAnalyzer, SectorRangesGrowAtTheEndAndCountCoverage)
{
    CSectorRangeList list;
    // The sectors give the ranges [10, 3], [20, 2] and [40, 1]. The second 20 falls inside the
    // range already open, so it does not extend that range.
    for (uint64_t s : {10, 11, 12, 20, 20, 21, 40})
        list.AddSector(s);
    ASSERT_EQ(list.GetEntries().size(), 3u);
    EXPECT_EQ(list.GetEntries()[0].ullCount, 3u);
    EXPECT_EQ(list.GetEntries()[1].ullCount, 2u);
    EXPECT_EQ(list.CountCoveredSectors(0, 100), 6u);
    // CountCoveredSectors takes a first sector and a count. From 11 with count 10 the window is
    // 11..20, which holds 11, 12 and 20.
    EXPECT_EQ(list.CountCoveredSectors(11, 10), 3u); // 11, 12, 20
    // The window 21..39 holds only 21; sector 40 lies past its end, so the end is exclusive.
    EXPECT_EQ(list.CountCoveredSectors(21, 19), 1u);
    // With a count of ~0 the window end would wrap. Here the result is 0 because nothing lies at
    // or after 41.
    EXPECT_EQ(list.CountCoveredSectors(41, ~0ull), 0u);
    // A start of 5 plus a count of ~0 overflows 64 bits. The expected 6 shows the end is not
    // allowed to wrap below the ranges.
    EXPECT_EQ(list.CountCoveredSectors(5, ~0ull), 6u);
}

TEST(NTFSSearchAnalyzer, AttrDefAndUpCaseSectorsAreRecognised)
{
    CNTFSAttrDefAnalyzer attrDef;
    const uint8_t* pAttrDef = GetNTFSAttrDefImage();
    // Image sectors 2 and 3 are accepted at any disk position; 5000 and 5001 are adjacent, so they
    // form one seen range of two sectors.
    EXPECT_TRUE(attrDef.CheckSector(5000, pAttrDef + 2 * 512));
    EXPECT_TRUE(attrDef.CheckSector(5001, pAttrDef + 3 * 512));
    // A copy of image sector 1 with one bit flipped must be rejected and must not be added to the
    // seen sectors.
    std::vector<uint8_t> other(pAttrDef + 512, pAttrDef + 1024);
    other[100] ^= 1;
    EXPECT_FALSE(attrDef.CheckSector(5002, other.data()));
    ASSERT_EQ(attrDef.GetSeenSectors().GetEntries().size(), 1u);
    EXPECT_EQ(attrDef.GetSeenSectors().GetEntries()[0].ullFirst, 5000u);
    EXPECT_EQ(attrDef.GetSeenSectors().GetEntries()[0].ullCount, 2u);

    CNTFSUpCaseAnalyzer upCase;
    // Offset 512 is unit 256, stored as the bytes 00 01, which is 0x0100 little-endian.
    const uint8_t* pSlice1 = GetNTFSUpCaseImage() + 512;
    EXPECT_EQ(pSlice1[0], 0x00);
    EXPECT_EQ(pSlice1[1], 0x01);
    EXPECT_TRUE(upCase.CheckSector(7, pSlice1));
    std::vector<uint8_t> changed(pSlice1, pSlice1 + 512);
    // The changed byte makes the first unit 0x0200, which no longer matches the table at this
    // position.
    changed[1] = 0x02;
    EXPECT_FALSE(upCase.CheckSector(8, changed.data()));
    // The 256 sectors of 512 bytes are 65536 two-byte units. Each one is accepted and recorded at
    // its own sector 100 + k.
    for (int k = 0; k < 256; ++k)
        EXPECT_TRUE(upCase.CheckSector(100 + k, GetNTFSUpCaseImage() + 512 * k)) << k;
    EXPECT_EQ(upCase.GetSeenSectors().CountCoveredSectors(100, 256), 256u);
}

TEST(NTFSSearchAnalyzer, RestartPagesNeedTheirSignatureTextAndSequence)
{
    std::vector<uint8_t> page = MakePage("RSTR", 30, 9);
    // u"NTFS" is four UTF-16 units, 8 bytes, copied at offset 144 without its terminator.
    memcpy(page.data() + 144, u"NTFS", 8);
    fstest::PutU16(page, 30, 0x0BAD);
    EXPECT_TRUE(IsRSTRPage(page.data(), page.size()));
    // One byte short of a full page, so the page is refused even though its contents are intact.
    EXPECT_FALSE(IsRSTRPage(page.data(), 4095));
    std::vector<uint8_t> bad = page;
    // The last word of the seventh sector no longer holds the sequence number 0x0BAD.
    fstest::PutU16(bad, 7 * 512 - 2, 1);
    EXPECT_FALSE(IsRSTRPage(bad.data(), bad.size()));
    bad = page;
    // Offset 146 is the low byte of the second character, 'T', of the UTF-16 text.
    bad[146] = 'X';
    EXPECT_FALSE(IsRSTRPage(bad.data(), bad.size()));
}

TEST(NTFSSearchAnalyzer, LogRecordPagesAreCountedAcrossReads)
{
    CNTFSCandidateSet candidates;
    CNTFSLogFileAnalyzer log(&candidates, 1 << 20);
    std::vector<uint8_t> data(64 * 512, 0);
    const std::vector<uint8_t> good = MakePage("RCRD", 40, 9);
    // The update sequence count of 3 does not cover the page's 8 sectors, and the expected total
    // below shows such a page is not counted.
    const std::vector<uint8_t> bad = MakePage("RCRD", 40, 3);
    memcpy(data.data() + 4 * 512, good.data(), 4096);     // sectors 4-11
    memcpy(data.data() + 20 * 512, bad.data(), 4096);     // sectors 20-27, not counted
    memcpy(data.data() + 60 * 512, good.data(), 4 * 512); // cut by the end of the read
    log.ScanLogPages(data.data(), 1000, 64);
    std::vector<uint8_t> next(16 * 512, 0);
    memcpy(next.data(), good.data() + 4 * 512, 4 * 512);
    log.ScanLogPages(next.data(), 1064, 16);
    const CSectorRangeList& seen = log.GetSeenSectors();
    EXPECT_EQ(seen.CountCoveredSectors(1004, 8), 8u);
    EXPECT_EQ(seen.CountCoveredSectors(1020, 8), 0u);
    EXPECT_EQ(seen.CountCoveredSectors(1060, 8), 8u);
    // The 16 sectors are the two good pages; the bad page adds nothing.
    EXPECT_EQ(seen.CountCoveredSectors(0, 1 << 20), 16u);
}

class NTFSSearchAnalyzerImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pDevice.reset(new fstest::CImageDevice(rvdtest::FixturePath("ntfs.img")));
        m_Geometry = ntfstest::ReadGeometry(*m_pDevice, 0);
        // Record reads exactly two sectors, so the fixture requires 1024-byte file records.
        ASSERT_EQ(m_Geometry.nRecordBytes, 1024u);
        // Converts the MFT start cluster to a sector counted from image sector 0, where the
        // geometry was read.
        m_ullMFT = m_Geometry.ullMFTCluster * m_Geometry.nSectorsPerCluster;
    }
    std::vector<uint8_t> Record(uint64_t ullSector) { return m_pDevice->Sectors(ullSector, 2); }

    std::unique_ptr<fstest::CImageDevice> m_pDevice;
    ntfstest::NTFS_GEOMETRY m_Geometry;
    uint64_t m_ullMFT = 0;
};

TEST_F(NTFSSearchAnalyzerImage, RestartPagesAndTheLogFileRecordPlaceTheVolume)
{
    // At two sectors per record, m_ullMFT + 4 is record 2, the $LogFile record.
    std::vector<uint8_t> record = Record(m_ullMFT + 4);
    CFileRecordHolder holder(record.data(), record.size(), true);
    ASSERT_TRUE(IsLogFileFileRecord(holder));
    CMFTMirrRecordInfo* pInfo = CreateSystemFileRecordInfo(holder, m_ullMFT + 4, true);
    ASSERT_NE(pInfo, nullptr);
    const int64_t llCluster = pInfo->GetFirstCluster();
    ASSERT_EQ(pInfo->m_bySectorsPerCluster, 8);
    delete pInfo;
    const uint64_t ullStart = 968;
    // Restart pages are placed as if the volume began at sector 968. The page sector is the start
    // plus the $LogFile first cluster times 8.
    const uint64_t ullPage = ullStart + static_cast<uint64_t>(llCluster) * 8;
    const std::vector<uint8_t> page(4096, 0);

    // The $LogFile record first, then its two restart pages.
    {
        CNTFSCandidateSet candidates;
        CNTFSLogFileAnalyzer log(&candidates, 1 << 22);
        log.AddLogFileRecord(m_ullMFT + 4, holder);
        log.AnalyzeRSTRRecord(ullPage, page.data());
        log.AnalyzeRSTRRecord(ullPage + 8, page.data());
        CSearchedNTFSPartitionInfo probe;
        probe.m_bySectorsPerCluster = 8;
        probe.m_ullEvidenceSector = ullStart;
        CSearchedNTFSPartitionInfo* pFound = candidates.Find(&probe);
        ASSERT_NE(pFound, nullptr);
        // Both evidence bits are set on the candidate: 0x40 | 0x80.
        EXPECT_EQ(pFound->m_dwFlags, 0xC0u);
        probe.m_ullEvidenceSector = ullStart + 8;
        // Taking the second page as the first would give a start of ullStart + 8, and no candidate
        // may exist there.
        EXPECT_EQ(candidates.Find(&probe), nullptr);
        // The first page taken for a second one, when it came alone, placed a volume 8 sectors
        // early; the second page withdraws it.
        probe.m_ullEvidenceSector = ullStart - 8;
        EXPECT_EQ(candidates.Find(&probe), nullptr);
        EXPECT_EQ(candidates.size(), 1u);
    }
    // The pages first: the record pairs them when it comes.
    {
        CNTFSCandidateSet candidates;
        CNTFSLogFileAnalyzer log(&candidates, 1 << 22);
        log.AnalyzeRSTRRecord(ullPage, page.data());
        log.AnalyzeRSTRRecord(ullPage + 8, page.data());
        // Restart pages alone create no candidate; they wait for the $LogFile record.
        EXPECT_EQ(candidates.size(), 0u);
        log.AddLogFileRecord(m_ullMFT + 4, holder);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ((*candidates.begin())->m_ullEvidenceSector, ullStart);
        EXPECT_EQ((*candidates.begin())->m_dwFlags, 0xC0u);
    }
}

TEST_F(NTFSSearchAnalyzerImage, MFTGroupGivesTheVolumeAndItsBitmapSize)
{
    CMFTRecordInfoList mftRecords;
    CSystemFileRecordList mirrRecords;
    CMFTRecordPairList pairs;
    CNTFSCandidateSet candidates;
    const uint64_t ullTotal = m_pDevice->GetTotalSectors();
    {
        CNTFSMFTRecordAnalyzer analyzer(&mftRecords, &mirrRecords, &candidates, &pairs, ullTotal);
        // The whole image is read into memory. Every 1024-byte window starting at each sector is
        // then offered as a record, overlapping windows included; s + 1 < ullTotal keeps each
        // window at two full sectors.
        const std::vector<uint8_t> image = m_pDevice->Sectors(0, ullTotal);
        std::vector<uint8_t> record(1024);
        for (uint64_t s = 0; s + 1 < ullTotal; ++s) {
            memcpy(record.data(), image.data() + s * 512, 1024);
            CFileRecordHolder holder(record.data(), record.size(), false);
            analyzer.CheckRecord(s, holder);
        }
        // Closes the group still open after the last window.
        analyzer.FinishGroup();
    }
    // The $MFT area and the $MFTMirr area each give a ($MFT, $MFTMirr) pair.
    EXPECT_EQ(mftRecords.size(), 2u);
    EXPECT_EQ(pairs.size(), 2u);
    CSearchedNTFSPartitionInfo probe;
    probe.m_bySectorsPerCluster = 8;
    // Evidence sector 0 means the volume starts at the first sector of the image.
    probe.m_ullEvidenceSector = 0;
    CSearchedNTFSPartitionInfo* pVolume = candidates.Find(&probe);
    ASSERT_NE(pVolume, nullptr);
    EXPECT_EQ(pVolume->m_ullMFTRecordSector, m_ullMFT);
    EXPECT_NE(pVolume->m_dwFlags & (NTFS_EVIDENCE_MFT_CONFIRMED | NTFS_EVIDENCE_MFT_RECORD), 0u);
    // The reach covers the image up to at least its last sector and is a whole multiple of 64
    // sectors.
    EXPECT_GE(pVolume->m_ullMFTReachSectors, ullTotal - 1);
    EXPECT_EQ(pVolume->m_ullMFTReachSectors % 64, 0u);
    EXPECT_EQ(pVolume->m_ullSectorCount, pVolume->m_ullClusterCount * 8);
    for (CMFTRecordInfo* p : mftRecords)
        delete p;
    for (CMFTMirrRecordInfo* p : mirrRecords)
        delete p;
}

TEST_F(NTFSSearchAnalyzerImage, OrdinaryRecordInsideTheGroupEndsItBeforeBitmap)
{
    CMFTRecordInfoList mftRecords;
    CSystemFileRecordList mirrRecords;
    CMFTRecordPairList pairs;
    CNTFSCandidateSet candidates;
    CNTFSMFTRecordAnalyzer analyzer(&mftRecords, &mirrRecords, &candidates, &pairs, 1 << 22);
    // Records 0 to 6 at G, G + 2, ... with an ordinary file record (record 40's) put at G + 4.
    const uint64_t G = m_ullMFT;
    for (uint64_t n = 0; n <= 6; ++n) {
        // G + 80 is record 40, an ordinary file record, put where record 2 belongs.
        std::vector<uint8_t> record = Record(n == 2 ? G + 80 : G + 2 * n);
        CFileRecordHolder holder(record.data(), record.size(), false);
        analyzer.CheckRecord(G + 2 * n, holder);
        if (n == 1) {
            EXPECT_EQ(analyzer.GetGroupSector(), G);
        }
        if (n == 2) {
            // The ordinary record ends the group at G, so records 3-6, record 6 being $Bitmap,
            // arrive outside any group.
            EXPECT_EQ(analyzer.GetGroupSector(), NTFS_UNKNOWN_SECTOR);
        }
    }
    EXPECT_EQ(analyzer.GetBitmapClusters(), -1); // $Bitmap came outside every group: cleared
    // Only records 0 and 1, seen before the break, formed a pair.
    ASSERT_EQ(pairs.size(), 1u);
    for (CMFTRecordInfo* p : mftRecords)
        delete p;
    for (CMFTMirrRecordInfo* p : mirrRecords)
        delete p;
}

TEST(NTFSCandidate, FreshCandidateSavesItsDefaultsAndLoadsBack)
{
    CSearchedNTFSPartitionInfo fresh;
    EXPECT_EQ(fresh.GetType(), 0);
    CMemoryDataStream stream;
    ASSERT_TRUE(fresh.Save(&stream));
    const std::vector<uint8_t>& bytes = stream.GetData();
    // The 165 bytes split as 69 leading bytes plus a tail of 96. The tail is 8 zero bytes, a
    // 32-bit value of 2, 12 zero bytes, and 72 bytes of 0xFF, which is nine 64-bit all-ones
    // fields.
    ASSERT_EQ(bytes.size(), 165u);
    std::vector<uint8_t> tail(bytes.begin() + 69, bytes.end());
    std::vector<uint8_t> expected(8, 0);
    expected.insert(expected.end(), {2, 0, 0, 0});
    expected.insert(expected.end(), 12, 0);
    expected.insert(expected.end(), 72, 0xFF);
    EXPECT_EQ(tail, expected);

    CSearchedNTFSPartitionInfo a;
    a.m_nFileSystemKind = 3;
    a.m_bySectorsPerCluster = 8;
    a.m_ullEvidenceSector = a.m_ullStartSector = 2048;
    a.SetSerialNumber(0x1122334455667788ull);
    a.SetFlags(0x11);
    // 0x11 | 0x04 gives the 0x15 checked after loading.
    a.AddFlags(0x04);
    a.m_bUseMFTSets = 1;
    a.m_ullClusterCount = 4096;
    a.m_ullUpCaseSectorsSeen = 256;
    a.m_ullMFTRecordSector = 2048 + 32;
    a.m_ullMFTReachSectors = 32768;
    CMemoryDataStream saved;
    ASSERT_TRUE(a.Save(&saved));
    CSearchedNTFSPartitionInfo b;
    ASSERT_TRUE(b.Load(&saved));
    EXPECT_EQ(b.GetSerialNumber(), a.GetSerialNumber());
    EXPECT_EQ(b.GetFlags(), 0x15u);
    EXPECT_EQ(b.m_bUseMFTSets, 1);
    EXPECT_EQ(b.m_ullClusterCount, 4096u);
    EXPECT_EQ(b.m_ullUpCaseSectorsSeen, 256u);
    // Never set, so it keeps its all-ones default through Save and Load.
    EXPECT_EQ(b.m_ullLogFileSectorsSeen, ~0ull);
    EXPECT_EQ(b.m_ullMFTRecordSector, 2080u);
    EXPECT_EQ(b.m_ullMFTReachSectors, 32768u);
    EXPECT_EQ(b.m_ullStartSector, 2048u);

    // A short record changes nothing.
    CMemoryDataStream shortStream;
    ASSERT_TRUE(a.Save(&shortStream));
    // The saved record minus its final byte.
    std::vector<uint8_t> cut(shortStream.GetData().begin(), shortStream.GetData().end() - 1);
    CMemoryDataStream cutStream;
    cutStream.Write(cut.data(), static_cast<int>(cut.size()));
    CSearchedNTFSPartitionInfo c;
    EXPECT_FALSE(c.Load(&cutStream));
    EXPECT_EQ(c.GetFlags(), 0u);
    // The failed Load leaves c at its defaults: flags 0 and cluster count all ones.
    EXPECT_EQ(c.m_ullClusterCount, ~0ull);
}

TEST(NTFSCandidate, BuildingFromStructuresRefusesImpossibleStarts)
{
    // start = sector - cluster x sectors per cluster, signed.
    std::unique_ptr<CSearchedNTFSPartitionInfo> p(BuildPartitionInfoAccordingtoFileRecord(1000, 4, 8, 0x40, 4000));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->m_ullEvidenceSector, 968u);
    EXPECT_EQ(p->m_ullClusterCount, (4000u - 968u) / 8);
    EXPECT_EQ(p->m_ullSectorCount, p->m_ullClusterCount * 8);
    EXPECT_EQ(p->m_nFileSystemKind, 3);
    // 10 - 2 × 8 = -6.
    EXPECT_FALSE(BuildPartitionInfoAccordingtoFileRecord(10, 2, 8, 0x40, 4000));  // negative start
    // 1 × 4 = 4.
    EXPECT_FALSE(BuildPartitionInfoAccordingtoFileRecord(100, 1, 4, 0x40, 4000)); // offset below 8
    EXPECT_FALSE(BuildPartitionInfoAccordingtoFileRecord(100, -1, 8, 0x40, 4000));
    // INT64_MAX × 128 cannot be represented, so the call is refused instead of producing a wrapped
    // start.
    EXPECT_FALSE(BuildPartitionInfoAccordingtoFileRecord(~0ull, INT64_MAX, 128, 0x40, ~0ull));
    CNTFSCandidateList all;
    BuildPartitionInfoForAllClusterSizes(1000, 8, 0x08, 4000, all);
    ASSERT_EQ(all.size(), 7u); // 1 sector per cluster gives an offset of 8; 128 one of 1024 > 1000
    // The list runs from 1 sector per cluster, with start 1000 - 8 = 992, to 64 sectors per
    // cluster, with start 1000 - 512 = 488.
    EXPECT_EQ(all.front()->m_ullEvidenceSector, 992u);
    EXPECT_EQ(all.back()->m_bySectorsPerCluster, 64);
    for (CSearchedNTFSPartitionInfo* c : all)
        delete c;
}

TEST(NTFSCandidate, FlagUpdatesMergeAndDropCandidatesLeftWithoutEvidence)
{
    CNTFSCandidateSet set;
    set.AdoptCandidate(BuildPartitionInfoAccordingtoFileRecord(1000, 4, 8, 0x40, 4000), 0x40);
    // 1008 - 5 × 8 = 968 equals the first start, so the second candidate merges into the first and
    // adds its bit.
    set.AdoptCandidate(BuildPartitionInfoAccordingtoFileRecord(1008, 5, 8, 0x80, 4000), 0x80);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ((*set.begin())->m_dwFlags, 0xC0u);
    std::unique_ptr<CSearchedNTFSPartitionInfo> probe(BuildPartitionInfoAccordingtoFileRecord(1000, 4, 8, 0, 4000));
    // Clearing 0xC0 leaves the candidate with no evidence bits; it is dropped and the call reports
    // a change.
    EXPECT_TRUE(set.UpdateCandidateFlags(probe.get(), 0, 0xC0));
    EXPECT_EQ(set.size(), 0u);
    // No candidate matches any more, so the call returns false and creates nothing.
    EXPECT_FALSE(set.UpdateCandidateFlags(probe.get(), 0x01, 0));
    EXPECT_EQ(set.size(), 0u);
}
