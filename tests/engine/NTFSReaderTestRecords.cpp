// The NTFS record objects on records of ntfs.img and on changed copies of them: INDX blocks and
// index roots, record numbers and sectors through $MFT's runs, attribute lists, the objects the
// search keeps of system-file and folder records with their saved forms, and the properties made
// from a FILE record.
#include <gtest/gtest.h>

#include "MemoryDataStream.h"
#include "NTFSReaderTestSupport.h"
#include "Pubic.h"
#include "ntfs/FileRecordExtent.h"
#include "ntfs/ondisk/FileRecordHolder.h"
#include "ntfs/ondisk/MFTRecordInfo.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/ondisk/NTFSFileRecord.h"
#include "ntfs/NTFSFileRecordItem.h"
#include "ntfs/NTFSFolderRecordInfo.h"
#include "ntfs/ondisk/NTFSFullFileRecord.h"
#include "ntfs/ondisk/NTFSIndexRecord.h"
#include "ntfs/ondisk/NTFSRecordMapping.h"
#include "ntfs/ondisk/NTFSRunList.h"

using namespace ntfstest;

namespace {

// Each test gets its own fixture object, so the image device, its patches and the manifest start
// fresh every time. Id turns a manifest path into a record number, Sector turns a record number
// into its first sector through the geometry, and Edit and Raw give either the on-disk bytes or an
// edited copy of a record. Most tests pair Raw or Edit with one of the record objects and compare
// the result against the manifest or the geometry.
class NTFSRecords : public ::testing::Test {
protected:
    // The volume starts at sector 0 of the image. Sector() and Edit() use this geometry, so it
    // must be read before any test body runs.
    void SetUp() override { m_Geometry = ReadGeometry(m_Device, 0); }

    // A path missing from the manifest is recorded as a failure. The method still returns 0 so the
    // test keeps running, and later checks then fail on their own terms.
    uint64_t Id(const char* pszPath) const
    {
        const rvdtest::ManifestEntry* pEntry = rvdtest::FindManifestEntry(m_Manifest, pszPath);
        EXPECT_NE(nullptr, pEntry) << pszPath;
        return pEntry != nullptr ? static_cast<uint64_t>(pEntry->nId) : 0;
    }
    // The partition start is 0, matching the ReadGeometry call in SetUp.
    uint64_t Sector(uint64_t ullRecord) const { return RecordSector(m_Geometry, 0, ullRecord); }
    // A record as it lies on disk (update sequence in place).
    std::vector<uint8_t> Raw(uint64_t ullRecord) { return m_Device.Sectors(Sector(ullRecord), 2); }
    // An edited record; the device keeps showing the original.
    std::vector<uint8_t> Raw(CRecordEditor& editor, uint64_t) { return editor.Encoded(); }
    // The record size comes from the volume's boot sector, so the editor covers exactly one FILE
    // record and its update sequence.
    CRecordEditor Edit(uint64_t ullRecord)
    {
        return CRecordEditor(m_Device, Sector(ullRecord), m_Geometry.nRecordBytes);
    }

    // The first INDX block of "/Many Files", whose index spilled out of its root.
    std::vector<uint8_t> ManyFilesIndexBlock()
    {
        // Raw() reads two sectors. That matches the two sectors per record that the $MFT tests
        // below expect.
        std::vector<uint8_t> record = Raw(Id("/Many Files"));
        CNTFSFolderRecordInfo folder;
        EXPECT_TRUE(folder.SetFromRecord(record.data(), record.size(), Sector(Id("/Many Files"))));
        // MapVCN returns -1 when the VCN is not mapped. The EXPECT_GE catches that before the cast
        // turns it into a huge sector number.
        const int64_t llLcn = folder.MapVCN(0);
        EXPECT_GE(llLcn, 0);
        // Eight sectors are 4096 bytes: one whole INDX block, the size the header checks below
        // treat as as-written.
        return m_Device.Sectors(static_cast<uint64_t>(llLcn) * m_Geometry.nSectorsPerCluster, 8);
    }

    // The third argument is the cluster size in bytes, for example 512 × 8 = 4096. The caller owns
    // the returned object and must delete it. The result can be nullptr, for an empty name or a
    // file the type filter drops. When pParent is given, it receives the name's parent number even
    // when the record item refuses it.
    CNTFSFileProperties* Properties(std::vector<uint8_t>& record, uint64_t ullRecord, uint64_t* pParent = nullptr)
    {
        CNTFSFullFileRecord full;
        // The full record is opened with the image device, so attributes outside this buffer can
        // be reached. The last argument is left null.
        full.Open(record.data(), record.size(), Sector(ullRecord), &m_Device, nullptr);
        return CreateNTFSFileProperties(Sector(ullRecord), full, 512ull * m_Geometry.nSectorsPerCluster, pParent);
    }

    fstest::CImageDevice m_Device{rvdtest::FixturePath("ntfs.img")};
    std::vector<rvdtest::ManifestEntry> m_Manifest = rvdtest::ReadManifest("ntfs.img");
    // This is filled only in SetUp. Every helper above depends on it.
    NTFS_GEOMETRY m_Geometry;
};

// Entry offsets of an INDX block whose fix-ups are applied.
std::vector<size_t> IndexEntries(const std::vector<uint8_t>& block)
{
    // Both header fields count from the index header, which starts at offset 24. For example, a
    // first-entry offset of 40 puts the first entry at byte 64.
    std::vector<size_t> entries;
    size_t nPos = 24 + fstest::GetU32(block, 24);
    const size_t nEnd = 24 + fstest::GetU32(block, 28);
    // The 16-byte entry header must fit inside the bytes in use. The 1000-entry cap stops the loop
    // if a damaged length never moves nPos forward.
    while (nPos + 16 <= nEnd && entries.size() < 1000) {
        entries.push_back(nPos);
        // Flag bit 2 marks the last entry. That entry is kept in the list, and nothing after it is
        // read.
        if (fstest::GetU16(block, nPos + 12) & 2)
            break;
        // The entry's own length at +8 steps to the next entry. A length of 0 would leave nPos
        // where it is until the cap ends the loop.
        nPos += fstest::GetU16(block, nPos + 8);
    }
    return entries;
}

// Stores little-endian: 0x0102 becomes the bytes 02 01 followed by six zeros.
void PutU64(std::vector<uint8_t>& v, size_t nOffset, uint64_t ull)
{
    for (int i = 0; i < 8; ++i)
        v[nOffset + i] = static_cast<uint8_t>(ull >> (8 * i));
}

} // namespace

