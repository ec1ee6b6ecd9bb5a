// The phases of the complete FAT build: folders from the directory sectors the scan saw, their
// layout under the root, the lost files and the fix-up of directories no chain reached.
#include "FATBuildContext.h"

#include <cinttypes>
#include <unordered_set>
#include <vector>

#include "FATDirEntry.h"
#include "FileSystemNode.h"
#include "FileTreeWalk.h"
#include "Veskel.h"

using namespace fat_build;

void CFATBuildContext::BuildNormalFolders(const CDirSectorList& records)
{
    SetTitle("Phase 2 of 5");
    SetDetail("Building normal files...");
    size_t nDone = 0;
    // Live subfolders met in the folders read: their first clusters.
    std::vector<uint32_t, CEngineAllocator<uint32_t>> unwalked;
    KeepLiveSubfolders(unwalked);
    for (const FAT_DIR_SECTOR* pRecord : records) {
        ++nDone;
        SetPercent(static_cast<uint32_t>(nDone * 100 / records.size()));
        if (pRecord->nDotCluster == FAT_DIR_SECTOR_NO_CLUSTER)
            continue;
        const uint64_t ullOffset = pRecord->ullSector - m_ullCluster2;
        if (ullOffset % m_nSectorsPerCluster != 0 ||
            ullOffset / m_nSectorsPerCluster + FAT_FIRST_DATA_CLUSTER != pRecord->nDotCluster)
            continue;
        const uint32_t nCluster = pRecord->nDotCluster;
        DebugTrace("Build Cluster %u Sector %" PRIu64, nCluster, pRecord->ullSector);
        CFileNode* pFolder;
        auto it = m_DirectoryMap.find(nCluster);
        if (it != m_DirectoryMap.end()) {
            pFolder = it->second;
        } else {
            pFolder = MakeTemporaryFolder(nCluster, pRecord->nDotDotCluster);
            m_DirectoryMap.emplace(nCluster, pFolder);
            // A directory whose entry was not found (the folder above could not be read) but
            // whose first cluster the FAT still gives out is a live folder: its chain is in use,
            // as a live folder's is, for the found files whose walks pass it.
            if (HasFAT() && !IsFreeEntry(NextCluster(nCluster)))
                NoteLiveChain(nCluster, kOwnerTimeUnknown, true);
        }
        const bool bWalked = WalkDirectoryChain(pFolder, nCluster, false, true);
        KeepLiveSubfolders(unwalked);
        if (!bWalked && WasCancelled())
            return;
    }
    // Folders are read from their own first sectors, which "." and ".." mark. A live folder whose
    // dots were damaged has no such sector: it is read from its entry, as the quick build reads
    // every folder, so that its files stay under its name instead of in a lost folder. Only the
    // folders that no directory start read yet.
    for (size_t i = 0; i < unwalked.size(); ++i) {
        auto it = m_DirectoryMap.find(unwalked[i]);
        if (it == m_DirectoryMap.end() || m_Visited.count(unwalked[i]) != 0)
            continue;
        CFileNode* pFolder = it->second;
        if (Props(pFolder)->GetStatus() != FAT_STATUS_LIVE || pFolder->GetFirstChild() != nullptr)
            continue;
        const bool bWalked = WalkDirectoryChain(pFolder, unwalked[i], false, true);
        KeepLiveSubfolders(unwalked);
        if (!bWalked && WasCancelled())
            return;
    }
}

void CFATBuildContext::KeepLiveSubfolders(std::vector<uint32_t, CEngineAllocator<uint32_t>>& clusters)
{
    // By first cluster, not by node: a node may be replaced by a better entry of the same folder.
    for (CFileNode* pFolder : m_FolderQueue)
        if (Props(pFolder)->GetStatus() == FAT_STATUS_LIVE)
            clusters.push_back(Props(pFolder)->GetFirstCluster());
    m_FolderQueue.clear();
}

