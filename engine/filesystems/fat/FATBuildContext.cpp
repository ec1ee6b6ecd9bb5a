// The FAT build context: set-up and clean-up, progress, sector reads, the root and the folders
// the build makes up.
#include "FATBuildContext.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "FileSystemNode.h"
#include "FileTreeDeleter.h"
#include "ProgressRecord.h"
#include "RawFileAnalyserList.h"

using namespace fat_build;

namespace {

// Clusters a FAT can number: 2 to 0x0FFFFFEF.
const uint64_t kMaxClusterCount = FAT_LAST_VALID_CLUSTER - FAT_FIRST_DATA_CLUSTER + 1;

// Folders the reader makes up for directory sectors whose folder entry was not found are named
// "DIR%d" from a counter shared by every build of a scan, set back to 0 when a scan starts (the
// same disk scanned again gives its lost folders the same names).
std::atomic<int> g_nTemporaryFolderNumber(0);

const char* const kFATTypeNames[] = {"FAT12", "FAT16", "FAT32"};

} // namespace

CFATBuildContext::CFATBuildContext(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
    : m_pDevice(nullptr), m_nFATType(FAT_TYPE_NONE), m_ullStart(0), m_nSectorsPerCluster(0), m_ullRootStart(0),
      m_ullRootSectors(0), m_ullRootBytes(0), m_nRootCluster(0), m_bRootKnown(false), m_ullCluster2(0),
      m_ullTotalSectors(0), m_ullClusterCount(0), m_pFAT(nullptr), m_nCancelled(0), m_ullBitmapClusters(0),
      m_pRoot(nullptr), m_pLostFolders(nullptr), m_pProgress(pProgress), m_pnCancel(pnCancel),
      m_pBuffer(reinterpret_cast<uint8_t*>(AllocBuffer(kBufferBytes)))
{
}

CFATBuildContext::~CFATBuildContext()
{
    DeleteFATTable(m_pFAT);
    FreeBuffer(m_pBuffer);
    delete m_pStartAnalysers;
}

void CFATBuildContext::SetTitle(const char* pszTitle)
{
    if (m_pProgress != nullptr)
        rvd::ProgressSetTitle(m_pProgress, pszTitle);
}

void CFATBuildContext::SetDetail(const char* pszDetail)
{
    if (m_pProgress != nullptr)
        rvd::ProgressSetDetail(m_pProgress, pszDetail);
}

void CFATBuildContext::SetPercent(uint32_t nPercent)
{
    if (m_pProgress != nullptr)
        rvd::ProgressSetPercent(m_pProgress, nPercent);
}

void CFATBuildContext::SetStatusWord(uint32_t nStatus)
{
    if (m_pProgress != nullptr)
        rvd::ProgressSetStatus(m_pProgress, nStatus);
}

void CFATBuildContext::MarkCancelled()
{
    m_nCancelled = FAT_BUILD_CANCELLED;
    SetTitle("Canceling...");
}

void CFATBuildContext::DeriveClusterCount()
{
    const uint64_t ullEnd = m_ullStart + m_ullTotalSectors;
    const uint64_t ullDataSectors = ullEnd > m_ullCluster2 ? ullEnd - m_ullCluster2 : 0;
    m_ullClusterCount = m_nSectorsPerCluster != 0 ? ullDataSectors / m_nSectorsPerCluster : 0;
    if (m_ullClusterCount > kMaxClusterCount)
        m_ullClusterCount = kMaxClusterCount;
}

bool CFATBuildContext::ReadSectors(uint8_t* pBuffer, uint64_t ullSector, uint64_t ullCount)
{
    // A failed read leaves zeros, never the bytes of an earlier read, so nothing stale is
    // taken for directory entries.
    if (m_pDevice->ReadSectors(pBuffer, ullSector, ullCount))
        return true;
    memset(pBuffer, 0, ullCount * STORAGE_UNIT_BYTES);
    return false;
}

CFileSystemNode* CFATBuildContext::MakeRoot(int32_t nIndex)
{
    char szName[32];
    const char* pszType =
        m_nFATType >= FAT_TYPE_FAT12 && m_nFATType <= FAT_TYPE_FAT32 ? kFATTypeNames[m_nFATType] : "UNKNOWN";
    snprintf(szName, sizeof(szName), "%d %s", nIndex + 1, pszType);
    CFATFileProperties* pProps = CFATFileProperties::Create();
    pProps->SetName(szName);
    pProps->SetAttributes(FILE_ATTR_DIRECTORY);
    pProps->SetStatus(FAT_STATUS_LIVE);
    pProps->SetFirstCluster(0);
    pProps->SetParentCluster(FAT_UNKNOWN_CLUSTER);
    CFileSystemNode* pRoot = CreateFileSystemNode();
    pRoot->SetProperties(pProps);
    pRoot->SetPartitionInfo(m_ullCluster2, static_cast<int32_t>(m_nSectorsPerCluster));
    pRoot->SetFileSystemKind(m_nFATType);
    m_pRoot = pRoot;
    return pRoot;
}

void ResetTemporaryFolderNumbers()
{
    g_nTemporaryFolderNumber.store(0);
}

CFileNode* CFATBuildContext::MakeTemporaryFolder(uint32_t nCluster, uint32_t nParentCluster)
{
    char szName[32];
    snprintf(szName, sizeof(szName), "DIR%d", g_nTemporaryFolderNumber.fetch_add(1));
    CFATFileProperties* pProps = CFATFileProperties::Create();
    pProps->SetName(szName);
    pProps->SetAttributes(FILE_ATTR_DIRECTORY);
    pProps->SetStatus(FAT_STATUS_SYNTHETIC);
    pProps->SetFirstCluster(nCluster);
    pProps->SetParentCluster(nParentCluster);
    CFileNode* pNode = CreateFileNode();
    pNode->SetProperties(pProps);
    return pNode;
}

CFileNode* CFATBuildContext::GetLostFolders()
{
    if (m_pLostFolders == nullptr) {
        CFATFileProperties* pProps = CFATFileProperties::Create();
        pProps->SetName("Lost Folders");
        pProps->SetAttributes(FILE_ATTR_DIRECTORY);
        pProps->SetStatus(FAT_STATUS_SYNTHETIC);
        pProps->SetFirstCluster(FAT_UNKNOWN_CLUSTER);
        pProps->SetParentCluster(FAT_UNKNOWN_CLUSTER);
        m_pLostFolders = CreateFileNode();
        m_pLostFolders->SetProperties(pProps);
        m_pRoot->AddChild(m_pLostFolders);
    }
    return m_pLostFolders;
}

void CFATBuildContext::DeleteResult()
{
    DeleteFileTree(m_pRoot);
    m_pRoot = nullptr;
    m_pLostFolders = nullptr;
    m_DirectoryMap.clear();
    m_FolderQueue.clear();
}
