// The engine object behind IDelvar and its scan driver.
//
// Search collects the machine's disks and volumes, finds the chosen partition or disk, runs one
// of three scans (quick, complete, whole-disk), turns every result into a found-file tree,
// derives a "Deleted Files" tree from it and hands both the partition record and that tree to
// the result store, then frees its own trees. Everything a scan allocates (devices, controllers,
// candidates, carved-file records, trees) is released before Search returns, on every path.
//
// Threads: Search runs on one worker thread; Cancel and GetProgress come from another. The
// cancel flag is atomic and the progress record is written and copied field by field as atomic
// words (ProgressRecord.h), so neither side ever reads a torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CancelFlag.h"
#include "DiskInfo.h"
#include "DiskTable.h"
#include "FileTreeDeleter.h" // DeleteFileTree, for the engine's users
#include "IDelvar.h"
#include "IntelligentSearchController.h"
#include "PartitionLimitNote.h"
#include "QuickPartitionSearch.h"
#include "SearchProgress.h"
#include "VolumeCollection.h"

class ICorrand;
class IStorageDevice;
class CFileNode;
class CFileSystemNode;
class CRawFileInfoContainer;
class CGlobalAdvanceSettingData;
class IIsClusterUsed;
class CSectorReader;

// Name of the "Deleted Files" tree's root.
extern const char* const DELETED_FILES_FOLDER_NAME;

// Controller kinds of the complete scan, in the order they are created.
enum SEARCH_CONTROLLER_KIND {
    CONTROLLER_KIND_FAT,
    CONTROLLER_KIND_NTFS,
    CONTROLLER_KIND_EXT2,
    CONTROLLER_KIND_RAW,
};
typedef std::vector<SEARCH_CONTROLLER_KIND> CControllerKindList;

// Which controllers a complete scan of one partition runs: by the settings' file-system choice,
// the partition's own file-system code, and the carving switch (carving always last).
CControllerKindList SelectSearchControllerKinds(int32_t nFileSystemType, DWORD dwPartitionFileSystem, int32_t bScanRaw);
// The whole-disk scan runs every file-system controller, and carving when it is on.
CControllerKindList SelectAllSearchControllerKinds(int32_t bScanRaw);
// A new controller of a kind; null while that kind's reader is not part of the engine.
IFileSystemSearchController* NewSearchController(SEARCH_CONTROLLER_KIND eKind);
// Appends the controllers for a complete scan of the engine's chosen partition.
void CreateSearchControllers(CSearchControllerList& controllers, const PARTITION_INFO_EX& partition);
void CreateAllSearchControllers(CSearchControllerList& controllers);
// Deletes every controller and empties the list.
void DeleteSearchControllers(CSearchControllerList& controllers);
// Deletes every candidate and empties the list.
void DeleteSearchedPartitions(CSearchedPartitionInfoList& candidates);

// The tree of carved files of a scan, without progress or cancel; null when there is nothing to
// show (or while the carving is not part of the engine).
CFileSystemNode* BuildRawFileTreeFromContainer(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice);

class CDelvar : public IDelvar {
public:
    CDelvar();
    ~CDelvar() override;
    CDelvar(const CDelvar&) = delete;
    CDelvar& operator=(const CDelvar&) = delete;

    // The one process-wide engine object, built on first use and destroyed at exit.
    static CDelvar* GetInstance();

