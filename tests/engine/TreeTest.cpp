// Found-file tree: links, inherited partition facts, check-state toggling with the root's
// statistics, and the root's persisted record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MemoryDataStream.h"
#include "ModelTestSupport.h"

namespace {

// root (FS) -> folder A -> files a1 (100), a2 (200, compressed), a3 (300, encrypted)
//           -> folder B -> file b1 (1000)
//           -> file c (5)
struct SampleTree {
    // pRoot is the file-system node that holds the partition facts and the statistics every test
    // reads.
    CFileSystemNode* pRoot;
    CFileNode *pA, *pA1, *pA2, *pA3, *pB, *pB1, *pC;

    // AddChild links each new node at the front of the list. Adding c, B, A under the root and a3,
    // a2, a1 under A therefore lists them in the order the sketch above shows.
    SampleTree()
    {
        pRoot = CreateFileSystemNode();
        // 0x10 is the Windows directory attribute, which marks the root and, through
        // AddTestFolder, the folders as non-files.
        pRoot->SetProperties(new CTestFileProperties("root", 0, 0x10));
        // Start sector 2048 and 8 sectors per cluster, which the saved-record test reads back at
        // offsets 40 and 48.
        pRoot->SetPartitionInfo(2048, 8);
        pRoot->SetFileSystemKind(FILE_SYSTEM_NTFS);
        pC = AddTestFile(pRoot, "c", 5);
        pB = AddTestFolder(pRoot, "B");
        pB1 = AddTestFile(pB, "b1", 1000);
        pA = AddTestFolder(pRoot, "A");
        // 0x800 and 0x4000 are the Windows compressed and encrypted attribute bits, each beside
        // 0x20, the archive bit; they make a2 compressed and a3 encrypted.
        pA3 = AddTestFile(pA, "a3", 300, 0x20 | 0x4000);
        pA2 = AddTestFile(pA, "a2", 200, 0x20 | 0x800);
        pA1 = AddTestFile(pA, "a1", 100);
        // The root's statistics are counted here, after the last file is added, so Stats() starts
        // from 5 files and 1605 bytes.
        pRoot->RecountStatistics();
    }
    // The destructor frees the whole tree through the root, so each test needs no cleanup of its
    // own.
    ~SampleTree() { FreeTestTree(pRoot); }

    // Copies the root's statistics; the tests take a fresh copy after every toggle.
    FILE_STATISTICS Stats() const
    {
        FILE_STATISTICS s;
        pRoot->GetStatistics(&s);
        return s;
    }
};

// Reads a node's check state. It assumes the node has properties, which every node of SampleTree
// has.
uint8_t State(CFileNode* p)
{
    return p->GetProperties()->GetCheckState();
}

} // namespace

// A new child goes to the front of the list, and AddChild returns it so creation and linking can
// be written in one expression.
TEST(TreeTestLinks, AddChildLinksAtTheFrontAndRemoveChildUnlinks)
{
    CFileNode* pParent = CreateFileNode();
    CFileNode* pFirst = CreateFileNode();
    CFileNode* pSecond = CreateFileNode();
    CFileNode* pThird = CreateFileNode();
    EXPECT_EQ(pParent->AddChild(pFirst), pFirst);
    pParent->AddChild(pSecond);
    pParent->AddChild(pThird);
    // Added in order first, second, third: listed in reverse.
    EXPECT_EQ(pParent->GetFirstChild(), pThird);
    EXPECT_EQ(pThird->GetNextSibling(), pSecond);
    EXPECT_EQ(pSecond->GetNextSibling(), pFirst);
    EXPECT_EQ(pFirst->GetParent(), pParent);

    // A node that was never added and a null pointer are both refused without touching the list.
    CFileNode* pStranger = CreateFileNode();
    EXPECT_FALSE(pParent->RemoveChild(pStranger));
    EXPECT_FALSE(pParent->RemoveChild(nullptr));

    // Removing the middle child links its neighbours and clears the removed node's parent and
    // sibling links, so a second removal fails.
    EXPECT_TRUE(pParent->RemoveChild(pSecond));
    EXPECT_EQ(pThird->GetNextSibling(), pFirst);
    EXPECT_EQ(pSecond->GetParent(), nullptr);
    EXPECT_EQ(pSecond->GetNextSibling(), nullptr);
    EXPECT_FALSE(pParent->RemoveChild(pSecond));
    EXPECT_TRUE(pParent->RemoveChild(pThird));
    EXPECT_EQ(pParent->GetFirstChild(), pFirst);

    for (CFileNode* p : {pParent, pFirst, pSecond, pThird, pStranger})
        DestroyFileNode(p);
    // Both destroy functions accept null.
    DestroyFileNode(nullptr);
    DestroyFileSystemNode(nullptr);
}

