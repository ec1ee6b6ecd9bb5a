// Tick states: files ticked one by one, folders ticked fully or cleared with everything below
// them, the folder states and ticked sizes that follow, and the ticked files as the copy-out
// module reads them.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CorrandTestSupport.h"

using namespace corrandtest;

namespace {

class CorrandTicks : public CStoreTest {
protected:
    void SetUp() override
    {
        CStoreTest::SetUp();
        CFileNode* pA = m_Tree.Folder(m_Tree.Root(), "A");
        m_Tree.File(pA, "a1", 100);
        m_Tree.File(pA, "a2", 200);
        CFileNode* pB = m_Tree.Folder(pA, "B");
        m_Tree.File(pB, "b1", 1000);
        m_Tree.Folder(pA, "Empty");
        m_Tree.File(m_Tree.Root(), "c1", 5);
        ASSERT_EQ(0, HandOver(UserRecord(0), m_Tree));
        m_dwRoot = Record({"Deleted Files"});
        m_dwA = Record({"Deleted Files", "A"});
        m_dwB = Record({"Deleted Files", "A", "B"});
        m_dwEmpty = Record({"Deleted Files", "A", "Empty"});
        m_dwA1 = Record({"Deleted Files", "A", "a1"});
        m_dwA2 = Record({"Deleted Files", "A", "a2"});
        m_dwB1 = Record({"Deleted Files", "A", "B", "b1"});
        m_dwC1 = Record({"Deleted Files", "c1"});
    }

    DWORD Record(std::initializer_list<const char*> path)
    {
        const DWORD dwRecord = FindPath(Store(), 0, path);
        EXPECT_NE(0xFFFFFFFFu, dwRecord);
        return dwRecord;
    }

    // "none", "part" or "full", as the listing reports the record under its parent.
    std::string State(DWORD dwParent, DWORD dwRecord, DWORD dwVolume = 0)
    {
        for (int32_t nKind : {ENUM_KIND_FOLDERS, ENUM_KIND_FILES})
            for (const FILE_INFO_EX& info : ListAll(Store(), dwVolume, dwParent, nKind)) {
                if (info.dwRecordNumber != dwRecord)
                    continue;
                if (info.dwFolder == 0)
                    return info.dwChecked != 0 ? "full" : "none";
                if ((info.dwChecked & FILE_INFO_CHECKED) == 0)
                    return "none";
                return (info.byFullyChecked & FILE_INFO_FULLY_CHECKED) != 0 ? "full" : "part";
            }
        return "missing";
    }

    uint64_t Size(DWORD dwRecord) { return Store()->GetCheckedSize(dwRecord, 0, 0); }

