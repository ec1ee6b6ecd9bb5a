// The FAT build's directory walk: the root directory, directory chains read in stretches, the
// continuation of directories whose chain the FAT lost, entries to nodes, the folder queue and
// the pruning of empty deleted folders.
#include "FATBuildContext.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FATDirEntry.h"
#include "FATTreeBuilder.h"
#include "FileSystemNode.h"
#include "FileTreeWalk.h"
#include "Time.h"
#include "Veskel.h"

using namespace fat_build;

namespace {

const size_t kNoRun = static_cast<size_t>(-1);

// The key under which a cluster that opens with the rest of a long name is filed: the checksum
// of the 8.3 name the long name belongs to, and the number of the name's part before it.
uint32_t NameTailKey(uint8_t byChecksum, uint8_t nPart)
{
    return static_cast<uint32_t>(byChecksum) << 8 | nPart;
}

// The later of an entry's creation and modification times, in the ticks the found files'
// properties give; CFATBuildContext::kOwnerTimeUnknown where it lacks one.
uint64_t LatestTime(const CFATDirEntry& entry)
{
    FILETIME ftCreation{0};
    FILETIME ftModification{0};
    if (!rvd::DosDateTimeToFileTime(entry.GetCreationDate(), entry.GetCreationTime(), ftCreation) ||
        !rvd::DosDateTimeToFileTime(entry.GetModificationDate(), entry.GetModificationTime(), ftModification) ||
        ftCreation.qwTicks == 0 || ftModification.qwTicks == 0)
        return CFATBuildContext::kOwnerTimeUnknown;
    return std::max(ftCreation.qwTicks, ftModification.qwTicks);
}

} // namespace

bool CFATBuildContext::ReadRootDirectory(bool bListAll)
{
    if (m_nFATType == FAT_TYPE_FAT32) {
        NoteLiveChain(m_nRootCluster, kOwnerBeforeAll, true);
        return WalkDirectoryChain(m_pRoot, m_nRootCluster, true, bListAll);
    }

    // The FAT12/16 root area, in pieces that fit the buffer whatever size the boot sector claims.
    // Only the entries it claims are taken: the rest of its last sector is not part of the root.
    bool bAnyRead = false;
    size_t nCarry = 0;
    uint64_t ullSector = m_ullRootStart;
    uint64_t ullSectorsLeft = m_ullRootSectors;
    uint64_t ullBytesLeft = m_ullRootBytes;
    while (ullSectorsLeft > 0 && ullBytesLeft > 0) {
        if (IsCancelRequested()) {
            MarkCancelled();
            return bAnyRead;
        }
        const uint64_t ullCount = std::min<uint64_t>(ullSectorsLeft, kMaxStretchSectors);
        if (ReadSectors(m_pBuffer + nCarry, ullSector, ullCount))
            bAnyRead = true;
        NoteDirectoryRead(m_pRoot, ullSector, ullCount);
        const size_t nBytes = static_cast<size_t>(std::min<uint64_t>(ullBytesLeft, ullCount * STORAGE_UNIT_BYTES));
        if (!ProcessStretch(m_pRoot, nBytes, bListAll, nCarry))
            break;
        ullSector += ullCount;
        ullSectorsLeft -= ullCount;
        ullBytesLeft -= nBytes;
    }
    return bAnyRead;
}

bool CFATBuildContext::ProcessStretch(CFileNode* pFolder, size_t nNewBytes, bool bListAll, size_t& nCarry)
{
    const size_t nTotal = nCarry + nNewBytes;
    const int64_t llDone = ProcessEntries(m_pBuffer, nTotal, pFolder, false, bListAll);
    if (llDone < 0)
        return false;
    const size_t nLeft = nTotal - static_cast<size_t>(llDone);
    if (nLeft > 0 && nLeft <= kMaxCarryBytes) {
        DebugTrace("Found unproessed buffer, lengh:%d bytes", static_cast<int>(nLeft));
        memmove(m_pBuffer, m_pBuffer + llDone, nLeft);
        nCarry = nLeft;
    } else {
        nCarry = 0;
    }
    return true;
}

