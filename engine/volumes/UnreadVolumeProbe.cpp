/*
 * Names file systems the engine's readers do not take, working from the raw bytes at a volume's
 * start. NameUnreadFileSystem reads the first 2048 bytes from the device and passes them to
 * NameUnreadFileSystemIn. That function tests exFAT first, then the FAT boot sector, then the EXT
 * superblock at its fixed offset, and the first test that yields a name decides. ReadExFatLabel
 * reads the exFAT boot sector, finds the root directory from its fields and hands the first
 * sectors of that directory to ExFatLabelIn.
 */
#include "UnreadVolumeProbe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "Charset.h"
#include "IStorageDevice.h"
#include "ext2/ondisk/Ext2Layout.h"
#include "ext2/ondisk/Ext2SuperBlock.h"
#include "fat/ondisk/FATDBR.h"
#include "fat/ondisk/FATLayout.h"

namespace {

const char kExFatName[] = "EXFAT   ";

// NameUnreadFileSystemIn refuses shorter buffers, because the FAT and EXT tests both read at fixed
// offsets inside this span.
constexpr size_t kProbeBytes = 2048;

bool TextAt(const uint8_t* p, size_t nOffset, const char* pszText)
{
    // Compares strlen(pszText) bytes with no terminator, so the on-disk text must match the padded
    // form exactly, trailing spaces included.
    return memcmp(p + nOffset, pszText, strlen(pszText)) == 0;
}

std::string NameFat(const uint8_t* p)
{
    using namespace fat::boot;
    if (rvd::LoadLE16(p + kSignature) != kSignatureWord)
        return std::string();
    const char* pszKind = TextAt(p, kTypeText32, "FAT32   ")   ? "FAT32"
                          : TextAt(p, kTypeText16, "FAT16   ") ? "FAT16"
                          : TextAt(p, kTypeText16, "FAT12   ") ? "FAT12"
                                                               : nullptr;
    // A boot sector that the FAT reader's own check accepts belongs to a volume that reader takes,
    // so it gets no name here.
    if (pszKind == nullptr || CFATDBR(p, STORAGE_UNIT_BYTES).IsValid())
        return std::string();
    const uint32_t nBytes = rvd::LoadLE16(p + kBytesPerSector);
    const uint32_t nCluster = p[kSectorsPerCluster];
    char szName[80];
    // The sector size is judged first: a size that is neither 512 nor accepted by
    // IsLargeFatSectorSize names the volume by that size. Otherwise the cluster size counts only
    // when sectors per cluster is a nonzero power of two. For example, 512-byte sectors with 256
    // per cluster give 131072 bytes, which is over 65536, so the name is "FAT32 with 128 KiB
    // clusters".
    if (nBytes != 512 && !IsLargeFatSectorSize(nBytes))
        snprintf(szName, sizeof(szName), "%s with %u-byte sectors", pszKind, nBytes);
    else if (nCluster != 0 && (nCluster & (nCluster - 1)) == 0 && nBytes * nCluster > 65536)
        snprintf(szName, sizeof(szName), "%s with %u KiB clusters", pszKind, nBytes * nCluster / 1024);
    else
        return std::string(); // a damaged boot sector, not an unread kind
    return szName;
}

std::string NameExt(const uint8_t* pSuper)
{
    const CExt2SuperBlock super(pSuper, ext2::kSuperBlockBytes);
    if (super.GetMagic() != ext2::kMagic)
        return std::string();
    const uint32_t nIncompat = super.GetIncompatFeatures();
    // Any of the extents, 64-bit, flex-group or bigalloc features makes it EXT4; without them, a
    // nonzero journal inode makes it EXT3.
    const bool bExt4 = (nIncompat & ext2::kIncompatExtents) != 0 || (nIncompat & ext2::kIncompat64Bit) != 0 ||
                       (nIncompat & ext2::kIncompatFlexGroups) != 0 ||
                       (super.GetRoCompatFeatures() & ext2::kRoCompatBigAlloc) != 0;
    const char* pszKind = bExt4 ? "EXT4" : super.GetJournalInode() != 0 ? "EXT3" : "EXT2";
    char szName[80];
    // Bigalloc is tested first, so a bigalloc volume with large blocks is named for bigalloc only.
    // The block size is 1 KiB shifted by the log value, so logs 3 to 6 mean 8 to 64 KiB; log 3
    // gives 1u << 3 = 8 and "EXT4 with 8 KiB blocks".
    if ((super.GetRoCompatFeatures() & ext2::kRoCompatBigAlloc) != 0) {
        snprintf(szName, sizeof(szName), "%s with bigalloc", pszKind);
    } else if (super.GetLogBlockSize() >= 3 && super.GetLogBlockSize() <= 6) {
        snprintf(szName, sizeof(szName), "%s with %u KiB blocks", pszKind, 1u << super.GetLogBlockSize());
    } else if ((nIncompat & ext2::kIncompat64Bit) != 0 && rvd::LoadLE32(pSuper + ext2::kSbBlocksCountHigh) != 0) {
        // Only a 64-bit volume whose high half of the block count is nonzero has more blocks than
        // 32 bits can number.
        snprintf(szName, sizeof(szName), "%s with more than 2^32 blocks", pszKind);
    } else {
        return std::string();
    }
    return szName;
}

} // namespace

