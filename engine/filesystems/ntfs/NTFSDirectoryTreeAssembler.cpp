/*
 * Builds an NTFS directory tree from FILE record items keyed by the folder number each names.
 * Assemble walks breadth first from the root folder, erasing each item it looks at, and passes the
 * rest to BuildLostFiles, which links leftovers to one another through a union-find forest and
 * gathers the parentless ones in a numbered lost-files folder. Nodes take the items' properties
 * and keep the items as extra data until ClearNTFSItemLinks. The lost-files number is a file-level
 * counter shared by every assembler until ResetNTFSLostFilesCounter.
 */
#include "NTFSDirectoryTreeAssembler.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "FileNode.h"
#include "FileSystemNode.h"
#include "FileTreeWalk.h"
#include "MFTFileRecordSet.h"
#include "MFTRecordInfo.h"
#include "NTFSFileProperties.h"
#include "NTFSFileRecordItem.h"
#include "NTFSLayout.h"
#include "NTFSRecordMapping.h"
#include "ProgressRecord.h"

namespace {

using ntfs::kRootFolderNumber;
// Records 0 to 24 belong to the system files; none of them is a folder of the user's files.
using ntfs::kLastReservedRecord;
// Longest label (in characters) that becomes the root's description.
const size_t kMaxLabelCharacters = 64;

// One build at a time (the engine scans on one thread), as the folder names of one build count
// on from 1.
int g_nLostFilesCounter = 0;

// Counts code points by counting bytes that are not UTF-8 continuation bytes (10xxxxxx), so a
// two-byte character counts once.
size_t Utf8Characters(const char* psz)
{
    size_t nCount = 0;
    for (; *psz != 0; ++psz)
        if ((static_cast<unsigned char>(*psz) & 0xC0) != 0x80)
            ++nCount;
    return nCount;
}

CNTFSFileRecordItem* ItemOf(CFileNode* pNode)
{
    return static_cast<CNTFSFileRecordItem*>(pNode->GetExtraData());
}

} // namespace

void AddNTFSItemByParent(CNTFSItemsByParent& items, CNTFSFileRecordItem* pItem)
{
    // A hard-linked file thus appears once for each name, under every folder holding one.
    items.emplace(pItem->m_ullParentNumber, pItem);
    if (const CNTFSFileRecordItem::CLinkItems* pLinks = pItem->GetLinks())
        for (CNTFSFileRecordItem* pLink : *pLinks)
            items.emplace(pLink->m_ullParentNumber, pLink);
}

void ResetNTFSLostFilesCounter()
{
    g_nLostFilesCounter = 0;
}

CFileNode* CreateNTFSItemNode(CNTFSFileRecordItem* pItem)
{
    // An item with no properties yields null; Assemble still erases it, BuildLostFiles skips it.
    if (pItem == nullptr || pItem->m_pProperties == nullptr)
        return nullptr;
    CFileNode* pNode = CreateFileNode();
    pNode->SetExtraData(pItem);
    pNode->SetProperties(pItem->TakeProperties());
    return pNode;
}

CNTFSDirectoryTreeAssembler::CNTFSDirectoryTreeAssembler(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel,
                                                         uint32_t nTotal)
    : m_pProgress(pProgress), m_pnCancel(pnCancel), m_nTotal(nTotal), m_nCount(0), m_bCancelled(false)
{
}

bool CNTFSDirectoryTreeAssembler::CheckCancel()
{
    if (!IsCancelRequested(m_pnCancel))
        return false;
    // Once seen, the cancel stays recorded, so WasCancelled reports it after the build returns.
    m_bCancelled = true;
    if (m_pProgress != nullptr)
        rvd::ProgressSetTitle(m_pProgress, "Canceling...");
    return true;
}

void CNTFSDirectoryTreeAssembler::StepProgress()
{
    if (m_pProgress != nullptr && m_nTotal != 0) {
        // Uses the count before this step, capped at 100: 50 of 200 gives 25, and steps past
        // nTotal keep showing 100.
        const uint64_t ullPercent = static_cast<uint64_t>(m_nCount) * 100 / m_nTotal;
        rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(ullPercent > 100 ? 100 : ullPercent));
        ++m_nCount;
    }
}

