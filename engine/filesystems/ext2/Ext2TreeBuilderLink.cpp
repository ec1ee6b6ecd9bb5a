// Phase 2 of the Ext2/3 tree build: the nodes linked under their parents by the names of the
// directories, without loops.
#include "Ext2TreeBuilder.h"

#include <algorithm>
#include <cstdio>

#include "Ext2FileProperties.h"
#include "Ext2InodeEnumerator.h"
#include "FileSystemNode.h"
#include "ProgressRecord.h"
#include "Pubic.h"

using namespace ext2;

bool CExt2TreeBuilder::LinkTree()
{
    SetPhase("Phase 2 of 2", "Building directory tree");
    // Phase 1 reads inodes in ascending order; should a damaged table ever repeat one, the
    // first node read for it is the one kept.
    const auto byInode = [](const FILE_ENTRY& a, const FILE_ENTRY& b) { return a.nInode < b.nInode; };
    if (std::adjacent_find(m_Files.begin(), m_Files.end(), [](const FILE_ENTRY& a, const FILE_ENTRY& b) {
            return a.nInode >= b.nInode;
        }) != m_Files.end()) {
        std::stable_sort(m_Files.begin(), m_Files.end(), byInode);
        size_t nKept = 0;
        for (size_t i = 0; i < m_Files.size(); ++i) {
            if (nKept == 0 || m_Files[i].nInode != m_Files[nKept - 1].nInode)
                m_Files[nKept++] = m_Files[i];
            else
                DeleteNode(m_Files[i].pNode);
        }
        m_Files.shrink(nKept);
    }
    // Directories in the order of the inode their ".." names, in reading order among equals.
    CList<uint32_t> order(m_Directories.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    const auto byParent = [this](uint32_t a, uint32_t b) {
        return m_Directories[a].nParent < m_Directories[b].nParent;
    };
    std::stable_sort(order.begin(), order.end(), byParent);
    CList<uint32_t> parents(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        parents[i] = m_Directories[order[i]].nParent;

    const uint64_t nDirectories = order.size();
    uint64_t nDone = 0;
    for (const uint32_t nDirectory : order) {
        ++nDone;
        if (m_pProgress != nullptr && nDirectories != 0)
            rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(nDone * 100 / nDirectories));
        if (CancelRequested()) {
            if (m_pProgress != nullptr)
                rvd::ProgressSetTitle(m_pProgress, "Canceling...");
            return false;
        }
        const DIRECTORY& directory = m_Directories[nDirectory];
        CFileNode* pDirectory = directory.pNode;
        // Sub-directories whose ".." names this one; one that is this directory or lies above
        // it would close a loop and is left for the root.
        const uint32_t nInode = directory.nInode;
        const auto children = std::equal_range(parents.begin(), parents.end(), nInode);
        for (auto child = children.first; child != children.second; ++child) {
            CFileNode* pChild = m_Directories[order[static_cast<size_t>(child - parents.begin())]].pNode;
            if (pChild != pDirectory && !IsAncestor(pDirectory, pChild))
                Attach(pChild, pDirectory, directory.Names);
        }
        // Files this directory names.
        LinkNamedFiles(pDirectory, directory.Names, false);
    }
    // Files the root directory names.
    LinkNamedFiles(m_pRoot, m_RootNames, false);
    // A live entry's name wins over a deleted one's in every directory, so the deleted entries
    // name only what no live entry took.
    for (const uint32_t nDirectory : order)
        LinkNamedFiles(m_Directories[nDirectory].pNode, m_Directories[nDirectory].Names, true);
    LinkNamedFiles(m_pRoot, m_RootNames, true);

    for (const uint32_t nDirectory : order)
        if (m_Directories[nDirectory].pNode->GetParent() == nullptr)
            Attach(m_Directories[nDirectory].pNode, m_pRoot, m_RootNames);
    // Files no directory names, by their numbers.
    for (const FILE_ENTRY& file : m_Files)
        if (!file.bTaken)
            Attach(file.pNode, m_pRoot, static_cast<const ENTRY_NAME*>(nullptr));
    return true;
}

void CExt2TreeBuilder::LinkNamedFiles(CFileNode* pDirectory, const NAME_RANGE& names, bool bDeleted)
{
    // The names and the files both ascend by inode number, so each file is looked for from where
    // the one before was: in steps that double, then by halves.
    const auto byInode = [](const FILE_ENTRY& a, const FILE_ENTRY& b) { return a.nInode < b.nInode; };
    const size_t nFiles = m_Files.size();
    size_t nFrom = 0;
    for (size_t i = 0; i < names.nCount; ++i) {
        const ENTRY_NAME& name = NameList(names)[names.nFirst + i];
        if (name.bDeleted != bDeleted)
            continue;
        const uint32_t nFile = name.nInode;
        size_t nLow = nFrom;
        size_t nHigh = nFrom;
        for (size_t nStep = 1; nHigh < nFiles && m_Files[nHigh].nInode < nFile; nStep *= 2) {
            nLow = nHigh + 1;
            nHigh = nStep < nFiles - nHigh ? nHigh + nStep : nFiles;
        }
        const auto file = std::lower_bound(m_Files.begin() + static_cast<std::ptrdiff_t>(nLow),
                                           m_Files.begin() + static_cast<std::ptrdiff_t>(std::min(nHigh, nFiles)),
                                           FILE_ENTRY{nFile, false, nullptr}, byInode);
        nFrom = static_cast<size_t>(file - m_Files.begin());
        if (file == m_Files.end() || file->nInode != nFile)
            continue;
        if (bDeleted) {
            // A deleted entry names only a freed inode no entry has named yet, of the kind the
            // entry recorded: a live inode, or one of another kind, has been given to another
            // file since.
            if (file->bTaken || !IsDeletedEntryOf(name, *Properties(file->pNode)))
                continue;
        } else if (file->bTaken) {
            // A file has as many names as entries name its inode, in one directory or in several:
            // each is listed, and each is written out, as the file system shows them.
            LinkFurtherName(file->pNode, pDirectory, name);
            continue;
        }
        file->bTaken = true;
        // The entry is the one that names the file.
        Attach(file->pNode, pDirectory, &name);
    }
}

bool CExt2TreeBuilder::IsDeletedEntryOf(const ENTRY_NAME& name, CExt2FileProperties& file)
{
    if (file.GetStatus() != EXT2_STATUS_DELETED)
        return false;
    const bool bFolder = (file.GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
    return name.nType == 0 || (name.nType == kDeTypeDirectory) == bFolder;
}

void CExt2TreeBuilder::LinkFurtherName(CFileNode* pFile, CFileNode* pDirectory, const ENTRY_NAME& name)
{
    CExt2FileProperties* pProperties = Properties(pFile);
    // A copy costs its runs once more (a packed run takes a few bytes): a damaged directory that
    // names one long file over and over is bounded by the build's budget, as walks of blocks are.
    const uint64_t nCost = 1 + pProperties->GetPackedRunBytes() / 8;
    if (m_nBlockBudget < nCost)
        return;
    m_nBlockBudget -= nCost;
    CFileNode* pLink = CreateFileNode();
    pLink->SetProperties(pProperties->CopyWithName(name.pName, name.nLength));
    m_Links.push_back(pLink);
    Attach(pLink, pDirectory, &name);
}

bool CExt2TreeBuilder::Attach(CFileNode* pNode, CFileNode* pParent, const NAME_RANGE& names)
{
    return Attach(pNode, pParent, FindEntryName(names, Properties(pNode)->GetInodeNumber()));
}

bool CExt2TreeBuilder::Attach(CFileNode* pNode, CFileNode* pParent, const ENTRY_NAME* pName)
{
    CExt2FileProperties* pProperties = Properties(pNode);
    if (pName != nullptr) {
        pProperties->SetName(pName->pName, pName->nLength);
    } else if (pProperties->GetNameLength() == 0) {
        char szName[32];
        const int nLength = snprintf(szName, sizeof(szName), "Inode_%u", pProperties->GetInodeNumber());
        pProperties->SetName(szName, static_cast<size_t>(nLength));
    }
    // Only now is the name final: an inode read from its table has none, and judged by the
    // filter before, every file would be dropped whenever a filter is set.
    const bool bFolder = (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
    if (!CPubic::GetScanTypeFilter().CheckFilter(pProperties->GetName(), bFolder))
        return false;
    pParent->AddChild(pNode);
    return true;
}

bool CExt2TreeBuilder::IsAncestor(const CFileNode* pNode, const CFileNode* pOf)
{
    for (const CFileNode* pParent = pNode->GetParent(); pParent != nullptr; pParent = pParent->GetParent())
        if (pParent == pOf)
            return true;
    return false;
}
