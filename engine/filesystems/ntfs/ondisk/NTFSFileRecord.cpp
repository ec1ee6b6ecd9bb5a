/*
 * Reads NTFS FILE records in place: header checks, update-sequence (fix-up) handling, a bounded
 * walk over the attributes, attribute validation and field getters. A caller holding the raw bytes
 * checks the header, applies the fix-ups so that the last word of each stride holds its real data,
 * reads the attributes, and restores the fix-ups to get the buffer back as read. IsValidFileRecord
 * performs exactly that round trip. No state is shared: every function works on the buffer it is
 * given. Attribute getters read through the AttrU helpers, which return 0 for any field lying past
 * the attribute's declared length.
 */
#include "NTFSFileRecord.h"

#include "ByteOrder.h"
#include "Charset.h"
#include "NTFSLayout.h"
#include "NTFSRunList.h"

using namespace ntfs::record;

namespace {

bool HasHeader(const uint8_t* pRecord, size_t nLength)
{
    return pRecord != nullptr && nLength >= NTFS_FILE_RECORD_HEADER_BYTES;
}

// The attribute's field of nWidth bytes at nOffset lies inside its declared length.
bool Inside(const uint8_t* pAttr, size_t nOffset, size_t nWidth)
{
    // Checks only against the attribute's own length field, not against the buffer the attribute
    // sits in.
    return nOffset + nWidth <= GetAttributeLength(pAttr);
}

uint16_t AttrU16(const uint8_t* pAttr, size_t nOffset)
{
    return Inside(pAttr, nOffset, 2) ? rvd::LoadLE16(pAttr + nOffset) : 0;
}

uint32_t AttrU32(const uint8_t* pAttr, size_t nOffset)
{
    return Inside(pAttr, nOffset, 4) ? rvd::LoadLE32(pAttr + nOffset) : 0;
}

uint64_t AttrU64(const uint8_t* pAttr, size_t nOffset)
{
    return Inside(pAttr, nOffset, 8) ? rvd::LoadLE64(pAttr + nOffset) : 0;
}

uint8_t AttrU8(const uint8_t* pAttr, size_t nOffset)
{
    return Inside(pAttr, nOffset, 1) ? pAttr[nOffset] : 0;
}

// Calls fnVisit(attribute, room) for each attribute of the walk, until it returns false.
// bStopAtEnd: stop at the end marker. The room is what is left of the area after the
// attribute's start; an attribute whose length runs past it ends the walk unvisited.
template <class FVisit>
void WalkAttributes(const uint8_t* pRecord, size_t nLength, bool bStopAtEnd, FVisit fnVisit)
{
    // The walk starts at the header's first-attribute offset. It ends at the smaller of
    // bytes-in-use and the buffer length.
    const size_t nEnd = GetAttributeAreaEnd(pRecord, nLength);
    size_t nPos = GetFirstAttributeOffset(pRecord, nLength);
    // The type and length fields must lie inside the area before they are loaded.
    while (nPos + kAttributeTypeAndLength <= nEnd) {
        const uint8_t* pAttr = pRecord + nPos;
        const uint32_t nType = rvd::LoadLE32(pAttr);
        const uint32_t nAttrLength = rvd::LoadLE32(pAttr + kAttrLength);
        if (bStopAtEnd && nType == NTFS_ATTR_END)
            return;
        // The test is written as a difference so that it cannot overflow. The loop condition keeps
        // nPos at or below nEnd.
        if (nAttrLength > nEnd - nPos)
            return;
        if (!fnVisit(pAttr, nEnd - nPos))
            return;
        // A zero length would never advance the position, so the walk ends after visiting that
        // attribute.
        if (nAttrLength == 0)
            return;
        nPos += nAttrLength;
    }
}

// $FILE_NAME name spaces: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS.
const uint8_t kNamespacePosix = 0;

// A POSIX name (what Linux's ntfs-3g writes) may hold every unit but NUL and '/'. The Win32
// and DOS name spaces also forbid " * : < > ? \ |, and a name breaking that rule marks a
// damaged record; the complete scan relies on it to tell FILE records of Windows volumes from
// look-alike bytes. A name space byte past 3 is itself damage and gets the strict rule.
bool IsFileNameUnitAllowed(uint16_t c, uint8_t byNamespace)
{
    // Only name space 0 gets the POSIX rule. Every other byte, including values past 3, gets the
    // Windows rule.
    if (byNamespace == kNamespacePosix)
        return c != '/';
    return !rvd::IsWindowsForbiddenNameChar(c);
}

} // namespace

