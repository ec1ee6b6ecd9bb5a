/*
 * Builds the machine's disk and volume lists and logs each stage. Collect first releases earlier
 * results, then opens the physical disks and passes them to the combined stage. That stage adds
 * basic partitions, dynamic volumes and floppy letters in this order, then sorts them by drive
 * letter. Each stage moves a device from its source record into a COLLECTED_VOLUME and clears the
 * source pointer, so only the collection deletes that device.
 */
#include "VolumeCollection.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "BasicPartitionDevice.h"
#include "DiskDevice.h"
#include "DiskTable.h"
#include "IDynamicDevice.h"
#include "LdmDatabaseReader.h"
#include "Time.h"
#include "VolumeAnalyzeList.h"
#include "VolumeDevice.h"
#include "VolumeNaming.h"
#include "Veskel.h"

namespace {

// Physical drives looked at: the engine's drive numbers 0 to 31.
const int kCollectedDiskCount = 32;
// Compared with the bus type of the disk description to set bUsb on each basic volume of that
// disk.
const uint32_t kBusTypeUsb = 7;

// Copies at most nOutSize - 1 characters and zero-fills the rest, so the output is always
// terminated and holds no leftover bytes. For example, a 600-character text in a 512-byte field
// keeps 511 characters. nOutSize must be at least 1.
void CopyText(char* pszOut, size_t nOutSize, const std::string& strText)
{
    const size_t n = std::min(strText.size(), nOutSize - 1);
    memcpy(pszOut, strText.data(), n);
    memset(pszOut + n, 0, nOutSize - n);
}

// When the description cannot be read, the bus type is reported as 0 and the text is empty, so the
// disk counts as not on USB.
std::string DescribeDisk(CDiskDevice* pDisk, uint32_t* pnBusType)
{
    DISK_DEVICE_DESCRIPTION description;
    memset(&description, 0, sizeof(description));
    if (!pDisk->GetDeviceDescription(&description)) {
        if (pnBusType != nullptr)
            *pnBusType = 0;
        return std::string();
    }
    if (pnBusType != nullptr)
        *pnBusType = description.nBusType;
    return FormatDiskDescription(description.szVendorId, description.szProductId, description.szBusTypeName,
                                 COLLECTED_DISK_DESCRIPTION_CHARS);
}

std::string KindName(uint32_t nKind)
{
    // The kind name is written into a 16-byte buffer that GetFileSystemKindName is given the size
    // of.
    char szName[16];
    GetFileSystemKindName(nKind, szName, sizeof(szName));
    return szName;
}

std::string DynamicKindName(uint32_t nKind)
{
    char szName[16];
    GetDynamicVolumeKindName(nKind, szName, sizeof(szName));
    return szName;
}

// Logs how long a stage of the collection took when it goes out of scope.
class CElapsedTimer {
public:
    explicit CElapsedTimer(const char* pszName) : m_pszName(pszName), m_dwStart(rvd::GetTickCount()) {}
    ~CElapsedTimer()
    {
        // Both tick counts are DWORDs, so the unsigned difference stays right even when the
        // counter wraps between start and end.
        DebugTrace("%s dwElapsedTime %u \n", m_pszName, static_cast<unsigned>(rvd::GetTickCount() - m_dwStart));
    }

private:
    const char* m_pszName;
    DWORD m_dwStart;
};

} // namespace

std::string FormatDiskDescription(const char* pszVendor, const char* pszProduct, const char* pszBusName,
                                  size_t nMaxChars)
{
    // Null texts are treated as empty. A vendor beginning with '(' is dropped, so the product
    // leads. The result is cut to nMaxChars, so with 49 a 60-character text keeps its first 49.
    std::string strVendor = pszVendor != nullptr ? pszVendor : "";
    if (!strVendor.empty() && strVendor[0] == '(')
        strVendor.clear();
    const std::string strProduct = pszProduct != nullptr ? pszProduct : "";
    const std::string strBus = pszBusName != nullptr ? pszBusName : "";
    std::string strText =
        strVendor.empty() ? strProduct + "  " + strBus : strVendor + "  " + strProduct + "  " + strBus;
    if (strText.size() > nMaxChars)
        strText.resize(nMaxChars);
    return strText;
}

