// The archive analysers: where ZIP, RAR, GZIP, LZH and TAR files end, and how ZIP packages are
// told from plain archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <unistd.h>

#include <zlib.h>

#include "AnalyserTestSupport.h"
#include "ArchiveAnalysers.h"
#include "CarvingTestSupport.h"
#include "FileSystemNode.h"
#include "FileTreeDeleter.h"
#include "RAWTreeBuilder.h"
#include "SearchStatistics.h"
#include "TestSupport.h"

namespace {

// A stored ZIP entry: local header, name and data.
void ZipLocal(CBytes& b, size_t nAt, const std::string& strName, size_t nData)
{
    b.LE32(nAt, 0x04034B50)
        .LE16(nAt + 4, 20)
        .LE16(nAt + 8, 0)
        .LE32(nAt + 18, static_cast<uint32_t>(nData))
        .LE32(nAt + 22, static_cast<uint32_t>(nData))
        .LE16(nAt + 26, static_cast<uint16_t>(strName.size()))
        .Text(nAt + 30, strName)
        .Fill(nAt + 30 + strName.size(), nData, 'd');
}

size_t ZipCentral(CBytes& b, size_t nAt, const std::string& strName, uint16_t nExtra, uint16_t nComment)
{
    b.LE32(nAt, 0x02014B50)
        .LE16(nAt + 28, static_cast<uint16_t>(strName.size()))
        .LE16(nAt + 30, nExtra)
        .LE16(nAt + 32, nComment)
        .Text(nAt + 46, strName)
        .Fill(nAt + 46 + strName.size(), nExtra + nComment, 'c');
    return 46 + strName.size() + nExtra + nComment;
}

size_t ZipEnd(CBytes& b, size_t nAt, const std::string& strComment)
{
    b.LE32(nAt, 0x06054B50).LE16(nAt + 20, static_cast<uint16_t>(strComment.size())).Text(nAt + 22, strComment);
    return 22 + strComment.size();
}

// A ZIP of the given entries (each with 100 bytes of data) and its directory; returns its length.
size_t MakeZip(CBytes& b, size_t nAt, const std::vector<std::string>& names, const std::string& strComment = "")
{
    size_t nPos = nAt;
    for (const std::string& strName : names) {
        ZipLocal(b, nPos, strName, 100);
        nPos += 30 + strName.size() + 100;
    }
    for (const std::string& strName : names)
        nPos += ZipCentral(b, nPos, strName, 4, 3);
    nPos += ZipEnd(b, nPos, strComment);
    return nPos - nAt;
}

} // namespace

TEST(ArchiveAnalysers, ZipEndsAfterItsEndRecordAndComment)
{
    CBytes b;
    const size_t nLength = MakeZip(b, 0, {"a.txt", "b/c.txt"}, "comment");
    // A second archive written right behind the first is not part of it.
    MakeZip(b, nLength, {"other.txt"});
    b.Fill(b.Size(), 4096, 0);
    FileZIPAnalyser analyser;
    const ANALYSER_RESULT r = Analyse(analyser, b);
    ASSERT_TRUE(r.bHeader);
    ASSERT_TRUE(r.bSize);
    EXPECT_EQ(r.nType, 68);
    EXPECT_EQ(r.ullSize, nLength);
}

