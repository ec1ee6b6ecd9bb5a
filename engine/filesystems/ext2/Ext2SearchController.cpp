#include "ext2/Ext2SearchController.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <tuple>

#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "StorageDeviceWithCache.h"
#include "StructuredException.h"
#include "ext2/ondisk/Ext2FileSystem.h"
#include "ext2/ondisk/Ext2GroupDescTable.h"
#include "ext2/ondisk/Ext2Layout.h"
#include "ext2/ondisk/Ext2Inode.h"
#include "ext2/Ext2BlockIterator.h"
#include "ext2/Ext2TreeBuilder.h"

namespace {
// Sectors of the window; a window is examined once its last sector has been read.
const uint32_t kWindowSectors = 8;

bool g_bTranslatorInstalled = false;

// A superblock has its magic in its first sector. pSector: a whole sector.
bool HasSuperBlockMagic(const uint8_t* pSector)
{
    return rvd::LoadLE16(pSector + ext2::kSbMagic) == ext2::kMagic;
}

// The inodes that the "." and ".." entries of a folder's first block name.
uint32_t DotInode(const uint8_t* pSector)
{
    return rvd::LoadLE32(pSector + ext2::kDeInode);
}

uint32_t DotDotInode(const uint8_t* pSector)
{
    return rvd::LoadLE32(pSector + ext2::kDotRecordLength + ext2::kDeInode);
}

// A folder's first block starts with the entries "." (a record of 12 bytes) and ".." (name length
// 2), each naming a non-zero inode. pSector: a whole sector.
bool HasFolderStart(const uint8_t* pSector)
{
    using namespace ext2;
    const uint8_t* pDot = pSector;
    const uint8_t* pDotDot = pSector + kDotRecordLength;
    if (pDot[kDeName] != '.' || pDot[kDeNameLength] != 1 || pDotDot[kDeNameLength] != 2 ||
        memcmp(pDotDot + kDeName, "..", 2) != 0)
        return false;
    if (rvd::LoadLE16(pDot + kDeRecordLength) != kDotRecordLength || DotInode(pSector) == 0 ||
        DotDotInode(pSector) == 0)
        return false;
    // The ".." record runs on to the next entry or the block's end: whole entries of four bytes.
    const uint16_t nParentLength = rvd::LoadLE16(pDotDot + kDeRecordLength);
    return nParentLength >= kDotRecordLength && nParentLength % 4 == 0;
}

// What the read-ahead cache marks for this controller: a superblock or a folder start.
bool MayHoldExt2Evidence(const uint8_t* pSector)
{
    return HasSuperBlockMagic(pSector) || HasFolderStart(pSector);
}

// Folder starts kept for scoring: a bound on the memory a disk of crafted sectors can take
// (16 bytes each), far above the folders of any real volume the scan finds.
const size_t kMaxFolderStarts = 1u << 21;

// Groups whose superblock has a copy under sparse superblocks, each a place a copy that records
// group 0 may lie at.
const uint32_t kBackupGroups[] = {1, 3, 5, 7, 9, 25, 27, 49, 81, 125};

// Whether the file system that starts at ullStart reads as one: its root folder (inode 2) is a
// folder whose first block opens with "." and ".." both naming inode 2.
bool RootFolderReads(IStorageDevice* pDevice, uint64_t ullStart, const CExt2SuperBlock& super,
                     const CExt2GroupDescTable& table)
{
    try {
        CExt2FileSystem fileSystem(pDevice, ullStart, super, table);
        CExt2Inode root;
        root.Load(&fileSystem, ext2::kRootInode);
        if (!root.IsDirectory())
            return false;
        CExt2BlockIterator blocks(root);
        blocks.Begin();
        uint32_t nLength = 0;
        const uint8_t* pBlock = blocks.IsEnd() ? nullptr : blocks.GetData(&nLength);
        return pBlock != nullptr && nLength >= STORAGE_UNIT_BYTES && HasFolderStart(pBlock) &&
               DotInode(pBlock) == ext2::kRootInode && DotDotInode(pBlock) == ext2::kRootInode;
    } catch (const std::exception&) {
        return false;
    }
}

// A table no copy of which lies in place whole is still a file system's when at least half of
// its groups' inode tables do (a descriptor or two pointing at block 0 or past the end): those
// groups are read. Fewer, and the superblock is more likely a stale copy whose table was
// written over.
bool HalfInPlace(const CExt2GroupDescTable& table, const CExt2SuperBlock& super)
{
    CExt2GroupDescTable weighed = table;
    const uint64_t nKept = weighed.MarkLostGroups(super);
    return nKept != 0 && nKept * 2 >= std::min<uint64_t>(table.GetCount(), super.GetGroupCount());
}

// What makes two finds one file system: UUID, block size, blocks count and the three times.
typedef std::tuple<uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> IDENTITY;

IDENTITY IdentityOf(const CExt2SuperBlock& sb)
{
    // The UUID's 16 bytes as two numbers, each half read little-endian.
    const uint8_t* pUuid = sb.GetUuid();
    const uint64_t ullHigh = rvd::LoadLE64(pUuid);
    const uint64_t ullLow = rvd::LoadLE64(pUuid + ext2::kUuidBytes / 2);
    return IDENTITY(ullHigh, ullLow, sb.GetLogBlockSize(), sb.GetBlocksCount(), sb.GetMountTime(), sb.GetWriteTime(),
                    sb.GetLastCheckTime());
}

} // namespace

