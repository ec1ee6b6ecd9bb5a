// Bad-sector handling of the disk and volume devices over injected unreadable areas (the "bad"
// lines of the device table make the raw reads that overlap them fail with EIO). A failed read
// costs only the sectors that fail, in both modes of the bad-sector option: the request is
// narrowed, every readable sector comes back, the unreadable ones read as zeros and each stretch
// is remembered at its measured size. The option decides whether later reads skip a remembered
// stretch (ignore on) or try the disk again, with retries (ignore off).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicPartitionDevice.h"
#include "DeviceTestSupport.h"
#include "DiskDevice.h"
#include "Veskel.h"
#include "VolumeDevice.h"

using namespace devtest;

namespace {

const uint64_t kDiskUnits = 256 * 1024; // 128 MiB, sparse

struct BadRange {
    int64_t i64Start;
    int64_t i64End;
    bool operator==(const BadRange& o) const { return i64Start == o.i64Start && i64End == o.i64End; }
};

void PrintTo(const BadRange& r, std::ostream* pOut)
{
    *pOut << "[" << r.i64Start << ", " << r.i64End << ")";
}

std::vector<BadRange> Ranges(CSectorReader& reader)
{
    std::vector<BadRange> vecRanges;
    for (const BAD_SECTOR_RANGE& r : reader.GetBadSectorRanges())
        vecRanges.push_back({static_cast<int64_t>(r.ullStart), static_cast<int64_t>(r.ullEnd)});
    return vecRanges;
}

// Reads [ullFirst, ullFirst + ullCount) in blocks of at most 8192 units, as the block scan does,
// and checks that every unit outside vecBad holds its stamp and every unit inside reads as zeros.
::testing::AssertionResult ReadsAllButBad(CDiskDevice& disk, uint64_t ullFirst, uint64_t ullCount,
                                          const std::vector<BadRange>& vecBad)
{
    std::vector<uint8_t> vecBuffer(8192 * kUnit);
    for (uint64_t u = ullFirst; u < ullFirst + ullCount; u += 8192) {
        const uint64_t n = std::min<uint64_t>(8192, ullFirst + ullCount - u);
        memset(vecBuffer.data(), 0xCC, vecBuffer.size());
        if (disk.ReadSectors(vecBuffer.data(), u, n) != 1)
            return ::testing::AssertionFailure() << "read at " << u << " failed";
        for (uint64_t i = 0; i < n; ++i) {
            bool bBad = false;
            for (const BadRange& r : vecBad)
                bBad = bBad || (static_cast<int64_t>(u + i) >= r.i64Start && static_cast<int64_t>(u + i) < r.i64End);
            const uint8_t* p = vecBuffer.data() + i * kUnit;
            if (bBad ? !IsZero(p, 1) : !HoldsUnits(p, u + i, 1))
                return ::testing::AssertionFailure() << "unit " << u + i << (bBad ? " not zero" : " not its data");
        }
    }
    return ::testing::AssertionSuccess();
}

struct NarrowCase {
    const char* pszName;
    std::vector<BadRange> vecBad; // injected, and what must be remembered
    uint64_t ullReadFirst;
    uint64_t ullReadCount;
    uint64_t ullMaxFailedReads; // bound on failed device reads for the whole span
};

void PrintTo(const NarrowCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class BadSectorNarrowing : public ::testing::TestWithParam<std::tuple<NarrowCase, int>> {};

TEST_P(BadSectorNarrowing, OnlyTheFailingSectorsReadAsZeros)
{
    const NarrowCase& c = std::get<0>(GetParam());
    const int nIgnore = std::get<1>(GetParam());
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, kDiskUnits);
    std::string strTable = "disk " + strImage + "\n";
    for (const BadRange& r : c.vecBad)
        strTable += "bad 0 " + std::to_string(r.i64Start) + " " + std::to_string(r.i64End) + "\n";
    table.Load(strTable);
    CIgnoreBadSectors ignore(nIgnore);
    CDiskDevice disk(0);
    ASSERT_TRUE(disk.IsOpen());

    EXPECT_TRUE(ReadsAllButBad(disk, c.ullReadFirst, c.ullReadCount, c.vecBad));
    EXPECT_EQ(c.vecBad, Ranges(disk.GetSectorReader()));
    const uint64_t ullFailed = disk.GetSectorReader().GetFailedReadCount();
    EXPECT_LE(ullFailed, c.ullMaxFailedReads);
    for (const BadRange& r : c.vecBad) {
        const uint64_t ullLen = static_cast<uint64_t>(r.i64End - r.i64Start);
        EXPECT_EQ(ullLen, disk.CountUnreadableSectors(static_cast<uint64_t>(r.i64Start) - 1, ullLen + 2));
    }

    // A second pass: with ignoring on the remembered stretches are skipped without a failed read;
    // off, each is tried again while it has retries left (a stretch over several requests may
    // have used them in the first pass).
    EXPECT_TRUE(ReadsAllButBad(disk, c.ullReadFirst, c.ullReadCount, c.vecBad));
    if (nIgnore)
        EXPECT_EQ(ullFailed, disk.GetSectorReader().GetFailedReadCount());
    else
        EXPECT_LE(disk.GetSectorReader().GetFailedReadCount(),
                  ullFailed + CSectorReader::kStretchRetriesWhenNotIgnored * c.vecBad.size());
    EXPECT_EQ(c.vecBad, Ranges(disk.GetSectorReader()));
}

INSTANTIATE_TEST_SUITE_P(
    BadSectors, BadSectorNarrowing,
    ::testing::Combine(
        ::testing::Values(
            NarrowCase{"OneSector", {{1003, 1004}}, 1000, 16, 12},
            NarrowCase{"FirstAndLastOfARequest", {{1000, 1001}, {1015, 1016}}, 1000, 16, 20},
            NarrowCase{"EightSectors", {{2048, 2056}}, 0, 8192, 40},
            NarrowCase{"ManySmallStretches", {{100, 101}, {300, 302}, {4000, 4121}, {8191, 8193}}, 0, 16384, 160},
            // 10 MiB dead stretch in the middle of a 32 MiB span: a few dozen failed reads, not
            // one per sector.
            NarrowCase{"TenMiB", {{30000, 30000 + 20480}}, 16384, 65536, 99}),
        ::testing::Values(1, 0)),
    [](const ::testing::TestParamInfo<std::tuple<NarrowCase, int>>& info) {
        return std::string(std::get<0>(info.param).pszName) + (std::get<1>(info.param) ? "Ignored" : "NotIgnored");
    });

// Single unreadable sectors scattered over a disk (one in about 2,000, at varying places), read
// through in the requests of the block scan's read-ahead (512 units) and of its largest reads
// (8192): the healthy sectors around each failure are still read in large requests, so each
// failing sector costs the reads that find it (at most 16 in a request of 512 sectors, 38 in one
// of 8192) and two more, not a read of every sector of its request, and about one failed read
// plus a few.
class ScatteredFailures : public ::testing::TestWithParam<std::tuple<uint64_t, int>> {};

TEST_P(ScatteredFailures, HealthyReadsStayLarge)
{
    const uint64_t ullRequest = std::get<0>(GetParam());
    const int nIgnore = std::get<1>(GetParam());
    const uint64_t ullUnits = 64 * 2048; // 64 MiB
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", ullUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, ullUnits);
    std::vector<BadRange> vecBad;
    std::string strBad;
    for (uint64_t k = 0; 1000 + 2000 * k + 997 < ullUnits; ++k) {
        const int64_t i64Sector = static_cast<int64_t>(1000 + 2000 * k + (k * 7919) % 997);
        vecBad.push_back({i64Sector, i64Sector + 1});
        strBad += "bad 0 " + std::to_string(i64Sector) + " " + std::to_string(i64Sector + 1) + "\n";
    }
    CIgnoreBadSectors ignore(nIgnore);
    std::vector<uint8_t> vecBuffer(ullRequest * kUnit);
    // One pass over the disk in requests of the size under test: its read requests and failed reads.
    auto Pass = [&](CDiskDevice& disk, uint64_t* pullFailed) {
        const uint64_t ullBefore = rvdplat::ReadRequestCount();
        const uint64_t ullFailedBefore = rvdplat::FailedReadCount();
        for (uint64_t u = 0; u < ullUnits; u += ullRequest)
            EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), u, ullRequest));
        *pullFailed = rvdplat::FailedReadCount() - ullFailedBefore;
        return rvdplat::ReadRequestCount() - ullBefore;
    };
    table.Load("disk " + strImage + "\n");
    uint64_t ullSound = 0, ullFailed = 0;
    {
        CDiskDevice disk(0);
        ullSound = Pass(disk, &ullFailed);
    }
    table.Load("disk " + strImage + "\n" + strBad);
    CDiskDevice disk(0);
    const uint64_t ullRequests = Pass(disk, &ullFailed);
    EXPECT_EQ(vecBad, Ranges(disk.GetSectorReader()));
    EXPECT_TRUE(ReadsAllButBad(disk, 0, ullUnits, vecBad));
    const uint64_t ullFind = ullRequest == 512 ? 16 : 38;
    const uint64_t ullRetries = nIgnore ? 0 : CSectorReader::kRetriesWhenNotIgnored;
    std::printf("%zu failing sectors, requests of %llu: %llu read requests (sound disk %llu), %llu failed reads\n",
                vecBad.size(), static_cast<unsigned long long>(ullRequest),
                static_cast<unsigned long long>(ullRequests), static_cast<unsigned long long>(ullSound),
                static_cast<unsigned long long>(ullFailed));
    EXPECT_LE(ullRequests, ullSound + (ullFind + 2 + ullRetries) * vecBad.size());
    EXPECT_LE(ullFailed, (1 + CSectorReader::kFailuresToFindASector + ullRetries) * vecBad.size());
}