TEST(ArchiveAnalysers, ZipPackagesAreNamedByTheirRelationshipPart)
{
    struct CASE {
        std::vector<std::string> names;
        int32_t nType;
    } cases[] = {
        {{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml"}, 69},
        {{"[Content_Types].xml", "xl/_rels/workbook.xml.rels"}, 70},
        {{"[Content_Types].xml", "ppt/_rels/presentation.xml.rels"}, 71},
        // Only a package whose first entry is the content-types part can be a document.
        {{"readme.txt", "[Content_Types].xml", "word/_rels/document.xml.rels"}, 68},
        {{"[Content_Types].xml", "word/document.xml"}, 68},
    };
    for (const CASE& c : cases) {
        CBytes b;
        const size_t nLength = MakeZip(b, 0, c.names);
        b.Fill(b.Size(), 1024, 0);
        FileZIPAnalyser analyser;
        const ANALYSER_RESULT r = Analyse(analyser, b);
        EXPECT_EQ(r.nType, c.nType) << c.names[0] << " " << c.names.back();
        EXPECT_EQ(r.ullSize, nLength);
    }
}

TEST(ArchiveAnalysers, ZipWalkStopsAtForeignBytesAndAtTheLimit)
{
    CBytes b;
    ZipLocal(b, 0, "only.bin", 300);
    b.Fill(b.Size(), 1000, 0x77);
    FileZIPAnalyser analyser;
    EXPECT_EQ(Analyse(analyser, b).ullSize, 30u + 8 + 300);

    // A compressed size that points far beyond the search bound: the walk stops there, which the
    // tree keeps as a file cut at the limit.
    CBytes huge;
    ZipLocal(huge, 0, "big.bin", 10);
    huge.LE32(18, 0xFFFFFF00).Fill(huge.Size(), 2048, 0);
    CAnalyserSizeLimit limit(100000);
    EXPECT_EQ(Analyse(analyser, huge).ullSize, GetCarvedSearchBound());
}

namespace {

const uint8_t RAR_END[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// Marker, archive header and one stored file block of nData bytes; returns the length.
size_t MakeRar(CBytes& b, size_t nData)
{
    b.Bytes(0, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00});
    b.Bytes(7, {0xCF, 0x90, 0x73, 0x00, 0x00}).LE16(12, 13); // archive header, 13 bytes
    const size_t nFile = 20;
    const std::string strName = "file.txt";
    const uint16_t nHeadSize = static_cast<uint16_t>(32 + strName.size());
    b.Bytes(nFile, {0x00, 0x00, 0x74, 0x00, 0x80}).LE16(nFile + 5, nHeadSize);
    b.LE32(nFile + 7, static_cast<uint32_t>(nData)).LE32(nFile + 11, static_cast<uint32_t>(nData));
    b.Bytes(nFile + 15, {2}).LE16(nFile + 26, static_cast<uint16_t>(strName.size())).Text(nFile + 32, strName);
    b.Fill(nFile + nHeadSize, nData, 'r');
    return nFile + nHeadSize + nData;
}

} // namespace

TEST(ArchiveAnalysers, RarIncludesItsEndBlockAndSurvivesTheDeviceEnd)
{
    FileRARAnalyser analyser;
    CBytes withEnd;
    const size_t nLength = MakeRar(withEnd, 700);
    withEnd.Raw(nLength, RAR_END, 7).Fill(nLength + 7, 1024, 0);
    ANALYSER_RESULT r = Analyse(analyser, withEnd);
    EXPECT_EQ(r.nType, 54);
    EXPECT_EQ(r.ullSize, nLength + 7);

    CBytes withoutEnd;
    MakeRar(withoutEnd, 700);
    withoutEnd.Fill(nLength, 1024, 0);
    EXPECT_EQ(Analyse(analyser, withoutEnd).ullSize, nLength);

    // The end block is the device's last 7 bytes: it is found and counted.
    CBytes endsDevice;
    const size_t nBlocks = MakeRar(endsDevice, 1024 - 60 - 7);
    endsDevice.Raw(nBlocks, RAR_END, 7);
    ASSERT_EQ(endsDevice.Size(), 1024u);
    r = Analyse(analyser, endsDevice);
    EXPECT_TRUE(r.bSize);
    EXPECT_EQ(r.ullSize, 1024u);

    // The device ends right after the file block: nothing is read beyond it, and the walk fails
    // rather than guess.
    CBytes cut;
    MakeRar(cut, 1024 - 60);
    r = Analyse(analyser, cut);
    EXPECT_FALSE(r.bSize);
    EXPECT_EQ(r.ullSize, 0u);
}

namespace {

// The standard output of a shell command run in a fresh folder that holds the given files.
std::vector<uint8_t> ToolOutput(const std::string& strCommand,
                                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
{
    char szDir[] = "/tmp/rvd-archive-tool-XXXXXX";
    EXPECT_NE(mkdtemp(szDir), nullptr);
    for (const auto& file : files) {
        FILE* pFile = fopen((std::string(szDir) + "/" + file.first).c_str(), "wb");
        EXPECT_NE(pFile, nullptr);
        // An empty file is only created (an empty vector's data may be null).
        if (!file.second.empty()) {
            EXPECT_EQ(fwrite(file.second.data(), 1, file.second.size(), pFile), file.second.size());
        }
        fclose(pFile);
    }
    FILE* pPipe = popen(("cd " + std::string(szDir) + " && " + strCommand).c_str(), "r");
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    size_t n = 0;
    while (pPipe != nullptr && (n = fread(buf, 1, sizeof(buf), pPipe)) > 0)
        out.insert(out.end(), buf, buf + n);
    EXPECT_TRUE(pPipe != nullptr && pclose(pPipe) == 0) << strCommand;
    EXPECT_EQ(system(("rm -rf " + std::string(szDir)).c_str()), 0);
    return out;
}

// What gzip writes for the given bytes (without name or time: -n).
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data)
{
    return ToolOutput("gzip -c -n in", {{"in", data}});
}

std::vector<uint8_t> Words(size_t nBytes, uint32_t nSeed)
{
    std::vector<uint8_t> text(nBytes);
    for (size_t i = 0; i < nBytes; ++i) {
        nSeed = nSeed * 1103515245u + 12345u;
        text[i] = static_cast<uint8_t>("abcdefgh ijklmnop\n"[(nSeed >> 16) % 18]);
    }
    return text;
}

} // namespace

TEST(ArchiveAnalysers, ZipEndsWhereItsCentralDirectoryLeadsWhateverTheLocalHeadersSay)
{
    std::vector<uint8_t> noise(4096);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 131 + 7);
    FileZIPAnalyser analyser;
    const std::vector<uint8_t> text = Words(20000, 5);
    const struct {
        const char* pszCommand;
        const char* pszWhat;
    } archives[] = {
        // Reading a pipe, zip states the entry's sizes only behind its data (and in ZIP64 fields).
        {"zip -q - - < a.txt", "from a pipe"},
        // ZIP64 end records.
        {"zip -q -X -fz - a.txt b.txt", "ZIP64"},
        // An archive stored inside another written to a pipe (Python's zipfile, as zip stores
        // nothing into a pipe): the inner end record is not the outer one's.
        {"zip -q -X -0 inner.zip a.txt && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, "
         "'w'); z.write('inner.zip'); z.write('b.txt'); z.close()\" | cat",
         "nested"},
    };
    for (const auto& archive : archives) {
        const std::vector<uint8_t> zip = ToolOutput(archive.pszCommand, {{"a.txt", text}, {"b.txt", Words(3000, 6)}});
        ASSERT_GT(zip.size(), 100u);
        CBytes b;
        b.Append(zip).Append(noise);
        const ANALYSER_RESULT r = Analyse(analyser, b);
        EXPECT_TRUE(r.bSize) << archive.pszWhat;
        EXPECT_EQ(r.nType, 68) << archive.pszWhat;
        EXPECT_EQ(r.ullSize, zip.size()) << archive.pszWhat;
    }

    // A hit on a later member's local header does not take the archive's end record for its own
    // (written to a pipe, every entry has a data descriptor).
    const std::vector<uint8_t> zip = ToolOutput("zip -q -X - a.txt b.txt", {{"a.txt", text}, {"b.txt", text}});
    size_t nSecond = 4;
    while (nSecond + 4 <= zip.size() &&
           !(zip[nSecond] == 'P' && zip[nSecond + 1] == 'K' && zip[nSecond + 2] == 3 && zip[nSecond + 3] == 4))
        ++nSecond;
    ASSERT_LT(nSecond + 4, zip.size());
    CBytes member;
    member.Append(std::vector<uint8_t>(zip.begin() + nSecond, zip.end())).Append(noise);
    const ANALYSER_RESULT r = Analyse(analyser, member);
    EXPECT_TRUE(r.bSize);
    EXPECT_LT(r.ullSize, zip.size() - nSecond);
}

TEST(ArchiveAnalysers, GzipEndsAfterTheTrailerOfItsLastWholeMember)
{
    const std::vector<uint8_t> one = Gzip(Words(30000, 1));
    const std::vector<uint8_t> two = Gzip(Words(5000, 2));
    FileGZAnalyser analyser;
    std::vector<uint8_t> noise(2048);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 37 + 11);

    // Members one after the other are one file; random bytes behind it are not part of it.
    CBytes b;
    b.Append(one).Append(two).Append(noise);
    ANALYSER_RESULT r = Analyse(analyser, b);
    EXPECT_EQ(r.nType, 29);
    EXPECT_TRUE(r.bSize);
    EXPECT_EQ(r.ullSize, one.size() + two.size());

    // A second member whose trailer does not match what it inflates to is not part of the file.
    std::vector<uint8_t> wrong = two;
    wrong[wrong.size() - 8] ^= 1;
    CBytes c;
    c.Append(one).Append(wrong).Append(noise);
    EXPECT_EQ(Analyse(analyser, c).ullSize, one.size());

    // A member whose deflate stream breaks is kept as far as it inflates.
    std::vector<uint8_t> cut(one.begin(), one.begin() + one.size() / 2);
    CBytes d;
    d.Append(cut).Fill(cut.size(), 64, 0xFF).Append(noise);
    r = Analyse(analyser, d);
    EXPECT_TRUE(r.bSize);
    EXPECT_GE(r.ullSize, cut.size());
    EXPECT_LT(r.ullSize, one.size());

    // A header with reserved flag bits set is no gzip member.
    CBytes e;
    e.Append(one).Bytes(3, {0x20});
    EXPECT_FALSE(Analyse(analyser, e).bSize);
}