void CFATBuildContext::BuildLayout()
{
    SetTitle("Phase 3 of 5");
    SetDetail("Building layout...");
    SetPercent(100);
    size_t nDone = 0;
    const size_t nTotal = m_DirectoryMap.size();
    for (auto& entry : m_DirectoryMap) {
        ++nDone;
        SetPercent(static_cast<uint32_t>(nDone * 100 / nTotal));
        CFileNode* pFolder = entry.second;
        if (pFolder == m_pRoot || pFolder->GetParent() != nullptr)
            continue;
        const uint32_t nParentCluster = Props(pFolder)->GetParentCluster();
        if (nParentCluster == FAT_UNKNOWN_CLUSTER)
            continue;
        auto itParent = m_DirectoryMap.find(nParentCluster);
        // Two folders that name each other as parent (or one that names itself) would form a
        // ring apart from the root; such a folder goes to the lost folders instead.
        if (itParent != m_DirectoryMap.end() && !IsSelfOrAncestor(pFolder, itParent->second))
            itParent->second->AddChild(pFolder);
        else
            GetLostFolders()->AddChild(pFolder);
    }
}

void CFATBuildContext::BuildLostFiles(const CDirSectorList& records)
{
    GetLostFolders();
    SetTitle("Phase 4 of 5");
    SetDetail("Building lost files...");
    SetStatusWord(0);
    const uint64_t ullClusterSectors = m_nSectorsPerCluster;
    // A directory start whose "." names the cluster where it lies belongs to this geometry; one
    // that names another was written by a file system of another cluster size or data area (one
    // formatted over this one, or formatted over by it). Its directory's further sectors, and a
    // sector whose folders name such directories, are that file system's: read with these
    // clusters, their files would get other files' bytes. Where such directory starts outnumber
    // this geometry's own, the sectors that no folder of this tree reached are the other file
    // system's, and none is taken as a lost folder.
    auto isOwnStart = [&](const FAT_DIR_SECTOR* pRecord) {
        const uint64_t ullOffset = pRecord->ullSector - m_ullCluster2;
        return ullOffset % m_nSectorsPerCluster == 0 &&
               ullOffset / m_nSectorsPerCluster + FAT_FIRST_DATA_CLUSTER == pRecord->nDotCluster;
    };
    std::unordered_set<uint32_t> ownStarts, otherStarts;
    for (const FAT_DIR_SECTOR* pRecord : records) {
        if (pRecord->nDotCluster != FAT_DIR_SECTOR_NO_CLUSTER)
            (isOwnStart(pRecord) ? ownStarts : otherStarts).insert(pRecord->nDotCluster);
    }
    if (otherStarts.size() > ownStarts.size()) {
        SetPercent(100);
        return;
    }
    auto namesOtherDirectory = [&](const uint8_t* pBuffer, size_t nLength) {
        CFATDirEntry entry;
        for (size_t nPos = 0; nPos + 32 <= nLength; nPos += 32) {
            if (!entry.AttachAndCheck(pBuffer + nPos))
                break;
            if (!entry.IsLongNameEntry() && entry.IsDirectory() && !entry.IsDotEntry() && !entry.IsDotDotEntry() &&
                otherStarts.count(entry.GetFirstCluster()) != 0 && ownStarts.count(entry.GetFirstCluster()) == 0)
                return true;
        }
        return false;
    };
    uint64_t ullPrevious = 0;
    bool bOther = false;
    size_t nDone = 0;
    for (const FAT_DIR_SECTOR* pRecord : records) {
        ++nDone;
        SetPercent(static_cast<uint32_t>(nDone * 100 / records.size()));
        const bool bFollows = nDone > 1 && pRecord->ullSector == ullPrevious + 1;
        ullPrevious = pRecord->ullSector;
        if (pRecord->nDotCluster != FAT_DIR_SECTOR_NO_CLUSTER) {
            bOther = !isOwnStart(pRecord);
            continue;
        }
        // Sectors right after one of the other file system's are its directory's too.
        bOther = bOther && bFollows;
        if (bOther)
            continue;
        const uint64_t ullOffset = pRecord->ullSector - m_ullCluster2;
        if (ullOffset % m_nSectorsPerCluster != 0)
            continue;
        const uint64_t ullCluster = ullOffset / m_nSectorsPerCluster + FAT_FIRST_DATA_CLUSTER;
        if (ullCluster <= FAT_LAST_VALID_CLUSTER && m_Visited.count(static_cast<uint32_t>(ullCluster)) != 0)
            continue;
        if (IsCancelRequested()) {
            MarkCancelled();
            return;
        }
        if (!ReadSectors(m_pBuffer, pRecord->ullSector, ullClusterSectors))
            continue;
        if (namesOtherDirectory(m_pBuffer, static_cast<size_t>(ullClusterSectors * STORAGE_UNIT_BYTES))) {
            bOther = true;
            continue;
        }
        DebugTrace("Build Lost Cluster %" PRIu64 " Sector %" PRIu64, ullCluster, pRecord->ullSector);
        CFileNode* pFolder = MakeTemporaryFolder(FAT_UNKNOWN_CLUSTER, FAT_UNKNOWN_CLUSTER);
        GetLostFolders()->AddChild(pFolder);
        ProcessEntries(m_pBuffer, static_cast<size_t>(ullClusterSectors * STORAGE_UNIT_BYTES), pFolder, true, true);
        m_FolderQueue.clear();
    }
    SetPercent(100);
}