bool CFATBuildContext::WalkDirectoryChain(CFileNode* pFolder, uint32_t nFirstCluster, bool bAsRoot, bool bListAll)
{
    size_t nCarry = 0;
    bool bFirstStretch = true;
    uint32_t nCluster = nFirstCluster;
    while (IsDataCluster(nCluster)) {
        // A stretch of consecutive clusters of the chain, up to 128 sectors. It stops before a
        // cluster already read, so a chain that runs into a directory read before is cut there.
        uint32_t nCount = 1;
        uint32_t nLast = nCluster;
        uint32_t nNext = NextCluster(nLast);
        while (nNext == nLast + 1 && (nCount + 1) * m_nSectorsPerCluster <= kMaxStretchSectors &&
               IsDataCluster(nNext) && m_Visited.count(nNext) == 0) {
            nLast = nNext;
            ++nCount;
            nNext = NextCluster(nLast);
        }
        if (IsCancelRequested()) {
            MarkCancelled();
            return false;
        }
        // A loop in the chain, or a directory that was read already.
        if (m_Visited.count(nCluster) != 0)
            return false;
        for (uint32_t i = 0; i < nCount; ++i)
            m_Visited.insert(nCluster + i);

        const uint64_t ullSectors = static_cast<uint64_t>(nCount) * m_nSectorsPerCluster;
        ReadSectors(m_pBuffer + nCarry, ClusterSector(nCluster), ullSectors);
        NoteDirectoryRead(pFolder, ClusterSector(nCluster), ullSectors);
        // Whether the directory ends in the last cluster read: an entry that marks the end.
        bool bEnded = false;
        const size_t nClusterBytes = static_cast<size_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
        const uint8_t* pLastCluster = m_pBuffer + nCarry + (nCount - 1) * nClusterBytes;
        for (size_t n = 0; n < nClusterBytes && !bEnded; n += FAT_DIR_ENTRY_BYTES)
            bEnded = CFATDirEntry(pLastCluster + n).IsEndMarker();
        if (bFirstStretch) {
            CFATDirEntry first(m_pBuffer);
            CFATDirEntry second;
            const bool bDotDot = second.AttachAndCheck(m_pBuffer + FAT_DIR_ENTRY_BYTES) && second.IsDotDotEntry();
            if (bAsRoot ? (first.IsDotEntry() || bDotDot)
                        : !(first.IsDotEntry() && bDotDot) && !OwnsItsCluster(pFolder, nFirstCluster, first))
                return false;
            bFirstStretch = false;
        }
        if (!ProcessStretch(pFolder, static_cast<size_t>(ullSectors * STORAGE_UNIT_BYTES), bListAll, nCarry))
            return false;
        // A chain the FAT no longer holds (the volume was formatted again, or the folder
        // deleted): the directory goes on where its further entries were found, if anywhere.
        if (!IsDataCluster(nNext) && !m_Continuations.empty() && (!HasFAT() || IsFreeEntry(NextCluster(nLast))))
            nNext = FindContinuation(
                nLast, nCarry >= FAT_DIR_ENTRY_BYTES ? m_pBuffer + nCarry - FAT_DIR_ENTRY_BYTES : nullptr, bEnded);
        nCluster = nNext;
    }
    return true;
}

bool CFATBuildContext::OwnsItsCluster(CFileNode* pFolder, uint32_t nFirstCluster, const CFATDirEntry& first)
{
    // A live folder's entry and an allocated first cluster: the FAT still gives the cluster to
    // this folder, so it holds the folder's entries even where "." and ".." were damaged (fsck.fat
    // and the Linux driver read such a folder too). A "." that names another cluster is another
    // folder's. A deleted folder's cluster may have been taken since: its dots must be intact.
    return Props(pFolder)->GetStatus() == FAT_STATUS_LIVE && HasFAT() && !IsFreeEntry(NextCluster(nFirstCluster)) &&
           !(first.IsDotEntry() && first.GetFirstCluster() != nFirstCluster);
}

