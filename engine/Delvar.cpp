#include "Delvar.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "Charset.h"
#include "DiskDevice.h"
#include "EngineSettings.h"
#include "ClusterUseBitMap.h"
#include "ext2/Ext2TreeBuilder.h"
#include "fat/FATBuildContext.h"
#include "fat/FATTreeBuilder.h"
#include "FileTreeWalk.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IOmbrel.h"
#include "IStorageDevice.h"
#include "PartitionLimitNote.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ProgressRecord.h"
#include "RAWTreeBuilder.h"
#include "ResultStoreModule.h"
#include "UnreadableStretches.h"
#include "ScanNotes.h"
#include "UnreadVolumeProbe.h"
#include "Veskel.h"
#include "VolumeDevice.h"
#include "WideText.h"

const char* const DELETED_FILES_FOLDER_NAME = "Deleted Files";

namespace {

// Bus type of a USB disk in the storage descriptor.
const uint32_t kBusTypeUsb = 7;
// Heads assumed when the drive geometry cannot be read.
const int32_t kDefaultHeads = 255;

char UpperLetter(char chLetter)
{
    return chLetter >= 'a' && chLetter <= 'z' ? static_cast<char>(chLetter - 'a' + 'A') : chLetter;
}

// Whether a collected volume is the one a partition record names. A disk volume is named by its
// first member's disk number and start and by its length; a floppy lies on no physical disk, so
// its record carries the no-disk number and the floppy is named by its drive letter instead.
bool IsRecordedVolume(const COLLECTED_VOLUME& volume, const CDiskDeviceList& disks, const PARTITION_INFO_EX& record)
{
    const COLLECTED_MEMBER& member = volume.Members[0];
    if (volume.pDevice == nullptr)
        return false;
    if (record.dwDiskNumber == OMBREL_NO_DISK) {
        if (volume.bFloppy == 0 || member.pDisk != nullptr || record.chDriveLetter == 0 ||
            UpperLetter(volume.chDriveLetter) != UpperLetter(record.chDriveLetter))
            return false;
    } else {
        if (member.pDisk == nullptr)
            return false;
        const bool bOnDisk = std::any_of(disks.begin(), disks.end(), [&](CDiskDevice* pDisk) {
            return static_cast<IStorageDevice*>(pDisk) == member.pDisk &&
                   pDisk->GetDiskNumber() == static_cast<int>(record.dwDiskNumber);
        });
        if (!bOnDisk)
            return false;
    }
    if (member.ullStartSector != record.ullStartSector)
        return false;
    return record.dwWholeDisk != 0 || volume.pDevice->GetTotalSectors() == record.ullTotalSectors;
}

// "Disk N", and the vendor's and product's names where the disk gives them.
std::string DescribeDisk(CDiskDevice* pDisk)
{
    std::string strDevice = "Disk " + std::to_string(pDisk->GetDiskNumber());
    DISK_DEVICE_DESCRIPTION description;
    memset(&description, 0, sizeof(description));
    if (!pDisk->GetDeviceDescription(&description))
        return strDevice;
    description.szVendorId[sizeof(description.szVendorId) - 1] = 0;
    description.szProductId[sizeof(description.szProductId) - 1] = 0;
    std::string strDescription;
    for (const char* pszPart : {description.szVendorId, description.szProductId}) {
        std::string strPart = pszPart;
        while (!strPart.empty() && strPart.back() == ' ')
            strPart.pop_back();
        if (!strPart.empty() && strPart[0] != '(')
            strDescription += (strDescription.empty() ? "" : " ") + strPart;
    }
    if (!strDescription.empty())
        strDevice += " (" + strDescription + ")";
    return strDevice;
}

// Hands the disk's unreadable stretches to the store, which keeps them with the results.
void KeepUnreadableStretches(PFN_KEEP_UNREADABLE_STRETCHES pfnKeep, CDiskDevice* pDisk,
                             const std::vector<BAD_SECTOR_RANGE>& vecBad)
{
    std::vector<uint64_t> vecPairs;
    for (const BAD_SECTOR_RANGE& range : vecBad) {
        vecPairs.push_back(range.ullStart);
        vecPairs.push_back(range.ullEnd);
    }
    if (pfnKeep(static_cast<DWORD>(pDisk->GetDiskNumber()), vecPairs.data(), static_cast<uint32_t>(vecBad.size())) != 0)
        LogInfo("Search: the unreadable stretches of disk %d could not be kept with the results\n",
                pDisk->GetDiskNumber());
}

} // namespace

