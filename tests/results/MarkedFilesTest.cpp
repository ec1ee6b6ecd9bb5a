// Files whose bytes the scan cannot vouch for are marked where files are chosen: on their row of
// the result page and above their preview. The FAT fixture's "Hole one.bin" was deleted and its
// clusters taken by a later file (mtools), so its first cluster belongs to another file now;
// every deleted file the manifest calls recoverable still leads to its own bytes.
#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "FilePreview.h"
#include "FilePreviewSplit.h"
#include "ResultRowItem.h"
#include "ResultStoreAccess.h"
#include "ResultsTestSupport.h"

namespace {

using namespace resultstest;

constexpr const char* kFatImage = "fat16.img";
const QString kOverwritten = "Other files now use some of its clusters: its bytes may not be its own.";
// Live files hold every one of its clusters: nothing of it is left.
const QString kGone = "Other files now use every one of its clusters: nothing of this file is left, and a copy of it "
                      "holds their bytes, not its own.";
const QString kShared =
    "Another deleted file claims some of the same clusters and may have been written over it: its bytes may not be "
    "its own.";

// The row of a deleted file on the Files tab, its folders opened below "Deleted Files".
QTreeWidgetItem* DeletedFileRow(CBuildTreePage& page, const std::vector<std::string>& vecNames)
{
    QTreeWidgetItem* pFolder = ChildNamed(page.FloderTreeWidget->topLevelItem(0), "Deleted Files");
    for (size_t i = 0; pFolder != nullptr && i + 1 < vecNames.size(); ++i) {
        page.OpenFolder(pFolder);
        pFolder = ChildNamed(pFolder, QString::fromStdString(vecNames[i]));
    }
    if (pFolder == nullptr)
        return nullptr;
    page.OpenFolder(pFolder);
    // A deleted entry with no long name has lost its first character on disk.
    const QString strName = QString::fromStdString(vecNames.back());
    for (int i = 0; i < page.FilesTreeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRow = page.FilesTreeWidget->topLevelItem(i);
        if (pRow->text(0) == strName ||
            (pRow->text(0).size() == strName.size() && pRow->text(0).mid(1) == strName.mid(1)))
            return pRow;
    }
    return nullptr;
}

TEST(MarkedFiles, RowsOfFilesInOtherFilesClustersCarryTheWarning)
{
    ASSERT_TRUE(ScanFixtureImage(kFatImage, FILE_SYSTEM_FAT16));
    CTestResultPage page;
    page.Initialize();
    page.OpenFolder(page.FloderTreeWidget->topLevelItem(0));
    const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QImage warningImage = warning.pixmap(16).toImage();
    int nMarked = 0;
    for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest(kFatImage)) {
        if (!entry.bDeleted || entry.bDirectory)
            continue;
        QTreeWidgetItem* pRow = DeletedFileRow(page, entry.vecNames);
        ASSERT_NE(nullptr, pRow) << entry.strPath;
        // A file that still leads to its own bytes carries no mark. The hole whose first cluster
        // the later file took, and the fragmented photo whose pieces lie around a live file's
        // clusters (it may have been written around them, or they may have been given to that
        // file since: the FAT cannot tell), carry the overwritten mark; the other hole, whose
        // clusters a file deleted since took, the mark of clusters another lost file claims.
        const std::string& strName = entry.vecNames.back();
        // The hole whose first cluster the later file took lies wholly in live files' clusters now:
        // nothing of it is left.
        const QString strMark = strName == "Hole one.bin"                   ? kGone
                                : strName == "Deleted fragmented photo.jpg" ? kOverwritten
                                : strName == "Hole two.bin"                 ? kShared
                                                                            : QString();
        const bool bMarked = !strMark.isEmpty();
        if (!entry.bRecoverable && !bMarked)
            continue;
        nMarked += bMarked ? 1 : 0;
        // Every cell says why; the name is in a colour of its own and has the warning sign.
        // A file without a mark has the row's state on its tooltip: a deleted file.
        for (int nColumn = RESULT_COLUMN_NAME; nColumn < RESULT_COLUMN_SIZE_VALUE; ++nColumn)
            EXPECT_EQ(bMarked ? strMark : QString("A deleted file."), pRow->toolTip(nColumn))
                << entry.strPath << " " << nColumn;
        EXPECT_EQ(bMarked, pRow->data(RESULT_COLUMN_NAME, Qt::ForegroundRole).isValid()) << entry.strPath;
        EXPECT_EQ(bMarked, pRow->icon(RESULT_COLUMN_NAME).pixmap(16).toImage() == warningImage) << entry.strPath;
        // The columns stay the layout's.
        EXPECT_EQ(QString::number(entry.nSize), pRow->text(RESULT_COLUMN_SIZE_VALUE)) << entry.strPath;
    }
    EXPECT_EQ(3, nMarked);
}