TEST(ArchiveAnalysers, GzipInflatesNoFurtherThanTheLimitAllows)
{
    // 20 MB of zeros make a member of some 20 KB: inflating it whole costs 1,000 times the bytes
    // read. The output is bounded by 32 times the search bound; this one stays below it.
    CAnalyserSizeLimit limit(100000);
    const std::vector<uint8_t> zeros = Gzip(std::vector<uint8_t>(20000000, 0));
    FileGZAnalyser analyser;
    CBytes b;
    b.Append(zeros);
    const ANALYSER_RESULT r = Analyse(analyser, b);
    EXPECT_TRUE(r.bSize);
    EXPECT_EQ(r.ullSize, zeros.size());

    // A member whose end its trailer gives is measured whole past the limit.
    CAnalyserSizeLimit small(1000);
    const std::vector<uint8_t> text = Gzip(Words(30000, 3));
    CBytes c;
    c.Append(text);
    EXPECT_EQ(Analyse(analyser, c).ullSize, text.size());
}

namespace {

// The GZIP members of the two tests below, as gzip writes them: every kind of deflate block.
struct GZ_SAMPLE {
    const char* pszWhat;
    std::vector<uint8_t> bytes;
};

std::vector<GZ_SAMPLE> GzipSamples()
{
    const std::vector<uint8_t> a = Gzip(Words(200000, 11));
    std::vector<uint8_t> two = a;
    const std::vector<uint8_t> b = Gzip(PatternBytes(9000, 12));
    two.insert(two.end(), b.begin(), b.end());
    return {
        {"dynamic blocks, fastest", ToolOutput("gzip -1 -c -n in", {{"in", Words(200000, 7)}})},
        {"dynamic blocks, best", ToolOutput("gzip -9 -c -n in", {{"in", Words(30000, 8)}})},
        {"stored blocks", Gzip(PatternBytes(300000, 9))},
        {"a fixed block", Gzip(std::vector<uint8_t>{'a', 'b', 'c', '\n'})},
        {"nothing", Gzip({})},
        {"a long run of zeros", Gzip(std::vector<uint8_t>(3000000, 0))},
        {"a name and two members", two},
        {"a name", ToolOutput("gzip -c in", {{"in", Words(5000, 10)}})},
    };
}

// Where zlib, given the whole stream at once, stops inflating the raw deflate stream at nFrom:
// just after the stream's last byte (*pbEnded), or where it found the stream broken.
size_t ZlibStop(const std::vector<uint8_t>& bytes, size_t nFrom, bool* pbEnded)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    std::vector<uint8_t> out(1 << 16);
    stream.next_in = const_cast<Bytef*>(bytes.data() + nFrom);
    stream.avail_in = static_cast<uInt>(bytes.size() - nFrom);
    int nResult = Z_OK;
    while (nResult == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        nResult = inflate(&stream, Z_NO_FLUSH);
    }
    *pbEnded = nResult == Z_STREAM_END;
    const size_t nStop = nFrom + static_cast<size_t>(stream.total_in);
    inflateEnd(&stream);
    return nStop;
}

} // namespace

