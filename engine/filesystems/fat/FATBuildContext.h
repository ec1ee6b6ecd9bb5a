// The state of one FAT tree build and the helpers its parts share: the context class whose phases
// are split over FATBuildContext.cpp (set-up, progress, synthetic folders), FATDirectoryWalk.cpp
// (directory reading, folder continuations, the folder queue), FATFileRuns.cpp (file data runs
// and the cluster-use bitmap) and FATCompleteBuild.cpp (the phases of the complete build). Private
// to the FAT tree builder.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CancelFlag.h"
#include "ClusterUseBitMap.h"
#include "DataRunList.h"
#include "EngineMemory.h"
#include "FATDBR.h"
#include "FATFileProperties.h"
#include "FATSearchedPartitionInfo.h"
#include "FATTable.h"
#include "FileNode.h"
#include "IStorageDevice.h"
#include "SearchProgress.h"

class CFATDirEntry;
class CRawFileAnalyserList;

class CFileSystemNode;

namespace fat_build {

// Directory data is read in stretches of up to 128 contiguous sectors. In front of each stretch
// sits what the previous one left unprocessed: a long-name run whose 8.3 entry lies in the next
// stretch (at most 20 entries, 640 bytes; anything longer than 1023 bytes is not a name).
const uint32_t kMaxStretchSectors = 128;
const size_t kCarryBytes = 1024;
const size_t kMaxCarryBytes = 1023;
const size_t kBufferBytes = kMaxStretchSectors * STORAGE_UNIT_BYTES + kCarryBytes;

// A free cluster's entry is 0 (FAT32 keeps four reserved bits above the 28-bit value).
inline bool IsFreeEntry(uint32_t nValue)
{
    return (nValue & 0x0FFFFFFF) == 0;
}

// The walks of deleted files look for free clusters in blocks of this many: a block found with
// none is passed in one step by every later walk of the build.
const uint64_t kFreeSearchBlock = 4096;
const uint8_t kBlockNotSearched = 0xFF;
const uint8_t kBlockHasFree = 1;
const uint8_t kBlockInUse = 0;  // no free cluster, some in a chain
const uint8_t kBlockAllBad = 2; // no free cluster, all marked bad

inline CFATFileProperties* Props(CFileNode* pNode)
{
    return static_cast<CFATFileProperties*>(pNode->GetProperties());
}

inline bool IsFolderNode(CFileNode* pNode)
{
    IFileProperties* pProps = pNode->GetProperties();
    return pProps != nullptr && (pProps->GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
}

// True when pAncestor is pNode or lies on its way up to the root.
inline bool IsSelfOrAncestor(const CFileNode* pAncestor, CFileNode* pNode)
{
    for (CFileNode* p = pNode; p != nullptr; p = p->GetParent())
        if (p == pAncestor)
            return true;
    return false;
}

} // namespace fat_build

// A run list the builder fills for one file after another.
class CReusableFATDataRunList : public CFATDataRunList {
public:
    void Clear()
    {
        m_Runs.clear();
        m_nCursor = 0;
    }
};

typedef std::vector<const FAT_DIR_SECTOR*, CEngineAllocator<const FAT_DIR_SECTOR*>> CDirSectorList;

// Everything one build needs; lives for one build.
// Numbers the next made-up folder "DIR0" again; called when a scan starts.
void ResetTemporaryFolderNumbers();

class CFATBuildContext : public CEngineObject {
public:
    CFATBuildContext(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel);
    ~CFATBuildContext();
    CFATBuildContext(const CFATBuildContext&) = delete;
    CFATBuildContext& operator=(const CFATBuildContext&) = delete;

    // Progress record and cancel flag.
    void SetTitle(const char* pszTitle);
    void SetDetail(const char* pszDetail);
    void SetPercent(uint32_t nPercent);
    void SetStatusWord(uint32_t nStatus);
    bool IsCancelRequested() const { return ::IsCancelRequested(m_pnCancel); }
    void MarkCancelled();

