/*
 * Header tests and size rules for document formats. Compound files are sized from their allocation
 * table: the FAT sectors listed in the header and DIFAT chain, times the entries in use. They are
 * typed by the names in their first directory entries. PDF and RTF are sized by a forward scan
 * through a SectorWindowReader, using the end marker or the brace depth. MDB databases are sized
 * by a page walk, and the other formats by a size stored in their header or a fixed 1 MiB.
 * GetLeadBytes and GetKeyBytes give the bytes that begin each signature and one byte at a fixed
 * offset within it.
 */
#include "DocumentAnalysers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FileTypeId.h"
#include "IStorageDevice.h"
#include "CarvingFormatRoutines.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

// ----- OLE compound files ---------------------------------------------------------------------
const uint8_t OLE_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Marks an unused FAT or DIFAT entry; OLE_FAT_SECTORS also uses it to mean no FAT sector seen yet.
const uint32_t OLE_FREE = 0xFFFFFFFF;
const uint32_t OLE_END_OF_CHAIN = 0xFFFFFFFE;
// The header lists its first 109 FAT sector numbers from offset 76: 76 + 109 x 4 = 512, the end of
// the header sector.
const int OLE_HEADER_DIFAT_ENTRIES = 109;
// A compound file's own sector: 512 bytes up to version 3, 4096 in version 4 (sector shift 12).
const uint32_t OLE_V3_SECTOR_BYTES = 512;
const uint32_t OLE_V4_SECTOR_BYTES = 4096;
// Files whose directory cannot be read are kept, as an unnamed compound file, only up to this.
const uint64_t OLE_UNNAMED_MAX = 0xA00000;

// One sector of a compound file, read straight from the device. Sector n follows the header,
// which takes one sector of the file's own size (512 bytes, or 4096 in version 4 files).
class COleSectorReader {
public:
    // ullStart is the candidate's first device unit. The buffer holds one compound sector and
    // every Read reuses it.
    COleSectorReader(IStorageDevice* pDevice, uint64_t ullStart, uint32_t dwSectorBytes)
        : m_pDevice(pDevice), m_ullStart(ullStart), m_dwSectorBytes(dwSectorBytes), m_buffer(dwSectorBytes)
    {
    }
    // Maps compound sector n to device unit ullStart + (n + 1) x units per sector, where the +1
    // steps over the header. With 512-byte units, v3 sector 0 is unit ullStart + 1 and v4 sector 0
    // is unit ullStart + 8. The returned pointer stays valid only until the next Read.
    const uint8_t* Read(uint32_t dwSector)
    {
        const uint64_t ullUnits = m_dwSectorBytes / STORAGE_UNIT_BYTES;
        const uint64_t ullFirst = m_ullStart + (static_cast<uint64_t>(dwSector) + 1) * ullUnits;
        if (!m_pDevice->ReadSectors(m_buffer.data(), ullFirst, ullUnits))
            return nullptr;
        return m_buffer.data();
    }
    // Each FAT or DIFAT entry takes 4 bytes, giving 128 per v3 sector and 1024 per v4 sector.
    uint32_t EntriesPerSector() const { return m_dwSectorBytes / 4; }

private:
    IStorageDevice* m_pDevice;
    uint64_t m_ullStart;
    uint32_t m_dwSectorBytes;
    std::vector<uint8_t> m_buffer;
};

// A directory entry's name is UTF-16LE, NUL-terminated, in the first 64 bytes of the entry.
bool OleNameIs(const uint8_t* pEntry, const char16_t* pszName, bool bPrefixOnly = false)
{
    // Compares up to 32 UTF-16 units, the 64 name bytes. An exact match also needs a NUL right
    // after the name; a prefix match does not, so with bPrefixOnly "Pictures" also accepts an
    // entry named "Pictures2".
    size_t i = 0;
    for (; pszName[i] != 0; ++i) {
        if (i >= 32 || rvd::LoadLE16(pEntry + 2 * i) != pszName[i])
            return false;
    }
    return bPrefixOnly || (i < 32 && rvd::LoadLE16(pEntry + 2 * i) == 0);
}