CFileNode* CNTFSDirectoryTreeAssembler::Assemble(CMFTFileRecordSet* pSet, uint64_t ullPartitionStart)
{
    if (pSet == nullptr)
        return nullptr;
    CFileNode* pRoot = pSet->GetRoot();
    // Cancelled before starting: the root returns with nothing placed.
    if (CheckCancel())
        return pRoot;
    CNTFSItemsByParent items;
    for (CNTFSFileRecordItem* pItem : pSet->GetItems())
        AddNTFSItemByParent(items, pItem);

    // Breadth first from the root folder. Every item is looked at once and leaves the set, so
    // a folder that names itself or a loop of folders cannot make the walk go round.
    struct PENDING {
        CFileNode* pNode;
        uint64_t ullNumber;
    };
    std::deque<PENDING, CEngineAllocator<PENDING>> queue;
    queue.push_back(PENDING{pRoot, kRootFolderNumber});
    bool bStopped = false;
    while (!queue.empty() && !bStopped) {
        const PENDING current = queue.front();
        queue.pop_front();
        // The iterator moves only through erase, so each item under the current folder is looked
        // at once and removed, even one that yields no node.
        for (auto it = items.lower_bound(current.ullNumber); it != items.end() && it->first == current.ullNumber;) {
            CNTFSFileRecordItem* pItem = it->second;
            if (CFileNode* pNode = CreateNTFSItemNode(pItem)) {
                current.pNode->AddChild(pNode);
                if (pItem->m_bIsDirectory) {
                    uint64_t ullNumber = pItem->m_ullRecordNumber;
                    // A folder item without a record number gets one from its record's sector
                    // through the set's $MFT, so its children can be found; with no $MFT it is
                    // queued with the no-number value.
                    if (ullNumber == NTFS_NO_RECORD_NUMBER && pSet->GetMFT() != nullptr)
                        ullNumber = SectorToRecordNumber(pItem->m_ullRecordSector, ullPartitionStart, *pSet->GetMFT(),
                                                         pSet->GetMFT()->m_bySectorsPerCluster);
                    queue.push_back(PENDING{pNode, ullNumber});
                }
                StepProgress();
            }
            it = items.erase(it);
            if (CheckCancel()) {
                bStopped = true;
                break;
            }
        }
        // Checks again for a folder with no children, where the inner loop never reached its
        // check.
        if (!bStopped && CheckCancel())
            bStopped = true;
    }
    // After a cancel the lost-files step is skipped, so unreached items get no nodes.
    if (!bStopped) {
        if (CFileNode* pLost = BuildLostFiles(items))
            pRoot->AddChild(pLost);
    }
    // Only the map's pointers go; the items stay in the set.
    items.clear();
    return pRoot;
}