INSTANTIATE_TEST_SUITE_P(BadSectors, ScatteredFailures,
                         ::testing::Combine(::testing::Values(512, 8192), ::testing::Values(1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<uint64_t, int>>& info) {
                             return "Requests" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Ignored" : "NotIgnored");
                         });

// The part of a span to read next when a failing sector is looked for: with one failure left the
// sectors one by one; with more, parts that leave the search as short after a success as after
// a failure (the part never the whole span, which has failed already).
TEST(BadSectors, LeadingPartsShrinkTowardTheFailure)
{
    EXPECT_EQ(1u, CSectorReader::LeadingPartToRead(512, 1));
    EXPECT_EQ(1u, CSectorReader::LeadingPartToRead(2, 3));
    EXPECT_EQ(1u, CSectorReader::LeadingPartToRead(1, 3));
    for (uint64_t ullSpan : {2ull, 3ull, 100ull, 512ull, 8192ull})
        for (int nFailures : {2, 3, 4}) {
            const uint64_t ullPart = CSectorReader::LeadingPartToRead(ullSpan, nFailures);
            EXPECT_GE(ullPart, 1u);
            EXPECT_LT(ullPart, ullSpan);
        }
    // Two failures: the reads before the failure that settles it grow by one each: 1 + 2 + ... + 31 < 512.
    EXPECT_EQ(32u, CSectorReader::LeadingPartToRead(512, 2));
    // The number of reads to find a sector in 512 with three failures, as the header says.
    for (int nFailures : {3, 4}) {
        uint64_t ullWorst = 0;
        for (uint64_t ullBad = 0; ullBad < 512; ++ullBad) {
            uint64_t ullPos = 0, ullEnd = 512, ullReads = 0;
            int nLeft = nFailures;
            while (ullEnd - ullPos > 1 || ullReads == 0) {
                const uint64_t ullPart = CSectorReader::LeadingPartToRead(ullEnd - ullPos, nLeft);
                ++ullReads;
                if (ullBad < ullPos + ullPart) {
                    ullEnd = ullPos + ullPart;
                    --nLeft;
                    if (ullPart == 1)
                        break;
                } else {
                    ullPos += ullPart;
                }
            }
            EXPECT_GE(nLeft, 0) << ullBad;
            ullWorst = std::max(ullWorst, ullReads);
        }
        EXPECT_LE(ullWorst, nFailures == 3 ? 16u : 12u);
    }
}

// A read that stops short before an unreadable sector (a buffered read of a disk, here pieces of
// one sector): what it read is kept, the sector it stopped at is read once on its own and fails,
// and the rest of the request is read as one: the stretch is not read twice.
TEST(BadSectors, ShortReadMakesTheNextSectorASuspect)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", 4 << 20);
    CDeviceTable::Stamp(strImage, 0, 8192);
    table.Load("disk " + strImage + " shortreads=1\nbad 0 1003 1004\n");
    CIgnoreBadSectors ignore(1);
    CDiskDevice disk(0);
    std::vector<uint8_t> vecBuffer(512 * kUnit, 0xCC);
    const uint64_t ullRequests = rvdplat::ReadRequestCount();
    const uint64_t ullFailed = rvdplat::FailedReadCount();
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 996, 512));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 996, 7));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 7 * kUnit, 1));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 8 * kUnit, 1004, 504));
    EXPECT_EQ(std::vector<BadRange>({{1003, 1004}}), Ranges(disk.GetSectorReader()));
    // The request that stopped short, the sector on its own, the rest.
    EXPECT_EQ(2u, rvdplat::FailedReadCount() - ullFailed);
    EXPECT_EQ(3u, rvdplat::ReadRequestCount() - ullRequests);

    // Pieces of 128 KiB, as a FUSE file hands them: the pieces before the failing one are kept.
    table.Load("disk " + strImage + " shortreads=256\nbad 0 1003 1004\n");
    CDiskDevice pieces(0);
    memset(vecBuffer.data(), 0xCC, vecBuffer.size());
    const uint64_t ullFailedPieces = rvdplat::FailedReadCount();
    EXPECT_EQ(1, pieces.ReadSectors(vecBuffer.data(), 700, 512));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 700, 303));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 303 * kUnit, 1));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 304 * kUnit, 1004, 208));
    EXPECT_LE(rvdplat::FailedReadCount() - ullFailedPieces, 1u + CSectorReader::kFailuresToFindASector);
}

