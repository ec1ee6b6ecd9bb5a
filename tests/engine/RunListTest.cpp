// NTFS run list: mapping-pair check and decoding, cluster lookups, ordering and the stored
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MemoryDataStream.h"
#include "ntfs/ondisk/NTFSRunList.h"

namespace {

// Checks CNTFSRunList against hand-built NTFS mapping pair strings and run tables. Each input goes
// through Exact, so the decoder reads a heap block of exactly its size. Runs flattens a list into
// RunRow values, which gtest compares and prints with PrintTo. The tests cover validation, parsing
// that stops where the input ends, appending further extents, VCN and LCN lookups, copying, stable
// sorting, equality, and the stored record: an eight-byte header followed by 24 bytes per run.
typedef std::vector<uint8_t> Bytes;

// One run as plain numbers; lcn -1 marks a sparse run, as the decoding tests expect.
struct RunRow {
    int64_t lcn;
    uint64_t vcn;
    uint64_t length;
    bool operator==(const RunRow& o) const { return lcn == o.lcn && vcn == o.vcn && length == o.length; }
};

// gtest finds this by argument lookup in the same namespace and uses it to print rows that do not
// match.
void PrintTo(const RunRow& r, std::ostream* os)
{
    *os << "{lcn " << r.lcn << ", vcn " << r.vcn << ", len " << r.length << "}";
}

// Copies the runs in iteration order, so a whole list can be compared with one EXPECT_EQ.
std::vector<RunRow> Runs(const CNTFSRunList& list)
{
    std::vector<RunRow> runs;
    for (const NTFS_RUN* p : list)
        runs.push_back({p->llLcn, p->ullVcn, p->ullLength});
    return runs;
}

// The input in a heap block of exactly its size, so that the sanitisers see any over-read.
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
    explicit Exact(const Bytes& b) : p(new uint8_t[b.size()]), n(b.size())
    {
        // Skips the copy for empty input, where b.data() may be null; new uint8_t[0] still yields
        // a block.
        if (n)
            std::memcpy(p.get(), b.data(), n);
    }
};

} // namespace

TEST(RunListTestDecode, GoldenStringsDecode)
{
    CNTFSRunList list;
    // Header 0x21: the low nibble gives one length byte (0x18) and the high nibble two
    // little-endian offset bytes (0x5634); the 0x00 ends the list.
    Exact one({0x21, 0x18, 0x34, 0x56, 0x00});
    ASSERT_TRUE(list.SetFromMappingPairs(one.p.get(), one.n));
    EXPECT_EQ(Runs(list), (std::vector<RunRow>{{0x5634, 0, 0x18}}));

    // A sparse pair follows, then a pair whose offset is added to 0x5634, not to the hole.
    Exact three({0x21, 0x18, 0x34, 0x56, 0x01, 0x08, 0x11, 0x10, 0xF0, 0x00});
    ASSERT_TRUE(list.SetFromMappingPairs(three.p.get(), three.n));
    // 0x01 0x08 has no offset bytes, so it is an eight-cluster hole at VCN 0x18. Then 0x11 0x10
    // 0xF0 gives length 0x10 and signed offset 0xF0 = -0x10, starting at VCN 0x18 + 8 = 0x20. The
    // earlier single run is replaced.
    EXPECT_EQ(Runs(list), (std::vector<RunRow>{{0x5634, 0, 0x18}, {-1, 0x18, 8}, {0x5634 - 0x10, 0x20, 0x10}}));
    EXPECT_EQ(list.GetTotalLength(), 0x30u);
    // The sum counts hole clusters too: 0x18 + 8 + 0x10 = 0x30.
    EXPECT_EQ(CNTFSRunList::SumMappingPairLengths(three.p.get(), three.n), 0x30);
}