// Reads only the first four 128-byte entries, the first 512 bytes of the directory sector whatever
// its size. The checks run in order and each match overwrites nType, so later checks win: a
// directory with WordDocument in entry 0 and "Workbook" in entry 1 ends as XLS. When nothing
// matches, the type stays FILE_TYPE_MOF.
int OleTypeFromDirectory(const uint8_t* pDir, uint64_t* pullSize)
{
    const uint8_t* e[4] = {pDir, pDir + 128, pDir + 256, pDir + 384};
    int nType = FILE_TYPE_MOF;
    for (int i = 0; i < 4; ++i) {
        if (OleNameIs(e[i], u"WordDocument") || OleNameIs(e[i], u"ObjectPool"))
            nType = FILE_TYPE_DOC;
    }
    for (int i = 1; i <= 2; ++i) {
        if (OleNameIs(e[i], u"Workbook") || OleNameIs(e[i], u"Book"))
            nType = FILE_TYPE_XLS;
    }
    for (int i = 1; i <= 3; ++i) {
        if (OleNameIs(e[i], u"PowerPoint Document"))
            nType = FILE_TYPE_PPT;
    }
    if (OleNameIs(e[1], u"Pictures", true))
        nType = FILE_TYPE_PPT;
    if (OleNameIs(e[1], u"PP40"))
        nType = FILE_TYPE_PPT;
    if (OleNameIs(e[1], u"Scene"))
        nType = FILE_TYPE_MAX;
    // VisioDocument also adds 1024 bytes to the size taken from the FAT.
    if (OleNameIs(e[1], u"VisioDocument")) {
        nType = FILE_TYPE_VSD;
        *pullSize += 1024;
    }
    if (OleNameIs(e[1], u"PerfectOffice_MAIN") && OleNameIs(e[2], u"PerfectOffice_OBJECTS")) {
        nType = FILE_TYPE_WPD;
        // Sixteen zero bytes, compared with the root entry's bytes 80 to 95.
        static const uint8_t zeroClassId[16] = {};
        if (OleNameIs(e[3], u"\x0005SummaryInformation"))
            nType = FILE_TYPE_SHW;
        else if (memcmp(e[0] + 80, zeroClassId, 16) == 0)
            nType = FILE_TYPE_WPG;
    }
    if (OleNameIs(e[1], u"Objects") && OleNameIs(e[2], u"Quill") && OleNameIs(e[3], u"Escher"))
        nType = FILE_TYPE_PUB;
    if (OleNameIs(e[1], u"NativeContent_MAIN"))
        nType = FILE_TYPE_QPW;
    // The literal is split so that the hex escape stops at 0001. Written as one literal, the C of
    // CompObj would join the escape as another hex digit.
    if (OleNameIs(e[1], u"\x0001"
                        u"CompObj") &&
        OleNameIs(e[2], u"   19") && OleNameIs(e[3], u"   29"))
        nType = FILE_TYPE_MPP;
    if (OleNameIs(e[1], u"PropData") && OleNameIs(e[2], u"Forms") && OleNameIs(e[3], u"Reports"))
        nType = FILE_TYPE_ADP;
    return nType;
}