TEST(BadSectors, TenMiBStretchCostsFewFailedReadsWhenIgnored)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    table.Load("disk " + strImage + "\nbad 0 30000 50480\n");
    CIgnoreBadSectors ignore(1);
    CDiskDevice disk(0);
    std::vector<uint8_t> vecBuffer(8192 * kUnit);
    for (uint64_t u = 0; u < kDiskUnits; u += 8192)
        ASSERT_EQ(1, disk.ReadSectors(vecBuffer.data(), u, 8192));
    // The stretch is measured once, past the request that met it, and skipped from then on.
    const uint64_t ullFailed = disk.GetSectorReader().GetFailedReadCount();
    EXPECT_LE(ullFailed, 50u);
    std::printf("failed reads for a 10 MiB stretch over a 128 MiB disk: %llu\n",
                static_cast<unsigned long long>(ullFailed));
}

TEST(BadSectors, NotIgnoredRetriesAndRemembersOnlyForReporting)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", 4 << 20);
    CDeviceTable::Stamp(strImage, 0, 8192);
    table.Load("disk " + strImage + "\nbad 0 1000 1001\n");
    CLogCapture log(table.File("log.txt"));
    CIgnoreBadSectors ignore(0);
    CDiskDevice disk(0);
    ASSERT_TRUE(disk.IsOpen());

    std::vector<uint8_t> vecBuffer(64 * kUnit, 0xCC);
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 996, 8));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 996, 4));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 4 * kUnit, 1));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 5 * kUnit, 1001, 3));
    // One failed request, about three halving reads, the sector itself twice more.
    EXPECT_GE(disk.GetSectorReader().GetFailedReadCount(), 1u + CSectorReader::kRetriesWhenNotIgnored);
    EXPECT_EQ(std::vector<BadRange>({{1000, 1001}}), Ranges(disk.GetSectorReader()));
    EXPECT_NE(std::string::npos, log.Text().find("i64StartOffset = 1000, i64EndOffset = 1001"));

    // The strict read for readers holding another copy fails as a whole.
    memset(vecBuffer.data(), 0xCC, vecBuffer.size());
    EXPECT_EQ(0, disk.ReadSectorsReportingBadSectors(vecBuffer.data(), 996, 8));
    EXPECT_TRUE(IsZero(vecBuffer.data(), 8));
    EXPECT_EQ(1, disk.ReadSectorsReportingBadSectors(vecBuffer.data(), 1001, 8));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 1001, 8));
}

