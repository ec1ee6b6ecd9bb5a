// rvd-bench IMAGE [--mode quick|complete|disk] [--volume N] [--copy-to DIR] [--deleted-only]
//           [--measure-read] [--carve] [--partition-limit N] [--no-count]
// rvd-bench --from-store DB --copy-to DIR [--deleted-only] [IMAGE[:IMAGE...]]
//
// --from-store copies out the files of a result store kept from an earlier run (see
// RVD_BENCH_KEEP_STORE below) without scanning, as Continue Recovery does: every stored file (or
// every deleted one) is ticked and copied by Tessary, with the images given (disk 0 first) as the
// machine's disks, or with no disk at all. It ends with {"volumes":..,"files":..,"deleted":..,
// "copy_s":..,"copy_mb_s":..,"peak_rss_mb":..}, and exits with 1 when not every ticked file was
// written.
//
// Drives one disk image through the modules as the program does: the disk table points at
// IMAGE (RAVENDO_DISKS) and nothing else, the results go to a temporary database
// (RAVENDO_RESULT_DB), Ombrel lists the image's volumes, the engine scans every volume (or
// volume N of that list; quick mode 0, complete mode 1) or the whole disk (disk mode 2), and
// with --copy-to every found file (or every deleted one) is ticked in the store and copied out
// by Tessary under DIR. --carve turns on the carving of files by signature (every built-in type)
// for the complete and whole-disk scans; carved files are stored and copied like any other.
// --partition-limit N sets how many of the partitions a complete or whole-disk scan finds are
// turned into trees (the program's option "Maximal partition limit").
//
// Scan settings: rvd-bench reads the options the program reads, from the program's options file
// where the program keeps it ("Option.ini" in the working directory, or
// $XDG_CONFIG_HOME/ravendo/Option.ini where the program's folder cannot be written): the size
// limit of carved files, the partition limit, the full scan of a disk in which no lost partition
// is found, and the bad-sector switch. A key that is missing (or no file at all) gives the
// program's default (5000000 bytes, 4 partitions, full scan on, bad sectors ignored). The flags
// --carve and --partition-limit override what the file says. A whole-disk scan that found no
// lost partition with the full scan turned off says so, and why it read no further.
// Ends with one JSON line on standard output:
//   {"volumes":..,"files":..,"deleted":..,"candidates":..,"candidates_built":..,
//    "candidates_left_out":..,"partition_limit":..,"scan_s":..,"scan_mb_s":..,"block_scan_s":..,
//    "block_scan_mb_s":..,"read_mb_s":..,"copy_s":..,"copy_mb_s":..,"peak_rss_mb":..}
// volumes: the volumes Ombrel lists on the image; files, deleted: files the scans stored and how
// many of them are deleted entries; candidates, candidates_built, candidates_left_out: the
// partitions the last complete or whole-disk scan found (each stretch of the disk once), how many
// of them it handed over as trees, and how many the partition limit left out (a line on standard
// error says so, and that the limit is an option), null when no such scan ran; files and deleted are counted by ticking every stored file and walking
// them as the copy-out does (null with --no-count and no --copy-to: the run is then the scan and the
// hand-over to the store alone, what a scan from the command line costs); scan_mb_s: size of what was scanned (volumes, or the disk)
// per second of Search; block_scan_s, block_scan_mb_s: the block scans alone (the sector-by-sector
// search of the complete and whole-disk scans, without the tree building and the hand-over to the
// store that follow), the bytes they read per second, null when no block scan ran; read_mb_s (only with --measure-read, left out otherwise): a plain
// sequential read of the whole image in 8 MiB preads, the figure the scan is measured against;
// copy_s and copy_mb_s: Tessary's runs and the ticked bytes they wrote per second, null without
// --copy-to or without libTessary.so, and copy_mb_s null too when less than half the ticked bytes
// lie in DIR as data (sparse files: their holes are neither read nor written, so bytes over time
// is no speed). scan_mb_s is null for quick scans, which read their file system's records, not
// the volume. Rates are MiB (2^20 bytes) per second.
//
// --deleted-only ticks the lost files only: the deleted entries and the carved files.
//
// Exit status: 0 when every scan and copy went through; 2 for a wrong command line or an image
// that cannot be scanned at all (missing, a folder, empty, shorter than one sector); 1 when a
// scan or a copy failed, when a whole-disk scan found nothing at all, when a quick or complete scan sees no
// volume on the image (--mode disk searches the whole disk), when a volume holds a file system
// that Ravendo does not read (exFAT, FAT or EXT of a geometry or with features its readers do not
// take: the engine names it, and the line is repeated here), and when the image is cut short (a
// volume runs past its end, or it ends inside a sector; what it holds is still scanned). Each
// says why on standard error.
//
// Page cache: with --measure-read the image is read once before anything is timed, so the timed
// read and the scans both read from a warm cache and neither figure includes the medium's own
// speed. Without it nothing is read beyond what the scan and the copy-out read themselves: a
// recovery from the command line does not read a whole disk first. Progress and problems go to
// standard error, among them how many results (file systems, or carved files) each scan stored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Charset.h"
#include "GlobalAdvanceSettingData.h"
#include "Pubic.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "IOmbrel.h"
#include "ITessary.h"
#include "ResultStoreAccess.h"
#include "ScanOptions.h"
#include "SharedModule.h"
#include "UserFolders.h"

