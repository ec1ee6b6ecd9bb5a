/*
 * Checks and reads INDX blocks, RCRD log pages and the entries of a resident $INDEX_ROOT.
 * IsValidIndexBlock checks a block's signature, sizes and update sequence layout.
 * VerifyIndexBlockFixups, ApplyIndexBlockFixups and RestoreIndexBlockFixups each build on it.
 * ValidateIndexBlock applies the fix-ups, walks the entries with CheckIndexEntries and then
 * restores the block. The entry checks require every checked entry to share its first 8 key bytes
 * with the first entry and to have an allocated size no smaller than its real size.
 * GetFolderNumberFromIndexRoot applies the same sharing rule to a root and returns the common
 * parent reference.
 */
#include "NTFSIndexRecord.h"

#include "ByteOrder.h"
#include "NTFSFileRecord.h"
#include "NTFSLayout.h"

using namespace ntfs::indx;

namespace {

uint16_t UpdateSequenceCount(const uint8_t* pBlock)
{
    return rvd::LoadLE16(pBlock + kUpdateSequenceCount);
}

uint16_t UpdateSequenceOffset(const uint8_t* pBlock)
{
    return rvd::LoadLE16(pBlock + kUpdateSequenceOffset);
}

// The end of the entry area, bounded by the block.
size_t EntryAreaEnd(const uint8_t* pBlock, size_t nSize)
{
    // Bytes in use count from the index header. The sum is taken in 64 bits so a large field
    // cannot wrap before it is clamped to nSize.
    const uint64_t ullEnd = static_cast<uint64_t>(kIndexHeader) + rvd::LoadLE32(pBlock + kBytesInUse);
    return ullEnd < nSize ? static_cast<size_t>(ullEnd) : nSize;
}

// Entry check of a block whose fix-ups are applied. An entry shorter than its own fixed header
// ends the walk, a zero length included: stepping by it would never move on.
bool CheckIndexEntries(const uint8_t* pBlock, size_t nSize)
{
    const size_t nEnd = EntryAreaEnd(pBlock, nSize);
    const uint64_t ullFirst = static_cast<uint64_t>(kIndexHeader) + rvd::LoadLE32(pBlock + kFirstEntry);
    // A first entry at or past the end leaves nothing to check, and the block passes.
    if (ullFirst >= nEnd)
        return true;
    size_t nPos = static_cast<size_t>(ullFirst);
    const size_t nFirst = nPos;
    while (nPos < nEnd) {
        // A tail too short for an entry header passes instead of failing.
        if (nEnd - nPos < kEntryHeaderBytes)
            return true;
        const uint8_t* pEntry = pBlock + nPos;
        const size_t nLength = rvd::LoadLE16(pEntry + kEntryLength);
        const uint16_t wFlags = rvd::LoadLE16(pEntry + kEntryFlags);
        // The last entry ends the walk before its length or key is read.
        if (wFlags & NTFS_INDEX_ENTRY_LAST)
            return true;
        if (nLength < kEntryHeaderBytes)
            return true;
        // Only entries whose flags equal exactly NTFS_INDEX_ENTRY_SUBNODE skip the key checks.
        // Every other flag value is checked.
        if (wFlags != NTFS_INDEX_ENTRY_SUBNODE) {
            // The key fields must lie inside the entry and the area; so must the first
            // entry's parent reference that they are compared with.
            const size_t nEntryEnd = nLength < nEnd - nPos ? nPos + nLength : nEnd;
            if (nPos + kEntryHeaderBytes + kKeySizeFieldsBytes > nEntryEnd)
                return false;
            if (nFirst + kEntryHeaderBytes + 8 > nEnd)
                return false;
            const uint8_t* pKey = pEntry + kEntryHeaderBytes;
            if (rvd::LoadLE64(pKey + kKeyAllocatedSize) < rvd::LoadLE64(pKey + kKeyRealSize))
                return false;
            // Every checked entry's first 8 key bytes must equal those of the block's first entry,
            // so one block holds keys of a single parent.
            if (rvd::LoadLE64(pKey) != rvd::LoadLE64(pBlock + nFirst + kEntryHeaderBytes))
                return false;
        }
        // nLength is at least the entry header size at this point, so the walk always moves
        // forward.
        nPos += nLength;
    }
    return true;
}

} // namespace