bool CFATBuildContext::IsFreeContinuation(uint32_t nCluster)
{
    return m_Continuations.count(nCluster) != 0 && m_Visited.count(nCluster) == 0 &&
           (!HasFAT() || IsFreeEntry(NextCluster(nCluster)));
}

uint32_t CFATBuildContext::FindContinuation(uint32_t nLast, const uint8_t* pOpenRunEnd, bool bEnded)
{
    if (pOpenRunEnd != nullptr) {
        // A long name left open at the cluster's end goes on with its next part, of the same
        // checksum: the strongest evidence of which cluster follows.
        // After the name's first part (number 1) comes its 8.3 entry, filed under number 0.
        const uint8_t nPart = pOpenRunEnd[fat::dirent::kLongNameOrder] & fat::dirent::kLongNamePartNumber;
        if (nPart < 1)
            return 0;
        const uint32_t nKey = NameTailKey(pOpenRunEnd[fat::dirent::kLongNameChecksum], nPart - 1);
        for (auto range = m_NameTails.equal_range(nKey); range.first != range.second; ++range.first)
            if (IsFreeContinuation(range.first->second))
                return range.first->second;
        return 0;
    }
    if (bEnded)
        return 0;
    // The next cluster, when it holds further entries that do not begin inside a name.
    if (IsFreeContinuation(nLast + 1))
        return m_NameTailClusters.count(nLast + 1) == 0 ? nLast + 1 : 0;
    // Otherwise the nearest stretch of further entries above, when no directory took it yet:
    // a FAT gives a growing directory the next free cluster after those it took last.
    auto it = std::upper_bound(m_StretchStarts.begin(), m_StretchStarts.end(), nLast);
    return it != m_StretchStarts.end() && IsFreeContinuation(*it) ? *it : 0;
}

void CFATBuildContext::IndexContinuations(const CDirSectorList& records)
{
    uint8_t abySector[STORAGE_UNIT_BYTES];
    std::vector<uint32_t, CEngineAllocator<uint32_t>> clusters;
    for (const FAT_DIR_SECTOR* pRecord : records) {
        if (pRecord->nDotCluster != FAT_DIR_SECTOR_NO_CLUSTER)
            continue;
        const uint64_t ullOffset = pRecord->ullSector - m_ullCluster2;
        if (ullOffset % m_nSectorsPerCluster != 0)
            continue;
        const uint64_t ullCluster = ullOffset / m_nSectorsPerCluster + FAT_FIRST_DATA_CLUSTER;
        if (!IsDataCluster(ullCluster))
            continue;
        const uint32_t nCluster = static_cast<uint32_t>(ullCluster);
        m_Continuations.insert(nCluster);
        clusters.push_back(nCluster);
        if (!ReadSectors(abySector, pRecord->ullSector, 1))
            continue;
        const CFATDirEntry first(abySector);
        const uint8_t byOrder = abySector[fat::dirent::kLongNameOrder];
        if (first.IsLongNameEntry() && (byOrder & fat::dirent::kLongNameLastPart) == 0) {
            m_NameTails.emplace(
                NameTailKey(abySector[fat::dirent::kLongNameChecksum], byOrder & fat::dirent::kLongNamePartNumber),
                nCluster);
            m_NameTailClusters.insert(nCluster);
        } else if (!first.IsLongNameEntry() && first.IsValid(false)) {
            // An 8.3 entry may end a long name whose parts lie in the cluster before.
            m_NameTails.emplace(NameTailKey(first.GetShortNameChecksum(), 0), nCluster);
        }
    }
    // The records come in sector order, so the clusters are in order too.
    for (uint32_t nCluster : clusters)
        if (m_Continuations.count(nCluster - 1) == 0 && m_NameTailClusters.count(nCluster) == 0)
            m_StretchStarts.push_back(nCluster);
}