    CTestTree m_Tree;
    DWORD m_dwRoot = 0, m_dwA = 0, m_dwB = 0, m_dwEmpty = 0, m_dwA1 = 0, m_dwA2 = 0, m_dwB1 = 0, m_dwC1 = 0;
};

TEST_F(CorrandTicks, FilesTickedOneByOneMakeTheirFoldersPartlyThenFullyTicked)
{
    ASSERT_EQ(0, Store()->SetCheckState(m_dwA1, 1, 0, 1, 0));
    EXPECT_EQ("full", State(m_dwA, m_dwA1));
    EXPECT_EQ("none", State(m_dwA, m_dwA2));
    EXPECT_EQ("part", State(m_dwRoot, m_dwA));
    EXPECT_EQ("part", State(0, m_dwRoot));
    EXPECT_EQ(100u, Size(m_dwA1));
    EXPECT_EQ(0u, Size(m_dwA2));
    EXPECT_EQ(100u, Size(m_dwA));
    EXPECT_EQ(100u, Size(0)) << "the volume's top";

    Store()->SetCheckState(m_dwA2, 1, 0, 1, 0);
    EXPECT_EQ("part", State(m_dwRoot, m_dwA)) << "b1 below B is not ticked yet";
    Store()->SetCheckState(m_dwB1, 1, 0, 1, 0);
    EXPECT_EQ("full", State(m_dwA, m_dwB));
    EXPECT_EQ("full", State(m_dwRoot, m_dwA)) << "a folder without files does not hold it back";
    EXPECT_EQ("none", State(m_dwA, m_dwEmpty));
    EXPECT_EQ("part", State(0, m_dwRoot));
    EXPECT_EQ(1300u, Size(m_dwA));
    EXPECT_EQ(1300u, Size(m_dwRoot));

    // Ticking again changes nothing; unticking takes the bytes away again.
    Store()->SetCheckState(m_dwB1, 1, 0, 1, 0);
    EXPECT_EQ(1300u, Size(m_dwRoot));
    Store()->SetCheckState(m_dwA1, 0, 0, 0, 0);
    EXPECT_EQ(1200u, Size(0));
    EXPECT_EQ("part", State(m_dwRoot, m_dwA));
}

TEST_F(CorrandTicks, AFolderTickedFullyOrClearedTakesEverythingBelowIt)
{
    ASSERT_EQ(0, Store()->SetCheckState(m_dwA, 1, 1, 1, 0));
    EXPECT_EQ("full", State(m_dwA, m_dwA1));
    EXPECT_EQ("full", State(m_dwB, m_dwB1));
    EXPECT_EQ("full", State(m_dwA, m_dwEmpty));
    EXPECT_EQ("full", State(m_dwRoot, m_dwA));
    EXPECT_EQ(1300u, Size(m_dwA));
    EXPECT_EQ(1000u, Size(m_dwB));
    EXPECT_EQ(1300u, Size(0));

    // The page unticks one file, then marks the folder as partly ticked: the other files stay.
    Store()->SetCheckState(m_dwB1, 0, 0, 0, 0);
    Store()->SetCheckState(m_dwA, 1, 1, 0, 0);
    EXPECT_EQ("part", State(m_dwRoot, m_dwA));
    EXPECT_EQ("none", State(m_dwA, m_dwB));
    EXPECT_EQ("full", State(m_dwA, m_dwA2));
    EXPECT_EQ(300u, Size(m_dwA));

    ASSERT_EQ(0, Store()->SetCheckState(m_dwA, 0, 1, 0, 0));
    for (DWORD dwRecord : {m_dwA1, m_dwA2})
        EXPECT_EQ("none", State(m_dwA, dwRecord));
    EXPECT_EQ("none", State(m_dwA, m_dwEmpty));
    EXPECT_EQ("none", State(m_dwRoot, m_dwA));
    EXPECT_EQ(0u, Size(0));

    // What the record is decides, not the flag that came with it.
    Store()->SetCheckState(m_dwB, 1, 0, 1, 0);
    EXPECT_EQ("full", State(m_dwB, m_dwB1));
    // The partition node ticks its whole volume.
    Store()->SetCheckState(0, 1, 1, 1, 0);
    EXPECT_EQ(1305u, Size(0));
    EXPECT_EQ("full", State(0, m_dwRoot));
}

TEST_F(CorrandTicks, ClearingAndRefusals)
{
    CTestTree other;
    other.File(other.Root(), "x", 77);
    const PARTITION_INFO_EX second = UserRecord(9000);
    // Two results of one scan: the first again (SetUp's lookups ended its scan), the second
    // right after it.
    ASSERT_EQ(0, HandOver(UserRecord(0), m_Tree, 0));
    ASSERT_EQ(0, Store()->AddPartition(&second, 1, 0));
    ASSERT_EQ(0, Store()->AddFileTree(other.Root()));
    Store()->SetCheckState(0, 1, 1, 1, 0);
    Store()->SetCheckState(0, 1, 1, 1, 1);
    uint64_t ullFiles = 0, ullBytes = 0;
    ASSERT_EQ(0, Access()->GetCheckedTotals(&ullFiles, &ullBytes));
    EXPECT_EQ(5u, ullFiles);
    EXPECT_EQ(1382u, ullBytes);

    ASSERT_EQ(0, Store()->ClearCheckStates());
    ASSERT_EQ(0, Access()->GetCheckedTotals(&ullFiles, &ullBytes));
    EXPECT_EQ(0u, ullFiles);
    EXPECT_EQ(0u, ullBytes);
    EXPECT_EQ("none", State(m_dwA, m_dwEmpty));
    EXPECT_EQ(0u, Store()->GetCheckedSize(0, 0, 1));

    EXPECT_NE(0, Store()->SetCheckState(424242, 1, 0, 1, 0) & 0xFFFF);
    EXPECT_NE(0, Store()->SetCheckState(0, 1, 1, 1, 5) & 0xFFFF);
    EXPECT_EQ(0u, Store()->GetCheckedSize(424242, 0, 0));
    EXPECT_EQ(0u, Store()->GetCheckedSize(0, 0, 9));
}

TEST_F(CorrandTicks, TheCopyOutModuleReadsTheTickedFilesWithTheirFolders)
{
    Store()->SetCheckState(m_dwA1, 1, 0, 1, 0);
    Store()->SetCheckState(m_dwB1, 1, 0, 1, 0);
    Store()->SetCheckState(m_dwC1, 1, 0, 1, 0);
    uint64_t ullFiles = 0, ullBytes = 0;
    ASSERT_EQ(0, Access()->GetCheckedTotals(&ullFiles, &ullBytes));
    EXPECT_EQ(3u, ullFiles);
    EXPECT_EQ(1105u, ullBytes);

    const std::map<std::u16string, std::vector<std::u16string>> expected = {
        {u"a1", {u"Deleted Files", u"A"}},
        {u"b1", {u"Deleted Files", u"A", u"B"}},
        {u"c1", {u"Deleted Files"}},
    };
    // In one go, and one file per call (each call resumes where the last one stopped); with
    // whole paths, and with each file's folders given as changes to the last file's.
    for (bool bChanges : {false, true})
        for (size_t nMax : {size_t(100), size_t(1)}) {
            SCOPED_TRACE(nMax);
            SCOPED_TRACE(bChanges);
            CHECKED_FILE_CURSOR cursor;
            cursor.bFolderChanges = bChanges;
            std::vector<STORED_FILE> files;
            int nCalls = 0;
            while (Access()->GetNextCheckedFiles(&cursor, &files, nMax) == 0)
                ++nCalls;
            EXPECT_TRUE(cursor.bDone);
            EXPECT_EQ(nMax == 1 ? 3 : 1, nCalls);
            std::map<std::u16string, std::vector<std::u16string>> found;
            std::vector<std::u16string> path;
            size_t nShared = 0;
            for (const STORED_FILE& file : files) {
                if (!bChanges) {
                    EXPECT_EQ(0u, file.nFoldersKept);
                }
                ASSERT_LE(file.nFoldersKept, path.size());
                path.resize(file.nFoldersKept);
                path.insert(path.end(), file.vecFolders.begin(), file.vecFolders.end());
                found[file.strName] = path;
                nShared += file.nFoldersKept;
                if (!bChanges)
                    path.clear();
                EXPECT_EQ(0u, file.dwFlags & STORED_FILE_FOLDER);
            }
            EXPECT_EQ(expected, found);
            EXPECT_EQ(3u, files.size());
            // a1, b1 and c1 share "Deleted Files" and "A", then "Deleted Files".
            EXPECT_EQ(bChanges ? 3u : 0u, nShared);
        }

    STORED_VOLUME volume;
    ASSERT_EQ(0, Access()->GetVolume(0, &volume));
    EXPECT_EQ(0u, volume.dwDiskNumber);
    EXPECT_NE(0, Access()->GetVolume(1, &volume) & 0xFFFF);
}

// The light walk hands out the ticked records without names, folders or runs: for each file the
// fields the walk with them gives (status, flags, whether a time is set, its folder), in the
// same order; a folder when its own tick is set, before what it holds; the volume's top never;
// the volumes in turn; the same records however many a call takes.
TEST_F(CorrandTicks, TheLightWalkHandsOutTheTickedRecordsWithTheirKindAndState)
{
    CTestTree first;
    CFileNode* pDocs = first.Folder(first.Root(), "Docs");
    CFileNode* pLive = first.File(pDocs, "live", 10);
    CTestTree::Props(pLive)->m_byStatus = 0;
    CTestTree::Props(pLive)->SetTimes(0, 132000000000000000ull, 0);
    CFileNode* pDeleted = first.File(pDocs, "deleted", 20);
    CTestTree::Props(pDeleted)->SetTimes(132000000000000000ull, 0, 0);
    CFileNode* pCarved = first.File(first.Root(), "carved", 30);
    CTestTree::Props(pCarved)->m_byStatus = 0;
    CTestTree::Props(pCarved)->SetResident(4096, 0x98);
    first.File(pDocs, "unticked", 40);
    CTestTree second;
    CFileNode* pSub = second.Folder(second.Root(), "Sub");
    second.File(pSub, "s1", 5);
    second.Folder(pSub, "Empty");
    second.File(second.Root(), "s2", 6);
    ASSERT_EQ(0, HandOver(UserRecord(0), first, 0));
    ASSERT_EQ(0, HandOver(UserRecord(900000), second, 1));

    const auto LightWalk = [this](size_t nMax) {
        CHECKED_FILE_CURSOR cursor;
        std::vector<STORED_ENTRY> entries;
        for (int i = 0; i < 100 && Access()->GetNextCheckedEntries(&cursor, &entries, nMax) == 0; ++i) {
        }
        EXPECT_TRUE(cursor.bDone);
        return entries;
    };
    // Nothing ticked yet: nothing to hand out.
    CHECKED_FILE_CURSOR cursor;
    std::vector<STORED_ENTRY> entries;
    EXPECT_NE(0, Access()->GetNextCheckedEntries(&cursor, &entries, 10));
    EXPECT_TRUE(entries.empty());

    for (const char* pszName : {"live", "deleted"})
        ASSERT_EQ(0, Store()->SetCheckState(FindPath(Store(), 0, {"Deleted Files", "Docs", pszName}), 1, 0, 1, 0));
    ASSERT_EQ(0, Store()->SetCheckState(FindPath(Store(), 0, {"Deleted Files", "carved"}), 1, 0, 1, 0));
    ASSERT_EQ(0, Store()->SetCheckState(0, 1, 1, 1, 1));

    // The files as the walk with their names gives them; the folders as a look-up gives them.
    CHECKED_FILE_CURSOR fileCursor;
    std::vector<STORED_FILE> files;
    while (Access()->GetNextCheckedFiles(&fileCursor, &files, 100) == 0) {
    }
    ASSERT_EQ(5u, files.size());
    const std::vector<STORED_ENTRY> all = LightWalk(1000);
    std::vector<std::u16string> names;
    size_t nFile = 0;
    for (const STORED_ENTRY& entry : all) {
        STORED_FILE file;
        if ((entry.dwFlags & STORED_FILE_FOLDER) == 0) {
            ASSERT_LT(nFile, files.size());
            file = files[nFile++];
        } else {
            ASSERT_EQ(0, Access()->GetStoredFile(entry.dwVolume, entry.dwRecord, &file));
            EXPECT_NE(0u, file.dwFlags & STORED_FILE_FOLDER);
        }
        names.push_back(file.strName);
        SCOPED_TRACE(std::string(file.strName.begin(), file.strName.end()));
        EXPECT_EQ(file.dwVolume, entry.dwVolume);
        EXPECT_EQ(file.dwRecord, entry.dwRecord);
        EXPECT_EQ(file.dwParentRecord, entry.dwParentRecord);
        EXPECT_EQ(file.dwFlags, entry.dwFlags);
        EXPECT_EQ(file.byStatus, entry.byStatus);
        EXPECT_EQ(file.ftCreation.qwTicks != 0 || file.ftModification.qwTicks != 0 || file.ftAccess.qwTicks != 0,
                  entry.bHasTimes);
    }
    EXPECT_EQ(files.size(), nFile);
    // Volume 0: its files ticked one by one, no folder; volume 1 whole, its top left out; each
    // volume in record order, so a folder before what it holds.
    ASSERT_EQ(8u, all.size());
    std::map<std::u16string, const STORED_ENTRY*> byName;
    for (size_t i = 0; i < all.size(); ++i) {
        byName[names[i]] = &all[i];
        if (i > 0)
            EXPECT_TRUE(all[i - 1].dwVolume < all[i].dwVolume ||
                        (all[i - 1].dwVolume == all[i].dwVolume && all[i - 1].dwRecord < all[i].dwRecord));
    }
    const std::map<std::u16string, std::pair<DWORD, BYTE>> expected = {
        {u"live", {0, 0}}, {u"deleted", {0, 1}}, {u"carved", {0, 0}}, {u"Deleted Files", {1, 1}},
        {u"Sub", {1, 1}},  {u"s1", {1, 1}},      {u"Empty", {1, 1}},  {u"s2", {1, 1}}};
    ASSERT_EQ(expected.size(), byName.size());
    for (const auto& [strName, want] : expected) {
        ASSERT_EQ(1u, byName.count(strName));
        EXPECT_EQ(want.first, byName[strName]->dwVolume);
        EXPECT_EQ(want.second, byName[strName]->byStatus);
    }
    EXPECT_EQ(DWORD(STORED_FILE_RESIDENT), byName[u"carved"]->dwFlags);
    EXPECT_FALSE(byName[u"carved"]->bHasTimes);
    EXPECT_TRUE(byName[u"live"]->bHasTimes);
    EXPECT_TRUE(byName[u"deleted"]->bHasTimes);
    EXPECT_EQ(0u, byName[u"Deleted Files"]->dwParentRecord);
    EXPECT_EQ(byName[u"Deleted Files"]->dwRecord, byName[u"Sub"]->dwParentRecord);
    EXPECT_EQ(byName[u"Sub"]->dwRecord, byName[u"Empty"]->dwParentRecord);
    EXPECT_EQ(DWORD(STORED_FILE_FOLDER), byName[u"Empty"]->dwFlags);
    for (size_t nMax : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(nMax);
        const std::vector<STORED_ENTRY> again = LightWalk(nMax);
        ASSERT_EQ(all.size(), again.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].dwVolume, again[i].dwVolume);
            EXPECT_EQ(all[i].dwRecord, again[i].dwRecord);
        }
    }

    // Cleared, nothing again; refusals.
    ASSERT_EQ(0, Store()->ClearCheckStates());
    EXPECT_TRUE(LightWalk(10).empty());
    EXPECT_NE(0, Access()->GetNextCheckedEntries(nullptr, &entries, 10));
    CHECKED_FILE_CURSOR fresh;
    EXPECT_NE(0, Access()->GetNextCheckedEntries(&fresh, nullptr, 10));
    EXPECT_NE(0, Access()->GetNextCheckedEntries(&fresh, &entries, 0));
}

