#include "FATTable.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FATDBR.h"
#include "FATLayout.h"
#include "IStorageDevice.h"
#include "Veskel.h"

namespace {

// The devices take at most 8192 sectors (4 MiB) in one call.
const uint32_t kSectorsPerRead = 8192;

// FAT12 entries are packed three bytes to two entries.
const uint32_t kFAT12EndLast = 0xFFF;
const uint32_t kFAT12EndFirst = 0xFF8;
// A FAT12 addresses clusters up to 0xFF6: 4,087 entries of 12 bits fill its first 12 sectors.
const uint32_t kFAT12AddressableSectors = 12;
const uint32_t kFAT16EndLast = 0xFFFF;
const uint32_t kFAT16EndFirst = 0xFFF8;

uint32_t NormaliseEnd(uint32_t v, uint32_t nEndFirst, uint32_t nEndLast)
{
    if (v == nEndLast)
        return FAT_END_OF_CHAIN_LAST;
    if (v >= nEndFirst)
        return FAT_END_OF_CHAIN;
    return v;
}

// The checks of a FAT16 or FAT32 copy over nCount entries. An entry nEndValue or above is a
// bad-cluster or end mark; below it every value must name a cluster of the table.
//
// The sanity pass rejects entries no sound table holds: 1, a cluster pointing to itself, or a
// cluster beyond the table. The chain pass then follows every chain from its start and rejects
// a cluster reached from two places (cross-linked files) and a chain that comes back to its own
// start (a loop). A chain is followed only until it joins one already followed, so the pass
// is linear in the number of entries whatever the order of the chains.
template <class FGetEntry>
bool CheckEntriesAndChains(uint32_t nCount, uint32_t nEndValue, FGetEntry getEntry)
{
    for (uint32_t i = FAT_FIRST_DATA_CLUSTER; i < nCount; ++i) {
        const uint32_t v = getEntry(i);
        if (v == 1 || v == i || (v >= nCount && v < nEndValue))
            return false;
    }

    std::vector<uint32_t, CEngineAllocator<uint32_t>> predecessor(nCount, 0);
    std::vector<uint8_t, CEngineAllocator<uint8_t>> walked(nCount, 0);
    for (uint32_t nStart = FAT_FIRST_DATA_CLUSTER; nStart < nCount; ++nStart) {
        if (predecessor[nStart] != 0)
            continue;
        walked[nStart] = 1;
        uint32_t nCurrent = nStart;
        for (;;) {
            const uint32_t v = getEntry(nCurrent);
            if (v < FAT_FIRST_DATA_CLUSTER || v >= nEndValue || v >= nCount)
                break;
            if (v == nStart)
                return false;
            if (predecessor[v] == 0) {
                predecessor[v] = nCurrent;
                // v began a chain followed earlier: the rest of this one is checked already.
                if (walked[v])
                    break;
                walked[v] = 1;
                nCurrent = v;
                continue;
            }
            if (predecessor[v] != nCurrent)
                return false;
            break;
        }
    }
    return true;
}

} // namespace

IRealFATTable::IRealFATTable(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors)
    : m_pDevice(pDevice), m_nStartSector(ullStartSector), m_nSectors(nSectors),
      m_nEntryCount(nSectors * (STORAGE_UNIT_BYTES / 4)), m_pTable(nullptr), m_nEntryBits(32), m_nUnknownSectors(0)
{
}

IRealFATTable::~IRealFATTable()
{
    FreeBuffer(m_pTable);
}

void IRealFATTable::Load()
{
    if (m_pDevice == nullptr || m_nSectors == 0)
        return;
    const size_t nBytes = static_cast<size_t>(m_nSectors) * STORAGE_UNIT_BYTES;
    m_pTable = reinterpret_cast<uint8_t*>(AllocBuffer(nBytes));
    for (uint32_t nDone = 0; nDone < m_nSectors; nDone += kSectorsPerRead) {
        const uint32_t nCount = std::min(kSectorsPerRead, m_nSectors - nDone);
        uint8_t* pPiece = m_pTable + static_cast<size_t>(nDone) * STORAGE_UNIT_BYTES;
        if (!m_pDevice->ReadSectors(pPiece, m_nStartSector + nDone, nCount))
            std::memset(pPiece, 0, static_cast<size_t>(nCount) * STORAGE_UNIT_BYTES);
    }
}

