// Fuzz target for the partition-table readers: the MBR and GPT entry parsers on the raw bytes,
// and the whole analysis (dynamic-disk test, MBR, extended chain, GPT array, whole-disk
// recogniser, gaps) on a disk made of the input; then once more on that disk with its first
// GPT array wiped and the input's GPT header, its checksums made to hold, as the backup header
// in the last sector, so that the backup header and array are read too. Whatever the bytes, the
// analysis ends and every entry it lists lies on the disk with a device over exactly its sectors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "BasicPartitionDevice.h"
#include "ByteOrder.h"
#include "FuzzDisk.h"
#include "GptPartitionType.h"
#include "MbrSector.h"
#include "PartitionTableAnalyze.h"

namespace {

// GPT headers and entry arrays carry the common CRC-32 that zlib computes.
uint32_t Crc32(const uint8_t* p, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// The fuzz disk with the primary GPT array (sectors 2 to 33) wiped, the input's sectors 2 to 33
// moved to where a backup array lies (the 32 sectors before the last one), and the input's
// sector 1 as the backup header in the last sector: signature, own place and array place set,
// and both checksums computed over what this disk gives, so that only the fuzzer's sizes and
// entries decide what the reader does.
class CBackupGptDisk : public IStorageDevice {
public:
    CBackupGptDisk(const uint8_t* pData, size_t nSize, uint64_t ullSectors)
        : m_Inner(pData, nSize, ullSectors), m_ullSectors(ullSectors)
    {
        m_Inner.ReadSectors(m_aHeader, 1, 1);
        memcpy(m_aHeader, "EFI PART", 8);
        rvd::StoreLE64(m_aHeader + 24, ullSectors - 1);
        rvd::StoreLE64(m_aHeader + 72, ullSectors - 1 - kArraySectors);
        const uint64_t ullBytes = static_cast<uint64_t>(rvd::LoadLE32(m_aHeader + 80)) * rvd::LoadLE32(m_aHeader + 84);
        if (ullBytes != 0 && ullBytes <= kArraySectors * 512) {
            std::vector<uint8_t> array(kArraySectors * 512);
            ReadSectors(array.data(), ullSectors - 1 - kArraySectors, kArraySectors);
            rvd::StoreLE32(m_aHeader + 88, Crc32(array.data(), static_cast<size_t>(ullBytes)));
        }
        const uint32_t nHeaderBytes = rvd::LoadLE32(m_aHeader + 12);
        if (nHeaderBytes >= 20 && nHeaderBytes <= 512) {
            rvd::StoreLE32(m_aHeader + 16, 0);
            rvd::StoreLE32(m_aHeader + 16, Crc32(m_aHeader, nHeaderBytes));
        }
    }

    int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override
    {
        uint8_t* p = static_cast<uint8_t*>(pBuffer);
        if (ullStart >= m_ullSectors || ullCount > m_ullSectors - ullStart) {
            memset(p, 0, ullCount * 512);
            return 0;
        }
        const uint64_t ullBackup = m_ullSectors - 1 - kArraySectors;
        for (uint64_t i = 0; i < ullCount; ++i, p += 512) {
            const uint64_t ullSector = ullStart + i;
            if (ullSector == m_ullSectors - 1)
                memcpy(p, m_aHeader, 512);
            else if (ullSector >= 2 && ullSector < 2 + kArraySectors)
                memset(p, 0, 512);
            else
                m_Inner.ReadSectors(p, ullSector >= ullBackup ? ullSector - ullBackup + 2 : ullSector, 1);
        }
        return 1;
    }
    uint64_t GetTotalSectors() override { return m_ullSectors; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

private:
    static const uint64_t kArraySectors = 32;
    CFuzzDisk m_Inner;
    uint64_t m_ullSectors;
    uint8_t m_aHeader[512];
};

void Analyse(IStorageDevice* pDisk, uint64_t ullSectors, uint32_t nHeads)
{
    rvdplat::DISK_GEOMETRY geometry = {static_cast<LONGLONG>(ullSectors / (nHeads * 63)), 12, nHeads, 63, 512};
    CPartitionEntryList list;
    CPartitionTableAnalyze analyze;
    const int nCount = analyze.AnalyzePartitionTable(pDisk, list, geometry);
    if (nCount != 0 && nCount != static_cast<int>(list.size()))
        abort();
    uint64_t ullPrevious = 0;
    for (const PARTITION_ENTRY* pEntry : list) {
        const auto* pDevice = dynamic_cast<const CBasicPartitionDevice*>(pEntry->pDevice);
        if (pDevice == nullptr || pDevice->GetStartSector() != pEntry->ullStartSector ||
            pEntry->pDevice->GetTotalSectors() != pEntry->ullSectorCount || pEntry->ullSectorCount == 0 ||
            pEntry->ullStartSector >= ullSectors || pEntry->ullSectorCount > ullSectors - pEntry->ullStartSector ||
            pEntry->ullStartSector < ullPrevious || pEntry->szLabel[sizeof(pEntry->szLabel) - 1] != 0)
            abort();
        ullPrevious = pEntry->ullStartSector;
    }
    FreePartitionEntries(list, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    MBR_ENTRY aEntries[mbr::kEntryCount];
    ReadMbrSector(pData, nSize, aEntries);
    for (size_t nOffset = 0; nOffset + gpt::entry::kBytes <= nSize && nOffset < 64 * gpt::entry::kBytes;
         nOffset += gpt::entry::kBytes) {
        GPT_ENTRY entry;
        ReadGptEntry(pData + nOffset, nSize - nOffset, &entry);
        IsKnownGptType(entry);
    }

    // Two geometries: the usual 255 x 63, and one whose cylinder is below the 206-sector minimum.
    const uint64_t ullSectors = 1ull << 22;
    CFuzzDisk disk(pData, nSize, ullSectors);
    for (uint32_t nHeads : {255u, 1u})
        Analyse(&disk, ullSectors, nHeads);
    CBackupGptDisk backup(pData, nSize, ullSectors);
    Analyse(&backup, ullSectors, 255u);
    return 0;
}
