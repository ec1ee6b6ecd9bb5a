#include "Ext2InlineData.h"

#include <cstring>

#include "Ext2Layout.h"

using namespace ext2;

namespace {

// "system." names carry index 7; the inline data's is "data".
const char kDataName[] = "data";
constexpr size_t kDataNameBytes = 4;

// Bytes an entry takes: its header and its name, padded to 4.
size_t EntryBytes(size_t nNameLength)
{
    return (kXeHeaderBytes + nNameLength + 3) & ~size_t(3);
}

} // namespace

bool CExt2InlineData::Read(const uint8_t* pRecord, size_t nRecordBytes)
{
    m_nValueOffset = 0;
    m_nValueBytes = 0;
    m_bValueRefused = false;
    if (pRecord == nullptr || nRecordBytes < kInodeBytes)
        return false;
    // The extra fields' length comes first; the attributes follow them, 4-byte aligned.
    if (nRecordBytes < kInExtraSize + 2)
        return true;
    const size_t nExtra = rvd::LoadLE16(pRecord + kInExtraSize);
    if (nExtra % 4 != 0 || nExtra > nRecordBytes - kInExtraSize ||
        nRecordBytes - kInExtraSize - nExtra < kXattrMagicBytes)
        return true;
    const size_t nHeader = kInExtraSize + nExtra;
    if (rvd::LoadLE32(pRecord + nHeader) != kXattrMagic)
        return true;
    const size_t nFirst = nHeader + kXattrMagicBytes;
    // The entries, up to the four zero bytes that end them; values lie only after those.
    size_t nData = 0;
    size_t nEnd = nFirst;
    while (nEnd <= nRecordBytes - kXattrEndBytes && rvd::LoadLE32(pRecord + nEnd) != 0) {
        if (nRecordBytes - nEnd < kXeHeaderBytes)
            return true;
        const size_t nNameLength = pRecord[nEnd + kXeNameLength];
        if (nNameLength > nRecordBytes - nEnd - kXeHeaderBytes)
            return true;
        if (nData == 0 && pRecord[nEnd + kXeNameIndex] == kXattrIndexSystem && nNameLength == kDataNameBytes &&
            memcmp(pRecord + nEnd + kXeHeaderBytes, kDataName, kDataNameBytes) == 0)
            nData = nEnd;
        nEnd += EntryBytes(nNameLength);
    }
    if (nData == 0)
        return true;
    // An entry list that runs to the record's end, or a value that begins inside the entries or
    // runs past the record, leaves the value nowhere that can be told: those bytes are the
    // attribute's structure, or no part of the inode, never the file's. A value kept in an inode
    // of its own is not the inline data's.
    const uint64_t nOffset = nFirst + static_cast<uint64_t>(rvd::LoadLE16(pRecord + nData + kXeValueOffset));
    const uint64_t nBytes = rvd::LoadLE32(pRecord + nData + kXeValueSize);
    const bool bEnded = nEnd <= nRecordBytes - kXattrEndBytes;
    if (!bEnded || rvd::LoadLE32(pRecord + nData + kXeValueInode) != 0 ||
        (nBytes != 0 &&
         (nOffset < nEnd + kXattrEndBytes || nOffset > nRecordBytes || nBytes > nRecordBytes - nOffset))) {
        m_bValueRefused = true;
        return true;
    }
    m_nValueOffset = static_cast<uint32_t>(nOffset);
    m_nValueBytes = static_cast<uint32_t>(nBytes);
    return true;
}

bool CExt2InlineData::IsFastSymlink(const uint8_t* pRecord, size_t nRecordBytes)
{
    if (pRecord == nullptr || nRecordBytes < kInodeBytes)
        return false;
    return (rvd::LoadLE16(pRecord + kInMode) & kModeTypeMask) == kModeSymlink &&
           rvd::LoadLE32(pRecord + kInSize) < kFastSymlinkBytes &&
           (rvd::LoadLE32(pRecord + kInFlags) & kFlagInlineData) == 0;
}