    int32_t Init(const DISK_INFO_EX* pDisk, const PARTITION_INFO_EX* pPartition, int32_t nMode,
                 int32_t nReserved) override;
    void Reserved(int32_t nReserved1, int32_t nReserved2) override;
    int32_t Search() override;
    int32_t Cancel() override;
    void GetProgress(SEARCH_PROGRESS* pProgress, int32_t anStatus[2]) override;
    int32_t GetScanNote(int32_t nKind, WCHAR* pszNote, int32_t nChars) override;

protected:
    // The pieces below are where the scan meets the readers, the controllers, the carving and
    // the result store. Each is virtual so that a scan can be driven with stand-ins for them.
    virtual ICorrand* LoadResultStore();
    virtual void UnloadResultStore();
    virtual void CreateCompleteScanControllers(CSearchControllerList& controllers);
    virtual void CreateWholeDiskControllers(CSearchControllerList& controllers);
    // Quick-scan readers: the root of the volume's tree (owned by the engine), or null. The FAT
    // reader sets *pbUnreadable (when given) when the disk could not read the root folder, or the
    // boot sector with no copy to stand in.
    virtual CFileSystemNode* BuildFatTree(IStorageDevice* pDevice, bool bFat32, bool* pbUnreadable = nullptr);
    virtual CFileSystemNode* BuildNtfsTree(IStorageDevice* pDevice);
    virtual CFileSystemNode* BuildExt2Tree(IStorageDevice* pDevice);
    virtual CFileSystemNode* BuildRawFileTree(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice);
    // The carved files of a whole-disk scan outside the listed partitions (pListed answers
    // whether a sector lies in one).
    virtual CFileSystemNode* BuildUnlistedRawFileTree(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice,
                                                      IIsClusterUsed* pListed);
    virtual void CallQuickPartitionSearch(SEARCH_DEVICE_CONTEXT* pContext, const rvdplat::DISK_GEOMETRY& geometry,
                                          CFoundPartitionList& partitions);

