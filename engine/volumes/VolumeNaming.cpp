/*
 * Matches the partition entries from the table analysis to the volumes the system has mounted, and
 * writes the system's names into those entries. For each entry, NameVolumes looks in the drive
 * layout for a partition with the same start. It builds the device path from the disk number and
 * that partition number, then asks the mount-point manager for the path's links. ApplyMountPoints
 * turns the links into the entry's volume name, free sectors and drive letter. The two layout
 * forms differ only in byte offsets, so LAYOUT_FORM carries those offsets and one reader serves
 * both forms.
 */
#include "VolumeNaming.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "DiskDevice.h"
#include "DiskTable.h"

namespace {

// Where the fields of one drive-layout form lie.
struct LAYOUT_FORM {
    // Byte offset, from the start of the answer, of the 32-bit partition count.
    size_t nCountOffset;
    // Together with nEntryBytes this fixes where entries lie: entry i begins at nFirstEntry + i *
    // nEntryBytes.
    size_t nFirstEntry;
    size_t nEntryBytes;
    size_t nStartingOffset;  // within an entry, 64-bit
    size_t nPartitionNumber; // within an entry, 32-bit
};

// With 48 header bytes and 144-byte entries, entry 2 of the extended form begins at byte 48 + 2 *
// 144 = 336.
const LAYOUT_FORM kLayoutEx = {rvdplat::drivelayout::ex::kCount, rvdplat::drivelayout::ex::kFirstEntry,
                               rvdplat::drivelayout::ex::kEntryBytes, rvdplat::drivelayout::ex::kStartingOffset,
                               rvdplat::drivelayout::ex::kPartitionNumber};
// With 8 header bytes and 32-byte entries, entry 2 of the legacy form begins at byte 8 + 2 * 32 =
// 72.
const LAYOUT_FORM kLayoutLegacy = {rvdplat::drivelayout::legacy::kCount, rvdplat::drivelayout::legacy::kFirstEntry,
                                   rvdplat::drivelayout::legacy::kEntryBytes,
                                   rvdplat::drivelayout::legacy::kStartingOffset,
                                   rvdplat::drivelayout::legacy::kPartitionNumber};

// The count is the disk stack's own answer, and CDiskDevice::QueryDriveLayout only hands out a
// buffer that holds every entry the count announces.
int FindPartitionNumberIn(const PARTITION_ENTRY* pEntry, const uint8_t* pLayout, const LAYOUT_FORM& form)
{
    // A null entry or layout gives the same -1 as "not listed", so callers see no difference
    // between the two cases.
    if (pEntry == nullptr || pLayout == nullptr)
        return -1;
    const uint32_t nCount = rvd::LoadLE32(pLayout + form.nCountOffset);
    for (uint32_t i = 0; i < nCount; ++i) {
        // The index is widened before the multiplication, so the product is formed in size_t.
        const uint8_t* pItem = pLayout + form.nFirstEntry + static_cast<size_t>(i) * form.nEntryBytes;
        // The division truncates. A StartingOffset of 1,048,576 gives 2048 and matches an entry
        // starting at sector 2048, and the first matching layout entry wins.
        if (rvd::LoadLE64(pItem + form.nStartingOffset) / 512 == pEntry->ullStartSector)
            return static_cast<int>(rvd::LoadLE32(pItem + form.nPartitionNumber));
    }
    return -1;
}

// Each prefix byte is widened through unsigned char to char16_t and compared in place. A prefix
// longer than the text gives false, and an empty prefix gives true.
bool StartsWith(const std::u16string& strText, const char* pszPrefix)
{
    size_t i = 0;
    for (; pszPrefix[i] != '\0'; ++i) {
        if (i >= strText.size() || strText[i] != static_cast<char16_t>(static_cast<unsigned char>(pszPrefix[i])))
            return false;
    }
    return true;
}

const char kVolumeLinkPrefix[] = "\\??\\Volume{";
const char kDosDeviceLinkPrefix[] = "\\DosDevices\\";

// The disk number and the manager are checked only once an entry matches the layout. A list with
// no match therefore returns 1 even when pDisk is null.
int NameVolumes(CDiskDevice* pDisk, const uint8_t* pLayout, const LAYOUT_FORM& form, CPartitionEntryList& entries)
{
    for (PARTITION_ENTRY* pEntry : entries) {
        const int nPartition = FindPartitionNumberIn(pEntry, pLayout, form);
        if (nPartition == -1)
            continue;
        const int nDisk = pDisk != nullptr ? pDisk->GetDiskNumber() : -1;
        if (nDisk == -1)
            return 0;
        // The longest possible path, with both numbers at 4294967295, is 46 characters, so 64
        // bytes hold it with its NUL.
        char szDevice[64];
        snprintf(szDevice, sizeof(szDevice), "\\Device\\Harddisk%u\\Partition%u", static_cast<unsigned>(nDisk),
                 static_cast<unsigned>(nPartition));
        std::u16string strDevice;
        // The path is plain ASCII, so widening each byte gives the same text in UTF-16.
        for (const char* p = szDevice; *p != '\0'; ++p)
            strDevice += static_cast<char16_t>(*p);
        // Without the manager (no rights to it) no partition of this disk can be named.
        if (!rvdplat::MountPointManagerAvailable())
            return 0;
        std::vector<std::u16string> links;
        // A failed query skips only this entry; the remaining entries are still named.
        if (!rvdplat::QueryMountPoints(strDevice, &links))
            continue;
        ApplyMountPoints(pEntry, links);
    }
    return 1;
}

} // namespace