// ----- PDF ------------------------------------------------------------------------------------
bool IsPdfSpace(uint8_t c)
{
    // PDF white space, with NUL counted as space too.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Whether another section of the same document starts after an end marker: an updated or
// linearised PDF has objects, a cross-reference table or a trailer after its first "%%EOF".
// p points just past the marker, with at least nAvail bytes readable.
bool PdfSectionFollows(const uint8_t* p, size_t nAvail)
{
    // Skips white space, then accepts an xref, trailer or startxref keyword (matched as a prefix
    // only) or an object header such as "12 0 obj". Every step stays within nAvail, and running
    // out of bytes counts as no section.
    size_t i = 0;
    while (i < nAvail && IsPdfSpace(p[i]))
        ++i;
    auto startsWith = [&](const char* psz) {
        const size_t n = strlen(psz);
        return i + n <= nAvail && memcmp(p + i, psz, n) == 0;
    };
    if (startsWith("xref") || startsWith("trailer") || startsWith("startxref"))
        return true;
    // "<object number> <generation> obj"
    size_t j = i;
    size_t nDigits = 0;
    // Digit runs are capped at 11 and at 6 digits. A longer run stops at the cap and meets a digit
    // instead of a space, so "123456789012 0 obj" is refused.
    while (j < nAvail && IsDigit(p[j]) && nDigits < 11) {
        ++j;
        ++nDigits;
    }
    if (nDigits == 0 || j >= nAvail || !IsPdfSpace(p[j]))
        return false;
    while (j < nAvail && IsPdfSpace(p[j]))
        ++j;
    nDigits = 0;
    while (j < nAvail && IsDigit(p[j]) && nDigits < 6) {
        ++j;
        ++nDigits;
    }
    if (nDigits == 0 || j >= nAvail || !IsPdfSpace(p[j]))
        return false;
    while (j < nAvail && IsPdfSpace(p[j]))
        ++j;
    // "obj" is matched as a prefix, like the keywords.
    return j + 3 <= nAvail && memcmp(p + j, "obj", 3) == 0;
}

bool IsPdfTextByte(uint8_t c)
{
    // Printable ASCII plus CR and LF.
    return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n';
}

// The FAT sectors a compound file lists: how many, and the last one.
struct OLE_FAT_SECTORS {
    // ullCount counts every entry other than OLE_FREE taken from the header and the DIFAT sectors.
    // dwLast is the last such entry in listing order, not the highest sector number.
    uint64_t ullCount = 0;
    uint32_t dwLast = OLE_FREE;

    void Take(uint32_t dwEntry)
    {
        if (dwEntry != OLE_FREE) {
            dwLast = dwEntry;
            ++ullCount;
        }
    }
};

// Adds the FAT sectors the DIFAT sectors list, following their chain from dwDifat; false when one
// cannot be read.
bool FollowDifatChain(COleSectorReader& sectors, uint32_t dwDifat, uint32_t dwSectorBytes, uint64_t ullLimit,
                      OLE_FAT_SECTORS* pFat)
{
    // Each DIFAT sector holds EntriesPerSector - 1 FAT sector numbers and, in its last entry, the
    // next DIFAT sector: a v3 sector has 127 numbers plus the link.
    const uint32_t dwEntries = sectors.EntriesPerSector();
    while (dwDifat != OLE_END_OF_CHAIN) {
        // A DIFAT sector past the limit cannot belong to a file that the limit lets through.
        if ((static_cast<uint64_t>(dwDifat) + 1) * dwSectorBytes > ullLimit)
            return true;
        const uint8_t* p = sectors.Read(dwDifat);
        if (p == nullptr)
            return false;
        for (uint32_t i = 0; i + 1 < dwEntries; ++i)
            pFat->Take(rvd::LoadLE32(p + 4 * i));
        const uint32_t dwNext = rvd::LoadLE32(p + 4 * (dwEntries - 1));
        // The chain must move forward: a link back (or to itself) would loop.
        if (dwNext <= dwDifat || dwNext == OLE_FREE)
            return true;
        dwDifat = dwNext;
    }
    return true;
}

// The entries of the last FAT sector up to its last one in use; false when it cannot be read.
bool UsedEntriesOfLastFatSector(COleSectorReader& sectors, uint32_t dwLast, uint64_t* pullUsed)
{
    *pullUsed = 0;
    // When no FAT sector is listed, no entries are counted as used.
    if (dwLast == OLE_FREE)
        return true;
    const uint8_t* p = sectors.Read(dwLast);
    if (p == nullptr)
        return false;
    // Scans from the last entry down, and the count is one past the last entry in use. With
    // entries 0 to 40 used and the rest free, the count is 41; an all-free sector gives 0.
    for (uint32_t i = sectors.EntriesPerSector(); i-- > 0;) {
        if (rvd::LoadLE32(p + 4 * i) != OLE_FREE) {
            *pullUsed = i + 1;
            return true;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
FileOLEAnalyser::FileOLEAnalyser()
{
    m_nFileType = FILE_TYPE_OLE;
}

BOOL FileOLEAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, OLE_SIGNATURE, sizeof(OLE_SIGNATURE)) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_OLE);
    return TRUE;
}

BOOL FileOLEAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // The steps run in this order: header fields, FAT sectors from the header and the DIFAT chain,
    // used entries of the last FAT sector, the size, and last the directory for the type.
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* pHeader = reader.Read(0);
    if (pHeader == nullptr)
        return FALSE;
    // Version 4 files use 4096-byte sectors (sector shift 12); version 3 and older 512.
    const uint32_t dwSectorBytes = rvd::LoadLE16(pHeader + 30) == 12 ? OLE_V4_SECTOR_BYTES : OLE_V3_SECTOR_BYTES;
    // Offset 48 holds the first directory sector; offset 68 holds the first DIFAT sector.
    const uint32_t dwFirstDirectory = rvd::LoadLE32(pHeader + 48);
    const uint32_t dwDifat = rvd::LoadLE32(pHeader + 68);
    OLE_FAT_SECTORS fat;
    for (int i = 0; i < OLE_HEADER_DIFAT_ENTRIES; ++i)
        fat.Take(rvd::LoadLE32(pHeader + 76 + 4 * i));

    COleSectorReader sectors(pDevice, pInfo->GetStartSector(), dwSectorBytes);
    const uint32_t dwEntries = sectors.EntriesPerSector();
    // A DIFAT sector that cannot be read makes the hit fail.
    if (!FollowDifatChain(sectors, dwDifat, dwSectorBytes, ullLimit, &fat))
        return FALSE;
    // Without a single FAT sector the file has no allocation table to measure it by.
    if (fat.ullCount == 0)
        return FALSE;
    uint64_t ullUsed = 0;
    if (!UsedEntriesOfLastFatSector(sectors, fat.dwLast, &ullUsed))
        return FALSE;
    // Every FAT sector but the last is full, each entry stands for one sector, and the header adds
    // one sector more. Example for v3: 2 FAT sectors with 41 entries used in the last give ((1 x
    // 128) + 41) x 512 + 512 = 87040 bytes.
    uint64_t ullSize = ((fat.ullCount - 1) * dwEntries + ullUsed) * dwSectorBytes + dwSectorBytes;

    const uint8_t* pDirectory = sectors.Read(dwFirstDirectory);
    int nType = FILE_TYPE_MOF;
    // An unreadable directory leaves the type unknown, and such a file is kept only up to 10 MiB
    // (0xA00000).
    if (pDirectory == nullptr) {
        if (ullSize > OLE_UNNAMED_MAX)
            return FALSE;
    } else {
        nType = OleTypeFromDirectory(pDirectory, &ullSize);
    }
    pInfo->SetType(nType);
    // The size never exceeds the search bound.
    pInfo->SetSize(std::min(ullSize, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileLowDocAnalyser::FileLowDocAnalyser()
{
    m_nFileType = FILE_TYPE_DOC;
}

// A compound file is matched on its first 4 signature bytes and sized from the header's first
// directory sector number: sector 20 gives (20 + 5) x 512 = 12800 bytes. Word 2 and 6 headers are
// sized by the 32-bit value at 292 plus the 16-bit value at 296, rounded up to 512: 1000 + 30 =
// 1030 gives 1536.
BOOL FileLowDocAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t word2[4] = {0xDB, 0xA5, 0x2D, 0x00};
    static const uint8_t word6[4] = {0x94, 0xA6, 0x2E, 0x00};
    if (memcmp(pSector, OLE_SIGNATURE, 4) == 0) {
        pInfo->SetType(FILE_TYPE_DOC);
        pInfo->SetSize((static_cast<uint64_t>(rvd::LoadLE32(pSector + 48)) + 5) * OLE_V3_SECTOR_BYTES);
        return TRUE;
    }
    if (memcmp(pSector, word2, 4) == 0 || memcmp(pSector, word6, 4) == 0) {
        const uint64_t ullEnd = static_cast<uint64_t>(rvd::LoadLE32(pSector + 292)) + rvd::LoadLE16(pSector + 296);
        pInfo->SetType(FILE_TYPE_DOC);
        pInfo->SetSize((ullEnd + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES * STORAGE_UNIT_BYTES);
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
FilePDFAnalyser::FilePDFAnalyser()
{
    m_nFileType = FILE_TYPE_PDF;
}

BOOL FilePDFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "%PDF-", 5) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_PDF);
    return TRUE;
}

// Scans forward for marks that start with '%'. It stops at the first %%EOF that no further section
// follows, or just before a new %PDF-, and the size is the position where the scan stopped.
BOOL FilePDFAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // Starting at 4 steps past the file's own "%PDF-" at 0, which would otherwise end the scan at
    // once with size 0.
    uint64_t ullPos = 4;
    while (ullPos <= ullLimit) {
        size_t nValid = 0, nWindow = 0;
        const uint8_t* p = reader.Read(ullPos, &nValid, &nWindow);
        // A failed read within GetCarvedSizeLimit fails the hit; a failed read beyond it sets the
        // size to the search bound plus one.
        if (p == nullptr) {
            // Read past the carved-size limit without an end: kept cut at the limit.
            if (ullPos <= GetCarvedSizeLimit())
                return FALSE;
            ullPos = ullLimit + 1;
            break;
        }
        if (p[0] != '%') {
            // Every mark looked for starts with '%': the bytes before the next one that the
            // window holds are stepped over at once.
            const uint64_t ullSpan = std::min<uint64_t>(std::min(nValid, nWindow), ullLimit - ullPos + 1);
            const uint8_t* pMark = static_cast<const uint8_t*>(memchr(p, '%', static_cast<size_t>(ullSpan)));
            ullPos += pMark != nullptr ? static_cast<uint64_t>(pMark - p) : ullSpan;
            continue;
        }
        // The AI type is set but the scan goes on, and this mark is then stepped over one byte at
        // a time.
        if (memcmp(p, "%!PS-Adobe", 10) == 0)
            pInfo->SetType(FILE_TYPE_AI);
        if (memcmp(p, "%%EOF", 5) == 0) {
            if (pInfo->GetType() == 5) {
                // Illustrator files carry further PostScript text after the PDF's end marker.
                ullPos += 7;
                // If any of the three bytes after the marker is not a text byte, the size ends 7
                // bytes past the marker's start; otherwise the scan carries on from there.
                if (!IsPdfTextByte(p[5]) || !IsPdfTextByte(p[6]) || !IsPdfTextByte(p[7]))
                    break;
                continue;
            }
            // The marker and its line end belong to the file.
            size_t nEnd = 5;
            if (p[nEnd] == '\r')
                ++nEnd;
            if (p[nEnd] == '\n')
                ++nEnd;
            // Looks no further than the rest of one 512-byte unit from p, so a section that starts
            // beyond it is not seen.
            const bool bMore = PdfSectionFollows(p + nEnd, STORAGE_UNIT_BYTES - nEnd);
            ullPos += nEnd;
            // Example: "%%EOF\n" followed by "\n5 0 obj" is an update, so the scan goes on to a
            // later marker. "%%EOF\n" followed by zeros ends the file 6 bytes past the marker's
            // start.
            if (!bMore)
                break;
            continue;
        }
        // A second header means another document starts here, and the size stops just before it.
        if (memcmp(p, "%PDF-", 5) == 0)
            break;
        // Any other '%' is stepped over one byte.
        ++ullPos;
    }
    pInfo->SetSize(ullPos);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileRTFAnalyser::FileRTFAnalyser()
{
    m_nFileType = FILE_TYPE_RTF;
}

BOOL FileRTFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "{\\rtf", 5) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_RTF);
    return TRUE;
}

