/*
 * Wraps one FILE record so that its fix-ups stay applied while the holder lives and are restored
 * when it goes. On top of that it builds the tests that name a record as an NTFS system file or as
 * a folder with a non-resident index allocation. The system-file tests compare the first
 * $FILE_NAME against the kSystemFiles table and check the system and hidden bits of the first
 * $STANDARD_INFORMATION. The raw-buffer overloads wrap the caller's bytes in a non-copying holder
 * for one call, which restores the fix-ups when it leaves scope.
 */
#include "FileRecordHolder.h"

#include <cstring>

#include "NTFSFileRecord.h"

namespace {

// The folder of the later system files.
constexpr uint32_t kExtendRecord = 11;

// Pairs a system file's name with its NTFS record number; GetSystemFileNumber returns that number
// when the name matches.
struct SYSTEM_FILE {
    uint32_t nRecordNumber;
    const char16_t* pszName;
};

const SYSTEM_FILE kSystemFiles[] = {
    {0, u"$MFT"},     {1, u"$MFTMirr"}, {2, u"$LogFile"},  {3, u"$Volume"},
    {4, u"$AttrDef"}, {5, u"."},        {6, u"$Bitmap"},   {7, u"$Boot"},
    {8, u"$BadClus"}, {9, u"$Secure"},  {10, u"$UpCase"},  {kExtendRecord, u"$Extend"},
    {32, u"$Quota"},  {33, u"$ObjId"},  {34, u"$Reparse"},
};

// Both bits must be set. A record without $STANDARD_INFORMATION does not pass.
bool HasSystemAndHiddenBits(const CFileRecordHolder& holder)
{
    const uint8_t* pInfo = holder.FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, 0);
    if (pInfo == nullptr)
        return false;
    const uint32_t nBits = NTFS_FILE_ATTR_SYSTEM | NTFS_FILE_ATTR_HIDDEN;
    return (GetStandardFileAttributes(pInfo) & nBits) == nBits;
}

} // namespace

// Validation runs on the held bytes, so with bCopy the copy is checked and then freed again if
// rejected. That leaves the holder empty and the caller's buffer untouched. A valid record whose
// fix-ups fail is still held, just without them, and m_bFixupsApplied lets the destructor undo
// only what was changed.
CFileRecordHolder::CFileRecordHolder(uint8_t* pRecord, size_t nLength, bool bCopy)
    : m_pRecord(nullptr), m_nLength(nLength), m_bOwnsCopy(false), m_bFixupsApplied(false)
{
    if (pRecord == nullptr)
        return;
    uint8_t* pHeld = pRecord;
    if (bCopy) {
        pHeld = reinterpret_cast<uint8_t*>(AllocBuffer(nLength));
        std::memcpy(pHeld, pRecord, nLength);
    }
    if (!IsValidFileRecord(pHeld, nLength)) {
        if (bCopy)
            FreeBuffer(pHeld);
        return;
    }
    m_pRecord = pHeld;
    m_bOwnsCopy = bCopy;
    m_bFixupsApplied = ApplyFixups(m_pRecord, m_nLength);
}

// The restore comes before the free. For a non-copying holder it writes back into the caller's
// buffer, which therefore must still be alive.
CFileRecordHolder::~CFileRecordHolder()
{
    if (m_pRecord == nullptr)
        return;
    if (m_bFixupsApplied)
        RestoreFixups(m_pRecord, m_nLength);
    if (m_bOwnsCopy)
        FreeBuffer(m_pRecord);
}

// This and the accessors below forward to the free functions over the held bytes. They answer
// null, 0 or false for an empty holder, so callers need not test IsValid first.
const uint8_t* CFileRecordHolder::FindAttribute(uint32_t nType, int nIndex) const
{
    return m_pRecord != nullptr ? ::FindAttribute(static_cast<const uint8_t*>(m_pRecord), m_nLength, nType, nIndex)
                                : nullptr;
}

int CFileRecordHolder::CountAttributes(uint32_t nType) const
{
    return m_pRecord != nullptr ? ::CountAttributes(m_pRecord, m_nLength, nType) : 0;
}

bool CFileRecordHolder::IsDirectory() const
{
    return m_pRecord != nullptr && IsRecordDirectory(m_pRecord, m_nLength);
}

bool CFileRecordHolder::IsInUse() const
{
    return m_pRecord != nullptr && IsRecordInUse(m_pRecord, m_nLength);
}