    // The area after cluster 2 the boot sector or candidate gives, in whole clusters; nothing
    // past it is read or listed.
    void DeriveClusterCount();
    bool IsDataCluster(uint64_t nCluster) const
    {
        return nCluster >= FAT_FIRST_DATA_CLUSTER && nCluster <= FAT_LAST_VALID_CLUSTER &&
               nCluster - FAT_FIRST_DATA_CLUSTER < m_ullClusterCount;
    }
    uint64_t ClusterSector(uint64_t nCluster) const
    {
        return m_ullCluster2 + (nCluster - FAT_FIRST_DATA_CLUSTER) * m_nSectorsPerCluster;
    }
    uint32_t NextCluster(uint32_t nCluster) { return m_pFAT != nullptr ? m_pFAT->GetNextCluster(nCluster) : 0; }
    bool HasFAT() const { return m_pFAT != nullptr && (m_pFAT->GetFAT1() != nullptr || m_pFAT->GetFAT2() != nullptr); }
    // False where no copy of the FAT could be read over nCluster's entry.
    bool IsEntryKnown(uint32_t nCluster) const { return m_pFAT == nullptr || m_pFAT->IsEntryKnown(nCluster); }

    // The first sector of [ullFrom, ullEnd) that lies in a data cluster the FAT gives to a chain
    // now (its entry known, neither free nor a bad-cluster mark), or ullEnd: where a file carved
    // from the free clusters runs into a live file's.
    uint64_t FindChainedSector(uint64_t ullFrom, uint64_t ullEnd);

    // A live file or folder of the volume (not deleted, in a folder that is not deleted) begins at
    // nCluster: its chain is in use by it, whatever found file claims the same clusters.
    // ullLatest: the later of its creation and modification times, kOwnerTimeUnknown where it
    // lacks one; a folder's times vouch for its first cluster only (it grows later).
    static constexpr uint64_t kOwnerTimeUnknown = ~0ull;
    // The FAT32 root's first cluster, given out when the volume was made, before any file.
    static constexpr uint64_t kOwnerBeforeAll = 1;
    void NoteLiveChain(uint32_t nCluster, uint64_t ullLatest, bool bFolder)
    {
        if (IsDataCluster(nCluster))
            m_LiveHeads.push_back(LIVE_HEAD{nCluster, bFolder, ullLatest});
    }
    // Notes whether a read of pFolder's entries met sectors the device could not read: the folder
    // is marked (its files there are missing), some live files may not have been seen, and a
    // chain no seen file owns is not known to be free of them.
    void NoteDirectoryRead(CFileNode* pFolder, uint64_t ullSector, uint64_t ullCount)
    {
        if (m_pDevice->CountUnreadableSectors(ullSector, ullCount) == 0)
            return;
        m_bDirectoryUnread = true;
        if (pFolder != nullptr && pFolder->GetProperties() != nullptr)
            fat_build::Props(pFolder)->SetContentMark(CONTENT_MARK_UNREADABLE);
    }
    // Whether some read of a folder's entries met sectors that could not be read.
    bool HasUnreadDirectory() const { return m_bDirectoryUnread; }
    // After the directories are read: the found files whose clusters the build could not judge
    // while reading (their first cluster in use, or clusters of unknown use) are judged against
    // the chains of the live files, and marked where the volume uses their clusters now.
    void CheckFoundFiles();

    bool ReadSectors(uint8_t* pBuffer, uint64_t ullSector, uint64_t ullCount);

    CFileSystemNode* MakeRoot(int32_t nIndex);
    CFileNode* MakeTemporaryFolder(uint32_t nCluster, uint32_t nParentCluster);
    CFileNode* GetLostFolders();

    // The root directory: the FAT32 root chain, or the FAT12/16 root area.
    bool ReadRootDirectory(bool bListAll);
    bool WalkDirectoryChain(CFileNode* pFolder, uint32_t nFirstCluster, bool bAsRoot, bool bListAll);
    // Entries of a buffer under pParent; the offset of what was left unprocessed (an open
    // long-name run), or -1 when the folder is to be abandoned.
    int64_t ProcessEntries(const uint8_t* pBuffer, size_t nLength, CFileNode* pParent, bool bStopAtInvalid,
                           bool bListAll);
    void WalkFolderQueue(bool bListAll);
    void Prune();