// Counts brace depth from 1, for the opening '{' at 0, and stops when the depth falls to 0, at a
// NUL or unreadable byte, or past the bound. The size is the position reached. Example: "{\rtf1
// {\b x}}" ends at 14, its full length.
BOOL FileRTFAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    if (reader.Read(0) == nullptr)
        return FALSE;
    int64_t llDepth = 1;
    uint64_t ullPos = 5;
    // A hit on a walk made for an earlier hit resumes it near its own end (CarvingDepthMemo.h).
    const uint64_t ullStart = pInfo->GetStartSector();
    // The memo works on absolute bytes, so it is used only when ullStart x 512 plus the bound
    // cannot overflow and the bound reaches the first position, 5.
    const bool bShared = ullLimit >= ullPos && ullStart <= (UINT64_MAX - ullLimit) / STORAGE_UNIT_BYTES - 1;
    const uint64_t ullBase = bShared ? ullStart * STORAGE_UNIT_BYTES : 0;
    if (bShared) {
        uint64_t ullAt = 0;
        m_Walks.Begin(pDevice, ullBase + ullPos, ullBase + ullLimit, &ullAt, &llDepth);
        // Begin returns an absolute position, which is made relative to the start again here.
        ullPos = ullAt - ullBase;
    }
    for (;;) {
        // Visit runs before each read with the depth at that position, Fell runs after each drop
        // and End runs once after the loop, so the memo sees the walk in order.
        if (bShared)
            m_Walks.Visit(ullBase + ullPos, llDepth);
        const uint8_t* p = reader.Read(ullPos);
        if (p == nullptr || p[0] == 0)
            break;
        if (p[0] == '\\') {
            // "\{", "\}" and "\\" are text, not groups: the escaped character is skipped.
            ullPos += 2;
        } else {
            if (p[0] == '{') {
                ++llDepth;
            } else if (p[0] == '}') {
                --llDepth;
                if (bShared)
                    m_Walks.Fell(llDepth);
            }
            ++ullPos;
        }
        // When the depth falls to 0, the file ends just past its closing brace.
        if (llDepth == 0 || ullPos > ullLimit)
            break;
    }
    if (bShared)
        m_Walks.End();
    pInfo->SetSize(ullPos);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileWPDAnalyser::FileWPDAnalyser()
{
    m_nFileType = FILE_TYPE_WPD;
}