// Files whose sizes add up to more than 64 bits hold (damaged entries claim any size): a folder
// of them ticked whole gives the largest size there is, and a small file ticked after them gives
// its own size, neither wrapped around.
TEST_F(CorrandTicks, SizesBeyondSixtyFourBitsStayExact)
{
    CTestTree tree;
    // A child goes to the front of its parent's list: "small" comes after "huge" and its files.
    tree.File(tree.Root(), "small", 12345);
    CFileNode* pHuge = tree.Folder(tree.Root(), "huge");
    for (int i = 0; i < 3; ++i)
        tree.File(pHuge, "h" + std::to_string(i), 0x7FFFFFFFFFFFFFFFull);
    ASSERT_EQ(0, HandOver(UserRecord(0), tree));
    const DWORD dwHuge = FindPath(Store(), 0, {"Deleted Files", "huge"});
    const DWORD dwSmall = FindPath(Store(), 0, {"Deleted Files", "small"});
    ASSERT_EQ(0, Store()->SetCheckState(dwSmall, 1, 0, 1, 0));
    EXPECT_EQ(12345u, Store()->GetCheckedSize(0, 0, 0));
    ASSERT_EQ(0, Store()->SetCheckState(dwHuge, 1, 1, 1, 0));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, Store()->GetCheckedSize(dwHuge, 0, 0));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, Store()->GetCheckedSize(0, 0, 0));
    ASSERT_EQ(0, Store()->SetCheckState(dwHuge, 0, 1, 0, 0));
    EXPECT_EQ(12345u, Store()->GetCheckedSize(0, 0, 0));
    // The whole volume, then all but "huge": what is left starts after 2^64 bytes.
    ASSERT_EQ(0, Store()->SetCheckState(0, 1, 1, 1, 0));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, Store()->GetCheckedSize(0, 0, 0));
    ASSERT_EQ(0, Store()->SetCheckState(dwHuge, 0, 1, 0, 0));
    EXPECT_EQ(12345u, Store()->GetCheckedSize(0, 0, 0));
    Reopen();
    EXPECT_EQ(12345u, Store()->GetCheckedSize(0, 0, 0));
    uint64_t ullFiles = 0, ullBytes = 0;
    ASSERT_EQ(0, Access()->GetCheckedTotals(&ullFiles, &ullBytes));
    EXPECT_EQ(1u, ullFiles);
    EXPECT_EQ(12345u, ullBytes);
}

