#include "NTFSScanTreeBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "ClusterUseBitMap.h"
#include "EngineSettings.h"
#include "FileNode.h"
#include "FileRecordHolder.h"
#include "FileSystemNode.h"
#include "IStorageDevice.h"
#include "MFTFileRecordSet.h"
#include "MFTRecordInfo.h"
#include "NTFSClusterCheck.h"
#include "NTFSDirectoryTreeAssembler.h"
#include "NTFSFileProperties.h"
#include "NTFSFileRecord.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSFileRecordItem.h"
#include "NTFSFullFileRecord.h"
#include "NTFSLayout.h"
#include "NTFSRecordMapping.h"
#include "NTFSSearchedPartitionInfo.h"
#include "NTFSVolumeLabelReader.h"
#include "GlobalAdvanceSettingData.h"
#include "ProgressRecord.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"

namespace {
// FILE records as the scan collected them: 1024 bytes, two sectors.
const size_t kRecordBytes = 1024;
const uint32_t kSectorsPerRecord = 2;
// $Volume, which holds the label.
using ntfs::kVolumeRecordNumber;
// Records 0 to 4 are system files; 5 is the root folder.
using ntfs::kRootFolderNumber;

typedef std::vector<uint8_t, CEngineAllocator<uint8_t>> CByteBuffer;

// The highest cluster that the runs reach; -1 for none.
int64_t HighestCluster(const CNTFSRunList& runs)
{
    int64_t llHighest = -1;
    for (const NTFS_RUN* pRun : runs) {
        if (pRun->llLcn < 0 || pRun->ullLength == 0)
            continue;
        const uint64_t ullLast = static_cast<uint64_t>(pRun->llLcn) + pRun->ullLength - 1;
        if (ullLast > static_cast<uint64_t>(INT64_MAX))
            return INT64_MAX;
        if (static_cast<int64_t>(ullLast) > llHighest)
            llHighest = static_cast<int64_t>(ullLast);
    }
    return llHighest;
}

// FNV-1a of what a FILE record says of its file, its fix-ups applied: the bytes it uses, but not
// what the log, a delete or a later write of the same sector change beside the file's own
// attributes (the log sequence number, the record's sequence number, its in-use flag, the update
// sequence array). The same version of a record found again, in $MFT or in any shadow copy's
// store, hashes the same.
uint64_t RecordContentHash(const uint8_t* pRecord, size_t nLength)
{
    using namespace ntfs::record;
    size_t nUsed = rvd::LoadLE32(pRecord + kBytesInUse);
    if (nUsed > nLength || nUsed < kFirstAttribute)
        nUsed = nLength;
    const size_t nArrayStart = rvd::LoadLE16(pRecord + kUpdateSequenceOffset);
    const size_t nArrayEnd = nArrayStart + 2 * static_cast<size_t>(rvd::LoadLE16(pRecord + kUpdateSequenceCount));
    uint64_t ullHash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < nUsed; ++i) {
        if ((i >= kLogSequence && i < kSequenceNumber + 2) || (i >= kFlags && i < kFlags + 2) ||
            (i >= nArrayStart && i < nArrayEnd))
            continue;
        ullHash = (ullHash ^ pRecord[i]) * 0x100000001b3ull;
    }
    return ullHash;
}

} // namespace

CNTFSScanTreeBuilder::CNTFSScanTreeBuilder()
    : m_pLiveSet(nullptr), m_pDevice(nullptr), m_ullStartSector(~0ull),
      m_nSectorsPerCluster(0), m_ScanLists{nullptr, nullptr}, m_pCandidate(nullptr), m_pRawFiles(nullptr),
      m_nPartitionIndex(-1), m_nRawTreeArgument(0), m_pRoot(nullptr), m_pProgress(nullptr), m_pCancel(nullptr),
      m_nProgressTotal(0)
{
}

CNTFSScanTreeBuilder::~CNTFSScanTreeBuilder()
{
    FreeItems();
}

void CNTFSScanTreeBuilder::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pCancel = pnCancel;
}

void CNTFSScanTreeBuilder::FreeItems()
{
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        delete pSet;
    m_RecordSets.clear();
    for (CNTFSFileRecordItem* pItem : m_LooseItems)
        delete pItem;
    m_LooseItems.clear();
    m_LooseDeclared.clear();
    m_LooseHashes.clear();
    m_LooseOutside.clear();
    m_pLiveSet = nullptr;
    m_LiveHashes.clear();
    m_OutsideHashes.clear();
    m_ExtentVotes.clear();
    m_OtherMFTs.clear();
}

