// The tree of an NTFS partition that a complete scan found. It is built from what the scan kept,
// without trusting the partition's boot sector: every $MFT record the scan met that belongs to
// the candidate gives a record set, the FILE records the scan collected inside the candidate are
// read again, those inside a record set's $MFT data take their numbers from it and are assembled
// from the root folder down, and the others are gathered into lost-files folders.
//
// Only a record in use inside the volume's own $MFT is a live file. A record found elsewhere (in
// free space, in a shadow copy's store file, in an older $MFT) is an old version: it is listed as
// deleted, once however often the same version of it was found, and its file is marked as an old version
// (CONTENT_MARK_OLD_VERSION), or as overwritten where the volume uses some of its clusters now.
//
// Progress: "Phase 1 of 2" reading the records, "Phase 2 of 2" building the tree; the cancel flag
// stops either.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CancelFlag.h"
#include "EngineMemory.h"
#include "FileRecordExtent.h"
#include "NTFSClusterCheck.h"
#include "NTFSFileProperties.h"
#include "NTFSSearchAnalyzers.h"
#include "SearchProgress.h"

class CFileSystemNode;
class CMFTFileRecordSet;
class CNTFSFileRecordItem;
class CRawFileInfoContainer;
class CSearchedPartitionInfo;
class IStorageDevice;

typedef std::vector<FILE_RECORD_EXTENT, CEngineAllocator<FILE_RECORD_EXTENT>> CFileRecordExtentList;

// The scan's lists that the builder reads: the $MFT record objects and the FILE-record extents.
struct NTFS_SCAN_LISTS {
    const CMFTRecordInfoList* pMFTRecords;
    const CFileRecordExtentList* pExtents;
};

// Sectors read at once when the collected FILE records are read again.
const uint32_t NTFS_SCAN_TREE_WINDOW_SECTORS = 128;

class CNTFSScanTreeBuilder : public CEngineObject {
public:
    CNTFSScanTreeBuilder();
    ~CNTFSScanTreeBuilder();
    CNTFSScanTreeBuilder(const CNTFSScanTreeBuilder&) = delete;
    CNTFSScanTreeBuilder& operator=(const CNTFSScanTreeBuilder&) = delete;

    // Either may be null.
    void SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel);

    // Null when the candidate is not an NTFS candidate or nothing was found; the caller owns the
    // tree. nPartitionIndex numbers the root ("<index + 1> NTFS"); nRawArgument is not used.
    CFileSystemNode* BuildTree(const NTFS_SCAN_LISTS& lists, CSearchedPartitionInfo* pCandidate,
                               CRawFileInfoContainer* pRawFiles, IStorageDevice* pDevice, int32_t nPartitionIndex,
                               int32_t nRawArgument);

private:
    void CollectRecordSets();
    // A $MFT record taken for the copy of record 0 in $MFTMirr stands where its $MFTMirr record
    // (the next one) places $MFTMirr with this candidate's start and clusters.
    bool MirrorCopyStandsInMirror(const CMFTRecordInfo& copy) const;
    // The $MFT records of the scan, inside the candidate, that place a volume of another start or
    // cluster size: read with that volume's start and clusters, record 0 stands where its own run
    // list puts it and $MFTMirr, where record 1 puts it, holds a copy of it. The FILE records in
    // such a $MFT are that volume's, and this candidate takes none of them.
    void CollectOtherVolumes();
    bool PlacesVolume(const CMFTRecordInfo& mft, uint64_t ullStart) const;
    bool InOtherVolumesMFT(uint64_t ullSector) const;
    // Which of the scan's FILE-record extents holds the sector, and the cluster sizes that the
    // loose records of each extent declare: this candidate's, or another.
    size_t ExtentOf(uint64_t ullSector) const;
    void VoteForExtent(uint64_t ullSector, bool bOwn);
    void DropOtherVolumesRecords();
    // The records found outside the live $MFT that are byte for byte a record of it: the live
    // record is listed, they are not.
    void DropCopiesOfLiveRecords();
    // Removes (and deletes) the loose records for whose index bDrop(i) is true.
    template <typename DROP>
    void DropLooseRecords(DROP bDrop);
    // The record set of the volume's own $MFT: the one at the candidate's $MFT record, else the
    // first; null when there is none.
    CMFTFileRecordSet* FindLiveSet() const;
    // Marks the files of the tree that are not live files of the volume and whose clusters
    // the volume uses now (its $Bitmap, else its live files).
    void MarkOverwrittenFiles(CFileSystemNode* pRoot);
    bool ReadRecords();
    void ProcessWindow(uint8_t* pWindow, uint64_t ullFirst, uint32_t nSectors);
    void ProcessRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector);
    CMFTFileRecordSet* FindRecordSet(uint64_t ullSector) const;
    void ReadVolumeLabel(char* pszLabel);
    // The carved files found in clusters that no file of the tree uses, under the root.
    void AddCarvedFiles(CFileSystemNode* pRoot);
    void FreeItems();

    std::vector<CMFTFileRecordSet*, CEngineAllocator<CMFTFileRecordSet*>> m_RecordSets;
    std::vector<CNTFSFileRecordItem*, CEngineAllocator<CNTFSFileRecordItem*>> m_LooseItems;
    // For each loose item: whether its record declared a cluster size.
    std::vector<bool, CEngineAllocator<bool>> m_LooseDeclared;
    // For each loose item: the hash of its record's content (of the file's attributes; see
    // RecordContentHash), and whether it was found
    // outside the live $MFT (a record of it is loose too when the candidate uses no record sets).
    std::vector<uint64_t, CEngineAllocator<uint64_t>> m_LooseHashes;
    std::vector<bool, CEngineAllocator<bool>> m_LooseOutside;
    // The further names of the record being read, kept between records for its room.
    CNTFSLinkNames m_LinkNames;
    // The set of the volume's own $MFT (FindLiveSet), and the content hashes of the records read
    // in it and of those read outside it, by which a record found again is listed once.
    CMFTFileRecordSet* m_pLiveSet;
    // The clusters in use now (MarkOverwrittenFiles), at which the carved files stop.
    CNTFSInUseClusters m_InUse;
    std::unordered_set<uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>, CEngineAllocator<uint64_t>> m_LiveHashes;
    std::unordered_set<uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>, CEngineAllocator<uint64_t>>
        m_OutsideHashes;
    std::vector<std::pair<uint32_t, uint32_t>, CEngineAllocator<std::pair<uint32_t, uint32_t>>> m_ExtentVotes;
    // Sectors [first, end) of the $MFT of other volumes (CollectOtherVolumes).
    std::vector<std::pair<uint64_t, uint64_t>, CEngineAllocator<std::pair<uint64_t, uint64_t>>> m_OtherMFTs;
    IStorageDevice* m_pDevice;
    uint64_t m_ullStartSector;
    int32_t m_nSectorsPerCluster;
    NTFS_SCAN_LISTS m_ScanLists;
    CSearchedPartitionInfo* m_pCandidate;
    CRawFileInfoContainer* m_pRawFiles;
    int32_t m_nPartitionIndex;
    int32_t m_nRawTreeArgument;
    CFileSystemNode* m_pRoot;
    SEARCH_PROGRESS* m_pProgress;
    CANCEL_FLAG* m_pCancel;
    uint32_t m_nProgressTotal;
};
