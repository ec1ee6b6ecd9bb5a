// Clusters two found files of one volume claim: which files the check marks, and with which mark.
// Each case is a small tree of EXT2 file properties (inode number, live or deleted, runs, times,
// the mark a reader gave it) and the marks the files must end with; a case of deleted FAT files
// gives FAT properties instead, whose clusters past the first are a guess unless the chain was
// kept (times there are days of one month). The images made by the file
// systems' own tools are checked end to end by tests/bench/check-reused-freed.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ext2FileProperties.h"
#include "FATFileProperties.h"
#include "FileNode.h"
#include "FileTreeDeleter.h"
#include "SharedClusterCheck.h"

namespace {

// FAT_HEAD_LOST: a deleted FAT file whose first cluster its reader found holding another file's bytes.
enum { NOT_FAT, FAT_GUESSED, FAT_KEPT, FAT_HEAD_LOST };

// One found file of a case: nInode and bLive become an EXT2 file's inode number and live or
// deleted status. Runs are start and length pairs, as the case of runs that only touch shows by
// pairing {10, 5} with {15, 5}. nExpected is compared with the mark the file holds after
// MarkSharedClusters has run.
struct FILE_CASE {
    uint32_t nInode;
    bool bLive;
    std::vector<DATA_RUN> runs;
    // The same tick values reach EXT2 files as FILETIME values and FAT files through the date
    // lambda in the test, where every 100 ticks become one day.
    uint64_t ullCreation; // ticks; 0: none
    uint64_t ullModification;
    // Cases set OVERWRITTEN, CONTENT_MARK_OLD_VERSION or CONTENT_MARK_UNVERIFIED here to show
    // which of these marks the check keeps and which it replaces.
    uint8_t nMark; // given by the reader
    uint8_t nExpected;
    // Brace lists with seven values leave this at NOT_FAT, so only the FAT cases spell it out.
    int nFat = NOT_FAT; // a deleted FAT file instead of an EXT2 file (nInode unused)
};

// pszName goes to SCOPED_TRACE, so a failing expectation names its case; files keep the order in
// which their expectations are checked.
struct SHARED_CASE {
    const char* pszName;
    std::vector<FILE_CASE> files;
};

// Short aliases keep each row of the table readable on one line.
const uint8_t NONE = CONTENT_MARK_NONE;
const uint8_t SHARED = CONTENT_MARK_SHARED;
const uint8_t OVERWRITTEN = CONTENT_MARK_OVERWRITTEN;

// The table is a function-local static, built once on the first call and shared by every later
// call through the returned reference.
const std::vector<SHARED_CASE>& Cases()
{
    static const std::vector<SHARED_CASE> cases = {
        {"the file written first loses",
         {{12, false, {{10, 5}}, 100, 100, NONE, SHARED}, {13, false, {{12, 5}}, 200, 200, NONE, NONE}}},
        {"a modification time kept from a copy's source tells nothing",
         {{12, false, {{10, 5}}, 100, 100, NONE, SHARED}, {13, false, {{12, 5}}, 200, 50, NONE, SHARED}}},
        {"files without times both lose",
         {{12, false, {{10, 5}}, 0, 0, NONE, SHARED}, {13, false, {{14, 1}}, 200, 200, NONE, SHARED}}},
        {"versions of one inode share by right",
         {{12, false, {{10, 5}}, 100, 100, NONE, NONE}, {12, false, {{10, 8}}, 200, 200, NONE, NONE}}},
        {"a live file's clusters make the other overwritten",
         {{12, true, {{10, 5}}, 100, 100, NONE, NONE}, {13, false, {{14, 3}}, 300, 300, NONE, OVERWRITTEN}}},
        {"overwritten stays; an old version or unverified mark gives way",
         {{12, false, {{10, 5}}, 100, 100, OVERWRITTEN, OVERWRITTEN},
          {13, false, {{10, 5}}, 100, 100, CONTENT_MARK_OLD_VERSION, SHARED},
          {14, false, {{20, 2}}, 100, 100, CONTENT_MARK_UNVERIFIED, SHARED},
          {15, false, {{21, 2}}, 100, 100, NONE, SHARED}}},
        {"runs that only touch, holes and sparse runs claim nothing together",
         {{12, false, {{10, 5}, {0, 4}}, 100, 100, NONE, NONE},
          {13, false, {{15, 5}, {0, 9}, {DATA_RUN_SPARSE_START, 9}}, 200, 200, NONE, NONE}}},
        {"one file under two later ones that do not meet",
         {{12, false, {{10, 10}}, 100, 100, NONE, SHARED},
          {13, false, {{12, 2}}, 200, 200, NONE, NONE},
          {14, false, {{40, 1}, {18, 5}}, 300, 300, NONE, NONE}}},
        {"the later file's second run overlaps the first file's",
         {{12, false, {{100, 1}, {10, 2}}, 200, 200, NONE, NONE},
          {13, false, {{50, 3}, {99, 4}}, 100, 100, NONE, SHARED}}},
        // Deleted FAT files: the first cluster is known, the rest a guess.
        {"a guess over a later file's known cluster loses alone",
         {{0, false, {{10, 5}}, 100, 100, NONE, SHARED, FAT_GUESSED},
          {0, false, {{12, 1}}, 200, 200, NONE, NONE, FAT_GUESSED}}},
        {"a guess over an earlier file's known cluster may be right: both lose",
         {{0, false, {{10, 5}}, 200, 200, NONE, SHARED, FAT_GUESSED},
          {0, false, {{12, 1}}, 100, 100, NONE, SHARED, FAT_GUESSED}}},
        {"without times a known cluster under a guess loses too",
         {{0, false, {{10, 5}}, 200, 200, NONE, SHARED, FAT_GUESSED},
          {0, false, {{12, 1}}, 0, 0, NONE, SHARED, FAT_GUESSED}}},
        {"guesses that meet both lose, whatever the times",
         {{0, false, {{10, 3}}, 100, 100, NONE, SHARED, FAT_GUESSED},
          {0, false, {{30, 1}, {11, 1}}, 200, 200, NONE, SHARED, FAT_GUESSED}}},
        {"known first clusters tell the later file; the earlier was gone, its guesses belie nothing",
         {{0, false, {{10, 3}}, 100, 100, NONE, SHARED, FAT_GUESSED},
          {0, false, {{10, 2}}, 200, 200, NONE, NONE, FAT_GUESSED}}},
        {"known first clusters without times: both lose",
         {{0, false, {{10, 3}}, 0, 0, NONE, SHARED, FAT_GUESSED},
          {0, false, {{10, 2}}, 200, 200, NONE, SHARED, FAT_GUESSED}}},
        {"a chain kept in the FAT is known throughout",
         {{0, false, {{10, 3}}, 200, 200, NONE, NONE, FAT_KEPT},
          {0, false, {{8, 4}}, 100, 100, NONE, SHARED, FAT_GUESSED}}},
        {"FAT's runs count from the first data cluster: one that starts there claims it",
         {{0, false, {{0, 3}}, 100, 100, NONE, SHARED, FAT_GUESSED},
          {0, false, {{1, 1}}, 200, 200, NONE, NONE, FAT_GUESSED}}},
        {"a guess of a file already running through others' clusters gives way to a clean later file",
         {{0, false, {{10, 5}}, 100, 100, OVERWRITTEN, OVERWRITTEN, FAT_GUESSED},
          {0, false, {{30, 1}, {12, 2}}, 200, 200, NONE, NONE, FAT_GUESSED}}},
        {"but not to a clean file written before it, nor to one marked itself",
         {{0, false, {{10, 5}}, 100, 100, OVERWRITTEN, OVERWRITTEN, FAT_GUESSED},
          {0, false, {{30, 1}, {12, 2}}, 50, 50, NONE, SHARED, FAT_GUESSED},
          {0, false, {{40, 1}, {14, 1}}, 200, 200, CONTENT_MARK_UNVERIFIED, SHARED, FAT_GUESSED}}},
        {"a file whose first cluster holds another's bytes claims it no more than a guess: a clean later file "
         "written over it stands",
         {{0, false, {{10, 5}}, 100, 100, NONE, SHARED, FAT_HEAD_LOST},
          {0, false, {{8, 4}}, 200, 200, NONE, NONE, FAT_GUESSED}}},
        {"but a clean earlier file under it still loses with it",
         {{0, false, {{10, 5}}, 200, 200, NONE, SHARED, FAT_HEAD_LOST},
          {0, false, {{8, 4}}, 100, 100, NONE, SHARED, FAT_GUESSED}}},
        {"the same file with its chain gone: its own guess meets the other's",
         {{0, false, {{10, 3}}, 200, 200, NONE, SHARED, FAT_GUESSED},
          {0, false, {{8, 4}}, 100, 100, NONE, SHARED, FAT_GUESSED}}},
    };
    return cases;
}

} // namespace