TEST(RunListTestDecode, ValidationRefusesWhatThisReaderCannotHold)
{
    // Each header nibble may name at most four bytes, so 0x44 is the widest header accepted. A
    // lone 0x00 is a valid empty list, while zero bytes of input are not.
    struct {
        Bytes in;
        bool bValid;
    } cases[] = {
        {{0x00}, true},
        {{0x21, 0x18, 0x34, 0x56, 0x00}, true},
        {{0x44, 1, 2, 3, 4, 1, 2, 3, 4, 0x00}, true},
        {{0x15, 1, 2, 3, 4, 5, 0x01, 0x00}, false}, // 5 length bytes
        {{0x51, 1, 1, 2, 3, 4, 5, 0x00}, false},    // 5 offset bytes
        {{0x80, 0x00}, false},                      // header 0x80: high nibble above 4
        {{0x21, 0x18, 0x34, 0x56}, false},          // no terminator
        {{0x21, 0x18, 0x34, 0x56, 0x00}, true},
        {{}, false},                 // nothing at all
        {{0x21, 0x18, 0x34}, false}, // pair cut short
    };
    for (auto& c : cases) {
        Exact in(c.in);
        EXPECT_EQ(CNTFSRunList::ValidateMappingPairs(in.p.get(), in.n), c.bValid) << ::testing::PrintToString(c.in);
    }
    // The terminator must lie within the given count, not merely somewhere in memory.
    const uint8_t longer[] = {0x21, 0x18, 0x34, 0x56, 0x00};
    EXPECT_FALSE(CNTFSRunList::ValidateMappingPairs(longer, 4));

    CNTFSRunList list;
    Exact good({0x11, 0x01, 0x01, 0x00});
    // The list is seeded with one run, so the next failure shows that it empties the list.
    list.SetFromMappingPairs(good.p.get(), good.n);
    ASSERT_FALSE(list.IsEmpty());
    Exact bad({0x15, 1, 2, 3, 4, 5, 0x01, 0x00});
    // A rejected string clears what was there rather than keeping the old runs.
    EXPECT_FALSE(list.SetFromMappingPairs(bad.p.get(), bad.n));
    EXPECT_TRUE(list.IsEmpty());
}

TEST(RunListTestDecode, ParserStopsAtTheEndOfItsInput)
{
    // Unlike validation, ParseMappingPairs keeps the runs decoded before the input ends. In the
    // fourth case, header 0x10 has no length bytes, giving a zero-length run at LCN 7. The next
    // pair adds offset 0xFF (-1) to 7, giving LCN 6, and stays at VCN 0 because the first run
    // covered nothing.
    struct {
        Bytes in;
        std::vector<RunRow> out;
    } cases[] = {
        {{0x21, 0x18, 0x34, 0x56}, {{0x5634, 0, 0x18}}},                   // no terminator
        {{0x21, 0x18, 0x34, 0x56, 0x31, 0x01, 0x02}, {{0x5634, 0, 0x18}}}, // second pair cut
        {{0x1F, 0x01}, {}},                                                // 15 length bytes
        {{0x10, 0x07, 0x11, 0x02, 0xFF, 0x00}, {{7, 0, 0}, {6, 0, 2}}},    // zero-length header, then -1
        {{}, {}},
    };
    for (auto& c : cases) {
        Exact in(c.in);
        CNTFSRunList list;
        CNTFSRunList::ParseMappingPairs(in.p.get(), in.n, &list);
        EXPECT_EQ(Runs(list), c.out) << ::testing::PrintToString(c.in);
        // The result is ignored; the call runs on the same exact-size block so the sanitisers see
        // any read past its end.
        CNTFSRunList::SumMappingPairLengths(in.p.get(), in.n);
    }
}

TEST(RunListTestDecode, FurtherExtentsContinueAtTheirStartingVcn)
{
    CNTFSRunList list;
    Exact first({0x11, 0x10, 0x20, 0x00});
    ASSERT_TRUE(list.SetFromMappingPairs(first.p.get(), first.n));
    Exact second({0x21, 0x04, 0x00, 0x01, 0x00});
    // The second extent starts at VCN 0x10. Its offset 0x0100 gives LCN 0x100, not 0x20 + 0x100,
    // so the LCN base starts again for each appended extent.
    list.AppendMappingPairs(second.p.get(), second.n, 0x10);
    EXPECT_EQ(Runs(list), (std::vector<RunRow>{{0x20, 0, 0x10}, {0x100, 0x10, 4}}));
    Exact bad({0x15, 0x00});
    // {0x15, 0x00} asks for five length bytes, so appending it adds nothing and the two runs
    // remain.
    list.AppendMappingPairs(bad.p.get(), bad.n, 0x14);
    EXPECT_EQ(list.GetCount(), 2u);
}

TEST(RunListTestLookup, VcnAndLcnTranslation)
{
    CNTFSRunList list;
    // Clusters 100–109 map to VCN 0–9, a hole covers VCN 10–14, and clusters 50–54 map to VCN
    // 15–19.
    list.AddRun(NTFS_RUN(100, 0, 10));
    list.AddRun(NTFS_RUN(-1, 10, 5));
    list.AddRun(NTFS_RUN(50, 15, 5));

    EXPECT_EQ(list.VcnToLcn(0), 100);
    EXPECT_EQ(list.VcnToLcn(9), 109);
    // VCN 17 is two into the third run: 50 + 2 = 52.
    EXPECT_EQ(list.VcnToLcn(17), 52);
    EXPECT_EQ(list.VcnToLcn(20), -1) << "past the last run";
    EXPECT_EQ(list.VcnToLcn(-3), -1);
    // Inside a hole there is no cluster to read.
    EXPECT_EQ(list.VcnToLcn(10), -1);
    EXPECT_EQ(list.VcnToLcn(14), -1);

    // ContainsLcn looks only at real runs: 54 is the last of 50–54, and 110 is one past 100–109.
    EXPECT_TRUE(list.ContainsLcn(100));
    EXPECT_TRUE(list.ContainsLcn(54));
    EXPECT_FALSE(list.ContainsLcn(110));
    // LcnToVcn inverts the mapping: 105 is five into the first run.
    EXPECT_EQ(list.LcnToVcn(105), 5);
    EXPECT_EQ(list.LcnToVcn(50), 15);
    // The hole's run does not claim clusters -1 to 3.
    EXPECT_FALSE(list.ContainsLcn(0));
    EXPECT_FALSE(list.ContainsLcn(-1));
    EXPECT_EQ(list.LcnToVcn(2), -1);

    CNTFSRunList empty;
    EXPECT_FALSE(empty.ContainsLcn(0));
    EXPECT_EQ(empty.VcnToLcn(0), -1);
}

