#include "RAWTreeBuilder.h"

#include <algorithm>
#include <cstdio>

#include "CarvedFileLayout.h"
#include "CarvingChainMemo.h"
#include "ClusterUseBitMap.h"
#include "DataRunList.h"
#include "EngineSettings.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "FileTypeId.h"
#include "GlobalAdvanceSettingData.h"
#include "IStorageDevice.h"
#include "ProgressRecord.h"
#include "RAWFileProperties.h"
#include "RawFileAnalyserList.h"
#include "RawFileInfo.h"

namespace {

// File-system kind of the root of a tree of carved files.
const int32_t RAW_TREE_FILE_SYSTEM_KIND = 6;

CRAWFileProperties* Properties(CFileNode* pNode)
{
    return static_cast<CRAWFileProperties*>(pNode->GetProperties());
}

// The folder name of a type: its description, else its extension, else its number.
void TypeFolderName(int32_t nType, char (&szName)[80])
{
    if (g_szFileTypeDesc[nType][0] != 0)
        snprintf(szName, sizeof(szName), "%s", g_szFileTypeDesc[nType]);
    else if (g_szFileTypeExt[nType][0] != 0)
        snprintf(szName, sizeof(szName), "%s", g_szFileTypeExt[nType]);
    else
        snprintf(szName, sizeof(szName), "Type %d", nType);
}

} // namespace

CRAWTreeBuilder::CRAWTreeBuilder()
    : m_bBuilt(0), m_bFinished(0), m_pRoot(nullptr), m_FileCounts(FILE_TYPE_TABLE_SIZE, 0),
      m_TypeFolders(FILE_TYPE_TABLE_SIZE, nullptr), m_pDevice(nullptr), m_pIterator(nullptr), m_pClusterUse(nullptr),
      m_pLayout(nullptr), m_pAllocated(nullptr), m_nUnused(0), m_pProgress(nullptr), m_pnCancel(nullptr),
      m_ullFilesAdded(0)
{
}

CRAWTreeBuilder::~CRAWTreeBuilder()
{
}

void CRAWTreeBuilder::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pnCancel = pnCancel;
}

namespace {

// The hits whose first sector no listed file holds: the files the tree may get, for its progress.
uint64_t CountHitsOutsideListedFiles(IIterator<CRawFileInfo*>* pIterator, IIsClusterUsed* pClusterUse)
{
    uint64_t ullTotal = 0;
    for (pIterator->First(); !pIterator->IsDone(); pIterator->Next()) {
        CRawFileInfo* pRecord = pIterator->CurrentItem();
        if (pRecord != nullptr && (pClusterUse == nullptr || !pClusterUse->IsClusterUsed(pRecord->GetStartSector())))
            ++ullTotal;
    }
    return ullTotal;
}

// The tree, or null when it holds nothing to show (no empty "Raw Files" folder in the result).
CFileSystemNode* NullForAnEmptyTree(CFileSystemNode* pRoot)
{
    if (pRoot->GetFirstChild() != nullptr)
        return pRoot;
    delete pRoot->GetProperties();
    DestroyFileSystemNode(pRoot);
    return nullptr;
}

} // namespace

CFileNode* CRAWTreeBuilder::NewFolder(const char* pszName, bool bRoot)
{
    CFileNode* pNode = bRoot ? CreateFileSystemNode() : CreateFileNode();
    CRAWFileProperties* pProperties = CRAWFileProperties::Create();
    pProperties->SetFileName(pszName);
    pProperties->SetAttributes(FILE_ATTR_DIRECTORY);
    pProperties->SetStatus(RAW_FOLDER_STATUS);
    // Folders hold no data: one run of 0 sectors at the sparse start.
    CRawFileInfo empty;
    empty.SetStartSector(DATA_RUN_SPARSE_START);
    pProperties->SetRawFileInfo(&empty);
    pNode->SetProperties(pProperties);
    return pNode;
}