CFileSystemNode* CNTFSScanTreeBuilder::BuildTree(const NTFS_SCAN_LISTS& lists, CSearchedPartitionInfo* pCandidate,
                                                 CRawFileInfoContainer* pRawFiles, IStorageDevice* pDevice,
                                                 int32_t nPartitionIndex, int32_t nRawArgument)
{
    ResetNTFSLostFilesCounter();
    FreeItems();
    m_pRoot = nullptr;
    if (pCandidate == nullptr || pCandidate->GetType() != SEARCHED_PARTITION_NTFS || pDevice == nullptr ||
        pCandidate->m_bySectorsPerCluster == 0)
        return nullptr;
    m_ScanLists = lists;
    m_pCandidate = pCandidate;
    m_pRawFiles = pRawFiles;
    m_pDevice = pDevice;
    m_nPartitionIndex = nPartitionIndex;
    m_nRawTreeArgument = nRawArgument;
    m_ullStartSector = pCandidate->m_ullStartSector;
    m_nSectorsPerCluster = pCandidate->m_bySectorsPerCluster;

    CollectRecordSets();
    m_pLiveSet = FindLiveSet();
    CollectOtherVolumes();
    const bool bCancelled = !ReadRecords();
    DropOtherVolumesRecords();
    DropCopiesOfLiveRecords();

    // Phase 2: each record set assembled from its root folder down.
    uint64_t ullItems = m_LooseItems.size();
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        ullItems += pSet->GetItems().size();
    m_nProgressTotal = ullItems > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ullItems);
    if (m_pProgress != nullptr) {
        rvd::ProgressSetTitle(m_pProgress, "Phase 2 of 2");
        rvd::ProgressSetDetail(m_pProgress, "Building directory tree");
        rvd::ProgressSetStatus(m_pProgress, 0);
        rvd::ProgressSetPercent(m_pProgress, 0);
    }
    CNTFSDirectoryTreeAssembler assembler(m_pProgress, m_pCancel, m_nProgressTotal);
    if (!bCancelled)
        for (CMFTFileRecordSet* pSet : m_RecordSets)
            assembler.Assemble(pSet, m_ullStartSector);

    char szLabel[NTFS_VOLUME_LABEL_BUFFER] = {};
    if (!bCancelled && !IsCancelRequested(m_pCancel))
        ReadVolumeLabel(szLabel);
    CFileSystemNode* pRoot = CreateNTFSVolumeRoot(m_ullStartSector, m_nSectorsPerCluster, nPartitionIndex, szLabel);
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        MoveNTFSChildren(pSet->GetRoot(), pRoot);

    // Records outside every record set: their folders adopt what names them, the rest is lost.
    // When nothing placed $MFT (its record 0 and the copy in $MFTMirr both gone), every record
    // of the volume is such a one; each still holds its own number, so what names the root
    // folder is the top of this volume's tree and goes to its root, not among the lost files.
    if (!bCancelled) {
        CNTFSItemsByParent loose;
        for (CNTFSFileRecordItem* pItem : m_LooseItems)
            AddNTFSItemByParent(loose, pItem);
        if (CFileNode* pLost = assembler.BuildLostFiles(loose, m_RecordSets.empty() ? pRoot : nullptr))
            pRoot->AddChild(pLost);
    }

    // The nodes point to the items, which go now.
    ClearNTFSItemLinks(pRoot);
    if (!bCancelled && !IsCancelRequested(m_pCancel))
        MarkOverwrittenFiles(pRoot);
    FreeItems();

    if (!bCancelled && !IsCancelRequested(m_pCancel) && GetEngineSettings()->m_bScanRaw != 0 && m_pRawFiles != nullptr)
        AddCarvedFiles(pRoot);
    if (pRoot->GetFirstChild() == nullptr) {
        delete pRoot->GetProperties();
        DestroyFileSystemNode(pRoot);
        return nullptr;
    }
    m_pRoot = pRoot;
    return pRoot;
}

