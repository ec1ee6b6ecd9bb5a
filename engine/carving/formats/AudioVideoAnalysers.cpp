#include "AudioVideoAnalysers.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CarvingChainMemo.h"
#include "CarvingFormatRoutines.h"
#include "FileTypeId.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

uint8_t FoldAscii(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// n bytes equal the text, ASCII letters compared without regard to case.
bool SameLetters(const uint8_t* p, const char* psz, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(p[i]) != FoldAscii(static_cast<uint8_t>(psz[i])))
            return false;
    }
    return true;
}

// ID3v2 pads its tag with zeros; at most this many are skipped before the first frame.
const int MP3_PADDING_SKIP = 512;
// An ID3v1 tag: "TAG" and 125 bytes of fixed-width fields.
const uint64_t ID3V1_TAG_BYTES = 128;

bool HasId3v1Tag(SectorWindowReader& reader, uint64_t ullPos)
{
    const uint8_t* p = reader.Read(ullPos);
    return p != nullptr && memcmp(p, "TAG", 3) == 0;
}

// An APE tag that starts with its 32-byte header ("APETAGEX", the size of the items and the
// footer at 12, flags at 20 with bit 29 marking the header): its whole length, else 0.
const uint64_t APE_TAG_HEADER_BYTES = 32;
const uint32_t APE_TAG_MAX_SIZE = 0x1000000;

uint64_t ApeTagBytes(SectorWindowReader& reader, uint64_t ullPos)
{
    const uint8_t* p = reader.Read(ullPos);
    if (p == nullptr || memcmp(p, "APETAGEX", 8) != 0 || (rvd::LoadLE32(p + 20) & (1u << 29)) == 0)
        return 0;
    const uint32_t dwSize = rvd::LoadLE32(p + 12);
    if (dwSize < APE_TAG_HEADER_BYTES || dwSize > APE_TAG_MAX_SIZE)
        return 0;
    return APE_TAG_HEADER_BYTES + dwSize;
}

} // namespace

// ---------------------------------------------------------------------------------------------
FileMP3Analyser::FileMP3Analyser()
{
    m_nFileType = FILE_TYPE_MP3;
}

BOOL FileMP3Analyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "ID3", 3) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_MP3);
    return TRUE;
}

namespace {

// Steps over the zeros that pad the ID3v2 tag ending at *pullPos; *pdwHeader: the four bytes where
// they end (0 when the padding runs past the skip). False when a read fails.
bool SkipTagPadding(SectorWindowReader& reader, uint64_t* pullPos, uint32_t* pdwHeader)
{
    *pdwHeader = 0;
    for (int i = 0; i < MP3_PADDING_SKIP; ++i) {
        const uint8_t* p = reader.Read(*pullPos);
        if (p == nullptr)
            return false;
        if (p[0] != 0) {
            *pdwHeader = rvd::LoadBE32(p);
            return true;
        }
        ++*pullPos;
    }
    return true;
}

// Walks the frames from the one at *pullPos (its header dwHeader); *pullLastFrameEnd: the end of
// the last whole frame; *pbOverLimit: the walk passed the limit. False when a read fails.
bool WalkMpegFrames(SectorWindowReader& reader, uint64_t ullLimit, uint32_t dwHeader, uint64_t* pullPos,
                    uint64_t* pullLastFrameEnd, bool* pbOverLimit)
{
    // The end of the last whole frame: an ID3v1 tag written right behind the audio starts here.
    *pullLastFrameEnd = *pullPos;
    *pbOverLimit = false;
    while (IsMpegFrameHeader(dwHeader)) {
        uint32_t dwLength = 0;
        GetMpegFrameLength(dwHeader, &dwLength);
        if (dwLength == 0)
            return true;
        *pullPos += dwLength;
        *pullLastFrameEnd = *pullPos;
        if (*pullPos > ullLimit) {
            *pbOverLimit = true;
            return true;
        }
        const uint8_t* p = reader.Read(*pullPos);
        if (p == nullptr)
            return false;
        dwHeader = rvd::LoadBE32(p);
        if (!IsMpegFrameHeader(dwHeader)) {
            // One stray byte between frames is stepped over; a second ends the walk.
            ++*pullPos;
            dwHeader = rvd::LoadBE32(p + 1);
        }
    }
    return true;
}

// The audio ends with its last whole frame (a byte the walk stepped over behind it is not part of
// the file). Trailing tags follow it: an APE tag that starts with its header, then the 128-byte
// ID3v1 tag; that one is also looked for behind the stray bytes the walk stepped over.
uint64_t EndAfterTrailingTags(SectorWindowReader& reader, uint64_t ullLastFrameEnd, uint64_t ullLimit)
{
    uint64_t ullPos = ullLastFrameEnd;
    const uint64_t ullApe = ApeTagBytes(reader, ullPos);
    const uint64_t candidates[4] = {ullPos + ullApe, ullPos + ullApe + 1, ullPos + ullApe + 2, ullPos + ullApe + 3};
    ullPos += ullApe;
    for (uint64_t ullTag : candidates) {
        if (ullTag + ID3V1_TAG_BYTES <= ullLimit && HasId3v1Tag(reader, ullTag))
            return ullTag + ID3V1_TAG_BYTES;
    }
    return ullPos;
}

} // namespace

