// How the pages and the progress dialog handle a scan that does not finish: with a stand-in
// engine whose Init and Search give any status, and whose Search can wait for Cancel.
#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include "EnumDiskPage.h"
#include "IDelvar.h"
#include "ImagePushButton.h"
#include "MessageTable.h"
#include "ModuleLoader.h"
#include "PartitionTypePage.h"
#include "Pubic.h"
#include "RvdUiTestSupport.h"
#include "ScanOutcome.h"
#include "ScanRunner.h"
#include "ScanWizards.h"
#include "SearchFileProgressDlg.h"
#include "WideText.h"

using namespace rvduitest;

namespace {

class CFakeEngine : public IDelvar {
public:
    int32_t Init(const DISK_INFO_EX* pDisk, const PARTITION_INFO_EX* pPartition, int32_t nMode, int32_t) override
    {
        ++nInits;
        bLastWasDisk = pDisk != nullptr;
        bLastHadPartition = pPartition != nullptr;
        nLastMode = nMode;
        return nInitResult;
    }
    void Reserved(int32_t, int32_t) override {}
    int32_t Search() override
    {
        ++nSearches;
        if (bWaitForCancel) {
            while (!bCancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return nResultAfterCancel;
        }
        return nSearchResult;
    }
    int32_t Cancel() override
    {
        bCancelled = true;
        return 0;
    }
    void GetProgress(SEARCH_PROGRESS* pProgress, int32_t anStatus[2]) override
    {
        if (pProgress != nullptr) {
            *pProgress = SEARCH_PROGRESS{};
            pProgress->dwPhase = 1;
            pProgress->dwPercent = 40;
            pProgress->ullFilesFound = 7;
            pProgress->dwStatus = dwStatus;
            rvd::CopyWideText(pProgress->szDetail, strDetail);
            if (!strUnreadNote.empty()) {
                pProgress->dwStatus = PROGRESS_STATUS_VOLUME_NOT_READ;
                rvd::CopyWideText(pProgress->szDetail, strUnreadNote);
            }
        }
        if (anStatus != nullptr) {
            anStatus[0] = bCancelled ? 1 : 0;
            anStatus[1] = 0;
        }
    }

    int32_t GetScanNote(int32_t nKind, WCHAR* pszNote, int32_t nChars) override
    {
        if (nKind != SCAN_NOTE_UNREAD_SECTORS)
            return IDelvar::GetScanNote(nKind, pszNote, nChars);
        if (pszNote != nullptr && nChars > 0) {
            const size_t nCopy = std::min(strSectorNote.size(), static_cast<size_t>(nChars) - 1);
            std::copy(strSectorNote.begin(), strSectorNote.begin() + static_cast<std::ptrdiff_t>(nCopy), pszNote);
            pszNote[nCopy] = 0;
        }
        return static_cast<int32_t>(strSectorNote.size());
    }

    int nInits = 0;
    int nSearches = 0;
    bool bLastWasDisk = false;
    bool bLastHadPartition = false;
    int nLastMode = -1;
    int32_t nInitResult = 0;
    int32_t nSearchResult = 0;
    bool bWaitForCancel = false;
    int32_t nResultAfterCancel = DELVAR_CANCELLED;
    DWORD dwStatus = 0;
    std::atomic<bool> bCancelled{false};
    std::u16string strUnreadNote; // the engine's note of a volume it does not read
    std::u16string strDetail;     // the progress record's detail line
    std::u16string strSectorNote; // the engine's note of the sectors it could not read
};

CFakeEngine* g_pFake = nullptr;

void* FakeFactory()
{
    return g_pFake;
}

// Puts a fresh stand-in engine in place for one test and the real one back afterwards.
class ScanFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pFake = &m_engine;
        RegisterModuleFactory(u"Delvar", &FakeFactory);
    }
    void TearDown() override
    {
        RegisterModuleFactory(u"Delvar", nullptr);
        g_pFake = nullptr;
    }
    CFakeEngine m_engine;
};