bool IsFileRecordHeader(const uint8_t* pRecord, size_t nLength)
{
    if (!HasHeader(pRecord, nLength) || rvd::LoadLE32(pRecord) != NTFS_FILE_SIGNATURE)
        return false;
    const size_t nCount = rvd::LoadLE16(pRecord + kUpdateSequenceCount);
    const size_t nOffset = rvd::LoadLE16(pRecord + kUpdateSequenceOffset);
    if (nCount > kMaxUpdateSequenceCount)
        return false;
    // Entries after the first each cover one stride, so nCount - 1 may not exceed the number of
    // whole strides in the buffer. For example, a 1024-byte record with a 512-byte stride allows
    // nCount up to 3.
    if (nCount > 0 && nCount - 1 > nLength / NTFS_FIXUP_STRIDE)
        return false;
    if (nOffset < kMinUpdateSequenceOffset || nOffset > kMaxUpdateSequenceOffset)
        return false;
    // The array itself must lie inside the record (it can pass the end of a record under 512
    // bytes).
    return nOffset + 2 * nCount <= nLength;
}

bool VerifyFixups(const uint8_t* pRecord, size_t nLength)
{
    if (!IsFileRecordHeader(pRecord, nLength))
        return false;
    const size_t nCount = rvd::LoadLE16(pRecord + kUpdateSequenceCount);
    // A count of 0 or 1 protects no stride, so there is nothing to compare.
    if (nCount < 2)
        return true;
    const uint8_t* pArray = pRecord + rvd::LoadLE16(pRecord + kUpdateSequenceOffset);
    const uint16_t wNumber = rvd::LoadLE16(pArray);
    // The last word of each stride must equal array entry 0. Any mismatch fails verification.
    for (size_t i = 0; i + 1 < nCount; ++i)
        if (rvd::LoadLE16(pRecord + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2) != wNumber)
            return false;
    return true;
}

bool ApplyFixups(uint8_t* pRecord, size_t nLength)
{
    // Verifies before changing anything, so a record whose strides disagree is left byte for byte
    // as it was.
    return VerifyFixups(pRecord, nLength) && ApplyFixupsUnchecked(pRecord, nLength);
}

bool ApplyFixupsUnchecked(uint8_t* pRecord, size_t nLength)
{
    if (!IsFileRecordHeader(pRecord, nLength))
        return false;
    const size_t nCount = rvd::LoadLE16(pRecord + kUpdateSequenceCount);
    const uint8_t* pArray = pRecord + rvd::LoadLE16(pRecord + kUpdateSequenceOffset);
    // Array entry i + 1 holds the true last word of stride i. For example, stride 0 is restored
    // from array offset 2.
    for (size_t i = 0; i + 1 < nCount; ++i)
        rvd::StoreLE16(pRecord + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2, rvd::LoadLE16(pArray + 2 * (i + 1)));
    return true;
}

void RestoreFixups(uint8_t* pRecord, size_t nLength)
{
    // Does the inverse of ApplyFixupsUnchecked: it saves each stride's current last word back into
    // the array and then writes the sequence number in its place. Applying and then restoring
    // therefore returns the bytes as read.
    if (!IsFileRecordHeader(pRecord, nLength))
        return;
    const size_t nCount = rvd::LoadLE16(pRecord + kUpdateSequenceCount);
    uint8_t* pArray = pRecord + rvd::LoadLE16(pRecord + kUpdateSequenceOffset);
    const uint16_t wNumber = nCount > 0 ? rvd::LoadLE16(pArray) : 0;
    for (size_t i = 0; i + 1 < nCount; ++i) {
        uint8_t* pWord = pRecord + i * NTFS_FIXUP_STRIDE + NTFS_FIXUP_STRIDE - 2;
        rvd::StoreLE16(pArray + 2 * (i + 1), rvd::LoadLE16(pWord));
        rvd::StoreLE16(pWord, wNumber);
    }
}