uint32_t IRealFATTable::TakeUnreadableFromReserve(uint64_t ullReserveStart)
{
    if (m_pTable == nullptr || m_pDevice == nullptr ||
        m_pDevice->CountUnreadableSectors(m_nStartSector, m_nSectors) == 0)
        return 0;
    uint8_t abySector[STORAGE_UNIT_BYTES];
    uint32_t nTaken = 0;
    m_Unknown.assign(m_nSectors, 0);
    for (uint32_t i = 0; i < m_nSectors; ++i) {
        if (m_pDevice->CountUnreadableSectors(m_nStartSector + i, 1) == 0)
            continue;
        if (ullReserveStart == 0 || !m_pDevice->ReadSectors(abySector, ullReserveStart + i, 1) ||
            m_pDevice->CountUnreadableSectors(ullReserveStart + i, 1) != 0) {
            // Neither copy tells what this sector holds: its zeros are no free clusters.
            std::memset(m_pTable + static_cast<size_t>(i) * STORAGE_UNIT_BYTES, 0, STORAGE_UNIT_BYTES);
            m_Unknown[i] = 1;
            ++m_nUnknownSectors;
            continue;
        }
        std::memcpy(m_pTable + static_cast<size_t>(i) * STORAGE_UNIT_BYTES, abySector, STORAGE_UNIT_BYTES);
        ++nTaken;
    }
    if (nTaken > 0)
        LogInfo("FAT table at sector %" PRIu64 ": %u unreadable sectors taken from the copy at sector %" PRIu64 "\n",
                m_nStartSector, nTaken, ullReserveStart);
    if (m_nUnknownSectors > 0)
        LogInfo("FAT table at sector %" PRIu64 ": %u sectors cannot be read in any copy; the clusters they cover "
                "are of unknown use\n",
                m_nStartSector, m_nUnknownSectors);
    return nTaken;
}

bool IRealFATTable::IsEntryKnown(uint32_t nCluster) const
{
    if (m_nUnknownSectors == 0)
        return true;
    // A FAT12 entry may straddle two sectors: both must have been read.
    const uint64_t ullFirst = static_cast<uint64_t>(nCluster) * m_nEntryBits / 8;
    const uint64_t ullLast = (static_cast<uint64_t>(nCluster) * m_nEntryBits + m_nEntryBits - 1) / 8;
    for (uint64_t ullSector = ullFirst / STORAGE_UNIT_BYTES; ullSector <= ullLast / STORAGE_UNIT_BYTES; ++ullSector)
        if (ullSector < m_Unknown.size() && m_Unknown[ullSector] != 0)
            return false;
    return true;
}

CFAT12Table::CFAT12Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors)
    : IRealFATTable(pDevice, ullStartSector, nSectors)
{
    m_nEntryBits = 12;
    // A longer table (mkfs.fat rounds the size up for large clusters) is padding after the
    // sectors that hold every entry.
    if (nSectors >= 1) {
        m_nSectors = std::min<uint32_t>(nSectors, kFAT12AddressableSectors);
        Load();
    }
}

uint32_t GetStoredFATEntry(int nFATType, const uint8_t* pTable, uint64_t nBytes, uint64_t nCluster)
{
    if (pTable == nullptr || nCluster > UINT32_MAX)
        return 0;
    switch (nFATType) {
    case FAT_TYPE_FAT12: {
        const uint64_t ullOffset = nCluster * 3 / 2;
        if (ullOffset + 2 > nBytes)
            return 0;
        const uint16_t w = rvd::LoadLE16(pTable + ullOffset);
        return (nCluster & 1) ? (w >> 4) : (w & 0x0FFF);
    }
    case FAT_TYPE_FAT16:
        return nCluster * 2 + 2 <= nBytes ? rvd::LoadLE16(pTable + nCluster * 2) : 0;
    case FAT_TYPE_FAT32:
        return nCluster * 4 + 4 <= nBytes ? rvd::LoadLE32(pTable + nCluster * 4) : 0;
    default:
        return 0;
    }
}

uint32_t CFAT12Table::GetNextCluster(uint32_t nCluster)
{
    if (m_pTable == nullptr)
        return 0;
    const uint64_t ullBytes = static_cast<uint64_t>(m_nSectors) * STORAGE_UNIT_BYTES;
    return NormaliseEnd(GetStoredFATEntry(FAT_TYPE_FAT12, m_pTable, ullBytes, nCluster), kFAT12EndFirst, kFAT12EndLast);
}

bool CFAT12Table::IsValid()
{
    // The first two entries hold no chain: the media byte and an end mark (IsFATStartSector).
    return m_pTable != nullptr && (IsStartUnknown() || IsFATStartSector(m_pTable, STORAGE_UNIT_BYTES, FAT_TYPE_FAT12));
}

CFAT16Table::CFAT16Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors)
    : IRealFATTable(pDevice, ullStartSector, nSectors)
{
    m_nEntryBits = 16;
    if (nSectors >= 12 && nSectors <= 256)
        Load();
}

uint32_t CFAT16Table::GetNextCluster(uint32_t nCluster)
{
    if (m_pTable == nullptr || nCluster / 256 >= m_nSectors)
        return 0;
    const uint64_t ullBytes = static_cast<uint64_t>(m_nSectors) * STORAGE_UNIT_BYTES;
    return NormaliseEnd(GetStoredFATEntry(FAT_TYPE_FAT16, m_pTable, ullBytes, nCluster), kFAT16EndFirst, kFAT16EndLast);
}

