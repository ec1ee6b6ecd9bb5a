/*
 * Recognises thirteen file formats at a candidate start sector so that they can be carved from raw
 * storage. For most formats, GetLeadBytes gives the values the first byte may take and GetKeyBytes
 * gives one offset with the bytes allowed there. Both come from the signature that
 * AnalyzeFileHeader then checks in full on the first sector. AnalyzeFileHeader sets the type and,
 * where the header holds a length, the size. Formats without a stored length leave the size at
 * zero or unset and supply AnalyzeFileSize, which reads further from the device by footer search,
 * block-table lookup, object walk or atom walk. Each New... function returns a fresh analyser.
 */
#include "DrawingAnalysers.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "FileTypeId.h"
#include "IStorageDevice.h"
#include "CarvingFormatRoutines.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

// Upper-cases only the ASCII letters a-z by subtracting 32, so 'y' (0x79) becomes 'Y' (0x59);
// every other byte, including 0x80-0xFF, comes back unchanged.
uint8_t FoldAscii(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Compares n bytes while ignoring ASCII letter case; for non-letter bytes it is plain equality,
// but any letter byte in either buffer also matches its other case.
bool SameLetters(const uint8_t* p, const uint8_t* pOther, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(p[i]) != FoldAscii(pOther[i]))
            return false;
    }
    return true;
}

// Compares strlen(psz) bytes, so the terminator is never compared and p must have at least that
// many readable bytes.
bool SameLetters(const uint8_t* p, const char* psz)
{
    return SameLetters(p, reinterpret_cast<const uint8_t*>(psz), strlen(psz));
}

// Packs a fixed byte pattern into a FOOTER_PATTERN for SearchFooter; memcpy copies nLength bytes
// into pattern.pattern, so every caller's pattern must fit that array.
BOOL SearchFooterFor(CRawFileInfo* pInfo, IStorageDevice* pDevice, const void* pPattern, int nLength,
                     CCarvingSearchMemo* pMemo)
{
    FOOTER_PATTERN pattern;
    memcpy(pattern.pattern, pPattern, nLength);
    pattern.nLength = nLength;
    pattern.ullSearchLimit = 0;
    return SearchFooter(pInfo, pDevice, pattern, pMemo);
}

// ----- ASF ------------------------------------------------------------------------------------
const uint8_t ASF_HEADER_OBJECT[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// Together with ASF_HEADER_OBJECT above, these are the ids of the three objects that
// AnalyzeFileSize expects back to back from the file start, in this order.
const uint8_t ASF_DATA_OBJECT[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t ASF_INDEX_OBJECT[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                      0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
// Each object starts with its 16-byte id followed by a 64-bit little-endian size at offset 16, so
// 24 bytes must be readable before a size can be taken.
const uint64_t ASF_OBJECT_HEADER_BYTES = 24;

} // namespace

// ---------------------------------------------------------------------------------------------
FileFH11Analyser::FileFH11Analyser()
{
    // Each constructor here only stores its type id; AnalyzeFileHeader records the same id on the
    // CRawFileInfo it accepts.
    m_nFileType = FILE_TYPE_FH11;
}

BOOL FileFH11Analyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t header[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                       0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
    // Besides the 16-byte prefix, the 16-bit value at offset 34 must match. The header gives no
    // length, so no size is set and AnalyzeFileSize has to find the end.
    if (memcmp(pSector, header, 16) != 0 || rvd::LoadLE16(pSector + 34) != 0x3131)
        return FALSE;
    pInfo->SetType(FILE_TYPE_FH11);
    return TRUE;
}

BOOL FileFH11Analyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // The file is taken to end at an 11-byte run: the text Decode, a zero byte and four 0xFF
    // bytes. Using sizeof keeps the length in step with the array.
    static const uint8_t footer[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    return SearchFooterFor(pInfo, pDevice, footer, sizeof(footer), &m_Search);
}

void FileFH11Analyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    // Clearing first means the set holds only the bytes added here, whatever the caller passed in;
    // every lead and key method in this file does the same.
    pSet->Clear();
    pSet->Add(0x1C);
}

BOOL FileFH11Analyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // 1C 01 00 00 ...
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x01);
    return TRUE;
}