// A node takes its kind and partition facts from the nearest file-system node among itself and its
// ancestors.
TEST(TreeTestLinks, KindAndPartitionInfoComeFromTheNearestFileSystemNode)
{
    // Without a file-system node anywhere.
    CFileNode* pLoose = CreateFileNode();
    CFileNode* pLooseChild = pLoose->AddChild(CreateFileNode());
    // Both outputs start at 77 to show that a failed lookup writes zero to them rather than
    // leaving them as they were.
    uint64_t ullStart = 77;
    int32_t nSpc = 77;
    EXPECT_EQ(pLooseChild->GetFileSystemKind(), FILE_SYSTEM_UNKNOWN);
    EXPECT_FALSE(pLooseChild->GetPartitionInfo(&ullStart, &nSpc));
    EXPECT_EQ(ullStart, 0u);
    EXPECT_EQ(nSpc, 0);
    DestroyFileNode(pLooseChild);
    DestroyFileNode(pLoose);

    // An NTFS root with a carved-files root hung below it.
    CFileSystemNode* pRoot = CreateFileSystemNode();
    EXPECT_EQ(pRoot->GetFileSystemKind(), FILE_SYSTEM_UNKNOWN);
    pRoot->SetFileSystemKind(FILE_SYSTEM_NTFS);
    pRoot->SetPartitionInfo(63, 8);
    CFileNode* pFolder = pRoot->AddChild(CreateFileNode());
    CFileSystemNode* pRaw = CreateFileSystemNode();
    pRaw->SetFileSystemKind(FILE_SYSTEM_CARVED);
    pRaw->SetPartitionInfo(0, 1);
    pFolder->AddChild(pRaw);
    CFileNode* pCarved = pRaw->AddChild(CreateFileNode());

    EXPECT_EQ(pFolder->GetFileSystemKind(), FILE_SYSTEM_NTFS);
    EXPECT_TRUE(pFolder->GetPartitionInfo(&ullStart, &nSpc));
    EXPECT_EQ(ullStart, 63u);
    EXPECT_EQ(nSpc, 8);
    EXPECT_EQ(pCarved->GetFileSystemKind(), FILE_SYSTEM_CARVED);
    EXPECT_TRUE(pCarved->GetPartitionInfo(&ullStart, &nSpc));
    EXPECT_EQ(ullStart, 0u);
    EXPECT_EQ(nSpc, 1);
    EXPECT_TRUE(pRaw->IsFileSystemNode());
    EXPECT_FALSE(pCarved->IsFileSystemNode());
    // Save with a null stream fails for this plain file node.
    EXPECT_FALSE(pCarved->Save(nullptr));

    // Nodes are destroyed leaf first, each child before its parent.
    DestroyFileNode(pCarved);
    DestroyFileSystemNode(pRaw);
    DestroyFileNode(pFolder);
    DestroyFileSystemNode(pRoot);
}

// 5 + 1000 + 100 + 200 + 300 = 1605 over five files; the three folders and the root add nothing to
// either count.
TEST(TreeTestSelection, RecountCountsFilesNotFolders)
{
    SampleTree t;
    FILE_STATISTICS s = t.Stats();
    EXPECT_EQ(s.nFiles, 5u);
    EXPECT_EQ(s.ullTotalSize, 1605u);
    EXPECT_EQ(s.nCompressed, 1u);
    EXPECT_EQ(s.nEncrypted, 1u);
    EXPECT_EQ(s.nSelectedFiles, 0u);
    EXPECT_EQ(s.ullSelectedSize, 0u);
}