    // Complete-build phases.
    // Notes which clusters hold a directory's further entries (a sector the scan found without
    // "." at the start of a cluster), so that a directory whose chain the FAT lost can go on.
    void IndexContinuations(const CDirSectorList& records);
    void BuildNormalFolders(const CDirSectorList& records);
    // Empties the folder queue, noting the first clusters of the live folders in it.
    void KeepLiveSubfolders(std::vector<uint32_t, CEngineAllocator<uint32_t>>& clusters);
    void BuildLayout();
    void BuildLostFiles(const CDirSectorList& records);
    void FixDirectories();

    void DeleteResult();

    // Geometry.
    IStorageDevice* m_pDevice;
    int m_nFATType;
    uint64_t m_ullStart;
    uint32_t m_nSectorsPerCluster;
    uint64_t m_ullRootStart;
    uint64_t m_ullRootSectors;
    uint64_t m_ullRootBytes;
    uint32_t m_nRootCluster;
    bool m_bRootKnown;
    uint64_t m_ullCluster2;
    uint64_t m_ullTotalSectors;
    uint64_t m_ullClusterCount;
    CDoubleFATTable* m_pFAT;
    // 0 while the build runs, FAT_BUILD_CANCELLED once MarkCancelled saw the cancel; no other value.
    static constexpr int FAT_BUILD_CANCELLED = 2;
    int m_nCancelled;
    bool WasCancelled() const { return m_nCancelled == FAT_BUILD_CANCELLED; }

    // The cluster-use bitmap (complete build only): one bit per data-area cluster index.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_UsedBits;
    uint64_t m_ullBitmapClusters;