namespace {

const size_t kReadBlock = 8u << 20;
const double kMiB = 1048576.0;

struct OPTIONS {
    std::string strImage;
    int32_t nMode = SCAN_MODE_QUICK;
    long lVolume = -1;
    std::string strCopyTo;
    bool bDeletedOnly = false;
    bool bMeasureRead = false;
    bool bCarve = false;
    long lPartitionLimit = 0;  // 0: the settings' own
    bool bCount = true;
    std::string strFromStore;
};

// The program's options file as the user finds it.
std::string OptionsFileName()
{
    const std::string strPath = OptionsFilePath().toLocal8Bit().constData();
    return strPath.empty() || strPath[0] == '/' ? strPath : strPath + " in the working directory";
}

int Usage(const char* pszWhy)
{
    if (pszWhy != nullptr)
        fprintf(stderr, "rvd-bench: %s\n", pszWhy);
    fprintf(stderr, "usage: rvd-bench IMAGE [--mode quick|complete|disk] [--volume N] [--copy-to DIR] "
                    "[--deleted-only] [--measure-read] [--carve] [--partition-limit N] [--no-count]\n"
                    "       rvd-bench --from-store DB --copy-to DIR [--deleted-only] [IMAGE[:IMAGE...]]\n"
                    "The scan settings are the program's own, read from its options file:\n"
                    "  %s\n"
                    "A key it does not hold gives the program's default (full scan of the disk on, carved\n"
                    "files up to 5000000 bytes, 4 partitions); --carve and --partition-limit override it.\n",
            OptionsFileName().c_str());
    return 2;
}

bool ParseOptions(int argc, char** argv, OPTIONS* pOptions)
{
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (strArg == "--mode" && bHasValue) {
            const std::string strMode = argv[++i];
            if (strMode == "quick")
                pOptions->nMode = SCAN_MODE_QUICK;
            else if (strMode == "complete")
                pOptions->nMode = SCAN_MODE_COMPLETE;
            else if (strMode == "disk")
                pOptions->nMode = SCAN_MODE_WHOLE_DISK;
            else
                return false;
        } else if (strArg == "--volume" && bHasValue) {
            char* pszEnd = nullptr;
            pOptions->lVolume = strtol(argv[++i], &pszEnd, 10);
            if (*pszEnd != 0 || pOptions->lVolume < 0)
                return false;
        } else if (strArg == "--copy-to" && bHasValue) {
            pOptions->strCopyTo = argv[++i];
        } else if (strArg == "--deleted-only") {
            pOptions->bDeletedOnly = true;
        } else if (strArg == "--measure-read") {
            pOptions->bMeasureRead = true;
        } else if (strArg == "--carve") {
            pOptions->bCarve = true;
        } else if (strArg == "--partition-limit" && bHasValue) {
            char* pszEnd = nullptr;
            pOptions->lPartitionLimit = strtol(argv[++i], &pszEnd, 10);
            if (*pszEnd != 0 || pOptions->lPartitionLimit < 1 || pOptions->lPartitionLimit > 0x7FFFFFFF)
                return false;
        } else if (strArg == "--no-count") {
            pOptions->bCount = false;
        } else if (strArg == "--from-store" && bHasValue) {
            pOptions->strFromStore = argv[++i];
        } else if (!strArg.empty() && strArg[0] != '-' && pOptions->strImage.empty()) {
            pOptions->strImage = strArg;
        } else {
            return false;
        }
    }
    return !pOptions->strImage.empty() || !pOptions->strFromStore.empty();
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes read from the start of the image to its end.
uint64_t ReadWhole(const std::string& strImage, std::vector<uint8_t>& buffer)
{
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint64_t ullTotal = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(ullTotal));
        if (n <= 0)
            break;
        ullTotal += static_cast<uint64_t>(n);
    }
    close(fd);
    return ullTotal;
}

std::string ExecutableFolder()
{
    const std::string strFolder = rvdplat::ProgramFolder();
    return strFolder.empty() ? "." : strFolder.substr(0, strFolder.size() - 1);
}

void* FindInModule(const std::string& strFolder, const char* pszName, const char* pszFunction)
{
    std::string strError;
    void* hModule = rvdplat::OpenSharedModule(pszName, {strFolder + "/"}, &strError);
    return hModule != nullptr ? rvdplat::FindModuleSymbol(hModule, pszFunction) : nullptr;
}

void* CreateFromModule(const std::string& strFolder, const char* pszName, const char* pszFunction, bool bRequired)
{
    std::string strError;
    void* hModule = rvdplat::OpenSharedModule(pszName, {strFolder + "/"}, &strError);
    if (hModule == nullptr) {
        if (bRequired)
            fprintf(stderr, "rvd-bench: %s\n", strError.c_str());
        return nullptr;
    }
    typedef void* (*PFN_CREATE)();
    PFN_CREATE pfn = reinterpret_cast<PFN_CREATE>(rvdplat::FindModuleSymbol(hModule, pszFunction));
    return pfn != nullptr ? pfn() : nullptr;
}

// The unread-volume note of the engine's last scan (lines ended by '\n'); empty when none.
std::string UnreadVolumeNote(const std::string& strModules)
{
    typedef uint32_t (*PFN_NOTE)(char*, uint32_t);
    PFN_NOTE pfn = reinterpret_cast<PFN_NOTE>(FindInModule(strModules, "Delvar", "GetUnreadVolumeNoteText"));
    if (pfn == nullptr)
        return std::string();
    std::vector<char> text(static_cast<size_t>(pfn(nullptr, 0)) + 1);
    pfn(text.data(), static_cast<uint32_t>(text.size()));
    return text.data();
}

// The engine's line for a file system at a sector of a disk that no reader takes; empty when none.
std::string DescribeUnreadVolumeAt(const std::string& strModules, uint32_t nDisk, uint64_t ullSector)
{
    typedef uint32_t (*PFN_DESCRIBE)(uint32_t, uint64_t, char*, uint32_t);
    PFN_DESCRIBE pfn = reinterpret_cast<PFN_DESCRIBE>(FindInModule(strModules, "Delvar", "DescribeUnreadVolume"));
    if (pfn == nullptr)
        return std::string();
    char szLine[1024] = {0};
    pfn(nDisk, ullSector, szLine, sizeof(szLine));
    return szLine;
}