BOOL FileWPDAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t signature[4] = {0xFF, 0x57, 0x50, 0x43};
    struct WPD_KIND {
        uint8_t at8[4];
        uint8_t at14[4];
        int nType;
    };
    static const WPD_KIND kinds[] = {
        {{0x01, 0x0A, 0x02, 0x01}, {0x00, 0x02, 0x05, 0x00}, 64},
        {{0x01, 0x16, 0x02, 0x00}, {0x00, 0x00, 0x03, 0x00}, 65},
        {{0x0F, 0x0F, 0x01, 0x00}, {0x00, 0x00, 0x03, 0x00}, 57},
    };
    // Needs FF "WPC" and a row of kinds whose 4 bytes at 8 and 4 bytes at 14 both match. The last
    // matching row gives the type, and no match refuses the hit. The size is the 32-bit value at
    // 20.
    if (memcmp(pSector, signature, 4) != 0)
        return FALSE;
    int nType = 0;
    for (const WPD_KIND& kind : kinds) {
        if (memcmp(pSector + 8, kind.at8, 4) == 0 && memcmp(pSector + 14, kind.at14, 4) == 0)
            nType = kind.nType;
    }
    if (nType == 0)
        return FALSE;
    pInfo->SetType(nType);
    pInfo->SetSize(rvd::LoadLE32(pSector + 20));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileONEAnalyser::FileONEAnalyser()
{
    m_nFileType = FILE_TYPE_ONE;
}