void CNTFSScanTreeBuilder::CollectRecordSets()
{
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    if (m_ScanLists.pMFTRecords == nullptr)
        return;
    const uint64_t ullSectorsPerCluster = static_cast<uint64_t>(m_nSectorsPerCluster);
    for (CMFTRecordInfo* pInfo : *m_ScanLists.pMFTRecords) {
        const uint64_t ullSector = pInfo->m_ullRecordSector;
        if (ullSector == NTFS_UNKNOWN_SECTOR || ullSector < m_ullStartSector)
            continue;
        const uint64_t ullOffset = ullSector - m_ullStartSector;
        if (ullOffset % ullSectorsPerCluster != 0 || ullOffset >= pCandidate->m_ullSectorCount)
            continue;
        // The record must stand where its own run list puts $MFT's start: the $MFT itself, not
        // its copy in $MFTMirr.
        const int64_t llFirst = pInfo->GetFirstCluster();
        if (llFirst < 0 || static_cast<uint64_t>(llFirst) != ullOffset / ullSectorsPerCluster)
            continue;
        const int64_t llHighest = HighestCluster(pInfo->m_Runs);
        if (llHighest < 0 || static_cast<uint64_t>(llHighest) >= pCandidate->m_ullSectorCount / ullSectorsPerCluster)
            continue;
        m_RecordSets.push_back(new CMFTFileRecordSet(pInfo));
    }
    if (!m_RecordSets.empty())
        return;
    // No $MFT record stands at its own place (record 0 of $MFT destroyed): the copy of it kept
    // in $MFTMirr holds the same run list and places the records of $MFT just as well. The one
    // the scan attributed to the candidate is taken, else the first inside it.
    const CMFTRecordInfo* pMirrorCopy = nullptr;
    for (CMFTRecordInfo* pInfo : *m_ScanLists.pMFTRecords) {
        const uint64_t ullSector = pInfo->m_ullRecordSector;
        if (ullSector == NTFS_UNKNOWN_SECTOR || ullSector < m_ullStartSector ||
            ullSector - m_ullStartSector >= pCandidate->m_ullSectorCount ||
            (ullSector - m_ullStartSector) % ullSectorsPerCluster != 0)
            continue;
        const int64_t llHighest = HighestCluster(pInfo->m_Runs);
        if (llHighest < 0 || static_cast<uint64_t>(llHighest) >= pCandidate->m_ullSectorCount / ullSectorsPerCluster)
            continue;
        if (!MirrorCopyStandsInMirror(*pInfo))
            continue;
        if (pMirrorCopy == nullptr || ullSector == pCandidate->m_ullMFTRecordSector)
            pMirrorCopy = pInfo;
    }
    if (pMirrorCopy != nullptr)
        m_RecordSets.push_back(new CMFTFileRecordSet(const_cast<CMFTRecordInfo*>(pMirrorCopy)));
}

bool CNTFSScanTreeBuilder::MirrorCopyStandsInMirror(const CMFTRecordInfo& copy) const
{
    // Record 1 follows record 0 in $MFTMirr: read with this candidate's start and clusters, its
    // own run list must place $MFTMirr where the copy was read. A copy that its $MFTMirr places
    // elsewhere (a block of $MFT kept elsewhere, say by a shadow copy) gives this candidate no
    // record numbers. When record 1 cannot be read as a $MFTMirr record the copy is taken as
    // before: nothing contradicts it.
    const uint64_t ullSectorsPerRecord = copy.m_bySectorsPerRecord != 0 ? copy.m_bySectorsPerRecord : kSectorsPerRecord;
    const size_t nBytes = static_cast<size_t>(ullSectorsPerRecord) * STORAGE_UNIT_BYTES;
    if (nBytes > 4096 || copy.m_ullRecordSector > ~0ull - ullSectorsPerRecord)
        return true;
    CByteBuffer record(nBytes, 0);
    if (!m_pDevice->ReadSectors(record.data(), copy.m_ullRecordSector + ullSectorsPerRecord,
                                static_cast<uint32_t>(ullSectorsPerRecord)))
        return true;
    const CFileRecordHolder holder(record.data(), nBytes, false);
    if (!holder.IsValid() || !IsMFTMirrFileRecord(holder))
        return true;
    CNTFSRunList runs;
    int64_t llRealSize = 0;
    if (!CollectDataRuns(holder, &runs, false, &llRealSize) || runs.IsEmpty())
        return true;
    const int64_t llMirror = runs.VcnToLcn(0);
    const uint64_t ullSectorsPerCluster = static_cast<uint64_t>(m_nSectorsPerCluster);
    return llMirror >= 0 && static_cast<uint64_t>(llMirror) <= (~0ull - m_ullStartSector) / ullSectorsPerCluster &&
           m_ullStartSector + static_cast<uint64_t>(llMirror) * ullSectorsPerCluster == copy.m_ullRecordSector;
}

