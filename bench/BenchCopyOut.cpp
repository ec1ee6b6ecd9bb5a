#include "BenchCopyOut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "BenchImage.h"
#include "BenchModules.h"
#include "BenchReport.h"
#include "Charset.h"

namespace rvdbench {

namespace {

// Ticks every stored volume whole: its top (record 0) fully ticked ticks all below it, in one
// call, as a click on the volume in the result tree does.
void TickAll(const STORE& store)
{
    int32_t nVolumes = 0;
    store.pStore->GetPartitionCount(&nVolumes);
    for (int32_t v = 0; v < nVolumes; ++v)
        store.pStore->SetCheckState(0, 1, 1, 1, static_cast<DWORD>(v));
}

uint64_t FolderKey(DWORD dwVolume, DWORD dwRecord)
{
    return (static_cast<uint64_t>(dwVolume) << 32) | dwRecord;
}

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

} // namespace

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
            if ((entry.dwFlags & STORED_FILE_UNREADABLE) != 0)
                ++((entry.dwFlags & STORED_FILE_FOLDER) != 0 ? counts.ullUnreadableFolders : counts.ullUnreadableFiles);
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

int32_t OnCopyMessage(const WCHAR* pszText, int32_t nLevel, void* pContext)
{
    COPY_MESSAGES* pMessages = static_cast<COPY_MESSAGES*>(pContext);
    uint64_t& ullCount = nLevel == TESSARY_MESSAGE_ERROR ? pMessages->ullErrors : pMessages->ullWarnings;
    // The first few lines of each kind are enough to see what went wrong.
    if (nLevel != TESSARY_MESSAGE_INFO && ullCount++ < 5 && pszText != nullptr)
        fprintf(stderr, "rvd-bench: copy: %s\n", rvd::Utf16ToUtf8(pszText).c_str());
    return 0;
}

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
                ullData +=
                    std::min<uint64_t>(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512);
            if (Enough())
                break;
        }
        closedir(pDir);
    }
    return Enough();
}

namespace {

// The disks of a copy from a kept store: none, one failing image, or the images given (disk 0
// first); false when a failing image cannot be served.
bool UseStoreDisks(const OPTIONS& options, const std::string& strTemp)
{
    std::error_code error;
    if (options.strImage.empty()) {
        // No disk at all: an empty device table, never the machine's own disks.
        const std::string strTable = strTemp + "/no-disks.table";
        FILE* pTable = fopen(strTable.c_str(), "w");
        if (pTable != nullptr)
            fclose(pTable);
        setenv("RAVENDO_DEVICE_TABLE", strTable.c_str(), 1);
        unsetenv("RAVENDO_DISKS");
    } else if (!options.vecBad.empty() || options.lFailDelayMs >= 0) {
        // One failing disk.
        const std::filesystem::path one = std::filesystem::canonical(options.strImage, error);
        if (error || options.strImage.find(':') != std::string::npos ||
            !UseFailingTable(strTemp, one.string(), options))
            return false;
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
    return true;
}

} // namespace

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
    if (!UseStoreDisks(options, strTemp))
        return Usage("--bad and --fail-delay take one image that can be opened");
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
    pTessary->SetTarget(strTarget.c_str(), static_cast<DWORD>(ullTickedBytes),
                        static_cast<DWORD>(ullTickedBytes >> 32));
    pTessary->SetProgressSink(&progress, adwFlags);
    pTessary->SetMessageCallback(OnCopyMessage, &messages);
    typedef uint64_t (*PFN_FAILED_READS)();
    const PFN_FAILED_READS pfnFailedReads =
        reinterpret_cast<PFN_FAILED_READS>(FindInModule(strModules, "RvdEngine", "RvdFailedReadCount"));
    const auto tCopy = std::chrono::steady_clock::now();
    const int32_t nCopy = pTessary->Run(TESSARY_RUN_COPY);
    const double dCopySeconds = Seconds(tCopy);
    fprintf(stderr,
            "rvd-bench: copy from the store ended with 0x%x: %" PRIu64 " files ticked, %" PRIu64 " written, %" PRIu64
            " warnings, %" PRIu64 " errors\n",
            static_cast<unsigned>(nCopy), ullTickedFiles, static_cast<uint64_t>(progress.ullFilesFound),
            messages.ullWarnings, messages.ullErrors);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    printf("{\"volumes\":%d,\"files\":%" PRIu64 ",\"deleted\":%" PRIu64 ",", nVolumes, counts.ullFiles,
           counts.ullDeleted);
    PrintNumber("copy_s", dCopySeconds, true, "%.3f");
    PrintNumber("copy_mb_s", ullTickedBytes / kMiB / dCopySeconds,
                dCopySeconds > 0 && WroteHalfOf(target.string(), ullTickedBytes), "%.1f");
    if (!options.vecBad.empty() || options.lFailDelayMs >= 0)
        PrintNumber("copy_failed_reads", pfnFailedReads != nullptr ? static_cast<double>(pfnFailedReads()) : 0,
                    pfnFailedReads != nullptr, "%.0f");
    PrintNumber("peak_rss_mb", usage.ru_maxrss / 1024.0, true, "%.1f", true);
    fflush(stdout);
    std::filesystem::remove_all(strTemp, error);
    return (nCopy & 0xFFFF) == TESSARY_OK ? 0 : 1;
}

} // namespace rvdbench
