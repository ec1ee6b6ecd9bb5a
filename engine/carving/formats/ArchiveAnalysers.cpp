#include "ArchiveAnalysers.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "ByteOrder.h"
#include "CarvingChainMemo.h"
#include "CarvingFormatRoutines.h"
#include "FileTypeId.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

const uint8_t RAR_MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t RAR_END_BLOCK[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

bool IsLzhMethod(const uint8_t* p)
{
    return memcmp(p, "-lh5-", 5) == 0 || memcmp(p, "-lh0-", 5) == 0;
}

// A member of an archive found by its first one may use any of the archivers' methods: folders
// are "-lhd-", and "-lh6-" or "-lh7-" compress with larger dictionaries.
bool IsLzhMemberMethod(const uint8_t* p)
{
    return p[0] == '-' && p[1] == 'l' && (p[2] == 'h' || p[2] == 'z') && p[4] == '-' &&
           ((p[3] >= '0' && p[3] <= '9') || (p[3] >= 'a' && p[3] <= 'z'));
}

} // namespace

// ---------------------------------------------------------------------------------------------
FileRARAnalyser::FileRARAnalyser() { m_nFileType = FILE_TYPE_RAR; }

BOOL FileRARAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector, RAR_MARKER, sizeof(RAR_MARKER)) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_RAR);
    return TRUE;
}

BOOL FileRARAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t u64Limit = GetCarvedSizeLimit();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* p = reader.Read(0);
    if (p == nullptr)
        return FALSE;
    uint32_t dwLow = 0, dwHigh = 0;
    if (!GetRarBlockSize(p + sizeof(RAR_MARKER), 512 - static_cast<int>(sizeof(RAR_MARKER)), &dwLow, &dwHigh))
        return FALSE;
    uint64_t u64Pos = sizeof(RAR_MARKER) + ((static_cast<uint64_t>(dwHigh) << 32) | dwLow);
    if (u64Pos > u64Limit) {
        pInfo->SetSize(u64Limit);
        return TRUE;
    }
    p = reader.Read(u64Pos);
    if (p == nullptr)
        return FALSE;
    while (GetRarBlockSize(p, 32, &dwLow, &dwHigh)) {
        u64Pos += (static_cast<uint64_t>(dwHigh) << 32) | dwLow;
        if (u64Pos > u64Limit)
            break;
        p = reader.Read(u64Pos);
        if (p == nullptr)
            return FALSE;
    }
    if (u64Pos <= u64Limit) {
        // The end-of-archive block is only 7 bytes, too short for the block rules above.
        p = reader.Read(u64Pos);
        if (p != nullptr && memcmp(p, RAR_END_BLOCK, sizeof(RAR_END_BLOCK)) == 0)
            u64Pos += sizeof(RAR_END_BLOCK);
    }
    pInfo->SetSize(std::min(u64Pos, u64Limit));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
FileGZAnalyser::FileGZAnalyser() { m_nFileType = FILE_TYPE_GZ; }

BOOL FileGZAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (pSector[0] != 0x1F || pSector[1] != 0x8B || pSector[2] != 0x08)
        return FALSE;
    pInfo->SetType(FILE_TYPE_GZ);
    return TRUE;
}

