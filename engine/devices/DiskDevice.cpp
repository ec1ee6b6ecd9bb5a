/*
 * Opens a physical drive by number and reads it through a sector reader that is bound at open
 * time; every size it reports is in 512-byte units. The total sector count is worked out once and
 * cached. It comes from the geometry, is replaced by the length answer when that is not smaller,
 * and otherwise may be replaced by a READ CAPACITY answer that lies within one cylinder. A
 * drive-layout query retries with a larger buffer until the answer fits, and descriptor texts are
 * copied and then trimmed for display.
 */
#include "DiskDevice.h"

#include <cstring>

#include "ByteOrder.h"
#include "DiskInfo.h"
#include "DiskTable.h"
#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"
#include "IStorageDevice.h"

namespace {

// A layout answer grows in steps of 3840 bytes from 5952; past this the disk stack is not
// answering sensibly (a GPT layout of 128 entries needs under 19 KiB).
const DWORD kLayoutFirstSize = 5952;
const DWORD kLayoutStep = 3840;
// This is 4 MiB. Starting at 5952 and stepping by 3840, the loop tries at most 1091 sizes before
// it gives up.
const DWORD kLayoutMaxSize = 4u << 20;

uint64_t UnitsPerSector(DWORD dwBytesPerSector)
{
    // For example, a geometry of 4096-byte sectors gives 8 units, and a size of 0 or one that is
    // not a multiple of 512 gives 1.
    return static_cast<uint64_t>(SectorSizeFromGeometry(dwBytesPerSector)) / STORAGE_UNIT_BYTES;
}

// a x b, or false when the product does not fit 64 bits.
bool MulU64(uint64_t a, uint64_t b, uint64_t* pResult)
{
    return !__builtin_mul_overflow(a, b, pResult);
}

void CopyText(char* pszOut, size_t nOutSize, const std::string& strText)
{
    // The caller must pass nOutSize of at least 1. A longer text is cut to nOutSize - 1 bytes, and
    // the output always ends in a NUL.
    const size_t n = strText.size() < nOutSize - 1 ? strText.size() : nOutSize - 1;
    memcpy(pszOut, strText.data(), n);
    pszOut[n] = '\0';
}

} // namespace

int QuerySectorSize(const rvdplat::CRawDevice& device)
{
    if (!device.IsOpen())
        return 0;
    DISK_GEOMETRY geometry;
    if (!device.GetGeometry(&geometry))
        return 512;
    return SectorSizeFromGeometry(geometry.BytesPerSector);
}

void TrimDescriptorText(const char* pszText, char* pszOut, size_t nOutSize)
{
    if (nOutSize == 0)
        return;
    // The length is capped so that the text and its NUL fit in pszOut.
    size_t nLength = strnlen(pszText, nOutSize - 1);
    // Descriptor texts are space-padded to their field; the first run of two spaces ends the text
    // (its first space stays).
    for (size_t i = 1; i < nLength; ++i) {
        if (pszText[i] == ' ' && pszText[i - 1] == ' ') {
            // For example, "WDC  X" stops at index 4 and keeps "WDC ", space included.
            nLength = i;
            break;
        }
    }
    size_t nFirst = 0;
    while (nFirst < nLength && pszText[nFirst] == ' ')
        ++nFirst;
    // memmove lets pszOut be the same buffer as pszText.
    memmove(pszOut, pszText + nFirst, nLength - nFirst);
    pszOut[nLength - nFirst] = '\0';
}

CDiskDevice::CDiskDevice(int nDiskNumber) : m_bDynamicDisk(0), m_nDiskNumber(nDiskNumber), m_llTotalSectors(0)
{
    // A failure to open is seen only through IsOpen.
    Open();
}

CDiskDevice::~CDiskDevice()
{
    Close();
}

int CDiskDevice::Open()
{
    if (m_nDiskNumber < 0 || m_nDiskNumber >= rvdplat::kMaxPhysicalDrives)
        return 0;
    if (m_Device.IsOpen())
        Close();
    // Read-only: a recovery tool never holds write access to the medium it recovers.
    if (!m_Device.OpenPhysicalDrive(m_nDiskNumber))
        return 0;
    // The reader must be bound before the dynamic-disk probe, because that probe reads sectors
    // through this device's ReadSectors. The probe's call to GetTotalSectors also fills the cached
    // count.
    m_SectorReader.Bind(m_Device);
    m_bDynamicDisk = IsDynamicDisk(this, GetTotalSectors(), STORAGE_UNIT_BYTES) ? 1 : 0;
    return 1;
}