bool CNTFSScanTreeBuilder::PlacesVolume(const CMFTRecordInfo& mft, uint64_t ullStart) const
{
    const uint32_t nSectorsPerCluster = mft.m_bySectorsPerCluster;
    const uint64_t ullSectorsPerRecord = mft.m_bySectorsPerRecord != 0 ? mft.m_bySectorsPerRecord : kSectorsPerRecord;
    const size_t nBytes = static_cast<size_t>(ullSectorsPerRecord) * STORAGE_UNIT_BYTES;
    if (nBytes > 4096)
        return false;
    CByteBuffer record(nBytes, 0);
    auto readRuns = [&](uint64_t ullSector, bool bMirror, CNTFSRunList* pRuns) {
        if (ullSector == NTFS_UNKNOWN_SECTOR ||
            !m_pDevice->ReadSectors(record.data(), ullSector, static_cast<uint32_t>(ullSectorsPerRecord)))
            return false;
        const CFileRecordHolder holder(record.data(), nBytes, false);
        int64_t llRealSize = 0;
        return holder.IsValid() && (bMirror ? IsMFTMirrFileRecord(holder) : IsMFTFileRecord(holder)) &&
               CollectDataRuns(holder, pRuns, false, &llRealSize) && !pRuns->IsEmpty();
    };
    CNTFSRunList mirror;
    const uint64_t ullRecord1 =
        RecordNumberToSector(1, ullStart, nSectorsPerCluster, mft.m_Runs, mft.m_bySectorsPerRecord);
    if (!readRuns(ullRecord1, true, &mirror))
        return false;
    const int64_t llMirror = mirror.VcnToLcn(0);
    if (llMirror < 0 || static_cast<uint64_t>(llMirror) > (~0ull - ullStart) / nSectorsPerCluster)
        return false;
    const uint64_t ullCopy = ullStart + static_cast<uint64_t>(llMirror) * nSectorsPerCluster;
    CNTFSRunList copy;
    return ullCopy != mft.m_ullRecordSector && readRuns(ullCopy, false, &copy) &&
           copy.VcnToLcn(0) == mft.GetFirstCluster();
}

void CNTFSScanTreeBuilder::CollectOtherVolumes()
{
    // Each check reads two records; a damaged disk may hold many $MFT records.
    const size_t kMostChecked = 64;
    if (m_ScanLists.pMFTRecords == nullptr)
        return;
    const uint64_t ullCount = m_pCandidate->m_ullSectorCount;
    size_t nChecked = 0;
    for (const CMFTRecordInfo* pInfo : *m_ScanLists.pMFTRecords) {
        const uint64_t ullSector = pInfo->m_ullRecordSector;
        const uint64_t ullSectorsPerCluster = pInfo->m_bySectorsPerCluster;
        const int64_t llFirst = pInfo->GetFirstCluster();
        if (ullSector == NTFS_UNKNOWN_SECTOR || ullSector < m_ullStartSector ||
            ullSector - m_ullStartSector >= ullCount || ullSectorsPerCluster == 0 || llFirst < 0 ||
            static_cast<uint64_t>(llFirst) > ullSector / ullSectorsPerCluster)
            continue;
        const uint64_t ullStart = ullSector - static_cast<uint64_t>(llFirst) * ullSectorsPerCluster;
        if (ullStart == m_ullStartSector && ullSectorsPerCluster == static_cast<uint64_t>(m_nSectorsPerCluster))
            continue;
        bool bOwn = false;
        for (const CMFTFileRecordSet* pSet : m_RecordSets)
            bOwn = bOwn || pSet->GetMFT() == pInfo;
        if (bOwn || nChecked++ >= kMostChecked || !PlacesVolume(*pInfo, ullStart))
            continue;
        for (const NTFS_RUN* pRun : pInfo->m_Runs) {
            if (pRun->llLcn < 0 || static_cast<uint64_t>(pRun->llLcn) > (~0ull - ullStart) / ullSectorsPerCluster)
                continue;
            const uint64_t ullFirst = ullStart + static_cast<uint64_t>(pRun->llLcn) * ullSectorsPerCluster;
            const uint64_t ullLength = pRun->ullLength > (~0ull - ullFirst) / ullSectorsPerCluster
                                           ? ~0ull - ullFirst
                                           : pRun->ullLength * ullSectorsPerCluster;
            m_OtherMFTs.emplace_back(ullFirst, ullFirst + ullLength);
        }
    }
}

bool CNTFSScanTreeBuilder::InOtherVolumesMFT(uint64_t ullSector) const
{
    for (const auto& span : m_OtherMFTs)
        if (ullSector >= span.first && ullSector < span.second)
            return true;
    return false;
}