// Checks that the folder object reads a record with an index that spills out of its root. It also
// checks that the index block that record points to passes both block checks and names the folder
// as its parent.
TEST_F(NTFSRecords, FolderRecordAndItsIndexBlock)
{
    const uint64_t ullMany = Id("/Many Files");
    std::vector<uint8_t> record = Raw(ullMany);
    const std::vector<uint8_t> before = record;
    CNTFSFolderRecordInfo folder;
    ASSERT_TRUE(folder.SetFromRecord(record.data(), record.size(), Sector(ullMany)));
    // SetFromRecord must leave the caller's buffer as it was, with the update sequence not
    // applied, because the same bytes are read again by other objects.
    EXPECT_EQ(before, record);
    EXPECT_EQ(ullMany, folder.m_ullFolderNumber);
    EXPECT_EQ(1, folder.m_bHasHeaderNumber);
    EXPECT_EQ(ullMany, folder.m_nHeaderNumber);
    EXPECT_EQ(Sector(ullMany), folder.m_ullRecordSector);
    EXPECT_EQ(static_cast<int32_t>(m_Geometry.nSectorsPerCluster), folder.m_nSectorsPerCluster);
    // VCN 1000 lies past the folder's index runs, so no cluster is mapped.
    EXPECT_EQ(-1, folder.MapVCN(1000));

    std::vector<uint8_t> block = ManyFilesIndexBlock();
    const std::vector<uint8_t> blockBefore = block;
    // IsValidIndexBlock looks only at the header. ValidateIndexBlock also checks the update
    // sequence and the entries, as the torn-sequence case below shows.
    EXPECT_TRUE(IsValidIndexBlock(block.data(), block.size()));
    EXPECT_TRUE(ValidateIndexBlock(block.data(), block.size()));
    EXPECT_EQ(blockBefore, block);
    // The parent is taken from the block's entries, and it must equal the folder's record number.
    EXPECT_EQ(ullMany, GetIndexBlockParent(block.data(), block.size()));
    EXPECT_EQ(0u, GetIndexBlockVCN(block.data(), block.size()));

    // The root folder is never kept; a folder without $INDEX_ROOT takes the header's number.
    std::vector<uint8_t> root = Raw(5);
    // Record 5 is refused, yet its number is still filled in.
    CNTFSFolderRecordInfo rootFolder;
    EXPECT_FALSE(rootFolder.SetFromRecord(root.data(), root.size(), Sector(5)));
    EXPECT_EQ(5u, rootFolder.m_ullFolderNumber);
    CRecordEditor edit = Edit(ullMany);
    edit.Remove(edit.Find(0x90));
    std::vector<uint8_t> noRoot = Raw(edit, ullMany);
    CNTFSFolderRecordInfo headerOnly;
    // With $INDEX_ROOT (0x90) removed, the folder is still accepted, and its number falls back to
    // the record header's number.
    EXPECT_TRUE(headerOnly.SetFromRecord(noRoot.data(), noRoot.size(), Sector(ullMany)));
    EXPECT_EQ(ullMany, headerOnly.m_ullFolderNumber);
    // A file is no folder with an index.
    std::vector<uint8_t> file = Raw(Id("/Documents/Deleted Report Draft.doc"));
    // The sector argument is irrelevant here, because the record holds no folder index.
    EXPECT_FALSE(CNTFSFolderRecordInfo().SetFromRecord(file.data(), file.size(), 0));
}