int64_t CFATBuildContext::ProcessEntries(const uint8_t* pBuffer, size_t nLength, CFileNode* pParent,
                                         bool bStopAtInvalid, bool bListAll)
{
    CFATFileProperties* pParentProps = Props(pParent);
    const bool bParentDeleted = (pParentProps->GetStatus() & FAT_STATUS_DELETED) != 0;
    const uint32_t nParentCluster = pParentProps->GetFirstCluster();
    size_t nRunStart = kNoRun;
    int nDots = 0;
    CFATDirEntry entry;
    for (size_t nOffset = 0; nOffset + FAT_DIR_ENTRY_BYTES <= nLength; nOffset += FAT_DIR_ENTRY_BYTES) {
        const uint8_t* pEntry = pBuffer + nOffset;
        entry.Attach(pEntry);
        if (!entry.IsValid(false) &&
            !(nRunStart != kNoRun && entry.IsValidAfterLongName(pEntry - FAT_DIR_ENTRY_BYTES))) {
            nRunStart = kNoRun;
            if (bStopAtInvalid)
                return static_cast<int64_t>(nLength);
            continue;
        }
        if (entry.IsLongNameEntry()) {
            if (nRunStart == kNoRun)
                nRunStart = nOffset;
            continue;
        }
        // Every 8.3 entry closes the long-name run in front of it, whether it is listed or not.
        const size_t nRun = nRunStart;
        nRunStart = kNoRun;
        if (entry.IsVolumeLabel()) {
            if (!bStopAtInvalid)
                m_pRoot->SetDescription(entry.GetShortName(true).c_str());
            continue;
        }
        if (pEntry[fat::dirent::kBaseName] == '.') {
            // "." and ".." open a directory; a third dot entry means this is no directory.
            if (++nDots >= 3)
                return -1;
            continue;
        }
        const bool bFolder = entry.IsDirectory();
        const uint32_t nCluster = entry.GetFirstCluster();
        if (!entry.IsDeleted() && !bParentDeleted)
            NoteLiveChain(nCluster, LatestTime(entry), bFolder);
        if (!bListAll && !bFolder && !entry.IsDeleted() && !bParentDeleted)
            continue;
        if (nCluster > FAT_FIRST_DATA_CLUSTER && nCluster - FAT_FIRST_DATA_CLUSTER >= m_ullClusterCount) {
            if (bStopAtInvalid)
                return static_cast<int64_t>(nLength);
            continue;
        }
        // An entry that names its own folder's cluster is no file of it; but an empty file names
        // cluster 0, and so does the FAT12/16 root (and the root of every build's map): in the
        // root such a file is still a file.
        if (nCluster == nParentCluster && (bFolder || nCluster != 0 || entry.GetFileSize() != 0))
            continue;
        const size_t nFrom = nRun != kNoRun ? nRun : nOffset;
        AddEntryNode(pBuffer + nFrom, nOffset + FAT_DIR_ENTRY_BYTES - nFrom, entry, pParent, bStopAtInvalid);
    }
    if (nRunStart != kNoRun) {
        DebugTrace("Unporcessed long file name directory entry at %d", static_cast<int>(nRunStart));
        return static_cast<int64_t>(nRunStart);
    }
    return static_cast<int64_t>(nLength);
}