// Every drive number from 0 to 31 is tried. A drive that does not open is deleted at once, and the
// ones that open are appended in number order and owned by the list until Release.
void CCollectDiskDevice::CollectDiskDevice(CDiskDeviceList& disks)
{
    const std::string strDashes(106, '-');
    LogInfo("%s\r\n", strDashes.c_str());
    LogInfo("Disk    TotalSectors       Cylinders    Heads    Sectors/Track     DIskInfo");
    for (int nDisk = 0; nDisk < kCollectedDiskCount; ++nDisk) {
        CDiskDevice* pDisk = new CDiskDevice(nDisk);
        if (!pDisk->IsOpen()) {
            delete pDisk;
            continue;
        }
        DISK_GEOMETRY geometry;
        // Zeroed first, so a disk whose geometry query fails logs zeros instead of stack garbage.
        memset(&geometry, 0, sizeof(geometry));
        pDisk->GetGeometry(&geometry);
        const std::string strDescription = DescribeDisk(pDisk, nullptr);
        LogInfo("%d  %16" PRId64 "  %10" PRId64 "  %10d   %16d   %30s", nDisk,
                static_cast<int64_t>(pDisk->GetTotalSectors()), static_cast<int64_t>(geometry.Cylinders),
                static_cast<int>(geometry.TracksPerCylinder), static_cast<int>(geometry.SectorsPerTrack),
                strDescription.c_str());
        disks.push_back(pDisk);
    }
    LogInfo("%s\r\n", strDashes.c_str());
}

void CCollectBasicVolume::CollectBasicVolume(const CDiskDeviceList& disks, CCollectedVolumeList& volumes)
{
    LogInfo("-----------------------------begin collect basic volume-----------------------------------");
    LogInfo("DriverLetter   FileSystem  StartSector     TotalSectors     ParentDisk: Disk      VolumeLabel\r\n");
    for (CDiskDevice* pDisk : disks) {
        if (pDisk == nullptr)
            continue;
        DISK_GEOMETRY geometry;
        memset(&geometry, 0, sizeof(geometry));
        pDisk->GetGeometry(&geometry);
        CPartitionEntryList entries;
        // A disk with no partition-table entries adds nothing and is not named or described.
        CPartitionTableAnalyze().AnalyzePartitionTable(pDisk, entries, geometry);
        if (entries.empty())
            continue;
        AssignVolumeNames(pDisk, entries);
        uint32_t nBusType = 0;
        // Described once per disk; every volume of that disk shares this text and bus type.
        const std::string strDescription = DescribeDisk(pDisk, &nBusType);
        for (PARTITION_ENTRY* pEntry : entries) {
            if (pEntry->pDevice == nullptr)
                continue;
            COLLECTED_VOLUME volume;
            memset(&volume, 0, sizeof(volume));
            volume.pDevice = pEntry->pDevice;
            // The entry gives up its device here, so FreePartitionEntries does not see it and only
            // the collected volume holds it.
            pEntry->pDevice = nullptr;
            volume.nFileSystemKind = pEntry->nFileSystemKind;
            volume.chDriveLetter = pEntry->chDriveLetter;
            memcpy(volume.szLabel, pEntry->szLabel, sizeof(volume.szLabel));
            // memcpy copies the whole field, which may hold no terminator, so the last byte is
            // forced to zero.
            volume.szLabel[sizeof(volume.szLabel) - 1] = '\0';
            volume.bUsb = nBusType == kBusTypeUsb ? 1 : 0;
            // A partition device reports its own start; for any other device type the start
            // recorded in the table entry is used.
            const CBasicPartitionDevice* pPartition = dynamic_cast<CBasicPartitionDevice*>(volume.pDevice);
            volume.Members[0].ullStartSector =
                pPartition != nullptr ? pPartition->GetStartSector() : pEntry->ullStartSector;
            volume.Members[0].ullSectorCount = volume.pDevice->GetTotalSectors();
            volume.Members[0].pDisk = pDisk;
            CopyText(volume.szDescription, sizeof(volume.szDescription), strDescription);
            volumes.push_back(volume);
            LogInfo("%c  %16s  %16" PRId64 "  %16" PRId64 "  %16d  %20s\r\n",
                    volume.chDriveLetter != 0 ? volume.chDriveLetter : '*', KindName(volume.nFileSystemKind).c_str(),
                    static_cast<int64_t>(volume.Members[0].ullStartSector),
                    static_cast<int64_t>(volume.Members[0].ullSectorCount), pDisk->GetDiskNumber(), volume.szLabel);
        }
        // The devices now belong to the collected volumes.
        FreePartitionEntries(entries, false);
    }
    LogInfo("-----------------------------end collect basic volume-----------------------------------\r\n");
}