// Returns a new heap object and keeps no pointer to it; nothing in this file deletes what any
// factory here returns.
IRawFileAnalyser* NewFileFH11Analyser()
{
    return new FileFH11Analyser;
}

// ---------------------------------------------------------------------------------------------
FileEPSAnalyser::FileEPSAnalyser()
{
    m_nFileType = FILE_TYPE_EPS;
}

BOOL FileEPSAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t signature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    static const uint8_t previewPs[4] = {0xFF, 0xFF, 0x25, 0x21};
    static const uint8_t previewNone[4] = {0xFF, 0xFF, 0x00, 0x00};
    static const uint8_t intel[4] = {0xFF, 0xFF, 0x49, 0x49};
    // Returns before touching pInfo, so a rejected candidate leaves it as it was.
    if (memcmp(pSector, signature, 4) != 0)
        return FALSE;
    // Sections: PostScript at 4/8, WMF preview at 12/16, TIFF preview at 20/24 (offset/length).
    uint64_t ullSize = 0;
    // The four bytes at 28 choose the sum. For FF FF 25 21 or FF FF 00 00 the size is WMF offset +
    // WMF length + TIFF offset + TIFF length, e.g. 32 + 256 + 288 + 512 = 1088. Because
    // SameLetters folds case, 0x69 at 30 and 31 also matches the 0x49 form.
    if (SameLetters(pSector + 28, previewPs, 4) || SameLetters(pSector + 28, previewNone, 4)) {
        // Widening the first term makes the whole sum 64-bit, so adding four 32-bit fields cannot
        // wrap.
        ullSize = static_cast<uint64_t>(rvd::LoadLE32(pSector + 12)) + rvd::LoadLE32(pSector + 16) +
                  rvd::LoadLE32(pSector + 20) + rvd::LoadLE32(pSector + 24);
    } else if (SameLetters(pSector + 28, intel, 4)) {
        // Only PostScript offset + length counts here, e.g. 30 + 5000 = 5030.
        ullSize = static_cast<uint64_t>(rvd::LoadLE32(pSector + 4)) + rvd::LoadLE32(pSector + 8);
    } else {
        // Any other marker rejects the candidate before type or size is set.
        return FALSE;
    }
    pInfo->SetType(FILE_TYPE_EPS);
    pInfo->SetSize(ullSize);
    return TRUE;
}

void FileEPSAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0xC5);
}

BOOL FileEPSAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // C5 D0 D3 C6.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0xD0);
    return TRUE;
}

IRawFileAnalyser* NewFileEPSAnalyser()
{
    return new FileEPSAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileEMFAnalyser::FileEMFAnalyser()
{
    m_nFileType = FILE_TYPE_EMF;
}

BOOL FileEMFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // All three checks run before pInfo is touched: the signature at 40, a zero 16-bit field at 58
    // and a non-zero 32-bit length at 48, which becomes the size.
    if (rvd::LoadLE32(pSector + 40) != 0x464D4520 || rvd::LoadLE16(pSector + 58) != 0 ||
        rvd::LoadLE32(pSector + 48) == 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_EMF);
    pInfo->SetSize(rvd::LoadLE32(pSector + 48));
    return TRUE;
}

// No GetLeadBytes override appears for this class here; the key byte is the last signature byte,
// at 40 + 3 = 43.
BOOL FileEMFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The " EMF" signature at offset 40: its "F".
    *pnOffset = 43;
    pSet->Clear();
    pSet->Add('F');
    return TRUE;
}

IRawFileAnalyser* NewFileEMFAnalyser()
{
    return new FileEMFAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileDXFAnalyser::FileDXFAnalyser()
{
    m_nFileType = FILE_TYPE_DXF;
}

BOOL FileDXFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // Exact, case-sensitive match of 27 bytes (the literal without its terminator), so a header
    // with LF-only line ends or different spacing is rejected.
    if (memcmp(pSector, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 27) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_DXF);
    return TRUE;
}