CEXT2SearchController::CEXT2SearchController()
    : m_pDevice(nullptr), m_pRawFiles(nullptr), m_nSectorsPerRead(0), m_pPending(nullptr), m_pProgress(nullptr),
      m_pCancel(nullptr), m_ullCarryFirst(0), m_nCarrySectors(0), m_ullNextWindow(0), m_pBlock(nullptr),
      m_ullBlockSectors(0), m_nFilterBit(-1)
{
    if (!g_bTranslatorInstalled) {
        g_bTranslatorInstalled = true;
        InstallStructuredExceptionTranslator();
    }
}

CEXT2SearchController::~CEXT2SearchController()
{
    for (CExt2SearchedPartitionInfo* p : m_Candidates)
        delete p;
    delete m_pPending;
    FreeBuffer(m_pBlock);
}

void CEXT2SearchController::SetStorageDevice(IStorageDevice* pDevice)
{
    m_pDevice = pDevice;
    // Through the read-ahead cache, the sectors with the magic are marked as each block is read.
    m_nFilterBit = -1;
    if (CStorageDeviceWithCache* pCache = dynamic_cast<CStorageDeviceWithCache*>(pDevice))
        m_nFilterBit = pCache->AddSectorFilter(&MayHoldExt2Evidence);
}

void CEXT2SearchController::BeginSearch()
{
    m_nCarrySectors = 0;
    m_FolderStarts.clear();
}

void CEXT2SearchController::EndSearch()
{
    m_nCarrySectors = 0;
    m_pDevice = nullptr;
}