bool IsValidIndexBlock(const uint8_t* pBlock, size_t nSize)
{
    if (pBlock == nullptr || nSize < kIndexBlockHeaderBytes || rvd::LoadLE32(pBlock) != NTFS_INDX_SIGNATURE)
        return false;
    const uint32_t nAllocated = rvd::LoadLE32(pBlock + kBytesAllocated);
    const uint32_t nInUse = rvd::LoadLE32(pBlock + kBytesInUse);
    const size_t nCount = UpdateSequenceCount(pBlock);
    const size_t nOffset = UpdateSequenceOffset(pBlock);
    // The allocated bytes must fit the buffer, and the bytes in use must fit the allocation.
    if (nSize < nAllocated || nAllocated < nInUse)
        return false;
    // The count is the sequence number plus one word per sector. A count of 0 holds no number, and
    // the count - 1 protected sectors must fit in nSize.
    if (nCount > kMaxUpdateSequenceCount || nCount == 0 || nSize / NTFS_FIXUP_STRIDE < nCount - 1)
        return false;
    // The count must equal the number of 512-byte sectors covered by the allocated size plus
    // kIndexHeader, plus one. The sum is taken in 64 bits and truncated to 16 bits before the
    // comparison.
    const uint16_t wExpected = static_cast<uint16_t>((static_cast<uint64_t>(nAllocated) + kIndexHeader) / 512);
    if (nCount != static_cast<size_t>(static_cast<uint16_t>(wExpected + 1)))
        return false;
    if (nOffset < kMinUpdateSequenceOffset || nOffset > kMaxUpdateSequenceOffset)
        return false;
    // The whole array, at two bytes per entry, must lie inside the buffer.
    return nOffset + 2 * nCount <= nSize;
}

bool VerifyIndexBlockFixups(const uint8_t* pBlock, size_t nSize)
{
    if (!IsValidIndexBlock(pBlock, nSize))
        return false;
    const size_t nCount = UpdateSequenceCount(pBlock);
    // The array's first word is the update sequence number that every protected sector must end
    // with.
    const uint16_t wNumber = rvd::LoadLE16(pBlock + UpdateSequenceOffset(pBlock));
    // Example: a count of 9 covers 8 sectors, whose last words lie at 510, 1022 and so on up to
    // 4094.
    for (size_t i = 0; i + 1 < nCount; ++i)
        if (rvd::LoadLE16(pBlock + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2) != wNumber)
            return false;
    return true;
}

bool ApplyIndexBlockFixups(uint8_t* pBlock, size_t nSize)
{
    if (!VerifyIndexBlockFixups(pBlock, nSize))
        return false;
    const size_t nCount = UpdateSequenceCount(pBlock);
    const uint8_t* pArray = pBlock + UpdateSequenceOffset(pBlock);
    for (size_t i = 0; i + 1 < nCount; ++i)
        rvd::StoreLE16(pBlock + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2, rvd::LoadLE16(pArray + 2 * (i + 1)));
    return true;
}

void RestoreIndexBlockFixups(uint8_t* pBlock, size_t nSize)
{
    if (!IsValidIndexBlock(pBlock, nSize))
        return;
    const size_t nCount = UpdateSequenceCount(pBlock);
    uint8_t* pArray = pBlock + UpdateSequenceOffset(pBlock);
    const uint16_t wNumber = rvd::LoadLE16(pArray);
    for (size_t i = 0; i + 1 < nCount; ++i) {
        uint8_t* pWord = pBlock + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2;
        // Each sector's current last word is saved back into the array before the number is
        // written over it, so Apply followed by Restore gives back the original bytes.
        rvd::StoreLE16(pArray + 2 * (i + 1), rvd::LoadLE16(pWord));
        rvd::StoreLE16(pWord, wNumber);
    }
}

bool ValidateIndexBlock(uint8_t* pBlock, size_t nSize)
{
    if (!IsValidIndexBlock(pBlock, nSize) || !ApplyIndexBlockFixups(pBlock, nSize))
        return false;
    const bool bValid = CheckIndexEntries(pBlock, nSize);
    // The block is restored whatever the verdict, so the caller's bytes are as they were once a
    // block that passed the header check returns.
    RestoreIndexBlockFixups(pBlock, nSize);
    return bValid;
}

uint64_t GetIndexBlockParent(const uint8_t* pBlock, size_t nSize)
{
    if (pBlock == nullptr || nSize < kIndexBlockHeaderBytes)
        return NTFS_NO_RECORD_NUMBER;
    const uint64_t ullKey =
        static_cast<uint64_t>(kIndexHeader) + rvd::LoadLE32(pBlock + kFirstEntry) + kEntryHeaderBytes;
    // The parent is the first 6 bytes of the first entry's key, read from the bytes as they lie. A
    // key past the buffer gives NTFS_NO_RECORD_NUMBER.
    if (ullKey + 6 > nSize)
        return NTFS_NO_RECORD_NUMBER;
    return rvd::LoadLE48(pBlock + ullKey);
}

uint64_t GetIndexBlockVCN(const uint8_t* pBlock, size_t nSize)
{
    // A buffer too short for the field gives 0, which cannot be told apart from a stored VCN of 0.
    if (pBlock == nullptr || nSize < kBlockVcn + 8)
        return 0;
    return rvd::LoadLE64(pBlock + kBlockVcn);
}

