// A disk made of the fuzzer's bytes: sector n is input sector n modulo the input's sector count
// (the last one zero-padded), over a disk far larger than the input. Every table link, boot
// sector field and chain pointer therefore lands on bytes the fuzzer controls, loops included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IStorageDevice.h"

class CFuzzDisk : public IStorageDevice {
public:
    CFuzzDisk(const uint8_t* pData, size_t nSize, uint64_t ullSectors)
        : m_pData(pData), m_nSize(nSize), m_ullSectors(ullSectors)
    {
        m_ullInputSectors = (nSize + 511) / 512;
    }

    int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override
    {
        uint8_t* p = static_cast<uint8_t*>(pBuffer);
        if (ullCount > (1u << 16)) {
            // No reader asks for more than a few MiB at once; a larger request is a bug to find.
            __builtin_trap();
        }
        memset(p, 0, ullCount * 512);
        if (ullStart >= m_ullSectors || ullCount > m_ullSectors - ullStart || m_ullInputSectors == 0)
            return 0;
        for (uint64_t i = 0; i < ullCount; ++i) {
            const uint64_t ullOffset = ((ullStart + i) % m_ullInputSectors) * 512;
            const size_t nCopy = m_nSize - ullOffset < 512 ? m_nSize - ullOffset : 512;
            memcpy(p + i * 512, m_pData + ullOffset, nCopy);
        }
        return 1;
    }
    uint64_t GetTotalSectors() override { return m_ullSectors; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    uint64_t m_ullSectors;
    uint64_t m_ullInputSectors;
};