int32_t CEXT2SearchController::SearchSectors(uint64_t ullFirstSector, uint64_t ullSectorCount,
                                             SEARCH_STATISTICS* pStatistics)
{
    (void)pStatistics;
    if (m_pDevice == nullptr || ullSectorCount == 0)
        return 1;
    const uint8_t* pMarks = nullptr;
    const uint8_t* pData =
        CStorageDeviceWithCache::PeekIfCached(m_pDevice, ullFirstSector, ullSectorCount, m_nFilterBit, &pMarks);
    const uint8_t byMask = pMarks != nullptr ? static_cast<uint8_t>(1u << m_nFilterBit) : 0;
    if (pData == nullptr) {
        if (ullSectorCount > m_ullBlockSectors) {
            FreeBuffer(m_pBlock);
            m_pBlock = nullptr;
            m_ullBlockSectors = 0;
            m_pBlock =
                reinterpret_cast<uint8_t*>(AllocBuffer(static_cast<size_t>(ullSectorCount * STORAGE_UNIT_BYTES)));
            m_ullBlockSectors = ullSectorCount;
        }
        // A failed read reads as zeros: no stale superblock of an earlier block is found again.
        if (!m_pDevice->ReadSectors(m_pBlock, ullFirstSector, ullSectorCount))
            memset(m_pBlock, 0, static_cast<size_t>(ullSectorCount * STORAGE_UNIT_BYTES));
        pData = m_pBlock;
    }
    NoteFolderStarts(pData, pMarks, byMask, ullFirstSector, ullSectorCount);
    // The carried sectors must end right where this block starts; otherwise the scan starts over
    // with windows inside this block.
    if (m_nCarrySectors == 0 || m_ullCarryFirst + m_nCarrySectors != ullFirstSector) {
        m_nCarrySectors = 0;
        m_ullCarryFirst = ullFirstSector;
        m_ullNextWindow = ullFirstSector;
    }
    auto SectorAt = [&](uint64_t ullSector) -> const uint8_t* {
        if (ullSector >= ullFirstSector)
            return pData + (ullSector - ullFirstSector) * STORAGE_UNIT_BYTES;
        return m_abyCarry + (ullSector - m_ullCarryFirst) * STORAGE_UNIT_BYTES;
    };
    const uint64_t ullLast = ullFirstSector + ullSectorCount - 1;
    uint64_t w = m_ullNextWindow;
    try {
        // Every window [w, w + 8) whose last sector has now been read.
        for (; w + kWindowSectors - 1 <= ullLast; ++w) {
            if (m_pPending == nullptr && pMarks != nullptr && w >= ullFirstSector) {
                // The cache marked the sectors with the magic: go straight to the next one.
                const uint64_t ullEnd = ullLast + 2 - kWindowSectors;
                w = ullFirstSector + FindMarkedSector(pMarks, w - ullFirstSector, ullEnd - ullFirstSector, byMask);
                if (w >= ullEnd)
                    break;
            }
            const uint8_t* pFirst = SectorAt(w);
            // Only a window with the superblock magic, or one that a pending candidate collects
            // descriptors from, needs a closer look.
            if (m_pPending == nullptr && !HasSuperBlockMagic(pFirst))
                continue;
            Examine(w, pFirst, SectorAt(w + 1));
        }
    } catch (const std::exception& e) {
        LogExt2Exception(e);
        w = ullLast + 1 >= kWindowSectors - 1 ? std::max(w, ullLast + 1 - (kWindowSectors - 1)) : w;
    }
    m_ullNextWindow = w;
    // Keep the sectors from the next window on (at most seven) for the windows that end in the
    // next block.
    uint8_t abyKeep[(kWindowSectors - 1) * STORAGE_UNIT_BYTES];
    const uint32_t nKeep = static_cast<uint32_t>(ullLast + 1 - std::min(w, ullLast + 1));
    for (uint32_t i = 0; i < nKeep && i < kWindowSectors - 1; ++i)
        memcpy(abyKeep + i * STORAGE_UNIT_BYTES, SectorAt(w + i), STORAGE_UNIT_BYTES);
    m_nCarrySectors = std::min<uint32_t>(nKeep, kWindowSectors - 1);
    memcpy(m_abyCarry, abyKeep, m_nCarrySectors * STORAGE_UNIT_BYTES);
    m_ullCarryFirst = w;
    return 1;
}

void CEXT2SearchController::NoteFolderStarts(const uint8_t* pData, const uint8_t* pMarks, uint8_t byMask,
                                             uint64_t ullFirst, uint64_t ullCount)
{
    for (uint64_t i = 0; i < ullCount; ++i) {
        if (pMarks != nullptr) {
            i = FindMarkedSector(pMarks, i, ullCount, byMask);
            if (i >= ullCount)
                break;
        }
        const uint8_t* pSector = pData + i * STORAGE_UNIT_BYTES;
        if (!HasFolderStart(pSector))
            continue;
        if (m_FolderStarts.size() >= kMaxFolderStarts)
            return;
        m_FolderStarts.push_back(FOLDER_START{ullFirst + i, DotInode(pSector), DotDotInode(pSector)});
    }
}