// The buffer is freed after the try block, so it is released whether naming finished or threw.
void CCollectBasicVolume::AssignVolumeNames(CDiskDevice* pDisk, CPartitionEntryList& entries)
{
    if (pDisk == nullptr || !pDisk->IsOpen())
        return;
    void* pLayout = nullptr;
    try {
        if (pDisk->QueryDriveLayout(&pLayout, rvdplat::kIoctlDiskGetDriveLayoutEx)) {
            NameVolumesFromLayoutEx(pDisk, static_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(pLayout), entries);
        } else if (pDisk->QueryDriveLayout(&pLayout, rvdplat::kIoctlDiskGetDriveLayout)) {
            NameVolumesFromLayout(pDisk, static_cast<const DRIVE_LAYOUT_INFORMATION*>(pLayout), entries);
        }
    } catch (...) {
        // Names and letters are a convenience: the volumes are listed without them.
    }
    if (pLayout != nullptr)
        FreeBuffer(pLayout);
}

void CCollectDynamicVolume::MakeCollectedVolume(const DYNAMIC_VOLUME_INFO& info, const CDiskDeviceList& disks,
                                                COLLECTED_VOLUME* pVolume)
{
    // Zeroed first, so unused member slots have a null disk and a device-less info yields a record
    // with only its kind, letter and label.
    memset(pVolume, 0, sizeof(*pVolume));
    pVolume->pDevice = info.pDevice;
    pVolume->nDynamicKind = info.pDevice != nullptr ? static_cast<uint32_t>(info.pDevice->GetDynamicKind()) : 0;
    pVolume->nFileSystemKind = info.nFileSystemKind;
    pVolume->chDriveLetter = info.chDriveLetter;
    memcpy(pVolume->szLabel, info.szLabel, sizeof(pVolume->szLabel));
    pVolume->szLabel[sizeof(pVolume->szLabel) - 1] = '\0';
    if (info.pDevice == nullptr)
        return;

    CLdmExtentList members;
    info.pDevice->GetMembers(members);
    std::string strDescription;
    int nSlot = 0;
    for (const LDM_EXTENT* pExtent : members) {
        // Extents with no disk are skipped and take no slot.
        if (pExtent == nullptr || pExtent->pDisk == nullptr)
            continue;
        // Slots beyond the last are not recorded; the volume reads through its device all the same.
        if (nSlot < COLLECTED_VOLUME_MAX_MEMBERS) {
            pVolume->Members[nSlot].ullStartSector = pExtent->ullDiskStart;
            pVolume->Members[nSlot].ullSectorCount = pExtent->ullLength;
            pVolume->Members[nSlot].pDisk = pExtent->pDisk;
            ++nSlot;
        }
        std::string strDisk;
        // An extent whose disk is not in the list adds an empty line, so each line still stands
        // for one member.
        for (CDiskDevice* pDisk : disks) {
            if (pDisk != nullptr && static_cast<IStorageDevice*>(pDisk) == pExtent->pDisk) {
                strDisk = DescribeDisk(pDisk, nullptr);
                break;
            }
        }
        // Whole lines only: a description cut in the middle would name a disk that is not there.
        // Lines that no longer fit are left out.
        const std::string strLine = strDisk + "\n";
        // Each line is at most 49 characters plus a newline, so ten 50-character lines (500) fit
        // the 511 usable characters and an eleventh (550) is left out.
        if (strDescription.size() + strLine.size() <= sizeof(pVolume->szDescription) - 1)
            strDescription += strLine;
    }
    // When the text is longer than two characters, its final newline is dropped so it ends with
    // the last disk's description.
    if (strDescription.size() > 2 && strDescription.back() == '\n')
        strDescription.pop_back();
    CopyText(pVolume->szDescription, sizeof(pVolume->szDescription), strDescription);
}

void CCollectDynamicVolume::CollectDynamicVolume(const CDiskDeviceList& disks, CCollectedVolumeList& volumes)
{
    LogInfo("-----------------------------begin collect dynamic volume-----------------------------------");
    LogInfo("DriverLetter   FileSystem   DynamicVolumeType   TotalSectors       VolumeLabel      ParentDiskInfo\r\n");
    CDynamicVolumeInfoList infos;
    // The database reader builds one info per dynamic volume, each with a device the infos own
    // until it is taken below.
    CLdmDatabaseReader().ReadDynamicVolumes(disks, infos);
    for (DYNAMIC_VOLUME_INFO* pInfo : infos) {
        if (pInfo == nullptr || pInfo->pDevice == nullptr)
            continue;
        COLLECTED_VOLUME volume;
        MakeCollectedVolume(*pInfo, disks, &volume);
        // Cleared after MakeCollectedVolume, which does not take the device, so ownership passes
        // to the record and FreeDynamicVolumeInfos leaves it alone.
        pInfo->pDevice = nullptr;
        volumes.push_back(volume);
        LogInfo("%c  %16s  %16s  %16" PRId64 "  %20s  %50s\r\n", volume.chDriveLetter != 0 ? volume.chDriveLetter : '*',
                KindName(volume.nFileSystemKind).c_str(), DynamicKindName(volume.nDynamicKind).c_str(),
                static_cast<int64_t>(volume.pDevice->GetTotalSectors()), volume.szLabel, volume.szDescription);
    }
    LogInfo("-----------------------------end collect dynamic volume-------------------------------------\r\n");
    // The devices now belong to the collected volumes.
    FreeDynamicVolumeInfos(infos, false);
}