TEST(TreeTestSelection, ToggleSelectsAndClearsWholeSubtrees)
{
    SampleTree t;
    // A folder in state 1 is selected with everything below it.
    t.pA->GetProperties()->SetCheckState(CHECK_STATE_PARTIAL);
    // FALSE updates the whole subtree, the ancestors and the statistics, as the only-this-node
    // case below shows by contrast. The call returns true for a node of the tree.
    EXPECT_TRUE(t.pRoot->ToggleNodeCheckState(t.pA, FALSE));
    for (CFileNode* p : {t.pA, t.pA1, t.pA2, t.pA3})
        EXPECT_EQ(State(p), CHECK_STATE_SELECTED);
    FILE_STATISTICS s = t.Stats();
    // 100 + 200 + 300 = 600 over a1, a2 and a3; a2 brings the compressed count and a3 the
    // encrypted one.
    EXPECT_EQ(s.nSelectedFiles, 3u);
    EXPECT_EQ(s.ullSelectedSize, 600u);
    EXPECT_EQ(s.nSelectedCompressed, 1u);
    EXPECT_EQ(s.nSelectedEncrypted, 1u);
    // The root is only partial because B and c are still unselected.
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_PARTIAL);

    // Toggling it again (state 2) clears them all.
    t.pRoot->ToggleNodeCheckState(t.pA, FALSE);
    for (CFileNode* p : {t.pA, t.pA1, t.pA2, t.pA3})
        EXPECT_EQ(State(p), CHECK_STATE_NONE);
    s = t.Stats();
    EXPECT_EQ(s.nSelectedFiles, 0u);
    EXPECT_EQ(s.ullSelectedSize, 0u);
    EXPECT_EQ(s.nSelectedCompressed, 0u);
    EXPECT_EQ(s.nSelectedEncrypted, 0u);
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_NONE);
    // Totals never move.
    EXPECT_EQ(s.nFiles, 5u);
    EXPECT_EQ(s.ullTotalSize, 1605u);
}

TEST(TreeTestSelection, AncestorStatesFollowTheirChildren)
{
    SampleTree t;
    // One file of A: A is partly selected, and so is the root.
    t.pRoot->ToggleNodeCheckState(t.pA1, FALSE);
    EXPECT_EQ(State(t.pA), CHECK_STATE_PARTIAL);
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_PARTIAL);
    // All three files of A: A is selected.
    t.pRoot->ToggleNodeCheckState(t.pA2, FALSE);
    t.pRoot->ToggleNodeCheckState(t.pA3, FALSE);
    EXPECT_EQ(State(t.pA), CHECK_STATE_SELECTED);
    // Everything: the root is selected too.
    t.pRoot->ToggleNodeCheckState(t.pB, FALSE);
    t.pRoot->ToggleNodeCheckState(t.pC, FALSE);
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_SELECTED);
    EXPECT_EQ(t.Stats().ullSelectedSize, 1605u);
    // Clearing the last selected file of B leaves B at 0 and the root partly selected.
    t.pRoot->ToggleNodeCheckState(t.pB1, FALSE);
    EXPECT_EQ(State(t.pB), CHECK_STATE_NONE);
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_PARTIAL);
    // 1605 - 1000 = 605 once b1 is cleared.
    EXPECT_EQ(t.Stats().ullSelectedSize, 605u);
}

TEST(TreeTestSelection, AChildInStatePartialAloneMakesTheParentPartial)
{
    SampleTree t;
    // Only a nested folder's own state is set (no statistics), then a sibling toggle makes
    // the root recount from its children: B partial, A and c none.
    t.pB->GetProperties()->SetCheckState(CHECK_STATE_PARTIAL);
    // TRUE limits the toggle to the given node: a1 changes, but neither A nor the statistics do.
    t.pRoot->ToggleNodeCheckState(t.pA1, TRUE);
    EXPECT_EQ(State(t.pA1), CHECK_STATE_SELECTED);
    EXPECT_EQ(State(t.pA), CHECK_STATE_NONE) << "only-this-node touches no ancestor";
    EXPECT_EQ(t.Stats().nSelectedFiles, 0u) << "only-this-node touches no statistics";
    // Toggling c on and then off leaves c at none but makes the root recount its state from its
    // children. B's directly set partial state alone then makes the root partial.
    t.pRoot->ToggleNodeCheckState(t.pC, FALSE);
    t.pRoot->ToggleNodeCheckState(t.pC, FALSE);
    EXPECT_EQ(State(t.pRoot), CHECK_STATE_PARTIAL);
}