// Each case changes one header field of a real block, or shrinks the size passed in. Both checks
// must agree on every case.
TEST_F(NTFSRecords, IndexBlockHeaderChecks)
{
    const std::vector<uint8_t> original = ManyFilesIndexBlock();
    // 24 + 4072 = 4096: the allocated size counts from the index header at offset 24, so the block
    // fills the 8 sectors exactly.
    ASSERT_EQ(4072u, fstest::GetU32(original, 32));
    // Nine words of update sequence: one check value plus one word for each of the 4096 / 512 = 8
    // sectors.
    ASSERT_EQ(9u, fstest::GetU16(original, 6));
    struct CASE {
        const char* pszName;
        std::function<void(std::vector<uint8_t>&)> fnChange;
        // The size is passed apart from the vector. This lets a short buffer be tested without
        // cutting the bytes, as in the 2048 and 39 cases.
        size_t nSize;
        bool bValid;
    };
    const std::vector<CASE> cases = {
        {"as written: 4072 allocated, count 9", [](std::vector<uint8_t>&) {}, 4096, true},
        {"update sequence count 8", [](std::vector<uint8_t>& b) { fstest::PutU16(b, 6, 8); }, 4096, false},
        {"array offset 39", [](std::vector<uint8_t>& b) { fstest::PutU16(b, 4, 39); }, 4096, false},
        {"array offset 257", [](std::vector<uint8_t>& b) { fstest::PutU16(b, 4, 257); }, 4096, false},
        {"bytes in use above allocated", [](std::vector<uint8_t>& b) { fstest::PutU32(b, 28, 4080); }, 4096, false},
        {"buffer smaller than allocated", [](std::vector<uint8_t>&) {}, 2048, false},
        {"signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 4096, false},
        {"header only", [](std::vector<uint8_t>&) {}, 39, false},
    };
    for (const CASE& c : cases) {
        // Each case starts from an untouched copy, so the changes never add up across cases.
        std::vector<uint8_t> block = original;
        c.fnChange(block);
        EXPECT_EQ(c.bValid, IsValidIndexBlock(block.data(), c.nSize)) << c.pszName;
        EXPECT_EQ(c.bValid, ValidateIndexBlock(block.data(), c.nSize)) << c.pszName;
    }
}

// Entries are changed with the block's fix-ups applied, then the update sequence is put back.
TEST_F(NTFSRecords, IndexEntryChecksOfDamagedBlocks)
{
    // The same block as the header checks. Here, though, the damage goes into the second entry.
    const std::vector<uint8_t> original = ManyFilesIndexBlock();
    struct CASE {
        const char* pszName;
        // nSecond is the offset of the second entry. The first entry stays intact, so the walk
        // always reaches the damage.
        std::function<void(std::vector<uint8_t>&, size_t nSecond)> fnChange;
        bool bValid;
    };
    // At entry offset +16 the key begins with the parent's file reference. The key's allocated and
    // real sizes lie at key +40 and +48. A set sub-node flag (1) lets a wrong parent pass, and a
    // short or zero length ends the walk as valid.
    const std::vector<CASE> cases = {
        // A zero (or too short) length would step in place for ever: it ends the walk.
        {"zero-length entry", [](std::vector<uint8_t>& b, size_t n) { fstest::PutU16(b, n + 8, 0); }, true},
        {"8-byte entry", [](std::vector<uint8_t>& b, size_t n) { fstest::PutU16(b, n + 8, 8); }, true},
        {"zero-length sub-node entry",
         [](std::vector<uint8_t>& b, size_t n) {
             // Length 0 together with flags 1 also clears the last-entry bit, yet the walk still
             // stops and the block stays valid.
             fstest::PutU16(b, n + 8, 0);
             fstest::PutU16(b, n + 12, 1);
         },
         true},
        {"another parent", [](std::vector<uint8_t>& b, size_t n) { b[n + 16] ^= 0x40; }, false},
        {"another parent sequence", [](std::vector<uint8_t>& b, size_t n) { b[n + 22] ^= 0x01; }, false},
        {"another parent in a sub-node entry",
         [](std::vector<uint8_t>& b, size_t n) {
             // This is the same parent change as the case that fails. The only difference is flags
             // set to 1, which the expected true shows is enough for the block to pass.
             b[n + 16] ^= 0x40;
             fstest::PutU16(b, n + 12, 1);
         },
         true},
        {"allocated below real size", [](std::vector<uint8_t>& b, size_t n) { PutU64(b, n + 16 + 40, 1); }, false},
        // The key's size fields do not fit the entry: nothing past it is read.
        {"key cut short", [](std::vector<uint8_t>& b, size_t n) { fstest::PutU16(b, n + 8, 40); }, false},
    };
    for (const CASE& c : cases) {
        std::vector<uint8_t> block = original;
        // Fix-ups are applied first so the changes land on the real bytes and not on the saved
        // sector tails. Restoring afterwards gives ValidateIndexBlock an on-disk form again.
        ASSERT_TRUE(ApplyIndexBlockFixups(block.data(), block.size()));
        const std::vector<size_t> entries = IndexEntries(block);
        // At least three entries are needed so the second is neither the first nor the keyless
        // last entry.
        ASSERT_GE(entries.size(), 3u);
        c.fnChange(block, entries[1]);
        RestoreIndexBlockFixups(block.data(), block.size());
        EXPECT_EQ(c.bValid, ValidateIndexBlock(block.data(), block.size())) << c.pszName;
    }
    // A broken update sequence fails the block.
    std::vector<uint8_t> block = original;
    // Bytes 1022 and 1023 end the second sector and hold its copy of the check value. Changing one
    // of them breaks the match, while the header stays valid.
    block[1022] ^= 0xFF;
    EXPECT_TRUE(IsValidIndexBlock(block.data(), block.size()));
    EXPECT_FALSE(ValidateIndexBlock(block.data(), block.size()));
}

TEST_F(NTFSRecords, FolderNumberFromIndexRoot)
{
    // Each call encodes the editor's current bytes. That way, every change made between the calls
    // is what gets read.
    auto folderNumber = [&](CRecordEditor& edit) {
        std::vector<uint8_t> record = edit.Encoded();
        const CFileRecordHolder holder(record.data(), record.size(), false);
        const uint8_t* pRoot = holder.FindAttribute(NTFS_ATTR_INDEX_ROOT, 0);
        EXPECT_NE(nullptr, pRoot);
        // The length passed is what remains of the record from the attribute onward. For a
        // 1024-byte record with the root at offset 200, that is 824 bytes.
        return pRoot == nullptr ? 0 : GetFolderNumberFromIndexRoot(pRoot, record.size() - (pRoot - record.data()));
    };
    // "Letters" keeps its two names in the root node.
    const uint64_t ullLetters = Id("/Documents/Letters");
    CRecordEditor edit = Edit(ullLetters);
    EXPECT_EQ(ullLetters, folderNumber(edit));
    // From the attribute, the resident value offset at +20 gives the root's value. Its index
    // header starts 16 bytes in, and the header's first field is the first entry's offset from
    // that header.
    const size_t nRoot = edit.Find(0x90);
    const size_t nValue = nRoot + fstest::GetU16(edit.Bytes(), nRoot + 20);
    const size_t nEntries = nValue + 16 + fstest::GetU32(edit.Bytes(), nValue + 16);
    // The second entry starts where the first one's length at +8 ends.
    const size_t nSecond = nEntries + fstest::GetU16(edit.Bytes(), nEntries + 8);
    // The second entry names another folder: no single folder.
    edit.Bytes()[nSecond + 16] ^= 0x40;
    // The two entries now name different parents, so no single folder number can be given.
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, folderNumber(edit));
    // The second entry has length 0: the walk ends there with the first entry's parent.
    fstest::PutU16(edit.Bytes(), nSecond + 8, 0);
    // With the walk ending at the second entry, only the first entry's parent counts, and that is
    // Letters again.
    EXPECT_EQ(ullLetters, folderNumber(edit));
    // "Photos" keeps its names in INDX blocks: its root node holds only the keyless last entry.
    CRecordEditor photos = Edit(Id("/Photos"));
    // A root holding only the keyless last entry gives no number. So does a null root of size 0.
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, folderNumber(photos));
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, GetFolderNumberFromIndexRoot(nullptr, 0));
}