// Each case builds a fresh tree with one plain root and one child per file. It runs the check once
// over the whole tree, compares every mark, and frees the tree before the next case.
TEST(SharedClusterCheck, MarksEveryFileThatMayHoldAnothersBytes)
{
    for (const SHARED_CASE& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        CFileNode* pRoot = CreateFileNode();
        // files keeps the properties in case order. AddChild puts each new node at the front of
        // the child list, so the tree itself lists them in reverse.
        std::vector<CFoundFileProperties*> files;
        for (const FILE_CASE& f : c.files) {
            CFileNode* pNode = CreateFileNode();
            pRoot->AddChild(pNode);
            if (f.nFat != NOT_FAT) {
                // Every FAT file is deleted and has the same name, so times, runs, the chain flags
                // and the mark are what set them apart.
                CFATFileProperties* pProperties = CFATFileProperties::Create();
                pProperties->SetName("deleted FAT file");
                pProperties->SetStatus(FAT_STATUS_DELETED);
                // A day of January 2020 for every 100 ticks; 0: no time.
                const auto date = [](uint64_t ullTicks) {
                    // FAT date word: year since 1980 in bits 9 up (40, so 2020), month in bits 5
                    // to 8 (1, January) and day in bits 0 to 4. 200 ticks gives day 2, so 0x5022.
                    // Only 0 ticks gives the zero date that stands for no time here, and ticks
                    // stay below 3200 to fit the day field.
                    return ullTicks == 0 ? uint16_t(0) : static_cast<uint16_t>((40 << 9) | (1 << 5) | (ullTicks / 100));
                };
                // The time-of-day word is always 0, so only the day separates two FAT files.
                pProperties->SetCreationTime(date(f.ullCreation), 0);
                pProperties->SetModificationTime(date(f.ullModification), 0);
                CFATDataRunList runs;
                for (const DATA_RUN& run : f.runs)
                    runs.AddRun(run);
                pProperties->PackDataRuns(&runs);
                // Only FAT_KEPT marks the chain as known. FAT_GUESSED and FAT_HEAD_LOST leave it
                // unknown, so clusters past the first are a guess.
                pProperties->SetChainKnown(f.nFat == FAT_KEPT);
                // FAT_HEAD_LOST adds, on top of an unknown chain, the flag that the first cluster
                // holds another file's bytes.
                if (f.nFat == FAT_HEAD_LOST)
                    pProperties->SetHeadLost();
                pProperties->SetContentMark(f.nMark);
                pNode->SetProperties(pProperties);
                files.push_back(pProperties);
                // Skips the EXT2 branch, so each node carries exactly one properties object.
                continue;
            }
            CExt2FileProperties* pProperties = new CExt2FileProperties();
            // The name follows the inode, so two versions of one inode share a name as they share
            // the number.
            const std::string strName = "inode " + std::to_string(f.nInode);
            pProperties->SetName(strName.c_str());
            pProperties->SetInodeNumber(f.nInode);
            pProperties->SetStatus(f.bLive ? EXT2_STATUS_LIVE : EXT2_STATUS_DELETED);
            // The modification time is passed twice, once for each of the last two times that
            // SetTimes takes.
            pProperties->SetTimes(FILETIME{f.ullCreation}, FILETIME{f.ullModification}, FILETIME{f.ullModification});
            pProperties->SetRuns(f.runs.data(), f.runs.size());
            pProperties->SetContentMark(f.nMark);
            pNode->SetProperties(pProperties);
            files.push_back(pProperties);
        }
        // The check runs only once, after every file of the case is in the tree.
        MarkSharedClusters(pRoot);
        // Expectations follow the case's table order through files, not the reversed child list.
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(files[i]->GetContentMark(), c.files[i].nExpected) << "file " << i;
        // The tree is freed inside the loop, so no case sees another case's files.
        DeleteFileTree(pRoot);
    }
}