bool CFileRecordHolder::IsExtension() const
{
    return m_pRecord != nullptr && IsExtensionRecord(m_pRecord, m_nLength);
}

uint64_t CFileRecordHolder::GetLogSequenceNumber() const
{
    return m_pRecord != nullptr ? ::GetLogSequenceNumber(m_pRecord, m_nLength) : 0;
}

bool CFileRecordHolder::HasOwnRecordNumber() const
{
    return m_pRecord != nullptr && ::HasOwnRecordNumber(m_pRecord, m_nLength);
}

uint32_t CFileRecordHolder::GetOwnRecordNumber() const
{
    return m_pRecord != nullptr ? ::GetOwnRecordNumber(m_pRecord, m_nLength) : 0;
}

// The match is by exact name text only; the record's own number is not compared. Any record whose
// first $FILE_NAME reads "$MFT" therefore gives 0, and IsProtectedSystemFile adds the bit check on
// top.
int GetSystemFileNumber(const CFileRecordHolder& holder)
{
    if (!holder.IsValid() || holder.IsExtension())
        return -1;
    const uint8_t* pName = holder.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
    if (pName == nullptr)
        return -1;
    const std::u16string name = GetFileNameText(pName);
    for (const SYSTEM_FILE& file : kSystemFiles)
        if (name == file.pszName)
            return static_cast<int>(file.nRecordNumber);
    return -1;
}

bool IsProtectedSystemFile(const CFileRecordHolder& holder)
{
    return GetSystemFileNumber(holder) != -1 && HasSystemAndHiddenBits(holder);
}

bool IsUnlistedSystemFile(const CFileRecordHolder& holder)
{
    // For example, $Extend with the directory flag (number 11) stays listed. A protected record
    // named $Extend without that flag, or $MFT (0), is left out.
    return IsProtectedSystemFile(holder) && !(holder.IsDirectory() && GetSystemFileNumber(holder) == kExtendRecord);
}

// The bit check comes first, then the exact name comparison through FileNameEquals. An empty
// holder gives false.
bool IsNamedSystemFileRecord(const CFileRecordHolder& holder, const char16_t* pszName)
{
    if (!holder.IsValid() || !HasSystemAndHiddenBits(holder))
        return false;
    const uint8_t* pName = holder.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
    return pName != nullptr && FileNameEquals(pName, pszName);
}

bool IsNamedSystemFileRecord(uint8_t* pRecord, size_t nLength, const char16_t* pszName)
{
    // The non-copying holder applies the fix-ups in place in pRecord and restores them when it
    // goes out of scope at return. pRecord must therefore be writable, and it is unchanged
    // afterwards only when the restore puts back what the apply replaced.
    const CFileRecordHolder holder(pRecord, nLength, false);
    return IsNamedSystemFileRecord(holder, pszName);
}

bool IsVolumeFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$Volume");
}

bool IsVolumeFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$Volume");
}

bool IsMFTFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$MFT");
}

bool IsMFTFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$MFT");
}

bool IsMFTMirrFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$MFTMirr");
}

bool IsMFTMirrFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$MFTMirr");
}

bool IsLogFileFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$LogFile");
}

bool IsLogFileFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$LogFile");
}

bool IsAttrDefFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$AttrDef");
}

bool IsAttrDefFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$AttrDef");
}

bool IsUpCaseFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$UpCase");
}

bool IsUpCaseFileRecord(uint8_t* pRecord, size_t nLength)
{
    return IsNamedSystemFileRecord(pRecord, nLength, u"$UpCase");
}

bool IsBitmapFileRecord(const CFileRecordHolder& holder)
{
    return IsNamedSystemFileRecord(holder, u"$Bitmap");
}

// A folder whose index is held only in its resident $INDEX_ROOT, with no $INDEX_ALLOCATION, gives
// false, as does any record without the directory flag.
bool IsFolderWithIndexAllocation(const CFileRecordHolder& holder)
{
    if (!holder.IsDirectory())
        return false;
    const uint8_t* pIndex = holder.FindAttribute(NTFS_ATTR_INDEX_ALLOCATION, 0);
    return pIndex != nullptr && !IsAttributeResident(pIndex);
}

bool IsFolderWithIndexAllocation(uint8_t* pRecord, size_t nLength)
{
    const CFileRecordHolder holder(pRecord, nLength, false);
    return IsFolderWithIndexAllocation(holder);
}