int CDiskDevice::Close()
{
    if (m_Device.IsOpen())
        m_Device.Close();
    return 1;
}

bool CDiskDevice::IsOpen() const
{
    return m_Device.IsOpen();
}

int CDiskDevice::GetDiskNumber() const
{
    if (m_nDiskNumber < 0 || m_nDiskNumber > 64)
        return -1;
    return m_nDiskNumber;
}

int CDiskDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    // The ignore setting is read on each call, so a change to it applies from the next read.
    const int nIgnore = GetEngineSettings()->m_nBadSectorIgnore;
    return m_SectorReader.ReadSector(m_Device, pBuffer, ullStartSector, ullSectorCount, nIgnore);
}

int CDiskDevice::ReadSectorsReportingBadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    return m_SectorReader.ReadSectorWhole(m_Device, pBuffer, ullStartSector, ullSectorCount);
}

uint64_t CDiskDevice::CountUnreadableSectors(uint64_t ullStartSector, uint64_t ullSectorCount)
{
    if (ullStartSector > UINT64_MAX - ullSectorCount)
        return 0;
    // The range counted is [start, start + count). A range whose end would pass 64 bits is
    // reported as 0.
    return m_SectorReader.CountBadSectors(ullStartSector, ullStartSector + ullSectorCount);
}

int CDiskDevice::GetSectorSize()
{
    // The size is queried lazily. While the device is closed the query gives 0, so it is asked
    // again on the next call and 512 is reported meanwhile.
    if (m_nSectorSize <= 0)
        m_nSectorSize = QuerySectorSize(m_Device);
    return m_nSectorSize > 0 ? m_nSectorSize : 512;
}

uint64_t CDiskDevice::GetTotalSectors()
{
    // Only a positive count is cached, so a total of 0 is worked out again on each call.
    if (m_llTotalSectors > 0)
        return static_cast<uint64_t>(m_llTotalSectors);
    if (!m_Device.IsOpen())
        return 0;
    DISK_GEOMETRY geometry;
    if (!m_Device.GetGeometry(&geometry))
        return 0;

    // The geometry counts the disk's own sectors; everything here is in 512-byte units.
    const uint64_t ullUnits = UnitsPerSector(geometry.BytesPerSector);
    // A cylinder count of 0 or below counts as no cylinders.
    const uint64_t ullCylinders = geometry.Cylinders > 0 ? static_cast<uint64_t>(geometry.Cylinders) : 0;
    uint64_t ullPerCylinder = 0;
    uint64_t ullTotal = 0;
    // For example, 255 heads times 63 sectors times 8 units (4096-byte sectors) gives 128520 units
    // per cylinder.
    if (!MulU64(static_cast<uint64_t>(geometry.TracksPerCylinder) * geometry.SectorsPerTrack, ullUnits,
                &ullPerCylinder) ||
        !MulU64(ullCylinders, ullPerCylinder, &ullTotal)) {
        // A geometry no disk can have counts as empty; the length answer then decides.
        ullPerCylinder = 0;
        ullTotal = 0;
    }

    uint64_t ullLength = 0;
    // The length answer wins whenever it is not below the geometry's total, because the geometry
    // rounds down to whole cylinders.
    if (m_Device.GetLengthInfo(&ullLength) && ullLength / STORAGE_UNIT_BYTES >= ullTotal) {
        ullTotal = ullLength / STORAGE_UNIT_BYTES;
    } else {
        // READ CAPACITY of targets 0 and 1. A capacity is believed only when it exceeds the
        // geometry's total by less than one cylinder: the geometry rounds down to whole
        // cylinders, and anything further off belongs to another drive.
        uint64_t aCapacity[2] = {0, 0};
        for (int nTarget = 0; nTarget < 2; ++nTarget) {
            rvdplat::SCSI_READ_CAPACITY capacity;
            if (!m_Device.ScsiReadCapacity(nTarget, &capacity))
                continue;
            const uint64_t ullBlockUnits =
                capacity.dwBlockLength != 0 && capacity.dwBlockLength % STORAGE_UNIT_BYTES == 0
                    ? capacity.dwBlockLength / STORAGE_UNIT_BYTES
                    : ullUnits;
            aCapacity[nTarget] = (static_cast<uint64_t>(capacity.dwLastLba) + 1) * ullBlockUnits;
        }
        // The ceiling is the geometry total plus one cylinder, held at UINT64_MAX when the sum
        // would overflow.
        const uint64_t ullLimit = ullTotal > UINT64_MAX - ullPerCylinder ? UINT64_MAX : ullTotal + ullPerCylinder;
        const uint64_t k1 = aCapacity[0];
        const uint64_t k2 = aCapacity[1];
        // When the two targets agree, that value is tried alone; otherwise target 0 is tried
        // first, then target 1. For example, with a geometry total of 1000 and cylinders of 100,
        // 1050 is accepted but 1200 is not.
        if (k1 == k2 && k1 != 0) {
            if (ullTotal < k1 && k1 < ullLimit)
                ullTotal = k1;
        } else if (k1 != 0 || k2 != 0) {
            if (ullTotal < k1 && k1 < ullLimit)
                ullTotal = k1;
            else if (ullTotal < k2 && k2 < ullLimit)
                ullTotal = k2;
        }
    }
    // The cache is signed, so a larger total is reported as 0 and is not cached.
    if (ullTotal > static_cast<uint64_t>(INT64_MAX))
        return 0;
    m_llTotalSectors = static_cast<int64_t>(ullTotal);
    return ullTotal;
}

