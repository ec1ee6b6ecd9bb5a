// Entry names of the Ext2/3 tree build: directories listed (inline or in blocks), their names kept
// in chunks, and the name of an inode looked up in its parent's list.
#include "Ext2TreeBuilder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Ext2DirIterator.h"
#include "Ext2InlineData.h"
#include "Ext2InodeEnumerator.h"
#include "Ext2TreeBuilderLimits.h"
#include "Pubic.h"

using namespace ext2;
using namespace ext2_build;

namespace {

bool IsDotName(const char* pszName, size_t nLength)
{
    return (nLength == 1 && pszName[0] == '.') || (nLength == 2 && pszName[0] == '.' && pszName[1] == '.');
}

} // namespace

CExt2TreeBuilder::NAME_RANGE CExt2TreeBuilder::ListInlineDirectory(const CExt2Inode& directory, uint32_t* pnParent,
                                                                   const CExt2InodeEnumerator* pHeld)
{
    const size_t nFirst = m_Names.size();
    uint32_t nParent = kRootInode;
    const bool bLoadEach = CPubic::GetScanTypeFilter().GetFilterSize() != 0;
    try {
        const uint8_t* pRecord = InodeRecord(directory.GetInodeNumber(), pHeld);
        if (pRecord != nullptr && m_nBlockBudget != 0) {
            --m_nBlockBudget;
            CExt2InlineData area;
            area.Read(pRecord, m_pFileSystem->GetInodeSize());
            const uint8_t* pBlockArea = pRecord + CExt2InlineData::kBlockAreaOffset;
            const uint32_t nCandidate = rvd::LoadLE32(pBlockArea);
            // The entries of the block area after the parent's number, then the attribute's.
            const size_t nFirstArea = CExt2InlineData::kBlockAreaBytes - CExt2InlineData::kDirParentBytes;
            m_InlineArea.assign(pBlockArea + CExt2InlineData::kDirParentBytes,
                                pBlockArea + CExt2InlineData::kBlockAreaBytes);
            m_InlineArea.insert(m_InlineArea.end(), pRecord + area.GetValueOffset(),
                                pRecord + area.GetValueOffset() + area.GetValueBytes());
            CExt2Inode entry;
            if (nCandidate != 0 && LoadNamedInode(nCandidate, nullptr, 0, pHeld, &entry))
                nParent = nCandidate;
            char szName[kMaxNameBytes + 1];
            const size_t anEnds[2] = {nFirstArea, m_InlineArea.size()};
            // Entries never cross from one area into the other.
            for (size_t nArea = 0, nPos = 0; nArea < 2; nPos = anEnds[nArea++]) {
                while (nPos < anEnds[nArea]) {
                    const CExt2DirEntry dirEntry(m_InlineArea.data() + nPos, anEnds[nArea] - nPos);
                    if (!dirEntry.IsValid())
                        break;
                    nPos += dirEntry.GetRecordLength();
                    const uint32_t nInode = dirEntry.GetInodeNumber();
                    if (nInode == 0)
                        continue;
                    const size_t nLength = CExt2DirIterator::GetEntryName(dirEntry, szName);
                    if (nLength == 0 || IsDotName(szName, nLength))
                        continue;
                    if (!bLoadEach || LoadNamedInode(nInode, szName, nLength, pHeld, &entry))
                        AddEntryName(nInode, szName, nLength);
                }
            }
        }
    } catch (const std::exception&) {
    }
    if (pnParent != nullptr)
        *pnParent = nParent;
    return FinishNames(nFirst);
}

