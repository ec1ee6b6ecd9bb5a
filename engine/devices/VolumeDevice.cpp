/*
 * Reads a drive letter's volume as a device in 512-byte units: the constructor opens the volume
 * and the destructor closes it, each read goes through a sector reader bound to the open handle,
 * and the size comes from the volume's disk geometry.
 */
#include "VolumeDevice.h"

#include <cctype>

#include "DiskDevice.h"
#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"

CVolumeDevice::CVolumeDevice(char chDriveLetter) : m_chDriveLetter(chDriveLetter)
{
    Open();
}

CVolumeDevice::~CVolumeDevice()
{
    Close();
}

int CVolumeDevice::Open()
{
    // The cast to unsigned char keeps toupper defined for bytes above 127; anything outside A to Z
    // fails before the open handle is touched.
    const int nUpper = toupper(static_cast<unsigned char>(m_chDriveLetter));
    if (nUpper < 'A' || nUpper > 'Z')
        return 0;
    if (m_hVolume.IsOpen())
        Close();
    // Read-only: a recovery tool never holds write access to the medium it recovers.
    if (!m_hVolume.OpenVolume(m_chDriveLetter))
        return 0;
    // Rebound after every successful open, so the reader never keeps a handle that Close released.
    m_SectorReader.Bind(m_hVolume);
    return 1;
}

int CVolumeDevice::Close()
{
    if (m_hVolume.IsOpen())
        m_hVolume.Close();
    return 1;
}

bool CVolumeDevice::IsOpen() const
{
    return m_hVolume.IsOpen();
}

int CVolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    // Read on every call, so a changed setting applies to the next read.
    const int nIgnore = GetEngineSettings()->m_nBadSectorIgnore;
    return m_SectorReader.ReadSector(m_hVolume, pBuffer, ullStartSector, ullSectorCount, nIgnore);
}

uint64_t CVolumeDevice::CountUnreadableSectors(uint64_t ullStartSector, uint64_t ullSectorCount)
{
    // The end sector would wrap past UINT64_MAX; such a range counts as 0 unreadable.
    if (ullStartSector > UINT64_MAX - ullSectorCount)
        return 0;
    return m_SectorReader.CountBadSectors(ullStartSector, ullStartSector + ullSectorCount);
}

int CVolumeDevice::GetSectorSize()
{
    // Only a positive answer is kept; a failed query is asked again next time, with 512 returned
    // meanwhile.
    if (m_nSectorSize <= 0)
        m_nSectorSize = QuerySectorSize(m_hVolume);
    return m_nSectorSize > 0 ? m_nSectorSize : 512;
}

uint64_t CVolumeDevice::GetTotalSectors()
{
    if (!m_hVolume.IsOpen())
        return 0;
    DISK_GEOMETRY geometry;
    if (!m_hVolume.GetGeometry(&geometry) || geometry.Cylinders <= 0)
        return 0;
    // The geometry counts the medium's own sectors; the device answers in 512-byte units.
    const uint64_t ullUnits = static_cast<uint64_t>(SectorSizeFromGeometry(geometry.BytesPerSector)) / 512;
    uint64_t ullTotal = 0;
    // With 4096-byte sectors each counts 8 units: 1000 cylinders, 255 tracks and 63 sectors per
    // track give 16065000 sectors, 128520000 units; an overflow at either product answers 0.
    if (__builtin_mul_overflow(static_cast<uint64_t>(geometry.Cylinders),
                               static_cast<uint64_t>(geometry.TracksPerCylinder) * geometry.SectorsPerTrack,
                               &ullTotal) ||
        __builtin_mul_overflow(ullTotal, ullUnits, &ullTotal))
        return 0;
    return ullTotal;
}

int CVolumeDevice::GetMediaType()
{
    if (!m_hVolume.IsOpen())
        return 0;
    DISK_GEOMETRY geometry;
    if (!m_hVolume.GetGeometry(&geometry))
        return 0;
    return static_cast<int>(geometry.MediaType);
}