// A minimal log page: signature, update sequence array at offset 40 with count 9, and the check
// value 0x1234 both at the array's start and in the last word of each of the eight sectors.
TEST(NTFSLogPages, RCRDPageChecks)
{
    std::vector<uint8_t> page(4096, 0);
    memcpy(page.data(), "RCRD", 4);
    fstest::PutU16(page, 4, 40);
    fstest::PutU16(page, 6, 9);
    fstest::PutU16(page, 40, 0x1234);
    for (int i = 0; i < 8; ++i)
        fstest::PutU16(page, i * 512 + 510, 0x1234);
    // IsRCRDPage is the looser check. A count of 3 and a torn sector pass it or go unchecked by
    // it, while IsValidRCRDPage refuses a count that does not match 4096 / 512 + 1, a torn sector,
    // or a size short of the full page.
    EXPECT_TRUE(IsRCRDPage(page.data(), page.size()));
    EXPECT_TRUE(IsValidRCRDPage(page.data(), page.size()));
    EXPECT_FALSE(IsValidRCRDPage(page.data(), 4095));
    std::vector<uint8_t> count3 = page;
    fstest::PutU16(count3, 6, 3);
    EXPECT_TRUE(IsRCRDPage(count3.data(), count3.size()));
    EXPECT_FALSE(IsValidRCRDPage(count3.data(), count3.size()));
    std::vector<uint8_t> torn = page;
    fstest::PutU16(torn, 7 * 512 + 510, 0x1235);
    EXPECT_FALSE(IsValidRCRDPage(torn.data(), torn.size()));
    EXPECT_FALSE(IsRCRDPage(page.data(), 3));
}

// The arguments are record number, partition start, sectors per cluster, runs and sectors per
// record. Record 3: 2048 + 786432 × 8 + 3 × 2 = 6293510.
TEST_F(NTFSRecords, RecordNumbersAndSectors)
{
    CNTFSRunList runs;
    runs.AddRun(NTFS_RUN(786432, 0, 64));
    EXPECT_EQ(6293510u, RecordNumberToSector(3, 2048, 8, runs, 2));
    CMFTRecordInfo mft;
    // SectorToRecordNumber reads the runs and sectors per record from the info object, so both
    // must be set first.
    runs.CopyTo(&mft.m_Runs);
    mft.m_bySectorsPerRecord = 2;
    EXPECT_EQ(3u, SectorToRecordNumber(6293510, 2048, mft, 8));
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, SectorToRecordNumber(6293511, 2048, mft, 8)); // inside record 3
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, SectorToRecordNumber(2048, 2048, mft, 8));    // not $MFT's cluster
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, SectorToRecordNumber(100, 2048, mft, 8));     // before the partition
    // Record 256 starts at sector 512 of $MFT, which is VCN 64. That is just past the 64-cluster
    // run.
    EXPECT_EQ(NTFS_UNKNOWN_SECTOR, RecordNumberToSector(256, 2048, 8, runs, 2));   // past the runs
    // Zero sectors per cluster gives no sector, instead of mapping every record to the run's
    // start.
    EXPECT_EQ(NTFS_UNKNOWN_SECTOR, RecordNumberToSector(3, 2048, 0, runs, 2));
    // A record number near 2^60 also lies far past the only run, and it must give the unknown
    // marker.
    EXPECT_EQ(NTFS_UNKNOWN_SECTOR, RecordNumberToSector(~0ull >> 4, 2048, 8, runs, 2));

    // Through the fixture's own $MFT record.
    std::vector<uint8_t> record = Raw(0);
    // Here the runs come from parsing the fixture's real record 0. The caller deletes the result.
    CMFTRecordInfo* pInfo = CreateMFTRecordInfo(record.data(), record.size(), Sector(0));
    ASSERT_NE(nullptr, pInfo);
    // Records 0, 3, 64 and 134 are spread across $MFT's data, and each must map to a sector and
    // back to the same number.
    for (uint64_t n : {0ull, 3ull, 64ull, 134ull}) {
        EXPECT_EQ(Sector(n), RecordNumberToSector(n, 0, m_Geometry.nSectorsPerCluster, pInfo->m_Runs, 2)) << n;
        EXPECT_EQ(n, SectorToRecordNumber(Sector(n), 0, *pInfo, m_Geometry.nSectorsPerCluster)) << n;
    }
    delete pInfo;
}

