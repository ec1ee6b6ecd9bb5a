#include "Ext2DirEntry.h"

#include <algorithm>

using namespace ext2;

const char* CExt2DirEntry::CBadDir::what() const noexcept
{
    return "CExt2DirEntry::CBadDir";
}

size_t CExt2DirEntry::GetAvailableNameLength() const
{
    if (!HasHeader())
        return 0;
    return std::min<size_t>(GetNameLength(), m_nSize - kDeHeaderBytes);
}

bool CExt2DirEntry::IsValid() const
{
    if (!HasHeader())
        return false;
    const size_t nRecord = GetRecordLength();
    return nRecord % 4 == 0 && nRecord >= MinimumRecordLength(GetNameLength()) && nRecord <= m_nSize;
}

bool CExt2DirEntry::IsPlausibleDeleted() const
{
    if (!HasHeader() || GetInodeNumber() == 0)
        return false;
    const size_t nName = GetNameLength();
    // The record may run past the live entry's room (a new entry took the rest of it), so only
    // its own header and name must lie inside the view.
    const size_t nRecord = GetRecordLength();
    if (nName == 0 || kDeHeaderBytes + nName > m_nSize || nRecord % 4 != 0 || nRecord < MinimumRecordLength(nName))
        return false;
    if (GetFileType() > kDeTypeMask)
        return false;
    const uint8_t* pName = m_pData + kDeHeaderBytes;
    for (size_t i = 0; i < nName; ++i)
        if (pName[i] == 0 || pName[i] == '/')
            return false;
    return true;
}