TEST(BadSectors, OptionIsReadAtEveryCall)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, 8192);
    table.Load("disk " + strImage + "\nbad 0 1003 1004\n");
    CIgnoreBadSectors ignore(1);
    CDiskDevice disk(0);
    std::vector<uint8_t> vecBuffer(16 * kUnit, 0xCC);
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1000, 8));
    ASSERT_EQ(std::vector<BadRange>({{1003, 1004}}), Ranges(disk.GetSectorReader()));
    const uint64_t ullFailed = disk.GetSectorReader().GetFailedReadCount();

    // Off: the remembered sector is tried again, twice at most.
    ignore.Set(0);
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1000, 8));
    EXPECT_EQ(ullFailed + 1, disk.GetSectorReader().GetFailedReadCount());
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1000, 8));
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1000, 8));
    EXPECT_EQ(ullFailed + 2, disk.GetSectorReader().GetFailedReadCount());
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 1000, 3));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 4 * kUnit, 1004, 4));

    ignore.Set(1);
    const uint64_t ullNow = disk.GetSectorReader().GetFailedReadCount();
    memset(vecBuffer.data(), 0xCC, vecBuffer.size());
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1000, 8));
    EXPECT_EQ(ullNow, disk.GetSectorReader().GetFailedReadCount());
    EXPECT_TRUE(IsZero(vecBuffer.data() + 3 * kUnit, 1));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 4 * kUnit, 1004, 4));
    EXPECT_EQ(1u, disk.GetSectorReader().GetBadSectorRanges().size());
}

