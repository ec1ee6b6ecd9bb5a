#include "FileHeadCheck.h"

#include <cstring>
#include <string>

namespace rvd {

namespace {

// A file shorter than this is not judged: a stub, a placeholder or an empty document says
// nothing of what its clusters hold.
const uint64_t kSmallestJudgedFile = 32;

bool StartsWith(const uint8_t* p, size_t n, const char* pszSignature, size_t nSignature)
{
    return n >= nSignature && memcmp(p, pszSignature, nSignature) == 0;
}

bool IsJpeg(const uint8_t* p, size_t n)
{
    return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

bool IsPng(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "\x89PNG\r\n\x1A\n", 8);
}

bool IsGif(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "GIF87a", 6) || StartsWith(p, n, "GIF89a", 6);
}

bool IsBmp(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "BM", 2);
}

bool IsTiff(const uint8_t* p, size_t n)
{
    // Classic and BigTIFF, in either byte order.
    return StartsWith(p, n, "II*\0", 4) || StartsWith(p, n, "MM\0*", 4) || StartsWith(p, n, "II+\0", 4) ||
           StartsWith(p, n, "MM\0+", 4);
}

bool IsPsd(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "8BPS", 4);
}

bool IsZipLocalHeader(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "PK\x03\x04", 4);
}

bool IsZip(const uint8_t* p, size_t n)
{
    // A member's header; an empty archive's end record; a split archive's marker before a header.
    return IsZipLocalHeader(p, n) || StartsWith(p, n, "PK\x05\x06", 4) || StartsWith(p, n, "PK\x07\x08", 4) ||
           StartsWith(p, n, "PK00PK\x03\x04", 8);
}

bool IsPdfAtStart(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "%PDF-", 5);
}

bool IsPdf(const uint8_t* p, size_t n)
{
    // Readers take the signature anywhere in the first KiB (some writers put a line before it).
    static const char kSignature[] = "%PDF-";
    for (size_t i = 0; i + 5 <= n; ++i)
        if (p[i] == '%' && memcmp(p + i, kSignature, 5) == 0)
            return true;
    return false;
}

bool IsMediaBox(const uint8_t* p, size_t n)
{
    // An ISO media (MP4, QuickTime) file is a run of boxes: a big-endian size (1: a 64-bit size
    // follows; 0: to the file's end; else at least the 8 bytes of the box's own header) and a
    // type of four characters (letters, digits, space, the copyright sign of QuickTime's
    // user-data boxes).
    if (n < 8)
        return false;
    const uint32_t nSize = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (nSize != 0 && nSize != 1 && nSize < 8)
        return false;
    for (int i = 4; i < 8; ++i)
        if ((p[i] < 0x20 || p[i] > 0x7E) && p[i] != 0xA9)
            return false;
    return true;
}

bool IsMp4Start(const uint8_t* p, size_t n)
{
    return n >= 8 && IsMediaBox(p, n) && memcmp(p + 4, "ftyp", 4) == 0;
}

bool IsRiff(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "RIFF", 4);
}

bool IsWave(const uint8_t* p, size_t n)
{
    return IsRiff(p, n) || StartsWith(p, n, "RF64", 4) || StartsWith(p, n, "BW64", 4);
}

// A RIFF file of the form type given: an OpenDML AVI's later "RIFF" chunks ("AVIX") stand inside
// the file and begin none.
bool IsRiffForm(const uint8_t* p, size_t n, const char* pszForm)
{
    return n >= 12 && (IsRiff(p, n) || StartsWith(p, n, "RF64", 4) || StartsWith(p, n, "BW64", 4)) &&
           memcmp(p + 8, pszForm, 4) == 0;
}

bool IsAviStart(const uint8_t* p, size_t n)
{
    return IsRiffForm(p, n, "AVI ");
}

bool IsWaveStart(const uint8_t* p, size_t n)
{
    return IsRiffForm(p, n, "WAVE");
}