CExt2TreeBuilder::NAME_RANGE CExt2TreeBuilder::ListDirectory(const CExt2Inode& directory, uint32_t* pnParent,
                                                             const CExt2InodeEnumerator* pHeld)
{
    if ((directory.GetFlags() & kFlagInlineData) != 0)
        return ListInlineDirectory(directory, pnParent, pHeld);
    const size_t nFirst = m_Names.size();
    // The parent is the second entry (".."); an empty or damaged start of the directory leaves
    // it to the root.
    uint32_t nParent = kRootInode;
    bool bParentKnown = false;
    // An entry's name counts only when the inode it names is usable. Without a file-type filter
    // that depends on the inode alone, and phase 1 makes nodes of usable inodes only, while only
    // nodes' names are ever looked up: the name is kept without loading the inode again. A
    // filter judges the name by the inode's type, so then each inode is loaded.
    const bool bLoadEach = CPubic::GetScanTypeFilter().GetFilterSize() != 0;
    try {
        const uint64_t nBlockSize = m_pFileSystem->GetBlockSize();
        if (!m_pEntries)
            m_pEntries.reset(new CExt2DirIterator(directory));
        else
            m_pEntries->Reset(directory);
        CExt2DirIterator& entries = *m_pEntries;
        CExt2Inode entry;
        char szName[kMaxNameBytes + 1];
        uint64_t nBlock = ~0ull;
        for (uint64_t nIndex = 0; !entries.IsEnd(); entries.Next(), ++nIndex) {
            if (entries.GetPosition() / nBlockSize != nBlock) {
                if (m_nBlockBudget == 0)
                    break;
                --m_nBlockBudget;
                nBlock = entries.GetPosition() / nBlockSize;
            }
            // The room past a live entry's name may hold the entries deleted after it.
            try {
                const CExt2DirEntry live = entries.GetEntry();
                if (live.IsValid())
                    ListDeletedEntries(live);
            } catch (const std::exception&) {
            }
            if (nIndex > 1 && !bLoadEach) {
                // An entry that is not sound, or names inode 0, names no usable inode.
                bool bValid = false;
                try {
                    bValid = entries.IsEntryValid() && entries.GetInodeNumber() != 0;
                } catch (const std::exception&) {
                }
                if (!bValid)
                    continue;
                const size_t nLength = entries.GetName(szName);
                if (nLength != 0 && !IsDotName(szName, nLength))
                    AddEntryName(entries.GetInodeNumber(), szName, nLength);
                continue;
            }
            bool bUsable = false;
            try {
                entries.GetInode(&entry, pHeld);
                bUsable = entry.IsUsable();
            } catch (const std::exception&) {
                if (nIndex <= 1)
                    bParentKnown = true;
                continue;
            }
            if (nIndex == 1 && !bParentKnown) {
                bParentKnown = true;
                if (bUsable)
                    nParent = entry.GetInodeNumber();
            }
            // A nameless entry gives nothing to call the inode by.
            if (bUsable && entry.GetNameLength() != 0 && !IsDotName(entry.GetName(), entry.GetNameLength()))
                AddEntryName(entry.GetInodeNumber(), entry.GetName(), entry.GetNameLength());
        }
    } catch (const std::exception&) {
    }
    if (pnParent != nullptr)
        *pnParent = nParent;
    return FinishNames(nFirst);
}

void CExt2TreeBuilder::ListDeletedEntries(const CExt2DirEntry& live)
{
    // A delete adds the entry's record to the live entry before it (or, first in its block,
    // zeroes its inode number): its bytes stay in that record's room past the live name until a
    // new entry is written there. They are looked for on 4-byte steps, as entries lie.
    const size_t nRecord = live.GetRecordLength();
    size_t nPos = CExt2DirEntry::MinimumRecordLength(live.GetNameLength());
    const uint32_t nInodes = m_pFileSystem->GetSuperBlock().GetInodesCount();
    char szName[kMaxNameBytes + 1];
    while (nPos + kDeHeaderBytes <= nRecord) {
        const CExt2DirEntry entry(live.GetData() + nPos, nRecord - nPos);
        if (!entry.IsPlausibleDeleted() || entry.GetInodeNumber() > nInodes) {
            nPos += 4;
            continue;
        }
        const size_t nLength = CExt2DirIterator::GetEntryName(entry, szName);
        if (!IsDotName(szName, nLength))
            AddEntryName(entry.GetInodeNumber(), szName, nLength, entry.GetFileType() & kDeTypeMask, true);
        // Entries deleted after it may follow inside its own record.
        nPos += CExt2DirEntry::MinimumRecordLength(entry.GetNameLength());
    }
}

