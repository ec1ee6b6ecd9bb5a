/*
 * Builds the byte images of the $AttrDef table and the $UpCase table once per process, so that
 * sectors read from a disk can be compared with them. Each image is a static buffer filled under
 * std::call_once on the first call to its getter and only read after that. The upper-case image
 * starts as an identity mapping, and the compact range rows then overwrite the units they cover.
 * NTFSUpCaseUnit reads a single entry from that finished image.
 */
#include "NTFSSystemFileImages.h"

#include <cstring>
#include <mutex>

#include "ByteOrder.h"
#include "NTFSLayout.h"

namespace {

const NTFS_UPCASE_RANGE kUpCaseRanges[] = {
#include "NTFSUpCaseRanges.inc"
};

struct ATTRDEF_ROW {
    const char* pszName;
    uint32_t nType;
    uint32_t nFlags;
    int64_t llMinimum;
    int64_t llMaximum;
};

// Display and collation rules are 0 in every row.
const ATTRDEF_ROW kAttrDefRows[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},
    {"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {"$DATA", 0x80, 0x00, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0x00, 0, 65536},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

using ntfs::kAttrDefEntryBytes;

uint8_t g_AttrDef[NTFS_ATTRDEF_IMAGE_BYTES];
uint8_t g_UpCase[NTFS_UPCASE_IMAGE_BYTES];
std::once_flag g_AttrDefOnce;
std::once_flag g_UpCaseOnce;

// Zeroing first leaves every byte that no row writes at zero: name tails, fields no row sets, and
// the entries after the fifteen rows, which include the all-zero closing entry.
void BuildAttrDef()
{
    memset(g_AttrDef, 0, sizeof(g_AttrDef));
    size_t nOffset = 0;
    for (const ATTRDEF_ROW& row : kAttrDefRows) {
        uint8_t* p = g_AttrDef + nOffset;
        // Each ASCII character is widened to one little-endian UTF-16 unit. The name stops at its
        // terminating NUL, and the units after it stay zero from the memset.
        for (size_t i = 0; row.pszName[i] != 0; ++i)
            rvd::StoreLE16(p + ntfs::attrdef::kName + 2 * i, static_cast<uint8_t>(row.pszName[i]));
        rvd::StoreLE32(p + ntfs::attrdef::kType, row.nType);
        rvd::StoreLE32(p + ntfs::attrdef::kFlags, row.nFlags);
        // The signed bounds are stored as their two's-complement bit pattern, so a row's -1
        // becomes eight 0xFF bytes.
        rvd::StoreLE64(p + ntfs::attrdef::kMinimumSize, static_cast<uint64_t>(row.llMinimum));
        rvd::StoreLE64(p + ntfs::attrdef::kMaximumSize, static_cast<uint64_t>(row.llMaximum));
        nOffset += kAttrDefEntryBytes;
    }
}

void BuildUpCase()
{
    // The identity pass comes first, so any unit that no range covers maps to itself.
    for (size_t c = 0; c < NTFS_UPCASE_UNITS; ++c)
        rvd::StoreLE16(g_UpCase + 2 * c, static_cast<uint16_t>(c));
    // A row {nFirst 10, nLast 14, nDelta 3, nStep 2} rewrites units 10, 12 and 14 as 13, 15 and
    // 17. The uint32_t counter lets a row end at 0xFFFF without wrapping.
    for (const NTFS_UPCASE_RANGE& range : kUpCaseRanges)
        for (uint32_t c = range.nFirst; c <= range.nLast; c += range.nStep)
            rvd::StoreLE16(g_UpCase + 2 * c, static_cast<uint16_t>(static_cast<int32_t>(c) + range.nDelta));
}

} // namespace

const uint8_t* GetNTFSAttrDefImage()
{
    // If several threads make the first call at the same time, the others wait for the build to
    // finish, so none of them sees a half-filled image.
    std::call_once(g_AttrDefOnce, BuildAttrDef);
    return g_AttrDef;
}

const uint8_t* GetNTFSUpCaseImage()
{
    std::call_once(g_UpCaseOnce, BuildUpCase);
    return g_UpCase;
}

const NTFS_UPCASE_RANGE* GetNTFSUpCaseRanges(size_t* pCount)
{
    if (pCount != nullptr)
        *pCount = sizeof(kUpCaseRanges) / sizeof(kUpCaseRanges[0]);
    return kUpCaseRanges;
}

uint16_t NTFSUpCaseUnit(uint16_t nUnit)
{
    // Any 16-bit unit is a valid index, because the image holds 65536 units. The first call builds
    // the image.
    return rvd::LoadLE16(GetNTFSUpCaseImage() + 2 * static_cast<size_t>(nUnit));
}