class BadSectors4096 : public ::testing::TestWithParam<int> {};

// On a disk of 4096-byte sectors, an injected area of one sector covers eight 512-byte units.
TEST_P(BadSectors4096, AreaCoversEightUnits)
{
    const int nIgnore = GetParam();
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, 8192);
    table.Load("disk " + strImage + " sector=4096\nbad 0 250 251\n"); // units [2000, 2008)
    CIgnoreBadSectors ignore(nIgnore);
    CDiskDevice disk(0);
    ASSERT_EQ(4096, disk.GetSectorSize());
    std::vector<uint8_t> vecBuffer(32 * kUnit, 0xCC);
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 1992, 32));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 1992, 8));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 8 * kUnit, 8));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 16 * kUnit, 2008, 16));
    EXPECT_EQ(std::vector<BadRange>({{2000, 2008}}), Ranges(disk.GetSectorReader()));
}

INSTANTIATE_TEST_SUITE_P(BadSectors, BadSectors4096, ::testing::Values(0, 1));

TEST(BadSectors, PartitionWindowSharesTheDiskList)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 4000, 8192);
    table.Load("disk " + strImage + "\nbad 0 5003 5005\n");
    CIgnoreBadSectors ignore(1);
    CDiskDevice disk(0);
    CBasicPartitionDevice partition(&disk, 4000, 100000);
    std::vector<uint8_t> vecBuffer(16 * kUnit, 0xCC);
    EXPECT_EQ(1, partition.ReadSectors(vecBuffer.data(), 1000, 16));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 5000, 3));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 3 * kUnit, 2));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 5 * kUnit, 5005, 11));
    EXPECT_EQ(std::vector<BadRange>({{5003, 5005}}), Ranges(disk.GetSectorReader()));
    // The window answers in its own numbering.
    EXPECT_EQ(2u, partition.CountUnreadableSectors(1000, 16));
    EXPECT_EQ(1u, partition.CountUnreadableSectors(1004, 1));
    EXPECT_EQ(0u, partition.CountUnreadableSectors(1005, 100));
}