bool CFAT16Table::IsValid()
{
    if (m_pTable == nullptr)
        return false;
    // A volume not cleanly unmounted, or written by another driver, keeps other flags in entry 1
    // (IsFATStartSector), and its FAT is as sound as any.
    if (!IsStartUnknown() && !IsFATStartSector(m_pTable, STORAGE_UNIT_BYTES, FAT_TYPE_FAT16))
        return false;
    const uint8_t* pTable = m_pTable;
    return CheckEntriesAndChains(m_nSectors * 256, 0xFFF7, [pTable](uint32_t n) {
        return static_cast<uint32_t>(rvd::LoadLE16(pTable + static_cast<size_t>(n) * 2));
    });
}

CFAT32Table::CFAT32Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors)
    : IRealFATTable(pDevice, ullStartSector, nSectors)
{
    // The boot sector decides FAT32, not the count of clusters: mkfs.fat -F 32 makes volumes of
    // a few hundred clusters, whose FAT takes one logical sector, and Linux and fsck.fat read them
    // with 32-bit entries. The media pattern and the chain checks judge the table.
    if (nSectors >= 1 && nSectors <= 128000)
        Load();
}

uint32_t CFAT32Table::GetNextCluster(uint32_t nCluster)
{
    if (m_pTable == nullptr || nCluster / 128 >= m_nSectors)
        return 0;
    return GetStoredFATEntry(FAT_TYPE_FAT32, m_pTable, static_cast<uint64_t>(m_nSectors) * STORAGE_UNIT_BYTES,
                             nCluster);
}

bool CFAT32Table::IsValid()
{
    if (m_pTable == nullptr)
        return false;
    if (!IsStartUnknown() && !IsFATStartSector(m_pTable, STORAGE_UNIT_BYTES, FAT_TYPE_FAT32))
        return false;
    const uint8_t* pTable = m_pTable;
    return CheckEntriesAndChains(m_nEntryCount, 0x0FFFFFF7,
                                 [pTable](uint32_t n) { return rvd::LoadLE32(pTable + static_cast<size_t>(n) * 4); });
}

CDoubleFATTable::~CDoubleFATTable()
{
    delete m_pFAT1;
    delete m_pFAT2;
}

bool CDoubleFATTable::IsEntryKnown(uint32_t nCluster) const
{
    const IRealFATTable* pTable = m_pFAT1 != nullptr ? m_pFAT1 : m_pFAT2;
    return pTable == nullptr || pTable->IsEntryKnown(nCluster);
}

bool CDoubleFATTable::HasUnknownSectors() const
{
    const IRealFATTable* pTable = m_pFAT1 != nullptr ? m_pFAT1 : m_pFAT2;
    return pTable != nullptr && pTable->HasUnknownSectors();
}

uint32_t CDoubleFATTable::GetNextCluster(uint32_t nCluster)
{
    if (m_pFAT1 != nullptr)
        return m_pFAT1->GetNextCluster(nCluster);
    if (m_pFAT2 != nullptr)
        return m_pFAT2->GetNextCluster(nCluster);
    return 0;
}

IRealFATTable* CreateFATTable(IStorageDevice* pDevice, int nFATType, uint64_t ullStartSector, uint32_t nSectors,
                              uint64_t ullReserveStart)
{
    IRealFATTable* pTable = nullptr;
    switch (nFATType) {
    case FAT_TYPE_FAT12:
        pTable = new CFAT12Table(pDevice, ullStartSector, nSectors);
        break;
    case FAT_TYPE_FAT16:
        pTable = new CFAT16Table(pDevice, ullStartSector, nSectors);
        break;
    case FAT_TYPE_FAT32:
        pTable = new CFAT32Table(pDevice, ullStartSector, nSectors);
        break;
    default:
        return nullptr;
    }
    pTable->TakeUnreadableFromReserve(ullReserveStart);
    if (!pTable->IsValid()) {
        delete pTable;
        return nullptr;
    }
    return pTable;
}

CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* pDevice, uint64_t ullFAT1Start, int nFATType,
                                      uint32_t nSectorsPerFAT, bool bUseFAT1, bool bUseFAT2)
{
    const uint64_t ullFAT2Start = ullFAT1Start + nSectorsPerFAT;
    IRealFATTable* pFAT1 =
        bUseFAT1 ? CreateFATTable(pDevice, nFATType, ullFAT1Start, nSectorsPerFAT, bUseFAT2 ? ullFAT2Start : 0)
                 : nullptr;
    IRealFATTable* pFAT2 = nullptr;
    if (bUseFAT2 && pFAT1 == nullptr) {
        pFAT2 = CreateFATTable(pDevice, nFATType, ullFAT2Start, nSectorsPerFAT);
        if (pFAT2 != nullptr && bUseFAT1)
            LogInfo("FAT table: FAT1 at sector %" PRIu64 " is unreadable or unsound; FAT2 at sector %" PRIu64
                    " is used\n",
                    ullFAT1Start, ullFAT2Start);
    }
    return new CDoubleFATTable(pFAT1, pFAT2);
}

void DeleteFATTable(IFATTable* pTable)
{
    delete pTable;
}