BOOL FileONEAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t classId[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                        0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
    // Matched on the 16-byte class id alone; the size is a fixed 1 MiB.
    if (memcmp(pSector, classId, 16) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_ONE);
    pInfo->SetSize(0x100000);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FilePSTAnalyser::FilePSTAnalyser()
{
    m_nFileType = FILE_TYPE_PST;
}

BOOL FilePSTAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "!BDN", 4) != 0)
        return FALSE;
    // The version byte tells the 32-bit (ANSI) from the 64-bit (Unicode) header layout.
    uint64_t ullSize = 0x100000;
    // Version 14 reads the size at 168 and version 23 at 184; any other version keeps 1 MiB.
    if (pSector[10] == 14)
        ullSize = rvd::LoadLE32(pSector + 168);
    else if (pSector[10] == 23)
        ullSize = rvd::LoadLE32(pSector + 184);
    pInfo->SetType(FILE_TYPE_PST);
    pInfo->SetSize(ullSize);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileMDBAnalyser::FileMDBAnalyser()
{
    m_nFileType = FILE_TYPE_MDB;
}

BOOL FileMDBAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t jet[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                    'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
    static const uint8_t ace[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                    'r',  'd',  ' ',  'A',  'C', 'E', ' ', 'D', 'B', 0x00};
    // The two headers differ only in the engine name; the ACE header gets FILE_TYPE_ACCDB.
    if (memcmp(pSector, jet, 20) == 0)
        pInfo->SetType(FILE_TYPE_MDB);
    else if (memcmp(pSector, ace, 20) == 0)
        pInfo->SetType(FILE_TYPE_ACCDB);
    else
        return FALSE;
    return TRUE;
}