TEST(BadSectors, FloppyVolumeHasItsOwnList)
{
    CDeviceTable table;
    const std::string strFloppy = table.MakeImage("floppy.img", 1474560);
    CDeviceTable::Stamp(strFloppy, 0, 2880);
    table.Load("floppy A " + strFloppy + "\nbad A: 100 101\n");
    CVolumeDevice volume('A');
    ASSERT_TRUE(volume.IsOpen());
    std::vector<uint8_t> vecBuffer(8 * kUnit, 0xCC);
    for (int nIgnore : {0, 1}) {
        CIgnoreBadSectors ignore(nIgnore);
        memset(vecBuffer.data(), 0xCC, vecBuffer.size());
        EXPECT_EQ(1, volume.ReadSectors(vecBuffer.data(), 96, 8));
        EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 96, 4));
        EXPECT_TRUE(IsZero(vecBuffer.data() + 4 * kUnit, 1));
        EXPECT_TRUE(HoldsUnits(vecBuffer.data() + 5 * kUnit, 101, 3));
    }
    EXPECT_EQ(std::vector<BadRange>({{100, 101}}), Ranges(volume.GetSectorReader()));
    EXPECT_EQ(1u, volume.CountUnreadableSectors(0, 2880));
}

// A stretch that runs to the end of the disk ends there; the probes past the end do not fail.
TEST(BadSectors, StretchReachingTheDiskEnd)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", 20000 * kUnit);
    CDeviceTable::Stamp(strImage, 0, 20000);
    table.Load("disk " + strImage + "\nbad 0 19000 20000\n");
    CIgnoreBadSectors ignore(1);
    CDiskDevice disk(0);
    std::vector<uint8_t> vecBuffer(2000 * kUnit, 0xCC);
    EXPECT_EQ(1, disk.ReadSectors(vecBuffer.data(), 18000, 2000));
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 18000, 1000));
    EXPECT_TRUE(IsZero(vecBuffer.data() + 1000 * kUnit, 1000));
    EXPECT_EQ(std::vector<BadRange>({{19000, 20000}}), Ranges(disk.GetSectorReader()));
    // The failed request, at most three reads that find its first bad sector, the rest of the
    // request read as one, ten doubling probes up to the end and one probe of the last sector: no
    // halving over sectors past the end.
    EXPECT_LE(disk.GetSectorReader().GetFailedReadCount(), 16u);
}

// Every reader of one disk in the process shares what the disk could not give: a second device
// of the disk (the copy-out's, another collection's) reads a known stretch as zeros without a
// failed read. A new load of the disk table may name other disks and begins anew.
TEST(BadSectors, EveryDeviceOfADiskSharesItsStretches)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", kDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, kDiskUnits);
    table.Load("disk " + strImage + "\nbad 0 30000 50480\n");
    CIgnoreBadSectors ignore(1);
    const std::vector<BadRange> vecBad = {{30000, 50480}};
    {
        CDiskDevice scanned(0);
        EXPECT_TRUE(ReadsAllButBad(scanned, 24576, 32768, vecBad));
        EXPECT_GT(scanned.GetSectorReader().GetFailedReadCount(), 0u);
    }
    CDiskDevice again(0);
    EXPECT_EQ(vecBad, Ranges(again.GetSectorReader()));
    EXPECT_TRUE(ReadsAllButBad(again, 24576, 32768, vecBad));
    EXPECT_EQ(0u, again.GetSectorReader().GetFailedReadCount());

    table.Load("disk " + strImage + "\n");
    CDiskDevice healthy(0);
    EXPECT_TRUE(Ranges(healthy.GetSectorReader()).empty());
    EXPECT_TRUE(ReadsAllButBad(healthy, 24576, 32768, {}));
}

} // namespace