QTreeWidgetItem* FirstPartitionRow(QTreeWidget* pTree, bool bDiskRow)
{
    for (QTreeWidgetItemIterator it(pTree); *it; ++it) {
        const bool bIsDisk = (*it)->data(2, Qt::UserRole).toBool();
        if (bIsDisk == bDiskRow && (!bDiskRow || !(*it)->data(3, Qt::UserRole).toBool()))
            return *it;
    }
    return nullptr;
}

void Choose(QTreeWidget* pTree, QTreeWidgetItem* pItem)
{
    pTree->clearSelection();
    pTree->setCurrentItem(pItem);
    pItem->setSelected(true);
}

TEST_F(ScanFailureTest, ProgressDialogClosesWithTheEngineStatus)
{
    struct CASE {
        int32_t nSearch;
        int nClosed;
    } aCases[] = {
        {0, 0},
        {DELVAR_CANCELLED, 264},
        {DELVAR_NOTHING_FOUND, 265},
        {DELVAR_NOTHING_FOUND | 0x10000, 265},
        {DELVAR_PARTITION_NOT_FOUND, DELVAR_PARTITION_NOT_FOUND},
        {DELVAR_NOT_INITIALIZED, DELVAR_NOT_INITIALIZED},
    };
    for (const CASE& c : aCases) {
        m_engine.nSearchResult = c.nSearch;
        CSearchFileProgressDlg dlg(&m_engine, nullptr, 1);
        EXPECT_EQ(dlg.Start(), c.nClosed) << std::hex << c.nSearch;
    }
}

TEST_F(ScanFailureTest, ProgressDialogShowsTheEngineProgressAndCancels)
{
    m_engine.bWaitForCancel = true;
    CSearchFileProgressDlg dlg(&m_engine, nullptr, 1);
    QTimer::singleShot(700, &dlg, [&] {
        EXPECT_EQ(dlg.ProgressBar()->value(), 40);
        EXPECT_EQ(dlg.FilesFoundLabel()->text(), "Files found: 7");
        EXPECT_NE(dlg.RemainLabel()->text(), "Calculating...");
        SaveScreenshot(&dlg, "progress-dialog");
        ExpectSkinnedButtonsDrawn(&dlg, "progress dialog");
        ExpectNoSkinKeysShown(&dlg, "progress dialog");
        // The title bar's close button cancels but does not close.
        dlg.close();
        EXPECT_TRUE(dlg.isVisible());
    });
    EXPECT_EQ(dlg.Start(), 264);
    EXPECT_TRUE(m_engine.bCancelled.load());
}

TEST_F(ScanFailureTest, QuickScanThatDoesNotFinishKeepsTheDiskPage)
{
    struct CASE {
        int32_t nSearch;
        bool bMessage;
    } aCases[] = {
        {DELVAR_CANCELLED, false},
        {DELVAR_NOTHING_FOUND, true},
        {DELVAR_PARTITION_NOT_FOUND, true},
        {0x7777, true},
    };
    for (const CASE& c : aCases) {
        m_engine.nSearchResult = c.nSearch;
        CQuickScanWizard wizard;
        QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
        QTreeWidgetItem* pRow = FirstPartitionRow(pTree, false);
        ASSERT_NE(pRow, nullptr);
        Choose(pTree, pRow);
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        EXPECT_EQ(CurrentIndex(&wizard), 0) << std::hex << c.nSearch;
        EXPECT_EQ(!watcher.Texts().isEmpty(), c.bMessage) << std::hex << c.nSearch;
        if (c.nSearch == DELVAR_NOTHING_FOUND) {
            // A quick scan reads a volume through its start only: the message names the searches
            // that read the whole partition.
            EXPECT_EQ(watcher.Texts().value(0), TrMessage(58) + "\n\n" + QuickScanNothingText());
        }
        if (c.nSearch == 0x7777) {
            EXPECT_EQ(watcher.Texts().value(0), TrMessage(7));
        }
        EXPECT_EQ(GetLastScanOutcome().nResult, c.nSearch & 0xFFFF);
    }
}