CFileSystemNode* CRAWTreeBuilder::BuildTree(IStorageDevice* pDevice, IIterator<CRawFileInfo*>* pIterator,
                                            IIsClusterUsed* pClusterUse, int32_t nUnused)
{
    m_pDevice = pDevice;
    m_pIterator = pIterator;
    m_pClusterUse = pClusterUse;
    m_nUnused = nUnused;
    const CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
    if (pSettings->m_bScanRaw == 0 || m_pRoot != nullptr)
        return nullptr;
    const std::vector<int32_t> selected = pSettings->m_vecRawTypes;
    auto IsSelected = [&selected](int32_t nType) {
        return std::find(selected.begin(), selected.end(), nType) != selected.end();
    };

    m_pRoot = static_cast<CFileSystemNode*>(NewFolder("Raw Files", true));
    m_pRoot->SetPartitionInfo(0, 1);
    m_pRoot->SetFileSystemKind(RAW_TREE_FILE_SYSTEM_KIND);
    m_bBuilt = 1;

    uint64_t ullTotal = 0;
    if (m_pProgress != nullptr && pIterator != nullptr) {
        ullTotal = CountHitsOutsideListedFiles(pIterator, pClusterUse);
        rvd::ProgressSetTitle(m_pProgress, "You have selected to recovery raw files");
        rvd::ProgressSetDetail(m_pProgress, "Building RAW file tree");
        rvd::ProgressStore(&m_pProgress->dwState, DWORD(0));
    }

    const CRawFileAnalyserList& analysers = GetRawFileAnalyserList();
    // The hits measured here on the device share the record chains their length rules walk.
    CCarvingChainSession session(pDevice, CCarvingChainSession::NewKey());
    for (pIterator != nullptr ? pIterator->First() : void(); pIterator != nullptr && !pIterator->IsDone();
         pIterator->Next()) {
        CRawFileInfo* pRecord = pIterator->CurrentItem();
        if (pRecord == nullptr)
            continue;
        const int32_t nType = pRecord->GetType();
        if (!IsFileTypeIndex(nType) || !IsSelected(nType))
            continue;
        if ((pClusterUse != nullptr && pClusterUse->IsClusterUsed(pRecord->GetStartSector())) ||
            !AddHit(pRecord, pDevice, analysers))
            continue;
        if (m_pProgress != nullptr && ullTotal > 0) {
            rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(m_ullFilesAdded * 100 / ullTotal));
            ++m_ullFilesAdded;
            if (IsCancelRequested(m_pnCancel))
                break;
        } else {
            ++m_ullFilesAdded;
        }
    }

    FinalNaming();
    m_bFinished = 1;
    if (m_pProgress != nullptr)
        rvd::ProgressSetPercent(m_pProgress, 100);
    CFileSystemNode* pRoot = m_pRoot;
    m_pRoot = nullptr;
    return NullForAnEmptyTree(pRoot);
}

bool CRAWTreeBuilder::AddHit(CRawFileInfo* pRecord, IStorageDevice* pDevice, const CRawFileAnalyserList& analysers)
{
    CRAWDataRunList runs;
    bool bLaidOut = false;
    uint8_t nCutMark = CONTENT_MARK_NONE;
    const uint64_t ullSize = MeasureHit(pRecord, pDevice, analysers, &runs, &bLaidOut, &nCutMark);
    if (ullSize == 0)
        return false;
    const uint64_t ullKept = KeepOffOthers(pRecord->GetStartSector(), ullSize, bLaidOut ? &runs : nullptr, &nCutMark);
    if (ullKept == 0)
        return false;
    // A laid-out file stopped short keeps the runs of the bytes it keeps.
    CRAWDataRunList keptRuns;
    if (bLaidOut && ullKept != ullSize)
        m_pLayout->GetFileRuns(ullKept, &keptRuns);
    AddFile(pRecord, ullKept, nCutMark, !bLaidOut ? nullptr : ullKept != ullSize ? &keptRuns : &runs);
    return true;
}

uint64_t CRAWTreeBuilder::MeasureHit(CRawFileInfo* pRecord, IStorageDevice* pDevice,
                                     const CRawFileAnalyserList& analysers, CRAWDataRunList* pRuns, bool* pbLaidOut,
                                     uint8_t* pnCutMark)
{
    // A file that the file system laid out in pieces is measured and kept as laid out; a length
    // rule that finds no end there leaves it to be taken in one piece.
    uint64_t ullSize = 0;
    if (IStorageDevice* pFile = m_pLayout != nullptr ? m_pLayout->OpenFile(pRecord->GetStartSector()) : nullptr) {
        ullSize = MeasureLaidOut(pRecord, pFile, pnCutMark);
        if (ullSize != 0) {
            m_pLayout->GetFileRuns(ullSize, pRuns);
            *pbLaidOut = true;
        }
    }
    if (!*pbLaidOut) {
        ullSize = pRecord->GetSize();
        *pnCutMark = pRecord->GetCutMark();
    }
    if (ullSize != 0)
        return ullSize;
    if (pRecord->GetGroup() == -1)
        return 0;
    IRawFileAnalyser* pAnalyser = analysers.FindByFileType(pRecord->GetGroup());
    if (pAnalyser == nullptr || pDevice == nullptr)
        return 0;
    bool bThrew = false;
    bool bCut = false;
    pRecord->SetCut(false);
    GuardedAnalyzeFileSize(pAnalyser, pRecord, pDevice, &bThrew);
    ullSize = bThrew ? 0 : SettleCarvedSize(pRecord->GetSize(), pAnalyser->GetSearchBound(), &bCut, pRecord->IsCut());
    *pnCutMark = bCut ? SettledCutMark(pRecord->GetCutMark(), pRecord->GetSize(), ullSize) : CONTENT_MARK_NONE;
    // The container keeps the hit unmeasured, so a later build measures it again.
    pRecord->SetSize(0);
    pRecord->SetCut(false);
    return ullSize;
}