namespace {

const uint8_t GZ_FLAG_HEADER_CRC = 0x02;
const uint8_t GZ_FLAG_EXTRA = 0x04;
const uint8_t GZ_FLAG_NAME = 0x08;
const uint8_t GZ_FLAG_COMMENT = 0x10;
const uint8_t GZ_FLAG_RESERVED = 0xE0;
// A member's file name or comment longer than this is not believed.
const uint64_t GZ_MAX_TEXT = 0x10000;
// Inflated bytes per member at most, as a multiple of the carved-size limit: a stream that
// inflates further (deflate reaches about 1,000 to 1) is not measured to its end.
const uint64_t GZ_MAX_RATIO = 32;

// Steps over a zero-terminated text field at *pu64Pos; false when it has no end within bounds.
bool SkipGzText(SectorWindowReader& reader, uint64_t* pu64Pos)
{
    for (uint64_t n = 0; n < GZ_MAX_TEXT; ++n) {
        const uint8_t* p = reader.Read(*pu64Pos);
        if (p == nullptr)
            return false;
        ++*pu64Pos;
        if (p[0] == 0)
            return true;
    }
    return false;
}

enum GZ_MEMBER {
    GZ_MEMBER_NONE,     // no member starts here, or its header is broken
    GZ_MEMBER_WHOLE,    // a member whose trailer matches what its stream inflates to
    GZ_MEMBER_MISMATCH, // a stream that ends, followed by a trailer that does not match it
    GZ_MEMBER_BROKEN,   // a stream that fails to inflate, or runs past the limit or the device
};

// Inflates the member at *pu64Pos. *pu64Pos then names the end of its trailer (WHOLE, MISMATCH) or
// how far the stream was read (BROKEN). pStream: a raw inflater, reset here.
GZ_MEMBER InflateGzMember(SectorWindowReader& reader, z_stream* pStream, uint64_t u64Limit, uint64_t* pu64Pos)
{
    uint64_t u64Pos = *pu64Pos;
    const uint8_t* p = reader.Read(u64Pos);
    if (p == nullptr || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08 || (p[3] & GZ_FLAG_RESERVED) != 0)
        return GZ_MEMBER_NONE;
    const uint8_t byFlags = p[3];
    u64Pos += 10;
    if (byFlags & GZ_FLAG_EXTRA) {
        p = reader.Read(u64Pos);
        if (p == nullptr)
            return GZ_MEMBER_NONE;
        u64Pos += 2 + static_cast<uint64_t>(rvd::LoadLE16(p));
    }
    if ((byFlags & GZ_FLAG_NAME) && !SkipGzText(reader, &u64Pos))
        return GZ_MEMBER_NONE;
    if ((byFlags & GZ_FLAG_COMMENT) && !SkipGzText(reader, &u64Pos))
        return GZ_MEMBER_NONE;
    if (byFlags & GZ_FLAG_HEADER_CRC)
        u64Pos += 2;

    if (inflateReset(pStream) != Z_OK)
        return GZ_MEMBER_NONE;
    static uint8_t s_Sink[0x10000];
    const uint64_t u64MaxOut = u64Limit > UINT64_MAX / GZ_MAX_RATIO ? UINT64_MAX : u64Limit * GZ_MAX_RATIO;
    uint64_t u64Out = 0;
    uLong dwCrc = crc32(0, nullptr, 0);
    int nResult = Z_OK;
    while (nResult != Z_STREAM_END) {
        size_t nValid = 0, nWindow = 0;
        p = u64Pos <= u64Limit ? reader.Read(u64Pos, &nValid, &nWindow) : nullptr;
        if (p == nullptr || u64Out > u64MaxOut) {
            *pu64Pos = u64Pos;
            return GZ_MEMBER_BROKEN;
        }
        uint64_t u64Span = std::min(nValid, nWindow);
        u64Span = std::min<uint64_t>(u64Span, u64Limit - u64Pos + 1);
        pStream->next_in = const_cast<Bytef*>(p);
        pStream->avail_in = static_cast<uInt>(u64Span);
        // Inflates what this window holds; the window may not be read again before the stream
        // has taken all of it, so the output goes to a sink that is checked on the way.
        while (pStream->avail_in > 0 && nResult != Z_STREAM_END) {
            pStream->next_out = s_Sink;
            pStream->avail_out = sizeof(s_Sink);
            nResult = inflate(pStream, Z_NO_FLUSH);
            const size_t nProduced = sizeof(s_Sink) - pStream->avail_out;
            dwCrc = crc32(dwCrc, s_Sink, static_cast<uInt>(nProduced));
            u64Out += nProduced;
            if ((nResult != Z_OK && nResult != Z_STREAM_END) || u64Out > u64MaxOut) {
                *pu64Pos = u64Pos + (u64Span - pStream->avail_in);
                return GZ_MEMBER_BROKEN;
            }
        }
        u64Pos += u64Span - pStream->avail_in;
    }
    // The trailer: CRC-32 and size (modulo 2^32) of what the stream inflates to.
    p = reader.Read(u64Pos);
    if (p == nullptr) {
        *pu64Pos = u64Pos;
        return GZ_MEMBER_BROKEN;
    }
    const bool bMatch = rvd::LoadLE32(p) == static_cast<uint32_t>(dwCrc) && rvd::LoadLE32(p + 4) == static_cast<uint32_t>(u64Out);
    *pu64Pos = u64Pos + 8;
    return bMatch ? GZ_MEMBER_WHOLE : GZ_MEMBER_MISMATCH;
}

} // namespace