TEST(MarkedFiles, PreviewSaysTheMarkAboveWhatItShows)
{
    ASSERT_TRUE(ScanFixtureImage(kFatImage, FILE_SYSTEM_FAT16));
    CTestResultPage page;
    page.resize(1000, 700);
    page.Initialize();
    page.OpenFolder(page.FloderTreeWidget->topLevelItem(0));
    CFilePreviewSplit* pPane = page.findChild<CFilePreviewSplit*>("SplitFilePreview");
    ASSERT_NE(nullptr, pPane);
    const struct {
        std::vector<std::string> vecNames;
        bool bMarked;
    } cases[] = {{{"Documents", "Hole one.bin"}, true},
                 {{"Documents", "Deleted Report Draft.doc"}, false},
                 {{"Photos", "holiday-003 deleted.jpg"}, false},
                 {{"deleted note.txt"}, false}};
    for (const auto& c : cases) {
        const std::string strName = c.vecNames.back();
        QTreeWidgetItem* pRow = DeletedFileRow(page, c.vecNames);
        ASSERT_NE(nullptr, pRow) << strName;
        page.FilesTreeWidget->setCurrentItem(pRow);
        page.vecMessages.clear();

        // The pane beside the list (a click in split mode) and the window of a double click.
        page.OnPreview(nullptr, pPane, 0);
        EXPECT_TRUE(page.vecMessages.empty()) << strName;
        EXPECT_EQ(c.bMarked, !pPane->ContentWarningLabel()->isHidden()) << strName;
        EXPECT_EQ(c.bMarked ? "Warning: " + kGone : QString(), pPane->ContentWarningLabel()->text()) << strName;

        FilePreview window;
        page.OnPreview(&window, nullptr, 1);
        ASSERT_TRUE(window.isVisible()) << strName;
        EXPECT_EQ(c.bMarked, window.ContentWarningLabel()->isVisible()) << strName;
        EXPECT_EQ(c.bMarked ? "Warning: " + kGone : QString(), window.ContentWarningLabel()->text()) << strName;
        if (c.bMarked) {
            // Above the tabs: seen whichever tab is current.
            EXPECT_LE(window.ContentWarningLabel()->mapTo(&window, QPoint(0, 0)).y() +
                          window.ContentWarningLabel()->height(),
                      window.TabWidget()->mapTo(&window, QPoint(0, 0)).y())
                << strName;
            SaveScreenshot(&window, "preview-marked-file");
        }
        window.close();
    }
}

// Every mark the store keeps has its sentence on the row, in the copy-out's words; only the marks
// that make a file's bytes possibly another file's colour its name. A cut carved file says the
// size it was cut at and what stopped it.
TEST(MarkedFiles, EachMarkHasItsSentence)
{
    const struct {
        DWORD dwFlags;
        const char* pszText;
        bool bColoured;
    } cases[] = {
        {0, "", false},
        {STORED_FILE_LOCAL_TIMES | STORED_FILE_RESIDENT, "", false},
        {STORED_FILE_OVERWRITTEN, "Other files now use some of its clusters: its bytes may not be its own.", true},
        {STORED_FILE_OLD_VERSION,
         "An old version of its record, found outside the volume's file table; its clusters are free now but may have "
         "been used and freed since: its bytes may not be its own.",
         true},
        {STORED_FILE_SHARED_CLUSTERS,
         "Another deleted file claims some of the same clusters and may have been written over it: its bytes may not "
         "be its own.",
         true},
        {STORED_FILE_UNVERIFIED,
         "The volume's allocation map over some of its clusters could not be read: other files may use them now, and "
         "its bytes may not be its own.",
         true},
        {STORED_FILE_CUT, "Cut at the maximal search size of 5000000 bytes; the file goes on past it.", false},
        // A cut file says what stopped it.
        {STORED_FILE_CUT | STORED_FILE_CUT_AT_NEXT_FILE,
         "Cut after 5000000 bytes, where another file of its type starts inside it; the rest of it was not found.",
         false},
        {STORED_FILE_CUT | STORED_FILE_CUT_AT_END,
         "Cut after 5000000 bytes at the end of its volume or disk; the file goes on past it.", false},
        {STORED_FILE_CUT | STORED_FILE_CUT_AT_LIVE_FILE,
         "Cut after 5000000 bytes, where clusters of a live file begin; the rest of it is not recovered.", false},
        // A deleted file whose guessed clusters met another file's start: short, but its own bytes.
        {STORED_FILE_ENDS_AT_OTHER_START,
         "Another file of its type starts inside the free clusters it was taken to lie in: only its bytes before "
         "there were found, and the rest is zeros.",
         false},
        // A size its block map cannot hold: written as long as its blocks reach.
        {STORED_FILE_SIZE_PAST_MAP,
         "Its recorded size is more than its blocks can hold, so its true size is not known: it is written as long "
         "as its blocks reach, and its last bytes may not be its own.",
         true},
        {STORED_FILE_OVERWRITTEN | STORED_FILE_UNVERIFIED,
         "Other files now use some of its clusters: its bytes may not be its own.", true},
        // Sectors the scan could not read: a file's bytes there are zeros, a folder's entries
        // there are missing. Neither is another file's bytes.
        {STORED_FILE_UNREADABLE, "Some of its sectors could not be read: those parts of the file are written as zeros.",
         false},
        {STORED_FILE_UNREADABLE | STORED_FILE_FOLDER,
         "Some sectors of this folder's entries could not be read: its contents could not be read in full, and files "
         "and folders of it may be missing.",
         false},
        {STORED_FILE_OVERWRITTEN | STORED_FILE_UNREADABLE,
         "Other files now use some of its clusters: its bytes may not be its own.", true},
    };
    for (const auto& c : cases) {
        CResultRowItem row;
        CBuildTreePage::MarkFileRow(&row, c.dwFlags, 5000000);
        EXPECT_EQ(c.dwFlags, row.StoredFlags());
        EXPECT_EQ(QString(c.pszText), row.toolTip(RESULT_COLUMN_NAME)) << c.dwFlags;
        EXPECT_EQ(QString(c.pszText), row.toolTip(RESULT_COLUMN_ACCESSED)) << c.dwFlags;
        EXPECT_EQ(c.bColoured, row.data(RESULT_COLUMN_NAME, Qt::ForegroundRole).isValid()) << c.dwFlags;
        EXPECT_EQ(*c.pszText != 0, !row.icon(RESULT_COLUMN_NAME).isNull()) << c.dwFlags;
    }
}

} // namespace