TEST_F(ScanFailureTest, InitFailureIsShownAndThePageStays)
{
    m_engine.nInitResult = DELVAR_NOT_INITIALIZED;
    CQuickScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pRow = FirstPartitionRow(pTree, false);
    ASSERT_NE(pRow, nullptr);
    Choose(pTree, pRow);
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    EXPECT_EQ(CurrentIndex(&wizard), 0);
    EXPECT_EQ(m_engine.nSearches, 0);
    ASSERT_EQ(watcher.Texts().size(), 1);
    EXPECT_TRUE(watcher.Texts()[0].contains("result store"));
}

TEST_F(ScanFailureTest, ScanModeComesFromTheSelectedRow)
{
    CCompleteScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pDisk = FirstPartitionRow(pTree, true);
    QTreeWidgetItem* pPartition = FirstPartitionRow(pTree, false);
    ASSERT_NE(pDisk, nullptr);
    ASSERT_NE(pPartition, nullptr);
    // The disk row was clicked last, but the partition row is what is selected.
    emit pTree->itemClicked(pDisk, 0);
    Choose(pTree, pPartition);
    int nStep = 1;
    EXPECT_EQ(wizard.DiskPage()->OnNext(nStep), 0);
    EXPECT_EQ(nStep, 2);
    EXPECT_EQ(m_engine.nLastMode, SCAN_MODE_COMPLETE);
    EXPECT_TRUE(m_engine.bLastHadPartition);
    EXPECT_EQ(m_engine.nSearches, 0) << "a complete scan runs on the file-system page";

    Choose(pTree, pDisk);
    wizard.DiskPage()->RawCheckBox()->setChecked(true);
    EXPECT_EQ(wizard.DiskPage()->OnNext(nStep), 0);
    EXPECT_EQ(m_engine.nLastMode, SCAN_MODE_WHOLE_DISK);
    EXPECT_TRUE(m_engine.bLastWasDisk);
    EXPECT_EQ(CPubic::GetGlobalAdvanceSettingData().m_bScanRaw, 1);
    CPubic::GetGlobalAdvanceSettingData().m_bScanRaw = 0;
}

TEST_F(ScanFailureTest, CancelledCompleteScanStaysOnTheFileSystemPage)
{
    m_engine.nSearchResult = DELVAR_CANCELLED;
    CCompleteScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pPartition = FirstPartitionRow(pTree, false);
    ASSERT_NE(pPartition, nullptr);
    Choose(pTree, pPartition);
    wizard.OnNext();
    ASSERT_EQ(CurrentIndex(&wizard), 2);
    wizard.FileSystemPage()->Button(3)->setChecked(true);
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    EXPECT_EQ(CurrentIndex(&wizard), 2);
    EXPECT_TRUE(watcher.Texts().isEmpty());
    EXPECT_EQ(CPubic::GetGlobalAdvanceSettingData().m_nFileSystemType, 3);
    EXPECT_EQ(m_engine.nSearches, 1);
}

TEST_F(ScanFailureTest, CancelledScanIsACancelWhateverTheEngineFoundAfterwards)
{
    // Stopped by the user, the engine went on to list what it had carved, found nothing there,
    // and ended with "nothing found": the user cancelled, and is not told that nothing was found.
    m_engine.bWaitForCancel = true;
    m_engine.nResultAfterCancel = DELVAR_NOTHING_FOUND;
    CCompleteScanWizard wizard;
    QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
    QTreeWidgetItem* pDisk = FirstPartitionRow(pTree, true);
    ASSERT_NE(pDisk, nullptr);
    Choose(pTree, pDisk);
    wizard.DiskPage()->RawCheckBox()->setChecked(true);
    wizard.OnNext();
    ASSERT_EQ(CurrentIndex(&wizard), 2);
    QString strTitleAfterCancel;
    QTimer::singleShot(700, [&] {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pDlg = qobject_cast<CSearchFileProgressDlg*>(pWidget);
            if (pDlg == nullptr || !pDlg->isVisible())
                continue;
            pDlg->CancelClick();
            QTest::qWait(600);
            strTitleAfterCancel = pDlg->TitleLabel()->text();
        }
    });
    CMessageBoxWatcher watcher;
    wizard.OnNext();
    EXPECT_EQ(strTitleAfterCancel, CSearchFileProgressDlg::CancellingText()) << "the dialog says it is stopping";
    EXPECT_EQ(CurrentIndex(&wizard), 2);
    EXPECT_TRUE(watcher.Texts().isEmpty()) << watcher.Texts().join("|").toStdString();
    EXPECT_EQ(GetLastScanOutcome().nResult, 264);
    CPubic::GetGlobalAdvanceSettingData().m_bScanRaw = 0;
}

