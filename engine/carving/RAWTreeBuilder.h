// Builds the tree of carved files: a root "Raw Files", one folder per file type named by the
// type's description, and in it the carved files FILE001.JPG, FILE002.JPG, ... From a type's
// 300th file on, its folder holds numbered sub-folders of 300 files each (1-300, 301-600, ...,
// the newest first). Hits whose length is still unknown are measured here through the real
// device; hits inside clusters that a file-system reader found in use, and types the user did not
// select, are left out.
#pragma once

#include <cstdint>
#include <vector>

#include "CancelFlag.h"
#include "EngineMemory.h"
#include "Iterator.h"

class CFileNode;
class CFileSystemNode;
class CRAWDataRunList;
class CRawFileAnalyserList;
class CRawFileInfo;
class IAllocatedSectors;
class ICarvedFileLayout;
class IIsClusterUsed;
class IStorageDevice;
struct SEARCH_PROGRESS;

// Files per numbered sub-folder.
const int32_t RAW_FILES_PER_FOLDER = 300;

class CRAWTreeBuilder {
public:
    CRAWTreeBuilder();
    ~CRAWTreeBuilder();
    CRAWTreeBuilder(const CRAWTreeBuilder&) = delete;
    CRAWTreeBuilder& operator=(const CRAWTreeBuilder&) = delete;

    // Progress record and cancel flag of the build; without them the build reports nothing and
    // cannot be cancelled.
    void SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel);
    // How the file system that holds the carved files lays a file out (null: every carved file
    // lies in one piece from its start). Set before BuildTree.
    void SetCarvedFileLayout(ICarvedFileLayout* pLayout) { m_pLayout = pLayout; }
    // The allocation map of the volume that holds the carved files (null: none is known, and
    // only the device's end bounds them). A carved file stops where a cluster a live file holds
    // begins, and at the volume's end, marked cut there. Set before BuildTree.
    void SetAllocationMap(IAllocatedSectors* pAllocated) { m_pAllocated = pAllocated; }
    // The root of the tree (the caller owns it), or null when carving is switched off or no
    // carved file is left to show. pClusterUse may be null; nUnused is not read.
    CFileSystemNode* BuildTree(IStorageDevice* pDevice, IIterator<CRawFileInfo*>* pIterator,
                               IIsClusterUsed* pClusterUse, int32_t nUnused);

private:
    CFileNode* NewFolder(const char* pszName, bool bRoot);
    // pRuns: where the file's bytes lie, when not in one piece from its start sector. nCutMark:
    // CONTENT_MARK_NONE, or the cut mark that names what stopped the file short of its end.
    void AddFile(const CRawFileInfo* pRecord, uint64_t ullSize, uint8_t nCutMark, CRAWDataRunList* pRuns);
    // The size of the file carved at pRecord: as laid out by the layout (*pbLaidOut, its runs in
    // *pRuns), else as found, else measured now by its type's analyser; 0 when unknown.
    // *pnCutMark: what stopped it, when no end was found within the search.
    // Measures the hit, keeps it off the files before it and adds it; false when nothing of it
    // is kept.
    bool AddHit(CRawFileInfo* pRecord, IStorageDevice* pDevice, const CRawFileAnalyserList& analysers);
    uint64_t MeasureHit(CRawFileInfo* pRecord, IStorageDevice* pDevice, const CRawFileAnalyserList& analysers,
                        CRAWDataRunList* pRuns, bool* pbLaidOut, uint8_t* pnCutMark);
    // The size of the file carved at pRecord's start as it reads through pFile, the file laid
    // out by the layout; 0 when unknown. *pnCutMark: what stopped it, when no end was found.
    uint64_t MeasureLaidOut(const CRawFileInfo* pRecord, IStorageDevice* pFile, uint8_t* pnCutMark);
    // Stops the file of ullSize bytes carved at ullStart (in one piece, or in the runs of pRuns)
    // at the first sector that the device's end, the volume's end or a live file's cluster
    // takes from it: the size it keeps, and *pnCutMark set to what stopped it there.
    uint64_t KeepOffOthers(uint64_t ullStart, uint64_t ullSize, CRAWDataRunList* pRuns, uint8_t* pnCutMark);
    void FinalNaming();

    int32_t m_bBuilt;
    int32_t m_bFinished;
    CFileSystemNode* m_pRoot;
    std::vector<int32_t, CEngineAllocator<int32_t>> m_FileCounts;
    std::vector<CFileNode*, CEngineAllocator<CFileNode*>> m_TypeFolders;
    IStorageDevice* m_pDevice;
    IIterator<CRawFileInfo*>* m_pIterator;
    IIsClusterUsed* m_pClusterUse;
    ICarvedFileLayout* m_pLayout;
    IAllocatedSectors* m_pAllocated;
    int32_t m_nUnused;
    SEARCH_PROGRESS* m_pProgress;
    CANCEL_FLAG* m_pnCancel;
    uint64_t m_ullFilesAdded;
};