TEST(NTFSAttributeList, EntriesAreCheckedAndCounted)
{
    // An entry claiming nLength bytes, of which nBytes (default: all) are there.
    auto entry = [](uint32_t nType, uint16_t nLength, uint64_t ullReference, size_t nBytes = 0) {
        // The buffer is at least 32 bytes so the reference at offset 16 can be written. The resize
        // then cuts it to the claimed or given length.
        std::vector<uint8_t> e(nLength < 32 ? 32 : nLength, 0);
        fstest::PutU32(e, 0, nType);
        fstest::PutU16(e, 4, nLength);
        PutU64(e, 16, ullReference);
        e.resize(nBytes != 0 ? nBytes : nLength);
        return e;
    };
    auto parse = [](const std::vector<uint8_t>& list) {
        CRecordLocationList::CItems locations;
        ParseAttributeListLocations(list.data(), list.size(), locations);
        std::vector<uint64_t> numbers;
        for (const RECORD_LOCATION& l : locations) {
            // Parsing yields record numbers only. The sectors are left unknown for a later pass to
            // fill in through $MFT's runs.
            EXPECT_EQ(NTFS_UNKNOWN_SECTOR, l.ullSector);
            numbers.push_back(l.ullRecordNumber);
        }
        return numbers;
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The sequence number lives in the top 16 bits of a reference. Only the low 48 bits come back
    // as the record number.
    const uint64_t ullSeq = 3ull << 48;
    // Four entries give two numbers: sequence bits are dropped, a repeated reference is listed
    // once, and the order is the order of first sight.
    EXPECT_EQ((std::vector<uint64_t>{85, 30}),
              parse(join({entry(0x10, 32, 85 | ullSeq), entry(0x30, 32, 85 | ullSeq), entry(0x80, 32, 30 | ullSeq),
                          entry(0x80, 32, 30 | ullSeq)})));
    // Type 0 ends the list, so the entry naming 30 is never read.
    EXPECT_EQ((std::vector<uint64_t>{85}), parse(join({entry(0x10, 32, 85), entry(0, 32, 30)})));
    // A claimed length of 0 also ends the list.
    EXPECT_EQ((std::vector<uint64_t>{85}), parse(join({entry(0x10, 32, 85), entry(0x80, 0, 30)})));
    // A 20-byte entry ends the list too, and the valid entry naming 31 after it is not reached.
    EXPECT_EQ((std::vector<uint64_t>{85}),
              parse(join({entry(0x10, 32, 85), entry(0x80, 20, 30), entry(0x80, 32, 31)})));
    // This entry claims 64 bytes but only 32 are there, so it is dropped.
    EXPECT_EQ((std::vector<uint64_t>{85}), parse(join({entry(0x10, 32, 85), entry(0x80, 64, 30, 32)})));
    // A list of 1 MiB of distinct references gives at most the cap.
    std::vector<uint8_t> huge;
    // 26-byte entries, each naming a new record, fill the list up to the byte cap. The result must
    // still stop at the extension-record cap.
    for (uint64_t n = 1; huge.size() + 26 <= NTFS_MAX_ATTRIBUTE_LIST_BYTES; ++n) {
        const std::vector<uint8_t> e = entry(0x80, 26, n);
        huge.insert(huge.end(), e.begin(), e.end());
    }
    EXPECT_EQ(NTFS_MAX_EXTENSION_RECORDS, parse(huge).size());
}

TEST_F(NTFSRecords, ExtensionRecordsOfABaseRecord)
{
    const uint64_t ullFile = Id("/Documents/Deleted Report Draft.doc");
    std::vector<uint8_t> mft = Raw(0);
    CMFTRecordInfo* pMFT = CreateMFTRecordInfo(mft.data(), mft.size(), Sector(0));
    ASSERT_NE(nullptr, pMFT);
    // The arguments after the sector are partition start 0, sectors per cluster, $MFT's runs, 2
    // sectors per record and the device. A returned list is never empty: "no extension records"
    // comes back as nullptr.
    auto collect = [&](CRecordEditor& edit) {
        std::vector<uint8_t> record = Raw(edit, ullFile);
        const std::vector<uint8_t> before = record;
        CRecordLocationList* pList = CollectExtensionRecords(record.data(), record.size(), Sector(ullFile), 0,
                                                             m_Geometry.nSectorsPerCluster, pMFT->m_Runs, 2, &m_Device);
        // Collecting must not leave fix-ups applied in the caller's buffer.
        EXPECT_EQ(before, record);
        std::vector<std::pair<uint64_t, uint64_t>> result;
        if (pList != nullptr) {
            EXPECT_FALSE(pList->Items.empty());
            for (const RECORD_LOCATION& l : pList->Items)
                result.push_back({l.ullRecordNumber, l.ullSector});
        }
        delete pList;
        return result;
    };
    CRecordEditor plain = Edit(ullFile);
    EXPECT_TRUE(collect(plain).empty());
    // A list that names only the base record itself names no extension record.
    CRecordEditor self = Edit(ullFile);
    self.Insert(self.Find(0x30), MakeAttributeList({{0x10, 0, ullFile, 1}, {0x30, 0, ullFile, 1}}, 9));
    EXPECT_TRUE(collect(self).empty());
    CRecordEditor other = Edit(ullFile);
    other.Insert(other.Find(0x30), MakeAttributeList({{0x10, 0, ullFile, 1}, {0x80, 0, 40, 1}, {0x80, 9, 41, 1}}, 9));
    // Each named record gets its sector through $MFT's runs, in the order the list names them.
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{40, Sector(40)}, {41, Sector(41)}}), collect(other));
    // A non-resident list whose sizes claim a terabyte is read into at most 1 MiB.
    CRecordEditor huge = Edit(ullFile);
    // Retyping the non-resident $DATA as 0x20 turns its runs into an attribute list. The allocated
    // size at +40 and the real size at +48 then claim 2^40 bytes.
    const size_t nData = huge.Find(0x80);
    fstest::PutU32(huge.Bytes(), nData, 0x20);
    PutU64(huge.Bytes(), nData + 40, 1ull << 40);
    PutU64(huge.Bytes(), nData + 48, 1ull << 40);
    std::vector<uint8_t> record = Raw(huge, ullFile);
    {
        const CFileRecordHolder holder(record.data(), record.size(), false);
        ASSERT_TRUE(holder.IsValid());
        std::vector<uint8_t, CEngineAllocator<uint8_t>> list;
        // The read must succeed and stop at the byte cap, instead of allocating what the sizes
        // claim.
        EXPECT_TRUE(ReadAttributeList(record.data(), record.size(), 0, m_Geometry.nSectorsPerCluster, &m_Device, list));
        EXPECT_EQ(NTFS_MAX_ATTRIBUTE_LIST_BYTES, list.size());
    }
    // The result is not compared. The call only has to finish over the capped list.
    collect(huge);
    delete pMFT;
}