TEST(ArchiveAnalysers, GzipMembersEndExactlyWhateverTheirBlocksAndHoweverTheScanReadsThem)
{
    CCarvingSettings settings({29});
    const std::vector<GZ_SAMPLE> samples = GzipSamples();
    // Each member on a 4 KiB boundary with random bytes behind it, as a disk would hold them.
    std::vector<uint8_t> image(8192, 0);
    std::vector<std::pair<uint64_t, size_t>> expected; // start sector, length
    FileGZAnalyser analyser;
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].pszWhat);
        const std::vector<uint8_t>& member = samples[i].bytes;
        CBytes alone;
        alone.Append(member).Append(PatternBytes(5000, 100 + static_cast<uint32_t>(i)));
        const ANALYSER_RESULT r = Analyse(analyser, alone);
        EXPECT_TRUE(r.bSize);
        EXPECT_EQ(r.ullSize, member.size());
        expected.push_back({image.size() / 512, member.size()});
        image.insert(image.end(), member.begin(), member.end());
        const std::vector<uint8_t> noise = PatternBytes(4096 + (4096 - image.size() % 4096) % 4096, 200 + i);
        image.insert(image.end(), noise.begin(), noise.end());
    }
    // Zeros behind: a hit's length is put in place once 20 runs follow its own.
    image.resize(image.size() + (11 << 20), 0);

    // The scan measures what its ring of runs answers, the rest is measured on the device when
    // the tree is built: runs of 16 and 61 sectors hold none of the members in one window with
    // room behind it; in runs of 128 and 250 sectors the larger members are inflated run after
    // run as the runs come in (the inflation carried on, not begun again).
    for (const int32_t nPerRead : {16, 61, 128, 250, 1024}) {
        SCOPED_TRACE(testing::Message() << nPerRead << " sectors a run");
        CCarvingMemoryDevice device(image);
        CRawFileInfoContainer container;
        SEARCH_STATISTICS statistics = {};
        ScanBlocks(device, nPerRead, container, statistics);
        std::vector<std::pair<uint64_t, size_t>> scanned;
        IIterator<CRawFileInfo*>* pIterator = container.GetIterator();
        for (pIterator->First(); !pIterator->IsDone(); pIterator->Next()) {
            const CRawFileInfo* pInfo = pIterator->CurrentItem();
            scanned.push_back({pInfo->GetStartSector(), static_cast<size_t>(pInfo->GetSize())});
        }
        ASSERT_EQ(scanned.size(), expected.size());
        int nMeasuredInScan = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(scanned[i].first, expected[i].first);
            EXPECT_TRUE(scanned[i].second == 0 || scanned[i].second == expected[i].second) << samples[i].pszWhat;
            nMeasuredInScan += scanned[i].second != 0 ? 1 : 0;
        }
        CRAWTreeBuilder builder;
        CFileSystemNode* pRoot = builder.BuildTree(&device, container.GetIterator(), nullptr, 0);
        ASSERT_NE(pRoot, nullptr);
        std::vector<std::pair<uint64_t, size_t>> built;
        for (const CARVED_FILE& file : CarvedFiles(pRoot))
            built.push_back({file.ullStart, static_cast<size_t>(file.ullSize)});
        DeleteFileTree(pRoot);
        std::sort(built.begin(), built.end());
        EXPECT_EQ(built, expected);
        if (nPerRead >= 128) {
            EXPECT_GE(nMeasuredInScan, 6);
        }
    }
}

