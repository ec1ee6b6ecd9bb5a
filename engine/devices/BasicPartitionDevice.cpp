/*
 * Maps reads and bad-sector queries on a window of sectors onto the parent device by adding the
 * window's start, and clamps each request to the window's length. Without a parent, reads give
 * zeros and the other queries fall back to fixed answers: 512-byte sectors, concurrent reads
 * allowed and no unreadable sectors. Open and Close do nothing here, because the parent holds the
 * medium.
 */
#include "BasicPartitionDevice.h"

#include <algorithm>
#include <cstring>

CBasicPartitionDevice::CBasicPartitionDevice(IStorageDevice* pParentDevice, uint64_t ullStartSector,
                                             uint64_t ullTotalSectors)
    : m_pParentDevice(pParentDevice), m_llStartSector(ullStartSector), m_llTotalSectors(ullTotalSectors)
{
}

CBasicPartitionDevice::~CBasicPartitionDevice()
{
}

int CBasicPartitionDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    if (ullStartSector >= m_llTotalSectors || ullSectorCount > m_llTotalSectors)
        return 0;
    uint64_t ullRead = ullSectorCount;
    // The read is shortened to what remains of the window. For example, in a window of 100 sectors
    // a read at 90 for 20 sectors becomes 10 sectors, and the last 10 are zero-filled below.
    if (ullRead > m_llTotalSectors - ullStartSector)
        ullRead = m_llTotalSectors - ullStartSector;

    int nResult = 0;
    // The check stops the parent sector number from wrapping past 64 bits. On overflow, or with no
    // parent, the part inside the window is zero-filled and the result stays 0.
    if (m_pParentDevice != nullptr && m_llStartSector <= UINT64_MAX - ullStartSector) {
        nResult = m_pParentDevice->ReadSectors(pBuffer, m_llStartSector + ullStartSector, ullRead);
    } else if (ullRead > 0) {
        memset(pBuffer, 0, static_cast<size_t>(ullRead) * 512);
    }
    // The part of the request past the window's end belongs to no partition.
    if (ullSectorCount > ullRead) {
        memset(static_cast<char*>(pBuffer) + static_cast<size_t>(ullRead) * 512, 0,
               static_cast<size_t>(ullSectorCount - ullRead) * 512);
    }
    // Only the parent's answer is returned; the zero-filled tail does not change it.
    return nResult;
}

uint64_t CBasicPartitionDevice::GetTotalSectors()
{
    return m_llTotalSectors;
}

int CBasicPartitionDevice::GetSectorSize()
{
    return m_pParentDevice != nullptr ? m_pParentDevice->GetSectorSize() : 512;
}

int CBasicPartitionDevice::CanReadConcurrently()
{
    return m_pParentDevice != nullptr ? m_pParentDevice->CanReadConcurrently() : 1;
}

uint64_t CBasicPartitionDevice::CountUnreadableSectors(uint64_t ullStartSector, uint64_t ullSectorCount)
{
    if (m_pParentDevice == nullptr || ullStartSector >= m_llTotalSectors)
        return 0;
    // The count is clamped to the window's end before the request reaches the parent.
    const uint64_t ullCount = std::min(ullSectorCount, m_llTotalSectors - ullStartSector);
    if (m_llStartSector > UINT64_MAX - ullStartSector)
        return 0;
    return m_pParentDevice->CountUnreadableSectors(m_llStartSector + ullStartSector, ullCount);
}

int CBasicPartitionDevice::Open()
{
    return 1;
}

int CBasicPartitionDevice::Close()
{
    return 1;
}
