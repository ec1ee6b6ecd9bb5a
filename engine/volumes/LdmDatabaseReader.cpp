/*
 * Finds the dynamic volumes described by a set of LDM member disks and builds a device for each.
 * ReadDynamicVolumes first locates and parses every disk's private header. Then, for each disk
 * with a header, it reads the database area, loads it into a CLdmDatabase and passes each
 * buildable volume to BuildVolumeDevice, which turns components and partitions into sorted disk
 * extents, settles size and file system kind, and creates a device of the matching kind. AddVolume
 * drops a volume already listed from another member's copy of the database, then fills in drive
 * letter, file system kind, label and kind name.
 */
#include "LdmDatabaseReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DiskInfo.h"
#include "DiskTable.h"
#include "DiskProbe.h"
#include "DynamicVolumeDevice.h"
#include "GptPartitionType.h"
#include "IStorageDevice.h"
#include "PartitionTableAnalyze.h"
#include "PartitionTableLayout.h"
#include "VolumeAnalyzeList.h"
#include "fat/ondisk/FATDBR.h"
#include "ntfs/ondisk/NTFSDBR.h"

namespace {

void CopyText(const char* pszText, char* pszOut, size_t nOutSize)
{
    // strnlen bounds the scan to what fits, so a source without a terminator is still cut at
    // nOutSize - 1; the rest of the output is zeroed, terminator included.
    const size_t nLength = strnlen(pszText, nOutSize - 1);
    memcpy(pszOut, pszText, nLength);
    memset(pszOut + nLength, 0, nOutSize - nLength);
}

void FreeExtents(CLdmExtentList& extents)
{
    // Each extent was allocated by BuildExtents with AllocOrRaise and is released with FreeMemory;
    // the list is then emptied, so no freed pointer stays in it.
    for (LDM_EXTENT* pExtent : extents)
        FreeMemory(pExtent);
    extents.clear();
}

// A sector buffer from the engine's allocator, released at the end of its scope.
class CAreaBuffer {
public:
    explicit CAreaBuffer(size_t nSize) : m_pData(reinterpret_cast<uint8_t*>(AllocBuffer(nSize))), m_nSize(nSize)
    {
        // Zero-filled so that unread parts of the area never hold earlier memory contents.
        memset(m_pData, 0, nSize);
    }
    ~CAreaBuffer() { FreeBuffer(m_pData); }
    CAreaBuffer(const CAreaBuffer&) = delete;
    CAreaBuffer& operator=(const CAreaBuffer&) = delete;
    uint8_t* Data() { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    uint8_t* m_pData;
    size_t m_nSize;
};

// (a + b), held at the largest value instead of wrapping round.
uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    // Example: UINT64_MAX - 1 plus 5 gives UINT64_MAX instead of wrapping to 3.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

// Starts with no device, no drive letter and empty texts; AddVolume sets the rest.
DYNAMIC_VOLUME_INFO::DYNAMIC_VOLUME_INFO()
    : ullSectors(0), nFileSystemKind(FILE_SYSTEM_UNKNOWN), chDriveLetter(0), pDevice(nullptr)
{
    memset(szKindName, 0, sizeof(szKindName));
    memset(szLabel, 0, sizeof(szLabel));
}

void FreeDynamicVolumeInfos(CDynamicVolumeInfoList& list, bool bDeleteDevices)
{
    for (DYNAMIC_VOLUME_INFO* pInfo : list) {
        // The infos are always deleted; their devices are deleted only when bDeleteDevices is set.
        if (bDeleteDevices)
            delete pInfo->pDevice;
        delete pInfo;
    }
    list.clear();
}

// ----- the reader -------------------------------------------------------------------------------

int CLdmDatabaseReader::ReadDynamicVolumes(const CLdmDiskList& disks, CDynamicVolumeInfoList& out)
{
    // m_Disks is rebuilt on each call, so member pointers that FindMember returned earlier become
    // invalid.
    m_Disks.clear();
    uint8_t aSector[STORAGE_UNIT_BYTES];
    for (IStorageDevice* pDisk : disks) {
        if (pDisk == nullptr)
            continue;
        MEMBER_DISK member;
        member.pDisk = pDisk;
        // A disk whose header is missing or unreadable is still kept, only flagged, and FindMember
        // skips it.
        member.bHasHeader =
            FindPrivateHeader(pDisk, aSector) && ReadLdmPrivateHeader(aSector, sizeof(aSector), &member.header);
        m_Disks.push_back(member);
    }
    // Every header is read before any database, so an extent on a disk listed later in disks can
    // still be matched to its member.
    for (const MEMBER_DISK& disk : m_Disks) {
        if (disk.bHasHeader)
            ReadDisk(disk, out);
    }
    // out is not cleared, so the count includes entries it held before the call.
    return static_cast<int>(out.size());
}

bool CLdmDatabaseReader::FindPrivateHeader(IStorageDevice* pDisk, uint8_t* pOut)
{
    memset(pOut, 0, STORAGE_UNIT_BYTES);
    if (pDisk == nullptr)
        return false;
    const uint64_t ullTotal = pDisk->GetTotalSectors();
    // Tried in order: last sector, then sector 6, then sector 2081. On an empty disk, the
    // last-sector place becomes UINT64_MAX, which the range check skips.
    const uint64_t aPlaces[] = {ullTotal > 0 ? ullTotal - 1 : UINT64_MAX, LDM_PRIVHEAD_MBR_SECTOR,
                                LDM_PRIVHEAD_GPT_SECTOR};
    for (uint64_t ullSector : aPlaces) {
        if (ullSector >= ullTotal)
            continue;
        memset(pOut, 0, STORAGE_UNIT_BYTES);
        // Only the signature is checked here; ReadLdmPrivateHeader does the parsing.
        if (pDisk->ReadSectors(pOut, ullSector, 1) && memcmp(pOut, "PRIVHEAD", 8) == 0)
            return true;
    }
    // No place held a header, so the buffer is left zeroed.
    memset(pOut, 0, STORAGE_UNIT_BYTES);
    return false;
}

const CLdmDatabaseReader::MEMBER_DISK* CLdmDatabaseReader::FindMember(const char* pszDiskId) const
{
    // An empty id is what a damaged record leaves; it names no disk.
    if (pszDiskId == nullptr || pszDiskId[0] == '\0')
        return nullptr;
    for (const MEMBER_DISK& disk : m_Disks) {
        // Only disks with a parsed header are compared, by their GUID text up to the buffer size.
        if (disk.bHasHeader && strncmp(disk.header.szDiskId, pszDiskId, LDM_DISK_ID_CHARS) == 0)
            return &disk;
    }
    return nullptr;
}

IStorageDevice* CLdmDatabaseReader::FindDiskById(const char* pszDiskId)
{
    const MEMBER_DISK* pMember = FindMember(pszDiskId);
    return pMember != nullptr ? pMember->pDisk : nullptr;
}

void CLdmDatabaseReader::ReadDisk(const MEMBER_DISK& disk, CDynamicVolumeInfoList& out)
{
    // Example: a database at sector 1000 reads 2048 sectors on a large disk but 998 on a
    // 2000-sector disk. Each member disk with a header reads its own copy, so a volume spanning
    // several disks is found once per disk.
    const uint64_t ullSectors = LdmDatabaseAreaSectors(disk.pDisk->GetTotalSectors(), disk.header.ullDatabaseStart);
    if (ullSectors == 0)
        return;
    CAreaBuffer area(static_cast<size_t>(ullSectors * STORAGE_UNIT_BYTES));
    // A failed read gives up on this disk's database; other disks may still supply the same
    // volumes.
    if (!disk.pDisk->ReadSectors(area.Data(), disk.header.ullDatabaseStart, ullSectors))
        return;

    CLdmDatabase database;
    database.Load(area.Data(), area.Size());
    for (const LDM_VOLUME_RECORD& volume : database.Volumes()) {
        // Checked first because BuildVolumeDevice reads the front component without testing for an
        // empty list.
        if (!IsBuildableLdmVolume(volume))
            continue;
        IDynamicDevice* pDevice = BuildVolumeDevice(volume, disk.header);
        // A volume whose kind cannot be decided yields no device and is skipped.
        if (pDevice != nullptr)
            AddVolume(pDevice, volume, out);
    }
}

void CLdmDatabaseReader::BuildExtents(const LDM_COMPONENT_RECORD& component, CLdmExtentList& out)
{
    // Partitions come in reverse database order, and at most ullChildren of them are taken, so
    // extra linked partitions are ignored.
    uint64_t ullTaken = 0;
    for (const LDM_PARTITION_RECORD* pPartition : component.partitions) {
        if (ullTaken >= component.ullChildren)
            break;
        ++ullTaken;
        LDM_EXTENT* pExtent = static_cast<LDM_EXTENT*>(AllocOrRaise(sizeof(LDM_EXTENT)));
        // Zeroed so an extent with no member disk has a null pDisk, disk start 0 and an empty disk
        // id.
        memset(pExtent, 0, sizeof(*pExtent));
        pExtent->nPartitionIndex = static_cast<uint32_t>(pPartition->ullIndex);
        if (pPartition->pDisk != nullptr)
            CopyText(pPartition->pDisk->szDiskId, pExtent->szDiskId, sizeof(pExtent->szDiskId));
        pExtent->ullVolumeOffset = pPartition->ullVolumeOffset;
        pExtent->ullLength = pPartition->ullSectors;
        // An empty disk id, from a partition without a disk record, matches no member.
        const MEMBER_DISK* pMember = FindMember(pExtent->szDiskId);
        // A start that would wrap round the disk's sector numbers is on no disk.
        if (pMember != nullptr && pPartition->ullStart <= UINT64_MAX - pMember->header.ullLogicalDiskStart) {
            pExtent->pDisk = pMember->pDisk;
            // Example: partition start 100 on a disk whose logical disk starts at 2048 gives disk
            // sector 2148.
            pExtent->ullDiskStart = pPartition->ullStart + pMember->header.ullLogicalDiskStart;
        }
        out.push_back(pExtent);
    }
    // Sorted by volume offset, then index, so the device gets its members in volume order whatever
    // the database order.
    out.sort(LdmExtentBefore);
}

IDynamicDevice* CLdmDatabaseReader::BuildVolumeDevice(const LDM_VOLUME_RECORD& volume, const LDM_PRIVATE_HEADER& header)
{
    DYNAMIC_VOLUME_DESC desc;
    memset(&desc, 0, sizeof(desc));
    CopyText(header.szDiskGroupName, desc.szDiskGroupName, sizeof(desc.szDiskGroupName));
    CopyText(volume.szName, desc.szVolumeName, sizeof(desc.szVolumeName));
    desc.nFileSystemKind = volume.byPartitionType;
    desc.ullVolumeSectors = volume.ullSectors;

    // components is not empty here, as IsBuildableLdmVolume checked; its front is the last
    // component in the database.
    const LDM_COMPONENT_RECORD* pFirst = volume.components.front();
    const LDM_COMPONENT_RECORD* pSecond =
        volume.components.size() > 1 ? *std::next(volume.components.begin()) : nullptr;
    CLdmExtentList first;
    CLdmExtentList second;
    // Only the first two components are used; a component beyond the second gets no extents.
    BuildExtents(*pFirst, first);
    if (pSecond != nullptr)
        BuildExtents(*pSecond, second);

    int nKind = 0;
    // The first matching rule wins. A plain volume with more than one child is a mirror whatever
    // its component types; otherwise the first component's type decides, and a spanned component
    // with fewer than two children makes a simple volume. Any other combination leaves nKind 0 and
    // no device.
    if (volume.byVolumeType == LDM_VOLUME_PLAIN && volume.ullChildren > 1)
        nKind = DYNAMIC_KIND_MIRROR;
    else if (volume.byVolumeType == LDM_VOLUME_PLAIN && pFirst->byType == LDM_COMPONENT_STRIPED)
        nKind = DYNAMIC_KIND_STRIPED;
    else if (volume.byVolumeType == LDM_VOLUME_PLAIN && pFirst->byType == LDM_COMPONENT_SPANNED)
        nKind = pFirst->ullChildren < 2 ? DYNAMIC_KIND_SIMPLE : DYNAMIC_KIND_SPANNED;
    else if ((volume.byVolumeType == LDM_VOLUME_PLAIN && pFirst->byType == LDM_COMPONENT_RAID5) ||
             volume.byVolumeType == LDM_VOLUME_RAID5)
        nKind = DYNAMIC_KIND_RAID5;

    IDynamicDevice* pDevice = nullptr;
    if (nKind != 0) {
        // Settled before the lambda runs: makeMember captures desc by reference, so each mirror
        // side is created with the settled size and file system kind.
        SettleVolumeSize(nKind, volume, first, &desc);
        // Builds one mirror side from its component's type; a RAID-5 or absent component gives
        // null, and the mirror device receives that null side.
        auto makeMember = [&](const LDM_COMPONENT_RECORD* pComponent,
                              const CLdmExtentList& extents) -> IDynamicDevice* {
            if (pComponent == nullptr)
                return nullptr;
            if (pComponent->byType == LDM_COMPONENT_STRIPED)
                return CreateStripedVolumeDevice(DYNAMIC_KIND_MIRROR, desc, extents);
            if (pComponent->byType == LDM_COMPONENT_SPANNED)
                return pComponent->ullChildren < 2 ? CreateSimpleVolumeDevice(DYNAMIC_KIND_MIRROR, desc, extents)
                                                   : CreateSpannedVolumeDevice(DYNAMIC_KIND_MIRROR, desc, extents);
            return nullptr;
        };
        switch (nKind) {
        case DYNAMIC_KIND_MIRROR:
            pDevice = CreateMirrorVolumeDevice(nKind, desc, makeMember(pFirst, first), makeMember(pSecond, second));
            break;
        case DYNAMIC_KIND_STRIPED:
            pDevice = CreateStripedVolumeDevice(nKind, desc, first);
            break;
        case DYNAMIC_KIND_SIMPLE:
            pDevice = CreateSimpleVolumeDevice(nKind, desc, first);
            break;
        case DYNAMIC_KIND_SPANNED:
            pDevice = CreateSpannedVolumeDevice(nKind, desc, first);
            break;
        default:
            pDevice = CreateRaid5VolumeDevice(nKind, desc, first);
            break;
        }
    }
    // Both extent lists are released here, whether or not a device was created.
    FreeExtents(first);
    FreeExtents(second);
    return pDevice;
}

void CLdmDatabaseReader::AddVolume(IDynamicDevice* pDevice, const LDM_VOLUME_RECORD& volume,
                                   CDynamicVolumeInfoList& out)
{
    for (const DYNAMIC_VOLUME_INFO* pListed : out) {
        // A repeat, found by pointer or by the device's own comparison, is deleted here, so the
        // caller must not use pDevice after this call.
        if (pListed->pDevice == pDevice || pDevice->IsSameVolume(pListed->pDevice)) {
            // The volume again, as another of its member disks describes it.
            delete pDevice;
            return;
        }
    }

    DYNAMIC_VOLUME_INFO* pInfo = new DYNAMIC_VOLUME_INFO;
    pInfo->pDevice = pDevice;
    pInfo->ullSectors = pDevice->GetTotalSectors();

    // A volume with a member on a disk that is no dynamic disk (a copy, an image) is not the
    // volume the system mounts, whatever its names say.
    bool bAllDynamic = true;
    CLdmExtentList members;
    pDevice->GetMembers(members);
    for (const LDM_EXTENT* pExtent : members) {
        // Extents with no disk do not count against the volume; one on a disk that is not dynamic
        // does.
        if (pExtent->pDisk != nullptr && !IsLdmDisk(pExtent->pDisk)) {
            bAllDynamic = false;
            break;
        }
    }
    // Otherwise the drive letter stays 0, as set by the constructor.
    if (bAllDynamic) {
        pInfo->chDriveLetter = pDevice->GetDriveLetter();
        // The device's own letter comes first; the volume GUID lookup is the fallback.
        if (pInfo->chDriveLetter == 0)
            pInfo->chDriveLetter = GetDriveLetterFromVolumeGuid(volume.aGuid);
    }

    // The device's kind is only a starting value: the recogniser's answer replaces it, and no
    // recognised volume gives FILE_SYSTEM_UNKNOWN.
    uint32_t nKind = pDevice->GetFileSystemKind();
    {
        // The inner block ends the recogniser's lifetime before the label is read from the device.
        CVolumeAnalyzeList recognisers(pDevice, 0);
        IVolume* pVolume = recognisers.GetVolume();
        nKind = pVolume != nullptr ? static_cast<uint32_t>(pVolume->GetFileSystemType()) : FILE_SYSTEM_UNKNOWN;
    }
    pInfo->nFileSystemKind = nKind;
    // The label is read using the kind just found.
    ReadVolumeLabelByKind(pDevice, nKind, pInfo->szLabel, sizeof(pInfo->szLabel));
    GetDynamicVolumeKindName(static_cast<uint32_t>(pDevice->GetDynamicKind()), pInfo->szKindName,
                             sizeof(pInfo->szKindName));
    out.push_back(pInfo);
}

// ----- volume rules -----------------------------------------------------------------------------

bool IsBuildableLdmVolume(const LDM_VOLUME_RECORD& volume)
{
    // Only plain and RAID-5 volumes are built.
    if (volume.byVolumeType != LDM_VOLUME_PLAIN && volume.byVolumeType != LDM_VOLUME_RAID5)
        return false;
    if (volume.components.empty())
        return false;
    // Every component must be of a known type and have partitions, and every partition must have
    // found its disk record; any gap rejects the whole volume.
    for (const LDM_COMPONENT_RECORD* pComponent : volume.components) {
        if (pComponent->byType != LDM_COMPONENT_STRIPED && pComponent->byType != LDM_COMPONENT_SPANNED &&
            pComponent->byType != LDM_COMPONENT_RAID5)
            return false;
        if (pComponent->partitions.empty())
            return false;
        for (const LDM_PARTITION_RECORD* pPartition : pComponent->partitions) {
            if (pPartition->pDisk == nullptr)
                return false;
        }
    }
    return true;
}

bool LdmExtentBefore(const LDM_EXTENT* a, const LDM_EXTENT* b)
{
    // Ties in volume offset fall back to partition index, which keeps this a strict ordering, as
    // list::sort needs.
    if (a->ullVolumeOffset != b->ullVolumeOffset)
        return a->ullVolumeOffset < b->ullVolumeOffset;
    return a->nPartitionIndex < b->nPartitionIndex;
}

void SettleVolumeSize(int nKind, const LDM_VOLUME_RECORD& volume, const CLdmExtentList& extents,
                      DYNAMIC_VOLUME_DESC* pDesc)
{
    // The partition type gives the starting kind; a recognised boot sector on the first extent
    // overrides it.
    pDesc->nFileSystemKind = PartitionTypeToFileSystemKind(volume.byPartitionType);
    uint8_t aSector[STORAGE_UNIT_BYTES];
    memset(aSector, 0, sizeof(aSector));
    bool bSector = false;
    const LDM_EXTENT* pFirst = extents.empty() ? nullptr : extents.front();
    if (pFirst != nullptr && pFirst->pDisk != nullptr) {
        // Only the first extent in volume order is read, and only when its disk is present.
        bSector = pFirst->pDisk->ReadSectors(aSector, pFirst->ullDiskStart, 1) != 0;
        if (!bSector)
            memset(aSector, 0, sizeof(aSector));
    }
    if (bSector) {
        const uint32_t nBootKind = GetBootSectorFileSystemKind(aSector, sizeof(aSector));
        if (nBootKind != FILE_SYSTEM_UNKNOWN)
            pDesc->nFileSystemKind = nBootKind;
    }

    // An empty list counts as incomplete. A member also counts as missing when its disk has fewer
    // sectors than the extent's length.
    bool bAllPresent = !extents.empty();
    uint64_t ullSum = 0;
    for (const LDM_EXTENT* pExtent : extents) {
        if (pExtent->pDisk == nullptr || pExtent->pDisk->GetTotalSectors() < pExtent->ullLength) {
            bAllPresent = false;
            break;
        }
        ullSum = SaturatingAdd(ullSum, pExtent->ullLength);
    }
    if (bAllPresent) {
        if (nKind == DYNAMIC_KIND_RAID5) {
            const uint64_t ullColumns = extents.size();
            // One column's worth of space goes to parity. Example: three extents of 1000 sectors
            // sum to 3000 and give 3000 × 2 / 3 = 2000. The 128-bit product keeps the multiply
            // from wrapping.
            ullSum = static_cast<uint64_t>(static_cast<unsigned __int128>(ullSum) * (ullColumns - 1) / ullColumns);
        }
        pDesc->ullVolumeSectors = ullSum;
        return;
    }

    // A member is missing: the file system's own idea of its size, where its boot sector is one
    // the kind can be read from; any other sector says nothing of the size.
    pDesc->ullVolumeSectors = volume.ullSectors;
    // Without the first sector, the size from the database stands.
    if (!bSector)
        return;
    const uint32_t nFsKind = pDesc->nFileSystemKind;
    // Kinds numbered up to FILE_SYSTEM_FAT32 are read as FAT boot sectors.
    if (nFsKind <= FILE_SYSTEM_FAT32) {
        CFATDBR fat(aSector, sizeof(aSector));
        if (fat.IsValid() && fat.GetTotalSectors() != 0)
            pDesc->ullVolumeSectors = fat.GetTotalSectors();
    } else if (nFsKind == FILE_SYSTEM_NTFS) {
        CNTFSDBR ntfs;
        // The NTFS boot-sector count leaves out the volume's last sector, which holds the backup
        // boot sector, so one sector is added, held at the maximum.
        if (ntfs.SetIfValid(aSector, sizeof(aSector)) && ntfs.GetTotalSectors() != 0)
            pDesc->ullVolumeSectors = SaturatingAdd(ntfs.GetTotalSectors(), 1);
    }
}

bool IsLdmDisk(IStorageDevice* pDisk)
{
    if (pDisk == nullptr)
        return false;
    uint8_t aSector[STORAGE_UNIT_BYTES];
    // The name of the first GPT entry: UTF-16 "LDM metadata partition", zeros after it.
    static const char kName[] = "LDM metadata partition";
    // 64 bytes cover the 22 characters as 44 UTF-16 bytes plus the 20 zero bytes after them.
    const size_t kNameBytes = 64;
    static_assert(kNameBytes <= gpt::entry::kNameUnits * 2, "the compare stays inside the name");
    memset(aSector, 0, sizeof(aSector));
    // Sector 2 starts the GPT entry array, so this looks at the first entry's name.
    if (pDisk->ReadSectors(aSector, GPT_ARRAY_FIRST_SECTOR, 1)) {
        uint8_t aExpected[kNameBytes];
        memset(aExpected, 0, sizeof(aExpected));
        // Each ASCII character becomes a low byte with its high byte left zero, which is the
        // little-endian UTF-16 form.
        for (size_t i = 0; i + 1 < sizeof(kName); ++i)
            aExpected[2 * i] = static_cast<uint8_t>(kName[i]);
        if (memcmp(aSector + gpt::entry::kName, aExpected, kNameBytes) == 0)
            return true;
    }
    memset(aSector, 0, sizeof(aSector));
    // If the GPT test fails, sector 0 is read as an MBR; an unreadable sector 0 means the disk is
    // not dynamic.
    if (!pDisk->ReadSectors(aSector, 0, 1))
        return false;
    // A single entry with the dynamic-disk type is enough.
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        if (aSector[mbr::EntryField(i, mbr::kType)] == mbr::kTypeDynamic)
            return true;
    }
    return false;
}