TEST(ArchiveAnalysers, GzipDamagedStreamsEndWhereZlibStops)
{
    // Bytes changed in the first blocks of members gzip wrote: the stream then breaks, or still
    // ends (somewhere else, with a trailer that no longer matches). The first member ends where
    // zlib finds the stream's end (and its trailer behind it), or is kept as far as zlib reads.
    const std::vector<uint8_t> members[] = {Gzip(Words(60000, 21)),
                                            ToolOutput("gzip -1 -c -n in", {{"in", Words(20000, 22)}}),
                                            Gzip(std::vector<uint8_t>(40, 'x'))};
    FileGZAnalyser analyser;
    uint32_t nSeed = 5;
    int nEnded = 0, nBroken = 0;
    for (const std::vector<uint8_t>& member : members) {
        const size_t nStream = 10; // gzip -n writes no name
        for (int n = 0; n < 150; ++n) {
            std::vector<uint8_t> damaged = member;
            const size_t nSpan = std::min<size_t>(4096, member.size() - nStream - 8);
            for (int k = 0; k < 1 + n % 3; ++k) {
                nSeed = nSeed * 1103515245u + 12345u;
                const size_t nAt = nStream + (nSeed >> 8) % nSpan;
                damaged[nAt] ^= static_cast<uint8_t>(1u << ((nSeed >> 4) % 8));
            }
            const std::vector<uint8_t> noise = PatternBytes(3000, 300 + n);
            damaged.insert(damaged.end(), noise.begin(), noise.end());
            bool bEnded = false;
            const size_t nStop = ZlibStop(damaged, nStream, &bEnded);
            const ANALYSER_RESULT r = Analyse(analyser, damaged);
            ASSERT_TRUE(r.bSize);
            if (bEnded) {
                ++nEnded;
                EXPECT_EQ(r.ullSize, nStop + 8) << "damage " << n;
            } else {
                ++nBroken;
                EXPECT_EQ(r.ullSize, nStop) << "damage " << n;
            }
        }
    }
    EXPECT_GT(nEnded, 10);
    EXPECT_GT(nBroken, 100);
}

