#include "FATTreeBuilder.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "ClusterUseBitMap.h"
#include "EngineSettings.h"
#include "FATBuildContext.h"
#include "FATDBR.h"
#include "FATDirEntry.h"
#include "FATFileProperties.h"
#include "FATTable.h"
#include "FileSystemNode.h"
#include "IStorageDevice.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"
#include "Pubic.h"
#include "Time.h"
#include "Veskel.h"

// ----- builder --------------------------------------------------------------------------------

namespace {

bool IsClusterSize(uint32_t n)
{
    return n != 0 && n <= 128 && (n & (n - 1)) == 0;
}

// The boot-sector check of the quick build: a valid FAT boot sector whose FATs fit into the
// volume it describes, and a FAT start where it says FAT1 or FAT2 begins.
bool CheckBootSector(IStorageDevice* pDevice, uint64_t ullStart, const CFATDBR& dbr)
{
    if (!dbr.IsValid())
        return false;
    if (dbr.GetTotalSectors() < static_cast<uint64_t>(dbr.GetFATCount()) * dbr.GetSectorsPerFAT())
        return false;
    uint8_t abySector[STORAGE_UNIT_BYTES];
    const uint64_t ullFAT1 = ullStart + dbr.GetReservedSectors();
    const uint64_t ullFAT2 = ullFAT1 + dbr.GetSectorsPerFAT();
    if (pDevice->ReadSectors(abySector, ullFAT1, 1) && IsFATStartSector(abySector, sizeof(abySector), dbr.GetFATType()))
        return true;
    if (pDevice->ReadSectors(abySector, ullFAT2, 1) && IsFATStartSector(abySector, sizeof(abySector), dbr.GetFATType()))
        return true;
    // Neither FAT's first sector can be read: nothing says the boot sector is wrong, and the
    // FATs' other sectors still give the chains of the clusters they cover.
    return pDevice->CountUnreadableSectors(ullFAT1, 1) > 0 && pDevice->CountUnreadableSectors(ullFAT2, 1) > 0;
}

// The largest root area of FAT12/16: 65,535 entries of 32 bytes, in 512-byte units.
const uint64_t kMostRootSectors = (0xFFFFull * 32 + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;

// The largest FAT of FAT12/16: 65,536 entries of 2 bytes, in 512-byte units.
const uint64_t kMostFAT16Sectors = 0x10000ull * 2 / STORAGE_UNIT_BYTES;

// The two FATs of a FAT12/16 volume whose data area starts at ullCluster2, looked for in the
// sectors before it: two sectors that begin as a FAT does and hold the same bytes, n sectors
// apart, the second n sectors before the root area, which ends at cluster 2. Of several such
// pairs the one nearest cluster 2 (the smallest root area) is taken.
bool FindFATsBeforeRoot(IStorageDevice* pDevice, int nFATType, uint64_t ullCluster2, uint64_t* pullFAT1,
                        uint32_t* pnSectorsPerFAT, uint64_t* pullRootStart)
{
    const uint64_t ullFrom = ullCluster2 > 2 * kMostFAT16Sectors + kMostRootSectors
                                 ? ullCluster2 - 2 * kMostFAT16Sectors - kMostRootSectors
                                 : 0;
    const size_t nSectors = static_cast<size_t>(ullCluster2 - ullFrom);
    if (nSectors < 3)
        return false;
    std::vector<uint8_t> vecArea(nSectors * STORAGE_UNIT_BYTES);
    if (!pDevice->ReadSectors(vecArea.data(), ullFrom, nSectors))
        return false;
    std::vector<size_t> vecStarts; // sectors of the area that begin as a FAT does
    for (size_t i = 0; i < nSectors; ++i)
        if (IsGuessedFATStartSector(vecArea.data() + i * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES, nFATType))
            vecStarts.push_back(i);
    // The second FAT last: from the nearest start downwards.
    for (size_t b = vecStarts.size(); b-- > 0;) {
        for (size_t a = b; a-- > 0;) {
            const size_t nPerFAT = vecStarts[b] - vecStarts[a];
            const size_t nRootStart = vecStarts[b] + nPerFAT;
            if (nPerFAT > kMostFAT16Sectors || nRootStart >= nSectors || nSectors - nRootStart > kMostRootSectors)
                continue;
            if (memcmp(vecArea.data() + vecStarts[a] * STORAGE_UNIT_BYTES,
                       vecArea.data() + vecStarts[b] * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES) != 0)
                continue;
            *pullFAT1 = ullFrom + vecStarts[a];
            *pnSectorsPerFAT = static_cast<uint32_t>(nPerFAT);
            *pullRootStart = ullFrom + nRootStart;
            return true;
        }
    }
    return false;
}

bool ReadBootSector(IStorageDevice* pDevice, uint64_t ullSector, uint64_t ullStart, uint8_t* pSector)
{
    if (!pDevice->ReadSectors(pSector, ullSector, 1)) {
        memset(pSector, 0, STORAGE_UNIT_BYTES);
        return false;
    }
    CFATDBR dbr(pSector, STORAGE_UNIT_BYTES);
    return CheckBootSector(pDevice, ullStart, dbr);
}

// ----- the quick build's steps ---------------------------------------------------------------

// The volume's boot sector into pBoot (a sector's bytes): the primary one, or the FAT32 backup
// where the primary is unreadable or unsound. False when no copy serves.
bool FindBootSector(CFATBuildContext& context, uint64_t ullStart, uint32_t nFlags, uint8_t* pBoot)
{
    IStorageDevice* pDevice = context.m_pDevice;
    bool bBootOk = false;
    if (nFlags & FAT_EVIDENCE_PRIMARY_BOOT)
        bBootOk = ReadBootSector(pDevice, ullStart, ullStart, pBoot);
    context.SetPercent(30);
    const bool bPrimaryBoot = bBootOk;
    if (!bBootOk && (nFlags & FAT_EVIDENCE_BACKUP_FAT32))
        bBootOk = ReadFAT32BackupBootSector(pDevice, ullStart, pBoot) &&
                  CheckBootSector(pDevice, ullStart, CFATDBR(pBoot, STORAGE_UNIT_BYTES));
    context.SetPercent(60);
    if (bBootOk && !bPrimaryBoot)
        LogInfo("FAT boot sector at sector %" PRIu64 " is unreadable or unsound; the backup boot sector is used\n",
                ullStart);
    return bBootOk;
}

// The root folder and the data area as the boot sector places them behind the FATs.
void PlaceRootFromBoot(CFATBuildContext& context, const CFATDBR& dbr, uint64_t ullFAT1)
{
    const uint64_t ullAfterFATs = ullFAT1 + static_cast<uint64_t>(dbr.GetFATCount()) * dbr.GetSectorsPerFAT();
    if (context.m_nFATType == FAT_TYPE_FAT32) {
        context.m_ullCluster2 = ullAfterFATs;
        context.m_nRootCluster = dbr.GetRootCluster();
    } else {
        // The root area takes whole sectors: a root-entry count that is not a multiple of 16
        // still fills its last sector, and cluster 2 starts after it.
        context.m_ullRootStart = ullAfterFATs;
        context.m_ullRootSectors = dbr.GetRootDirSectors();
        context.m_ullRootBytes = static_cast<uint64_t>(dbr.GetRootEntryCount()) * FAT_DIR_ENTRY_BYTES;
        context.m_ullCluster2 = ullAfterFATs + context.m_ullRootSectors;
    }
    context.m_bRootKnown = true;
}

// Whether some of the root folder's sectors (FAT32: its first cluster's) could not be read; the log
// says so.
bool NoteUnreadableRoot(CFATBuildContext& context)
{
    const uint64_t ullRootFirst =
        context.m_nFATType == FAT_TYPE_FAT32
            ? context.m_ullCluster2 + (static_cast<uint64_t>(context.m_nRootCluster) - 2) * context.m_nSectorsPerCluster
            : context.m_ullRootStart;
    const uint64_t ullRootCount =
        context.m_nFATType == FAT_TYPE_FAT32 ? context.m_nSectorsPerCluster : context.m_ullRootSectors;
    const bool bUnreadable = (context.m_nFATType != FAT_TYPE_FAT32 || context.m_nRootCluster >= 2) &&
                             context.m_pDevice->CountUnreadableSectors(ullRootFirst, ullRootCount) > 0;
    if (bUnreadable)
        LogInfo("FAT root folder at sector %" PRIu64 " cannot be read whole\n", ullRootFirst);
    return bUnreadable;
}

// ----- the complete build's steps ------------------------------------------------------------

// The geometry a scan candidate gives. False for one that names no FAT type or no cluster size:
// it describes no volume that can be read.
bool TakeCandidateGeometry(CFATBuildContext& context, const CFATSearchedPartitionInfo& info)
{
    context.m_nFATType = info.m_nFileSystemKind;
    context.m_ullStart = info.m_ullStartSector;
    context.m_nSectorsPerCluster = info.m_bySectorsPerCluster;
    context.m_ullCluster2 = info.m_ullEvidenceSector;
    context.m_ullTotalSectors = info.m_ullSectorCount;
    return context.m_nFATType >= FAT_TYPE_FAT12 && context.m_nFATType <= FAT_TYPE_FAT32 &&
           IsClusterSize(context.m_nSectorsPerCluster);
}

// Where a candidate's FATs lie.
struct FAT_PLACEMENT {
    uint64_t ullFAT1;
    uint32_t nSectorsPerFAT;
    bool bFoundBeforeRoot; // found by FindFATsBeforeRoot, which also gave the root area's start
    uint64_t ullRootStart;
};

// Opens the candidate's FATs in context and tells where they lie.
FAT_PLACEMENT OpenCandidateFATs(CFATBuildContext& context, const CFATSearchedPartitionInfo& info)
{
    IStorageDevice* pDevice = context.m_pDevice;
    const uint32_t nFlags = info.m_nFlags;
    FAT_PLACEMENT fats{context.m_ullStart + info.m_wReservedSectors, info.m_nSectorsPerFAT, false, 0};
    // A FAT12/16 candidate made from folders alone (no boot sector, and its FATs not met where
    // its guessed layout put them): two FATs found right before its root area give its layout,
    // so that its FATs give its files' cluster chains and its root area its root's entries, as
    // the boot sector would have. Without them a live file's clusters would be taken in a row
    // from its first, and the root's entries, and the names of its folders, would be lost.
    fats.bFoundBeforeRoot =
        context.m_nFATType != FAT_TYPE_FAT32 &&
        (nFlags & (FAT_EVIDENCE_ANY_BOOT | FAT_EVIDENCE_FAT1_USABLE | FAT_EVIDENCE_FAT2_USABLE)) == 0 &&
        FindFATsBeforeRoot(pDevice, context.m_nFATType, context.m_ullCluster2, &fats.ullFAT1, &fats.nSectorsPerFAT,
                           &fats.ullRootStart);
    // A boot sector's FATs whose first sectors the scan could not read in either copy were not
    // seen where expected, yet their other sectors give the chains of the clusters they cover:
    // without them every file would be taken as contiguous and no cluster as in use.
    bool bFATStartsUnread = false;
    if ((nFlags & FAT_EVIDENCE_ANY_BOOT) != 0 &&
        (nFlags & (FAT_EVIDENCE_FAT1_USABLE | FAT_EVIDENCE_FAT2_USABLE)) == 0 && fats.nSectorsPerFAT != 0) {
        uint8_t abySector[STORAGE_UNIT_BYTES];
        const uint64_t ullFAT2 = fats.ullFAT1 + fats.nSectorsPerFAT;
        pDevice->ReadSectors(abySector, fats.ullFAT1, 1);
        pDevice->ReadSectors(abySector, ullFAT2, 1);
        bFATStartsUnread =
            pDevice->CountUnreadableSectors(fats.ullFAT1, 1) > 0 && pDevice->CountUnreadableSectors(ullFAT2, 1) > 0;
    }
    const bool bAnyFAT = fats.bFoundBeforeRoot || bFATStartsUnread;
    context.m_pFAT = CreateDoubleFATTable(pDevice, fats.ullFAT1, context.m_nFATType, fats.nSectorsPerFAT,
                                          bAnyFAT || (nFlags & FAT_EVIDENCE_FAT1_USABLE) != 0,
                                          bAnyFAT || (nFlags & FAT_EVIDENCE_FAT2_USABLE) != 0);
    return fats;
}

// The candidate's root folder: as its boot sector gave it, or the root area the FATs found
// before it end at. Without either the root is not known.
void PlaceCandidateRoot(CFATBuildContext& context, const CFATSearchedPartitionInfo& info, const FAT_PLACEMENT& fats)
{
    if (info.m_nFlags & FAT_EVIDENCE_ANY_BOOT) {
        context.m_bRootKnown = true;
        if (context.m_nFATType == FAT_TYPE_FAT32) {
            context.m_nRootCluster = info.m_nRootInfo;
        } else {
            // The root area ends where cluster 2 starts, whatever number of FATs lies before it
            // (mkfs.fat makes volumes of one FAT, or of more than two); two FATs are assumed only
            // when cluster 2 does not leave room for the root after the first FAT.
            const uint64_t ullRootSectors = info.m_nRootInfo;
            context.m_ullRootStart = fats.ullFAT1 + 2 * static_cast<uint64_t>(info.m_nSectorsPerFAT);
            if (context.m_ullCluster2 >= ullRootSectors &&
                context.m_ullCluster2 - ullRootSectors >= fats.ullFAT1 + info.m_nSectorsPerFAT)
                context.m_ullRootStart = context.m_ullCluster2 - ullRootSectors;
            context.m_ullRootSectors = info.m_nRootInfo;
            context.m_ullRootBytes = context.m_ullRootSectors * STORAGE_UNIT_BYTES;
        }
    } else if (fats.bFoundBeforeRoot) {
        context.m_bRootKnown = true;
        context.m_ullRootStart = fats.ullRootStart;
        context.m_ullRootSectors = context.m_ullCluster2 - fats.ullRootStart;
        context.m_ullRootBytes = context.m_ullRootSectors * STORAGE_UNIT_BYTES;
        LogInfo("FAT volume with data from sector %" PRIu64 " has no boot sector; its FATs start at sectors %" PRIu64
                " and %" PRIu64 ", its root folder at sector %" PRIu64 "\n",
                context.m_ullCluster2, fats.ullFAT1, fats.ullFAT1 + fats.nSectorsPerFAT, fats.ullRootStart);
    }
}

enum FOUND_WALK {
    FOUND_WALK_CANCELLED, // the result is to be deleted
    FOUND_WALK_ROOT_ONLY, // the scan found no directory start on the volume
    FOUND_WALK_DONE,
};

// Reads the root and the directories the scan found on the volume into the tree: the folders
// they name, then the lost files and folders, each put where its ".." points.
FOUND_WALK WalkFoundDirectories(CFATBuildContext& context, const CFATDirSectorMap& dirSectors)
{
    if (context.m_bRootKnown) {
        // The folders the root names stay queued: BuildNormalFolders reads those no directory
        // start of their own leads to.
        context.ReadRootDirectory(true);
        if (context.WasCancelled())
            return FOUND_WALK_CANCELLED;
    }
    const uint64_t ullEnd = context.m_ullStart + context.m_ullTotalSectors;
    CDirSectorList records;
    for (auto it = dirSectors.lower_bound(context.m_ullCluster2); it != dirSectors.end() && it->first < ullEnd; ++it)
        records.push_back(&it->second);
    if (records.empty()) {
        // No directory start of its own: the folders the root names are still read.
        context.BuildNormalFolders(records);
        return context.WasCancelled() ? FOUND_WALK_CANCELLED : FOUND_WALK_ROOT_ONLY;
    }
    context.IndexContinuations(records);
    context.BuildNormalFolders(records);
    if (!context.WasCancelled()) {
        context.BuildLayout();
        context.BuildLostFiles(records);
    }
    if (!context.WasCancelled())
        context.FixDirectories();
    if (context.WasCancelled() || context.IsCancelRequested()) {
        context.SetTitle("Canceling...");
        return FOUND_WALK_CANCELLED;
    }
    return FOUND_WALK_DONE;
}

} // namespace

CFATTreeBuilder::CFATTreeBuilder()
    : m_pProgress(nullptr), m_pnCancel(nullptr), m_bRootUnreadable(false), m_bBootUnreadable(false)
{
}

CFATTreeBuilder::~CFATTreeBuilder()
{
}

void CFATTreeBuilder::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pnCancel = pnCancel;
}