bool CNTFSScanTreeBuilder::ReadRecords()
{
    if (m_pProgress != nullptr) {
        rvd::ProgressSetTitle(m_pProgress, "Phase 1 of 2");
        rvd::ProgressSetDetail(m_pProgress, "Reading files");
        rvd::ProgressSetStatus(m_pProgress, 0);
        rvd::ProgressSetPercent(m_pProgress, 0);
    }
    if (m_ScanLists.pExtents == nullptr)
        return true;
    const uint64_t ullStart = m_ullStartSector;
    const uint64_t ullCount = m_pCandidate->m_ullSectorCount;
    const uint64_t ullEnd = ullCount > ~0ull - ullStart ? ~0ull : ullStart + ullCount;
    uint64_t ullDeviceEnd = m_pDevice->GetTotalSectors();
    const uint64_t ullLimit = ullDeviceEnd != 0 && ullDeviceEnd < ullEnd ? ullDeviceEnd : ullEnd;

    // The windows: each extent's sectors inside the candidate, cut into pieces of at most
    // NTFS_SCAN_TREE_WINDOW_SECTORS. A first pass counts them for the progress.
    auto forEachWindow = [&](auto&& visit) {
        for (const FILE_RECORD_EXTENT& extent : *m_ScanLists.pExtents) {
            uint64_t ullFirst = extent.ullFirstSector;
            const uint64_t ullSectors = extent.ullCount > (~0ull - ullFirst) / kSectorsPerRecord
                                            ? ~0ull - ullFirst
                                            : extent.ullCount * kSectorsPerRecord;
            uint64_t ullLast = ullFirst + ullSectors; // one past
            if (ullFirst < ullStart)
                ullFirst = ullStart;
            if (ullLast > ullLimit)
                ullLast = ullLimit;
            while (ullFirst < ullLast) {
                const uint64_t ullPiece = ullLast - ullFirst < NTFS_SCAN_TREE_WINDOW_SECTORS
                                              ? ullLast - ullFirst
                                              : NTFS_SCAN_TREE_WINDOW_SECTORS;
                if (!visit(ullFirst, static_cast<uint32_t>(ullPiece)))
                    return false;
                ullFirst += ullPiece;
            }
        }
        return true;
    };
    uint64_t ullWindows = 0;
    forEachWindow([&](uint64_t, uint32_t) {
        ++ullWindows;
        return true;
    });
    m_nProgressTotal = ullWindows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ullWindows);

    CByteBuffer window(static_cast<size_t>(NTFS_SCAN_TREE_WINDOW_SECTORS) * STORAGE_UNIT_BYTES, 0);
    uint64_t ullDone = 0;
    return forEachWindow([&](uint64_t ullFirst, uint32_t nSectors) {
        // A failed read gives zeros, never the records of the window before.
        if (!m_pDevice->ReadSectors(window.data(), ullFirst, nSectors))
            memset(window.data(), 0, static_cast<size_t>(nSectors) * STORAGE_UNIT_BYTES);
        ProcessWindow(window.data(), ullFirst, nSectors);
        ++ullDone;
        if (m_pProgress != nullptr && ullWindows != 0)
            rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(ullDone * 100 / ullWindows));
        return !IsCancelRequested(m_pCancel);
    });
}

void CNTFSScanTreeBuilder::ProcessWindow(uint8_t* pWindow, uint64_t ullFirst, uint32_t nSectors)
{
    for (uint32_t i = 0; i + kSectorsPerRecord <= nSectors; ++i) {
        uint8_t* pRecord = pWindow + static_cast<size_t>(i) * STORAGE_UNIT_BYTES;
        if (memcmp(pRecord, "FILE", 4) != 0)
            continue;
        ProcessRecord(pRecord, kRecordBytes, ullFirst + i);
    }
}

CMFTFileRecordSet* CNTFSScanTreeBuilder::FindRecordSet(uint64_t ullSector) const
{
    if (ullSector < m_ullStartSector)
        return nullptr;
    const int64_t llCluster =
        static_cast<int64_t>((ullSector - m_ullStartSector) / static_cast<uint64_t>(m_nSectorsPerCluster));
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        if (pSet->GetMFT()->m_Runs.ContainsLcn(llCluster))
            return pSet;
    return nullptr;
}