uint64_t CEXT2SearchController::CountFolderStarts(const CExt2SearchedPartitionInfo& candidate) const
{
    const uint64_t ullStart = candidate.m_ullStartSector;
    const uint64_t ullPerBlock = candidate.m_Normalised.GetSectorsPerBlock();
    const uint32_t nInodes = candidate.m_Normalised.GetInodesCount();
    if (ullPerBlock == 0 || candidate.m_ullSectorCount == 0)
        return 0;
    auto it = std::lower_bound(m_FolderStarts.begin(), m_FolderStarts.end(), ullStart,
                               [](const FOLDER_START& f, uint64_t ullSector) { return f.ullSector < ullSector; });
    uint64_t ullCount = 0;
    for (; it != m_FolderStarts.end() && it->ullSector - ullStart < candidate.m_ullSectorCount; ++it) {
        if ((it->ullSector - ullStart) % ullPerBlock == 0 && it->nSelf <= nInodes && it->nParent <= nInodes)
            ++ullCount;
    }
    return ullCount;
}

void CEXT2SearchController::Examine(uint64_t ullSector, const uint8_t* pFirst, const uint8_t* pSecond)
{
    if (HasSuperBlockMagic(pFirst)) {
        uint8_t abySuperBlock[ext2::kSuperBlockBytes];
        memcpy(abySuperBlock, pFirst, STORAGE_UNIT_BYTES);
        memcpy(abySuperBlock + STORAGE_UNIT_BYTES, pSecond, STORAGE_UNIT_BYTES);
        CExt2SuperBlock copy(abySuperBlock, sizeof(abySuperBlock));
        copy.Normalise();
        const int64_t llStart = copy.IsValid() ? copy.GetPartitionStartFromCopy(ullSector) : -1;
        if (llStart >= 0) {
            // A new superblock ends the collection of the one before, complete or not.
            delete m_pPending;
            m_pPending = nullptr;
            CExt2SearchedPartitionInfo* pCandidate = new CExt2SearchedPartitionInfo();
            pCandidate->SetFromSuperBlock(abySuperBlock, ullSector, static_cast<uint64_t>(llStart));
            m_pPending = pCandidate;
            return;
        }
    }
    if (m_pPending == nullptr || m_pPending->IsTableComplete())
        return;
    const uint64_t ullStart = m_pPending->m_ullStartSector;
    const uint64_t ullPerBlock = m_pPending->m_Normalised.GetSectorsPerBlock();
    if (ullPerBlock == 0)
        return;
    const uint64_t ullExpected =
        ((m_pPending->m_ullEvidenceSector - ullStart) / ullPerBlock + 1) * ullPerBlock + ullStart;
    if (ullSector < ullExpected)
        return;
    m_pPending->AppendDescriptors(pFirst, ullSector);
    if (m_pPending->IsTableComplete())
        FinishPending();
}

void CEXT2SearchController::FinishPending()
{
    CExt2SearchedPartitionInfo* pPending = m_pPending;
    m_pPending = nullptr;
    CExt2GroupDescTable table;
    if (!pPending->m_Normalised.IsValid()) {
        delete pPending;
        return;
    }
    const bool bTable = pPending->GetTable(&table);
    if ((!bTable || !table.IsValidFrom(pPending->m_Normalised, 0)) && !TakeBackupTable(pPending) &&
        !(bTable && HalfInPlace(table, pPending->m_Normalised))) {
        delete pPending;
        return;
    }
    if (pPending->m_SuperBlock.GetBlockGroupNumber() == 0)
        PlaceGroupZeroCopy(pPending);
    if (CExt2SearchedPartitionInfo* pSame = FindEqual(*pPending)) {
        ++pSame->m_nConfirmations;
        delete pPending;
        return;
    }
    m_Candidates.push_back(pPending);
}