BOOL FileGZAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Each member's deflate stream is inflated to its end; its 8-byte trailer follows. Members
    // written one after the other (gzip of several files into one, concatenated files) are one
    // file; the file ends before anything that is not a whole member.
    const uint64_t u64Limit = GetCarvedSizeLimit();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return FALSE;
    uint64_t u64Pos = 0;
    uint64_t u64End = 0;
    BOOL bResult = TRUE;
    for (bool bFirst = true;; bFirst = false) {
        const GZ_MEMBER eMember = InflateGzMember(reader, &stream, u64Limit, &u64Pos);
        if (bFirst && eMember == GZ_MEMBER_NONE) {
            bResult = FALSE;
            break;
        }
        // A first member whose stream breaks is kept as far as it was read (what inflates of it
        // is all there is); a first member ending in a wrong trailer still ends there.
        if (bFirst && eMember != GZ_MEMBER_WHOLE)
            u64End = u64Pos;
        if (eMember != GZ_MEMBER_WHOLE)
            break;
        u64End = u64Pos;
        if (u64Pos > u64Limit)
            break;
    }
    inflateEnd(&stream);
    if (bResult)
        pInfo->SetSize(std::min(u64End, u64Limit));
    return bResult;
}

// ---------------------------------------------------------------------------------------------
FileLZHAnalyser::FileLZHAnalyser() { m_nFileType = FILE_TYPE_LZH; }

BOOL FileLZHAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (!IsLzhMethod(pSector + 2))
        return FALSE;
    pInfo->SetType(FILE_TYPE_LZH);
    return TRUE;
}

namespace {

// What a member header tells the walk of an archive's header chain.
enum HEADER_STEP {
    HEADER_NONE,  // no member header here: the archive ends at the position (a hit's own first
                  // header not being one, the hit is no archive)
    HEADER_NEXT,  // a member: the position now names the next header
    HEADER_LAST,  // the last member: the position now names the archive's end
};

// The length walk over a chain of member headers from a hit, shared through pChains with the
// other hits of the same chain. step looks at the header at the position (the window reader's
// 512 readable bytes) and moves the position on. The size is the end's position, at most the
// carved-size limit. step may read on through the reader (p is then no longer valid).
template <typename STEP>
BOOL WalkHeaderChain(CCarvingChainMemo* pChains, CRawFileInfo* pInfo, IStorageDevice* pDevice, STEP step)
{
    const uint64_t u64Limit = GetCarvedSizeLimit();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    CCarvingChainWalk chain(pChains, pDevice, pInfo->GetStartSector());
    uint64_t u64Pos = 0;
    const CHAIN_FOUND found = chain.Find(&u64Pos);
    if (found == CHAIN_ENDED) {
        pInfo->SetSize(std::min(u64Pos, u64Limit));
        return TRUE;
    }
    const uint8_t* p = nullptr;
    if (found == CHAIN_NONE) {
        p = reader.Read(0);
        if (p == nullptr)
            return FALSE;
    }
    for (bool bNextHeader = found == CHAIN_CUT;; bNextHeader = true) {
        if (bNextHeader) {
            if (u64Pos > u64Limit) {
                chain.Cut(u64Pos);
                break;
            }
            p = reader.Read(u64Pos);
            if (p == nullptr) {
                chain.Cut(u64Pos);
                break;
            }
        }
        const uint64_t u64Header = u64Pos;
        const HEADER_STEP eStep = step(p, &u64Pos, reader);
        if (eStep == HEADER_NONE) {
            if (u64Header == 0)
                return FALSE;
            chain.End(u64Pos);
            break;
        }
        if (eStep == HEADER_NEXT && u64Pos <= u64Header) {
            // A header whose lengths add up to nothing names itself as the next one: it is no
            // member, and the archive ends before it (a hit that starts with one is none).
            if (u64Header == 0)
                return FALSE;
            u64Pos = u64Header;
            chain.End(u64Pos);
            break;
        }
        chain.Pass(u64Header);
        if (eStep == HEADER_LAST) {
            chain.End(u64Pos);
            break;
        }
    }
    pInfo->SetSize(std::min(u64Pos, u64Limit));
    return TRUE;
}

} // namespace

