// The LZH analyser: recognises an archive by its first member's method and measures it by
// walking the chain of member headers, each header's lengths naming the next, up to the end mark.

#include "ArchiveAnalysers.h"

#include <cstring>

#include "ByteOrder.h"
#include "FileTypeId.h"
#include "HeaderChainWalk.h"
#include "RawFileAnalyserFactories.h"

namespace {

// A member header: its size (level 0 and 1: one byte counting the base part after the first
// two; level 2: two bytes counting the whole header), the 5-byte method ("-lh5-"), the
// compressed size, and the header level; a level 3 header counts its whole length at 24.
const size_t LZH_HEADER_SIZE = 0;
const size_t LZH_METHOD = 2;
const size_t LZH_PACKED_SIZE = 7; // u32
const size_t LZH_LEVEL = 20;
const size_t LZH_LEVEL3_HEADER_SIZE = 24; // u32
// The bytes before the base part that a level 0 or 1 header's size byte does not count.
const uint64_t LZH_SIZE_BYTES = 2;
// The fixed fields of a level 2 and of a level 3 header.
const uint64_t LZH_LEVEL2_FIXED_BYTES = 26;
const uint64_t LZH_LEVEL3_FIXED_BYTES = 32;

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

// One member header of the chain: the position moves on past the header and its data.
HEADER_STEP StepLzhHeader(const uint8_t* p, uint64_t* pullPos, SectorWindowReader&)
{
    if (!IsLzhMemberMethod(p + LZH_METHOD)) {
        // A header size of 0 is the archive's end mark, the last byte that archivers write.
        if (p[LZH_HEADER_SIZE] == 0)
            ++*pullPos;
        return HEADER_NONE;
    }
    // 64-bit: member sizes up to 4 GiB would wrap a 32-bit position back into the archive.
    // Level 0 and 1 headers count their base part in the first byte (a level 1 member's
    // compressed size includes its extended headers), level 2 headers their whole length in
    // the first two bytes, level 3 headers in the four bytes at 24.
    // A level 2 or 3 header shorter than its own fixed fields (26 and 32 bytes) is none: one
    // stating 0 bytes and no data would hold the walk at one place for ever.
    const uint64_t ullPacked = rvd::LoadLE32(p + LZH_PACKED_SIZE);
    uint64_t ullHeader = 0;
    switch (p[LZH_LEVEL]) {
    case 0:
    case 1:
        *pullPos += LZH_SIZE_BYTES + static_cast<uint64_t>(p[LZH_HEADER_SIZE]) + ullPacked;
        break;
    case 2:
        ullHeader = rvd::LoadLE16(p + LZH_HEADER_SIZE);
        if (ullHeader < LZH_LEVEL2_FIXED_BYTES)
            return HEADER_NONE;
        *pullPos += ullHeader + ullPacked;
        break;
    case 3:
        ullHeader = rvd::LoadLE32(p + LZH_LEVEL3_HEADER_SIZE);
        if (ullHeader < LZH_LEVEL3_FIXED_BYTES)
            return HEADER_NONE;
        *pullPos += ullHeader + ullPacked;
        break;
    default:
        return HEADER_NONE;
    }
    return HEADER_NEXT;
}

} // namespace

FileLZHAnalyser::FileLZHAnalyser()
{
    m_nFileType = FILE_TYPE_LZH;
}

BOOL FileLZHAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (!IsLzhMethod(pSector + LZH_METHOD))
        return FALSE;
    pInfo->SetType(FILE_TYPE_LZH);
    return TRUE;
}

BOOL FileLZHAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // A member header that happens to start a sector is a hit of its own: a hit on a member
    // chain walked before shares that walk.
    return WalkHeaderChain(&m_Chains, pInfo, pDevice, StepLzhHeader);
}

BOOL FileLZHAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // The "-lh0-" or "-lh5-" method at offset 2.
    *pnOffset = LZH_METHOD;
    pSet->Clear();
    pSet->Add('-');
    return TRUE;
}

IRawFileAnalyser* NewFileLZHAnalyser()
{
    return new FileLZHAnalyser;
}