void CFATBuildContext::FixDirectories()
{
    SetTitle("Phase 5 of 5");
    SetDetail("Fixing directories...");
    std::vector<CFileNode*, CEngineAllocator<CFileNode*>> emptyDeleted;
    std::vector<CFileNode*, CEngineAllocator<CFileNode*>> temporary;
    CFileTreeWalk walk(m_pRoot, IsFolderNode);
    uint64_t ullCount = 0;
    uint32_t nShown = 0;
    for (CFileNode* pFolder = walk.Next(); pFolder != nullptr; pFolder = walk.Next()) {
        ++ullCount;
        if (ullCount > 6) {
            const uint32_t nPercent = static_cast<uint32_t>(ullCount * 100 / (ullCount + walk.GetPending()));
            if (nPercent > nShown) {
                nShown = nPercent;
                SetPercent(nPercent);
            }
        }
        emptyDeleted.clear();
        temporary.clear();
        for (CFileNode* pChild = pFolder->GetFirstChild(); pChild != nullptr; pChild = pChild->GetNextSibling()) {
            if (!IsFolderNode(pChild))
                continue;
            const uint8_t nStatus = pChild->GetProperties()->GetStatus();
            // Only the folders made for directory sectors know their cluster; "Lost Folders" and
            // the folders of lost clusters do not.
            if (nStatus & FAT_STATUS_TEMPORARY) {
                if (Props(pChild)->GetFirstCluster() != FAT_UNKNOWN_CLUSTER)
                    temporary.push_back(pChild);
            } else if ((nStatus & FAT_STATUS_DELETED) && pChild->GetFirstChild() == nullptr)
                emptyDeleted.push_back(pChild);
        }
        // A deleted folder whose entry lost the high word of its first cluster found nothing at
        // the cluster it names; the folder read from its directory sectors under a made-up name
        // is most likely it.
        for (CFileNode* pEmpty : emptyDeleted) {
            CFATFileProperties* pEmptyProps = Props(pEmpty);
            for (CFileNode*& pTemporary : temporary) {
                if (pTemporary == nullptr)
                    continue;
                CFATFileProperties* pTempProps = Props(pTemporary);
                if ((pTempProps->GetFirstCluster() & 0xFFFF) != (pEmptyProps->GetFirstCluster() & 0xFFFF))
                    continue;
                DebugTrace("Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!",
                           pTempProps->GetName(), pTempProps->GetFirstCluster(), pEmptyProps->GetName(),
                           pEmptyProps->GetFirstCluster());
                pEmptyProps->SetFirstCluster(pTempProps->GetFirstCluster());
                pTemporary->SetProperties(pEmptyProps);
                pEmpty->SetProperties(pTempProps);
                pTemporary = nullptr;
                break;
            }
        }
    }
    SetPercent(100);
}
