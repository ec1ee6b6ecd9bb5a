// rvd-store-bench [DATABASE] [--files N]: times the result store on a tree built with the
// engine's node classes: 1,000 folders of 900 files and one folder of 100,000 files (one million
// files by default). Prints one line per step and a closing JSON line. DATABASE defaults to a
// file in the system's temporary folder, removed at the end.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataRunList.h"
#include "FileNode.h"
#include "FileProperties.h"
#include "FileSystemNode.h"
#include "ResultStore.h"

namespace {

// Lean properties: a million of them must fit beside the store. The runs are made up from the
// file's number when asked for, as a reader's packed runs would be unpacked.
class CBenchProperties : public IFileProperties {
public:
    // Keeps only the name, size, attributes and a running number; the times and runs below are all
    // computed from these on each call.
    CBenchProperties(std::string strName, uint64_t ullSize, uint16_t wAttributes, uint32_t nNumber)
        : m_strName(std::move(strName)), m_ullSize(ullSize), m_wAttributes(wAttributes), m_nNumber(nNumber)
    {
    }
    int32_t GetNameLength() override { return static_cast<int32_t>(m_strName.size()); }
    const char* GetName() override { return m_strName.c_str(); }
    uint64_t GetSize() override { return m_ullSize; }
    uint16_t GetAttributes() override { return m_wAttributes; }
    // Each file gets its own time, a fixed base plus 10,000,000 per number, and the modification
    // and access times reuse it.
    void GetCreationTime(FILETIME* p) override { p->qwTicks = 132000000000000000ULL + m_nNumber * 10000000ULL; }
    void GetModificationTime(FILETIME* p) override { GetCreationTime(p); }
    void GetAccessTime(FILETIME* p) override { GetCreationTime(p); }
    uint8_t GetStatus() override { return 1; }
    uint8_t GetCheckState() override { return 0; }
    void SetCheckState(uint8_t) override {}
    // Folders have no runs; a file gets a fresh list on every call, with one run built from its
    // number and size and a second run for every tenth number.
    IDataRunList* GetDataRunList() override
    {
        if (m_wAttributes & FILE_ATTR_DIRECTORY)
            return nullptr;
        CNoneResidentNTFSDataRunList* pList = new CNoneResidentNTFSDataRunList();
        // The second value is the size in 4096-byte units, rounded up, plus one: a size of 1000
        // gives (1000 + 4095) / 4096 = 1, then 2.
        pList->AddRun(DATA_RUN(1000 + uint64_t(m_nNumber) * 4, (m_ullSize + 4095) / 4096 + 1));
        if (m_nNumber % 10 == 0)
            pList->AddRun(DATA_RUN(5000000 + m_nNumber, 2));
        return pList;
    }
    int32_t GetValidPropertyMask() override { return 0xFF; }
    uint8_t GetFlag() override { return 0; }
    int32_t SetFlag(uint8_t) override { return 0; }
    BOOL Save(IDataStream*) override { return FALSE; }
    int32_t GetPropertiesKind() override { return PROPERTIES_KIND_NTFS; }
    BOOL Load(IDataStream*) override { return FALSE; }
    int32_t GetReservedValue() override { return 0; }

private:
    std::string m_strName;
    uint64_t m_ullSize;
    uint16_t m_wAttributes;
    uint32_t m_nNumber;
};

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size the kernel reports for this whole process, divided by 1024; main reads it
// before the tree is freed, so the tree counts.
double PeakRssMb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

const char* const EXTENSIONS[] = {".jpg", ".doc", ".txt", ".pdf", ".mp3"};

// The tree, as the engine hands it over: a folder "big" of a tenth of the files, and the rest in
// 1000 folders.
struct BENCH_TREE {
    // Every node built, parents always before their children, so DeleteBenchTree can free them in
    // reverse.
    CFileSystemNode* pRoot = nullptr;
    std::vector<CFileNode*> vecNodes;
    uint32_t nBigFolder = 0;
    uint32_t nFolders = 1000;
    uint32_t nStoredFiles = 0;
};

// With 1,000,000 files the big folder gets 100,000 and each of the 1000 folders (900,000) / 1000 =
// 900. A remainder is dropped: 1,000,500 files give 100,050 and 900 each, so 1,000,050 are stored.
void BuildBenchTree(uint32_t nFiles, BENCH_TREE* pTree)
{
    pTree->nBigFolder = nFiles / 10;
    const uint32_t nPerFolder = (nFiles - pTree->nBigFolder) / pTree->nFolders;
    std::vector<CFileNode*>& vecNodes = pTree->vecNodes;
    // Room for every file plus the 1000 folders, the root and "big".
    vecNodes.reserve(nFiles + pTree->nFolders + 2);
    CFileSystemNode* pRoot = CreateFileSystemNode();
    pRoot->SetProperties(new CBenchProperties("Deleted Files", 0, FILE_ATTR_DIRECTORY, 0));
    pRoot->SetPartitionInfo(0, 8);
    pRoot->SetFileSystemKind(FILE_SYSTEM_NTFS);
    vecNodes.push_back(pRoot);
    // The root keeps number 0; every added node takes the next number, starting at 1.
    uint32_t nNumber = 0;
    auto AddNode = [&](CFileNode* pParent, std::string strName, uint64_t ullSize, uint16_t wAttributes) {
        CFileNode* pNode = CreateFileNode();
        pNode->SetProperties(new CBenchProperties(std::move(strName), ullSize, wAttributes, ++nNumber));
        vecNodes.push_back(pNode);
        // The returned node, not pNode, is what later children are hung under.
        return pParent->AddChild(pNode);
    };
    CFileNode* pBig = AddNode(pRoot, "big", 0, FILE_ATTR_DIRECTORY);
    for (uint32_t i = 0; i < pTree->nBigFolder; ++i)
        AddNode(pBig, "big" + std::to_string(i) + EXTENSIONS[i % 5], 1000 + i, 0x20);
    for (uint32_t f = 0; f < pTree->nFolders; ++f) {
        CFileNode* pFolder = AddNode(pRoot, "folder" + std::to_string(f), 0, FILE_ATTR_DIRECTORY);
        for (uint32_t i = 0; i < nPerFolder; ++i)
            AddNode(pFolder, "file" + std::to_string(i) + EXTENSIONS[(f + i) % 5], 100 + i, 0x20);
    }
    pTree->pRoot = pRoot;
    // Counts files only, not folders, and leaves out the dropped remainder.
    pTree->nStoredFiles = pTree->nBigFolder + pTree->nFolders * nPerFolder;
}

void DeleteBenchTree(BENCH_TREE* pTree)
{
    // Reverse order frees each child before its parent, and each node's properties are read and
    // deleted before the node itself goes.
    for (size_t i = pTree->vecNodes.size(); i-- > 0;) {
        delete pTree->vecNodes[i]->GetProperties();
        DestroyFileNode(pTree->vecNodes[i]);
    }
}

struct STORE_FIGURES {
    double dStore = 0, dFirstBatch = 0, dBigListing = 0, dSearchFirst = 0, dSearchAll = 0, dTick = 0, dCheckedSize = 0,
           dCheckedRead = 0, dClear = 0, dReopen = 0, dFileTick = 0;
    // Stays 0 when the database file cannot be stat'ed.
    uint64_t ullDbBytes = 0;
};

// Lists the folder "big" (found among the root's folders; the tree's root is record 1): its first
// batch and all of it. Some of its files' records, for the ticks.
std::vector<DWORD> MeasureListing(corrand::CResultStore& store, uint32_t nBigFolder, STORE_FIGURES* pFigures)
{
    FILE_INFO_EX* pFiles = nullptr;
    int32_t nCount = 0;
    DWORD dwBig = 0;
    // This first pass over the root's folders is not timed; dwBig stays 0 if no folder is named
    // "big".
    store.BeginEnumFiles(1, &pFiles, &nCount, ENUM_KIND_FOLDERS, 0);
    do {
        for (int32_t i = 0; i < nCount; ++i)
            if (std::u16string(pFiles[i].szName) == u"big")
                dwBig = pFiles[i].dwRecordNumber;
    } while (store.GetNextFiles(&pFiles, &nCount) == 0 && nCount != 0);
    store.EndEnumFiles();

    // Both figures run from the same start, so the full listing includes the first batch and the
    // collecting of its record numbers.
    const auto t = std::chrono::steady_clock::now();
    store.BeginEnumFiles(dwBig, &pFiles, &nCount, ENUM_KIND_FILES, 0);
    std::vector<DWORD> vecSome;
    // Only the first batch's records are kept, so the per-file tick is measured on that many
    // files.
    for (int32_t i = 0; i < nCount; ++i)
        vecSome.push_back(pFiles[i].dwRecordNumber);
    pFigures->dFirstBatch = Seconds(t);
    uint64_t nListed = nCount;
    while (store.GetNextFiles(&pFiles, &nCount) == 0 && nCount != 0)
        nListed += nCount;
    store.EndEnumFiles();
    pFigures->dBigListing = Seconds(t);
    printf("folder of %u files: first batch %.3f ms, all %" PRIu64 " in %.3f s\n", nBigFolder,
           pFigures->dFirstBatch * 1000, nListed, pFigures->dBigListing);
    return vecSome;
}

void MeasureSearch(corrand::CResultStore& store, STORE_FIGURES* pFigures)
{
    FILE_INFO_EX* pFiles = nullptr;
    int32_t nCount = 0;
    SEARCH_CONDITION condition{};
    condition.dwCriteria = SEARCH_BY_NAME;
    // Record 0 here, where the listing's root was 1; the printout calls this a search over the
    // volume.
    condition.dwFolderRecord = 0;
    const char16_t szMask[] = u"*7.jpg";
    // Copies the terminating zero too, 7 char16_t or 14 bytes, so szNameMask must hold at least
    // that.
    memcpy(condition.szNameMask, szMask, sizeof(szMask));
    const auto t = std::chrono::steady_clock::now();
    store.BeginSearchFiles(&condition, &pFiles, &nCount, 0);
    pFigures->dSearchFirst = Seconds(t);
    uint64_t nHits = nCount;
    while (store.GetNextFiles(&pFiles, &nCount) == 0 && nCount != 0)
        nHits += nCount;
    store.EndEnumFiles();
    pFigures->dSearchAll = Seconds(t);
    printf("search \"*7.jpg\" over the volume: first batch %.3f s, %" PRIu64 " hits in %.2f s\n",
           pFigures->dSearchFirst, nHits, pFigures->dSearchAll);
}

// Ticks some files one by one, then the whole volume; its ticked size; the ticked files read for
// the copy-out; every tick cleared.
void MeasureTicks(corrand::CResultStore& store, const std::vector<DWORD>& vecSome, STORE_FIGURES* pFigures)
{
    auto t = std::chrono::steady_clock::now();
    for (DWORD dwRecord : vecSome)
        store.SetCheckState(dwRecord, 1, 0, 1, 0);
    // An average per file; the empty check keeps a zero-length first batch from dividing by zero.
    pFigures->dFileTick = vecSome.empty() ? 0 : Seconds(t) / vecSome.size();
    t = std::chrono::steady_clock::now();
    // Record 0 with different arguments from the per-file calls is timed and reported as ticking
    // the whole volume.
    store.SetCheckState(0, 1, 1, 1, 0);
    pFigures->dTick = Seconds(t);
    t = std::chrono::steady_clock::now();
    const uint64_t ullChecked = store.GetCheckedSize(0, 0, 0);
    pFigures->dCheckedSize = Seconds(t);
    printf("tick one file: %.3f ms; tick the whole volume: %.2f s; its ticked size (%" PRIu64 " bytes): %.3f ms\n",
           pFigures->dFileTick * 1000, pFigures->dTick, ullChecked, pFigures->dCheckedSize * 1000);

    t = std::chrono::steady_clock::now();
    // The cursor carries the read position from one call to the next.
    CHECKED_FILE_CURSOR cursor;
    std::vector<STORED_FILE> vecBatch;
    uint64_t nRead = 0;
    for (;;) {
        // Cleared before each call so nRead adds only that batch, of at most 4096.
        vecBatch.clear();
        if (store.GetNextCheckedFiles(&cursor, &vecBatch, 4096) != 0)
            break;
        nRead += vecBatch.size();
    }
    pFigures->dCheckedRead = Seconds(t);
    printf("read the %" PRIu64 " ticked files for copy-out (paths and runs): %.2f s\n", nRead, pFigures->dCheckedRead);

    t = std::chrono::steady_clock::now();
    // Clearing comes last, after the ticked size and the copy-out read have seen the ticks.
    store.ClearCheckStates();
    pFigures->dClear = Seconds(t);
    printf("clear every tick: %.2f s\n", pFigures->dClear);
}

// Stores the tree in a new store on strDatabase and measures what the program asks of it; false
// when the tree could not be stored.
bool MeasureStore(const std::string& strDatabase, const BENCH_TREE& tree, STORE_FIGURES* pFigures)
{
    // The store always starts from an empty file; a missing file is not an error here.
    unlink(strDatabase.c_str());
    corrand::CResultStore store(strDatabase);
    PARTITION_INFO_EX partition{};
    partition.dwFileSystem = FILE_SYSTEM_NTFS;
    partition.ullStartSector = 2048;
    // The store time covers adding the partition as well as the tree.
    const auto t = std::chrono::steady_clock::now();
    store.AddPartition(&partition, 0, 1);
    if (store.AddFileTree(tree.pRoot) != 0) {
        fprintf(stderr, "storing the tree failed\n");
        return false;
    }
    pFigures->dStore = Seconds(t);
    printf("store %u files: %.2f s\n", tree.nStoredFiles, pFigures->dStore);
    // Listing comes first because the ticks use the record numbers it returns.
    const std::vector<DWORD> vecSome = MeasureListing(store, tree.nBigFolder, pFigures);
    MeasureSearch(store, pFigures);
    MeasureTicks(store, vecSome, pFigures);
    // The store is destroyed here, before MeasureReopen opens the same file in main.
    return true;
}

// The stored file's size, and how long a new store takes to open it.
void MeasureReopen(const std::string& strDatabase, STORE_FIGURES* pFigures)
{
    struct stat st {};
    // The size is taken before the store is reopened.
    if (stat(strDatabase.c_str(), &st) == 0)
        pFigures->ullDbBytes = static_cast<uint64_t>(st.st_size);
    const auto t = std::chrono::steady_clock::now();
    corrand::CResultStore reopened(strDatabase);
    int32_t nCount = 0;
    // The time covers constructing the store and one partition query.
    reopened.GetPartitionCount(&nCount);
    pFigures->dReopen = Seconds(t);
    printf("open the stored results in a new store (with its consistency check): %.2f s; file %.1f MiB\n",
           pFigures->dReopen, pFigures->ullDbBytes / 1048576.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string strDatabase;
    uint32_t nFiles = 1000000;
    for (int i = 1; i < argc; ++i) {
        // A "--files" with nothing after it, or any other argument, becomes the database path; the
        // last one given wins.
        if (strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            nFiles = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        else
            strDatabase = argv[i];
    }
    const bool bOwnFile = strDatabase.empty();
    // The process id in the name keeps runs started at the same time from sharing one file.
    if (bOwnFile)
        strDatabase = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/rvd-store-bench-" +
                      std::to_string(getpid()) + ".db";

    const auto tBuild = std::chrono::steady_clock::now();
    BENCH_TREE tree;
    BuildBenchTree(nFiles, &tree);
    // Two more than nFolders: the root and "big".
    printf("tree built: %u files in %u folders (%.2f s)\n", tree.nStoredFiles, tree.nFolders + 2, Seconds(tBuild));

    STORE_FIGURES fig;
    if (!MeasureStore(strDatabase, tree, &fig))
        return 1;
    MeasureReopen(strDatabase, &fig);
    if (bOwnFile) {
        unlink(strDatabase.c_str());
        // Only a file this run named itself is removed, together with its "-journal" file.
        unlink((strDatabase + "-journal").c_str());
    }
    // The "list_100k_s" key keeps its name whatever --files sets; the folder it times holds nFiles
    // / 10.
    printf("{\"files\":%u,\"store_s\":%.3f,\"list_first_batch_ms\":%.3f,\"list_100k_s\":%.3f,\"search_first_s\":%.3f,"
           "\"search_all_s\":%.3f,\"tick_file_ms\":%.3f,\"tick_volume_s\":%.3f,\"checked_read_s\":%.3f,"
           "\"clear_s\":%.3f,\"reopen_s\":%.3f,\"db_mb\":%.1f,\"peak_rss_mb\":%.1f}\n",
           tree.nStoredFiles, fig.dStore, fig.dFirstBatch * 1000, fig.dBigListing, fig.dSearchFirst, fig.dSearchAll,
           fig.dFileTick * 1000, fig.dTick, fig.dCheckedRead, fig.dClear, fig.dReopen, fig.ullDbBytes / 1048576.0,
           PeakRssMb());
    // Freed only after the JSON line, so the peak memory figure includes the whole tree.
    DeleteBenchTree(&tree);
    return 0;
}