void CExt2TreeBuilder::AddEntryName(uint32_t nInode, const char* pName, size_t nLength, uint8_t nType, bool bDeleted)
{
    // Names are at most kMaxNameBytes long, far below a chunk.
    if (nLength > m_nNameChunkFree) {
        m_NameChunks.reserve(m_NameChunks.size() + 1);
        m_NameChunks.push_back(m_nNameChunkBytes > kNameChunkBytes
                                   ? static_cast<char*>(AllocLargeBuffer(m_nNameChunkBytes))
                                   : AllocBuffer(m_nNameChunkBytes));
        m_nNameChunkFree = m_nNameChunkBytes;
    }
    char* pCopy = m_NameChunks.back() + (m_nNameChunkBytes - m_nNameChunkFree);
    memcpy(pCopy, pName, nLength);
    m_nNameChunkFree -= nLength;
    m_Names.push_back(ENTRY_NAME{nInode, static_cast<uint16_t>(nLength), nType, bDeleted, pCopy});
}

CExt2TreeBuilder::NAME_RANGE CExt2TreeBuilder::FinishNames(size_t nFirst)
{
    const auto first = m_Names.begin() + static_cast<std::ptrdiff_t>(nFirst);
    // Entries usually come in inode order already. Two live entries of one directory that name
    // one inode under two names are two names of the file (hard links), both listed; the same
    // name twice (a damaged block) is one. A deleted entry names an inode only where no live
    // entry does, and only where every deleted entry for it gives the same name: two names for
    // one freed inode are two files that had it in turn, and which one its bytes are cannot be
    // told.
    const bool bStrict = std::adjacent_find(first, m_Names.end(), [](const ENTRY_NAME& a, const ENTRY_NAME& b) {
                             return a.nInode >= b.nInode;
                         }) == m_Names.end();
    if (!bStrict) {
        // By inode, and an inode's names by their bytes, so that a repeated name follows its first.
        const auto byInodeAndName = [](const ENTRY_NAME& a, const ENTRY_NAME& b) {
            if (a.nInode != b.nInode)
                return a.nInode < b.nInode;
            const int nOrder = memcmp(a.pName, b.pName, std::min(a.nLength, b.nLength));
            return nOrder != 0 ? nOrder < 0 : a.nLength < b.nLength;
        };
        std::stable_sort(first, m_Names.end(), byInodeAndName);
        const auto sameName = [](const ENTRY_NAME& a, const ENTRY_NAME& b) {
            return a.nInode == b.nInode && a.nLength == b.nLength && memcmp(a.pName, b.pName, a.nLength) == 0;
        };
        size_t nKept = nFirst;
        for (size_t i = nFirst; i < m_Names.size();) {
            size_t nEnd = i;
            bool bLive = false;
            bool bOneName = true;
            for (; nEnd < m_Names.size() && m_Names[nEnd].nInode == m_Names[i].nInode; ++nEnd) {
                bLive = bLive || !m_Names[nEnd].bDeleted;
                bOneName = bOneName && sameName(m_Names[i], m_Names[nEnd]);
            }
            const size_t nKeptBefore = nKept;
            for (size_t k = i; k < nEnd; ++k) {
                const ENTRY_NAME& name = m_Names[k];
                if (name.bDeleted == bLive || (name.bDeleted && !bOneName))
                    continue;
                if (nKept == nKeptBefore || !sameName(m_Names[nKept - 1], name))
                    m_Names[nKept++] = name;
            }
            i = nEnd;
        }
        m_Names.shrink(nKept);
    }
    NAME_RANGE range;
    range.nFirst = nFirst;
    range.nCount = m_Names.size() - nFirst;
    return range;
}

const CExt2TreeBuilder::ENTRY_NAME* CExt2TreeBuilder::FindEntryName(const NAME_RANGE& names, uint32_t nInode) const
{
    // The first name of the stretch whose inode is not below nInode.
    const CNameList& list = NameList(names);
    size_t nLow = names.nFirst;
    size_t nCount = names.nCount;
    while (nCount != 0) {
        const size_t nHalf = nCount / 2;
        if (list[nLow + nHalf].nInode < nInode) {
            nLow += nHalf + 1;
            nCount -= nHalf + 1;
        } else {
            nCount = nHalf;
        }
    }
    return nLow < names.nFirst + names.nCount && list[nLow].nInode == nInode ? &list[nLow] : nullptr;
}