BOOL FileDXFAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // The end is searched for as the 5-byte text EOF plus CRLF; the literal's terminator is left
    // out.
    return SearchFooterFor(pInfo, pDevice, "EOF\r\n", 5, &m_Search);
}

void FileDXFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    // A space, because the header starts with two spaces before the 0. The key byte follows "  0"
    // (3 bytes) and CRLF (2 bytes), at offset 5.
    pSet->Add(0x20);
}

BOOL FileDXFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "SECTION" after "  0" and its line end.
    *pnOffset = 5;
    pSet->Clear();
    pSet->Add('S');
    return TRUE;
}

IRawFileAnalyser* NewFileDXFAnalyser()
{
    return new FileDXFAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileDBXAnalyser::FileDBXAnalyser()
{
    m_nFileType = FILE_TYPE_DBX;
}

BOOL FileDBXAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t classIds[4][16] = {
        {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
    };
    static const uint8_t jmf6[8] = {0x4A, 0x4D, 0x46, 0x36, 0x03, 0x00, 0x10, 0x00};
    // Accepted if the first 8 bytes equal jmf6 or the first 16 equal any of the four class ids;
    // once bMatch is true, || skips the remaining memcmp calls.
    bool bMatch = memcmp(pSector, jmf6, 8) == 0;
    for (const auto& classId : classIds)
        bMatch = bMatch || memcmp(pSector, classId, 16) == 0;
    if (!bMatch)
        return FALSE;
    pInfo->SetType(FILE_TYPE_DBX);
    // The size is the 32-bit value at 124, taken without further checks.
    pInfo->SetSize(rvd::LoadLE32(pSector + 124));
    return TRUE;
}

void FileDBXAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0xCF);
    pSet->Add(0x4A);
}

BOOL FileDBXAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The class ids CF AD 12 FE ... or "JMF6".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0xAD);
    // Lead and key sets are independent, so a start such as CF 4D passes both filters and is only
    // turned away by the full header check.
    pSet->Add(0x4D);
    return TRUE;
}

IRawFileAnalyser* NewFileDBXAnalyser()
{
    return new FileDBXAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileCPTAnalyser::FileCPTAnalyser()
{
    m_nFileType = FILE_TYPE_CPT;
}

BOOL FileCPTAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // One of three 8-byte tags is required. The value at 52, which AnalyzeFileSize later reads as
    // the block table offset, must then be 316. The size stays 0 until AnalyzeFileSize sets it.
    if (memcmp(pSector, "CPT7FILE", 8) != 0 && memcmp(pSector, "CPT8FILE", 8) != 0 &&
        memcmp(pSector, "CPT9FILE", 8) != 0)
        return FALSE;
    if (rvd::LoadLE32(pSector + 52) != 316)
        return FALSE;
    pInfo->SetType(FILE_TYPE_CPT);
    pInfo->SetSize(0);
    return TRUE;
}