TEST_F(NTFSRecords, SystemFileRecordObjectsAndSavedForms)
{
    std::vector<uint8_t> record = Raw(0);
    CMFTRecordInfo* pMFT = CreateMFTRecordInfo(record.data(), record.size(), Sector(0));
    ASSERT_NE(nullptr, pMFT);
    // $MFT's first cluster must agree with the one the boot sector gives.
    EXPECT_EQ(static_cast<int64_t>(m_Geometry.ullMFTCluster), pMFT->GetFirstCluster());
    EXPECT_EQ(m_Geometry.nSectorsPerCluster, pMFT->m_bySectorsPerCluster);
    EXPECT_EQ(2, pMFT->m_bySectorsPerRecord);
    EXPECT_EQ(Sector(0), pMFT->m_ullRecordSector);
    CMemoryDataStream stream;
    ASSERT_TRUE(pMFT->Save(&stream));
    // The saved form has 18 fixed bytes plus 24 per run. For example, 2 runs give 18 + 48 = 66
    // bytes.
    EXPECT_EQ(8u + 1 + 1 + 8 + 24 * pMFT->m_Runs.GetCount(), stream.GetSize());
    CMFTRecordInfo loaded;
    ASSERT_TRUE(loaded.Load(&stream));
    EXPECT_EQ(pMFT->m_ullRecordSector, loaded.m_ullRecordSector);
    EXPECT_EQ(pMFT->m_bySectorsPerCluster, loaded.m_bySectorsPerCluster);
    EXPECT_TRUE(pMFT->m_Runs.IsEqual(&loaded.m_Runs));
    CMemoryDataStream shortStream(stream.GetData().data(), stream.GetSize() - 1);
    CMFTRecordInfo untouched;
    // A stream one byte short fails the load. The object keeps its initial unknown sector instead
    // of a half-read value.
    EXPECT_FALSE(untouched.Load(&shortStream));
    EXPECT_EQ(NTFS_UNKNOWN_SECTOR, untouched.m_ullRecordSector);
    delete pMFT;

    // A record without $DATA runs is no $MFT record.
    std::vector<uint8_t> folder = Raw(Id("/Documents"));
    // The folder record has no $DATA runs, so no $MFT object is made.
    EXPECT_EQ(nullptr, CreateMFTRecordInfo(folder.data(), folder.size(), 0));

    std::vector<uint8_t> mirr = Raw(1);
    CMFTMirrRecordInfo* pMirr = CreateMFTMirrRecordInfo(mirr.data(), mirr.size(), Sector(1));
    ASSERT_NE(nullptr, pMirr);
    // Record 1's data must start at the mirror cluster the boot sector names.
    EXPECT_EQ(static_cast<int64_t>(m_Geometry.ullMirrCluster), pMirr->GetFirstCluster());
    EXPECT_EQ(GetLogSequenceNumber(mirr.data(), mirr.size()), pMirr->m_ullLogSequence);
    delete pMirr;

    std::vector<uint8_t> bitmap = Raw(6);
    CBitmapRecordInfo bitmapInfo;
    ASSERT_TRUE(bitmapInfo.SetFromRecord(bitmap.data(), bitmap.size(), Sector(6)));
    // One bit per cluster of the 16 MiB volume, in whole 8-byte words.
    EXPECT_GE(bitmapInfo.m_ullBitmapSize * 8, 4095u);
    // The bounds are loose on purpose: at least 4095 bits and fewer than 4096 bytes.
    EXPECT_LT(bitmapInfo.m_ullBitmapSize, 4096u);

    // The extent holds records of two sectors each. Three records cover 1000 to 1005, so 1005 lies
    // inside the last record, 1006 is the next record's start, and 998 lies before the extent.
    FILE_RECORD_EXTENT extent(1000);
    extent.ullCount = 3;
    EXPECT_FALSE(extent.TryExtend(1005));
    EXPECT_TRUE(extent.TryExtend(1006));
    EXPECT_EQ(4u, extent.ullCount);
    EXPECT_FALSE(extent.TryExtend(998));
    CMemoryDataStream extentStream;
    ASSERT_TRUE(extent.Save(&extentStream));
    // The saved extent is 16 bytes: the first sector and the count. Loading brings both back.
    EXPECT_EQ(16u, extentStream.GetSize());
    FILE_RECORD_EXTENT loadedExtent;
    ASSERT_TRUE(loadedExtent.Load(&extentStream));
    EXPECT_EQ(1000u, loadedExtent.ullFirstSector);
    EXPECT_EQ(4u, loadedExtent.ullCount);
}

TEST_F(NTFSRecords, FileRecordItem)
{
    const uint64_t ullFile = Id("/Old Projects/Sub Folder/budget sheet.xls");
    std::vector<uint8_t> record = Raw(ullFile);
    CNTFSFileRecordItem item;
    ASSERT_TRUE(item.SetFromRecord(record.data(), record.size(), Sector(ullFile)));
    EXPECT_EQ(0, item.m_bIsDirectory);
    // The parent comes from the record's $FILE_NAME.
    EXPECT_EQ(Id("/Old Projects/Sub Folder"), item.m_ullParentNumber);
    EXPECT_EQ(ullFile, item.m_ullRecordNumber);
    EXPECT_EQ(Sector(ullFile), item.m_ullRecordSector);
    std::vector<uint8_t> folder = Raw(Id("/Old Projects"));
    CNTFSFileRecordItem folderItem;
    ASSERT_TRUE(folderItem.SetFromRecord(folder.data(), folder.size(), 0));
    EXPECT_EQ(1, folderItem.m_bIsDirectory);
    // A folder directly under the root names record 5 as its parent.
    EXPECT_EQ(5u, folderItem.m_ullParentNumber);
    // A name pointing below the root folder gives no parent here.
    CRecordEditor edit = Edit(ullFile);
    const size_t nName = edit.Find(0x30);
    // nName + 24 is the start of the name's value, where its parent reference lies. Setting it to
    // 3 points below the root folder's number 5.
    fstest::PutU32(edit.Bytes(), nName + 24, 3);
    std::vector<uint8_t> low = Raw(edit, ullFile);
    CNTFSFileRecordItem lowItem;
    ASSERT_TRUE(lowItem.SetFromRecord(low.data(), low.size(), 0));
    // The record item refuses a parent below the root. The properties below still hand back the
    // raw value 3 through pParent.
    EXPECT_EQ(NTFS_NO_RECORD_NUMBER, lowItem.m_ullParentNumber);
    uint64_t ullParent = 0;
    delete Properties(low, ullFile, &ullParent);
    EXPECT_EQ(3u, ullParent);
    std::vector<uint8_t> garbage(1024, 0x5A);
    // A buffer with no valid record header is refused.
    EXPECT_FALSE(CNTFSFileRecordItem().SetFromRecord(garbage.data(), garbage.size(), 0));
}