// Whether the regular files below a folder hold at least half of ullBytes in data (not holes),
// and any at all: the copy wrote what it copied, and its speed means something. Each folder is
// read through its own descriptor, so a file costs a look-up of its name alone, and the walk
// stops as soon as the answer is known (a copy of 10,000 small files took about 18 ms to walk
// whole by full paths).
bool WroteHalfOf(const std::string& strFolder, uint64_t ullBytes)
{
    uint64_t ullData = 0;
    const auto Enough = [&] { return ullData > 0 && ullData >= ullBytes - ullBytes / 2; };
    std::vector<std::string> pending{strFolder};
    while (!pending.empty() && !Enough()) {
        const std::string strDir = pending.back();
        pending.pop_back();
        const int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        DIR* pDir = fdopendir(fd);
        if (pDir == nullptr) {
            close(fd);
            continue;
        }
        while (const dirent* pEntry = readdir(pDir)) {
            const char* pszName = pEntry->d_name;
            if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
                continue;
            if (pEntry->d_type == DT_DIR) {
                pending.push_back(strDir + "/" + pszName);
                continue;
            }
            if (pEntry->d_type != DT_REG && pEntry->d_type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(strDir + "/" + pszName);
            else if (S_ISREG(st.st_mode))
                ullData += std::min<uint64_t>(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512);
            if (Enough())
                break;
        }
        closedir(pDir);
    }
    return Enough();
}

struct STORE {
    ICorrand* pStore = nullptr;
    IResultStoreAccess* pAccess = nullptr;
};

// Ticks every stored volume whole: its top (record 0) fully ticked ticks all below it, in one
// call, as a click on the volume in the result tree does.
void TickAll(const STORE& store)
{
    int32_t nVolumes = 0;
    store.pStore->GetPartitionCount(&nVolumes);
    for (int32_t v = 0; v < nVolumes; ++v)
        store.pStore->SetCheckState(0, 1, 1, 1, static_cast<DWORD>(v));
}

struct COUNTED_FILE {
    DWORD dwVolume;
    DWORD dwRecord;
    DWORD dwParent;  // its folder's record
};

uint64_t FolderKey(DWORD dwVolume, DWORD dwRecord)
{
    return (static_cast<uint64_t>(dwVolume) << 32) | dwRecord;
}

// A stored folder as the light walk gives it: its own folder and its status.
struct COUNTED_FOLDER {
    DWORD dwParent;
    BYTE byStatus;
};

struct STORED_COUNTS {
    uint64_t ullFiles = 0;
    uint64_t ullDeleted = 0;
    // The files of each kind, for ticking only the lost ones: deleted entries and carved files.
    std::vector<COUNTED_FILE> Live, Lost;
    // Every stored folder by FolderKey.
    std::unordered_map<uint64_t, COUNTED_FOLDER> Folders;
};

// Status of the folders the carving makes: one per file type, and its groups of files.
const BYTE CARVED_FOLDER_STATUS = 16;

// Whether a file is a carved one: it has no status and no times of its own, and lies in a folder
// the carving made. The walk hands out each folder before what it holds; a folder it did not
// hand out is asked of the store, once.
class CCarvedFileTest {
public:
    CCarvedFileTest(const STORE& store, const std::unordered_map<uint64_t, COUNTED_FOLDER>& folders)
        : m_Store(store), m_Folders(folders)
    {
    }

    bool IsCarved(const STORED_ENTRY& file)
    {
        if (file.byStatus != 0 || file.bHasTimes || (file.dwFlags & STORED_FILE_FOLDER) != 0)
            return false;
        const uint64_t ullParent = FolderKey(file.dwVolume, file.dwParentRecord);
        const auto itWalked = m_Folders.find(ullParent);
        if (itWalked != m_Folders.end())
            return itWalked->second.byStatus == CARVED_FOLDER_STATUS;
        auto it = m_Asked.find(ullParent);
        if (it == m_Asked.end()) {
            STORED_FILE parent;
            const bool bCarved = m_Store.pAccess->GetStoredFile(file.dwVolume, file.dwParentRecord, &parent) == 0 &&
                                 parent.byStatus == CARVED_FOLDER_STATUS;
            it = m_Asked.emplace(ullParent, bCarved).first;
        }
        return it->second;
    }

private:
    const STORE& m_Store;
    const std::unordered_map<uint64_t, COUNTED_FOLDER>& m_Folders;
    std::unordered_map<uint64_t, bool> m_Asked;
};

// Counts the stored files by ticking them all and walking the ticked records: the light walk,
// which reads no name, folder path or runs.
STORED_COUNTS CountStoredFiles(const STORE& store)
{
    STORED_COUNTS counts;
    TickAll(store);
    // The store's totals tell how many files the walk hands out, and so the room the lists take.
    ULONGLONG ullStoredFiles = 0, ullStoredBytes = 0;
    store.pAccess->GetCheckedTotals(&ullStoredFiles, &ullStoredBytes);
    counts.Live.reserve(static_cast<size_t>(ullStoredFiles));
    CHECKED_FILE_CURSOR cursor;
    CCarvedFileTest carved(store, counts.Folders);
    const size_t nBatch = 65536;
    std::vector<STORED_ENTRY> entries;
    entries.reserve(nBatch);
    for (;;) {
        entries.clear();
        if (store.pAccess->GetNextCheckedEntries(&cursor, &entries, nBatch) != 0 || entries.empty())
            break;
        for (const STORED_ENTRY& entry : entries) {
            if ((entry.dwFlags & STORED_FILE_FOLDER) != 0) {
                counts.Folders[FolderKey(entry.dwVolume, entry.dwRecord)] =
                    COUNTED_FOLDER{entry.dwParentRecord, entry.byStatus};
                continue;
            }
            ++counts.ullFiles;
            const bool bCarved = carved.IsCarved(entry);
            const COUNTED_FILE counted{entry.dwVolume, entry.dwRecord, entry.dwParentRecord};
            if (entry.byStatus == 1)
                ++counts.ullDeleted;
            if (entry.byStatus == 1 || bCarved)
                counts.Lost.push_back(counted);
            else
                counts.Live.push_back(counted);
        }
    }
    return counts;
}

// The folders directly below folder dwFolder of volume dwVolume.
std::vector<DWORD> ChildFolders(const STORE& store, DWORD dwVolume, DWORD dwFolder)
{
    std::vector<DWORD> children;
    store.pStore->StopEnumeration();
    FILE_INFO_EX* pFiles = nullptr;
    int32_t nCount = 0;
    if ((store.pStore->BeginEnumFiles(dwFolder, &pFiles, &nCount, ENUM_KIND_FOLDERS, dwVolume) & 0xFFFF) != 0)
        return children;
    do {
        for (int32_t i = 0; i < nCount; ++i)
            children.push_back(pFiles[i].dwRecordNumber);
    } while ((store.pStore->GetNextFiles(&pFiles, &nCount) & 0xFFFF) == 0 && nCount > 0);
    store.pStore->EndEnumFiles();
    return children;
}

// Leaves exactly the lost files (deleted entries and carved files) ticked; everything is ticked
// when it is called. With fewer live files than lost ones the live files are unticked one by one.
// Otherwise every folder that holds no lost file below it is unticked whole, in one call, and
// only the live files that share a folder with a lost one are unticked one by one: a tree whose
// deleted files sit apart from its live folders (an EXT volume's, whose deleted files are listed
// under the top) takes a few calls, not one for each deleted file. Only the folders that lead to
// lost files are looked into, from the lost files' folders up and from the top down.
void TickDeletedOnly(const STORE& store, const STORED_COUNTS& counts)
{
    if (counts.Live.size() <= counts.Lost.size()) {
        for (const COUNTED_FILE& file : counts.Live)
            store.pStore->SetCheckState(file.dwRecord, 0, 0, 0, file.dwVolume);
        return;
    }
    // The folders with a lost file below them, up to the top; each folder's own folder is known
    // from the walk that counted (or asked of the store once).
    std::unordered_set<uint64_t> withDeleted;
    std::vector<DWORD> volumes;
    for (const COUNTED_FILE& file : counts.Lost) {
        if (std::find(volumes.begin(), volumes.end(), file.dwVolume) == volumes.end())
            volumes.push_back(file.dwVolume);
        DWORD dwFolder = file.dwParent;
        for (;;) {
            if (!withDeleted.insert(FolderKey(file.dwVolume, dwFolder)).second || dwFolder == 0)
                break;
            const auto it = counts.Folders.find(FolderKey(file.dwVolume, dwFolder));
            if (it != counts.Folders.end()) {
                dwFolder = it->second.dwParent;
                continue;
            }
            STORED_FILE folder;
            if (store.pAccess->GetStoredFile(file.dwVolume, dwFolder, &folder) != 0)
                break;
            dwFolder = folder.dwParentRecord;
        }
    }
    for (const COUNTED_FILE& file : counts.Live)
        if (std::find(volumes.begin(), volumes.end(), file.dwVolume) == volumes.end())
            volumes.push_back(file.dwVolume);
    // From the top down: a folder without lost files below it is unticked whole, one with them
    // is looked into.
    std::unordered_set<uint64_t> met;
    for (const DWORD dwVolume : volumes) {
        std::vector<DWORD> pending{0};
        met.insert(FolderKey(dwVolume, 0));
        while (!pending.empty()) {
            const DWORD dwFolder = pending.back();
            pending.pop_back();
            for (const DWORD dwChild : ChildFolders(store, dwVolume, dwFolder)) {
                // A folder met twice (a damaged store) is dealt with once.
                if (!met.insert(FolderKey(dwVolume, dwChild)).second)
                    continue;
                if (withDeleted.count(FolderKey(dwVolume, dwChild)) != 0)
                    pending.push_back(dwChild);
                else
                    store.pStore->SetCheckState(dwChild, 0, 1, 0, dwVolume);
            }
        }
    }
    // Live files in a folder that stays ticked; every other folder lies in one unticked whole.
    for (const COUNTED_FILE& file : counts.Live) {
        if (file.dwParent == 0 || withDeleted.count(FolderKey(file.dwVolume, file.dwParent)) != 0)
            store.pStore->SetCheckState(file.dwRecord, 0, 0, 0, file.dwVolume);
    }
}

struct COPY_MESSAGES {
    uint64_t ullWarnings = 0;
    uint64_t ullErrors = 0;
};

int32_t OnCopyMessage(const WCHAR* pszText, int32_t nLevel, void* pContext)
{
    COPY_MESSAGES* pMessages = static_cast<COPY_MESSAGES*>(pContext);
    uint64_t& ullCount = nLevel == TESSARY_MESSAGE_ERROR ? pMessages->ullErrors : pMessages->ullWarnings;
    // The first few lines of each kind are enough to see what went wrong.
    if (nLevel != TESSARY_MESSAGE_INFO && ullCount++ < 5 && pszText != nullptr)
        fprintf(stderr, "rvd-bench: copy: %s\n", rvd::Utf16ToUtf8(pszText).c_str());
    return 0;
}

void PrintNumber(const char* pszKey, double dValue, bool bKnown, const char* pszFormat, bool bLast = false)
{
    printf("\"%s\":", pszKey);
    if (bKnown)
        printf(pszFormat, dValue);
    else
        printf("null");
    printf(bLast ? "}\n" : ",");
}

// --from-store: the copy-out of a kept store, with IMAGE (a list separated by ':') as the disks.
int CopyFromStore(const OPTIONS& options)
{
    if (options.strCopyTo.empty())
        return Usage("--from-store needs --copy-to");
    std::error_code error;
    const std::filesystem::path storePath = std::filesystem::canonical(options.strFromStore, error);
    if (error)
        return Usage(("cannot open " + options.strFromStore).c_str());
    char szTemp[] = "/tmp/rvd-bench-XXXXXX";
    if (mkdtemp(szTemp) == nullptr)
        return Usage("cannot make a temporary folder");
    const std::string strTemp = szTemp;
    if (options.strImage.empty()) {
        // No disk at all: an empty device table, never the machine's own disks.
        const std::string strTable = strTemp + "/no-disks.table";
        FILE* pTable = fopen(strTable.c_str(), "w");
        if (pTable != nullptr)
            fclose(pTable);
        setenv("RAVENDO_DEVICE_TABLE", strTable.c_str(), 1);
        unsetenv("RAVENDO_DISKS");
    } else {
        // Each image as an absolute path; one that is not there stays as given (a disk that is gone).
        std::string strDisks;
        size_t nFrom = 0;
        for (;;) {
            const size_t nEnd = options.strImage.find(':', nFrom);
            const std::string strOne = options.strImage.substr(nFrom, nEnd - nFrom);
            const std::filesystem::path one = std::filesystem::canonical(strOne, error);
            strDisks += (strDisks.empty() ? "" : ":") + (error ? strOne : one.string());
            if (nEnd == std::string::npos)
                break;
            nFrom = nEnd + 1;
        }
        setenv("RAVENDO_DISKS", strDisks.c_str(), 1);
        unsetenv("RAVENDO_DEVICE_TABLE");
    }
    setenv("RAVENDO_RESULT_DB", storePath.string().c_str(), 1);
    if (getenv("RAVENDO_LOG_FILE") == nullptr)
        setenv("RAVENDO_LOG_FILE", (strTemp + "/RVDLog.log").c_str(), 1);
    if (getenv("RAVENDO_MODULE_DIR") == nullptr)
        setenv("RAVENDO_MODULE_DIR", ExecutableFolder().c_str(), 1);
    const std::string strModules = getenv("RAVENDO_MODULE_DIR");

    STORE store;
    store.pStore = static_cast<ICorrand*>(CreateFromModule(strModules, "Corrand", "CreateInstance", true));
    store.pAccess =
        static_cast<IResultStoreAccess*>(CreateFromModule(strModules, "Corrand", "GetResultStoreAccess", true));
    ITessary* pTessary = static_cast<ITessary*>(CreateFromModule(strModules, "Tessary", "CreateInstance", true));
    std::filesystem::create_directories(options.strCopyTo, error);
    const std::filesystem::path target = std::filesystem::canonical(options.strCopyTo, error);
    if (store.pStore == nullptr || store.pAccess == nullptr || pTessary == nullptr || error) {
        if (error)
            fprintf(stderr, "rvd-bench: cannot make %s\n", options.strCopyTo.c_str());
        std::filesystem::remove_all(strTemp, error);
        return 1;
    }
    int32_t nVolumes = 0;
    store.pStore->GetPartitionCount(&nVolumes);
    const STORED_COUNTS counts = CountStoredFiles(store);
    if (options.bDeletedOnly)
        TickDeletedOnly(store, counts);
    uint64_t ullTickedFiles = 0, ullTickedBytes = 0;
    store.pAccess->GetCheckedTotals(&ullTickedFiles, &ullTickedBytes);
    const std::u16string strTarget = rvd::Utf8ToUtf16(target.string());
    SEARCH_PROGRESS progress{};
    DWORD adwFlags[2] = {0, 0};
    COPY_MESSAGES messages;
    pTessary->SetTarget(strTarget.c_str(), static_cast<DWORD>(ullTickedBytes), static_cast<DWORD>(ullTickedBytes >> 32));
    pTessary->SetProgressSink(&progress, adwFlags);
    pTessary->SetMessageCallback(OnCopyMessage, &messages);
    const auto tCopy = std::chrono::steady_clock::now();
    const int32_t nCopy = pTessary->Run(TESSARY_RUN_COPY);
    const double dCopySeconds = Seconds(tCopy);
    fprintf(stderr,
            "rvd-bench: copy from the store ended with 0x%x: %" PRIu64 " files ticked, %" PRIu64 " written, %" PRIu64
            " warnings, %" PRIu64 " errors\n",
            static_cast<unsigned>(nCopy), ullTickedFiles, static_cast<uint64_t>(progress.ullFilesFound),
            messages.ullWarnings, messages.ullErrors);
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("{\"volumes\":%d,\"files\":%" PRIu64 ",\"deleted\":%" PRIu64 ",", nVolumes, counts.ullFiles,
           counts.ullDeleted);
    PrintNumber("copy_s", dCopySeconds, true, "%.3f");
    PrintNumber("copy_mb_s", ullTickedBytes / kMiB / dCopySeconds,
                dCopySeconds > 0 && WroteHalfOf(target.string(), ullTickedBytes), "%.1f");
    PrintNumber("peak_rss_mb", usage.ru_maxrss / 1024.0, true, "%.1f", true);
    fflush(stdout);
    std::filesystem::remove_all(strTemp, error);
    return (nCopy & 0xFFFF) == TESSARY_OK ? 0 : 1;
}

// Why the image cannot be scanned at all (empty, a folder, smaller than a sector, unreadable), or
// empty when it can.
std::string ImageProblem(const std::string& strImage, uint64_t* pullBytes)
{
    struct stat st{};
    if (stat(strImage.c_str(), &st) != 0)
        return strImage + " cannot be opened: " + strerror(errno);
    if (S_ISDIR(st.st_mode))
        return strImage + " is a folder, not a disk image";
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return strImage + " cannot be opened: " + strerror(errno);
    // A block device tells its size through lseek; a file through its length.
    const off_t llSize = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
    uint8_t abySector[512];
    const ssize_t nRead = llSize >= 512 ? pread(fd, abySector, sizeof(abySector), 0) : 0;
    const int nError = errno;
    close(fd);
    *pullBytes = llSize > 0 ? static_cast<uint64_t>(llSize) : 0;
    if (llSize == 0)
        return strImage + " is empty: it holds no sector to scan";
    if (llSize < 0)
        return strImage + " has no size that can be read";
    if (llSize < 512)
        return strImage + " is " + std::to_string(llSize) + (llSize == 1 ? " byte" : " bytes") +
               " long, less than one 512-byte sector: no disk image holds anything to scan in it";
    if (nRead != static_cast<ssize_t>(sizeof(abySector)))
        return strImage + " cannot be read: " + (nRead < 0 ? strerror(nError) : "its first sector is short");
    return std::string();
}

// How the image's partition table reaches past its end: the image was cut short (a copy that
// did not finish), and whatever lay past its end cannot be scanned or recovered. The engine's
// volume list is cut to the disk, so the table's own entries are read here: the four slots of an
// MBR (a GPT disk's protective entry covers the whole disk as it was). Empty when all fits.
std::string TruncationProblem(const std::string& strImage, uint64_t ullBytes)
{
    const uint64_t ullSectors = ullBytes / 512;
    uint8_t aby[512] = {};
    const int fd = open(strImage.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bRead = fd >= 0 && pread(fd, aby, sizeof(aby), 0) == static_cast<ssize_t>(sizeof(aby));
    if (fd >= 0)
        close(fd);
    auto le32 = [&](size_t n) {
        return static_cast<uint64_t>(aby[n]) | static_cast<uint64_t>(aby[n + 1]) << 8 |
               static_cast<uint64_t>(aby[n + 2]) << 16 | static_cast<uint64_t>(aby[n + 3]) << 24;
    };
    // A boot sector of a file system (a jump, then 512 bytes a sector) holds code where an MBR
    // keeps its slots.
    const bool bBootSector = (aby[0] == 0xEB || aby[0] == 0xE9) && aby[11] == 0 && aby[12] == 2;
    std::string strWhy;
    if (bRead && !bBootSector && aby[510] == 0x55 && aby[511] == 0xAA) {
        for (size_t nSlot = 0; nSlot < 4 && strWhy.empty(); ++nSlot) {
            const size_t n = 446 + 16 * nSlot;
            const uint64_t ullStart = le32(n + 8), ullCount = le32(n + 12);
            if ((aby[n] != 0 && aby[n] != 0x80) || aby[n + 4] == 0 || ullStart == 0 || ullCount == 0)
                continue;
            if (ullStart + ullCount > ullSectors)
                strWhy = "partition table slot " + std::to_string(nSlot + 1) + " runs to sector " +
                         std::to_string(ullStart + ullCount) + " but the image ends at sector " +
                         std::to_string(ullSectors);
        }
    }
    if (strWhy.empty() && ullBytes % 512 != 0)
        strWhy = "it ends " + std::to_string(ullBytes % 512) + " bytes into a sector";
    if (strWhy.empty())
        return std::string();
    return strImage + " is truncated (" + strWhy + "): what lay past its end cannot be scanned or recovered";
}

} // namespace

int main(int argc, char** argv)
{
    OPTIONS options;
    if (!ParseOptions(argc, argv, &options))
        return Usage(nullptr);
    if (!options.strFromStore.empty())
        return CopyFromStore(options);
    std::error_code error;
    const std::filesystem::path image = std::filesystem::canonical(options.strImage, error);
    if (error)
        return Usage(("cannot open " + options.strImage).c_str());
    const std::string strImage = image.string();
    if (strImage.find(':') != std::string::npos)
        return Usage("the image path must not hold ':' (it separates the entries of RAVENDO_DISKS)");
    uint64_t ullImageSize = 0;
    const std::string strProblem = ImageProblem(strImage, &ullImageSize);
    if (!strProblem.empty()) {
        fprintf(stderr, "rvd-bench: %s\n", strProblem.c_str());
        return 2;
    }

    // Surroundings: this image alone, a store of our own, the modules beside this program.
    char szTemp[] = "/tmp/rvd-bench-XXXXXX";
    if (mkdtemp(szTemp) == nullptr)
        return Usage("cannot make a temporary folder");
    const std::string strTemp = szTemp;
    setenv("RAVENDO_DISKS", strImage.c_str(), 1);
    unsetenv("RAVENDO_DEVICE_TABLE");
    // RVD_BENCH_BAD_SECTORS="first-end[,first-end...]" (512-byte sectors of the image) serves the
    // image through a device table whose "bad" lines make those sectors unreadable, as a failing
    // disk does.
    const char* pszBad = getenv("RVD_BENCH_BAD_SECTORS");
    if (pszBad != nullptr && *pszBad != 0) {
        const std::string strTable = strTemp + "/bad-sectors.table";
        FILE* pTable = fopen(strTable.c_str(), "w");
        if (pTable == nullptr)
            return Usage("cannot write the device table");
        fprintf(pTable, "disk \"%s\"\n", strImage.c_str());
        std::string strList = pszBad;
        for (size_t nFrom = 0; nFrom < strList.size();) {
            size_t nEnd = strList.find(',', nFrom);
            if (nEnd == std::string::npos)
                nEnd = strList.size();
            const std::string strSpan = strList.substr(nFrom, nEnd - nFrom);
            const size_t nDash = strSpan.find('-');
            if (nDash == std::string::npos) {
                fclose(pTable);
                return Usage("RVD_BENCH_BAD_SECTORS takes first-end spans");
            }
            fprintf(pTable, "bad 0 %s %s\n", strSpan.substr(0, nDash).c_str(), strSpan.substr(nDash + 1).c_str());
            nFrom = nEnd + 1;
        }
        fclose(pTable);
        setenv("RAVENDO_DEVICE_TABLE", strTable.c_str(), 1);
        unsetenv("RAVENDO_DISKS");
    }
    // RVD_BENCH_KEEP_STORE names a database file to keep the last scan's results in, for a look
    // at what was stored.
    const char* pszKeep = getenv("RVD_BENCH_KEEP_STORE");
    setenv("RAVENDO_RESULT_DB", pszKeep != nullptr && *pszKeep != 0 ? pszKeep : (strTemp + "/results.db").c_str(), 1);
    if (getenv("RAVENDO_LOG_FILE") == nullptr)
        setenv("RAVENDO_LOG_FILE", (strTemp + "/RVDLog.log").c_str(), 1);
    if (getenv("RAVENDO_MODULE_DIR") == nullptr)
        setenv("RAVENDO_MODULE_DIR", ExecutableFolder().c_str(), 1);
    const std::string strModules = getenv("RAVENDO_MODULE_DIR");
    // The program's scan settings first (its options file, its defaults for what is missing), then
    // the flags of this command line over them.
    LoadScanOptions();
    const SCAN_OPTIONS scanOptions = ReadScanOptions();
    fprintf(stderr,
            "rvd-bench: options from %s: carved files up to %" PRId64 " bytes, partition limit %d, full scan %s, "
            "bad sectors %s\n",
            OptionsFileName().c_str(), static_cast<int64_t>(scanOptions.llRawFileSize),
            scanOptions.nPartitionMaxlimit, scanOptions.nDiskFullScan != 0 ? "on" : "off",
            scanOptions.nBadSectorIgnore != 0 ? "ignored" : "reported");
    if (options.lPartitionLimit > 0)
        CPubic::GetGlobalAdvanceSettingData().m_nPartitionMaxlimit = static_cast<int32_t>(options.lPartitionLimit);
    if (options.bCarve) {
        // The settings record the engine reads lives in the common library, shared with the engine.
        CGlobalAdvanceSettingData& settings = CPubic::GetGlobalAdvanceSettingData();
        settings.m_bScanRaw = 1;
        settings.m_vecRawTypes.clear();
        for (int32_t nType = 1; nType <= 72; ++nType)
            settings.m_vecRawTypes.push_back(nType);
    }

    // The plain read, asked for by the benchmark scripts: once to warm the page cache, once timed.
    uint64_t ullImageBytes = 0;
    double dReadSeconds = 0;
    if (options.bMeasureRead) {
        std::vector<uint8_t> buffer(kReadBlock);
        ullImageBytes = ReadWhole(strImage, buffer);
        const auto tRead = std::chrono::steady_clock::now();
        ReadWhole(strImage, buffer);
        dReadSeconds = Seconds(tRead);
        fprintf(stderr, "rvd-bench: %s, %" PRIu64 " bytes; read_mb_s and the scan both read a warm page cache\n",
                strImage.c_str(), ullImageBytes);
    }

    IOmbrel* pOmbrel = static_cast<IOmbrel*>(CreateFromModule(strModules, "Ombrel", "CreateInstance", true));
    IDelvar* pEngine = static_cast<IDelvar*>(CreateFromModule(strModules, "Delvar", "CreateInstance", true));
    STORE store;
    store.pStore = static_cast<ICorrand*>(CreateFromModule(strModules, "Corrand", "CreateInstance", true));
    store.pAccess =
        static_cast<IResultStoreAccess*>(CreateFromModule(strModules, "Corrand", "GetResultStoreAccess", true));
    ITessary* pTessary = options.strCopyTo.empty()
                             ? nullptr
                             : static_cast<ITessary*>(CreateFromModule(strModules, "Tessary", "CreateInstance", false));
    int nExit = 0;
    if (pOmbrel == nullptr || pEngine == nullptr || store.pStore == nullptr || store.pAccess == nullptr) {
        std::filesystem::remove_all(strTemp, error);
        return 1;
    }
    if (!options.strCopyTo.empty() && pTessary == nullptr)
        fprintf(stderr, "rvd-bench: copy unavailable (no libTessary.so in %s)\n", strModules.c_str());

    std::string strCopyTo;
    if (pTessary != nullptr) {
        std::filesystem::create_directories(options.strCopyTo, error);
        const std::filesystem::path target = std::filesystem::canonical(options.strCopyTo, error);
        if (error) {
            fprintf(stderr, "rvd-bench: cannot make %s\n", options.strCopyTo.c_str());
            pTessary = nullptr;
            nExit = 1;
        }
        strCopyTo = target.string();
    }

    // What the disk page would list for this one disk.
    pOmbrel->Refresh();
    std::vector<DISK_INFO_EX> disks(static_cast<size_t>(std::max(pOmbrel->GetDiskCount(), 0)));
    int32_t nDisks = static_cast<int32_t>(disks.size());
    pOmbrel->GetAllDiskInfo(disks.data(), &nDisks);
    disks.resize(static_cast<size_t>(nDisks));
    std::vector<PARTITION_INFO_EX> volumes(static_cast<size_t>(std::max(pOmbrel->GetVolumeCount(), 0)));
    int32_t nVolumes = static_cast<int32_t>(volumes.size());
    pOmbrel->GetAllVolumeInfo(volumes.data(), &nVolumes);
    volumes.resize(static_cast<size_t>(nVolumes));
    std::vector<PARTITION_INFO_EX> dynamicVolumes(static_cast<size_t>(std::max(pOmbrel->GetDynamicVolumeCount(), 0)));
    int32_t nDynamic = static_cast<int32_t>(dynamicVolumes.size());
    pOmbrel->GetAllDynamicVolumeInfo(dynamicVolumes.data(), &nDynamic);
    dynamicVolumes.resize(static_cast<size_t>(nDynamic));
    pOmbrel->EndEnum();
    volumes.insert(volumes.end(), dynamicVolumes.begin(), dynamicVolumes.end());
    if (disks.empty()) {
        fprintf(stderr, "rvd-bench: the disk table holds no disk\n");
        std::filesystem::remove_all(strTemp, error);
        return 1;
    }
    for (size_t i = 0; i < volumes.size(); ++i)
        fprintf(stderr, "rvd-bench: volume %zu: file system %u, sectors %" PRIu64 "..+%" PRIu64 "\n", i,
                volumes[i].dwFileSystem, volumes[i].ullStartSector, volumes[i].ullTotalSectors);
    // A cut-short image is still scanned for what it holds, but the run does not pass for whole.
    const std::string strTruncated = TruncationProblem(strImage, ullImageSize);
    if (!strTruncated.empty()) {
        fprintf(stderr, "rvd-bench: %s\n", strTruncated.c_str());
        nExit = 1;
    }
    if (options.nMode != SCAN_MODE_WHOLE_DISK && volumes.empty()) {
        // A file system that no reader takes is named, not taken for none.
        const std::string strUnread = DescribeUnreadVolumeAt(strModules, disks[0].dwDiskNumber, 0);
        if (!strUnread.empty())
            fprintf(stderr, "rvd-bench: %s\n", strUnread.c_str());
        fprintf(stderr,
                "rvd-bench: no volume is seen on %s (no partition table entry, and no file system%s at its "
                "start), so a %s scan has nothing to scan; --mode disk searches the whole disk for lost "
                "partitions and files\n",
                strImage.c_str(), strUnread.empty() ? "" : " that Ravendo reads",
                options.nMode == SCAN_MODE_QUICK ? "quick" : "complete");
        std::filesystem::remove_all(strTemp, error);
        return 1;
    }

    std::vector<PARTITION_INFO_EX> targets;
    if (options.nMode != SCAN_MODE_WHOLE_DISK) {
        if (options.lVolume >= 0) {
            if (static_cast<size_t>(options.lVolume) >= volumes.size()) {
                fprintf(stderr, "rvd-bench: there is no volume %ld (the image has %zu)\n", options.lVolume,
                        volumes.size());
                std::filesystem::remove_all(strTemp, error);
                return 2;
            }
            targets.push_back(volumes[static_cast<size_t>(options.lVolume)]);
        } else {
            targets = volumes;
        }
    }

    double dScanSeconds = 0;
    uint64_t ullScannedBytes = 0;
    double dCopySeconds = 0;
    uint64_t ullCopiedBytes = 0;
    uint64_t ullFiles = 0;
    uint64_t ullDeleted = 0;
    bool bCopied = false;
    bool bCounted = false;
    bool bBlockScanOff = false;
    const size_t nScans = options.nMode == SCAN_MODE_WHOLE_DISK ? 1 : targets.size();
    size_t nScansFound = 0;
    bool bUnreadNamed = false;
    for (size_t i = 0; i < nScans; ++i) {
        const bool bDisk = options.nMode == SCAN_MODE_WHOLE_DISK;
        const int32_t nInit = bDisk ? pEngine->Init(&disks[0], nullptr, options.nMode, 0)
                                    : pEngine->Init(nullptr, &targets[i], options.nMode, 0);
        if (nInit != DELVAR_SUCCESS) {
            fprintf(stderr, "rvd-bench: Init failed with 0x%x\n", static_cast<unsigned>(nInit));
            nExit = 1;
            break;
        }
        const auto tScan = std::chrono::steady_clock::now();
        const int32_t nResult = pEngine->Search();
        dScanSeconds += Seconds(tScan);
        ullScannedBytes += (bDisk ? disks[0].ullTotalSectors : targets[i].ullTotalSectors) * 512;
        fprintf(stderr, "rvd-bench: scan %zu ended with 0x%x\n", i, static_cast<unsigned>(nResult));
        SEARCH_PROGRESS lastProgress{};
        pEngine->GetProgress(&lastProgress, nullptr);
        if (nResult == DELVAR_NOTHING_FOUND && lastProgress.dwStatus == PROGRESS_STATUS_BLOCK_SCAN_OFF) {
            bBlockScanOff = true;
            fprintf(stderr,
                    "rvd-bench: no partition missing from the partition table was found on %s, and the full "
                    "scan of the disk is turned off (\"%s\" in %s), so the disk was not read through for "
                    "lost file systems and files; set it to 1 (or remove it) to search the whole disk\n",
                    strImage.c_str(), OPTION_DISK_FULL_SCAN, OptionsFileName().c_str());
        }
        // A volume of the scan holds a file system no reader takes: named, and the run fails,
        // whatever else the scan found.
        const std::string strUnread = UnreadVolumeNote(strModules);
        for (size_t nFrom = 0, nEnd = strUnread.find('\n'); nEnd != std::string::npos;
             nFrom = nEnd + 1, nEnd = strUnread.find('\n', nFrom))
            fprintf(stderr, "rvd-bench: %s\n", strUnread.substr(nFrom, nEnd - nFrom).c_str());
        if (!strUnread.empty()) {
            bUnreadNamed = true;
            nExit = 1;
        }
        if (nResult != DELVAR_SUCCESS) {
            // Nothing found leaves the store as it was: nothing to count or copy.
            if (nResult != DELVAR_NOTHING_FOUND)
                nExit = 1;
            continue;
        }
        ++nScansFound;
        // Each scan's results replace the last ones in the store: count and copy them now.
        int32_t nResults = 0;
        store.pStore->GetPartitionCount(&nResults);
        fprintf(stderr, "rvd-bench: scan %zu stored %d results\n", i, static_cast<int>(nResults));
        if (!options.bCount && pTessary == nullptr)
            continue;
        bCounted = true;
        const STORED_COUNTS counts = CountStoredFiles(store);
        ullFiles += counts.ullFiles;
        ullDeleted += counts.ullDeleted;
        if (pTessary == nullptr) {
            store.pStore->ClearCheckStates();
            continue;
        }
        if (options.bDeletedOnly)
            TickDeletedOnly(store, counts);
        uint64_t ullTickedFiles = 0, ullTickedBytes = 0;
        store.pAccess->GetCheckedTotals(&ullTickedFiles, &ullTickedBytes);
        if (ullTickedFiles == 0)
            continue;
        const std::u16string strTarget = rvd::Utf8ToUtf16(strCopyTo);
        SEARCH_PROGRESS progress{};
        DWORD adwFlags[2] = {0, 0};
        COPY_MESSAGES messages;
        pTessary->SetTarget(strTarget.c_str(), static_cast<DWORD>(ullTickedBytes),
                            static_cast<DWORD>(ullTickedBytes >> 32));
        pTessary->SetProgressSink(&progress, adwFlags);
        pTessary->SetMessageCallback(OnCopyMessage, &messages);
        const auto tCopy = std::chrono::steady_clock::now();
        const int32_t nCopy = pTessary->Run(TESSARY_RUN_COPY);
        dCopySeconds += Seconds(tCopy);
        ullCopiedBytes += ullTickedBytes;
        bCopied = true;
        fprintf(stderr,
                "rvd-bench: copy %zu ended with 0x%x: %" PRIu64 " files, %" PRIu64 " bytes, %" PRIu64
                " warnings, %" PRIu64 " errors\n",
                i, static_cast<unsigned>(nCopy), static_cast<uint64_t>(ullTickedFiles),
                static_cast<uint64_t>(ullTickedBytes), messages.ullWarnings, messages.ullErrors);
        if ((nCopy & 0xFFFF) != TESSARY_OK)
            nExit = 1;
    }

    if (nScans > 0 && nScansFound == 0 && nExit == 0 && !bUnreadNamed) {
        // A volume without deleted files gives nothing to a quick scan, and that is no fault; a
        // whole disk in which nothing at all is found holds nothing to recover.
        if (options.nMode == SCAN_MODE_WHOLE_DISK) {
            if (!bBlockScanOff)
                fprintf(stderr, "rvd-bench: nothing was found on %s: no file system and no file\n", strImage.c_str());
            nExit = 1;
        } else {
            fprintf(stderr, "rvd-bench: nothing was found on the volumes of %s%s\n", strImage.c_str(),
                    options.nMode == SCAN_MODE_QUICK ? " (a quick scan lists deleted files only)" : "");
        }
    }

    // The engine's own clock around its block scans.
    double dBlockSeconds = 0;
    uint64_t ullBlockBytes = 0;
    typedef void (*PFN_BLOCK_SCAN_TOTALS)(double*, uint64_t*);
    if (PFN_BLOCK_SCAN_TOTALS pfnTotals =
            reinterpret_cast<PFN_BLOCK_SCAN_TOTALS>(FindInModule(strModules, "Delvar", "GetBlockScanTotals")))
        pfnTotals(&dBlockSeconds, &ullBlockBytes);

    // What the partition limit left out of the last complete or whole-disk scan.
    int32_t nCandidates = 0, nBuilt = 0, nLeftOut = 0, nLimit = 0;
    typedef void (*PFN_PARTITION_LIMIT_COUNTS)(int32_t*, int32_t*, int32_t*, int32_t*);
    PFN_PARTITION_LIMIT_COUNTS pfnLimit =
        reinterpret_cast<PFN_PARTITION_LIMIT_COUNTS>(FindInModule(strModules, "Delvar", "GetPartitionLimitCounts"));
    const bool bCandidates = pfnLimit != nullptr && options.nMode != SCAN_MODE_QUICK;
    if (bCandidates) {
        pfnLimit(&nCandidates, &nBuilt, &nLeftOut, &nLimit);
        if (nLeftOut > 0)
            fprintf(stderr,
                    "rvd-bench: %d of %d partitions found were left out by the partition limit of %d; "
                    "--partition-limit N sets it (the program's option \"Maximal partition limit:\")\n",
                    nLeftOut, nCandidates, nLimit);
    }

    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("{\"volumes\":%zu,", volumes.size());
    PrintNumber("files", static_cast<double>(ullFiles), bCounted || options.bCount, "%.0f");
    PrintNumber("deleted", static_cast<double>(ullDeleted), bCounted || options.bCount, "%.0f");
    PrintNumber("candidates", nCandidates, bCandidates, "%.0f");
    PrintNumber("candidates_built", nBuilt, bCandidates, "%.0f");
    PrintNumber("candidates_left_out", nLeftOut, bCandidates, "%.0f");
    PrintNumber("partition_limit", nLimit, bCandidates, "%.0f");
    PrintNumber("scan_s", dScanSeconds, true, "%.3f");
    // A quick scan reads its file system's records, not the volume: its size over the scan's time
    // is no speed.
    PrintNumber("scan_mb_s", ullScannedBytes / kMiB / dScanSeconds,
                dScanSeconds > 0 && options.nMode != SCAN_MODE_QUICK, "%.1f");
    PrintNumber("block_scan_s", dBlockSeconds, ullBlockBytes > 0, "%.3f");
    PrintNumber("block_scan_mb_s", ullBlockBytes / kMiB / dBlockSeconds, ullBlockBytes > 0 && dBlockSeconds > 0,
                "%.1f");
    if (options.bMeasureRead)
        PrintNumber("read_mb_s", ullImageBytes / kMiB / dReadSeconds, dReadSeconds > 0 && ullImageBytes > 0, "%.1f");
    PrintNumber("copy_s", dCopySeconds, bCopied, "%.3f");
    // The ticked bytes over the copy's time, where the copy wrote them: files mostly made of holes
    // (sparse files, whose holes are neither read nor written) give no speed.
    PrintNumber("copy_mb_s", ullCopiedBytes / kMiB / dCopySeconds,
                bCopied && dCopySeconds > 0 && WroteHalfOf(strCopyTo, ullCopiedBytes), "%.1f");
    PrintNumber("peak_rss_mb", usage.ru_maxrss / 1024.0, true, "%.1f", true);
    fflush(stdout);
    std::filesystem::remove_all(strTemp, error);
    return nExit;
}