TEST_F(ScanFailureTest, ScanThatListsNothingSaysWhy)
{
    // A scan whose file systems were found and read but hold no file says so, not "nothing found".
    const std::u16string strEmpty = u"The file systems found were read and hold no file.";
    // Nothing found without the raw search names it: a card formatted over its photos holds them.
    struct CASE {
        DWORD dwStatus;
        bool bRaw;
        QString strText;
    } aCases[] = {
        {PROGRESS_STATUS_BLOCK_SCAN_OFF, false, BlockScanOffText()},
        {PROGRESS_STATUS_EMPTY_FILE_SYSTEMS, false, QString::fromStdU16String(strEmpty)},
        {0, false, TrMessage(58) + "\n\n" + RawSearchOfferText()},
        {0, true, TrMessage(58)},
    };
    for (const CASE& c : aCases) {
        m_engine.nSearchResult = DELVAR_NOTHING_FOUND;
        m_engine.dwStatus = c.dwStatus;
        m_engine.strDetail = c.dwStatus == PROGRESS_STATUS_EMPTY_FILE_SYSTEMS ? strEmpty : u"";
        CCompleteScanWizard wizard;
        QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
        QTreeWidgetItem* pDisk = FirstPartitionRow(pTree, true);
        ASSERT_NE(pDisk, nullptr);
        Choose(pTree, pDisk);
        wizard.DiskPage()->RawCheckBox()->setChecked(c.bRaw);
        wizard.OnNext();
        ASSERT_EQ(CurrentIndex(&wizard), 2);
        CMessageBoxWatcher watcher;
        wizard.OnNext();
        EXPECT_EQ(CurrentIndex(&wizard), 2);
        ASSERT_EQ(watcher.Texts().size(), 1);
        EXPECT_EQ(watcher.Texts()[0], c.strText);
        EXPECT_EQ(GetLastScanOutcome().nResult, 265);
        EXPECT_EQ(GetLastScanOutcome().bBlockScanOff, c.dwStatus == PROGRESS_STATUS_BLOCK_SCAN_OFF);
    }
    CPubic::GetGlobalAdvanceSettingData().m_bScanRaw = 0;
}

// A disk or partition gone since the list was read: the message names the way out the page has
// (Cancel, then a new scan, whose list is read anew), and that way out is there.
TEST_F(ScanFailureTest, VanishedDiskOrPartitionNamesAWayOutThePageHas)
{
    const struct {
        int32_t nInit;
        int32_t nSearch;
        bool bDiskRow;
    } cases[] = {
        {DELVAR_PARTITION_NOT_FOUND, 0, false}, // on Next of the disk page
        {DELVAR_DEVICE_NOT_FOUND, 0, true},
        {0, DELVAR_PARTITION_NOT_FOUND, false}, // when the scan of the file-system page starts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.nInit << " " << c.nSearch);
        m_engine.nInitResult = c.nInit;
        m_engine.nSearchResult = c.nSearch;
        CCompleteScanWizard wizard;
        wizard.show();
        QTreeWidget* pTree = wizard.DiskPage()->DiskTree();
        QTreeWidgetItem* pRow = FirstPartitionRow(pTree, c.bDiskRow);
        ASSERT_NE(pRow, nullptr);
        Choose(pTree, pRow);
        QStringList listTexts;
        {
            CMessageBoxWatcher watcher;
            wizard.OnNext();
            if (c.nSearch != 0) {
                ASSERT_EQ(CurrentIndex(&wizard), 2);
                wizard.FileSystemPage()->Button(3)->setChecked(true);
                wizard.OnNext();
                EXPECT_EQ(CurrentIndex(&wizard), 2);
            } else {
                EXPECT_EQ(CurrentIndex(&wizard), 0);
            }
            listTexts = watcher.Texts();
        }
        ASSERT_EQ(listTexts.size(), 1);
        EXPECT_FALSE(listTexts[0].contains("Refresh")) << "no page has a Refresh control";
        EXPECT_TRUE(listTexts[0].contains("Click Cancel and start the scan again")) << listTexts[0].toStdString();
        // Cancel is on the page and ends the wizard, back to the main window.
        CImagePushButton* pCancel = wizard.Button(CWizard::BTN_CANCEL);
        ASSERT_NE(pCancel, nullptr);
        EXPECT_TRUE(pCancel->isVisible() && pCancel->isEnabled());
        QSignalSpy finished(&wizard, &CWizard::WizardPageFinish);
        emit pCancel->released();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(wizard.isVisible());
    }
}