BOOL FileMP3Analyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* p = reader.Read(0);
    if (p == nullptr)
        return FALSE;
    if ((p[3] != 3 && p[3] != 4) || p[4] != 0)
        return FALSE;
    uint32_t dwTagSize = 0;
    if (!DecodeSynchsafeSize(p + 6, &dwTagSize))
        return FALSE;
    uint64_t ullPos = static_cast<uint64_t>(dwTagSize) + 10;
    uint32_t dwHeader = 0;
    if (!SkipTagPadding(reader, &ullPos, &dwHeader))
        return FALSE;
    uint64_t ullLastFrameEnd = 0;
    bool bOverLimit = false;
    if (!WalkMpegFrames(reader, ullLimit, dwHeader, &ullPos, &ullLastFrameEnd, &bOverLimit))
        return FALSE;
    if (!bOverLimit)
        ullPos = EndAfterTrailingTags(reader, ullLastFrameEnd, ullLimit);
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileMP4Analyser::FileMP4Analyser()
{
    m_nFileType = FILE_TYPE_MP4;
}

BOOL FileMP4Analyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (!SameLetters(pSector + 4, "ftypisom", 8) && !SameLetters(pSector + 4, "ftypmp42", 8) &&
        !SameLetters(pSector + 4, "ftypM4V ", 8))
        return FALSE;
    pInfo->SetType(FILE_TYPE_MP4);
    pInfo->SetSize(0);
    return TRUE;
}

BOOL FileMP4Analyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    return WalkMp4Atoms(pInfo, pDevice);
}

// ---------------------------------------------------------------------------------------------
FileMOVAnalyser::FileMOVAnalyser()
{
    m_nFileType = FILE_TYPE_MOV;
}

BOOL FileMOVAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    // QuickTime movies that name their brand first ("ftyp" of brand "qt  ", as cameras, phones
    // and converters write them) are movies too.
    if (memcmp(pSector + 4, "moov", 4) != 0 && memcmp(pSector + 4, "mdat", 4) != 0 &&
        memcmp(pSector + 4, "ftypqt  ", 8) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_MOV);
    return TRUE;
}

BOOL FileMOVAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    static const char* const kinds[] = {"free", "mdat", "pnot", "moov", "wide", "skip", "uuid"};
    const uint64_t ullLimit = GetCarvedWalkBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // An atom that happens to start a sector is a hit of its own: a hit on an atom chain walked
    // before shares that walk.
    CCarvingChainWalk chain(&m_Chains, pDevice, pInfo->GetStartSector());
    uint64_t ullPos = 0;
    if (chain.Find(&ullPos) == CHAIN_ENDED) {
        pInfo->SetSize(std::min(ullPos, ullLimit));
        return TRUE;
    }
    for (;;) {
        if (ullPos > ullLimit) {
            chain.Cut(ullPos);
            break;
        }
        const uint8_t* p = reader.Read(ullPos);
        if (p == nullptr) {
            chain.Cut(ullPos);
            break;
        }
        // A size of 1 says that a 64-bit size follows the name (atoms of 4 GiB and more).
        uint64_t ullSize = rvd::LoadBE32(p);
        if (ullSize == 1)
            ullSize = rvd::LoadBE64(p + 8) >= 16 ? rvd::LoadBE64(p + 8) : 0;
        bool bKnown = ullPos == 0 && memcmp(p + 4, "ftyp", 4) == 0;
        for (const char* pszKind : kinds)
            bKnown = bKnown || memcmp(p + 4, pszKind, 4) == 0;
        if (ullSize < 8 || !bKnown || ullSize > UINT64_MAX - ullPos) {
            chain.End(ullPos);
            break;
        }
        chain.Pass(ullPos);
        ullPos += ullSize;
    }
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileRIFFAnalyser::FileRIFFAnalyser()
{
    m_nFileType = FILE_TYPE_RIFF;
}