// ----- the engine object ------------------------------------------------------------------------

CDelvar::CDelvar()
    : m_nMode(0), m_bInitialized(0), m_pResultTree(nullptr), m_pDeletedFilesTree(nullptr), m_nCancel(0),
      m_nStatusWord(0), m_pResultStore(nullptr), m_nResultsHandedOver(0), m_nCancelRequested(0)
{
    memset(&m_PartitionInfo, 0, sizeof(m_PartitionInfo));
    memset(&m_DiskInfo, 0, sizeof(m_DiskInfo));
    memset(&m_Progress, 0, sizeof(m_Progress));
}

CDelvar::~CDelvar()
{
    ReleaseTrees();
    CDelvar::UnloadResultStore();
    m_pResultStore = nullptr;
}

CDelvar* CDelvar::GetInstance()
{
    static CDelvar s_Engine;
    return &s_Engine;
}

ICorrand* CDelvar::LoadResultStore()
{
    return LoadResultStoreModule();
}

void CDelvar::UnloadResultStore()
{
    UnloadResultStoreModule();
}

int32_t CDelvar::Init(const DISK_INFO_EX* pDisk, const PARTITION_INFO_EX* pPartition, int32_t nMode, int32_t nReserved)
{
    (void)nReserved;
    m_bInitialized = 0;
    m_nMode = nMode;
    if (pDisk != nullptr)
        memcpy(&m_DiskInfo, pDisk, sizeof(m_DiskInfo));
    if (pPartition != nullptr)
        memcpy(&m_PartitionInfo, pPartition, sizeof(m_PartitionInfo));
    m_pResultStore = LoadResultStore();
    if (m_pResultStore == nullptr)
        return DELVAR_NOT_INITIALIZED;
    m_bInitialized = 1;
    return DELVAR_SUCCESS;
}

void CDelvar::Reserved(int32_t nReserved1, int32_t nReserved2)
{
    (void)nReserved1;
    (void)nReserved2;
}

int32_t CDelvar::Cancel()
{
    m_nCancelRequested.store(1);
    m_nCancel.store(1);
    return 0;
}

void CDelvar::GetProgress(SEARCH_PROGRESS* pProgress, int32_t anStatus[2])
{
    if (pProgress != nullptr)
        rvd::ProgressCopy(pProgress, &m_Progress);
    if (anStatus != nullptr) {
        anStatus[0] = m_nCancel.load();
        anStatus[1] = m_nStatusWord;
    }
}

void CDelvar::SetProgressTitle(const char* pszTitle)
{
    rvd::ProgressSetTitle(&m_Progress, pszTitle);
}

void CDelvar::ResetForSearch()
{
    ReleaseTrees();
    m_nCancel.store(0);
    m_nCancelRequested.store(0);
    m_nResultsHandedOver = 0;
    m_ullFilesHandedOver = 0;
    ResetTemporaryFolderNumbers();
    m_FileSystemTreeStarts.clear();
    ClearScanNotes();
    m_UnreadFolders.clear();
    rvd::ProgressSetFilesFound(&m_Progress, 0);
    rvd::ProgressSetPercent(&m_Progress, 0);
    rvd::ProgressSetStatus(&m_Progress, 0);
    PARTITION_LIMIT_TOTALS noTotals;
    noTotals.nLimit = GetEngineSettings()->m_nPartitionMaxlimit;
    SetPartitionLimitTotals(noTotals);
}