namespace {

// The volume's FAT as the carving asks it: a carved file stops at a cluster in a chain now.
class CFATAllocatedClusters : public IAllocatedSectors {
public:
    explicit CFATAllocatedClusters(CFATBuildContext& context) : m_Context(context) {}
    uint64_t FindAllocatedSector(uint64_t ullFrom, uint64_t ullEnd) override
    {
        return m_Context.FindChainedSector(ullFrom, ullEnd);
    }
    uint64_t GetVolumeEndSector() override
    {
        return m_Context.m_ullCluster2 + m_Context.m_ullClusterCount * m_Context.m_nSectorsPerCluster;
    }

private:
    CFATBuildContext& m_Context;
};

} // namespace

CFileSystemNode* CFATTreeBuilder::BuildRawFileTree(int32_t nMode, CRawFileInfoContainer* pCarved,
                                                   IStorageDevice* pDevice, IIsClusterUsed* pClusterUse,
                                                   IAllocatedSectors* pAllocated)
{
    (void)nMode;
    if (pCarved == nullptr)
        return nullptr;
    CRAWTreeBuilder builder;
    builder.SetProgress(m_pProgress, m_pnCancel);
    builder.SetAllocationMap(pAllocated);
    return builder.BuildTree(pDevice, pCarved->GetIterator(), pClusterUse, 0);
}

