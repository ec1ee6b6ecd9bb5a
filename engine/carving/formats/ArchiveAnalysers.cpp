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

const uint32_t ZIP_LOCAL_HEADER = 0x04034B50;
const uint32_t ZIP_END_RECORD = 0x06054B50;
const char CONTENT_TYPES_NAME[] = "[Content_Types].xml";
const uint8_t RAR_MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t RAR_END_BLOCK[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// Only a package whose first entry is the content-types part may be named DOCX/XLSX/PPTX.
// pRecord: a record start with 512 readable bytes.
int IsContentTypesPart(const uint8_t* pRecord)
{
    const size_t nNameLength = sizeof(CONTENT_TYPES_NAME) - 1;
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER && rvd::LoadLE16(pRecord + 26) == nNameLength &&
           memcmp(pRecord + 30, CONTENT_TYPES_NAME, nNameLength) == 0;
}

const uint32_t ZIP_CENTRAL_HEADER = 0x02014B50;
const uint32_t ZIP_DATA_DESCRIPTOR = 0x08074B50;
const uint32_t ZIP64_END_RECORD = 0x06064B50;
const uint32_t ZIP64_END_LOCATOR = 0x07064B50;
// A ZIP64 end record of version 1: 56 bytes, without extensible data.
const uint64_t ZIP64_END_RECORD_BYTES = 56;
const uint64_t ZIP64_END_LOCATOR_BYTES = 20;
const uint64_t ZIP_END_RECORD_BYTES = 22;
// End-record signatures checked by one search at most (archives stored in archives have one each).
const int ZIP_MAX_END_CHECKS = 64;

// What an end-of-central-directory record says of the archive of a hit.
enum ZIP_END_KIND {
    ZIP_END_OTHER,  // not an end record, or one of an archive stored inside this one: search on
    ZIP_END_OWN,    // the end of the hit's archive
    ZIP_END_OUTER,  // the end of an archive that began before the hit (the hit is one of its
                    // members): the hit has no end record of its own
};

// The central directory that an end record at u64Record closes lies right before it (before the
// ZIP64 end record, for a ZIP64 archive), and the record names the directory's offset from the
// archive's first byte. So the directory must start with a central header where the record says
// it ends minus its size, and the named offset tells whose archive this is: equal to that place
// (counted from the hit), the hit's; further on, an archive that started before the hit; nearer,
// one that started after it. *pu64Directory: the directory's start for ZIP_END_OWN.
ZIP_END_KIND CheckZipEnd(SectorWindowReader& reader, uint64_t u64Record, uint64_t* pu64Directory)
{
    const uint8_t* p = reader.Read(u64Record);
    if (p == nullptr)
        return ZIP_END_OTHER;
    uint8_t record[ZIP_END_RECORD_BYTES];
    memcpy(record, p, sizeof(record));
    // Archives split over several disks are not carved as one file.
    if (rvd::LoadLE16(record + 4) != 0 || rvd::LoadLE16(record + 6) != 0)
        return ZIP_END_OTHER;
    uint64_t u64Size = rvd::LoadLE32(record + 12);
    uint64_t u64Offset = rvd::LoadLE32(record + 16);
    uint64_t u64DirectoryEnd = u64Record;
    // ZIP64: a locator right before the end record names the ZIP64 end record, which holds the
    // directory's size and offset (zip writes them also for archives that would not need them).
    const uint8_t* pLocator = nullptr;
    if (u64Record >= ZIP64_END_LOCATOR_BYTES + ZIP64_END_RECORD_BYTES) {
        pLocator = reader.Read(u64Record - ZIP64_END_LOCATOR_BYTES);
        if (pLocator != nullptr && rvd::LoadLE32(pLocator) != ZIP64_END_LOCATOR)
            pLocator = nullptr;
    }
    bool bOffsetUnknown = false;
    if (pLocator == nullptr && u64Offset == UINT32_MAX) {
        // zip writing ZIP64 fields to a pipe marks the offset as held by a ZIP64 end record that
        // it does not write: the directory is taken where its size puts it.
        if (u64Size == UINT32_MAX)
            return ZIP_END_OTHER;
        bOffsetUnknown = true;
    }
    if (pLocator != nullptr) {
        p = pLocator;
        const uint64_t u64Named = rvd::LoadLE64(p + 8);
        const uint64_t u64Zip64 = u64Record - ZIP64_END_LOCATOR_BYTES - ZIP64_END_RECORD_BYTES;
        p = reader.Read(u64Zip64);
        if (p == nullptr || rvd::LoadLE32(p) != ZIP64_END_RECORD ||
            rvd::LoadLE64(p + 4) != ZIP64_END_RECORD_BYTES - 12)
            return ZIP_END_OTHER;
        u64Size = rvd::LoadLE64(p + 40);
        u64Offset = rvd::LoadLE64(p + 48);
        u64DirectoryEnd = u64Zip64;
        if (u64Named != u64Zip64)
            return u64Named > u64Zip64 ? ZIP_END_OUTER : ZIP_END_OTHER;
    }
    if (u64Size == 0 || u64Size > u64DirectoryEnd)
        return ZIP_END_OTHER;
    const uint64_t u64Directory = u64DirectoryEnd - u64Size;
    p = reader.Read(u64Directory);
    if (p == nullptr || rvd::LoadLE32(p) != ZIP_CENTRAL_HEADER)
        return ZIP_END_OTHER;
    if (u64Offset != u64Directory && !bOffsetUnknown)
        return u64Offset > u64Directory ? ZIP_END_OUTER : ZIP_END_OTHER;
    *pu64Directory = u64Directory;
    return ZIP_END_OWN;
}

// Looks from u64From on (up to the limit) for the end record of the archive that starts at the
// hit, whatever its local headers say (entries written with a data descriptor state no sizes
// there). *pu64Directory: where its central directory starts; *pu64End: the end record's end,
// its comment included.
// The search for the first end record's signature is shared through pMemo with the hits that lie
// before it (the local headers of the archive's members, which start sectors now and then), so
// they do not search the archive's data again.
bool FindZipEnd(SectorWindowReader& reader, IStorageDevice* pDevice, CCarvingSearchMemo* pMemo, uint64_t u64From,
                uint64_t u64Limit, uint64_t* pu64Directory, uint64_t* pu64End)
{
    uint64_t u64Pos = u64From;
    const uint64_t u64Base = reader.GetBaseSector() * 512;
    if (reader.GetBaseSector() > UINT64_MAX / 512 || u64Limit >= UINT64_MAX - u64Base)
        pMemo = nullptr;
    if (pMemo != nullptr)
        u64Pos = std::max(u64Pos, pMemo->Resume(pDevice, u64Base + u64From) - u64Base);
    bool bRecorded = pMemo == nullptr;
    int nChecked = 0;
    while (u64Pos <= u64Limit) {
        size_t nValid = 0, nWindow = 0;
        const uint8_t* p = reader.Read(u64Pos, &nValid, &nWindow);
        if (p == nullptr)
            return false;
        uint64_t u64Span = std::min(nValid, nWindow);
        if (u64Span - 1 > u64Limit - u64Pos)
            u64Span = u64Limit - u64Pos + 1;
        const size_t nSpan = static_cast<size_t>(u64Span);
        uint64_t u64Next = u64Pos + nSpan;
        for (size_t i = 0; i < nSpan; ++i) {
            const void* pNext = memchr(p + i, 'P', nSpan - i);
            if (pNext == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(pNext) - p);
            if (nValid - i < ZIP_END_RECORD_BYTES || rvd::LoadLE32(p + i) != ZIP_END_RECORD)
                continue;
            const uint64_t u64Record = u64Pos + i;
            // Each check reads elsewhere: a stretch full of the signature is given up after a few.
            if (++nChecked > ZIP_MAX_END_CHECKS)
                return false;
            if (!bRecorded) {
                pMemo->Record(pDevice, u64Base + u64From, u64Base + u64Record);
                bRecorded = true;
            }
            const ZIP_END_KIND eKind = CheckZipEnd(reader, u64Record, pu64Directory);
            if (eKind == ZIP_END_OUTER)
                return false;
            if (eKind == ZIP_END_OWN) {
                p = reader.Read(u64Record);
                if (p == nullptr)
                    return false;
                *pu64End = u64Record + ZIP_END_RECORD_BYTES + rvd::LoadLE16(p + 20);
                return true;
            }
            // The checks read elsewhere: the search goes on after the record, read afresh.
            u64Next = u64Record + 1;
            break;
        }
        u64Pos = u64Next;
    }
    return false;
}

// A local header of an entry written with a data descriptor (general-purpose bit 3) that leaves
// its compressed size 0: its data follows, of a length the header does not tell.
bool HasSizesBehindData(const uint8_t* pRecord)
{
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER && (rvd::LoadLE16(pRecord + 6) & 0x0008) != 0 && rvd::LoadLE32(pRecord + 18) == 0;
}

// A local header whose entry's sizes are not (only) where the header keeps them: written with a
// data descriptor (bit 3), or held in its ZIP64 extra field.
bool HasSizesElsewhere(const uint8_t* pRecord)
{
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER &&
           ((rvd::LoadLE16(pRecord + 6) & 0x0008) != 0 || rvd::LoadLE32(pRecord + 18) == UINT32_MAX);
}

// Names the package's type by the parts its central directory lists, from u64Directory on.
void MeasureZipDirectory(SectorWindowReader& reader, uint64_t u64Directory, bool bPackage, int32_t* pnType)
{
    if (!bPackage)
        return;
    uint64_t u64Pos = u64Directory;
    for (;;) {
        const uint8_t* p = reader.Read(u64Pos);
        uint32_t dwLength = 0;
        if (p == nullptr || rvd::LoadLE32(p) != ZIP_CENTRAL_HEADER || !GetZipRecordLength(p, &dwLength, true, pnType))
            return;
        u64Pos += dwLength;
    }
}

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
FileZIPAnalyser::FileZIPAnalyser() : m_nPackage(0) { m_nFileType = FILE_TYPE_ZIP; }

BOOL FileZIPAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (rvd::LoadLE32(pSector) != ZIP_LOCAL_HEADER)
        return FALSE;
    pInfo->SetType(FILE_TYPE_ZIP);
    return TRUE;
}