bool CDelvar::FindRecordedVolume(CDeviceCollection& collection, COLLECTED_VOLUME** ppVolume)
{
    *ppVolume = nullptr;
    if (m_nMode != SCAN_MODE_QUICK && m_nMode != SCAN_MODE_COMPLETE)
        return true;
    for (COLLECTED_VOLUME& volume : collection.GetVolumes()) {
        if (IsRecordedVolume(volume, collection.GetDisks(), m_PartitionInfo)) {
            *ppVolume = &volume;
            return true;
        }
    }
    LogInfo("Search: partition at sector %llu of disk %u not found",
            static_cast<unsigned long long>(m_PartitionInfo.ullStartSector), m_PartitionInfo.dwDiskNumber);
    return false;
}

void CDelvar::NoteUnreadStretchesOfTheScan(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice* pDisk)
{
    // What the disks could not give: every unreadable stretch read as zeros and cost only itself.
    // The store keeps it with the results, so that a copy-out of them started later does not
    // read it again.
    const auto pfnKeep =
        reinterpret_cast<PFN_KEEP_UNREADABLE_STRETCHES>(FindResultStoreExport(KEEP_UNREADABLE_STRETCHES_EXPORT));
    for (CDiskDevice* pScanned : collection.GetDisks()) {
        if (!IsScannedDisk(pScanned, pVolume, pDisk))
            continue;
        CSectorReader& reader = pScanned->GetSectorReader();
        NoteUnreadSectors(reader, DescribeDisk(pScanned), pScanned->GetDiskNumber());
        const std::vector<BAD_SECTOR_RANGE> vecBad = reader.GetBadSectorRanges();
        if (!vecBad.empty() && pfnKeep != nullptr && m_nResultsHandedOver != 0 && pScanned->GetDiskNumber() >= 0)
            KeepUnreadableStretches(pfnKeep, pScanned, vecBad);
    }
    // A floppy is read through its drive letter, with a reader of its own.
    for (COLLECTED_VOLUME& volume : collection.GetVolumes()) {
        auto* pLetterVolume = dynamic_cast<CVolumeDevice*>(volume.pDevice);
        if (pLetterVolume != nullptr && volume.chDriveLetter != 0 && &volume == pVolume)
            NoteUnreadSectors(pLetterVolume->GetSectorReader(), std::string("Drive ") + volume.chDriveLetter, -1);
    }
}

int32_t CDelvar::Search()
{
    if (m_bInitialized == 0)
        return DELVAR_NOT_INITIALIZED;
    ResetForSearch();

    CDeviceCollection collection;
    collection.Collect();
    COLLECTED_VOLUME* pVolume = nullptr;
    if (!FindRecordedVolume(collection, &pVolume))
        return DELVAR_PARTITION_NOT_FOUND;

    rvd::ProgressSetPercent(&m_Progress, 1);

    CDiskDevice* pDisk = nullptr;
    const bool bDeviceNotFound = !RunScan(collection, pVolume, &pDisk);
    NoteUnreadStretchesOfTheScan(collection, pVolume, pDisk);
    ReleaseTrees();
    // The phases counted what they met (directory entries, records, folders among them); the
    // scan ends with the count of what it lists, so that the dialog, the page and the log say
    // the number of files the user will see.
    rvd::ProgressSetFilesFound(&m_Progress, m_ullFilesHandedOver);
    LogInfo("Search: %llu files listed (folders apart) in %d results",
            static_cast<unsigned long long>(m_ullFilesHandedOver), m_nResultsHandedOver);
    if (!bDeviceNotFound && !IsCancelled())
        NoteUnreadVolumes(collection, pVolume, pDisk);
    collection.Release();

    if (bDeviceNotFound)
        return DELVAR_DEVICE_NOT_FOUND;
    if (m_nResultsHandedOver > 0)
        return DELVAR_SUCCESS;
    // A scan the user stopped was cancelled, also where it went on to build what the stopped phase
    // had found (the carved files of a complete scan) and that came to nothing.
    return IsCancelled() || m_nCancelRequested.load() != 0 ? DELVAR_CANCELLED : DELVAR_NOTHING_FOUND;
}