// Links are handled in the order given. Each volume link overwrites the name and free sectors,
// each DosDevices link overwrites the letter, and any other link is ignored.
void ApplyMountPoints(PARTITION_ENTRY* pEntry, const std::vector<std::u16string>& links)
{
    if (pEntry == nullptr)
        return;
    for (const std::u16string& strRaw : links) {
        // A link name ends at its first NUL, whatever length the answer gives it.
        const std::u16string strLink = strRaw.substr(0, strRaw.find(u'\0'));
        if (strLink.empty())
            continue;
        if (StartsWith(strLink, kVolumeLinkPrefix)) {
            // The name is clamped to 150 characters. The 152-character field then always keeps at
            // least two NULs after it.
            const size_t nChars = std::min(strLink.size(), VOLUME_NAME_CHARS);
            // Clearing the field first keeps a shorter name from carrying the tail of an earlier
            // one.
            memset(pEntry->szVolumeName, 0, sizeof(pEntry->szVolumeName));
            memcpy(pEntry->szVolumeName, strLink.data(), nChars * sizeof(char16_t));
            // "\??\" is the manager's own prefix; "\\?\" names the same volume for everyone else.
            pEntry->szVolumeName[1] = u'\\';
            // The root is built from the rewritten name, so it is in "\\?\" form; the trailing
            // backslash makes it the volume's root path.
            std::u16string strRoot(pEntry->szVolumeName, nChars);
            strRoot += u'\\';
            rvdplat::DISK_FREE_SPACE space;
            // The sector size is checked to rule out a division by zero; for example, 1,048,576
            // free bytes at 512 bytes per sector give 2048 free sectors. On failure ullFreeSectors
            // keeps its earlier value.
            if (rvdplat::GetDiskFreeSpace(strRoot, &space) == rvdplat::kWinErrSuccess && pEntry->nBytesPerSector != 0)
                pEntry->ullFreeSectors = space.qwTotalFreeBytes / pEntry->nBytesPerSector;
        } else if (StartsWith(strLink, kDosDeviceLinkPrefix)) {
            // The prefix has 12 characters, so for "\DosDevices\C:" the letter 'C' sits at index
            // 12.
            const size_t nLetter = sizeof(kDosDeviceLinkPrefix) - 1;
            // The mask keeps the character's low byte. A link that is only the prefix sets the
            // letter to 0.
            pEntry->chDriveLetter = nLetter < strLink.size() ? static_cast<char>(strLink[nLetter] & 0xFF) : 0;
        }
    }
}

// Overload resolution picks the offsets by the layout's type; the layout is then read only as raw
// bytes.
int FindPartitionNumber(const PARTITION_ENTRY* pEntry, const DRIVE_LAYOUT_INFORMATION_EX* pLayout)
{
    return FindPartitionNumberIn(pEntry, reinterpret_cast<const uint8_t*>(pLayout), kLayoutEx);
}

int FindPartitionNumber(const PARTITION_ENTRY* pEntry, const DRIVE_LAYOUT_INFORMATION* pLayout)
{
    return FindPartitionNumberIn(pEntry, reinterpret_cast<const uint8_t*>(pLayout), kLayoutLegacy);
}

// Same walk as NameVolumesFromLayout, using the extended form's offsets.
int NameVolumesFromLayoutEx(CDiskDevice* pDisk, const DRIVE_LAYOUT_INFORMATION_EX* pLayout,
                            CPartitionEntryList& entries)
{
    return NameVolumes(pDisk, reinterpret_cast<const uint8_t*>(pLayout), kLayoutEx, entries);
}

int NameVolumesFromLayout(CDiskDevice* pDisk, const DRIVE_LAYOUT_INFORMATION* pLayout, CPartitionEntryList& entries)
{
    return NameVolumes(pDisk, reinterpret_cast<const uint8_t*>(pLayout), kLayoutLegacy, entries);
}