CFileSystemNode* CFATTreeBuilder::BuildTree(int32_t nMode, CFATSearchedPartitionInfo* pInfo, IStorageDevice* pDevice,
                                            int32_t bListAllEntries)
{
    (void)nMode;
    const DWORD dwStartTick = rvd::GetTickCount();
    if (pInfo == nullptr || pDevice == nullptr)
        return nullptr;
    CFATBuildContext context(m_pProgress, m_pnCancel);
    context.m_pDevice = pDevice;
    context.SetTitle("Phase 1 of 2");
    context.SetDetail("Reading partition parameters...");
    context.SetPercent(10);
    context.SetStatusWord(0);

    const uint64_t ullStart = pInfo->m_ullStartSector;
    const uint32_t nFlags = pInfo->m_nFlags;
    uint8_t abyBoot[STORAGE_UNIT_BYTES] = {};
    if (!FindBootSector(context, ullStart, nFlags, abyBoot)) {
        m_bBootUnreadable =
            (nFlags & FAT_EVIDENCE_PRIMARY_BOOT) != 0 && pDevice->CountUnreadableSectors(ullStart, 1) > 0;
        if (m_bBootUnreadable)
            LogInfo("FAT boot sector at sector %" PRIu64 " cannot be read, and no copy of it serves\n", ullStart);
        ReleaseTrace("Failed to read DBR information!");
        context.SetDetail("Failed to read DBR information!");
        context.SetPercent(100);
        context.SetStatusWord(FAT_BUILD_ERROR_NO_BOOT_SECTOR);
        return nullptr;
    }
    const CFATDBR dbr(abyBoot, sizeof(abyBoot));
    context.m_nFATType = dbr.GetFATType();
    context.m_ullStart = ullStart;
    context.m_nSectorsPerCluster = dbr.GetSectorsPerCluster();
    context.m_ullTotalSectors = dbr.GetTotalSectors();
    const uint64_t ullFAT1 = ullStart + dbr.GetReservedSectors();
    context.m_pFAT =
        CreateDoubleFATTable(pDevice, ullFAT1, context.m_nFATType, dbr.GetSectorsPerFAT(),
                             (nFlags & FAT_EVIDENCE_FAT1_USABLE) != 0, (nFlags & FAT_EVIDENCE_FAT2_USABLE) != 0);
    context.SetPercent(100);
    if (context.IsCancelRequested()) {
        context.SetTitle("Canceling...");
        ReleaseTrace("User abort searching!");
        return nullptr;
    }

    PlaceRootFromBoot(context, dbr, ullFAT1);
    context.DeriveClusterCount();

    context.SetTitle("Phase 2 of 2");
    context.SetDetail("Building Directories...");
    context.SetPercent(1);
    CFileSystemNode* pRoot = context.MakeRoot(0);
    const bool bListAll = bListAllEntries != 0;
    if (context.ReadRootDirectory(bListAll) || context.m_pRoot->GetFirstChild() != nullptr)
        context.WalkFolderQueue(bListAll);
    m_bRootUnreadable = NoteUnreadableRoot(context);
    m_bFolderUnreadable = !m_bRootUnreadable && context.HasUnreadDirectory();
    if (m_bFolderUnreadable)
        LogInfo("FAT: the entries of a folder below the root cannot be read whole\n");
    if (context.WasCancelled() || context.IsCancelRequested()) {
        context.SetTitle("Canceling...");
        context.DeleteResult();
        pRoot = nullptr;
    } else {
        context.CheckFoundFiles();
        context.Prune();
    }
    ReleaseTrace("FAT Quick Build directory tree used %d millseconds!",
                 static_cast<int>(rvd::GetTickCount() - dwStartTick));
    return pRoot;
}