TEST(ArchiveAnalysers, LzhMembersAreWalkedWithoutWrapping)
{
    FileLZHAnalyser analyser;
    CBytes b;
    // Member 1: header size byte 0xA0, 100 compressed bytes; member 2: "-lh0-", 50 bytes.
    b.Bytes(0, {0xA0, 0x00}).Text(2, "-lh5-").LE32(7, 100);
    const size_t n2 = 2 + 0xA0 + 100;
    b.Bytes(n2, {0x20, 0x00}).Text(n2 + 2, "-lh0-").LE32(n2 + 7, 50);
    const size_t nEnd = n2 + 2 + 0x20 + 50;
    b.Fill(nEnd, 1024, 0x11);
    ANALYSER_RESULT r = Analyse(analyser, b);
    EXPECT_EQ(r.nType, 34);
    EXPECT_EQ(r.ullSize, nEnd);
    // The end mark (a zero header size) is part of the archive.
    b.Bytes(nEnd, {0x00});
    EXPECT_EQ(Analyse(analyser, b).ullSize, nEnd + 1);

    // A compressed size near 4 GiB would wrap a 32-bit position back to the start and loop.
    CAnalyserSizeLimit limit(50000000);
    CBytes wrap;
    wrap.Bytes(0, {0x1E, 0x00}).Text(2, "-lh5-").LE32(7, 0xFFFFFFE0).Fill(32, 1024, 0);
    r = Analyse(analyser, wrap);
    EXPECT_TRUE(r.bSize);
    EXPECT_EQ(r.ullSize, GetCarvedSearchBound());
}

TEST(ArchiveAnalysers, LzhLevelTwoHeadersStateTheirWholeLength)
{
    // lha's default: the first two bytes hold the whole header's length (here above 255), the
    // level byte at 20 is 2; a folder member ("-lhd-") follows.
    FileLZHAnalyser analyser;
    CBytes b;
    b.LE16(0, 0x0127).Text(2, "-lh5-").LE32(7, 100).Bytes(20, {2});
    const size_t n2 = 0x127 + 100;
    b.LE16(n2, 0x30).Text(n2 + 2, "-lhd-").LE32(n2 + 7, 0).Bytes(n2 + 20, {2});
    const size_t nEnd = n2 + 0x30;
    b.Bytes(nEnd, {0x00}).Fill(nEnd + 1, 1024, 0x11);
    const ANALYSER_RESULT r = Analyse(analyser, b);
    EXPECT_EQ(r.nType, 34);
    EXPECT_EQ(r.ullSize, nEnd + 1);

    // A level 2 or 3 header stating less than its fixed fields (0 bytes, and no data: the walk
    // would stay there) ends the archive before it.
    for (const uint8_t byLevel : {2, 3}) {
        CBytes c;
        c.LE16(0, 0x0127).Text(2, "-lh5-").LE32(7, 100).Bytes(20, {2});
        c.LE16(n2, 0).Text(n2 + 2, "-lh5-").LE32(n2 + 7, 0).Bytes(n2 + 20, {byLevel}).LE32(n2 + 24, 0);
        c.Fill(n2 + 28, 1024, 0x11);
        EXPECT_EQ(Analyse(analyser, c).ullSize, n2) << "level " << int(byLevel);
    }
}