BOOL FileLZHAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // A member header that happens to start a sector is a hit of its own: a hit on a member
    // chain walked before shares that walk.
    return WalkHeaderChain(&m_Chains, pInfo, pDevice, [](const uint8_t* p, uint64_t* pu64Pos, SectorWindowReader&) {
        if (!IsLzhMemberMethod(p + 2)) {
            // A header size of 0 is the archive's end mark, the last byte that archivers write.
            if (p[0] == 0)
                ++*pu64Pos;
            return HEADER_NONE;
        }
        // 64-bit: member sizes up to 4 GiB would wrap a 32-bit position back into the archive.
        // Level 0 and 1 headers count their base part in the first byte (a level 1 member's
        // compressed size includes its extended headers), level 2 headers their whole length in
        // the first two bytes, level 3 headers in the four bytes at 24.
        const uint64_t u64Packed = rvd::LoadLE32(p + 7);
        switch (p[20]) {
        case 0:
        case 1:
            *pu64Pos += 2 + static_cast<uint64_t>(p[0]) + u64Packed;
            break;
        case 2:
            *pu64Pos += static_cast<uint64_t>(rvd::LoadLE16(p)) + u64Packed;
            break;
        case 3:
            *pu64Pos += static_cast<uint64_t>(rvd::LoadLE32(p + 24)) + u64Packed;
            break;
        default:
            return HEADER_NONE;
        }
        return HEADER_NEXT;
    });
}