void CFATBuildContext::AddEntryNode(const uint8_t* pEntries, size_t nBytes, const CFATDirEntry& entry,
                                    CFileNode* pParent, bool bStopAtInvalid)
{
    CFATFileProperties* pProps = CreatePropertiesFromEntries(pEntries, static_cast<uint32_t>(nBytes));
    if (pProps == nullptr)
        return;
    CFATFileProperties* pParentProps = Props(pParent);
    // A live entry in a folder made for a directory sector (its own entry was not found, as where
    // the folder above could not be read): the entry itself says nothing of deletion, and its
    // chain decides. A folder whose first cluster the FAT gives out is live; a file, once every
    // live chain is known (SettleLiveEntries).
    const bool bLiveEntryInLostFolder = (pParentProps->GetStatus() & FAT_STATUS_TEMPORARY) != 0 && !entry.IsDeleted();
    const bool bLiveFolder = bLiveEntryInLostFolder && entry.IsDirectory() && HasFAT() &&
                             IsDataCluster(entry.GetFirstCluster()) &&
                             !IsFreeEntry(NextCluster(entry.GetFirstCluster()));
    if ((pParentProps->GetStatus() & FAT_STATUS_DELETED) != 0 && !bLiveFolder)
        pProps->SetStatus(FAT_STATUS_DELETED);
    if (bLiveFolder)
        NoteLiveChain(entry.GetFirstCluster(), LatestTime(entry), true);
    const uint32_t nCluster = entry.GetFirstCluster();
    pProps->SetParentCluster(pParentProps->GetFirstCluster());
    pProps->SetFirstCluster(nCluster);
    CFileNode* pNode = CreateFileNode();
    pNode->SetProperties(pProps);
    if (entry.IsDirectory()) {
        if (!AddFolder(pNode, pParent, bStopAtInvalid))
            return;
    } else {
        DebugTrace("Found a File %s!", pProps->GetName());
        // A found file (deleted, or inside a deleted or lost folder) still owns its chain
        // while its first cluster is allocated and no live file took it; otherwise its
        // chain was freed and is guessed from the free clusters. An empty file that is not
        // deleted itself owns no cluster and has nothing to guess: it is listed, in
        // whatever folder it was found.
        const size_t nChecksBefore = m_ChainChecks.size();
        if (!BuildFileRuns(pProps, nCluster, entry.GetFileSize(), (pProps->GetStatus() & FAT_STATUS_DELETED) != 0,
                           entry.IsDeleted())) {
            DebugTrace("Failed build Datarun list!");
            delete pProps;
            DestroyFileNode(pNode);
            return;
        }
        if (bLiveEntryInLostFolder) {
            if (entry.GetFileSize() == 0 && nCluster < FAT_FIRST_DATA_CLUSTER)
                pProps->SetStatus(FAT_STATUS_LIVE); // owns no cluster: its entry alone tells
            else if (m_ChainChecks.size() > nChecksBefore && pProps->GetContentMark() == CONTENT_MARK_NONE)
                m_LiveEntryChecks.push_back(pProps);
        }
    }
    pParent->AddChild(pNode);
}

int CFATBuildContext::CompareFolders(CFATFileProperties* pExisting, CFATFileProperties* pNew)
{
    const uint8_t nOld = pExisting->GetStatus();
    const uint8_t nNew = pNew->GetStatus();
    if (nOld & FAT_STATUS_TEMPORARY)
        return (nNew & FAT_STATUS_TEMPORARY) ? 0 : -1;
    if (nOld & FAT_STATUS_DELETED) {
        if (nNew & FAT_STATUS_TEMPORARY)
            return 1;
        if (nNew & FAT_STATUS_DELETED)
            return pNew->GetModificationTicks() > pExisting->GetModificationTicks() ? -1 : 0;
        return -1;
    }
    if (nNew & (FAT_STATUS_TEMPORARY | FAT_STATUS_DELETED))
        return 1;
    ReleaseTrace("Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first "
                 "cluster number!");
    return 0;
}