BOOL FileCPTAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Offsets are relative to the start sector through SectorWindowReader; GetCarvedSearchBound
    // both caps the offsets read and clamps the final size.
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // Every pointer of the block table must stay inside the file the limit allows.
    auto readU32 = [&](uint64_t ullAt, uint32_t* pdwValue) {
        // An offset past the limit, or an unreadable one, fails the whole size step, since every
        // caller below returns FALSE on false.
        if (ullAt > ullLimit)
            return false;
        const uint8_t* p = reader.Read(ullAt);
        if (p == nullptr)
            return false;
        *pdwValue = rvd::LoadLE32(p);
        return true;
    };
    uint32_t dwTable = 0, dwCount = 0;
    // A zero block count leaves no last entry to read, so the step fails here.
    if (!readU32(52, &dwTable) || !readU32(40, &dwCount) || dwCount == 0)
        return FALSE;
    // Checks that the table start is readable before indexing into it.
    if (reader.Read(dwTable) == nullptr)
        return FALSE;
    uint32_t dwLast = 0;
    // Entries are 8 bytes, and the first word of the last entry is read: a table at 316 with 3
    // entries gives 316 + 24 - 8 = 332. Writing 8ull keeps the product 64-bit.
    if (!readU32(static_cast<uint64_t>(dwTable) + 8ull * dwCount - 8, &dwLast))
        return FALSE;
    const uint64_t ullLast = dwLast;
    uint64_t ullEnd = ullLast + 60;
    uint32_t dwAt32 = 0, dwGap = 0;
    if (!readU32(ullLast + 32, &dwAt32) || !readU32(ullLast + 60, &dwGap))
        return FALSE;
    // If the word at last + 32 is non-zero and equals the word at last + 60, that gap is skipped:
    // last 10000 with both words 500 gives an end of 10560.
    if (dwAt32 != 0 && dwAt32 == dwGap)
        ullEnd = ullLast + dwGap + 60;
    uint32_t dwA = 0, dwB = 0;
    if (!readU32(ullEnd, &dwA) || !readU32(ullEnd + 4, &dwB))
        return FALSE;
    uint64_t ullSize = ullLast;
    // When both words there are non-zero, the 32-bit values at dwA - 8 and dwA - 4 are added: dwA
    // 20000 reads 19992 and 19996, and 30000 + 4000 gives 34000. Otherwise the size is the last
    // entry's offset.
    if (dwA != 0 && dwB != 0) {
        uint32_t dwOffset = 0, dwLength = 0;
        // If dwA were below 8, dwA - 8 would wrap, so such a value is refused first.
        if (dwA < 8 || !readU32(dwA - 8ull, &dwOffset) || !readU32(dwA - 4ull, &dwLength))
            return FALSE;
        ullSize = static_cast<uint64_t>(dwOffset) + dwLength;
    }
    // Clamped so that a large pair cannot report more than the search bound.
    pInfo->SetSize(std::min(ullSize, ullLimit));
    return TRUE;
}

void FileCPTAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x43);
}

BOOL FileCPTAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "CPTnFILE".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('P');
    return TRUE;
}

IRawFileAnalyser* NewFileCPTAnalyser()
{
    return new FileCPTAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileCHMAnalyser::FileCHMAnalyser()
{
    m_nFileType = FILE_TYPE_CHM;
}

BOOL FileCHMAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t guid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                      0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    static const uint8_t guid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                      0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    const uint32_t dwHeader = 96;
    // The free help compiler (chmcmd) writes the first GUID in both places; the help readers
    // take its files, and so does the carving.
    if (memcmp(pSector, "ITSF", 4) != 0 || rvd::LoadLE32(pSector + 8) != dwHeader ||
        memcmp(pSector + 24, guid1, 16) != 0 ||
        (memcmp(pSector + 40, guid2, 16) != 0 && memcmp(pSector + 40, guid1, 16) != 0))
        return FALSE;
    // The header section table follows the header: its first entry is the 0x1FE-byte section
    // at offset 0, then the file size as a 64-bit number.
    const uint8_t* pSection = pSector + dwHeader;
    // Read as 32-bit halves: the 64-bit value at 96 must be exactly 0x1FE and the one at 112 zero,
    // while the 64-bit value at 104 is the size. This check needs 120 bytes of the sector.
    if (rvd::LoadLE32(pSection) != 0x1FE || rvd::LoadLE32(pSection + 4) != 0 || rvd::LoadLE32(pSection + 16) != 0 ||
        rvd::LoadLE32(pSection + 20) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_CHM);
    pInfo->SetSize(rvd::LoadLE64(pSection + 8));
    return TRUE;
}

void FileCHMAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x49);
}

BOOL FileCHMAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "ITSF".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('T');
    return TRUE;
}

IRawFileAnalyser* NewFileCHMAnalyser()
{
    return new FileCHMAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileCABAnalyser::FileCABAnalyser()
{
    m_nFileType = FILE_TYPE_CAB;
}

BOOL FileCABAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "MSCF", 4) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_CAB);
    // Type and a zero size are set before the field checks, so a rejected candidate still leaves
    // pInfo marked as CAB with size 0.
    pInfo->SetSize(0);
    // The 32-bit fields at 4, 12 and 20 must be zero, the 16-bit value at 24 must be 0x0103, and
    // the 32-bit size at 8 must be non-zero.
    if (rvd::LoadLE32(pSector + 4) != 0 || rvd::LoadLE32(pSector + 12) != 0 || rvd::LoadLE32(pSector + 20) != 0 ||
        rvd::LoadLE16(pSector + 24) != 0x0103 || rvd::LoadLE32(pSector + 8) == 0)
        return FALSE;
    pInfo->SetSize(rvd::LoadLE32(pSector + 8));
    return TRUE;
}

void FileCABAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x4D);
}

BOOL FileCABAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "MSCF".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('S');
    return TRUE;
}

IRawFileAnalyser* NewFileCABAnalyser()
{
    return new FileCABAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileBMPAnalyser::FileBMPAnalyser()
{
    m_nFileType = FILE_TYPE_BMP;
}

BOOL FileBMPAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (rvd::LoadLE16(pSector) != 0x4D42)
        return FALSE;
    pInfo->SetType(FILE_TYPE_BMP);
    // As with CAB, the type and a size of 0 are written before the checks and remain if the
    // candidate is rejected.
    pInfo->SetSize(0);
    const uint32_t dwInfoHeader = rvd::LoadLE32(pSector + 14);
    // The 16-bit fields at 6 and 8 must both be zero, and the info header size at 14 must be 40 or
    // 124; any other value, such as 108, is rejected. The size is then the 32-bit value at 2.
    if (rvd::LoadLE16(pSector + 6) != 0 || rvd::LoadLE16(pSector + 8) != 0 ||
        (dwInfoHeader != 40 && dwInfoHeader != 124))
        return FALSE;
    pInfo->SetSize(rvd::LoadLE32(pSector + 2));
    return TRUE;
}

void FileBMPAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x42);
}

BOOL FileBMPAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "BM".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('M');
    return TRUE;
}

IRawFileAnalyser* NewFileBMPAnalyser()
{
    return new FileBMPAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileAUAnalyser::FileAUAnalyser()
{
    m_nFileType = FILE_TYPE_AU;
}

BOOL FileAUAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, ".snd", 4) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_AU);
    pInfo->SetSize(0);
    // Both fields are big-endian, unlike every other field read in this file. A data offset of 23
    // or less is rejected, so data starts at 24 or later.
    const uint32_t dwDataOffset = rvd::LoadBE32(pSector + 4);
    const uint32_t dwDataSize = rvd::LoadBE32(pSector + 8);
    // A data size of all ones means "unknown" in this format.
    if (dwDataOffset <= 23 || dwDataSize == 0xFFFFFFFF)
        return FALSE;
    // Widened to 64-bit so that offset + size cannot wrap: 24 + 1000 gives 1024.
    pInfo->SetSize(static_cast<uint64_t>(dwDataOffset) + dwDataSize);
    return TRUE;
}

void FileAUAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x2E);
}

BOOL FileAUAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // ".snd".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('s');
    return TRUE;
}

IRawFileAnalyser* NewFileAUAnalyser()
{
    return new FileAUAnalyser;
}

// ---------------------------------------------------------------------------------------------
FileASFAnalyser::FileASFAnalyser()
{
    m_nFileType = FILE_TYPE_ASF;
}

BOOL FileASFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, ASF_HEADER_OBJECT, 16) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_ASF);
    // Size 0 here; the object walk in AnalyzeFileSize sets the real size.
    pInfo->SetSize(0);
    return TRUE;
}