BOOL FileZIPAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t u64Limit = GetCarvedSizeLimit();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // A local header that happens to start a sector is a hit of its own, and a large archive has
    // many: a hit on a record chain walked before shares that walk. Only walks of plain archives
    // are shared (an Office package's walk names its type by the parts it meets).
    CCarvingChainWalk chain(&m_Chains, pDevice, pInfo->GetStartSector());
    uint64_t u64Pos = 0;
    const CHAIN_FOUND found = chain.Find(&u64Pos);
    int32_t nType = FILE_TYPE_ZIP;
    bool bEnded = false;
    // The last local header passed gives no sizes: what follows it is its data, not a record.
    bool bSizesBehindData = false;
    // The last local header passed keeps its sizes elsewhere too (descriptor, ZIP64 field).
    bool bSizesElsewhere = false;
    if (found != CHAIN_NONE) {
        m_nPackage = 0;
        if (found == CHAIN_ENDED)
            bEnded = true;
    } else {
        const uint8_t* p = reader.Read(0);
        if (p == nullptr || !IsZipRecord(p))
            return FALSE;
        m_nPackage = IsContentTypesPart(p);
        uint32_t dwLength = 0;
        if (!GetZipRecordLength(p, &dwLength, m_nPackage != 0, &nType)) {
            // A local header whose sizes lie in its ZIP64 extra field: the walk goes on behind
            // the header, where the central directory is searched for.
            if (rvd::LoadLE32(p) != ZIP_LOCAL_HEADER)
                return FALSE;
            dwLength = 30u + rvd::LoadLE16(p + 26) + rvd::LoadLE16(p + 28);
        }
        if (m_nPackage != 0)
            chain.WalkAlone();
        chain.Pass(0);
        u64Pos = dwLength;
        bSizesBehindData = HasSizesBehindData(p);
        bSizesElsewhere = HasSizesElsewhere(p);
        // The end-of-central-directory record and its comment close the archive: whatever follows
        // (another archive written right behind it) is not part of it.
        bEnded = rvd::LoadLE32(p) == ZIP_END_RECORD;
        if (bEnded)
            chain.End(u64Pos);
    }
    while (!bEnded) {
        if (u64Pos > u64Limit) {
            chain.Cut(u64Pos);
            break;
        }
        const uint8_t* p = reader.Read(u64Pos);
        if (p == nullptr) {
            chain.Cut(u64Pos);
            break;
        }
        uint32_t dwLength = 0;
        const bool bRecord = IsZipRecord(p) && GetZipRecordLength(p, &dwLength, m_nPackage != 0, &nType);
        // The local headers lead no further where an entry states its sizes only behind its data
        // (a data descriptor) or in its ZIP64 field: the archive ends with the end record that
        // its central directory leads to. That end is not shared with the hits the walk passed,
        // whose own searches find no end record of theirs. A walk that meets foreign bytes
        // behind an entry of stated sizes ends there, as it always did.
        const bool bSearch = bSizesBehindData || (!bRecord && (bSizesElsewhere || HasSizesElsewhere(p) ||
                                                               rvd::LoadLE32(p) == ZIP_DATA_DESCRIPTOR));
        if (!bRecord || bSizesBehindData) {
            uint64_t u64Directory = 0, u64End = 0;
            if (bSearch && FindZipEnd(reader, pDevice, &m_EndRecords, u64Pos, u64Limit, &u64Directory, &u64End)) {
                MeasureZipDirectory(reader, u64Directory, m_nPackage != 0, &nType);
                u64Pos = u64End;
                break;
            }
            chain.End(u64Pos);
            break;
        }
        // A hit on a content-types part is measured as a package, by a walk of its own.
        if (!IsContentTypesPart(p))
            chain.Pass(u64Pos);
        bEnded = rvd::LoadLE32(p) == ZIP_END_RECORD;
        bSizesBehindData = HasSizesBehindData(p);
        bSizesElsewhere = HasSizesElsewhere(p);
        u64Pos += dwLength;
        if (bEnded)
            chain.End(u64Pos);
    }
    pInfo->SetType(nType);
    pInfo->SetSize(std::min(u64Pos, u64Limit));
    return TRUE;
}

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
void FileZIPAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x50);
}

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

IRawFileAnalyser* NewFileZIPAnalyser() { return new FileZIPAnalyser; }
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

BOOL FileZIPAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "PK" of the local file header.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('K');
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