bool CFATBuildContext::AddFolder(CFileNode* pNode, CFileNode* pParent, bool bStopAtInvalid)
{
    CFATFileProperties* pNew = Props(pNode);
    const uint32_t nCluster = pNew->GetFirstCluster();
    DebugTrace("Find directory: %s at cluster :%x, parent :%x", pNew->GetName(), nCluster, pNew->GetParentCluster());
    auto it = m_DirectoryMap.find(nCluster);
    if (it == m_DirectoryMap.end()) {
        m_DirectoryMap.emplace(nCluster, pNode);
        m_FolderQueue.push_back(pNode);
        return true;
    }
    CFileNode* pExisting = it->second;
    CFATFileProperties* pOld = Props(pExisting);
    // A folder whose entry names one of the folders it lies in is a directory loop: the folder
    // higher up stays, whatever the comparison says, or the tree would contain itself. The root
    // (filed under cluster 0) is never replaced by an entry that names cluster 0: the tree would
    // lose its root node.
    if (pExisting == m_pRoot || CompareFolders(pOld, pNew) >= 0 || IsSelfOrAncestor(pExisting, pParent)) {
        DebugTrace("Discard a directory named %s, cur:%x, parent:%x", pNew->GetName(), nCluster,
                   pNew->GetParentCluster());
        delete pNew;
        DestroyFileNode(pNode);
        return false;
    }
    DebugTrace("Discard a directory named %s, cur: %x, parent:%x", pOld->GetName(), pOld->GetFirstCluster(),
               pOld->GetParentCluster());
    if (bStopAtInvalid) {
        pNew->SetParentCluster(pOld->GetParentCluster());
        delete pOld;
        pExisting->SetProperties(pNew);
        DestroyFileNode(pNode);
        return false;
    }
    delete pOld;
    pExisting->SetProperties(nullptr);
    if (CFileNode* pOldParent = pExisting->GetParent())
        pOldParent->RemoveChild(pExisting);
    while (CFileNode* pChild = pExisting->GetFirstChild()) {
        pExisting->RemoveChild(pChild);
        pNode->AddChild(pChild);
    }
    it->second = pNode;
    auto itQueued = std::find(m_FolderQueue.begin(), m_FolderQueue.end(), pExisting);
    if (itQueued != m_FolderQueue.end())
        m_FolderQueue.erase(itQueued);
    DestroyFileNode(pExisting);
    m_FolderQueue.push_back(pNode);
    return true;
}

void CFATBuildContext::WalkFolderQueue(bool bListAll)
{
    uint64_t ullCount = 0;
    uint32_t nShown = 0;
    while (!m_FolderQueue.empty()) {
        CFileNode* pFolder = m_FolderQueue.front();
        m_FolderQueue.pop_front();
        ++ullCount;
        const uint32_t nPercent = static_cast<uint32_t>(ullCount * 100 / (ullCount + m_FolderQueue.size()));
        if (nPercent > nShown) {
            nShown = nPercent;
            SetPercent(nPercent);
        }
        if (IsCancelRequested()) {
            MarkCancelled();
            return;
        }
        if (pFolder->GetFirstChild() != nullptr)
            continue;
        if (!WalkDirectoryChain(pFolder, Props(pFolder)->GetFirstCluster(), false, bListAll) && WasCancelled())
            return;
    }
}

void CFATBuildContext::Prune()
{
    if (m_pRoot == nullptr)
        return;
    // The walk descends only into the folders this loop keeps.
    CFileTreeWalk walk(m_pRoot, IsFolderNode);
    for (CFileNode* pFolder = walk.Next(); pFolder != nullptr; pFolder = walk.Next()) {
        CFileNode* pChild = pFolder->GetFirstChild();
        while (pChild != nullptr) {
            CFileNode* pNextSibling = pChild->GetNextSibling();
            IFileProperties* pProps = pChild->GetProperties();
            if (IsFolderNode(pChild)) {
                // A folder whose entries could not be read is kept, empty or not: it says what is
                // missing.
                if ((pProps->GetStatus() & FAT_STATUS_DELETED) && pChild->GetFirstChild() == nullptr &&
                    pProps->GetContentMark() != CONTENT_MARK_UNREADABLE) {
                    if (pChild == m_pLostFolders)
                        m_pLostFolders = nullptr;
                    pFolder->RemoveChild(pChild);
                    delete pProps;
                    DestroyFileNode(pChild);
                }
            }
            pChild = pNextSibling;
        }
    }
}