void CNTFSScanTreeBuilder::ProcessRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    if (!IsValidFileRecord(pRecord, nLength) || IsExtensionRecord(pRecord, nLength))
        return;
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    CMFTFileRecordSet* pSet = FindRecordSet(ullSector);
    if (pSet == nullptr && (pCandidate->m_bOnlyRecordsInMFT == 1 || InOtherVolumesMFT(ullSector)))
        return;
    // Without a $MFT of the volume nothing tells a live record from an old one: every record
    // is taken as it says.
    const bool bOutside = m_pLiveSet != nullptr && pSet != m_pLiveSet;
    uint64_t ullHash = 0;
    {
        const CFileRecordHolder holder(pRecord, nLength, false);
        ullHash = holder.IsValid() ? RecordContentHash(holder.GetRecord(), holder.GetLength())
                                   : RecordContentHash(pRecord, nLength);
    }
    if (bOutside && !m_OutsideHashes.insert(ullHash).second)
        return;
    if (pCandidate->m_bUseMFTSets == 0)
        pSet = nullptr;
    int nDeclared = 0;
    {
        const CFileRecordHolder holder(pRecord, nLength, false);
        if (IsUnlistedSystemFile(holder))
            return;
        // A record whose attributes were allocated in clusters of another size was written by
        // another file system (one formatted over, or over which this one was formatted): read
        // with this candidate's clusters, every byte of its data would be another file's.
        nDeclared = DeclaredSectorsPerCluster(holder.GetRecord(), holder.GetLength());
        if (pSet == nullptr && nDeclared != 0)
            VoteForExtent(ullSector, nDeclared == m_nSectorsPerCluster);
        if (nDeclared != 0 && nDeclared != m_nSectorsPerCluster)
            return;
    }
    CNTFSFileRecordItem* pItem = new CNTFSFileRecordItem();
    if (!pItem->SetFromRecord(pRecord, nLength, ullSector)) {
        delete pItem;
        return;
    }
    const uint32_t nSectorsPerCluster = static_cast<uint32_t>(m_nSectorsPerCluster);
    CRecordLocationList* pExtensions = nullptr;
    if (pSet != nullptr) {
        const CMFTRecordInfo& mft = *pSet->GetMFT();
        pItem->m_ullRecordNumber = SectorToRecordNumber(ullSector, m_ullStartSector, mft, nSectorsPerCluster);
        pExtensions = CollectExtensionRecords(pRecord, nLength, ullSector, m_ullStartSector, nSectorsPerCluster,
                                              mft.m_Runs, mft.m_bySectorsPerRecord, m_pDevice);
    }
    CNTFSFullFileRecord full;
    full.Open(pRecord, nLength, ullSector, m_pDevice, pExtensions);
    // Devices address 512-byte units whatever sector size they report.
    const uint64_t ullClusterBytes = static_cast<uint64_t>(nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    uint64_t ullParent = NTFS_NO_RECORD_NUMBER;
    CNTFSFileProperties* pProperties =
        CreateNTFSFileProperties(ullSector, full, ullClusterBytes, &ullParent, &m_LinkNames);
    full.Close();
    // A base record whose names were all moved to extension records gets its folder from
    // there; a name that points at a system file places nothing.
    if (pItem->m_ullParentNumber == NTFS_NO_RECORD_NUMBER && ullParent != NTFS_NO_RECORD_NUMBER &&
        ullParent >= kRootFolderNumber)
        pItem->m_ullParentNumber = ullParent;
    if (pProperties == nullptr) {
        delete pExtensions;
        delete pItem;
        return;
    }
    CompleteNTFSFileSize(pProperties, nSectorsPerCluster);
    pProperties->SetRecordExtents(pExtensions);
    // Every copy of a record says its own number (NTFS 3.1); an older record only where it lies
    // in a known $MFT.
    if (HasOwnRecordNumber(pRecord, nLength))
        pProperties->SetRecordNumber(GetOwnRecordNumber(pRecord, nLength));
    else if (pSet != nullptr)
        pProperties->SetRecordNumber(pItem->m_ullRecordNumber);
    if (bOutside) {
        // An old version of a record: never a live file, and its clusters may have been used and
        // freed again since (MarkOverwrittenFiles tells where they are in use now).
        pProperties->SetStatus(NTFS_STATUS_DELETED);
        std::vector<DATA_RUN> runs;
        if ((pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) == 0 && pProperties->GetNonResidentRuns(&runs)) {
            bool bClusters = false;
            for (const DATA_RUN& run : runs)
                bClusters = bClusters || (run.ullStart != DATA_RUN_SPARSE_START && run.ullLength != 0);
            if (bClusters)
                pProperties->SetContentMark(CONTENT_MARK_OLD_VERSION);
        }
    } else if (m_pLiveSet != nullptr) {
        m_LiveHashes.insert(ullHash);
    }
    pItem->m_pProperties = pProperties;
    pItem->AddLinks(m_LinkNames);
    if (pSet != nullptr) {
        pSet->AddItem(pItem);
    } else {
        m_LooseItems.push_back(pItem);
        m_LooseDeclared.push_back(nDeclared != 0);
        m_LooseHashes.push_back(ullHash);
        m_LooseOutside.push_back(bOutside);
    }
}

size_t CNTFSScanTreeBuilder::ExtentOf(uint64_t ullSector) const
{
    // The extents lie in scan order, which is sector order.
    const CFileRecordExtentList& extents = *m_ScanLists.pExtents;
    const auto it =
        std::upper_bound(extents.begin(), extents.end(), ullSector,
                         [](uint64_t ullValue, const FILE_RECORD_EXTENT& e) { return ullValue < e.ullFirstSector; });
    return it == extents.begin() ? 0 : static_cast<size_t>(it - extents.begin() - 1);
}