CFileNode* CNTFSDirectoryTreeAssembler::BuildLostFiles(CNTFSItemsByParent& items, CFileNode* pRootFolder)
{
    if (CheckCancel())
        return nullptr;

    // Each left node with the root of the tree it currently belongs to (a union-find forest, so
    // that telling whether a node is an ancestor of a folder costs no walk up a long chain).
    struct LEFT {
        CFileNode* pNode;
        size_t nTreeRoot;
    };
    std::vector<LEFT, CEngineAllocator<LEFT>> left;
    std::multimap<uint64_t, size_t, std::less<uint64_t>, CEngineAllocator<std::pair<const uint64_t, size_t>>> byParent;
    for (auto& entry : items) {
        CFileNode* pNode = CreateNTFSItemNode(entry.second);
        if (pNode == nullptr)
            continue;
        // Each node starts as its own tree root; its index in left is its id in byParent.
        left.push_back(LEFT{pNode, left.size()});
        byParent.emplace(entry.first, left.size() - 1);
    }
    // Finds the root, then points every node on the path straight at it, so later lookups stay
    // short.
    auto findRoot = [&left](size_t n) {
        size_t nRoot = n;
        while (left[nRoot].nTreeRoot != nRoot)
            nRoot = left[nRoot].nTreeRoot;
        while (left[n].nTreeRoot != nRoot) {
            const size_t nNext = left[n].nTreeRoot;
            left[n].nTreeRoot = nRoot;
            n = nNext;
        }
        return nRoot;
    };

    for (const auto& folderEntry : byParent) {
        const size_t nFolder = folderEntry.second;
        CFileNode* pFolder = left[nFolder].pNode;
        const uint64_t ullNumber = ItemOf(pFolder)->m_ullRecordNumber;
        // Only folders with a record number above the reserved range adopt; files and system
        // records take no children.
        if ((pFolder->GetProperties()->GetAttributes() & FILE_ATTR_DIRECTORY) == 0 ||
            ullNumber == NTFS_NO_RECORD_NUMBER || ullNumber <= kLastReservedRecord)
            continue;
        // A node without a parent is the root of its tree; it is an ancestor of the folder
        // exactly when it is the root of the folder's tree.
        const size_t nFolderRoot = findRoot(nFolder);
        for (auto it = byParent.lower_bound(ullNumber); it != byParent.end() && it->first == ullNumber; ++it) {
            const size_t nChild = it->second;
            // Skips the folder itself, children already placed, and the root of the folder's own
            // tree, which would close a loop: with A (record 30, parent 40) and B (record 40,
            // parent 30), A adopts B, then B finds A as its tree root and leaves it parentless.
            if (nChild == nFolder || left[nChild].pNode->GetParent() != nullptr || nChild == nFolderRoot)
                continue;
            pFolder->AddChild(left[nChild].pNode);
            // The child had no parent and so was a tree root; this joins its whole subtree to the
            // folder's tree.
            left[nChild].nTreeRoot = nFolderRoot;
        }
        StepProgress();
        // On cancel the remaining folders adopt nothing, and every unplaced node falls to the
        // lost-files folder below.
        if (CheckCancel())
            break;
    }

    CFileNode* pLostFolder = nullptr;
    // Only parentless nodes are handed out; the lost-files folder is made lazily, so null returns
    // when every node found a place.
    for (const auto& entry : byParent) {
        CFileNode* pNode = left[entry.second].pNode;
        if (pNode->GetParent() != nullptr)
            continue;
        if (pRootFolder != nullptr && entry.first == kRootFolderNumber) {
            pRootFolder->AddChild(pNode);
            continue;
        }
        if (pLostFolder == nullptr) {
            char szName[32];
            // The counter advances per folder made, giving LostFiles1, LostFiles2 and so on across
            // calls until reset.
            snprintf(szName, sizeof(szName), "LostFiles%d", g_nLostFilesCounter + 1);
            ++g_nLostFilesCounter;
            pLostFolder = CreateFileNode();
            pLostFolder->SetProperties(CreateNTFSFolderProperties(szName, NTFS_STATUS_LOST_FILES));
        }
        pLostFolder->AddChild(pNode);
    }
    return pLostFolder;
}

CFileSystemNode* CreateNTFSVolumeRoot(uint64_t ullStartSector, int32_t nSectorsPerCluster, int32_t nVolumeNumber,
                                      const char* pszLabel)
{
    char szName[32];
    // The volume number counts from zero: volume 0 is named "1 NTFS".
    snprintf(szName, sizeof(szName), "%d NTFS", nVolumeNumber + 1);
    CFileSystemNode* pRoot = CreateFileSystemNode();
    pRoot->SetProperties(CreateNTFSFolderProperties(szName, NTFS_STATUS_LIVE));
    pRoot->SetPartitionInfo(ullStartSector, nSectorsPerCluster);
    pRoot->SetFileSystemKind(FILE_SYSTEM_NTFS);
    // A label longer than 64 code points is dropped, not cut.
    if (pszLabel != nullptr && pszLabel[0] != 0 && Utf8Characters(pszLabel) <= kMaxLabelCharacters)
        pRoot->SetDescription(pszLabel);
    return pRoot;
}

void MoveNTFSChildren(CFileNode* pFrom, CFileNode* pTo)
{
    if (pFrom == nullptr || pTo == nullptr)
        return;
    // Taking the first child until none is left avoids iterating a list that changes under the
    // loop.
    while (CFileNode* pChild = pFrom->GetFirstChild()) {
        pFrom->RemoveChild(pChild);
        pTo->AddChild(pChild);
    }
}

void ClearNTFSItemLinks(CFileNode* pRoot)
{
    // Clears the item pointers so no node refers to an item after it is freed.
    ForEachFileNode(pRoot, [](CFileNode* pNode) { pNode->SetExtraData(nullptr); });
}