TEST_F(NTFSRecords, PropertiesFromAFileRecord)
{
    const char* pszPath = "/Documents/Deleted Report Draft.doc";
    const uint64_t ullFile = Id(pszPath);
    // 18000 bytes round up to 5 clusters of 4096 bytes, which is 20480 bytes.
    const uint64_t ullAllocated = 5 * 4096; // 18000 bytes in 4 KiB clusters
    struct CASE {
        const char* pszName;
        std::function<void(CRecordEditor&)> fnChange;
        std::string strName;
        uint64_t ullSize;
        uint16_t wAttributeMask;  // bits that must be set
        uint16_t wAttributeClear; // bits that must be clear
    };
    // The first $FILE_NAME is copied and inserted right after itself. In the copy, the namespace
    // byte (value +65) and the first name character (value +66) are changed to tell the two names
    // apart.
    auto secondName = [](uint8_t byNamespace) {
        return [byNamespace](CRecordEditor& e) {
            const size_t nName = e.Find(0x30);
            std::vector<uint8_t> name(e.Bytes().begin() + nName,
                                      e.Bytes().begin() + nName + fstest::GetU32(e.Bytes(), nName + 4));
            name[24 + 65] = byNamespace;
            name[24 + 66] = 'X';
            e.Insert(nName + name.size(), name);
        };
    };
    // $DATA flags at attribute +12. 0x0001 alone must give attribute 0x800. With 0x4000 also set,
    // 0x4000 must show and 0x800 must not.
    auto dataFlags = [](uint16_t wFlags) {
        return [wFlags](CRecordEditor& e) { fstest::PutU16(e.Bytes(), e.Find(0x80) + 12, wFlags); };
    };
    // The real size is set both in $DATA (+48) and in the name's copy of it (value +48). This way,
    // neither source can supply the size.
    auto sizes = [](uint64_t ullSize) {
        return [ullSize](CRecordEditor& e) {
            PutU64(e.Bytes(), e.Find(0x80) + 48, ullSize);
            PutU64(e.Bytes(), e.Find(0x30) + 24 + 48, ullSize);
        };
    };
    // Only a second name in namespace 1 replaces the first. A size of 0, or one past the
    // 20480-byte allocation, falls back to the allocation. A character that is not a valid name
    // character becomes '_'.
    const std::vector<CASE> cases = {
        {"as written", [](CRecordEditor&) {}, "Deleted Report Draft.doc", 18000, 0x20, 0x10},
        {"second name Win32", secondName(1), "Xeleted Report Draft.doc", 18000, 0, 0},
        {"second name DOS", secondName(2), "Deleted Report Draft.doc", 18000, 0, 0},
        {"second name Win32 and DOS", secondName(3), "Deleted Report Draft.doc", 18000, 0, 0},
        {"compressed", dataFlags(0x0001), "Deleted Report Draft.doc", 18000, 0x800, 0x4000},
        {"compressed and encrypted", dataFlags(0x4001), "Deleted Report Draft.doc", 18000, 0x4000, 0x800},
        {"sizes 0: the allocation", sizes(0), "Deleted Report Draft.doc", ullAllocated, 0, 0},
        {"sizes past the allocation", sizes(1ull << 40), "Deleted Report Draft.doc", ullAllocated, 0, 0},
        {"unpaired surrogate", [](CRecordEditor& e) { fstest::PutU16(e.Bytes(), e.Find(0x30) + 90, 0xD800); },
         "_eleted Report Draft.doc", 18000, 0, 0},
        {"NUL inside the name", [](CRecordEditor& e) { fstest::PutU16(e.Bytes(), e.Find(0x30) + 92, 0x0000); },
         "D_leted Report Draft.doc", 18000, 0, 0},
    };
    for (const CASE& c : cases) {
        CRecordEditor edit = Edit(ullFile);
        c.fnChange(edit);
        std::vector<uint8_t> record = Raw(edit, ullFile);
        CNTFSFileProperties* pProps = Properties(record, ullFile);
        ASSERT_NE(nullptr, pProps) << c.pszName;
        EXPECT_EQ(c.strName, pProps->GetName()) << c.pszName;
        EXPECT_EQ(static_cast<int32_t>(c.strName.size()), pProps->GetNameLength()) << c.pszName;
        EXPECT_EQ(c.ullSize, pProps->GetSize()) << c.pszName;
        EXPECT_EQ(c.wAttributeMask, pProps->GetAttributes() & c.wAttributeMask) << c.pszName;
        EXPECT_EQ(0, pProps->GetAttributes() & c.wAttributeClear) << c.pszName;
        // Every case comes from the same deleted file, so the status must survive each change.
        EXPECT_EQ(NTFS_STATUS_DELETED, pProps->GetStatus()) << c.pszName;
        EXPECT_EQ(Sector(ullFile), pProps->GetRecordSector());
        delete pProps;
    }

    // $STANDARD_INFORMATION too short for its times: all three are the name's creation time.
    CRecordEditor edit = Edit(ullFile);
    // The attribute length (+4) is cut to 56 and the value length (+16) to 32. The 24-byte header
    // and the 32-byte value add up to 56, so the record still parses.
    const size_t nInfo = edit.Find(0x10);
    std::vector<uint8_t> info = edit.Remove(nInfo);
    info.resize(56);
    fstest::PutU32(info, 4, 56);
    fstest::PutU32(info, 16, 32);
    edit.Insert(nInfo, info);
    const size_t nName = edit.Find(0x30);
    uint64_t ullNameCreation = 0;
    // The name's creation time sits at value +8, which is nName + 32. It is read little-endian,
    // starting from the highest byte.
    for (int i = 7; i >= 0; --i)
        ullNameCreation = (ullNameCreation << 8) | edit.Bytes()[nName + 32 + i];
    std::vector<uint8_t> record = Raw(edit, ullFile);
    CNTFSFileProperties* pProps = Properties(record, ullFile);
    ASSERT_NE(nullptr, pProps);
    FILETIME creation, modification, access;
    pProps->GetCreationTime(&creation);
    pProps->GetModificationTime(&modification);
    pProps->GetAccessTime(&access);
    EXPECT_EQ(ullNameCreation, creation.qwTicks);
    EXPECT_EQ(ullNameCreation, modification.qwTicks);
    EXPECT_EQ(ullNameCreation, access.qwTicks);
    // With the flags gone from $STANDARD_INFORMATION, none of the bits 0x27 may show.
    EXPECT_EQ(0, pProps->GetAttributes() & 0x27);
    delete pProps;

    // A name of length 0 gives no properties.
    CRecordEditor empty = Edit(ullFile);
    // The name-length byte at value +64 is set to 0.
    empty.Bytes()[empty.Find(0x30) + 88] = 0;
    std::vector<uint8_t> emptyRecord = Raw(empty, ullFile);
    EXPECT_EQ(nullptr, Properties(emptyRecord, ullFile));
}