CFileSystemNode* CFATTreeBuilder::BuildTreeFromSearch(int32_t nMode, const CFATDirSectorMap& dirSectors,
                                                      CFATSearchedPartitionInfo* pInfo, CRawFileInfoContainer* pCarved,
                                                      IStorageDevice* pDevice, int32_t nIndex)
{
    const DWORD dwStartTick = rvd::GetTickCount();
    if (pInfo == nullptr || pDevice == nullptr)
        return nullptr;
    CFATBuildContext context(m_pProgress, m_pnCancel);
    context.m_pDevice = pDevice;
    context.SetTitle("Phase 1 of 5");
    context.SetDetail("Reading partition parameters...");
    context.SetStatusWord(0);
    if (!TakeCandidateGeometry(context, *pInfo)) {
        ReleaseTrace("Failed to read DBR information!");
        return nullptr;
    }
    const FAT_PLACEMENT fats = OpenCandidateFATs(context, *pInfo);
    context.SetPercent(50);
    PlaceCandidateRoot(context, *pInfo, fats);
    context.SetPercent(100);
    context.DeriveClusterCount();
    context.m_ullBitmapClusters = context.m_ullClusterCount + 3;
    context.m_UsedBits.assign(ClusterBitmapBytes(context.m_ullBitmapClusters), 0);

    CFileSystemNode* pRoot = context.MakeRoot(nIndex);
    // Folders in the root name cluster 0 as their parent ("..").
    context.m_DirectoryMap[0] = pRoot;
    const FOUND_WALK eWalk = WalkFoundDirectories(context, dirSectors);
    if (eWalk == FOUND_WALK_CANCELLED) {
        context.DeleteResult();
        return nullptr;
    }
    context.CheckFoundFiles();
    if (eWalk == FOUND_WALK_ROOT_ONLY)
        return pRoot;

    CLUSTER_BITMAP_INFO bitmapInfo;
    bitmapInfo.pUsedBits = context.m_UsedBits.data();
    bitmapInfo.ullPartitionStart = context.m_ullCluster2;
    bitmapInfo.nSectorsPerCluster = static_cast<uint8_t>(context.m_nSectorsPerCluster);
    bitmapInfo.ullClusterCount = context.m_ullClusterCount;
    CClusterUseBitMap bitmap(bitmapInfo);
    CFATAllocatedClusters allocated(context);
    if (GetEngineSettings()->m_bScanRaw != 0) {
        if (CFileSystemNode* pRawRoot = BuildRawFileTree(nMode, pCarved, pDevice, &bitmap, &allocated))
            pRoot->AddChild(pRawRoot);
    }
    context.Prune();
    ReleaseTrace("FAT Complete Build directory tree used %d millseconds!",
                 static_cast<int>(rvd::GetTickCount() - dwStartTick));
    return pRoot;
}