bool IsGzip(const uint8_t* p, size_t n)
{
    return n >= 3 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 0x08;
}

bool IsRar(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "Rar!\x1A\x07", 6);
}

bool IsSwf(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, "FWS", 3) || StartsWith(p, n, "CWS", 3) || StartsWith(p, n, "ZWS", 3);
}

typedef bool (*HEAD_TEST)(const uint8_t*, size_t);

struct NAMED_FORMAT {
    const char* pszFormat;     // "a JPEG image"
    const char* pszExtensions; // lower case, each followed by a space
    size_t nNeed;              // bytes the test needs
    HEAD_TEST pfnOwn;          // the start every file of the format has
    // The own start is loose (any box of four letters): another format's certain start, which
    // such bytes may also be, says the file is not of this one.
    bool bLooseOwn;
    // The start that begins a file of the format and stands nowhere else inside one but by
    // chance (null where members or records of the format begin alike: a ZIP's local headers,
    // an MP4's boxes, or where the start is too short to tell: a bitmap's "BM").
    HEAD_TEST pfnFileStart;
};

const NAMED_FORMAT kNamedFormats[] = {
    {"a JPEG image", "jpg jpeg jpe jfif ", 3, IsJpeg, false, IsJpeg},
    {"a PNG image", "png ", 8, IsPng, false, IsPng},
    {"a GIF image", "gif ", 6, IsGif, false, IsGif},
    {"a bitmap image", "bmp ", 2, IsBmp, false, nullptr},
    {"a TIFF image", "tif tiff ", 4, IsTiff, false, IsTiff},
    {"a Photoshop image", "psd ", 4, IsPsd, false, IsPsd},
    {"a ZIP archive", "zip docx xlsx pptx docm xlsm pptm odt ods odp odg jar apk epub ", 4, IsZip, false, nullptr},
    {"a PDF document", "pdf ", 5, IsPdf, false, IsPdfAtStart},
    {"an MP4 or QuickTime video", "mp4 m4v m4a mov qt 3gp 3g2 ", 8, IsMediaBox, true, IsMp4Start},
    {"an AVI video", "avi ", 4, IsRiff, false, IsAviStart},
    {"a WAVE sound", "wav ", 4, IsWave, false, IsWaveStart},
    // A GZIP file may be a run of members, each with the same start (bgzip writes one per 64 KiB).
    {"a GZIP archive", "gz tgz ", 3, IsGzip, false, nullptr},
    {"a RAR archive", "rar ", 6, IsRar, false, IsRar},
    {"a Flash file", "swf ", 3, IsSwf, false, IsSwf},
};

// The starts certain enough to name what the bytes are instead (a bare "BM" or a run of four
// letters is not).
struct FOUND_FORMAT {
    const char* pszFormat;
    HEAD_TEST pfnStart;
};

const FOUND_FORMAT kFoundFormats[] = {
    {"a JPEG image", IsJpeg},         {"a PNG image", IsPng},       {"a GIF image", IsGif},
    {"a TIFF image", IsTiff},         {"a Photoshop image", IsPsd}, {"a ZIP archive", IsZipLocalHeader},
    {"a PDF document", IsPdfAtStart}, {"an MP4 video", IsMp4Start}, {"a RIFF file", IsRiff},
    {"a GZIP archive", IsGzip},       {"a RAR archive", IsRar},
};

// The name's extension in lower case, or "" (none, or too long to be one of the table's).
std::string LowerExtension(const char* pszName)
{
    const char* pszDot = strrchr(pszName, '.');
    if (pszDot == nullptr || strchr(pszDot, '/') != nullptr || strlen(pszDot + 1) > 8)
        return std::string();
    std::string strExt(pszDot + 1);
    for (char& c : strExt)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return strExt;
}