// A level 2 or 3 header whose stated lengths are all zero would name itself as the next header:
// it is no member, and the walk over the chain ends before it instead of never ending.
TEST(ArchiveAnalysers, LzhHeaderOfNoLengthEndsTheArchive)
{
    FileLZHAnalyser analyser;
    for (uint8_t byLevel : {2, 3}) {
        SCOPED_TRACE(static_cast<int>(byLevel));
        CBytes b;
        b.Bytes(0, {0x20, 0x00}).Text(2, "-lh5-").LE32(7, 100);
        const size_t n2 = 2 + 0x20 + 100;
        b.Bytes(n2, {0x00, 0x00}).Text(n2 + 2, "-lh2-").LE32(n2 + 7, 0).Bytes(n2 + 20, {byLevel});
        b.Fill(n2 + 32, 1024, 0);
        ANALYSER_RESULT r = Analyse(analyser, b);
        EXPECT_EQ(r.nType, 34);
        EXPECT_EQ(r.ullSize, n2);

        CBytes alone;
        alone.Bytes(0, {0x00, 0x00}).Text(2, "-lh2-").LE32(7, 0).Bytes(20, {byLevel}).Fill(32, 1024, 0);
        EXPECT_FALSE(Analyse(analyser, alone).bSize);
    }
}

namespace {

void TarHeader(CBytes& b, size_t nAt, const std::string& strName, uint64_t ullSize, char chType = '0')
{
    char szSize[13];
    snprintf(szSize, sizeof(szSize), "%011llo", static_cast<unsigned long long>(ullSize));
    b.Text(nAt, strName)
        .Text(nAt + 124, std::string(szSize, 12))
        .Raw(nAt + 156, &chType, 1)
        .Text(nAt + 257, std::string("ustar\0"
                                     "00",
                                     8));
}

} // namespace

TEST(ArchiveAnalysers, TarRunsPastEmptyMembersToItsEndBlock)
{
    FileTARAnalyser analyser;
    CBytes b;
    TarHeader(b, 0, "dir/", 0, '5');
    TarHeader(b, 512, "dir/a.txt", 700);
    b.Fill(1024, 700, 'a');
    TarHeader(b, 1024 + 1024, "dir/empty", 0);
    TarHeader(b, 2560, "dir/b.txt", 10);
    b.Fill(3072, 10, 'b');
    b.Fill(3584, 1024, 0); // the end blocks
    b.Fill(b.Size(), 1024, 0x55);
    ANALYSER_RESULT r = Analyse(analyser, b);
    EXPECT_EQ(r.nType, 59);
    // The directory and the empty file do not end the archive; the two end blocks do.
    EXPECT_EQ(r.ullSize, 3584u + 1024);

    // Zero blocks behind them up to the record's end (20 blocks) are the archive's padding; a
    // block that is not zero ends it before the record's end.
    CBytes padded;
    padded.Append(std::vector<uint8_t>(b.Get().begin(), b.Get().begin() + 4608))
        .Fill(4608, 10240 - 4608, 0)
        .Fill(10240, 1024, 0);
    EXPECT_EQ(Analyse(analyser, padded).ullSize, 10240u);
    padded.Fill(8192, 512, 0x55);
    EXPECT_EQ(Analyse(analyser, padded).ullSize, 8192u);
    // One end block alone ends the archive after it, without padding.
    CBytes single;
    single.Append(std::vector<uint8_t>(b.Get().begin(), b.Get().begin() + 4096))
        .Fill(4096, 512, 0x55)
        .Fill(4608, 8192, 0);
    EXPECT_EQ(Analyse(analyser, single).ullSize, 4096u);

    // A member whose stated size runs beyond the search bound stops the walk there.
    CAnalyserSizeLimit limit(20000);
    CBytes big;
    TarHeader(big, 0, "big", 077777777777ull);
    big.Fill(512, 1024, 0);
    EXPECT_EQ(Analyse(analyser, big).ullSize, GetCarvedSearchBound());
}

TEST(ArchiveAnalysers, TarOctalSizeReadsElevenDigits)
{
    EXPECT_EQ(ParseTarOctal(reinterpret_cast<const uint8_t*>("00000001750 ")), 1000u);
    EXPECT_EQ(ParseTarOctal(reinterpret_cast<const uint8_t*>("77777777777\0")), 077777777777ull);
    // Blanks (and any other character) count as 0, the twelfth character is not read.
    EXPECT_EQ(ParseTarOctal(reinterpret_cast<const uint8_t*>("     1750  7")), 01750ull << 6);
}