    CFileSystemNode* m_pRoot;
    CFileNode* m_pLostFolders;

private:
    bool ProcessStretch(CFileNode* pFolder, size_t nNewBytes, bool bListAll, size_t& nCarry);
    // Where a directory whose chain the FAT no longer holds goes on after nLast (0: nowhere).
    uint32_t FindContinuation(uint32_t nLast, const uint8_t* pOpenRunEnd, bool bEnded);
    bool IsFreeContinuation(uint32_t nCluster);
    // Whether a subfolder whose first two entries are not "." and ".." is still read: a live
    // folder whose first cluster the FAT gives out (first: the cluster's first entry).
    bool OwnsItsCluster(CFileNode* pFolder, uint32_t nFirstCluster, const CFATDirEntry& first);
    // Links the node of one listed 8.3 entry under pParent, named by the entries from pEntries
    // (its long-name run, then the 8.3 entry itself); nothing is linked when the name is
    // filtered out, a folder found before keeps the cluster, or a file's runs cannot be built.
    void AddEntryNode(const uint8_t* pEntries, size_t nBytes, const CFATDirEntry& entry, CFileNode* pParent,
                      bool bStopAtInvalid);
    // Puts a folder node into the map, or settles which of two folders with one first cluster
    // stays. True when pNode is to be linked under pParent.
    bool AddFolder(CFileNode* pNode, CFileNode* pParent, bool bStopAtInvalid);
    int CompareFolders(CFATFileProperties* pExisting, CFATFileProperties* pNew);
    // The runs of a file. bFound: the file is no live file of the volume (deleted, or in a
    // deleted or lost folder); bEntryDeleted: its own entry is deleted.
    bool BuildFileRuns(CFATFileProperties* pProps, uint32_t nFirstCluster, uint64_t ullSize, bool bFound,
                       bool bEntryDeleted);
    // A found file's runs from the free clusters upwards from its first; marks it where it
    // passes clusters other files use.
    bool GatherFreeClusters(CFATFileProperties* pProps, uint32_t nFirstCluster, uint64_t ullSize);
    // Data-area cluster indexes [ullFirst, ullEnd).
    struct CLUSTER_SPAN {
        uint64_t ullFirst;
        uint64_t ullEnd;
    };
    typedef std::vector<CLUSTER_SPAN, CEngineAllocator<CLUSTER_SPAN>> CClusterSpans;
    struct FREE_WALK {
        bool bPassedUsed = false; // it passed clusters in use
        bool bUnknown = false;    // it took clusters whose entries no copy of the FAT gave
        uint64_t ullClusters = 0; // clusters taken
    };
    // The walk of GatherFreeClusters, into m_Runs: the free clusters from nFirstCluster up (round
    // the volume's end) until ullSize bytes are covered, passing those of pSkipped (may be null).
    // False when it took none.
    bool WalkFreeClusters(uint32_t nFirstCluster, uint64_t ullSize, const CClusterSpans* pSkipped, FREE_WALK* pWalk);
    // Settles m_StartChecks (FATForeignStarts.cpp): where a cluster of a found file's walk, past
    // its first, begins with the start of the file's own format, another file begins there. Its
    // walk goes round that file where its bytes show how far it reaches over free clusters (it
    // was in use when the found file was written, as next-fit allocators leave it), and ends
    // before it otherwise, marked cut.
    void SettleForeignStarts();
    void SettleForeignStart(CFATFileProperties* pProps);
    // The first cluster of pProps's runs at or past byte ullFrom of the file whose bytes begin
    // a file of its name's format: *pullIndex its data-area index, *pullOffset its byte offset in
    // the file. ullPreview: bytes from the start that may hold a preview of the file's own.
    bool FindForeignStart(CFATFileProperties* pProps, uint64_t ullFrom, uint64_t ullPreview, uint64_t* pullIndex,
                          uint64_t* pullOffset);
    // The clusters a file beginning at data-area index ullIndex covers, by its format's length
    // rule, where all of them are free; 0 where its end is not found or it runs over clusters in
    // use or past the volume.
    uint64_t MeasureForeignFile(uint64_t ullIndex);
    // Walks pProps's free clusters again passing skipped, for ullSize bytes, and keeps the runs.
    void RewalkFreeClusters(CFATFileProperties* pProps, uint64_t ullSize, const CClusterSpans& skipped);
    // Whether some cluster of the runs built last, but the last one, has an entry no copy gave:
    // the chain or the guess goes on past a cluster whose next one is not known.
    bool RunsCrossUnknownEntry();
    void BuildLiveMap();
    void BuildPredecessorMap();
    // Marks the folders of the map whose first cluster was not read and holds sectors that could
    // not be read.
    void MarkUnreadFolders();
    // Settles m_LiveEntryChecks: each is made live, or left found, before the other checks.
    void SettleLiveEntries();
    // Whether some cluster of pProps's runs lies in a live file's chain.
    bool RunsMeetLiveChain(CFATFileProperties* pProps);
    bool IsLiveCluster(uint64_t nCluster) const
    {
        return nCluster - FAT_FIRST_DATA_CLUSTER < m_ullLiveBits &&
               TestClusterBit(m_LiveBits.data(), nCluster - FAT_FIRST_DATA_CLUSTER);
    }
    bool FollowChain(uint32_t nFirstCluster, uint64_t ullSize, bool bUseFAT);
    bool AddRunChecked(uint64_t ullIndex, uint64_t ullLength);
    void MarkRunsUsed();
    // Whether block nBlock of kFreeSearchBlock clusters (counted from cluster 2) holds a free
    // cluster of the volume, and, when not, whether some of its clusters are in a chain (not all
    // marked bad); each block is searched once per build.
    bool BlockHasFreeCluster(uint64_t nBlock, bool* pbAnyInUse);
    // Whether the chain from nFirstCluster has just the clusters a file of ullSize bytes needs,
    // ending with an end mark: the chain a file's entry was deleted from without being freed.
    // True when every cluster of the file's runs lies in a live file's or folder's chain.
    bool AllClustersLive(CFATFileProperties* pProps);
    bool IsOwnChainLength(uint32_t nFirstCluster, uint64_t ullSize);