bool CDelvar::IsScannedDisk(CDiskDevice* pDisk, COLLECTED_VOLUME* pVolume, CDiskDevice* pSearchDisk)
{
    if (pSearchDisk != nullptr)
        return pDisk == pSearchDisk;
    if (pVolume == nullptr)
        return false;
    for (const COLLECTED_MEMBER& member : pVolume->Members)
        if (member.pDisk == pDisk)
            return true;
    return false;
}

void CDelvar::NoteUnreadFolders(CFileNode* pHanded, CFileNode* pFound, DWORD dwDiskNumber)
{
    const int nDisk = dwDiskNumber == 0xFFFFFFFFu ? -1 : static_cast<int>(dwDiskNumber);
    // The found tree's root stays behind when its files move to the tree handed over: its own
    // mark is read there.
    IFileProperties* pRootProps = pFound != nullptr ? pFound->GetProperties() : nullptr;
    if (pRootProps != nullptr && pRootProps->GetContentMark() == CONTENT_MARK_UNREADABLE)
        m_UnreadFolders[nDisk].push_back(std::string("the root folder of ") +
                                         (pRootProps->GetName() != nullptr ? pRootProps->GetName() : "the volume"));
    if (pHanded == nullptr)
        return;
    auto isFolder = [](CFileNode* pNode) {
        IFileProperties* pProps = pNode->GetProperties();
        return pNode->GetFirstChild() != nullptr ||
               (pProps != nullptr && (pProps->GetAttributes() & FILE_ATTR_DIRECTORY) != 0);
    };
    CFileTreeWalk walk(pHanded, isFolder);
    for (CFileNode* pFolder = walk.Next(); pFolder != nullptr; pFolder = walk.Next()) {
        IFileProperties* pProps = pFolder->GetProperties();
        if (pFolder == pHanded || pProps == nullptr || pProps->GetContentMark() != CONTENT_MARK_UNREADABLE)
            continue;
        // Its path in the results, below the volume's top.
        std::string strPath;
        for (CFileNode* pNode = pFolder; pNode != nullptr && pNode != pHanded; pNode = pNode->GetParent()) {
            IFileProperties* pNodeProps = pNode->GetProperties();
            strPath =
                "/" +
                std::string(pNodeProps != nullptr && pNodeProps->GetName() != nullptr ? pNodeProps->GetName() : "?") +
                strPath;
        }
        m_UnreadFolders[nDisk].push_back(strPath);
    }
}