bool IsValidFileRecord(uint8_t* pRecord, size_t nLength)
{
    if (!IsFileRecordHeader(pRecord, nLength))
        return false;
    // When verification fails, validation still runs on the raw bytes. The restore runs only when
    // the apply changed the bytes, so the buffer always ends as it began.
    const bool bApplied = ApplyFixups(pRecord, nLength);
    const bool bValid = ValidateAttributes(pRecord, nLength);
    if (bApplied)
        RestoreFixups(pRecord, nLength);
    return bValid;
}

size_t GetAttributeAreaEnd(const uint8_t* pRecord, size_t nLength)
{
    if (!HasHeader(pRecord, nLength))
        return 0;
    const size_t nInUse = rvd::LoadLE32(pRecord + kBytesInUse);
    // Clamped so that a bytes-in-use value larger than the buffer cannot carry the walk past the
    // buffer's end.
    return nInUse < nLength ? nInUse : nLength;
}

const uint8_t* FindAttribute(const uint8_t* pRecord, size_t nLength, uint32_t nType, int nIndex)
{
    const uint8_t* pFound = nullptr;
    if (nIndex < 0)
        return nullptr;
    WalkAttributes(pRecord, nLength, true, [&](const uint8_t* pAttr, size_t) {
        // nIndex counts down over matches of nType only, because the decrement is evaluated only
        // when the type matches. For example, nIndex 1 returns the second attribute of that type.
        if (rvd::LoadLE32(pAttr) == nType && nIndex-- == 0) {
            pFound = pAttr;
            return false;
        }
        return true;
    });
    return pFound;
}

uint8_t* FindAttribute(uint8_t* pRecord, size_t nLength, uint32_t nType, int nIndex)
{
    return const_cast<uint8_t*>(FindAttribute(static_cast<const uint8_t*>(pRecord), nLength, nType, nIndex));
}

int CountAttributes(const uint8_t* pRecord, size_t nLength, uint32_t nType)
{
    int nCount = 0;
    // Does not stop at the end-marker type. The walk ends only at a zero length, a length running
    // past the area, or the end of the area.
    WalkAttributes(pRecord, nLength, false, [&](const uint8_t* pAttr, size_t) {
        if (rvd::LoadLE32(pAttr) == nType)
            ++nCount;
        return true;
    });
    return nCount;
}

int DeclaredSectorsPerCluster(const uint8_t* pRecord, size_t nLength)
{
    // The non-resident header up to the allocated size, which the count needs.
    const size_t kHeaderBytes = kAllocatedSize + 8;
    int nDeclared = 0;
    bool bList = false;
    WalkAttributes(pRecord, nLength, true, [&](const uint8_t* pAttr, size_t nRoom) {
        // Meeting an $ATTRIBUTE_LIST ends the walk and makes the result 0, whatever was counted
        // before it.
        if (rvd::LoadLE32(pAttr) == NTFS_ATTR_ATTRIBUTE_LIST) {
            bList = true;
            return false;
        }
        // Counts only non-resident attributes that start at VCN 0 and whose header reaches the
        // allocated size.
        if (nRoom < kHeaderBytes || rvd::LoadLE32(pAttr + kAttrLength) < kHeaderBytes || IsAttributeResident(pAttr) ||
            GetFirstVcn(pAttr) != 0)
            return true;
        const uint64_t ullLastVcn = GetLastVcn(pAttr);
        const uint64_t ullAllocated = GetAllocatedSize(pAttr);
        // Clusters are counted in 48 bits at most; anything larger is no volume's.
        if (ullLastVcn >= (1ull << 48) || ullAllocated == 0)
            return true;
        // Dividing the allocated size by (clusters x 512) gives sectors per cluster. For example,
        // last VCN 3 and allocated size 16384 give 16384 / 2048 = 8.
        const uint64_t ullUnits = (ullLastVcn + 1) * 512;
        if (ullAllocated % ullUnits != 0)
            return true;
        const uint64_t ullSectors = ullAllocated / ullUnits;
        // A result that is not a power of two up to 4096 is skipped; it is not counted as a
        // conflict.
        if (ullSectors > 4096 || (ullSectors & (ullSectors - 1)) != 0)
            return true;
        if (nDeclared == 0) {
            nDeclared = static_cast<int>(ullSectors);
        } else if (nDeclared != static_cast<int>(ullSectors)) {
            nDeclared = -1;
            return false;
        }
        return true;
    });
    // Returns 0 when nothing qualified or a list was met, -1 on disagreement, and otherwise the
    // count the attributes share.
    return bList ? 0 : nDeclared;
}