TEST(TreeTestSelection, ToggleOfAPartlySelectedFolderAddsOnlyWhatWasNotSelected)
{
    SampleTree t;
    // A toggle of a partial folder counts only the files not yet selected: the 200 already
    // selected plus 100 and 300 gives 600, not 800.
    t.pRoot->ToggleNodeCheckState(t.pA2, FALSE); // 200 selected
    EXPECT_EQ(t.Stats().ullSelectedSize, 200u);
    t.pRoot->ToggleNodeCheckState(t.pA, FALSE); // A was partial: selects the rest
    FILE_STATISTICS s = t.Stats();
    EXPECT_EQ(s.ullSelectedSize, 600u);
    EXPECT_EQ(s.nSelectedFiles, 3u);
    EXPECT_EQ(s.nSelectedCompressed, 1u);
}

TEST(TreeTestSelection, ClearingNeverWrapsBelowZero)
{
    // Files selected before the root's statistics were ever counted.
    CFileSystemNode* pRoot = CreateFileSystemNode();
    pRoot->SetProperties(new CTestFileProperties("root", 0, 0x10));
    CFileNode* pFile = AddTestFile(pRoot, "f", 4096);
    pFile->GetProperties()->SetCheckState(CHECK_STATE_SELECTED);
    // The file is selected but the root's statistics were never counted, so clearing it would
    // subtract 4096 from zero; the counters stay at 0 instead of wrapping.
    pRoot->ToggleNodeCheckState(pFile, FALSE);
    FILE_STATISTICS s;
    pRoot->GetStatistics(&s);
    EXPECT_EQ(s.nSelectedFiles, 0u);
    EXPECT_EQ(s.ullSelectedSize, 0u);
    FreeTestTree(pRoot);
}

TEST(TreeTestSelection, NodesWithoutPropertiesAreWalkedPastSafely)
{
    CFileSystemNode* pRoot = CreateFileSystemNode();
    // pBare has no properties; the recount and the toggle walk past it to the file below.
    CFileNode* pBare = pRoot->AddChild(CreateFileNode());
    AddTestFile(pBare, "inner", 10);
    pRoot->RecountStatistics();
    FILE_STATISTICS s;
    pRoot->GetStatistics(&s);
    EXPECT_EQ(s.nFiles, 1u);
    // Toggling the bare folder still reaches its one file and selects its 10 bytes.
    EXPECT_TRUE(pRoot->ToggleNodeCheckState(pBare, FALSE));
    pRoot->GetStatistics(&s);
    EXPECT_EQ(s.ullSelectedSize, 10u);
    EXPECT_FALSE(pRoot->ToggleNodeCheckState(nullptr, FALSE));
    // SetNodeFlag on a node without properties returns 0.
    EXPECT_FALSE(pRoot->SetNodeFlag(pBare, 1));
    FreeTestTree(pRoot);
}

TEST(TreeTestSelection, SetNodeFlagActsOnTheGivenNode)
{
    SampleTree t;
    EXPECT_EQ(t.pRoot->SetNodeFlag(t.pB1, 7), 0); // the test properties return the old flag
    EXPECT_EQ(t.pB1->GetProperties()->GetFlag(), 7);
    // Only the given node changes: b1's flag goes from 0 to 7 to 1, while the root's stays 0.
    EXPECT_EQ(t.pRoot->SetNodeFlag(t.pB1, 1), 7);
    EXPECT_EQ(t.pRoot->GetProperties()->GetFlag(), 0);
    EXPECT_FALSE(t.pRoot->SetNodeFlag(nullptr, 1));
}