uint64_t CRAWTreeBuilder::MeasureLaidOut(const CRawFileInfo* pRecord, IStorageDevice* pFile, uint8_t* pnCutMark)
{
    *pnCutMark = CONTENT_MARK_NONE;
    // A user-defined type is measured by its header only: its size stands as found.
    IRawFileAnalyser* pAnalyser =
        pRecord->GetGroup() == -1 ? nullptr : GetRawFileAnalyserList().FindByFileType(pRecord->GetGroup());
    if (pAnalyser == nullptr)
        return pRecord->GetSize();
    // A size that the header states stands; a length the scan measured was measured over the
    // sectors in one piece, so it is measured again over the file as laid out.
    uint8_t abySector[STORAGE_UNIT_BYTES];
    CRawFileInfo probe;
    if (pFile->ReadSectors(abySector, pRecord->GetStartSector(), 1) != 0 &&
        GuardedAnalyzeFileHeader(pAnalyser, abySector, sizeof(abySector), &probe) && probe.GetSize() != 0)
        return probe.GetSize();
    probe = CRawFileInfo();
    probe.SetStartSector(pRecord->GetStartSector());
    probe.SetType(pRecord->GetType());
    probe.SetGroup(pRecord->GetGroup());
    probe.SetAnalyser(pRecord->GetAnalyser());
    bool bThrew = false;
    GuardedAnalyzeFileSize(pAnalyser, &probe, pFile, &bThrew);
    if (bThrew)
        return 0;
    bool bCut = false;
    const uint64_t ullKept = SettleCarvedSize(probe.GetSize(), pAnalyser->GetSearchBound(), &bCut, probe.IsCut());
    if (bCut)
        *pnCutMark = SettledCutMark(probe.GetCutMark(), probe.GetSize(), ullKept);
    return ullKept;
}

uint64_t CRAWTreeBuilder::KeepOffOthers(uint64_t ullStart, uint64_t ullSize, CRAWDataRunList* pRuns, uint8_t* pnCutMark)
{
    // The volume's end, and the device's: no file reads on past them.
    uint64_t ullEndSector = m_pAllocated != nullptr ? m_pAllocated->GetVolumeEndSector() : ~0ull;
    const uint64_t ullDeviceSectors = m_pDevice != nullptr ? m_pDevice->GetTotalSectors() : 0;
    if (ullDeviceSectors != 0)
        ullEndSector = std::min(ullEndSector, ullDeviceSectors);
    CRAWDataRunList single;
    if (pRuns == nullptr) {
        single.AddRun(ullStart, ullSize / STORAGE_UNIT_BYTES + (ullSize % STORAGE_UNIT_BYTES != 0 ? 1 : 0));
        pRuns = &single;
    }
    // The file's sectors in order, up to the first one that is not its to take.
    uint64_t ullBytes = 0;
    for (size_t i = 0; i < pRuns->GetRunCount() && ullBytes < ullSize; ++i) {
        const DATA_RUN& run = pRuns->GetRun(i);
        if (run.ullStart == DATA_RUN_SPARSE_START) {
            ullBytes += run.ullLength * STORAGE_UNIT_BYTES;
            continue;
        }
        const uint64_t ullRunEnd = run.ullLength > ~0ull - run.ullStart ? ~0ull : run.ullStart + run.ullLength;
        uint64_t ullStop = ullRunEnd;
        uint8_t nMark = CONTENT_MARK_NONE;
        if (ullRunEnd > ullEndSector) {
            ullStop = std::max(run.ullStart, ullEndSector);
            nMark = CONTENT_MARK_CUT_AT_END;
        }
        if (m_pAllocated != nullptr && ullStop > run.ullStart) {
            const uint64_t ullLive = m_pAllocated->FindAllocatedSector(run.ullStart, ullStop);
            if (ullLive < ullStop) {
                ullStop = ullLive;
                nMark = CONTENT_MARK_CUT_AT_LIVE_FILE;
            }
        }
        if (nMark != CONTENT_MARK_NONE) {
            ullBytes += (ullStop - run.ullStart) * STORAGE_UNIT_BYTES;
            if (ullBytes >= ullSize)
                return ullSize;
            *pnCutMark = nMark;
            return ullBytes;
        }
        ullBytes += run.ullLength * STORAGE_UNIT_BYTES;
    }
    return ullSize;
}