bool ValidateAttributes(const uint8_t* pRecord, size_t nLength)
{
    if (!HasHeader(pRecord, nLength))
        return false;
    const size_t nEnd = GetAttributeAreaEnd(pRecord, nLength);
    size_t nPos = GetFirstAttributeOffset(pRecord, nLength);
    // Unlike WalkAttributes, an attribute whose length runs past the area fails validation here
    // instead of quietly ending the walk.
    while (nPos + kAttributeTypeAndLength <= nEnd) {
        const uint8_t* pAttr = pRecord + nPos;
        if (rvd::LoadLE32(pAttr) == NTFS_ATTR_END)
            return true;
        const uint32_t nAttrLength = rvd::LoadLE32(pAttr + kAttrLength);
        // A zero length ends validation with success, since the loop could not advance past it.
        if (nAttrLength == 0)
            return true;
        const size_t nRoom = nEnd - nPos;
        if (!IsValidAttribute(pAttr, nRoom))
            return false;
        if (rvd::LoadLE32(pAttr) == NTFS_ATTR_FILE_NAME && !IsValidFileNameAttribute(pAttr, nRoom))
            return false;
        nPos += nAttrLength;
    }
    return true;
}

bool IsValidAttribute(const uint8_t* pAttr, size_t nRoom)
{
    if (pAttr == nullptr || nRoom < kMinAttributeRoom)
        return false;
    const size_t nLength = rvd::LoadLE32(pAttr + kAttrLength);
    if (nRoom < nLength)
        return false;
    if (pAttr[kAttrNonResident] == 0) {
        if (nLength < kResidentHeaderBytes)
            return false;
        // Added in 64 bits, so a large value length cannot wrap around and slip past the check.
        return static_cast<uint64_t>(rvd::LoadLE16(pAttr + kResidentValueOffset)) +
                   rvd::LoadLE32(pAttr + kResidentValueLength) <=
               nLength;
    }
    if (nLength < kNonResidentHeaderBytes)
        return false;
    const size_t nPairs = rvd::LoadLE16(pAttr + kMappingPairsOffset);
    // The offset may equal the length, which leaves an empty run list. Only $DATA runs are decoded
    // and checked.
    if (nPairs > nLength)
        return false;
    if (rvd::LoadLE32(pAttr) == NTFS_ATTR_DATA && !CNTFSRunList::ValidateMappingPairs(pAttr + nPairs, nLength - nPairs))
        return false;
    return true;
}

bool IsValidFileNameAttribute(const uint8_t* pAttr, size_t nRoom)
{
    if (!IsValidAttribute(pAttr, nRoom) || rvd::LoadLE32(pAttr) != NTFS_ATTR_FILE_NAME)
        return false;
    const size_t nLength = rvd::LoadLE32(pAttr + kAttrLength);
    if (nLength < kFileNameName)
        return false;
    const size_t nUnits = pAttr[kFileNameNameLength];
    // The length byte counts UTF-16 units of two bytes each, so 5 units need kFileNameName + 10
    // bytes.
    if (kFileNameName + 2 * nUnits > nLength)
        return false;
    const uint8_t byNamespace = pAttr[kFileNameNamespace];
    for (size_t i = 0; i < nUnits; ++i) {
        const uint16_t c = rvd::LoadLE16(pAttr + kFileNameName + 2 * i);
        // A NUL unit ends the check, and units after it are not examined.
        if (c == 0)
            break;
        if (!IsFileNameUnitAllowed(c, byNamespace))
            return false;
    }
    return true;
}

uint16_t GetFirstAttributeOffset(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE16(pRecord + kFirstAttribute) : 0;
}

uint16_t GetRecordFlags(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE16(pRecord + kFlags) : 0;
}