BOOL FileMDBAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Database pages are 4 KiB; the file ends at the first page whose first byte (its page
    // type) is 0, and the walk never goes beyond 100 MiB.
    const uint64_t ullLimit = GetCarvedSearchBound();
    // 0x6400000 is 100 MiB.
    const uint64_t ullWalkEnd = 0x6400000;
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // The walk starts at the second page, offset 4096. Example: pages at 4096 and 8192 in use and
    // the page at 12288 starting with 0 give a size of 12288.
    uint64_t ullPos = 4096;
    while (ullPos < ullWalkEnd && ullPos <= ullLimit) {
        const uint8_t* p = reader.Read(ullPos);
        if (p == nullptr || p[0] == 0)
            break;
        ullPos += 4096;
    }
    // A walk that the bound ended is cut back to the bound.
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileMNYAnalyser::FileMNYAnalyser()
{
    m_nFileType = FILE_TYPE_MNY;
}

BOOL FileMNYAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // Only the 15-byte text at offset 4 is checked; the size is a fixed 1 MiB.
    if (memcmp(pSector + 4, "MSISAM Database", 15) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_MNY);
    pInfo->SetSize(0x100000);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileHLPAnalyser::FileHLPAnalyser()
{
    m_nFileType = FILE_TYPE_HLP;
}

BOOL FileHLPAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t signature[4] = {0x3F, 0x5F, 0x03, 0x00};
    if (memcmp(pSector, signature, 4) != 0)
        return FALSE;
    const uint32_t dwFileSize = rvd::LoadLE32(pSector + 12);
    // The stated size must be at least 512 and at least the 32-bit value at 4. For example, 600 at
    // 12 with 200 at 4 is kept as 600 bytes, while 600 with 700 is refused.
    if (dwFileSize < STORAGE_UNIT_BYTES || dwFileSize < rvd::LoadLE32(pSector + 4))
        return FALSE;
    pInfo->SetType(FILE_TYPE_HLP);
    pInfo->SetSize(dwFileSize);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
void FileOLEAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    // Each GetLeadBytes lists the first byte of every header that its AnalyzeFileHeader accepts.
    pSet->Clear();
    pSet->Add(0xD0);
}

void FileLowDocAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    // Three headers give three first bytes: Word 2, Word 6 and the compound signature.
    pSet->Clear();
    pSet->Add(0xDB);
    pSet->Add(0x94);
    pSet->Add(0xD0);
}

void FilePDFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x25);
}

void FileRTFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x7B);
}

void FileWPDAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0xFF);
}

void FileONEAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0xE4);
}

void FilePSTAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x21);
}

void FileMDBAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    // Both database headers start with 0x00.
    pSet->Add(0x00);
}

void FileHLPAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x3F);
}

// Each factory makes a new analyser with new and hands the pointer to the caller.
IRawFileAnalyser* NewFileOLEAnalyser()
{
    return new FileOLEAnalyser;
}
IRawFileAnalyser* NewFileLowDocAnalyser()
{
    return new FileLowDocAnalyser;
}
IRawFileAnalyser* NewFilePDFAnalyser()
{
    return new FilePDFAnalyser;
}
IRawFileAnalyser* NewFileRTFAnalyser()
{
    return new FileRTFAnalyser;
}
IRawFileAnalyser* NewFileWPDAnalyser()
{
    return new FileWPDAnalyser;
}
IRawFileAnalyser* NewFileONEAnalyser()
{
    return new FileONEAnalyser;
}
IRawFileAnalyser* NewFilePSTAnalyser()
{
    return new FilePSTAnalyser;
}
IRawFileAnalyser* NewFileMDBAnalyser()
{
    return new FileMDBAnalyser;
}
IRawFileAnalyser* NewFileMNYAnalyser()
{
    return new FileMNYAnalyser;
}
IRawFileAnalyser* NewFileHLPAnalyser()
{
    return new FileHLPAnalyser;
}

// Each GetKeyBytes gives one offset within the header and the bytes allowed at that offset.
BOOL FileMNYAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "MSISAM Database" at offset 4.
    *pnOffset = 4;
    pSet->Clear();
    pSet->Add('M');
    return TRUE;
}

BOOL FileMDBAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "Standard Jet DB" or "Standard ACE DB" at offset 4.
    *pnOffset = 4;
    pSet->Clear();
    pSet->Add('S');
    return TRUE;
}

BOOL FileWPDAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // FF "WPC".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x57);
    return TRUE;
}

BOOL FilePSTAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "!BDN".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('B');
    return TRUE;
}

BOOL FilePDFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "%PDF-".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('P');
    return TRUE;
}

BOOL FileHLPAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // 3F 5F 03 00.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x5F);
    return TRUE;
}

BOOL FileRTFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "{\\rtf".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x5C);
    return TRUE;
}

BOOL FileLowDocAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // DB A5 (Word 2), 94 A6 (Word 6) or D0 CF (compound file).
    *pnOffset = 1;
    pSet->Clear();
    // The second byte of each of the three headers this analyser accepts.
    pSet->Add(0xA5);
    pSet->Add(0xA6);
    pSet->Add(0xCF);
    return TRUE;
}

BOOL FileOLEAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The compound-file signature D0 CF 11 E0.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0xCF);
    return TRUE;
}

BOOL FileONEAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The class id E4 52 5C 7B ...
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x52);
    return TRUE;
}