void CNTFSScanTreeBuilder::VoteForExtent(uint64_t ullSector, bool bOwn)
{
    if (m_ScanLists.pExtents == nullptr || m_ScanLists.pExtents->empty())
        return;
    if (m_ExtentVotes.size() != m_ScanLists.pExtents->size())
        m_ExtentVotes.assign(m_ScanLists.pExtents->size(), std::make_pair(0u, 0u));
    auto& votes = m_ExtentVotes[ExtentOf(ullSector)];
    (bOwn ? votes.first : votes.second) += 1;
}

void CNTFSScanTreeBuilder::DropOtherVolumesRecords()
{
    // A record whose data is resident declares no cluster size; the records around it in the
    // same stretch of FILE records do. Where more of them were written in clusters of another
    // size than in this candidate's, the stretch is another volume's $MFT, and so are its
    // records that say nothing: they are left out with the others.
    if (m_ExtentVotes.empty())
        return;
    DropLooseRecords([&](size_t i) {
        const auto& votes = m_ExtentVotes[ExtentOf(m_LooseItems[i]->m_ullRecordSector)];
        return !m_LooseDeclared[i] && votes.second > votes.first;
    });
}

void CNTFSScanTreeBuilder::DropCopiesOfLiveRecords()
{
    if (m_LiveHashes.empty())
        return;
    DropLooseRecords([&](size_t i) { return m_LooseOutside[i] && m_LiveHashes.count(m_LooseHashes[i]) != 0; });
}

template <typename DROP>
void CNTFSScanTreeBuilder::DropLooseRecords(DROP bDrop)
{
    // The loose records' lists run side by side: each is compacted the same way.
    size_t nKept = 0;
    for (size_t i = 0; i < m_LooseItems.size(); ++i) {
        if (bDrop(i)) {
            delete m_LooseItems[i];
            continue;
        }
        m_LooseItems[nKept] = m_LooseItems[i];
        m_LooseDeclared[nKept] = m_LooseDeclared[i];
        m_LooseHashes[nKept] = m_LooseHashes[i];
        m_LooseOutside[nKept] = m_LooseOutside[i];
        ++nKept;
    }
    m_LooseItems.resize(nKept);
    m_LooseDeclared.resize(nKept);
    m_LooseHashes.resize(nKept);
    m_LooseOutside.resize(nKept);
}

CMFTFileRecordSet* CNTFSScanTreeBuilder::FindLiveSet() const
{
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        if (pSet->GetMFT()->m_ullRecordSector == pCandidate->m_ullMFTRecordSector)
            return pSet;
    return m_RecordSets.empty() ? nullptr : m_RecordSets.front();
}

void CNTFSScanTreeBuilder::MarkOverwrittenFiles(CFileSystemNode* pRoot)
{
    if (m_pLiveSet == nullptr)
        return;
    const CMFTRecordInfo& mft = *m_pLiveSet->GetMFT();
    const uint32_t nSectorsPerRecord = mft.m_bySectorsPerRecord != 0 ? mft.m_bySectorsPerRecord : kSectorsPerRecord;
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    uint64_t ullClusters = pCandidate->m_ullClusterCount;
    if (ullClusters == ~0ull)
        ullClusters = pCandidate->m_ullSectorCount / static_cast<uint64_t>(m_nSectorsPerCluster);
    m_InUse = CNTFSInUseClusters();
    CNTFSInUseClusters& used = m_InUse;
    if (!used.LoadBitmap(m_pDevice, m_ullStartSector, static_cast<uint32_t>(m_nSectorsPerCluster), mft.m_Runs,
                         nSectorsPerRecord, ullClusters) ||
        used.IsIncomplete())
        used.GatherLiveFiles(pRoot, ullClusters);
    used.MarkOverwrittenFiles(pRoot);
}

void CNTFSScanTreeBuilder::ReadVolumeLabel(char* pszLabel)
{
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    const uint64_t ullMFTSector = pCandidate->m_ullMFTRecordSector;
    // Without a $MFT record there is no record 3 to read.
    if (ullMFTSector == NTFS_UNKNOWN_SECTOR)
        return;
    uint64_t ullSector = NTFS_UNKNOWN_SECTOR;
    if (m_ScanLists.pMFTRecords != nullptr) {
        for (const CMFTRecordInfo* pInfo : *m_ScanLists.pMFTRecords)
            if (pInfo->m_ullRecordSector == ullMFTSector) {
                ullSector = RecordNumberToSector(kVolumeRecordNumber, m_ullStartSector,
                                                 static_cast<uint32_t>(m_nSectorsPerCluster), pInfo->m_Runs,
                                                 pInfo->m_bySectorsPerRecord);
                break;
            }
    }
    if (ullSector == NTFS_UNKNOWN_SECTOR) {
        // Records 0 to 3 lie together at the start of $MFT (and of its mirror).
        if (ullMFTSector > ~0ull - kVolumeRecordNumber * kSectorsPerRecord)
            return;
        ullSector = ullMFTSector + kVolumeRecordNumber * kSectorsPerRecord;
    }
    CByteBuffer record(kRecordBytes, 0);
    if (!m_pDevice->ReadSectors(record.data(), ullSector, kSectorsPerRecord))
        return;
    GetVolumeNameFromFileRecord(record.data(), kRecordBytes, pszLabel);
}