bool IsRecordInUse(const uint8_t* pRecord, size_t nLength)
{
    return (GetRecordFlags(pRecord, nLength) & NTFS_RECORD_IN_USE) != 0;
}

bool IsRecordDirectory(const uint8_t* pRecord, size_t nLength)
{
    return (GetRecordFlags(pRecord, nLength) & NTFS_RECORD_DIRECTORY) != 0;
}

uint32_t GetBytesInUse(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE32(pRecord + kBytesInUse) : 0;
}

uint32_t GetBytesAllocated(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE32(pRecord + kBytesAllocated) : 0;
}

uint64_t GetLogSequenceNumber(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE64(pRecord + kLogSequence) : 0;
}

uint64_t GetBaseRecordNumber(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) ? rvd::LoadLE48(pRecord + kBaseRecord) : 0;
}

// Tests all 64 bits of the base reference, unlike GetBaseRecordNumber, which reads only 48.
bool IsExtensionRecord(const uint8_t* pRecord, size_t nLength)
{
    return HasHeader(pRecord, nLength) && rvd::LoadLE64(pRecord + kBaseRecord) != 0;
}

bool HasAttributeList(const uint8_t* pRecord, size_t nLength)
{
    return FindAttribute(pRecord, nLength, NTFS_ATTR_ATTRIBUTE_LIST, 0) != nullptr;
}

bool HasOwnRecordNumber(const uint8_t* pRecord, size_t nLength)
{
    // The number is read only when the update sequence array starts at or after the full header
    // and the guard word is zero.
    return HasHeader(pRecord, nLength) &&
           rvd::LoadLE16(pRecord + kUpdateSequenceOffset) >= NTFS_FILE_RECORD_HEADER_BYTES &&
           rvd::LoadLE16(pRecord + kNumberGuard) == 0;
}

uint32_t GetOwnRecordNumber(const uint8_t* pRecord, size_t nLength)
{
    return HasOwnRecordNumber(pRecord, nLength) ? rvd::LoadLE32(pRecord + kOwnNumber) : 0;
}

uint32_t GetAttributeLength(const uint8_t* pAttr)
{
    return rvd::LoadLE32(pAttr + kAttrLength);
}

bool IsAttributeResident(const uint8_t* pAttr)
{
    // An attribute too short to hold the flag byte reads as resident, because AttrU8 returns 0.
    return AttrU8(pAttr, kAttrNonResident) == 0;
}

bool IsAttributeNamed(const uint8_t* pAttr)
{
    return AttrU8(pAttr, kAttrNameLength) != 0;
}

uint16_t GetAttributeFlags(const uint8_t* pAttr)
{
    return AttrU16(pAttr, kAttrFlags);
}

bool IsAttributeCompressed(const uint8_t* pAttr)
{
    return (GetAttributeFlags(pAttr) & NTFS_ATTR_FLAG_COMPRESSED) != 0;
}

bool IsAttributeEncrypted(const uint8_t* pAttr)
{
    return (GetAttributeFlags(pAttr) & NTFS_ATTR_FLAG_ENCRYPTED) != 0;
}

uint32_t GetResidentValueLength(const uint8_t* pAttr)
{
    return AttrU32(pAttr, kResidentValueLength);
}

uint16_t GetResidentValueOffset(const uint8_t* pAttr)
{
    return AttrU16(pAttr, kResidentValueOffset);
}

const uint8_t* GetResidentValue(const uint8_t* pAttr, uint32_t* pLength)
{
    // The length is zeroed first, so every failure path leaves it at 0.
    if (pLength != nullptr)
        *pLength = 0;
    if (!IsAttributeResident(pAttr) || !Inside(pAttr, 0, kResidentHeaderBytes))
        return nullptr;
    const uint32_t nValueLength = GetResidentValueLength(pAttr);
    const size_t nValueOffset = GetResidentValueOffset(pAttr);
    if (!Inside(pAttr, nValueOffset, nValueLength))
        return nullptr;
    if (pLength != nullptr)
        *pLength = nValueLength;
    return pAttr + nValueOffset;
}

uint64_t GetFirstVcn(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kFirstVcn);
}

uint64_t GetLastVcn(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kLastVcn);
}