// The row of the table for the name's extension, or null.
const NAMED_FORMAT* FormatOfName(const char* pszName)
{
    if (pszName == nullptr)
        return nullptr;
    const std::string strExt = LowerExtension(pszName);
    if (strExt.empty())
        return nullptr;
    const std::string strKey = strExt + " ";
    for (const NAMED_FORMAT& format : kNamedFormats) {
        const char* pszAt = strstr(format.pszExtensions, strKey.c_str());
        if (pszAt != nullptr && (pszAt == format.pszExtensions || pszAt[-1] == ' '))
            return &format;
    }
    return nullptr;
}

// A JPEG's marker segments before its frame: APP0 to APP15 and comments, each a marker and a
// big-endian length that counts itself.
const uint8_t kJpegFirstApp = 0xE0;
const uint8_t kJpegLastApp = 0xEF;
const uint8_t kJpegComment = 0xFE;
const size_t kJpegSegmentsStart = 2; // past the start-of-image marker

uint64_t JpegLeadSegmentsEnd(const uint8_t* p, size_t n)
{
    uint64_t ullAt = kJpegSegmentsStart;
    while (ullAt + 4 <= n && p[ullAt] == 0xFF &&
           ((p[ullAt + 1] >= kJpegFirstApp && p[ullAt + 1] <= kJpegLastApp) || p[ullAt + 1] == kJpegComment))
        ullAt += 2 + ((uint64_t(p[ullAt + 2]) << 8) | p[ullAt + 3]);
    // Past the bytes in hand the walk stops at the start of the next segment: the thumbnail is
    // the EXIF segment's, which comes first.
    return ullAt;
}

} // namespace

bool NameHasCertainStart(const char* pszName)
{
    const NAMED_FORMAT* pFormat = FormatOfName(pszName);
    return pFormat != nullptr && pFormat->pfnFileStart != nullptr;
}

bool IsStartOfNamedFormat(const char* pszName, const uint8_t* pBytes, size_t nBytes)
{
    const NAMED_FORMAT* pFormat = FormatOfName(pszName);
    return pFormat != nullptr && pFormat->pfnFileStart != nullptr && pBytes != nullptr &&
           pFormat->pfnFileStart(pBytes, nBytes);
}

uint64_t OwnPreviewBytes(const char* pszName, const uint8_t* pHead, size_t nHead)
{
    const NAMED_FORMAT* pFormat = FormatOfName(pszName);
    if (pFormat == nullptr || pFormat->pfnFileStart != IsJpeg || pHead == nullptr || !IsJpeg(pHead, nHead))
        return 0;
    return JpegLeadSegmentsEnd(pHead, nHead);
}

bool FileHeadContradictsName(const char* pszName, const uint8_t* pHead, size_t nHead, uint64_t ullFileSize,
                             std::string* pstrWhy)
{
    if (pszName == nullptr || pHead == nullptr || ullFileSize < kSmallestJudgedFile)
        return false;
    const std::string strExt = LowerExtension(pszName);
    if (strExt.empty())
        return false;
    const std::string strKey = strExt + " ";
    for (const NAMED_FORMAT& format : kNamedFormats) {
        const char* pszAt = strstr(format.pszExtensions, strKey.c_str());
        if (pszAt == nullptr || (pszAt != format.pszExtensions && pszAt[-1] != ' '))
            continue;
        // A head that was not read whole tells nothing.
        if (nHead < format.nNeed)
            return false;
        const FOUND_FORMAT* pFound = nullptr;
        for (const FOUND_FORMAT& found : kFoundFormats) {
            if (found.pfnStart(pHead, nHead)) {
                pFound = &found;
                break;
            }
        }
        if (format.pfnOwn(pHead, nHead) && (!format.bLooseOwn || pFound == nullptr || pFound->pfnStart == IsMp4Start))
            return false;
        if (pstrWhy != nullptr) {
            *pstrWhy = std::string("its first bytes are not ") + format.pszFormat + "'s start";
            if (pFound != nullptr)
                *pstrWhy += std::string(" but ") + pFound->pszFormat + "'s";
        }
        return true;
    }
    return false;
}

} // namespace rvd