namespace {

// The volume's $Bitmap as the carving asks it: a carved file stops at a cluster in use now.
class CNTFSAllocatedClusters : public IAllocatedSectors {
public:
    CNTFSAllocatedClusters(const CNTFSInUseClusters& inUse, uint64_t ullStart, uint32_t nSectorsPerCluster,
                           uint64_t ullClusters)
        : m_InUse(inUse), m_ullStart(ullStart), m_nSectorsPerCluster(nSectorsPerCluster), m_ullClusters(ullClusters)
    {
    }
    uint64_t FindAllocatedSector(uint64_t ullFrom, uint64_t ullEnd) override
    {
        if (ullFrom >= ullEnd || ullFrom < m_ullStart || m_nSectorsPerCluster == 0)
            return ullEnd;
        const uint64_t ullFirst = (ullFrom - m_ullStart) / m_nSectorsPerCluster;
        const uint64_t ullLast = (ullEnd - 1 - m_ullStart) / m_nSectorsPerCluster;
        const uint64_t ullFound = m_InUse.FindInUse(ullFirst, ullLast + 1);
        return ullFound > ullLast ? ullEnd : std::max(ullFrom, m_ullStart + ullFound * m_nSectorsPerCluster);
    }
    uint64_t GetVolumeEndSector() override { return m_ullStart + m_ullClusters * m_nSectorsPerCluster; }

private:
    const CNTFSInUseClusters& m_InUse;
    uint64_t m_ullStart;
    uint32_t m_nSectorsPerCluster;
    uint64_t m_ullClusters;
};

} // namespace

void CNTFSScanTreeBuilder::AddCarvedFiles(CFileSystemNode* pRoot)
{
    uint64_t ullStart = 0;
    int32_t nSectorsPerCluster = 0;
    if (!pRoot->GetPartitionInfo(&ullStart, &nSectorsPerCluster) || nSectorsPerCluster <= 0)
        return;
    const CSearchedNTFSPartitionInfo* pCandidate = static_cast<const CSearchedNTFSPartitionInfo*>(m_pCandidate);
    uint64_t ullClusters = pCandidate->m_ullClusterCount;
    if (ullClusters == ~0ull)
        ullClusters = pCandidate->m_ullSectorCount / static_cast<uint64_t>(nSectorsPerCluster);
    // The clusters that the volume's files use, so that the carving leaves them out. The vector
    // is sized by the candidate, which may be huge: when it cannot be had, the carved files are
    // listed without it instead of ending the process.
    uint8_t* pBits = nullptr;
    if (ullClusters != 0 && ullClusters / 8 < SIZE_MAX)
        pBits = static_cast<uint8_t*>(calloc(ClusterBitmapBytes(ullClusters), 1));
    CLUSTER_BITMAP_INFO info;
    info.pUsedBits = pBits;
    info.ullPartitionStart = ullStart;
    info.nSectorsPerCluster = static_cast<uint32_t>(nSectorsPerCluster);
    info.ullClusterCount = ullClusters;
    CClusterUseBitMap bitmap(info);
    if (pBits != nullptr) {
        USED_CLUSTER_MARKER marker;
        marker.pUsedBits = pBits;
        marker.ullPartitionStart = ullStart;
        marker.nSectorsPerCluster = static_cast<uint32_t>(nSectorsPerCluster);
        marker.ullClusterCount = ullClusters;
        MarkUsedClusters(pRoot, marker);
    }
    CNTFSAllocatedClusters allocated(m_InUse, ullStart, static_cast<uint32_t>(nSectorsPerCluster), ullClusters);
    CRAWTreeBuilder builder;
    builder.SetProgress(m_pProgress, m_pCancel);
    builder.SetAllocationMap(&allocated);
    if (CFileSystemNode* pCarved = builder.BuildTree(m_pDevice, m_pRawFiles->GetIterator(),
                                                     pBits != nullptr ? &bitmap : nullptr, m_nRawTreeArgument))
        pRoot->AddChild(pCarved);
    free(pBits);
}