uint16_t GetMappingPairsOffset(const uint8_t* pAttr)
{
    return AttrU16(pAttr, kMappingPairsOffset);
}

uint16_t GetCompressionUnit(const uint8_t* pAttr)
{
    return AttrU16(pAttr, kCompressionUnit);
}

uint64_t GetAllocatedSize(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kAllocatedSize);
}

uint64_t GetRealSize(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kRealSize);
}

uint64_t GetInitializedSize(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kInitializedSize);
}

const uint8_t* GetMappingPairs(const uint8_t* pAttr, size_t nRoom, size_t* pLength)
{
    if (pLength != nullptr)
        *pLength = 0;
    if (pAttr == nullptr || IsAttributeResident(pAttr) || !Inside(pAttr, kMappingPairsOffset, 2))
        return nullptr;
    // The pairs end at the smaller of the declared length and the room. For example, offset 64 in
    // a 72-byte attribute gives 8 bytes.
    size_t nEnd = GetAttributeLength(pAttr);
    if (nEnd > nRoom)
        nEnd = nRoom;
    const size_t nOffset = GetMappingPairsOffset(pAttr);
    if (nOffset > nEnd)
        return nullptr;
    if (pLength != nullptr)
        *pLength = nEnd - nOffset;
    return pAttr + nOffset;
}

uint64_t GetFileNameParent(const uint8_t* pAttr)
{
    // Only the low 48 bits of the parent field are returned.
    return Inside(pAttr, kFileNameParent, kFileNameParentBytes) ? rvd::LoadLE48(pAttr + kFileNameParent) : 0;
}

uint64_t GetFileNameCreationTime(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kFileNameCreationTime);
}

uint64_t GetFileNameRealSize(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kFileNameRealSize);
}

uint32_t GetFileNameFlags(const uint8_t* pAttr)
{
    return AttrU32(pAttr, kFileNameFlags);
}

uint8_t GetFileNameLength(const uint8_t* pAttr)
{
    return AttrU8(pAttr, kFileNameNameLength);
}

uint8_t GetFileNameNamespace(const uint8_t* pAttr)
{
    const uint8_t n = AttrU8(pAttr, kFileNameNamespace);
    // Every byte past 4 is clamped to 4, so callers see one out-of-range value.
    return n > 4 ? 4 : n;
}

std::u16string GetFileNameText(const uint8_t* pAttr)
{
    std::u16string text;
    const size_t nUnits = GetFileNameLength(pAttr);
    // Stops at the declared unit count or at the attribute's declared length, whichever comes
    // first. Embedded NUL units are kept in the text.
    for (size_t i = 0; i < nUnits && Inside(pAttr, kFileNameName + 2 * i, 2); ++i)
        text += static_cast<char16_t>(rvd::LoadLE16(pAttr + kFileNameName + 2 * i));
    return text;
}

bool FileNameEquals(const uint8_t* pAttr, const char16_t* pszName)
{
    if (pAttr == nullptr || pszName == nullptr)
        return false;
    return GetFileNameText(pAttr) == pszName;
}

bool HasStandardInformationTimes(const uint8_t* pAttr, size_t nRoom)
{
    if (pAttr == nullptr)
        return false;
    // The getters read offsets 24 to 59, whatever the value offset says.
    const size_t kTimesEnd = kStandardFileAttributes + 4;
    // The value offset plus kStandardCheckedValueBytes must fit in the room. The times must also
    // lie inside the declared length and inside the room, because the getters read at fixed
    // offsets from the attribute start.
    return static_cast<size_t>(GetResidentValueOffset(pAttr)) + kStandardCheckedValueBytes <= nRoom &&
           Inside(pAttr, kStandardCreationTime, kTimesEnd - kStandardCreationTime) && kTimesEnd <= nRoom;
}

uint64_t GetStandardCreationTime(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kStandardCreationTime);
}

uint64_t GetStandardModificationTime(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kStandardModificationTime);
}

uint64_t GetStandardAccessTime(const uint8_t* pAttr)
{
    return AttrU64(pAttr, kStandardAccessTime);
}

uint32_t GetStandardFileAttributes(const uint8_t* pAttr)
{
    return AttrU32(pAttr, kStandardFileAttributes);
}