// A larger tree ticked and cleared in random steps, as a user clicks: files one by one, folders
// fully, cleared and partly, the volume's top too. After every step each folder's and file's
// state in its listing, each folder's ticked size, the totals and the walk over the ticked files
// (each with its folders) are those that every file's own tick (and an empty folder's own) gives;
// and so they are after the store is opened again, and after the store is turned into one of
// the version that kept the ticks in every row and opened again.
TEST(CorrandTickSteps, EveryStateFollowsFromTheTicksOfTheFiles)
{
    rvdtest::CTempDir dir;
    const std::string strFile = dir.File("results.db");
    std::unique_ptr<corrand::CResultStore> pStore(new corrand::CResultStore(strFile));
    // Folders three deep with files of random sizes, some without files, some files at the top.
    CTestTree tree;
    uint32_t nSeed = 12345;
    auto Random = [&nSeed](uint32_t n) {
        nSeed = nSeed * 1103515245u + 12345u;
        return (nSeed >> 8) % n;
    };
    std::vector<CFileNode*> folders{tree.Root()};
    for (size_t i = 0; i < folders.size() && folders.size() < 40; ++i)
        for (uint32_t n = Random(4); n > 0; --n)
            folders.push_back(tree.Folder(folders[i], "d" + std::to_string(folders.size())));
    for (size_t i = 0; i < folders.size(); ++i)
        for (uint32_t n = i % 5 == 4 ? 0 : Random(6); n > 0; --n)
            tree.File(folders[i], "f" + std::to_string(i) + "_" + std::to_string(n),
                      Random(3) == 0 ? 0 : Random(100000));
    const PARTITION_INFO_EX record = UserRecord(0);
    ASSERT_EQ(0, pStore->AddPartition(&record, 0, 1));
    ASSERT_EQ(0, pStore->AddFileTree(tree.Root()));

    // The stored tree as the listing gives it.
    struct NODE {
        DWORD dwParent;
        bool bFolder;
        uint64_t ullSize;
        std::u16string strName;
        std::vector<DWORD> children;
    };
    std::map<DWORD, NODE> nodes;
    nodes[0] = NODE{0, true, 0, u"", {}};
    std::vector<DWORD> pending{0};
    while (!pending.empty()) {
        const DWORD dwFolder = pending.back();
        pending.pop_back();
        for (int32_t nKind : {ENUM_KIND_FOLDERS, ENUM_KIND_FILES})
            for (const FILE_INFO_EX& info : ListAll(pStore.get(), 0, dwFolder, nKind)) {
                nodes[info.dwRecordNumber] = NODE{dwFolder, info.dwFolder != 0, info.ullSize, NameOf(info), {}};
                nodes[dwFolder].children.push_back(info.dwRecordNumber);
                if (info.dwFolder != 0)
                    pending.push_back(info.dwRecordNumber);
            }
    }
    ASSERT_GT(nodes.size(), 100u);
    const auto Subtree = [&nodes](DWORD dwRecord) {
        std::vector<DWORD> below{dwRecord};
        for (size_t i = 0; i < below.size(); ++i)
            for (DWORD dwChild : nodes[below[i]].children)
                below.push_back(dwChild);
        return below;
    };

    std::set<DWORD> ticked; // the files ticked, and the folders' own ticks
    const auto Check = [&](corrand::CResultStore& store, const std::string& strWhen) {
        SCOPED_TRACE(strWhen);
        uint64_t ullAllFiles = 0, ullAllBytes = 0;
        for (const auto& [dwRecord, node] : nodes) {
            if (!node.bFolder)
                continue;
            uint64_t ullFiles = 0, ullTicked = 0, ullBytes = 0;
            for (DWORD dwBelow : Subtree(dwRecord)) {
                if (nodes[dwBelow].bFolder)
                    continue;
                ++ullFiles;
                if (ticked.count(dwBelow) != 0) {
                    ++ullTicked;
                    ullBytes += nodes[dwBelow].ullSize;
                }
            }
            EXPECT_EQ(ullBytes, store.GetCheckedSize(dwRecord, 0, 0)) << "folder " << dwRecord;
            if (dwRecord == 0) {
                ullAllFiles = ullTicked;
                ullAllBytes = ullBytes;
            }
            for (int32_t nKind : {ENUM_KIND_FOLDERS, ENUM_KIND_FILES})
                for (const FILE_INFO_EX& info : ListAll(&store, 0, dwRecord, nKind)) {
                    const DWORD dwChild = info.dwRecordNumber;
                    std::string strWant, strHave;
                    if (info.dwFolder == 0) {
                        strWant = ticked.count(dwChild) != 0 ? "full" : "none";
                        strHave = info.dwChecked != 0 ? "full" : "none";
                    } else {
                        uint64_t ullChildFiles = 0, ullChildTicked = 0;
                        for (DWORD dwBelow : Subtree(dwChild))
                            if (!nodes[dwBelow].bFolder) {
                                ++ullChildFiles;
                                ullChildTicked += ticked.count(dwBelow);
                            }
                        if (ullChildFiles == 0)
                            strWant = ticked.count(dwChild) != 0 ? "full" : "none";
                        else
                            strWant = ullChildTicked == 0 ? "none" : ullChildTicked == ullChildFiles ? "full" : "part";
                        strHave = (info.dwChecked & FILE_INFO_CHECKED) == 0              ? "none"
                                  : (info.byFullyChecked & FILE_INFO_FULLY_CHECKED) != 0 ? "full"
                                                                                         : "part";
                    }
                    EXPECT_EQ(strWant, strHave) << "record " << dwChild;
                }
        }
        uint64_t ullFiles = 0, ullBytes = 0;
        ASSERT_EQ(0, store.GetCheckedTotals(&ullFiles, &ullBytes));
        EXPECT_EQ(ullAllFiles, ullFiles);
        EXPECT_EQ(ullAllBytes, ullBytes);
        // The walk, a few files a call: every ticked file once, in record order, with its folders.
        std::vector<std::pair<DWORD, std::vector<std::u16string>>> want, have;
        for (const auto& [dwRecord, node] : nodes) {
            if (node.bFolder || ticked.count(dwRecord) == 0)
                continue;
            std::vector<std::u16string> path;
            for (DWORD dwUp = node.dwParent; dwUp != 0; dwUp = nodes[dwUp].dwParent)
                path.insert(path.begin(), nodes[dwUp].strName);
            want.emplace_back(dwRecord, path);
        }
        CHECKED_FILE_CURSOR cursor;
        cursor.bFolderChanges = true;
        std::vector<STORED_FILE> files;
        for (int i = 0; i < 1000 && !cursor.bDone; ++i)
            store.GetNextCheckedFiles(&cursor, &files, 3);
        std::vector<std::u16string> path;
        for (const STORED_FILE& file : files) {
            ASSERT_LE(file.nFoldersKept, path.size());
            path.resize(file.nFoldersKept);
            path.insert(path.end(), file.vecFolders.begin(), file.vecFolders.end());
            have.emplace_back(file.dwRecord, path);
        }
        EXPECT_EQ(want, have);
        // The light walk, a few records a call: every ticked file and every folder whose own
        // tick is set (the volume's top left out) once, in record order, with its folder.
        std::vector<std::pair<DWORD, DWORD>> wantEntries, haveEntries;
        for (const auto& [dwRecord, node] : nodes)
            if (dwRecord != 0 && ticked.count(dwRecord) != 0)
                wantEntries.emplace_back(dwRecord, node.bFolder ? node.dwParent | 0x80000000u : node.dwParent);
        CHECKED_FILE_CURSOR entryCursor;
        std::vector<STORED_ENTRY> entries;
        for (int i = 0; i < 1000 && !entryCursor.bDone; ++i)
            store.GetNextCheckedEntries(&entryCursor, &entries, 4);
        for (const STORED_ENTRY& entry : entries) {
            EXPECT_EQ(0u, entry.dwVolume);
            const bool bFolder = (entry.dwFlags & STORED_FILE_FOLDER) != 0;
            haveEntries.emplace_back(entry.dwRecord,
                                     bFolder ? entry.dwParentRecord | 0x80000000u : entry.dwParentRecord);
        }
        EXPECT_EQ(wantEntries, haveEntries);
    };

    std::vector<DWORD> records;
    for (const auto& [dwRecord, node] : nodes)
        records.push_back(dwRecord);
    for (int nStep = 0; nStep < 60; ++nStep) {
        const DWORD dwRecord = records[Random(static_cast<uint32_t>(records.size()))];
        const NODE& node = nodes[dwRecord];
        const uint32_t nWhat = Random(3);
        if (!node.bFolder) {
            const bool bTick = nWhat != 0;
            ASSERT_EQ(0, pStore->SetCheckState(dwRecord, bTick ? 1 : 0, 0, bTick ? 1 : 0, 0));
            if (bTick)
                ticked.insert(dwRecord);
            else
                ticked.erase(dwRecord);
        } else if (nWhat == 0) {
            ASSERT_EQ(0, pStore->SetCheckState(dwRecord, 0, 1, 0, 0));
            for (DWORD dwBelow : Subtree(dwRecord))
                ticked.erase(dwBelow);
        } else if (nWhat == 1) {
            ASSERT_EQ(0, pStore->SetCheckState(dwRecord, 1, 1, 1, 0));
            for (DWORD dwBelow : Subtree(dwRecord))
                ticked.insert(dwBelow);
        } else {
            ASSERT_EQ(0, pStore->SetCheckState(dwRecord, 1, 1, 0, 0));
            ticked.insert(dwRecord);
        }
        if (nStep % 6 == 5 || nStep < 3)
            Check(*pStore, "step " + std::to_string(nStep));
        if (HasFailure())
            return;
    }
    pStore.reset(new corrand::CResultStore(strFile));
    Check(*pStore, "opened again");
    pStore.reset();
    MakeOlderStore(strFile, 4);
    pStore.reset(new corrand::CResultStore(strFile));
    Check(*pStore, "opened as a store of the version with ticks in every row");
    ASSERT_EQ(0, pStore->ClearCheckStates());
    ticked.clear();
    Check(*pStore, "cleared");
}

} // namespace