BOOL FileASFAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // A wrong id or a size below 24 fails the walk for the header or data object, but for the
    // index object it only stops the walk after the data object. Example: sizes 5000, 1000000 and
    // 2000 give 1007000.
    const uint64_t ullLimit = GetCarvedWalkBound();
    const uint8_t* const objects[3] = {ASF_HEADER_OBJECT, ASF_DATA_OBJECT, ASF_INDEX_OBJECT};
    uint8_t buffer[1024];
    uint64_t ullPos = 0;
    for (int n = 0; n < 3; ++n) {
        // The 24-byte object header may straddle a storage unit, in which case two units are read;
        // the 1024-byte buffer holds both only while STORAGE_UNIT_BYTES is at most 512.
        const uint64_t ullOffset = ullPos % STORAGE_UNIT_BYTES;
        const uint64_t ullCount = (ullOffset + ASF_OBJECT_HEADER_BYTES > STORAGE_UNIT_BYTES) ? 2 : 1;
        if (!pDevice->ReadSectors(buffer, pInfo->GetStartSector() + ullPos / STORAGE_UNIT_BYTES, ullCount))
            return FALSE;
        const uint8_t* p = buffer + ullOffset;
        if (memcmp(p, objects[n], 16) != 0) {
            if (n == 2)
                break;
            return FALSE;
        }
        // An object is at least its own 24-byte header; a size that small, or one that runs
        // past the limit, ends the walk without wrapping the position.
        const uint64_t ullObjectSize = rvd::LoadLE64(p + 16);
        if (ullObjectSize < ASF_OBJECT_HEADER_BYTES) {
            if (n == 2)
                break;
            return FALSE;
        }
        // Written as the limit minus the clamped position so that the unsigned subtraction cannot
        // go below zero: limit 1000, position 900 and object size 200 give 200 > 100, and the size
        // becomes 1000.
        if (ullObjectSize > ullLimit - std::min(ullPos, ullLimit)) {
            ullPos = ullLimit;
            break;
        }
        ullPos += ullObjectSize;
    }
    pInfo->SetSize(ullPos);
    return TRUE;
}

void FileASFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x30);
}

BOOL FileASFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The header object GUID 30 26 B2 75 ...
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x26);
    return TRUE;
}

IRawFileAnalyser* NewFileASFAnalyser()
{
    return new FileASFAnalyser;
}

// ---------------------------------------------------------------------------------------------
File3GPAnalyser::File3GPAnalyser()
{
    m_nFileType = FILE_TYPE_3GP;
}

BOOL File3GPAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // SameLetters makes the brand match case-insensitive, so FTYP3GP4 is also accepted; the size
    // is left at 0 for WalkMp4Atoms.
    if (!SameLetters(pSector + 4, "ftyp3g2a") && !SameLetters(pSector + 4, "ftyp3gp4"))
        return FALSE;
    pInfo->SetType(FILE_TYPE_3GP);
    pInfo->SetSize(0);
    return TRUE;
}

BOOL File3GPAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    return WalkMp4Atoms(pInfo, pDevice);
}

// No GetLeadBytes override appears here. Offset 6 is 4 + 2, the y of ftyp, and both cases are
// added to agree with the case-folded header check.
BOOL File3GPAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "ftyp3g2a" or "ftyp3gp4" at offset 4, in either case: its "y".
    *pnOffset = 6;
    pSet->Clear();
    pSet->Add('y');
    pSet->Add('Y');
    return TRUE;
}

IRawFileAnalyser* NewFile3GPAnalyser()
{
    return new File3GPAnalyser;
}

// ---------------------------------------------------------------------------------------------
File3DSAnalyser::File3DSAnalyser()
{
    m_nFileType = FILE_TYPE_3DS;
}

BOOL File3DSAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // Main chunk 0x4D4D with the editor chunk 0x3D3D (or the version chunk before it) at 16.
    if (rvd::LoadLE16(pSector) != 0x4D4D || rvd::LoadLE16(pSector + 16) != 0x3D3D)
        return FALSE;
    // The type is set before the length checks, so a rejected candidate is still marked 3DS; the
    // size is set only on success.
    pInfo->SetType(FILE_TYPE_3DS);
    const uint32_t dwMain = rvd::LoadLE32(pSector + 2);
    // The main chunk length at 2 must be non-zero and not smaller than the inner chunk length at
    // 18: main 5000 with inner 4980 passes, while main 100 with inner 200 fails.
    if (dwMain == 0 || dwMain < rvd::LoadLE32(pSector + 18))
        return FALSE;
    pInfo->SetSize(dwMain);
    return TRUE;
}

void File3DSAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x4D);
}

BOOL File3DSAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The main chunk id 4D 4D.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x4D);
    return TRUE;
}

IRawFileAnalyser* NewFile3DSAnalyser()
{
    return new File3DSAnalyser;
}