TEST(RunListTestLookup, CopySortAndCompare)
{
    CNTFSRunList list;
    list.AddRun(NTFS_RUN(7, 30, 1));
    list.AddRun(NTFS_RUN(8, 10, 1));
    list.AddRun(NTFS_RUN(9, 20, 1));
    list.AddRun(NTFS_RUN(10, 10, 2)); // equal VCN: keeps its place after the first

    CNTFSRunList copy;
    list.CopyTo(&copy);
    EXPECT_TRUE(copy.IsEqual(&list));
    // SortByVcn is stable: the two runs at VCN 10 keep their added order, LCN 8 then LCN 10.
    copy.SortByVcn();
    // IsEqual compares runs position by position, so the same runs in another order are unequal.
    EXPECT_FALSE(copy.IsEqual(&list));
    EXPECT_EQ(Runs(copy), (std::vector<RunRow>{{8, 10, 1}, {10, 10, 2}, {9, 20, 1}, {7, 30, 1}}));

    CNTFSRunList shorter;
    shorter.AddRun(NTFS_RUN(7, 30, 1));
    // A list with fewer runs is unequal even when its one run matches; IsEqual(nullptr) returns
    // false.
    EXPECT_FALSE(shorter.IsEqual(&list));
    EXPECT_FALSE(list.IsEqual(nullptr));
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(RunListTestRecord, SaveWritesLengthBeforeVcnAndLoadAppends)
{
    CNTFSRunList list;
    list.AddRun(NTFS_RUN(0x5634, 0, 0x18));
    list.AddRun(NTFS_RUN(-1, 0x18, 8));
    CMemoryDataStream stream;
    // The record is an eight-byte run count, then 24 bytes per run holding LCN, length and VCN as
    // little-endian 64-bit values: 8 + 2 × 24 = 56 bytes.
    ASSERT_TRUE(list.Save(&stream));
    const Bytes& b = stream.GetData();
    ASSERT_EQ(b.size(), 8u + 2 * 24);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[8], 0x34);  // first LCN
    EXPECT_EQ(b[16], 0x18); // then its length
    EXPECT_EQ(b[24], 0x00); // then its VCN
    EXPECT_EQ(b[32], 0xFF); // sparse LCN -1
    EXPECT_EQ(b[48], 0x18); // VCN of the second run

    CNTFSRunList loaded;
    // Load appends after the existing runs instead of replacing them, as the three expected rows
    // show.
    loaded.AddRun(NTFS_RUN(1, 2, 3));
    ASSERT_TRUE(loaded.Load(&stream));
    EXPECT_EQ(Runs(loaded), (std::vector<RunRow>{{1, 2, 3}, {0x5634, 0, 0x18}, {-1, 0x18, 8}}));
}

TEST(RunListTestRecord, DamagedRecordsAppendNothing)
{
    CNTFSRunList list;
    list.AddRun(NTFS_RUN(5, 0, 1));
    list.AddRun(NTFS_RUN(9, 1, 1));
    CMemoryDataStream good;
    list.Save(&good);
    const Bytes bytes = good.GetData();
    // Every strict prefix of a valid two-run record, from zero bytes up to one short of 56, must
    // fail and leave the target empty, so a partial record adds no runs.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CMemoryDataStream cut(bytes.data(), n);
        CNTFSRunList target;
        EXPECT_FALSE(target.Load(&cut)) << n;
        EXPECT_TRUE(target.IsEmpty());
    }
    // A count field of all 0xFF claims far more runs than the 32 bytes that follow can hold.
    Bytes huge(8, 0xFF);
    huge.resize(40, 0);
    CMemoryDataStream hstream(huge);
    CNTFSRunList target;
    EXPECT_FALSE(target.Load(&hstream));
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_FALSE(target.Load(nullptr));
}