TEST_F(NTFSRecords, FileTypeFilterLeavesFoldersAlone)
{
    // The filter is shared by all tests, so its types are saved here and put back afterwards.
    CFileTypeStore& filter = CPubic::GetScanTypeFilter();
    const std::string strSaved = filter.m_strTypes;
    filter.SaveTypeInfo(".jpg");
    std::vector<uint8_t> doc = Raw(Id("/Documents/Deleted Report Draft.doc"));
    std::vector<uint8_t> jpg = Raw(Id("/Photos/holiday-003 deleted.jpg"));
    std::vector<uint8_t> folder = Raw(Id("/Old Projects"));
    CNTFSFileProperties* pDoc = Properties(doc, Id("/Documents/Deleted Report Draft.doc"));
    CNTFSFileProperties* pJpg = Properties(jpg, Id("/Photos/holiday-003 deleted.jpg"));
    CNTFSFileProperties* pFolder = Properties(folder, Id("/Old Projects"));
    // The filter is restored before any ASSERT, so an early return cannot leave ".jpg" in place
    // for later tests.
    filter.SaveTypeInfo(strSaved);
    // The .doc file fails the type filter and gets no properties. The folder passes anyway, with
    // the directory attribute set and no data runs.
    EXPECT_EQ(nullptr, pDoc);
    ASSERT_NE(nullptr, pJpg);
    ASSERT_NE(nullptr, pFolder);
    EXPECT_EQ(FILE_ATTR_DIRECTORY, pFolder->GetAttributes() & FILE_ATTR_DIRECTORY);
    EXPECT_FALSE(pFolder->HasDataRuns());
    delete pJpg;
    delete pFolder;
}

TEST_F(NTFSRecords, PropertiesSaveAndLoad)
{
    const uint64_t ullFile = Id("/Photos/Deleted fragmented photo.jpg");
    std::vector<uint8_t> record = Raw(ullFile);
    CNTFSFileProperties* pProps = Properties(record, ullFile);
    ASSERT_NE(nullptr, pProps);
    CRecordLocationList* pExtents = new CRecordLocationList();
    // The braces fill the sector first, then the record number: sector 1234, record 40.
    pExtents->Items.push_back(RECORD_LOCATION{1234, 40});
    pProps->SetRecordExtents(pExtents);
    pProps->SetCheckState(2);
    // SetFlag returns the value it replaces: 0 the first time, then 7.
    EXPECT_EQ(0, pProps->SetFlag(7));
    EXPECT_EQ(7, pProps->SetFlag(9));
    CMemoryDataStream stream;
    ASSERT_TRUE(pProps->Save(&stream));
    CNTFSFileProperties loaded;
    ASSERT_TRUE(loaded.Load(&stream));
    // Load must read exactly what Save wrote, leaving nothing in the stream.
    EXPECT_EQ(0u, stream.GetRemaining());
    EXPECT_STREQ(pProps->GetName(), loaded.GetName());
    EXPECT_EQ(pProps->GetSize(), loaded.GetSize());
    EXPECT_EQ(pProps->GetAttributes(), loaded.GetAttributes());
    EXPECT_EQ(pProps->GetStatus(), loaded.GetStatus());
    EXPECT_EQ(pProps->GetRecordSector(), loaded.GetRecordSector());
    // The check state and flag are not part of the saved form, so they come back as 0.
    EXPECT_EQ(0, loaded.GetCheckState());
    EXPECT_EQ(0, loaded.GetFlag());
    ASSERT_NE(nullptr, loaded.GetRecordExtents());
    EXPECT_EQ(40u, loaded.GetRecordExtents()->Items[0].ullRecordNumber);
    // Each call returns a new run list that the caller deletes.
    IDataRunList* pBefore = pProps->GetDataRunList();
    IDataRunList* pAfter = loaded.GetDataRunList();
    ASSERT_NE(nullptr, pBefore);
    ASSERT_NE(nullptr, pAfter);
    ASSERT_EQ(pBefore->GetRunCount(), pAfter->GetRunCount());
    for (size_t i = 0; i < pBefore->GetRunCount(); ++i)
        EXPECT_TRUE(pBefore->GetRun(i) == pAfter->GetRun(i));
    delete pBefore;
    delete pAfter;

    // A stored extension-record count beyond what any attribute list can name is refused before
    // anything is allocated for it; so is a record cut short. The object keeps its values.
    const std::vector<uint8_t> saved = stream.GetData();
    std::vector<uint8_t> absurd = saved;
    // The single extent saved last takes 16 bytes, and its 8-byte count comes just before it. That
    // puts the count 24 bytes from the end.
    const size_t nCount = absurd.size() - 16 - 8;
    PutU64(absurd, nCount, 1ull << 60);
    CMemoryDataStream absurdStream(absurd);
    EXPECT_FALSE(loaded.Load(&absurdStream));
    // Cutting off the last byte leaves the extent item short, so this load fails as well.
    CMemoryDataStream cut(saved.data(), saved.size() - 1);
    EXPECT_FALSE(loaded.Load(&cut));
    EXPECT_STREQ(pProps->GetName(), loaded.GetName());
    delete pProps;
}
