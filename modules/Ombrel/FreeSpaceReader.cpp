/*
 * Works out how many 512-byte units of a volume are free by reading the file system's own records
 * from the device. FAT uses the FAT32 FSInfo sector or counts the zero entries of the first FAT;
 * NTFS counts the clear bits of $Bitmap, found through FILE record 6; EXT uses the primary
 * superblock's free-block count. ReadFreeSectors picks the reader by kind and caps the result at
 * the device's size. Each reader returns 0 when a structure is missing, fails a check or cannot be
 * read, so 0 means both "full" and "unknown". Large tables and bitmaps are read a chunk at a time
 * into one reused buffer.
 */
#include "FreeSpaceReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "ClusterUseBitMap.h"
#include "IStorageDevice.h"
#include "ext2/ondisk/Ext2SuperBlock.h"
#include "fat/ondisk/FATDBR.h"
#include "fat/ondisk/FATLayout.h"
#include "fat/ondisk/FATTable.h"
#include "ntfs/ondisk/NTFSDBR.h"
#include "ntfs/ondisk/NTFSFileRecord.h"
#include "ntfs/ondisk/NTFSRunList.h"

namespace ombrel {

namespace {
// Tables and bitmaps are read in pieces of this many units (1 MiB).
const uint64_t kChunkUnits = 2048;

// The buffer is resized to exactly ullCount units and zero-filled before the read, so a reused
// buffer never keeps bytes of an earlier chunk.
bool ReadUnits(IStorageDevice* pDevice, std::vector<uint8_t>& buffer, uint64_t ullFirst, uint64_t ullCount)
{
    buffer.assign(static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES), 0);
    return pDevice->ReadSectors(buffer.data(), ullFirst, ullCount) != 0;
}

// ----- FAT -----

// Free clusters from the FSInfo sector, or false when the sector is missing, damaged or claims
// more free clusters than the volume has.
bool ReadFsInfoFreeClusters(IStorageDevice* pVolume, const CFATDBR& dbr, uint32_t nClusters, uint32_t* pnFree)
{
    // FSInfo has to lie inside the reserved area in front of the first FAT, and sector 0 is the
    // boot sector itself, so either case means there is no usable FSInfo.
    const uint16_t nSector = dbr.GetFSInfoSector();
    if (nSector == 0 || nSector >= dbr.GetReservedSectors())
        return false;
    std::vector<uint8_t> sector;
    if (!ReadUnits(pVolume, sector, nSector, 1))
        return false;
    const uint8_t* p = sector.data();
    using namespace fat::fsinfo;
    // If any of the three signatures is missing, the sector is not taken as FSInfo and the caller
    // counts the FAT instead.
    if (rvd::LoadLE32(p + kLeadSignature) != kLeadWord || rvd::LoadLE32(p + kStructSignature) != kStructWord ||
        rvd::LoadLE32(p + kTrailSignature) != kTrailWord)
        return false;
    const uint32_t nFree = rvd::LoadLE32(p + kFreeClusters);
    // A count above the number of clusters is stale or damaged, so returning false makes the
    // caller count the entries rather than trust it.
    if (nFree > nClusters)
        return false;
    *pnFree = nFree;
    return true;
}

// Counts the free entries of clusters 2 .. nClusters + 1 in the first FAT.
bool CountFreeFATEntries(IStorageDevice* pVolume, const CFATDBR& dbr, uint32_t nClusters, uint64_t* pullFree)
{
    const int nType = dbr.GetFATType();
    // Two reserved entries come first, so 10 clusters need 12 entries. As FAT12 they take (12 * 3
    // + 1) / 2 = 18 bytes (1.5 bytes each, rounded up), as FAT16 24 bytes and as FAT32 48 bytes.
    const uint64_t ullEntries = static_cast<uint64_t>(nClusters) + FAT_FIRST_DATA_CLUSTER;
    const uint64_t ullBytesNeeded = nType == FAT_TYPE_FAT12   ? (ullEntries * 3 + 1) / 2
                                    : nType == FAT_TYPE_FAT16 ? ullEntries * 2
                                                              : ullEntries * 4;
    const uint64_t ullFATBytes = static_cast<uint64_t>(dbr.GetSectorsPerFAT()) * STORAGE_UNIT_BYTES;
    // A FAT too short for the clusters it should map is damaged: its count would be wrong.
    if (ullBytesNeeded > ullFATBytes || ullBytesNeeded > FREE_SPACE_MAX_METADATA_BYTES)
        return false;
    const uint64_t ullUnits = (ullBytesNeeded + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;
    const uint64_t ullFATStart = dbr.GetFATOffset();

    uint64_t ullFree = 0;
    std::vector<uint8_t> buffer;
    if (nType != FAT_TYPE_FAT32) {
        // FAT12 and FAT16 tables are at most 256 units: one read, and FAT12's 12-bit entries
        // never straddle a chunk boundary.
        if (!ReadUnits(pVolume, buffer, ullFATStart, ullUnits))
            return false;
        for (uint64_t n = FAT_FIRST_DATA_CLUSTER; n < ullEntries; ++n)
            if (GetStoredFATEntry(nType, buffer.data(), buffer.size(), n) == 0)
                ++ullFree;
        *pullFree = ullFree;
        return true;
    }
    // FAT32: 128 entries per unit, read a chunk at a time. The top four bits are reserved.
    for (uint64_t ullUnit = 0; ullUnit < ullUnits; ullUnit += kChunkUnits) {
        const uint64_t ullCount = std::min(kChunkUnits, ullUnits - ullUnit);
        if (!ReadUnits(pVolume, buffer, ullFATStart + ullUnit, ullCount))
            return false;
        // Each unit holds 128 four-byte entries, so the chunk starting at unit 2048 begins with
        // entry 262144. Here i indexes the entry within the buffer and n is its number in the
        // whole FAT.
        const uint64_t ullFirstEntry = ullUnit * (STORAGE_UNIT_BYTES / 4);
        for (uint64_t i = 0; i < ullCount * (STORAGE_UNIT_BYTES / 4); ++i) {
            const uint64_t n = ullFirstEntry + i;
            // Only the first chunk holds the reserved entries. The loop breaks at the first entry
            // past the last cluster, because the rest of the final unit maps no cluster.
            if (n < FAT_FIRST_DATA_CLUSTER)
                continue;
            if (n >= ullEntries)
                break;
            if ((GetStoredFATEntry(FAT_TYPE_FAT32, buffer.data(), buffer.size(), i) & 0x0FFFFFFF) == 0)
                ++ullFree;
        }
    }
    *pullFree = ullFree;
    return true;
}

// ----- NTFS -----

// $Bitmap is FILE record 6; the first records of the $MFT always lie in its first run.
const uint64_t kBitmapRecord = 6;

} // namespace

uint64_t ReadFATFreeSectors(IStorageDevice* pVolume)
{
    std::vector<uint8_t> boot;
    if (pVolume == nullptr || !ReadUnits(pVolume, boot, 0, 1))
        return 0;
    const CFATDBR dbr(boot.data(), boot.size());
    // The reader's offsets count 512-byte sectors; other sector sizes are not read here.
    if (!dbr.IsValid() || dbr.GetBytesPerSector() != STORAGE_UNIT_BYTES || dbr.GetSectorsPerCluster() == 0)
        return 0;
    const uint64_t ullTotal = dbr.GetTotalSectors();
    const uint64_t ullData = dbr.GetDataOffset();
    if (ullTotal <= ullData)
        return 0;
    // The data area is divided by the cluster size, rounded down. For example, 1,000,000 total
    // sectors with data starting at sector 2,000 and 8 sectors per cluster give 998,000 / 8 =
    // 124,750 clusters.
    const uint64_t ullClusters = (ullTotal - ullData) / dbr.GetSectorsPerCluster();
    if (ullClusters == 0 || ullClusters > FAT_LAST_VALID_CLUSTER)
        return 0;
    const uint32_t nClusters = static_cast<uint32_t>(ullClusters);

    uint64_t ullFree = 0;
    uint32_t nFsInfoFree = 0;
    // On FAT32 a valid FSInfo count spares a read of the whole FAT. FAT12 and FAT16 are always
    // counted.
    if (dbr.GetFATType() == FAT_TYPE_FAT32 && ReadFsInfoFreeClusters(pVolume, dbr, nClusters, &nFsInfoFree))
        ullFree = nFsInfoFree;
    else if (!CountFreeFATEntries(pVolume, dbr, nClusters, &ullFree))
        return 0;
    // Free clusters times sectors per cluster gives units directly, because the check above
    // required 512-byte sectors.
    return ullFree * dbr.GetSectorsPerCluster();
}

namespace {

// FILE record 6 ($Bitmap), read whole, fixed up and checked.
bool ReadBitmapRecord(IStorageDevice* pVolume, const CNTFSDBR& dbr, uint64_t ullClusterBytes, uint64_t ullRecordBytes,
                      std::vector<uint8_t>* pRecord)
{
    // The record lies at the $MFT's first cluster times the cluster size, plus six records. For an
    // $MFT at cluster 4, 4096-byte clusters and 1024-byte records, that is 16384 + 6144 = 22528
    // bytes, which is unit 44 with nothing to skip. Overflow in either step returns false instead
    // of reading at a wrapped position.
    uint64_t ullRecordByte = 0;
    if (__builtin_mul_overflow(dbr.GetMFTCluster(), ullClusterBytes, &ullRecordByte) ||
        __builtin_add_overflow(ullRecordByte, kBitmapRecord * ullRecordBytes, &ullRecordByte))
        return false;
    const uint64_t ullFirstUnit = ullRecordByte / STORAGE_UNIT_BYTES;
    const uint64_t ullSkip = ullRecordByte % STORAGE_UNIT_BYTES;
    // The record need not start on a unit boundary, so the units covering the skipped bytes plus
    // the record are read and the record is copied out of them.
    const uint64_t ullUnits = (ullSkip + ullRecordBytes + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;
    std::vector<uint8_t> units;
    if (!ReadUnits(pVolume, units, ullFirstUnit, ullUnits))
        return false;
    pRecord->assign(units.begin() + static_cast<ptrdiff_t>(ullSkip),
                    units.begin() + static_cast<ptrdiff_t>(ullSkip + ullRecordBytes));
    // The checks stop at the first failure, and the fixups are applied before the in-use flag and
    // the attributes are checked.
    return IsFileRecordHeader(pRecord->data(), pRecord->size()) && ApplyFixups(pRecord->data(), pRecord->size()) &&
           IsRecordInUse(pRecord->data(), pRecord->size()) && ValidateAttributes(pRecord->data(), pRecord->size());
}

// Counts the clear bits of a bitmap held in the clusters its runs name, run by run in VCN order,
// up to the last cluster of the volume; false when a run cannot be read or the runs leave a gap.
bool CountFreeInBitmapRuns(IStorageDevice* pVolume, const std::vector<uint8_t>& record, const uint8_t* pData,
                           uint64_t ullClusters, uint64_t ullUnitsPerCluster, uint64_t* pullFree)
{
    // The mapping pairs may be read only up to the end of the attribute area, measured from where
    // $DATA starts.
    const size_t nRoom = GetAttributeAreaEnd(record.data(), record.size()) - static_cast<size_t>(pData - record.data());
    size_t nPairs = 0;
    const uint8_t* pPairs = GetMappingPairs(pData, nRoom, &nPairs);
    CNTFSRunList runs;
    if (pPairs == nullptr || !runs.SetFromMappingPairs(pPairs, nPairs))
        return false;
    // After sorting, the runs must start at VCN 0 and each must begin where the previous one
    // ended, so bit n of the bitmap belongs to cluster n.
    runs.SortByVcn();
    uint64_t ullBitsDone = 0;
    uint64_t ullNextVcn = 0;
    std::vector<uint8_t> buffer;
    for (auto it = runs.begin(); it != runs.end() && ullBitsDone < ullClusters; ++it) {
        const NTFS_RUN* pRun = *it;
        // A gap or a sparse stretch in the bitmap means a damaged record: no count.
        if (pRun->ullVcn != ullNextVcn || pRun->llLcn < 0)
            return false;
        ullNextVcn += pRun->ullLength;
        uint64_t ullRunUnits = 0;
        uint64_t ullRunStart = 0;
        if (__builtin_mul_overflow(pRun->ullLength, ullUnitsPerCluster, &ullRunUnits) ||
            __builtin_mul_overflow(static_cast<uint64_t>(pRun->llLcn), ullUnitsPerCluster, &ullRunStart))
            return false;
        // Reading stops once every cluster has its bit, even if the run goes on. With 10,000 bits
        // left a chunk is cut to 3 units, and only 10,000 of its 12,288 bits are counted.
        for (uint64_t ullUnit = 0; ullUnit < ullRunUnits && ullBitsDone < ullClusters; ullUnit += kChunkUnits) {
            const uint64_t ullBitsLeft = ullClusters - ullBitsDone;
            const uint64_t ullUnitsLeft = (ullBitsLeft + STORAGE_UNIT_BYTES * 8 - 1) / (STORAGE_UNIT_BYTES * 8);
            const uint64_t ullCount = std::min({kChunkUnits, ullRunUnits - ullUnit, ullUnitsLeft});
            if (!ReadUnits(pVolume, buffer, ullRunStart + ullUnit, ullCount))
                return false;
            const uint64_t ullBits = std::min(ullBitsLeft, ullCount * STORAGE_UNIT_BYTES * 8);
            *pullFree += CountClearClusterBits(buffer.data(), ullBits);
            ullBitsDone += ullBits;
        }
    }
    // Runs that end before every cluster has a bit give no figure, rather than a figure for part
    // of the volume.
    return ullBitsDone >= ullClusters;
}

} // namespace

// Returns 0 for an unreadable or invalid boot sector, a cluster size that is zero or not a whole
// number of units, an unusable $Bitmap record, a missing or named $DATA, or a bitmap shorter than
// one bit per cluster.
uint64_t ReadNTFSFreeSectors(IStorageDevice* pVolume)
{
    std::vector<uint8_t> boot;
    if (pVolume == nullptr || !ReadUnits(pVolume, boot, 0, 1))
        return 0;
    CNTFSDBR dbr;
    if (!dbr.SetIfValid(boot.data(), boot.size()))
        return 0;
    const uint64_t ullClusterBytes = static_cast<uint64_t>(dbr.GetBytesPerSector()) * dbr.GetSectorsPerCluster();
    const uint64_t ullRecordBytes = dbr.GetFileRecordSize();
    if (ullClusterBytes == 0 || ullClusterBytes % STORAGE_UNIT_BYTES != 0 || ullRecordBytes == 0 ||
        dbr.GetSectorsPerCluster() == 0)
        return 0;
    const uint64_t ullClusters = dbr.GetTotalSectors() / dbr.GetSectorsPerCluster();
    const uint64_t ullUnitsPerCluster = ullClusterBytes / STORAGE_UNIT_BYTES;

    std::vector<uint8_t> record;
    if (!ReadBitmapRecord(pVolume, dbr, ullClusterBytes, ullRecordBytes, &record))
        return 0;
    const uint8_t* pData = FindAttribute(record.data(), record.size(), NTFS_ATTR_DATA, 0);
    if (pData == nullptr || IsAttributeNamed(pData))
        return 0;

    // One bit per cluster, rounded up to bytes: 1,000,001 clusters need 125,001 bytes. A bitmap
    // above FREE_SPACE_MAX_METADATA_BYTES is not counted.
    const uint64_t ullBitmapBytes = (ullClusters + 7) / 8;
    if (ullBitmapBytes > FREE_SPACE_MAX_METADATA_BYTES)
        return 0;
    uint64_t ullFree = 0;
    // A resident bitmap's value, like a non-resident bitmap's real size, must cover every
    // cluster's bit before it is counted.
    if (IsAttributeResident(pData)) {
        uint32_t nLength = 0;
        const uint8_t* pValue = GetResidentValue(pData, &nLength);
        if (pValue == nullptr || nLength < ullBitmapBytes)
            return 0;
        ullFree = CountClearClusterBits(pValue, ullClusters);
    } else if (GetRealSize(pData) < ullBitmapBytes ||
               !CountFreeInBitmapRuns(pVolume, record, pData, ullClusters, ullUnitsPerCluster, &ullFree)) {
        return 0;
    }
    uint64_t ullSectors = 0;
    if (__builtin_mul_overflow(ullFree, ullUnitsPerCluster, &ullSectors))
        return 0;
    return ullSectors;
}

// Returns 0 when the superblock cannot be read, is not valid, or claims more free blocks than
// blocks.
uint64_t ReadExtFreeSectors(IStorageDevice* pVolume)
{
    // The primary superblock: 1024 bytes at byte 1024, units 2 and 3.
    std::vector<uint8_t> data;
    if (pVolume == nullptr || !ReadUnits(pVolume, data, 2, 2))
        return 0;
    const CExt2SuperBlock superblock(data.data(), data.size());
    if (!superblock.IsValidNormalised())
        return 0;
    const uint64_t ullFreeBlocks = superblock.GetFreeBlocksCount();
    if (ullFreeBlocks > superblock.GetBlocksCount())
        return 0;
    return ullFreeBlocks * superblock.GetSectorsPerBlock();
}

// Kinds 0 to 2 are read as FAT, 3 as NTFS, and 4 and 5 as EXT. Any other kind, or a null device,
// gives 0.
uint64_t ReadFreeSectors(IStorageDevice* pVolume, uint32_t nKind)
{
    if (pVolume == nullptr)
        return 0;
    uint64_t ullFree = 0;
    switch (nKind) {
    case 0:
    case 1:
    case 2:
        ullFree = ReadFATFreeSectors(pVolume);
        break;
    case 3:
        ullFree = ReadNTFSFreeSectors(pVolume);
        break;
    case 4:
    case 5:
        ullFree = ReadExtFreeSectors(pVolume);
        break;
    default:
        return 0;
    }
    // A figure larger than the device is capped at the device's size in units.
    return std::min(ullFree, pVolume->GetTotalSectors());
}

} // namespace ombrel
