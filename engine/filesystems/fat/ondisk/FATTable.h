// The File Allocation Table: one on-disk copy loaded whole into memory and checked, and the
// pair FAT1/FAT2 that answers from the first sound copy. Chain walks then cost no device reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EngineMemory.h"

class IStorageDevice;

// Normalised entry values: an end-of-chain mark of the table's own width becomes
// FAT_END_OF_CHAIN_LAST (0xFFF, 0xFFFF) or FAT_END_OF_CHAIN (0xFF8-0xFFE, 0xFFF8-0xFFFE).
const uint32_t FAT_END_OF_CHAIN = 0x0FFFFFF8;
const uint32_t FAT_END_OF_CHAIN_LAST = 0xFFFFFFFF;

class IFATTable : public CEngineObject {
public:
    virtual ~IFATTable() {}
    // The entry of cluster nCluster, normalised; 0 (free) beyond the table or when nothing is
    // loaded. Callers end a chain at a value that fails IsValidClusterNumber.
    virtual uint32_t GetNextCluster(uint32_t nCluster) = 0;
};

// One copy of the FAT on the device.
class IRealFATTable : public IFATTable {
public:
    IRealFATTable(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors);
    ~IRealFATTable() override;
    IRealFATTable(const IRealFATTable&) = delete;
    IRealFATTable& operator=(const IRealFATTable&) = delete;

    virtual bool IsValid() = 0;

    bool IsLoaded() const { return m_pTable != nullptr; }

    // Takes every sector of this copy that the device could not read from the copy at
    // ullReserveStart (FAT2 for FAT1; 0: none), where that one reads; the number of sectors
    // taken. The sectors that no copy gives stay zeros and are noted as unknown.
    uint32_t TakeUnreadableFromReserve(uint64_t ullReserveStart);

    // False when the entry of nCluster lies in a sector that could not be read in any copy: it
    // reads as free, but whether the cluster is free cannot be told. True beyond the table.
    bool IsEntryKnown(uint32_t nCluster) const;
    bool HasUnknownSectors() const { return m_nUnknownSectors != 0; }

protected:
    // Reads the whole copy; a part the device cannot read is left as zeros.
    void Load();
    // The first sector, with the media byte and the end mark, could not be read in any copy:
    // the start pattern cannot be checked, and the rest of the copy still serves.
    bool IsStartUnknown() const { return !m_Unknown.empty() && m_Unknown[0] != 0; }

    IStorageDevice* m_pDevice;
    uint64_t m_nStartSector;
    uint32_t m_nSectors;
    // m_nSectors x 128: 32-bit entries (the FAT16 checks count 16-bit entries themselves).
    uint32_t m_nEntryCount;
    uint8_t* m_pTable;
    // Bits of one entry: 12, 16 or 32.
    uint32_t m_nEntryBits;
    // Per sector of the copy: 1 where no copy could be read.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_Unknown;
    uint32_t m_nUnknownSectors;
};

class CFAT12Table : public IRealFATTable {
public:
    // Loaded only for 1 to 12 sectors per FAT.
    CFAT12Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors);
    uint32_t GetNextCluster(uint32_t nCluster) override;
    // Loaded and starting with the FAT12 media pattern; chains are not checked.
    bool IsValid() override;
};

class CFAT16Table : public IRealFATTable {
public:
    // Loaded only for 12 to 256 sectors per FAT.
    CFAT16Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors);
    uint32_t GetNextCluster(uint32_t nCluster) override;
    // Loaded, the media pattern, no impossible entry, no cross-linked or looping chain.
    bool IsValid() override;
};

class CFAT32Table : public IRealFATTable {
public:
    // Loaded only for 1 to 128000 sectors per FAT.
    CFAT32Table(IStorageDevice* pDevice, uint64_t ullStartSector, uint32_t nSectors);
    // The entry as stored: the four reserved top bits are not masked.
    uint32_t GetNextCluster(uint32_t nCluster) override;
    bool IsValid() override;
};

// FAT1 and FAT2 of one volume, either possibly missing; owns both.
class CDoubleFATTable : public IFATTable {
public:
    CDoubleFATTable(IRealFATTable* pFAT1, IRealFATTable* pFAT2) : m_pFAT1(pFAT1), m_pFAT2(pFAT2) {}
    ~CDoubleFATTable() override;
    CDoubleFATTable(const CDoubleFATTable&) = delete;
    CDoubleFATTable& operator=(const CDoubleFATTable&) = delete;

    // FAT1's answer when FAT1 exists, else FAT2's, else 0.
    uint32_t GetNextCluster(uint32_t nCluster) override;

    // IsEntryKnown of the copy that answers; true when none does.
    bool IsEntryKnown(uint32_t nCluster) const;
    bool HasUnknownSectors() const;

    IRealFATTable* GetFAT1() const { return m_pFAT1; }
    IRealFATTable* GetFAT2() const { return m_pFAT2; }

private:
    IRealFATTable* m_pFAT1;
    IRealFATTable* m_pFAT2;
};

// The entry of cluster nCluster as stored in a table of type nFATType (0 FAT12, 1 FAT16, 2 FAT32)
// held in pTable's first nBytes: a FAT12 entry unpacked from its 12 bits, a FAT32 entry with
// its four reserved top bits kept. 0 when the entry does not lie whole inside the bytes.
uint32_t GetStoredFATEntry(int nFATType, const uint8_t* pTable, uint64_t nBytes, uint64_t nCluster);

// A checked copy of type nFATType (0 FAT12, 1 FAT16, 2 FAT32) at ullStartSector; null for any
// other type and for a copy that is missing or unsound. With ullReserveStart (not 0) the
// sectors the device cannot read are taken from the copy there before the checks.
IRealFATTable* CreateFATTable(IStorageDevice* pDevice, int nFATType, uint64_t ullStartSector, uint32_t nSectors,
                              uint64_t ullReserveStart = 0);

// FAT1 at ullFAT1Start when bUseFAT1; FAT2 (at FAT1 + nSectorsPerFAT) only when bUseFAT2 and
// FAT1 is missing or unsound, so a sound FAT1 means FAT2 is never read whole. With both, the
// sectors of FAT1 the device cannot read are taken from FAT2 (and logged); what neither copy
// gives is unknown (IsEntryKnown). The pair is returned even when both are missing (every
// cluster then reads as free).
CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* pDevice, uint64_t ullFAT1Start, int nFATType,
                                      uint32_t nSectorsPerFAT, bool bUseFAT1, bool bUseFAT2);

// Deletes through the virtual destructor; null is allowed.
void DeleteFATTable(IFATTable* pTable);