// ---------------------------------------------------------------------------------------------
namespace {

// What GNU tar and the other archivers write at a time by default: 20 blocks of 512 bytes.
const uint64_t TAR_RECORD_BYTES = 20 * 512;

bool IsZeroBlock(const uint8_t* p)
{
    for (int i = 0; i < 512; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

FileTARAnalyser::FileTARAnalyser() { m_nFileType = FILE_TYPE_TAR; }

BOOL FileTARAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (memcmp(pSector + 257, "ustar", 5) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_TAR);
    return TRUE;
}

uint64_t ParseTarOctal(const uint8_t* pField)
{
    uint64_t u64Value = 0;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = pField[i];
        const uint64_t u64Digit = (c >= '0' && c <= '7') ? c - '0' : 0;
        u64Value = u64Value * 8 + u64Digit;
    }
    return u64Value;
}

BOOL FileTARAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // Every member header is a hit of its own: a hit on the header chain of an archive measured
    // before takes that walk's end, or carries on where it was cut.
    const BOOL bMeasured = WalkHeaderChain(&m_Chains, pInfo, pDevice, [](const uint8_t* p, uint64_t* pu64Pos,
                                                                        SectorWindowReader& reader) {
        // A header that starts with a name character must carry the magic; headers of other
        // archivers (and the zero end block) start with other bytes and are taken as they are.
        if (p[0] >= 0x21 && p[0] <= 0x7F && memcmp(p + 257, "ustar", 5) != 0)
            return HEADER_NONE;
        *pu64Pos += 512;
        // A header with an empty name is the end block: the archive ends with it, and with the
        // second zero block that archivers write behind the first. Directories, links and empty
        // files also have size 0 but are followed by further members.
        if (p[0] == 0) {
            if (IsZeroBlock(p)) {
                const uint8_t* pNext = reader.Read(*pu64Pos);
                if (pNext != nullptr && IsZeroBlock(pNext))
                    *pu64Pos += 512;
            }
            return HEADER_LAST;
        }
        *pu64Pos += (ParseTarOctal(p + 124) + 511) / 512 * 512;
        return HEADER_NEXT;
    });
    // Archivers write whole records (20 blocks): behind the two end blocks, zero blocks up to the
    // next record's start belong to the archive. Records count from the hit's own first byte, so
    // this is measured for each hit; what lies behind the end blocks is read once for all the
    // hits of one archive.
    const uint64_t u64Limit = GetCarvedSizeLimit();
    uint64_t u64End = pInfo->GetSize();
    const uint64_t u64Base = pInfo->GetStartSector() * 512;
    if (!bMeasured || u64End < 2 * 512 || u64End % 512 != 0 || u64End >= u64Limit ||
        pInfo->GetStartSector() > UINT64_MAX / 512 || u64End > UINT64_MAX - u64Base)
        return bMeasured;
    const uint64_t ullKey = CCarvingChainSession::KeyFor(pDevice);
    END_PADDING padding;
    if (ullKey != 0 && m_Padding.ullKey == ullKey && m_Padding.pDevice == pDevice && m_Padding.ullEnd == u64Base + u64End) {
        padding = m_Padding;
    } else {
        padding.ullKey = ullKey;
        padding.pDevice = pDevice;
        padding.ullEnd = u64Base + u64End;
        SectorWindowReader reader(pDevice, pInfo->GetStartSector());
        bool bRead = true;
        padding.bEndBlocks = true;
        for (uint64_t u64Block = u64End - 2 * 512; u64Block < u64End && padding.bEndBlocks; u64Block += 512) {
            const uint8_t* p = reader.Read(u64Block);
            bRead = bRead && p != nullptr;
            padding.bEndBlocks = p != nullptr && IsZeroBlock(p);
        }
        while (padding.bEndBlocks && padding.nZeroBlocks < TAR_RECORD_BYTES / 512 - 1) {
            const uint8_t* p = reader.Read(u64End + 512ull * padding.nZeroBlocks);
            bRead = bRead && p != nullptr;
            if (p == nullptr || !IsZeroBlock(p))
                break;
            ++padding.nZeroBlocks;
        }
        // Only what was read whole is remembered (a read the device could not answer yet may be
        // answered for a later hit).
        if (bRead && ullKey != 0)
            m_Padding = padding;
    }
    if (!padding.bEndBlocks)
        return bMeasured;
    const uint64_t u64Wanted = (TAR_RECORD_BYTES - u64End % TAR_RECORD_BYTES) % TAR_RECORD_BYTES / 512;
    u64End += 512 * std::min<uint64_t>(u64Wanted, padding.nZeroBlocks);
    if (u64End > u64Limit)
        u64End -= (u64End - u64Limit + 511) / 512 * 512;
    pInfo->SetSize(u64End);
    return bMeasured;
}

// ---------------------------------------------------------------------------------------------

void FileRARAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x52);
}

void FileGZAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x1F);
}

IRawFileAnalyser* NewFileRARAnalyser() { return new FileRARAnalyser; }
IRawFileAnalyser* NewFileGZAnalyser() { return new FileGZAnalyser; }
IRawFileAnalyser* NewFileLZHAnalyser() { return new FileLZHAnalyser; }
IRawFileAnalyser* NewFileTARAnalyser() { return new FileTARAnalyser; }

BOOL FileLZHAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The "-lh0-" or "-lh5-" method at offset 2.
    *pnOffset = 2;
    pSet->Clear();
    pSet->Add('-');
    return TRUE;
}

BOOL FileTARAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The "ustar" magic at offset 257.
    *pnOffset = 257;
    pSet->Clear();
    pSet->Add('u');
    return TRUE;
}

BOOL FileRARAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "Rar!".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('a');
    return TRUE;
}

BOOL FileGZAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The magic 1F 8B.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add(0x8B);
    return TRUE;
}
