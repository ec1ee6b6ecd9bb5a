/*
 * Decodes GPT partition entries and names their type GUIDs. ReadGptEntry turns a raw 128-byte
 * entry into a GPT_ENTRY, GuidToString renders its type GUID as upper-case text, and FindGptType
 * matches that text row by row against the static table. Lookups therefore depend on the table's
 * text being upper-case, unbraced and 36 characters long. IsKnownGptType filters lookup results by
 * row id, while IsUnusedGptEntry spots zeroed slots without any lookup.
 */
#include "GptPartitionType.h"

#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "PartitionTableLayout.h"

// The published type GUIDs of the UEFI scheme and of the systems named.
const GPT_PARTITION_TYPE g_GptPartitionTypes[GPT_PARTITION_TYPE_COUNT] = {
    {1, "MBR partition scheme", "024DEE41-33E7-11D3-9D69-0008C781F39F"},
    {2, "EFI System partition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    {3, "BIOS Boot partition", "21686148-6449-6E6F-744E-656564454649"},
    {4, "Microsoft Reserved Partition", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE"},
    {5, "Basic data partition", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
    {6, "Logical Disk Manager metadata partition", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"},
    {7, "Logical Disk Manager data partition", "AF9B60A0-1431-4F62-BC68-3311714A69AD"},
    {8, "Windows Recovery Environment", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"},
    {9, "IBM General Parallel File System (GPFS) partition", "37AFFC90-EF7D-4E96-91C3-2D7AE055B174"},
    {10, "Data partition", "75894C1E-3AEB-11D3-B7C1-7B03A0000000"},
    {11, "Service Partition", "E2A1E728-32E3-11D6-A682-7B03A0000000"},
    {12, "Linux filesystem data", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
    {13, "RAID partition", "A19D880F-05FC-4D3B-A006-743F0F84911E"},
    {14, "Swap partition", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
    {15, "Logical Volume Manager (LVM) partition", "E6D6D379-F507-44C2-A23C-238F2A3DF928"},
    {16, "Reserved", "8DA63339-0007-60C0-C436-083AC8230908"},
    {17, "Boot partition", "83BD6B9D-7F41-11DC-BE0B-001560B84F0F"},
    {18, "Data partition", "516E7CB4-6ECF-11D6-8FF8-00022D09712B"},
    {19, "Swap partition", "516E7CB5-6ECF-11D6-8FF8-00022D09712B"},
    {20, "Unix File System (UFS) partition", "516E7CB6-6ECF-11D6-8FF8-00022D09712B"},
    {21, "Vinum volume manager partition", "516E7CB8-6ECF-11D6-8FF8-00022D09712B"},
    {22, "ZFS partition", "516E7CBA-6ECF-11D6-8FF8-00022D09712B"},
    {23, "Hierarchical File System Plus (HFS+) partition", "48465300-0000-11AA-AA11-00306543ECAC"},
    {24, "Apple UFS", "55465300-0000-11AA-AA11-00306543ECAC"},
    {25, "ZFS", "6A898CC3-1DD2-11B2-99A6-080020736631"},
    {26, "Apple RAID partition", "52414944-0000-11AA-AA11-00306543ECAC"},
    {27, "Apple RAID partition, offline", "52414944-5F4F-11AA-AA11-00306543ECAC"},
    {28, "Apple Boot partition", "426F6F74-0000-11AA-AA11-00306543ECAC"},
    {29, "Apple Label", "4C616265-6C00-11AA-AA11-00306543ECAC"},
    {30, "Apple TV Recovery partition", "5265636F-7665-11AA-AA11-00306543ECAC"},
    {31, "Boot partition", "6A82CB45-1DD2-11B2-99A6-080020736631"},
    {32, "Root partition", "6A85CF4D-1DD2-11B2-99A6-080020736631"},
    {33, "Swap partition", "6A87C46F-1DD2-11B2-99A6-080020736631"},
    {34, "Backup partition", "6A8B642B-1DD2-11B2-99A6-080020736631"},
    {35, "/usr partition", "6A898CC3-1DD2-11B2-99A6-080020736631"},
    {36, "/var partition", "6A8EF2E9-1DD2-11B2-99A6-080020736631"},
    {37, "/home partition", "6A90BA39-1DD2-11B2-99A6-080020736631"},
    {38, "Alternate sector", "6A9283A5-1DD2-11B2-99A6-080020736631"},
    {39, "Reserved partition", "6A945A3B-1DD2-11B2-99A6-080020736631"},
    {40, "Reserved partition", "6A9630D1-1DD2-11B2-99A6-080020736631"},
    {41, "Reserved partition", "6A980767-1DD2-11B2-99A6-080020736631"},
    {42, "Reserved partition", "6A96237F-1DD2-11B2-99A6-080020736631"},
    {43, "Reserved partition", "6A8D2AC7-1DD2-11B2-99A6-080020736631"},
    {44, "Swap partition", "49F48D32-B10E-11DC-B99B-0019D1879648"},
    {45, "FFS partition", "49F48D5A-B10E-11DC-B99B-0019D1879648"},
    {46, "LFS partition", "49F48D82-B10E-11DC-B99B-0019D1879648"},
    {47, "RAID partition", "49F48DAA-B10E-11DC-B99B-0019D1879648"},
    {48, "Concatenated partition", "2DB519C4-B10F-11DC-B99B-0019D1879648"},
    {49, "Encrypted partition", "2DB519EC-B10F-11DC-B99B-0019D1879648"},
    {50, "ChromeOS kernel", "FE3A2A5D-4F32-41A7-B725-ACCC3285A309"},
    {51, "ChromeOS rootfs", "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC"},
    {52, "ChromeOS future use", "2E0A753D-9E48-43B0-8337-B15192CB1B5E"},
};

bool ReadGptEntry(const uint8_t* pData, size_t nSize, GPT_ENTRY* pEntry)
{
    // Cleared first so that a false return leaves a zeroed entry, which IsUnusedGptEntry then
    // reports as an unused slot.
    memset(pEntry, 0, sizeof(*pEntry));
    if (pData == nullptr || nSize < gpt::entry::kBytes)
        return false;
    using namespace gpt::entry;
    // Data4 is copied as raw bytes, so its size must match the span read from the entry; the
    // static_assert stops a build where the struct and the layout constants disagree.
    static_assert(sizeof(pEntry->typeGuid.Data4) == kTypeGuidData4Bytes, "GUID's last part");
    // The first three GUID parts are stored little-endian and are brought into host order here,
    // while Data4 keeps its on-disk byte order; GuidToString prints them the same way, so the text
    // comes out in the usual GUID form.
    pEntry->typeGuid.Data1 = rvd::LoadLE32(pData + kTypeGuid);
    pEntry->typeGuid.Data2 = rvd::LoadLE16(pData + kTypeGuidData2);
    pEntry->typeGuid.Data3 = rvd::LoadLE16(pData + kTypeGuidData3);
    memcpy(pEntry->typeGuid.Data4, pData + kTypeGuidData4, kTypeGuidData4Bytes);
    // First and last LBA are little-endian 64-bit sector numbers; the last is inclusive, so a
    // one-sector partition has equal values.
    pEntry->ullFirstLba = rvd::LoadLE64(pData + kFirstLba);
    pEntry->ullLastLba = rvd::LoadLE64(pData + kLastLba);
    return true;
}

void GuidToString(const DISK_GUID& guid, char szOut[37])
{
    // 36 characters plus the terminator fill the 37-byte buffer exactly. Example: Data1 0x12,
    // Data2 0xAB, Data3 0x1 and Data4 all 0xFF give 00000012-00AB-0001-FFFF-FFFFFFFFFFFF,
    // upper-case to match the table.
    snprintf(szOut, 37, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
             static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1],
             guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

const GPT_PARTITION_TYPE* FindGptType(const GPT_ENTRY& entry)
{
    char szGuid[37];
    GuidToString(entry.typeGuid, szGuid);
    // Linear scan over all 52 rows in table order, so the first matching row wins when the table
    // holds a GUID twice.
    for (size_t i = 0; i < GPT_PARTITION_TYPE_COUNT; ++i) {
        // Only the 36 text characters are compared, byte for byte, so the match relies on both
        // sides being upper-case.
        if (memcmp(szGuid, g_GptPartitionTypes[i].szGuid, 36) == 0)
            return &g_GptPartitionTypes[i];
    }
    // A zero GUID renders as all-zero text, which no row holds, so unused slots also end here.
    return nullptr;
}

bool IsKnownGptType(const GPT_ENTRY& entry)
{
    const GPT_PARTITION_TYPE* pType = FindGptType(entry);
    // Rows with id 1 to 4 are found but still reported as not known; a GUID absent from the table
    // is not known either.
    return pType != nullptr && pType->nId > 4;
}

bool IsUnusedGptEntry(const GPT_ENTRY& entry)
{
    // Tests the fields directly instead of going through FindGptType, so no text is built; all 16
    // GUID bytes must be zero.
    static const uint8_t kZero[8] = {};
    return entry.typeGuid.Data1 == 0 && entry.typeGuid.Data2 == 0 && entry.typeGuid.Data3 == 0 &&
           memcmp(entry.typeGuid.Data4, kZero, sizeof(kZero)) == 0;
}