// A volume whose file system the engine does not read is named to the user, in place of "no files
// found" when that is all the scan met, and beside the results when it found others.
TEST_F(ScanFailureTest, UnreadVolumeIsNamedNotReportedEmpty)
{
    const std::u16string strNote =
        u"The volume at sector 2048 of disk 1 is exFAT, which Ravendo does not read: none of its "
        u"files are listed.";
    m_engine.strUnreadNote = strNote;
    for (const int32_t nResult : {DELVAR_NOTHING_FOUND, DELVAR_SUCCESS}) {
        m_engine.nSearchResult = nResult;
        CMessageBoxWatcher watcher;
        EXPECT_EQ(nResult, RunScanAndReport(&m_engine, nullptr, 1));
        ASSERT_EQ(1, watcher.Texts().size()) << watcher.Texts().join("|").toStdString();
        EXPECT_EQ(QString::fromStdU16String(strNote), watcher.Texts()[0]);
        EXPECT_EQ(QString::fromStdU16String(strNote), GetLastScanOutcome().strUnreadNote);
    }
}

// A scan that met unreadable sectors says so when it ends, whatever it found, and keeps it for
// the result page; a note longer than the first buffer is read whole. A cancelled scan says
// nothing more than that it was cancelled.
TEST_F(ScanFailureTest, UnreadableSectorsAreToldAtTheEndOfTheScan)
{
    std::u16string strNote = u"Disk 1 (USB stick): 24 sectors in 3 stretches could not be read and were taken as "
                             u"zeros. Folders whose names lay there are listed as DIR0, DIR1, ... or not at all.";
    while (strNote.size() < 5000)
        strNote += u" And more.";
    m_engine.strSectorNote = strNote + u"\n";
    struct CASE {
        int32_t nSearch;
        int nResult;
        QStringList listTexts;
    } aCases[] = {
        {DELVAR_SUCCESS, 0, {QString::fromStdU16String(strNote)}},
        {DELVAR_NOTHING_FOUND,
         265,
         {QString::fromStdU16String(strNote), TrMessage(58) + "\n\n" + RawSearchOfferText()}},
        {DELVAR_CANCELLED, 264, {}},
    };
    for (const CASE& c : aCases) {
        m_engine.nSearchResult = c.nSearch;
        CMessageBoxWatcher watcher;
        EXPECT_EQ(c.nResult, RunScanAndReport(&m_engine, nullptr, 1));
        EXPECT_EQ(c.listTexts, watcher.Texts());
        EXPECT_EQ(QString::fromStdU16String(strNote), GetLastScanOutcome().strUnreadSectorNote);
    }
    m_engine.strSectorNote.clear();
    m_engine.nSearchResult = DELVAR_SUCCESS;
    CMessageBoxWatcher watcher;
    EXPECT_EQ(0, RunScanAndReport(&m_engine, nullptr, 1));
    EXPECT_TRUE(watcher.Texts().isEmpty()) << watcher.Texts().join("|").toStdString();
    EXPECT_TRUE(GetLastScanOutcome().strUnreadSectorNote.isEmpty());
}

} // namespace
