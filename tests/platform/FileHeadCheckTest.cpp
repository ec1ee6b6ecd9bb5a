// The check of a found file's first bytes against its name's format: each format's own start
// passes, another format's start or bytes of no format are told, and what the check cannot be
// sure of (other names, tiny files, a head not read whole) is never told.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileHeadCheck.h"

namespace {

std::vector<uint8_t> Head(const std::string& strStart, size_t nSize = 1024, uint8_t byFill = 0x5A)
{
    // A head shorter than the start holds the start's first bytes only.
    std::vector<uint8_t> head(nSize, byFill);
    std::copy_n(strStart.begin(), std::min(strStart.size(), nSize), head.begin());
    return head;
}

struct HEAD_CASE {
    const char* pszName;
    std::vector<uint8_t> head;
    uint64_t ullSize;
    bool bContradicts;
    const char* pszWhy; // a part of the account, when told
};

} // namespace

TEST(FileHeadCheck, OwnStartsPassOthersAreToldAndTheUnsureNeverAre)
{
    const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);
    const std::string kPng("\x89PNG\r\n\x1A\n", 8);
    const std::string kMp4("\0\0\0\x1C"
                           "ftypisom",
                           12);
    const std::string kZip("PK\x03\x04", 4);
    std::vector<uint8_t> pdfAfterLine = Head("garbage line\n");
    const std::string kPdf("%PDF-1.7");
    std::copy(kPdf.begin(), kPdf.end(), pdfAfterLine.begin() + 300);
    const std::vector<HEAD_CASE> cases = {
        // Each format's own start, in any letter case of the extension.
        {"a.JPG", Head(kJpeg), 90000, false, ""},
        {"b.png", Head(kPng), 5000, false, ""},
        {"c.mp4", Head(kMp4), 900000, false, ""},
        {"QuickTime.MOV",
         Head(std::string("\0\0\0\x08"
                          "wide",
                          8)),
         900000, false, ""},
        {"d.docx", Head(kZip), 9000, false, ""},
        {"empty.zip", Head(std::string("PK\x05\x06", 4), 22), 22 + 100, false, ""},
        {"e.pdf", pdfAfterLine, 40000, false, ""},
        {"f.gif", Head("GIF89a"), 700, false, ""},
        {"g.tif", Head(std::string("MM\0*", 4)), 700, false, ""},
        {"h.wav", Head("RIFF"), 7000, false, ""},
        // A deleted video whose first clusters hold another photo: named as such.
        {"Holiday clip.mp4", Head(kJpeg), 900000, true, "not an MP4 or QuickTime video's start but a JPEG image's"},
        // Scan data of a photo's tail: no box, no format named.
        {"clip.mp4", Head(std::string("\x00\x5A\xBA\xCD\x37\x9E\xDB\x7E", 8)), 900000, true, "video's start"},
        {"photo.jpg", Head(kPng), 900000, true, "but a PNG image's"},
        {"letter.docx", Head("Hello"), 9000, true, "ZIP archive's start"},
        {"scan.pdf", Head("no signature here"), 40000, true, "PDF document's start"},
        {"photo.jpeg", std::vector<uint8_t>(1024, 0), 90000, true, "JPEG image's start"},
        // Never told: names whose format has no certain start, tiny files, a head too short.
        {"notes.txt", Head(kJpeg), 9000, false, ""},
        {"report.doc", Head("{\\rtf1"), 9000, false, ""},
        {"song.mp3", Head(kPng), 9000, false, ""},
        {"noextension", Head(kPng), 9000, false, ""},
        {"tiny.jpg", Head("x", 8), 8, false, ""},
        {"empty.jpg", std::vector<uint8_t>(), 0, false, ""},
        {"short-head.png", Head("\x89PN", 3), 5000, false, ""},
    };
    for (const HEAD_CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strWhy;
        EXPECT_EQ(c.bContradicts,
                  rvd::FileHeadContradictsName(c.pszName, c.head.data(), c.head.size(), c.ullSize, &strWhy));
        if (c.bContradicts)
            EXPECT_NE(std::string::npos, strWhy.find(c.pszWhy)) << strWhy;
    }
}

TEST(FileHeadCheck, StartsThatBeginAFileOfTheNamesFormat)
{
    // Starts certain enough that, met at a cluster inside a file of that format, another file
    // begins there; formats whose members or boxes start alike inside a file never count.
    const std::string kJpeg("\xFF\xD8\xFF\xE1", 4);
    const std::string kPng("\x89PNG\r\n\x1A\n", 8);
    const std::string kMp4("\0\0\0\x1C"
                           "ftypisom",
                           12);
    const std::string kMoof("\0\0\0\x10"
                            "moof",
                            8);
    const struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
        bool bCertainFormat;
        bool bStart;
    } cases[] = {
        {"IMG_0243.JPG", Head(kJpeg), true, true},
        {"photo.jpeg", Head(kPng), true, false},
        {"a.png", Head(kPng), true, true},
        {"clip.mp4", Head(kMp4), true, true},
        {"clip.mp4", Head(kMoof), true, false}, // a box inside the file
        {"doc.pdf", Head("%PDF-1.4"), true, true},
        {"doc.pdf", Head("x%PDF-1.4"), true, false},  // anywhere but at the start: no file begins
        {"a.zip", Head("PK\x03\x04"), false, false},  // every member starts so
        {"a.gz", Head("\x1F\x8B\x08"), false, false}, // and every member of a GZIP file
        {"clip.avi", Head(std::string("RIFF\x10\0\0\0AVI LIST", 16)), true, true},
        {"clip.avi", Head(std::string("RIFF\x10\0\0\0AVIXLIST", 16)), true, false}, // an OpenDML AVI's later part
        {"song.wav", Head(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), true, true},
        {"a.bmp", Head("BM"), false, false},
        {"notes.txt", Head(kJpeg), false, false},
        {"noextension", Head(kJpeg), false, false},
        {"IMG.JPG", Head(kJpeg, 2), true, false}, // too few bytes to tell
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bCertainFormat, rvd::NameHasCertainStart(c.pszName)) << c.pszName;
        EXPECT_EQ(c.bStart, rvd::IsStartOfNamedFormat(c.pszName, c.bytes.data(), c.bytes.size())) << c.pszName;
    }
}

TEST(FileHeadCheck, AJpegsOwnPreviewLiesInItsLeadingSegments)
{
    // SOI, APP0 of 16 bytes, APP1 (EXIF, with its thumbnail) of 0x2000 bytes, then a table.
    std::vector<uint8_t> head(512, 0);
    const uint8_t kLead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    std::copy(std::begin(kLead), std::end(kLead), head.begin());
    const uint8_t kApp1[] = {0xFF, 0xE1, 0x20, 0x00};
    std::copy(std::begin(kApp1), std::end(kApp1), head.begin() + 20);
    EXPECT_EQ(uint64_t(20 + 2 + 0x2000), rvd::OwnPreviewBytes("IMG_0001.JPG", head.data(), head.size()));
    // A quantisation table first: no segment of its own may hold a preview.
    head[3] = 0xDB;
    EXPECT_EQ(uint64_t(2), rvd::OwnPreviewBytes("IMG_0001.JPG", head.data(), head.size()));
    // Other formats, and bytes that are no JPEG's: nothing to leave out.
    EXPECT_EQ(uint64_t(0), rvd::OwnPreviewBytes("image.png", head.data(), head.size()));
    head[0] = 0;
    EXPECT_EQ(uint64_t(0), rvd::OwnPreviewBytes("IMG_0001.JPG", head.data(), head.size()));
}
