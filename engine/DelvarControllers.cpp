// The search controllers of the engine: which kinds a partition's scan runs, creating and
// deleting them, and the tree of carved files built from a scan's container.

#include "Delvar.h"

#include "EngineSettings.h"
#include "ClusterUseBitMap.h"
#include "ext2/Ext2TreeBuilder.h"
#include "fat/FATTreeBuilder.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "FileTreeWalk.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IStorageDevice.h"
#include "ext2/Ext2SearchController.h"
#include "fat/FATSearchController.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ProgressRecord.h"
#include "RAWSearchController.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"
#include "WideText.h"

// ----- controller factories ---------------------------------------------------------------------

CControllerKindList SelectSearchControllerKinds(int32_t nFileSystemType, DWORD dwPartitionFileSystem, int32_t bScanRaw)
{
    // With nFileSystemType 0 the kinds follow the partition's own dwFileSystem: 0 to 2 give FAT, 3
    // gives NTFS, 4 and 5 give EXT2, and any other value gives all three. Types 1 to 3 force one
    // kind and type 4 gives all three. For example, type 0 with file system 3 and bScanRaw set
    // yields {NTFS, RAW}.
    CControllerKindList kinds;
    switch (nFileSystemType) {
    case 0:
        switch (dwPartitionFileSystem) {
        case 0:
        case 1:
        case 2:
            kinds = {CONTROLLER_KIND_FAT};
            break;
        case 3:
            kinds = {CONTROLLER_KIND_NTFS};
            break;
        case 4:
        case 5:
            kinds = {CONTROLLER_KIND_EXT2};
            break;
        default:
            kinds = {CONTROLLER_KIND_FAT, CONTROLLER_KIND_NTFS, CONTROLLER_KIND_EXT2};
            break;
        }
        break;
    case 1:
        kinds = {CONTROLLER_KIND_NTFS};
        break;
    case 2:
        kinds = {CONTROLLER_KIND_FAT};
        break;
    case 3:
        kinds = {CONTROLLER_KIND_EXT2};
        break;
    case 4:
        kinds = {CONTROLLER_KIND_FAT, CONTROLLER_KIND_NTFS, CONTROLLER_KIND_EXT2};
        break;
    // An unknown type adds no file-system kind, so the list ends up holding RAW alone or nothing
    // at all.
    default:
        break;
    }
    // RAW is always appended last, after any file-system kinds.
    if (bScanRaw != 0)
        kinds.push_back(CONTROLLER_KIND_RAW);
    return kinds;
}

// All three file-system kinds are returned whatever the partition holds. The reserve of 4 leaves
// room for RAW.
CControllerKindList SelectAllSearchControllerKinds(int32_t bScanRaw)
{
    CControllerKindList kinds;
    kinds.reserve(4);
    kinds.push_back(CONTROLLER_KIND_FAT);
    kinds.push_back(CONTROLLER_KIND_NTFS);
    kinds.push_back(CONTROLLER_KIND_EXT2);
    if (bScanRaw != 0)
        kinds.push_back(CONTROLLER_KIND_RAW);
    return kinds;
}

// The caller owns the returned controller and must free it through DeleteSearchControllers. A kind
// outside the four cases yields nullptr.
IFileSystemSearchController* NewSearchController(SEARCH_CONTROLLER_KIND eKind)
{
    switch (eKind) {
    case CONTROLLER_KIND_FAT:
        return new CFATSearchController();
    case CONTROLLER_KIND_EXT2:
        return new CEXT2SearchController();
    case CONTROLLER_KIND_NTFS:
        return new CNTFSSearchController();
    case CONTROLLER_KIND_RAW:
        return new CRAWSearchController();
    default:
        return nullptr;
    }
}

static void AppendControllers(CSearchControllerList& controllers, const CControllerKindList& kinds)
{
    for (SEARCH_CONTROLLER_KIND eKind : kinds) {
        // A nullptr from NewSearchController is skipped, so the list only ever holds created
        // controllers.
        if (IFileSystemSearchController* pController = NewSearchController(eKind))
            controllers.push_back(pController);
    }
}

void CreateSearchControllers(CSearchControllerList& controllers, const PARTITION_INFO_EX& partition)
{
    // The settings are read at each call, so a change to m_nFileSystemType or m_bScanRaw affects
    // the next scan's controllers.
    const CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
    AppendControllers(controllers, SelectSearchControllerKinds(pSettings->m_nFileSystemType, partition.dwFileSystem,
                                                               pSettings->m_bScanRaw));
}

void CreateAllSearchControllers(CSearchControllerList& controllers)
{
    AppendControllers(controllers, SelectAllSearchControllerKinds(GetEngineSettings()->m_bScanRaw));
}

void DeleteSearchControllers(CSearchControllerList& controllers)
{
    for (IFileSystemSearchController* pController : controllers)
        delete pController;
    // The list is cleared after the deletes, so it never keeps freed pointers. A second call finds
    // it empty and does nothing.
    controllers.clear();
}

void DeleteSearchedPartitions(CSearchedPartitionInfoList& candidates)
{
    for (CSearchedPartitionInfo* pCandidate : candidates)
        delete pCandidate;
    // The same pattern as DeleteSearchControllers: each candidate is freed, then the list is
    // emptied.
    candidates.clear();
}

CFileSystemNode* BuildRawFileTreeFromContainer(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice)
{
    // A carving-only result: no file system was read, so no cluster is known to be in use. This
    // build shows no progress and cannot be cancelled.
    CRAWTreeBuilder builder;
    // This is the same builder call as BuildUnlistedRawFileTree, but with no IIsClusterUsed
    // filter. A null container passes a null iterator instead.
    return builder.BuildTree(pDevice, pContainer != nullptr ? pContainer->GetIterator() : nullptr, nullptr, 0);
}