BOOL FileRIFFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, "RIFF", 4) != 0)
        return FALSE;
    const uint8_t* pForm = pSector + 8;
    const uint8_t* pChunk = pSector + 12;
    int nType = FILE_TYPE_RIFF;
    if (SameLetters(pForm, "WAVE", 4) && SameLetters(pChunk, "fmt ", 4))
        nType = FILE_TYPE_WAV;
    else if (SameLetters(pForm, "AVI ", 4) && SameLetters(pChunk, "LIST", 4))
        nType = FILE_TYPE_AVI;
    else if (SameLetters(pForm, "ACON", 4) && (SameLetters(pChunk, "LIST", 4) || SameLetters(pChunk, "anih", 4)))
        nType = FILE_TYPE_ANI;
    else if (memcmp(pForm, "CMX1", 4) == 0 && memcmp(pSector + 20, "{Corel Binary Meta File}", 24) == 0)
        nType = FILE_TYPE_CMX;
    else if (SameLetters(pForm, "CARC", 4) && SameLetters(pChunk, "vrsn", 4))
        nType = FILE_TYPE_CLK;
    else if (SameLetters(pForm, "CSL2", 4) && SameLetters(pChunk, "vrsn", 4))
        nType = FILE_TYPE_CSL;
    else if (SameLetters(pChunk, "vrsn", 4)) {
        static const char* const corelDraw[] = {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"};
        for (const char* pszForm : corelDraw) {
            if (SameLetters(pForm, pszForm, 4))
                nType = FILE_TYPE_CDR;
        }
    }
    pInfo->SetType(nType);
    pInfo->SetSize(static_cast<uint64_t>(rvd::LoadLE32(pSector + 4)) + 8);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileMIDAnalyser::FileMIDAnalyser()
{
    m_nFileType = FILE_TYPE_MID;
}

BOOL FileMIDAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t header[8] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06};
    if (memcmp(pSector, header, 8) != 0 || rvd::LoadBE16(pSector + 8) > 2 || rvd::LoadBE16(pSector + 10) == 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_MID);
    return TRUE;
}

BOOL FileMIDAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    uint64_t ullPos = 14;
    while (ullPos <= ullLimit) {
        const uint8_t* p = reader.Read(ullPos);
        if (p == nullptr || !SameLetters(p, "MTrk", 4))
            break;
        ullPos += 8 + static_cast<uint64_t>(rvd::LoadBE32(p + 4));
    }
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileSWFAnalyser::FileSWFAnalyser()
{
    m_nFileType = FILE_TYPE_SWF;
}

namespace {

// Flash's file versions run from 1 (1996) to the fifties; three letters "FWS" or "CWS" met in other
// data (a JPEG's scan data) carry any byte there, and a length of up to 4 GiB after it.
const uint8_t SWF_MAX_VERSION = 60;
// The header (8 bytes), the frame rectangle (at least 1), the frame rate and count (2 each).
const uint32_t SWF_MIN_FILE_BYTES = 13;

} // namespace

BOOL FileSWFAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    const bool bCompressed = memcmp(pSector, "CWS", 3) == 0;
    if (memcmp(pSector, "FWS", 3) != 0 && !bCompressed)
        return FALSE;
    const uint8_t nVersion = pSector[3];
    const uint32_t nLength = rvd::LoadLE32(pSector + 4);
    if (nVersion == 0 || nVersion > SWF_MAX_VERSION || nLength < SWF_MIN_FILE_BYTES)
        return FALSE;
    if (bCompressed) {
        // The body is one zlib stream: its header names deflate and checks itself (RFC 1950).
        const uint32_t nZlibHeader = (static_cast<uint32_t>(pSector[8]) << 8) | pSector[9];
        if ((pSector[8] & 0x0F) != 8 || (pSector[8] >> 4) > 7 || nZlibHeader % 31 != 0)
            return FALSE;
    } else {
        // The frame rectangle: 5 bits of field width, then four fields of that width; the
        // rectangle, the frame rate and the frame count lie within the stated length.
        const uint32_t nBits = pSector[8] >> 3;
        if (8 + (5 + 4 * nBits + 7) / 8 + 4 > nLength)
            return FALSE;
    }
    pInfo->SetType(FILE_TYPE_SWF);
    pInfo->SetSize(nLength);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
void FileMP3Analyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x49);
}

void FileRIFFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x52);
}

void FileMIDAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x4D);
}

void FileSWFAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x46);
    pSet->Add(0x43);
}

IRawFileAnalyser* NewFileMP3Analyser()
{
    return new FileMP3Analyser;
}
IRawFileAnalyser* NewFileMP4Analyser()
{
    return new FileMP4Analyser;
}
IRawFileAnalyser* NewFileMOVAnalyser()
{
    return new FileMOVAnalyser;
}
IRawFileAnalyser* NewFileRIFFAnalyser()
{
    return new FileRIFFAnalyser;
}
IRawFileAnalyser* NewFileMIDAnalyser()
{
    return new FileMIDAnalyser;
}
IRawFileAnalyser* NewFileSWFAnalyser()
{
    return new FileSWFAnalyser;
}

BOOL FileMP4Analyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "ftypisom", "ftypmp42" or "ftypM4V " at offset 4, in either case: its "y".
    *pnOffset = 6;
    pSet->Clear();
    pSet->Add('y');
    pSet->Add('Y');
    return TRUE;
}

BOOL FileMOVAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // A "moov", "mdat" or "ftyp" atom at offset 4.
    *pnOffset = 4;
    pSet->Clear();
    pSet->Add('m');
    pSet->Add('f');
    return TRUE;
}

BOOL FileMP3Analyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "ID3".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('D');
    return TRUE;
}

BOOL FileRIFFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "RIFF".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('I');
    return TRUE;
}

BOOL FileMIDAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "MThd".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('T');
    return TRUE;
}

BOOL FileSWFAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "FWS" or "CWS".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('W');
    return TRUE;
}