TEST(TreeTestSelection, DeepTreesNeedNoRecursion)
{
    // A directory chain as deep as a damaged disk can produce.
    const int kDepth = 300000;
    CFileSystemNode* pRoot = CreateFileSystemNode();
    pRoot->SetProperties(new CTestFileProperties("root", 0, 0x10));
    pRoot->SetFileSystemKind(FILE_SYSTEM_EXT3);
    CFileNode* pNode = pRoot;
    for (int i = 0; i < kDepth; ++i)
        pNode = AddTestFolder(pNode, "d");
    CFileNode* pLeaf = AddTestFile(pNode, "leaf", 42);
    pRoot->RecountStatistics();
    EXPECT_EQ(pLeaf->GetFileSystemKind(), FILE_SYSTEM_EXT3);
    // Every folder on the chain has the leaf as its only file, so selecting the leaf makes each
    // ancestor up to the root selected.
    pRoot->ToggleNodeCheckState(pLeaf, FALSE);
    EXPECT_EQ(State(pRoot), CHECK_STATE_SELECTED);
    FILE_STATISTICS s;
    pRoot->GetStatistics(&s);
    EXPECT_EQ(s.ullSelectedSize, 42u);
    // Toggling the selected root clears the whole chain down to the leaf.
    pRoot->ToggleNodeCheckState(pRoot, FALSE);
    EXPECT_EQ(State(pLeaf), CHECK_STATE_NONE);
    FreeTestTree(pRoot);
}

TEST(TreeTestRecord, DescriptionIsCutAtFortyAndSurvivesSaveAndLoad)
{
    CFileSystemNode root;
    const std::string strLong(50, 'x');
    // Descriptions keep at most 40 characters, and null clears them.
    root.SetDescription((std::string(40, 'L') + std::string(10, 'x')).c_str());
    EXPECT_EQ(std::string(root.GetDescription()), std::string(40, 'L'));
    root.SetDescription("Data");
    EXPECT_STREQ(root.GetDescription(), "Data");
    root.SetDescription(nullptr);
    EXPECT_EQ(root.GetDescription(), nullptr);

    // The 50-character description is cut to 40, so the record is the 60-byte fixed part plus 40
    // bytes.
    root.SetDescription(strLong.c_str());
    CMemoryDataStream stream;
    ASSERT_TRUE(root.Save(&stream));
    EXPECT_EQ(stream.GetSize(), 60u + 40u);
    CFileSystemNode loaded;
    // Load replaces the description already set.
    loaded.SetDescription("old");
    ASSERT_TRUE(loaded.Load(&stream));
    EXPECT_EQ(std::string(loaded.GetDescription()), std::string(40, 'x'));
}

TEST(TreeTestRecord, SavedRootHasTheGivenLayoutAndComesBackWithoutSelection)
{
    SampleTree t;
    // A is selected (three files, 600 bytes), yet the record saves the selection counters as zero.
    t.pRoot->ToggleNodeCheckState(t.pA, FALSE);
    t.pRoot->SetDescription("Vol");
    CMemoryDataStream stream;
    ASSERT_TRUE(t.pRoot->Save(&stream));
    const std::vector<uint8_t>& b = stream.GetData();
    // 60 fixed bytes plus the 3 bytes of "Vol", with no terminating zero.
    ASSERT_EQ(b.size(), 63u);
    // Reads the record as little-endian words, whatever the host's byte order.
    auto u32 = [&](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
    };
    auto u64 = [&](size_t o) { return uint64_t(u32(o)) | uint64_t(u32(o + 4)) << 32; };
    EXPECT_EQ(u32(0), 5u);    // files
    EXPECT_EQ(u32(4), 0u);    // selected files, not saved
    EXPECT_EQ(u64(8), 1605u); // total size
    EXPECT_EQ(u64(16), 0u);   // selected size, not saved
    EXPECT_EQ(u32(24), 1u);   // compressed
    // The words after compressed and encrypted read 0, although a2 and a3 are selected.
    EXPECT_EQ(u32(28), 0u);
    EXPECT_EQ(u32(32), 1u); // encrypted
    EXPECT_EQ(u32(36), 0u);
    EXPECT_EQ(u64(40), 2048u); // start sector
    EXPECT_EQ(u32(48), 8u);    // sectors per cluster
    EXPECT_EQ(u32(52), 3u);    // NTFS
    EXPECT_EQ(u32(56), 3u);    // description length
    EXPECT_EQ(std::string(b.begin() + 60, b.end()), "Vol");

    // Loading brings back the totals, kind, partition facts and description, but no selection.
    CFileSystemNode loaded;
    ASSERT_TRUE(loaded.Load(&stream));
    FILE_STATISTICS s;
    loaded.GetStatistics(&s);
    EXPECT_EQ(s.nFiles, 5u);
    EXPECT_EQ(s.ullTotalSize, 1605u);
    EXPECT_EQ(s.nSelectedFiles, 0u);
    EXPECT_EQ(s.ullSelectedSize, 0u);
    EXPECT_EQ(loaded.GetFileSystemKind(), FILE_SYSTEM_NTFS);
    uint64_t ullStart = 0;
    int32_t nSpc = 0;
    loaded.GetPartitionInfo(&ullStart, &nSpc);
    EXPECT_EQ(ullStart, 2048u);
    EXPECT_EQ(nSpc, 8);
    EXPECT_STREQ(loaded.GetDescription(), "Vol");
}