    // First clusters of the volume's live files and folders; the clusters of their chains, one
    // bit per data-area cluster index (made when a found file needs them); the clusters some
    // FAT entry points to (likewise).
    struct LIVE_HEAD {
        uint32_t nCluster;
        bool bFolder;
        uint64_t ullLatest;
    };
    std::vector<LIVE_HEAD, CEngineAllocator<LIVE_HEAD>> m_LiveHeads;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_LiveBits;
    uint64_t m_ullLiveBits = 0;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_PointedBits;
    bool m_bPointedBuilt = false;
    // Found files whose first cluster is in use (their own chain, unless a live file or another
    // chain has it), and found files some of whose clusters are of unknown use.
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> m_ChainChecks;
    // Of the above, the files whose own entry is live but lies in a folder whose entry was not
    // found (a folder made for a directory sector): live files where the FAT gives them their
    // chain and no file seen live holds its clusters (SettleLiveEntries).
    struct LIVE_ENTRY {
        CFATFileProperties* pProps;
        uint64_t ullLatest; // as NoteLiveChain takes it
    };
    std::vector<LIVE_ENTRY, CEngineAllocator<LIVE_ENTRY>> m_LiveEntryChecks;
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> m_UnknownChecks;
    // Files marked overwritten that may have nothing of their own left (CONTENT_MARK_GONE).
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> m_GoneChecks;
    // Found files whose walk over the free clusters passed clusters in use: judged by whether
    // the live files that hold those clusters were written before the found file.
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> m_PassChecks;
    // Found files whose walk took more than one cluster and whose format's start is certain.
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> m_StartChecks;
    // The carving's analysers, made when a foreign start is first measured.
    CRawFileAnalyserList* m_pStartAnalysers = nullptr;
    uint32_t m_nMeasuredStarts = 0;
    // The time by which a folder's cluster nCluster (not its first) was given to it, from the
    // entries it holds; kOwnerTimeUnknown when they tell none.
    uint64_t FolderClusterTime(uint32_t nCluster);
    // Marks the files of m_PassChecks that passed a cluster no older live file holds.
    void SettlePassedClusters();
    // The latest time of the live owner of each passed cluster (cluster -> time) that a live
    // chain reaches; passedBits holds the clusters asked for.
    void FindPassedOwners(const std::vector<uint8_t, CEngineAllocator<uint8_t>>& passedBits,
                          std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                             CEngineAllocator<std::pair<const uint64_t, uint64_t>>>* pOwners);
    bool m_bDirectoryUnread = false;

    SEARCH_PROGRESS* m_pProgress;
    CANCEL_FLAG* m_pnCancel;
    uint8_t* m_pBuffer;
    CReusableFATDataRunList m_Runs;
    // Per block of kFreeSearchBlock clusters: kBlockHasFree, kBlockInUse, kBlockAllBad or
    // kBlockNotSearched.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_FreeBlocks;

    typedef std::map<uint32_t, CFileNode*, std::less<uint32_t>, CEngineAllocator<std::pair<const uint32_t, CFileNode*>>>
        CDirectoryMap;
    typedef std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>, CEngineAllocator<uint32_t>>
        CClusterSet;

    // Continuation clusters (complete build): all of them; those whose first entry is a later
    // part of a long name, keyed by (checksum << 8 | sequence number); and the first of each
    // stretch of consecutive ones that does not begin inside a long name, in cluster order.
    CClusterSet m_Continuations;
    std::multimap<uint32_t, uint32_t, std::less<uint32_t>, CEngineAllocator<std::pair<const uint32_t, uint32_t>>>
        m_NameTails;
    std::vector<uint32_t, CEngineAllocator<uint32_t>> m_StretchStarts;
    CClusterSet m_NameTailClusters;

public:
    CDirectoryMap m_DirectoryMap;
    CClusterSet m_Visited;
    std::deque<CFileNode*, CEngineAllocator<CFileNode*>> m_FolderQueue;
};