void CCollectFloppyDiskDevice::CollectFloppyDiskDevice(CCollectedVolumeList& volumes)
{
    // The timer logs on return, including the early return below.
    CElapsedTimer timer("CCollectFloppyDiskDevice::CollectFloppyDiskDevice");
    for (char chLetter : {'A', 'B'}) {
        // The device is created before its media type is known; on the early return it is deleted,
        // otherwise the collected volume owns it.
        CVolumeDevice* pDevice = new CVolumeDevice(chLetter);
        const int nMediaType = pDevice->GetMediaType();
        // Unknown, removable or fixed media: this letter is no floppy drive, and B: is never
        // looked at when A: is none.
        if (nMediaType == static_cast<int>(rvdplat::kMediaUnknown) ||
            nMediaType == static_cast<int>(rvdplat::kMediaRemovable) ||
            nMediaType == static_cast<int>(rvdplat::kMediaFixed)) {
            delete pDevice;
            return;
        }
        COLLECTED_VOLUME volume;
        memset(&volume, 0, sizeof(volume));
        volume.pDevice = pDevice;
        volume.chDriveLetter = chLetter;
        volume.bFloppy = 1;
        volume.nFileSystemKind = FILE_SYSTEM_UNKNOWN;
        {
            // The recognisers live only inside this block; the type and label are copied out
            // before the returned volume, owned by the list, is destroyed.
            CVolumeAnalyzeList recognisers(pDevice, 0);
            IVolume* pVolume = recognisers.GetVolume();
            if (pVolume != nullptr && pVolume->GetFileSystemType() != FILE_SYSTEM_UNKNOWN) {
                volume.nFileSystemKind = static_cast<uint32_t>(pVolume->GetFileSystemType());
                pVolume->GetVolumeLabel(volume.szLabel, sizeof(volume.szLabel));
                volume.szLabel[sizeof(volume.szLabel) - 1] = '\0';
            }
        }
        volumes.push_back(volume);
    }
}

void CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume(const CDiskDeviceList& disks,
                                                                                         CCollectedVolumeList& volumes)
{
    CElapsedTimer timer("CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume");
    if (disks.empty())
        return;
    // The order here is the order among volumes with the same letter, because the sort below is
    // stable.
    CCollectBasicVolume().CollectBasicVolume(disks, volumes);
    CCollectDynamicVolume().CollectDynamicVolume(disks, volumes);
    CCollectFloppyDiskDevice().CollectFloppyDiskDevice(volumes);
    sort(volumes);
}

// Uses a stable sort so that volumes with equal letters, above all the unlettered ones, keep their
// collection order.
void CCollectAllBasicPartitionandDynamicVolume::sort(CCollectedVolumeList& volumes)
{
    CElapsedTimer timer("CCollectAllBasicPartitionandDynamicVolume::sort");
    // Letters are compared as unsigned bytes, so 0 sorts first. The rotation loop that follows
    // runs at most once per element: [0, 0, C, D] becomes [C, D, 0, 0] after two rotations, and a
    // list with no letters at all goes round fully and comes back to its order.
    std::stable_sort(volumes.begin(), volumes.end(), [](const COLLECTED_VOLUME& a, const COLLECTED_VOLUME& b) {
        return static_cast<unsigned char>(a.chDriveLetter) < static_cast<unsigned char>(b.chDriveLetter);
    });
    // Letter 0 sorted first: move the unlettered volumes behind the lettered ones.
    for (size_t nMoves = 0; nMoves < volumes.size() && volumes.front().chDriveLetter == 0; ++nMoves)
        std::rotate(volumes.begin(), volumes.begin() + 1, volumes.end());
}

void CDeviceCollection::Collect()
{
    // Releasing first lets Collect be called again without leaking or doubling the earlier disks
    // and volumes.
    Release();
    // Disks must be collected first; every volume stage reads through them.
    CCollectDiskDevice().CollectDiskDevice(m_Disks);
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(m_Disks, m_Volumes);
}

void CDeviceCollection::Release()
{
    for (COLLECTED_VOLUME& volume : m_Volumes) {
        delete volume.pDevice;
        volume.pDevice = nullptr;
    }
    // With both lists cleared, the collection is empty and ready for another Collect.
    m_Volumes.clear();
    for (CDiskDevice* pDisk : m_Disks)
        delete pDisk;
    m_Disks.clear();
}