bool CDelvar::RunScan(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice** ppDisk)
{
    try {
        switch (m_nMode) {
        case SCAN_MODE_QUICK:
            QuickSearch(*pVolume);
            break;
        case SCAN_MODE_COMPLETE:
            CompleteSearch(*pVolume);
            break;
        case SCAN_MODE_WHOLE_DISK: {
            SEARCH_DEVICE_CONTEXT context;
            memset(&context, 0, sizeof(context));
            if (FindSearchDevice(collection, &context, ppDisk) != 0)
                return false;
            DiskSearch(&context, *ppDisk);
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        LogInfo("Search ended by an exception: %s", e.what());
    } catch (...) {
        LogInfo("Search ended by an exception");
    }
    return true;
}

void CDelvar::NoteUnreadSectors(CSectorReader& reader, const std::string& strDevice, int nDisk)
{
    const std::vector<BAD_SECTOR_RANGE> vecBad = reader.GetBadSectorRanges();
    if (vecBad.empty() && reader.GetFailedReadCount() == 0) {
        NoteUnreadStructures(strDevice, nDisk);
        return;
    }
    uint64_t ullSectors = 0;
    for (const BAD_SECTOR_RANGE& range : vecBad)
        ullSectors += range.ullEnd - range.ullStart;
    if (nDisk >= 0)
        LogInfo("Search: disk %d has %zu unreadable stretches, %llu sectors in all, read as zeros; %llu failed reads\n",
                nDisk, vecBad.size(), static_cast<unsigned long long>(ullSectors),
                static_cast<unsigned long long>(reader.GetFailedReadCount()));
    else
        LogInfo("Search: %s has %zu unreadable stretches, %llu sectors in all, read as zeros; %llu failed reads\n",
                strDevice.c_str(), vecBad.size(), static_cast<unsigned long long>(ullSectors),
                static_cast<unsigned long long>(reader.GetFailedReadCount()));
    // A read that failed whole and was answered from the file system's other copy cost no
    // sector; a stretch that stays unreadable is told to the user.
    if (ullSectors == 0) {
        NoteUnreadStructures(strDevice, nDisk);
        return;
    }
    auto itFolders = m_UnreadFolders.find(nDisk);
    const std::vector<std::string> vecFolders =
        itFolders != m_UnreadFolders.end() ? itFolders->second : std::vector<std::string>();
    for (const std::string& strFolder : vecFolders)
        LogInfo("Search: the entries of folder %s could not all be read\n", strFolder.c_str());
    AddScanNote(SCAN_NOTE_UNREAD_SECTORS, strDevice,
                FormatUnreadSectorLine(strDevice, vecBad.size(), ullSectors, vecFolders));
}

void CDelvar::NoteUnreadStructures(const std::string& strDevice, int nDisk)
{
    // Every sector read: folders marked unreadable then are those whose file system's own tables
    // pointed where nothing of theirs can lie.
    auto itFolders = m_UnreadFolders.find(nDisk);
    if (itFolders == m_UnreadFolders.end() || itFolders->second.empty())
        return;
    for (const std::string& strFolder : itFolders->second)
        LogInfo("Search: the entries of folder %s could not all be read\n", strFolder.c_str());
    AddScanNote(SCAN_NOTE_UNREAD_SECTORS, strDevice, FormatUnreadStructureLine(strDevice, itFolders->second));
}

int32_t CDelvar::GetScanNote(int32_t nKind, WCHAR* pszNote, int32_t nChars)
{
    const std::u16string strNote = rvd::Utf8ToUtf16(::GetScanNote(nKind));
    if (pszNote != nullptr && nChars > 0) {
        const size_t nCopy = std::min(strNote.size(), static_cast<size_t>(nChars) - 1);
        std::copy(strNote.begin(), strNote.begin() + static_cast<std::ptrdiff_t>(nCopy), pszNote);
        pszNote[nCopy] = 0;
    }
    return static_cast<int32_t>(std::min<size_t>(strNote.size(), INT32_MAX));
}

void CDelvar::NoteUnreadVolumes(CDeviceCollection& collection, COLLECTED_VOLUME* pVolume, CDiskDevice* pDisk)
{
    bool bCarvedAlready = false;
    auto listed = [&](uint64_t ullStart) {
        return std::find(m_FileSystemTreeStarts.begin(), m_FileSystemTreeStarts.end(), ullStart) !=
               m_FileSystemTreeStarts.end();
    };
    if (pVolume != nullptr) {
        // A partition of which a file-system tree was listed was read, whatever else it holds.
        if (m_FileSystemTreeStarts.empty()) {
            const std::string strKind = NameUnreadFileSystem(pVolume->pDevice, 0);
            if (!strKind.empty())
                AddScanNote(SCAN_NOTE_UNREAD_VOLUME, std::to_string(m_PartitionInfo.ullStartSector),
                            FormatUnreadVolumeLine(m_PartitionInfo.dwDiskNumber == 0xFFFFFFFFu
                                                       ? -1
                                                       : static_cast<int>(m_PartitionInfo.dwDiskNumber),
                                                   m_PartitionInfo.ullStartSector, strKind,
                                                   ReadExFatLabel(pVolume->pDevice, 0)));
        }
    } else if (pDisk != nullptr) {
        // The advice of the note is this very scan: it is not given again.
        bCarvedAlready = GetEngineSettings()->m_bScanRaw != 0;
        std::vector<uint64_t> starts{0};
        for (const COLLECTED_VOLUME& volume : collection.GetVolumes())
            if (volume.Members[0].pDisk == pDisk)
                starts.push_back(volume.Members[0].ullStartSector);
        for (uint64_t ullStart : starts) {
            if (listed(ullStart))
                continue;
            const std::string strKind = NameUnreadFileSystem(pDisk, ullStart);
            if (!strKind.empty())
                AddScanNote(SCAN_NOTE_UNREAD_VOLUME, std::to_string(ullStart),
                            FormatUnreadVolumeLine(pDisk->GetDiskNumber(), ullStart, strKind,
                                                   ReadExFatLabel(pDisk, ullStart), bCarvedAlready));
        }
    }
    const std::string strNote = ::GetScanNote(SCAN_NOTE_UNREAD_VOLUME);
    if (strNote.empty())
        return;
    size_t nFrom = 0;
    for (size_t nEnd = strNote.find('\n'); nEnd != std::string::npos;
         nFrom = nEnd + 1, nEnd = strNote.find('\n', nFrom))
        LogInfo("%s", strNote.substr(nFrom, nEnd - nFrom).c_str());
    // A whole-disk scan with raw search that listed what it carved has done what the note would
    // advise: the user is not sent to do it again, and the note stays in the log.
    if (bCarvedAlready && m_nResultsHandedOver > 0)
        return;
    // The scan's last detail line, marked as such: the program shows it in place of "nothing
    // was found". The first volume's line; the log holds every one.
    rvd::ProgressSetDetail(&m_Progress, strNote.substr(0, strNote.find('\n')));
    rvd::ProgressSetStatus(&m_Progress, PROGRESS_STATUS_VOLUME_NOT_READ);
}

int32_t CDelvar::FindSearchDevice(CDeviceCollection& collection, SEARCH_DEVICE_CONTEXT* pContext, CDiskDevice** ppDisk)
{
    CDiskDevice* pDisk = nullptr;
    for (CDiskDevice* pCandidate : collection.GetDisks()) {
        if (pCandidate->GetDiskNumber() == static_cast<int>(m_DiskInfo.dwDiskNumber)) {
            pDisk = pCandidate;
            break;
        }
    }
    if (pDisk == nullptr) {
        LogInfo("Disk scan: disk %u not found", m_DiskInfo.dwDiskNumber);
        return DELVAR_DEVICE_NOT_FOUND;
    }
    DISK_DEVICE_DESCRIPTION description;
    memset(&description, 0, sizeof(description));
    const bool bDescribed = pDisk->GetDeviceDescription(&description);
    pContext->m_bUsb = bDescribed && description.nBusType == kBusTypeUsb ? 1 : 0;
    pContext->m_pDevice = pDisk;
    pContext->m_pDevice2 = pDisk;
    pContext->m_nHeads = pDisk->GetTracksPerCylinder();
    if (pContext->m_nHeads <= 0)
        pContext->m_nHeads = kDefaultHeads;
    pContext->m_nReserved = 0;
    const std::string strDescription = FormatDiskDescription(description.szVendorId, description.szProductId,
                                                             description.szBusTypeName, std::string::npos);
    rvd::CopyWideText(pContext->m_szDescription, rvd::Utf8ToUtf16(strDescription));
    *ppDisk = pDisk;
    return 0;
}