TEST(TreeTestRecord, DamagedRecordsFailAndLeaveTheRootAlone)
{
    CFileSystemNode root;
    root.SetPartitionInfo(99, 4);
    root.SetFileSystemKind(FILE_SYSTEM_FAT32);
    root.SetDescription("LABEL");
    CMemoryDataStream good;
    ASSERT_TRUE(root.Save(&good));
    // The good record is 60 + 5 = 65 bytes, the 5 being "LABEL".
    const std::vector<uint8_t> bytes = good.GetData();

    // Every truncation, the description cut included.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CFileSystemNode target;
        target.SetDescription("keep");
        CMemoryDataStream cut(bytes.data(), n);
        EXPECT_FALSE(target.Load(&cut)) << "length " << n;
        EXPECT_STREQ(target.GetDescription(), "keep");
        EXPECT_EQ(target.GetFileSystemKind(), FILE_SYSTEM_UNKNOWN);
    }
    // Description lengths that Save never writes.
    for (int32_t nBad : {41, -1, 0x7FFFFFFF}) {
        std::vector<uint8_t> damaged = bytes;
        std::memcpy(&damaged[56], &nBad, 4);
        CMemoryDataStream stream(damaged);
        CFileSystemNode target;
        EXPECT_FALSE(target.Load(&stream)) << nBad;
        EXPECT_EQ(target.GetDescription(), nullptr);
    }
    // No description at all loads as none.
    CFileSystemNode plain;
    CMemoryDataStream stream;
    plain.Save(&stream);
    EXPECT_EQ(stream.GetSize(), 60u);
    CFileSystemNode target;
    target.SetDescription("gone");
    ASSERT_TRUE(target.Load(&stream));
    EXPECT_EQ(target.GetDescription(), nullptr);
    // Load refuses a null stream.
    EXPECT_FALSE(target.Load(nullptr));
}

TEST(TreeTestRecord, ExtraBlockIsCopiedWhole)
{
    CFileSystemNode root;
    uint8_t block[FILE_SYSTEM_EXTRA_BLOCK_SIZE];
    // The extra block starts all zero, and set and get copy all FILE_SYSTEM_EXTRA_BLOCK_SIZE
    // bytes.
    ASSERT_TRUE(root.GetExtraBlock(block));
    for (uint8_t c : block)
        ASSERT_EQ(c, 0);
    for (int i = 0; i < FILE_SYSTEM_EXTRA_BLOCK_SIZE; ++i)
        block[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(root.SetExtraBlock(block));
    uint8_t back[FILE_SYSTEM_EXTRA_BLOCK_SIZE] = {};
    root.GetExtraBlock(back);
    EXPECT_EQ(std::memcmp(block, back, sizeof(block)), 0);
    // The block is not part of the saved record.
    CMemoryDataStream stream;
    root.Save(&stream);
    // 60 bytes, the same as a root without a description, so the extra block adds nothing to the
    // record.
    EXPECT_EQ(stream.GetSize(), 60u);
}