bool IsRCRDPage(const uint8_t* pPage, size_t nSize)
{
    return pPage != nullptr && nSize >= 4 && rvd::LoadLE32(pPage) == NTFS_RCRD_SIGNATURE;
}

bool IsValidRCRDPage(const uint8_t* pPage, size_t nSize)
{
    if (!IsRCRDPage(pPage, nSize) || nSize < NTFS_RCRD_PAGE_BYTES)
        return false;
    // RCRD pages must use one fixed update sequence offset and one fixed count; any other value
    // rejects the page.
    if (rvd::LoadLE16(pPage + kUpdateSequenceOffset) != kRcrdUpdateSequenceOffset ||
        rvd::LoadLE16(pPage + kUpdateSequenceCount) != kRcrdUpdateSequenceCount)
        return false;
    const uint16_t wNumber = rvd::LoadLE16(pPage + kRcrdUpdateSequenceOffset);
    // Every 512-byte sector of the page must end with the sequence number. The page is only
    // checked, never changed.
    for (size_t i = 0; i < NTFS_RCRD_PAGE_BYTES / NTFS_FIXUP_STRIDE; ++i)
        if (rvd::LoadLE16(pPage + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2) != wNumber)
            return false;
    return true;
}

uint64_t GetFolderNumberFromIndexRoot(const uint8_t* pAttr, size_t nRoom)
{
    // nRoom of at least 8 makes the length field readable before that field is compared with
    // nRoom.
    if (pAttr == nullptr || nRoom < 8 || GetAttributeLength(pAttr) > nRoom || !IsAttributeResident(pAttr))
        return NTFS_NO_RECORD_NUMBER;
    uint32_t nValueLength = 0;
    const uint8_t* pValue = GetResidentValue(pAttr, &nValueLength);
    if (pValue == nullptr || nValueLength < kRootHeaderBytes)
        return NTFS_NO_RECORD_NUMBER;
    const uint8_t* pHeader = pValue + kRootIndexHeader;
    const uint64_t ullFirst = rvd::LoadLE32(pHeader + kHeaderFirstEntry);
    const uint64_t ullInUse = rvd::LoadLE32(pHeader + kHeaderBytesInUse);
    // The entries in use must fit in the value after the root's index header and must hold at
    // least one entry header.
    if (nValueLength < ullInUse + kRootIndexHeader || ullInUse < kEntryHeaderBytes)
        return NTFS_NO_RECORD_NUMBER;
    // Positions count from the index header; an entry is looked at only while a whole entry
    // header is left before the end of the entries in use.
    const uint64_t ullLimit = ullInUse - kEntryHeaderBytes;
    const uint64_t ullValueRoom = nValueLength - kRootIndexHeader;
    uint64_t ullParent = NTFS_NO_RECORD_NUMBER;
    bool bSeen = false;
    for (uint64_t ullPos = ullFirst; ullPos < ullLimit;) {
        const uint8_t* pEntry = pHeader + ullPos;
        const uint64_t ullLength = rvd::LoadLE16(pEntry + kEntryLength);
        const uint16_t wFlags = rvd::LoadLE16(pEntry + kEntryFlags);
        // Only flags equal to NTFS_INDEX_ENTRY_LAST end the walk. An entry shorter than its header
        // also ends it, because stepping by its length would not move past it.
        if (ullLength < kEntryHeaderBytes || wFlags == NTFS_INDEX_ENTRY_LAST)
            break;
        // The key's fields up to the name length must lie inside the entry and the value.
        const uint64_t ullEntryEnd = ullPos + ullLength < ullValueRoom ? ullPos + ullLength : ullValueRoom;
        if (ullPos + kEntryHeaderBytes + kKeyNameLength + 1 > ullEntryEnd)
            break;
        const uint8_t* pKey = pEntry + kEntryHeaderBytes;
        // A non-subnode key with an empty name, or with an allocated size below its real size,
        // ends the walk and keeps the parent found so far.
        if (wFlags != NTFS_INDEX_ENTRY_SUBNODE &&
            (pKey[kKeyNameLength] == 0 || rvd::LoadLE64(pKey + kKeyAllocatedSize) < rvd::LoadLE64(pKey + kKeyRealSize)))
            break;
        const uint64_t ullEntryParent = rvd::LoadLE48(pKey);
        // The first entry fixes the parent, and any later entry with a different parent makes the
        // whole answer NTFS_NO_RECORD_NUMBER.
        if (!bSeen) {
            ullParent = ullEntryParent;
            bSeen = true;
        } else if (ullEntryParent != ullParent) {
            return NTFS_NO_RECORD_NUMBER;
        }
        ullPos += ullLength;
    }
    // A root with no readable entries gives NTFS_NO_RECORD_NUMBER.
    return bSeen ? ullParent : NTFS_NO_RECORD_NUMBER;
}