CFATFileProperties* CreateFATFileProperties(const char* pszName, const uint8_t* pEntry)
{
    if (pszName == nullptr || pEntry == nullptr)
        return nullptr;
    const CFATDirEntry entry(pEntry);
    const uint8_t nAttributes = entry.GetAttributes();
    const bool bFolder = (nAttributes & (FAT_ATTR_DIRECTORY | FAT_ATTR_VOLUME_LABEL)) != 0;
    if (!CPubic::GetScanTypeFilter().CheckFilter(pszName, bFolder))
        return nullptr;
    CFATFileProperties* pProps = CFATFileProperties::Create();
    pProps->SetName(pszName);
    pProps->SetSize(entry.GetFileSize());
    pProps->SetAttributes(nAttributes);
    pProps->SetCreationTime(entry.GetCreationDate(), entry.GetCreationTime());
    pProps->SetModificationTime(entry.GetModificationDate(), entry.GetModificationTime());
    pProps->SetAccessTime(entry.GetAccessDate());
    pProps->SetStatus(entry.IsDeleted() ? FAT_STATUS_DELETED : FAT_STATUS_LIVE);
    pProps->SetCheckState(0);
    pProps->SetFlag(0);
    return pProps;
}

CFATFileProperties* CreatePropertiesFromEntries(const uint8_t* pEntries, uint32_t nLength)
{
    std::string strName;
    size_t nShortOffset = 0;
    if (!GetNameFromEntries(pEntries, nLength, strName, &nShortOffset))
        return nullptr;
    return CreateFATFileProperties(strName.c_str(), pEntries + nShortOffset);
}