std::string NameUnreadFileSystemIn(const uint8_t* pData, size_t nSize)
{
    if (pData == nullptr || nSize < kProbeBytes)
        return std::string();
    using namespace fat::exfat;
    // exFAT is accepted only when its name text is present and the must-be-zero range is all zero,
    // and it is tried before FAT.
    if (TextAt(pData, kFileSystemName, kExFatName) &&
        std::all_of(pData + kMustBeZero, pData + kMustBeZero + kMustBeZeroBytes, [](uint8_t b) { return b == 0; }))
        return "exFAT";
    std::string strName = NameFat(pData);
    if (strName.empty())
        strName = NameExt(pData + ext2::kSuperBlockSectors * STORAGE_UNIT_BYTES);
    return strName;
}

std::string ExFatLabelIn(const uint8_t* pData, size_t nSize)
{
    using namespace fat::exfat;
    if (pData == nullptr)
        return std::string();
    // Entries are walked at a fixed size, so a trailing part shorter than one entry is never read.
    // The end-of-directory type stops the walk, and the first label entry found wins.
    for (size_t nOffset = 0; nOffset + kEntryBytes <= nSize; nOffset += kEntryBytes) {
        const uint8_t* pEntry = pData + nOffset;
        if (pEntry[kEntryType] == kEntryTypeEnd)
            break;
        if (pEntry[kEntryType] != kEntryTypeLabel)
            continue;
        // The stored count is capped at kLabelMaxChars, so a damaged count cannot read more than
        // that many UTF-16 units.
        const size_t nChars = std::min<size_t>(pEntry[kLabelCharCount], kLabelMaxChars);
        std::u16string strLabel;
        for (size_t i = 0; i < nChars; ++i)
            strLabel.push_back(static_cast<char16_t>(rvd::LoadLE16(pEntry + kLabelText + 2 * i)));
        return rvd::Utf16ToUtf8(strLabel);
    }
    return std::string();
}

std::string ReadExFatLabel(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    using namespace fat::exfat;
    if (pDevice == nullptr)
        return std::string();
    const uint64_t ullTotal = pDevice->GetTotalSectors();
    if (ullStartSector >= ullTotal)
        return std::string();
    uint8_t abyBoot[STORAGE_UNIT_BYTES];
    memset(abyBoot, 0, sizeof(abyBoot));
    if (pDevice->ReadSectors(abyBoot, ullStartSector, 1) != 1 || !TextAt(abyBoot, kFileSystemName, kExFatName))
        return std::string();
    const uint32_t nSectorShift = abyBoot[kBytesPerSectorShift];
    const uint32_t nClusterShift = abyBoot[kSectorsPerClusterShift];
    const uint32_t nRoot = rvd::LoadLE32(abyBoot + kFirstClusterOfRoot);
    // Sector shifts 9 to 12 mean 512 to 4096 bytes. The cluster bound keeps the sector shift plus
    // the cluster shift at most 25, so a cluster holds at most 32 MiB. The root cluster may not
    // lie below the first data cluster.
    if (nSectorShift < 9 || nSectorShift > 12 || nClusterShift > 25 - nSectorShift || nRoot < kFirstDataCluster)
        return std::string();
    // In 512-byte units: the volume's sectors may be larger.
    const uint64_t ullUnitsPerSector = 1ULL << (nSectorShift - 9);
    const uint64_t ullHeap = static_cast<uint64_t>(rvd::LoadLE32(abyBoot + kClusterHeapOffset)) * ullUnitsPerSector;
    // Example: with 4096-byte sectors (shift 12) each sector is 8 units, so a heap offset of 100
    // sectors is 800 units. A root three clusters past the first data cluster, with cluster shift
    // 3, adds 24 sectors, or 192 units.
    const uint64_t ullRoot = ullStartSector + ullHeap +
                             (static_cast<uint64_t>(nRoot - kFirstDataCluster) << nClusterShift) * ullUnitsPerSector;
    // The label is among the first entries; the first 4 KiB of the root directory hold 128.
    const uint64_t ullUnits = std::min<uint64_t>(8, (1ULL << nClusterShift) * ullUnitsPerSector);
    // The whole read must lie on the device; testing by subtraction avoids overflowing ullRoot +
    // ullUnits.
    if (ullRoot >= ullTotal || ullTotal - ullRoot < ullUnits)
        return std::string();
    std::vector<uint8_t> vecDir(static_cast<size_t>(ullUnits * STORAGE_UNIT_BYTES), 0);
    if (pDevice->ReadSectors(vecDir.data(), ullRoot, ullUnits) != 1)
        return std::string();
    return ExFatLabelIn(vecDir.data(), vecDir.size());
}

std::string NameUnreadFileSystem(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    if (pDevice == nullptr)
        return std::string();
    const uint64_t nSectors = kProbeBytes / STORAGE_UNIT_BYTES;
    const uint64_t ullTotal = pDevice->GetTotalSectors();
    // Both the start and the whole 2048-byte span must lie on the device, tested by subtraction so
    // that no sum can overflow.
    if (ullStartSector >= ullTotal || ullTotal - ullStartSector < nSectors)
        return std::string();
    uint8_t abyData[kProbeBytes];
    memset(abyData, 0, sizeof(abyData));
    if (pDevice->ReadSectors(abyData, ullStartSector, nSectors) != 1)
        return std::string();
    return NameUnreadFileSystemIn(abyData, sizeof(abyData));
}