bool CDiskDevice::GetGeometry(DISK_GEOMETRY* pGeometry)
{
    return m_Device.GetGeometry(pGeometry);
}

int CDiskDevice::GetTracksPerCylinder()
{
    DISK_GEOMETRY geometry;
    if (!m_Device.GetGeometry(&geometry))
        return 255;
    return static_cast<int>(geometry.TracksPerCylinder);
}

bool CDiskDevice::QueryDriveLayout(void** ppOut, DWORD dwIoctlCode)
{
    if (ppOut == nullptr)
        return false;
    DWORD dwSize = kLayoutFirstSize;
    while (dwSize <= kLayoutMaxSize) {
        char* pBuffer = AllocBuffer(dwSize);
        // Each buffer is zeroed before it is tried.
        memset(pBuffer, 0, dwSize);
        DWORD dwNeeded = 0;
        const DWORD dwError = m_Device.QueryDriveLayoutBytes(dwIoctlCode, pBuffer, dwSize, &dwNeeded);
        if (dwError == rvdplat::kWinErrSuccess) {
            *ppOut = pBuffer;
            return true;
        }
        FreeBuffer(pBuffer);
        // Only an insufficient-buffer answer leads to another try, with a buffer 3840 bytes
        // larger; any other error ends the search.
        if (dwError != rvdplat::kWinErrInsufficientBuffer)
            return false;
        dwSize += kLayoutStep;
    }
    return false;
}

bool CDiskDevice::GetDeviceDescription(DISK_DEVICE_DESCRIPTION* pDescription)
{
    if (pDescription == nullptr)
        return false;
    // The whole description is zeroed first, so on failure every text is empty and the bus type is
    // 0.
    memset(pDescription, 0, sizeof(*pDescription));
    rvdplat::STORAGE_DESCRIPTOR_INFO info;
    if (!rvdplat::QueryStorageDescriptor(m_nDiskNumber, &info))
        return false;
    pDescription->nBusType = info.dwBusType;
    CopyText(pDescription->szBusTypeName, sizeof(pDescription->szBusTypeName), rvdplat::BusTypeName(info.dwBusType));

    struct {
        const std::string* pText;
        char* pszOut;
    } texts[] = {
        {&info.strProductId, pDescription->szProductId},
        {&info.strProductRevision, pDescription->szProductRevision},
        {&info.strVendorId, pDescription->szVendorId},
        {&info.strSerialNumber, pDescription->szSerialNumber},
    };
    for (const auto& text : texts) {
        char szRaw[260];
        // The text is first copied and cut to 259 characters, then trimmed into its 260-byte
        // field.
        CopyText(szRaw, sizeof(szRaw), *text.pText);
        TrimDescriptorText(szRaw, text.pszOut, 260);
    }
    return true;
}