    // Driver steps.
    int32_t FindSearchDevice(CDeviceCollection& collection, SEARCH_DEVICE_CONTEXT* pContext, CDiskDevice** ppDisk);
    // The scan of the chosen mode; false when the whole-disk scan's device is not found (an
    // exception ends the scan and is logged). *ppDisk is the disk a whole-disk scan read.
    // Forgets what the last scan left: its trees, counts, notes and progress.
    void ResetForSearch();
    // The volume the user's record names (quick and complete scans; null for a whole-disk scan);
    // false when it is not among the collected volumes.
    bool FindRecordedVolume(CDeviceCollection& collection, COLLECTED_VOLUME** ppVolume);
    bool RunScan(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice** ppDisk);
    // Notes what each disk the scan read (and a floppy's drive) could not read, and keeps the
    // unreadable stretches with the results in the store.
    void NoteUnreadStretchesOfTheScan(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice* pDisk);
    void QuickSearch(COLLECTED_VOLUME& volume);
    void CompleteSearch(COLLECTED_VOLUME& volume);
    void DiskSearch(SEARCH_DEVICE_CONTEXT* pContext, CDiskDevice* pDisk);
    CFileSystemNode* BuildPartitionTree(FOUND_PARTITION* pPartition);
    // Builds the found partition's tree into m_pResultTree and its result record; false when no
    // tree could be built.
    bool BuildFoundPartitionRecord(FOUND_PARTITION* pPartition, PARTITION_INFO_EX* pRecord);
    void IntelligentSearch(IStorageDevice* pDevice, CSearchedPartitionInfoList& candidates,
                           const CSearchControllerList& controllers);
    // Turns the best candidates, up to the partition limit, into results; bWholeDisk chooses the
    // whole-disk form of their records. pFound (whole-disk scan) holds the partitions found at
    // cylinder boundaries, which join the candidates.
    // With pContainer (whole-disk scan, carving on) the carved files that no listed tree holds
    // follow as the disk's own result.
    void BuildCandidateResults(const CSearchControllerList& controllers, CSearchedPartitionInfoList& candidates,
                               IStorageDevice* pDevice, bool bWholeDisk, CFoundPartitionList* pFound,
                               CRawFileInfoContainer* pContainer);
    // Builds one candidate's tree as the nIndex-th tried entry and makes its record; false when it
    // has no tree, or one without a file (then *pbEmptyFileSystem is set).
    bool BuildCandidateEntry(const CSearchControllerList& controllers, CSearchedPartitionInfo* pCandidate,
                             IStorageDevice* pDevice, int32_t nIndex, bool bWholeDisk, PARTITION_INFO_EX* pRecord,
                             bool* pbEmptyFileSystem);
    void HandOverUnlistedCarvedFiles(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice,
                                     const CListedSectorRanges& listed, int32_t nIndex);
    // The found partitions alone, each through its quick reader (no block scan ran).
    void BuildFoundPartitionResults(CFoundPartitionList& partitions);
    // Logs what the partition limit left out, and says it on the progress record's detail line.
    void ReportPartitionLimit(const PARTITION_LIMIT_TOTALS& totals);
    void BuildDeletedFilesFolder();
    void HandOverResult(const PARTITION_INFO_EX& partition, int32_t nIndex, int32_t bIsFirst);
    // Hands over the current result tree under the user's own record (the complete scan of one
    // partition) or a record for the whole disk (the whole-disk scan).
    void HandOverUserRecordResult(bool bWholeDisk);
    // A fresh record of a result of the whole-disk scan.
    PARTITION_INFO_EX MakeWholeDiskRecord(DWORD dwFileSystem, uint64_t ullStartSector, WORD wSecondValue) const;
    // Frees whatever tree is still held (a path that built a tree but could not hand it over).
    void ReleaseTrees();
    void SetProgressTitle(const char* pszTitle);
    bool IsCancelled() const { return m_nCancel.load() == 1; }
    // Names, in the log, the progress record and the unread-volume note, each volume of the scan
    // whose file system no reader takes and of which no file-system tree was handed over: the
    // scanned partition (quick and complete scans), or the disk's start and each of its
    // partitions (whole-disk scan, pDisk).
    void NoteUnreadVolumes(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice* pDisk);
    // Logs what a device's reader could not read, and notes it for the program when sectors stayed
    // unreadable (nDisk < 0: a device named by its drive letter), with the folders of the
    // results read from it whose entries could not all be read.
    void NoteUnreadSectors(CSectorReader& reader, const std::string& strDevice, int nDisk);
    // Where every sector read but folders of the results read from the device are marked
    // unreadable (a file system's table pointing where nothing of its own can lie): notes them.
    void NoteUnreadStructures(const std::string& strDevice, int nDisk);
    // Whether the scan read disk pDisk: the disk of a whole-disk scan, or one on which the
    // scanned volume lies. The reader of every disk is shared in the process and remembers what
    // other scans met; a disk this scan did not read has nothing to tell of it.
    static bool IsScannedDisk(CDiskDevice* pDisk, COLLECTED_VOLUME* pVolume, CDiskDevice* pSearchDisk);
    // Notes the folders of the tree about to be handed over (pHanded) whose entries could not all
    // be read, and the root folder of the tree it was made from (pFound).
    void NoteUnreadFolders(CFileNode* pHanded, CFileNode* pFound, DWORD dwDiskNumber);
    // Paths of the folders of the results whose entries could not all be read, by disk number
    // (-1: a volume without a disk).
    std::map<int, std::vector<std::string>> m_UnreadFolders;

    PARTITION_INFO_EX m_PartitionInfo;
    DISK_INFO_EX m_DiskInfo;
    int32_t m_nMode;
    int32_t m_bInitialized;
    CFileSystemNode* m_pResultTree;
    CFileSystemNode* m_pDeletedFilesTree;
    SEARCH_PROGRESS m_Progress;
    CANCEL_FLAG m_nCancel;
    int32_t m_nStatusWord;
    ICorrand* m_pResultStore;
    // Results handed to the store during the current Search, and the files (folders apart) in
    // them: the count the scan ends with.
    int32_t m_nResultsHandedOver;
    uint64_t m_ullFilesHandedOver = 0;
    // 1 once Cancel was called during the current Search. The scans clear the cancel flag to go
    // on with what a cancelled phase found; this one keeps that the user asked to stop.
    std::atomic<int32_t> m_nCancelRequested;
    // Start sectors (as their records give them) of the FAT, NTFS and EXT trees handed over
    // during the current Search.
    std::vector<uint64_t> m_FileSystemTreeStarts;
};