void CRAWTreeBuilder::AddFile(const CRawFileInfo* pRecord, uint64_t ullSize, uint8_t nCutMark, CRAWDataRunList* pRuns)
{
    const int32_t nType = pRecord->GetType();
    char szName[80];
    if (m_TypeFolders[nType] == nullptr) {
        TypeFolderName(nType, szName);
        m_TypeFolders[nType] = m_pRoot->AddChild(NewFolder(szName, false));
    }
    const int32_t nCount = ++m_FileCounts[nType];
    CFileNode* pTypeFolder = m_TypeFolders[nType];
    // The sub-folder of the next range is made when its first file comes, so a count that ends
    // on a multiple of 300 leaves no empty folder behind.
    if (nCount > RAW_FILES_PER_FOLDER && (nCount - 1) % RAW_FILES_PER_FOLDER == 0) {
        snprintf(szName, sizeof(szName), "%d-%d", nCount, nCount + RAW_FILES_PER_FOLDER - 1);
        pTypeFolder->AddChild(NewFolder(szName, false));
    }
    CFileNode* pParent = nCount > RAW_FILES_PER_FOLDER ? pTypeFolder->GetFirstChild() : pTypeFolder;

    CRawFileInfo copy;
    copy.SetStartSector(pRecord->GetStartSector());
    copy.SetSize(ullSize);
    copy.SetType(nType);
    copy.SetGroup(pRecord->GetGroup());
    copy.SetAnalyser(pRecord->GetAnalyser());
    CRAWFileProperties* pProperties = CRAWFileProperties::Create();
    snprintf(szName, sizeof(szName), "FILE%03d.%s", nCount, g_szFileTypeExt[nType]);
    pProperties->SetFileName(szName);
    pProperties->SetAttributes(FILE_ATTR_ARCHIVE);
    if (pRuns != nullptr)
        pProperties->SetRuns(ullSize, pRuns);
    else
        pProperties->SetRawFileInfo(&copy);
    // Cut short of its end, the file goes on past its last byte: the copy-out says so, and what
    // stopped it.
    if (IsCutContentMark(nCutMark))
        pProperties->SetContentMark(nCutMark);
    CFileNode* pFile = CreateFileNode();
    pFile->SetProperties(pProperties);
    pParent->AddChild(pFile);

    if (nCount == RAW_FILES_PER_FOLDER) {
        // The 300 files move into the sub-folder 1-300 of a new type folder of the same name.
        m_pRoot->RemoveChild(pTypeFolder);
        TypeFolderName(nType, szName);
        CFileNode* pNewFolder = m_pRoot->AddChild(NewFolder(szName, false));
        snprintf(szName, sizeof(szName), "%d-%d", 1, RAW_FILES_PER_FOLDER);
        Properties(pTypeFolder)->SetFileName(szName);
        pNewFolder->AddChild(pTypeFolder);
        m_TypeFolders[nType] = pNewFolder;
    }
}

void CRAWTreeBuilder::FinalNaming()
{
    for (int32_t nType = 0; nType < FILE_TYPE_TABLE_SIZE; ++nType) {
        const int32_t nCount = m_FileCounts[nType];
        if (nCount <= RAW_FILES_PER_FOLDER || m_TypeFolders[nType] == nullptr)
            continue;
        CFileNode* pNewest = m_TypeFolders[nType]->GetFirstChild();
        if (pNewest == nullptr)
            continue;
        char szName[80];
        snprintf(szName, sizeof(szName), "%d-%d", (nCount - 1) / RAW_FILES_PER_FOLDER * RAW_FILES_PER_FOLDER + 1,
                 nCount);
        Properties(pNewest)->SetFileName(szName);
    }
}