bool CEXT2SearchController::TakeBackupTable(CExt2SearchedPartitionInfo* pCandidate) const
{
    // Only a primary superblock, found where its file system starts: a backup copy's own table
    // is the one it was found with. (Copies made by old mke2fs may record group 0; their own
    // table follows them, and PlaceGroupZeroCopy then reads them as their group's copies.)
    const CExt2SuperBlock& super = pCandidate->m_Normalised;
    if (m_pDevice == nullptr || pCandidate->m_SuperBlock.GetBlockGroupNumber() != 0 ||
        pCandidate->m_ullEvidenceSector - pCandidate->m_ullStartSector != ext2::kSuperBlockSectors)
        return false;
    const uint64_t ullPerBlock = super.GetSectorsPerBlock();
    const uint64_t ullTableBytes = pCandidate->GetTableBytes();
    const uint64_t ullTableSectors = (ullTableBytes + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;
    if (ullPerBlock == 0 || ullTableBytes == 0)
        return false;
    // The primary's descriptors are damaged, zeroed or unreadable: the copies after the backup
    // superblocks serve, as they do for e2fsck, the first one that agrees with this superblock
    // and whose descriptors lie in their groups.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> data(static_cast<size_t>(ullTableSectors * STORAGE_UNIT_BYTES));
    for (uint32_t nGroup : kBackupGroups) {
        if (nGroup >= super.GetGroupCount())
            break;
        if (!super.HasSuperBlockCopy(nGroup))
            continue;
        const uint64_t ullBlock = static_cast<uint64_t>(nGroup) * super.GetBlocksPerGroup() + super.GetFirstDataBlock();
        uint8_t abyCopy[ext2::kSuperBlockBytes];
        if (!CExt2FileSystem::ReadDeviceSectors(
                m_pDevice, abyCopy, pCandidate->m_ullStartSector + ullBlock * ullPerBlock, ext2::kSuperBlockSectors))
            continue;
        CExt2SuperBlock copy(abyCopy, sizeof(abyCopy));
        copy.Normalise();
        if (!copy.IsEqual(super))
            continue;
        const uint64_t ullTableSector = pCandidate->m_ullStartSector + (ullBlock + 1) * ullPerBlock;
        if (!CExt2FileSystem::ReadDeviceSectors(m_pDevice, data.data(), ullTableSector, ullTableSectors))
            continue;
        CExt2GroupDescTable table;
        if (!table.Assign(data.data(), data.size(), pCandidate->GetCollectedGroups(),
                          pCandidate->GetDescriptorBytes()) ||
            !table.IsValidFrom(super, 0))
            continue;
        pCandidate->m_Table.assign(data.begin(), data.begin() + static_cast<size_t>(ullTableBytes));
        pCandidate->m_nTableBytesCollected = ullTableBytes;
        pCandidate->m_ullDescTableSector = ullTableSector;
        return true;
    }
    return false;
}

void CEXT2SearchController::PlaceGroupZeroCopy(CExt2SearchedPartitionInfo* pCandidate) const
{
    CExt2GroupDescTable table;
    if (m_pDevice == nullptr || !pCandidate->GetTable(&table))
        return;
    if (RootFolderReads(m_pDevice, pCandidate->m_ullStartSector, pCandidate->m_Normalised, table))
        return;
    for (uint32_t nGroup : kBackupGroups) {
        if (nGroup >= pCandidate->m_Normalised.GetGroupCount())
            break;
        if (!pCandidate->m_Normalised.HasSuperBlockCopy(nGroup))
            continue;
        CExt2SuperBlock copy = pCandidate->m_Normalised;
        copy.SetBlockGroupNumber(static_cast<uint16_t>(nGroup));
        const int64_t llStart = copy.GetPartitionStartFromCopy(pCandidate->m_ullEvidenceSector);
        // Later groups lie further on: their file systems would start before the disk.
        if (llStart < 0)
            break;
        if (!RootFolderReads(m_pDevice, static_cast<uint64_t>(llStart), copy, table))
            continue;
        pCandidate->m_SuperBlock.SetBlockGroupNumber(static_cast<uint16_t>(nGroup));
        pCandidate->m_Normalised.SetBlockGroupNumber(static_cast<uint16_t>(nGroup));
        pCandidate->m_ullStartSector = static_cast<uint64_t>(llStart);
        return;
    }
}

CExt2SearchedPartitionInfo* CEXT2SearchController::FindEqual(const CExt2SearchedPartitionInfo& candidate) const
{
    for (CExt2SearchedPartitionInfo* p : m_Candidates) {
        if (p == &candidate)
            return p;
        if (!p->HasTable() || !candidate.HasTable())
            continue;
        const bool bBackup =
            p->m_SuperBlock.GetBlockGroupNumber() != 0 || candidate.m_SuperBlock.GetBlockGroupNumber() != 0;
        if (bBackup && p->m_ullStartSector != candidate.m_ullStartSector)
            continue;
        const size_t nStride = p->GetDescriptorBytes();
        if (!p->m_SuperBlock.IsEqual(candidate.m_SuperBlock) || p->m_Table.size() != candidate.m_Table.size() ||
            nStride != candidate.GetDescriptorBytes() || nStride == 0)
            continue;
        // The first three fields of every descriptor: block bitmap, inode bitmap, inode table,
        // with their upper halves in descriptors of 64 bytes or more.
        bool bSame = true;
        for (size_t i = 0; bSame && i + nStride <= p->m_Table.size(); i += nStride)
            bSame = memcmp(p->m_Table.data() + i, candidate.m_Table.data() + i, 12) == 0 &&
                    (nStride < ext2::kGroupDesc64Bytes ||
                     memcmp(p->m_Table.data() + i + ext2::kGdBlockBitmapHigh,
                            candidate.m_Table.data() + i + ext2::kGdBlockBitmapHigh, 12) == 0);
        if (bSame)
            return p;
    }
    return nullptr;
}

void CEXT2SearchController::CollectSearchedPartitions(CSearchedPartitionInfoList* pCandidates)
{
    try {
        // Kept in the order the blocks were scanned, which a scan from a start override or a
        // caller's own order may not make ascending.
        std::sort(m_FolderStarts.begin(), m_FolderStarts.end(),
                  [](const FOLDER_START& a, const FOLDER_START& b) { return a.ullSector < b.ullSector; });
        std::map<IDENTITY, CExt2SearchedPartitionInfo*, std::less<IDENTITY>,
                 CEngineAllocator<std::pair<const IDENTITY, CExt2SearchedPartitionInfo*>>>
            groups;
        auto Absorb = [](CExt2SearchedPartitionInfo* pKeeper, const CExt2SearchedPartitionInfo* pOther) {
            if (pOther->m_ullEvidenceSector < pKeeper->m_ullLowestSuperBlockSector &&
                pKeeper->m_SuperBlock.GetBlockGroupNumber() == 0) {
                pKeeper->m_ullLowestSuperBlockSector = pOther->m_ullEvidenceSector;
                pKeeper->m_ullStartSector = pOther->m_ullStartSector;
                pKeeper->m_bRawValid = pOther->m_bRawValid;
            }
        };
        for (CExt2SearchedPartitionInfo* p : m_Candidates) {
            auto it = groups.find(IdentityOf(p->m_SuperBlock));
            if (it == groups.end()) {
                groups.emplace(IdentityOf(p->m_SuperBlock), p);
            } else if (p->m_nConfirmations > it->second->m_nConfirmations) {
                Absorb(p, it->second);
                it->second = p;
            } else {
                Absorb(it->second, p);
            }
        }
        for (auto& item : groups) {
            CExt2SearchedPartitionInfo* p = item.second;
            const bool bRaw = p->m_SuperBlock.IsValid();
            const bool bAtStart = p->m_ullEvidenceSector - p->m_ullStartSector == ext2::kSuperBlockSectors;
            // The folders that fit it are its evidence beside the superblock, counted on the scale
            // of the FAT and NTFS candidates' folder and index matches: an intact volume whose
            // folders are all there is not ranked below stale finds of other file systems.
            p->m_ullRecordMatches = CountFolderStarts(*p);
            if (p->m_nConfirmations == 1)
                p->m_ullConfidence = bRaw ? (bAtStart ? 60 : 45) : (bAtStart ? 30 : 20);
            else if (p->m_nConfirmations >= 2)
                p->m_ullConfidence = bAtStart && p->m_bRawValid ? (bRaw ? 100 : 80) : (bRaw ? 90 : 70);
            if (pCandidates != nullptr)
                pCandidates->push_back(p);
            m_Candidates.erase(std::find(m_Candidates.begin(), m_Candidates.end(), p));
            if (pCandidates == nullptr)
                delete p;
        }
    } catch (const std::exception& e) {
        LogExt2Exception(e);
    }
}

CFileSystemNode* CEXT2SearchController::BuildFileTree(CSearchedPartitionInfo* pCandidate, IStorageDevice* pDisk,
                                                      int32_t nIndex, int32_t nOption)
{
    if (pCandidate == nullptr || pDisk == nullptr || pCandidate->GetType() != SEARCHED_PARTITION_EXT2)
        return nullptr;
    CExt2SearchedPartitionInfo* p = static_cast<CExt2SearchedPartitionInfo*>(pCandidate);
    try {
        CExt2GroupDescTable table;
        if (!p->HasTable()) {
            // Loaded from a saved scan: the superblock and the table are read again.
            uint8_t abySuperBlock[ext2::kSuperBlockBytes];
            if (!pDisk->ReadSectors(abySuperBlock, p->m_ullEvidenceSector, ext2::kSuperBlockSectors))
                return nullptr;
            const uint64_t ullStart = p->m_ullStartSector;
            const uint64_t ullTableSector = p->m_ullDescTableSector;
            const int32_t bRawValid = p->m_bRawValid;
            p->SetFromSuperBlock(abySuperBlock, p->m_ullEvidenceSector, ullStart);
            p->m_bRawValid = bRawValid;
            if (!p->m_Normalised.IsValid())
                return nullptr;
            // A copy that records group 0 but was placed as another group's backup by the scan
            // is read as that copy again.
            const uint64_t ullPerBlock = p->m_Normalised.GetSectorsPerBlock();
            const uint64_t ullPerGroup = p->m_Normalised.GetBlocksPerGroup();
            if (p->m_SuperBlock.GetBlockGroupNumber() == 0 && ullStart <= p->m_ullEvidenceSector &&
                p->m_ullEvidenceSector - ullStart != ext2::kSuperBlockSectors && ullPerBlock != 0 && ullPerGroup != 0) {
                const uint64_t ullBlock = (p->m_ullEvidenceSector - ullStart) / ullPerBlock;
                const uint64_t ullGroup =
                    (ullBlock - std::min<uint64_t>(ullBlock, p->m_Normalised.GetFirstDataBlock())) / ullPerGroup;
                if (ullGroup > 0 && ullGroup <= 0xFFFF) {
                    p->m_SuperBlock.SetBlockGroupNumber(static_cast<uint16_t>(ullGroup));
                    p->m_Normalised.SetBlockGroupNumber(static_cast<uint16_t>(ullGroup));
                }
            }
            const uint64_t ullGroups = p->GetGroupCount();
            const uint64_t ullSectors = CExt2GroupDescTable::GetSectorCount(ullGroups, p->GetDescriptorBytes());
            std::vector<uint8_t, CEngineAllocator<uint8_t>> data(static_cast<size_t>(ullSectors * STORAGE_UNIT_BYTES),
                                                                 0);
            if (!CExt2FileSystem::ReadDeviceSectors(pDisk, data.data(), ullTableSector, ullSectors))
                return nullptr;
            p->m_Table.assign(data.begin(), data.begin() + static_cast<size_t>(p->GetTableBytes()));
            p->m_ullDescTableSector = ullTableSector;
            p->m_nTableBytesCollected = p->GetTableBytes();
        }
        if (!p->GetTable(&table))
            return nullptr;
        std::unique_ptr<CExt2FileSystem> pFileSystem;
        if (p->m_SuperBlock.GetBlockGroupNumber() == 0 &&
            p->m_ullEvidenceSector - p->m_ullStartSector == ext2::kSuperBlockSectors) {
            // A primary superblock where its file system starts: its descriptors are weighed
            // against the backups' as the quick scan weighs them, so that a primary table damaged
            // within its groups' bounds does not place the inodes wrongly where the copies agree
            // on their places. The candidate's own table when that cannot be done.
            try {
                pFileSystem.reset(new CExt2FileSystem(pDisk, p->m_ullEvidenceSector, p->m_SuperBlock));
            } catch (const std::exception&) {
                pFileSystem.reset();
            }
        }
        if (pFileSystem == nullptr)
            pFileSystem.reset(new CExt2FileSystem(pDisk, p->m_ullStartSector, p->m_SuperBlock, table));
        CExt2TreeBuilder builder;
        builder.SetProgress(m_pProgress, m_pCancel);
        return builder.BuildTree(pFileSystem.get(), nOption, m_pRawFiles, nIndex);
    } catch (const std::exception& e) {
        LogExt2Exception(e);
        return nullptr;
    }
}
