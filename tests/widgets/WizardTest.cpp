// Page flow of the wizard: hooks that refuse, skip and fail, the button row, and every way out
// (Back on the first page, Cancel, Finish, the title bar), each of which must hand control back
// to the owner through WizardPageFinish.
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "ImagePushButton.h"
#include "Wizard.h"
#include "WizardPage.h"

namespace {

// Records hook calls in order across all pages of one wizard.
struct CALL_LOG {
    QStringList listCalls;
};

// Page double. Each hook logs its name and the page number and returns a result the test sets
// beforehand; the tests below use 0 to let the wizard go on and 1 to refuse or fail.
class CTestPage : public CWizardPage {
public:
    CTestPage(int nNumber, CALL_LOG& log) : m_nNumber(nNumber), m_log(log) {}
    int Initialize() override { return Record("init", m_nInitResult); }
    // The step is written before returning, so the wizard moves that many pages forward. The
    // default is 1.
    int OnNext(int& nStep) override
    {
        nStep = m_nStep;
        return Record("next", m_nNextResult);
    }
    int OnBack() override { return Record("back", m_nBackResult); }
    int OnCancel() override { return Record("cancel", m_nCancelResult); }

    // Gives the page test access to the shared destination path that CWizardPage keeps behind
    // protected accessors.
    static void SetSharedDstPath(const QString& strPath) { SetDstPath(strPath); }
    static QString SharedDstPath() { return GetDstPath(); }

    int m_nInitResult = 0;
    int m_nNextResult = 0;
    int m_nBackResult = 0;
    int m_nCancelResult = 0;
    int m_nStep = 1;

private:
    // Appends an entry such as "next:0" and returns the result unchanged.
    int Record(const char* pszHook, int nResult)
    {
        m_log.listCalls << QString("%1:%2").arg(pszHook).arg(m_nNumber);
        return nResult;
    }
    int m_nNumber;
    // A reference, so the log must outlive the page. In the fixture m_log is declared before
    // m_pWizard and is therefore destroyed after it.
    CALL_LOG& m_log;
};

class WizardTest : public ::testing::Test {
protected:
    // Pages are numbered from 0 in the order they are added. The spy is attached before Start, so
    // any finish emitted during start would also be counted. Start initialises page 0, which puts
    // init:0 in the log.
    void Build(int nPages)
    {
        m_pWizard = std::make_unique<CWizard>();
        for (int i = 0; i < nPages; ++i) {
            m_vecPages.push_back(new CTestPage(i, m_log));
            m_pWizard->AddPage(m_vecPages.back());
        }
        m_pSpy = std::make_unique<QSignalSpy>(m_pWizard.get(), SIGNAL(WizardPageFinish()));
        m_pWizard->Start();
    }
    // The page on show is the current index of the wizard's QStackedWidget.
    int Current() const { return m_pWizard->findChild<QStackedWidget*>()->currentIndex(); }
    CImagePushButton* Button(int nID) const
    {
        // The buttons are the wizard's direct image-button children, in ID order.
        const auto listButtons = m_pWizard->findChildren<CImagePushButton*>(QString(), Qt::FindDirectChildrenOnly);
        // at(nID - 1) treats the button IDs as counted from 1.
        return listButtons.at(nID - 1);
    }
    // Returns the log and clears it, so each check sees only the calls made since the last take.
    QStringList TakeCalls()
    {
        QStringList listCalls = m_log.listCalls;
        m_log.listCalls.clear();
        return listCalls;
    }

    CALL_LOG m_log;
    std::unique_ptr<CWizard> m_pWizard;
    std::vector<CTestPage*> m_vecPages;
    // Counts WizardPageFinish, the signal each way out must emit exactly once.
    std::unique_ptr<QSignalSpy> m_pSpy;
};

TEST_F(WizardTest, BuildsSkinnedDialogWithFinishHidden)
{
    Build(2);
    EXPECT_EQ(m_pWizard->objectName(), "BorderImage");
    EXPECT_EQ(m_pWizard->windowTitle(), "Ravendo");
    EXPECT_FALSE(m_pWizard->windowIcon().isNull());
    // Exactly four image buttons sit directly under the wizard, one for each ID from BTN_BACK to
    // BTN_FINISH.
    ASSERT_EQ(m_pWizard->findChildren<CImagePushButton*>(QString(), Qt::FindDirectChildrenOnly).size(), 4);
    for (int nID = CWizard::BTN_BACK; nID <= CWizard::BTN_FINISH; ++nID) {
        EXPECT_EQ(Button(nID)->size(), QSize(96, 30)) << "button " << nID;
        EXPECT_FALSE(Button(nID)->icon().isNull());
    }
    EXPECT_FALSE(Button(CWizard::BTN_BACK)->isHidden());
    EXPECT_FALSE(Button(CWizard::BTN_NEXT)->isHidden());
    EXPECT_FALSE(Button(CWizard::BTN_CANCEL)->isHidden());
    EXPECT_TRUE(Button(CWizard::BTN_FINISH)->isHidden());
    // Start initialises only the first page.
    EXPECT_EQ(TakeCalls(), QStringList{"init:0"});
}

TEST_F(WizardTest, NextWalksForwardAndHidesBackAndNextOnLastPage)
{
    Build(3);
    TakeCalls();
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 1);
    // Next first asks the current page, then initialises the page it moves to.
    EXPECT_EQ(TakeCalls(), (QStringList{"next:0", "init:1"}));
    EXPECT_FALSE(Button(CWizard::BTN_NEXT)->isHidden());

    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 2);
    // On the last page both Back and Next are hidden.
    EXPECT_TRUE(Button(CWizard::BTN_BACK)->isHidden());
    EXPECT_TRUE(Button(CWizard::BTN_NEXT)->isHidden());
}

TEST_F(WizardTest, RefusedNextStaysOnPage)
{
    Build(3);
    // A nonzero OnNext result refuses: the page does not change and no Initialize runs.
    m_vecPages[0]->m_nNextResult = 1;
    TakeCalls();
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(TakeCalls(), QStringList{"next:0"});
}

TEST_F(WizardTest, StepTwoSkipsAPageAndBackReturnsToTheSetter)
{
    Build(4);
    // A step of 2 jumps from page 0 to page 2, so page 1 is never initialised. Back then returns
    // straight to page 0, the page that set the step.
    m_vecPages[0]->m_nStep = 2;
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 2);
    m_pWizard->OnBack();
    EXPECT_EQ(Current(), 0);
    EXPECT_FALSE(m_log.listCalls.contains("init:1"));
    EXPECT_EQ(m_pSpy->count(), 0);
}

TEST_F(WizardTest, NextNeverStepsPastTheLastPage)
{
    Build(3);
    // A step of 5 from page 0 stops at the last page, index 2.
    m_vecPages[0]->m_nStep = 5;
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 2);
    EXPECT_TRUE(Button(CWizard::BTN_NEXT)->isHidden());

    // A last page that shows Next again does not lead anywhere, nor is it asked to leave.
    m_pWizard->ShowButton(CWizard::BTN_NEXT);
    TakeCalls();
    // With Next shown again on the last page, OnNext neither moves nor calls the page's OnNext.
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 2);
    EXPECT_TRUE(TakeCalls().isEmpty());

    // The history holds only pages that exist: one Back returns to the first page.
    m_pWizard->OnBack();
    // Only page 0 is behind page 2, so one Back reaches it without finishing.
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(m_pSpy->count(), 0);
}

TEST_F(WizardTest, FailedInitializeGoesBackThroughTheNewPagesOnBack)
{
    Build(3);
    // Page 1 fails its Initialize, so the wizard calls that page's OnBack and returns to page 0
    // without finishing.
    m_vecPages[1]->m_nInitResult = 1;
    TakeCalls();
    m_pWizard->OnNext();
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(TakeCalls(), (QStringList{"next:0", "init:1", "back:1"}));
    EXPECT_EQ(m_pSpy->count(), 0);
}

TEST_F(WizardTest, BackFromLastPageShowsNextButNotBack)
{
    Build(2);
    m_pWizard->OnNext();
    m_pWizard->OnBack();
    EXPECT_EQ(Current(), 0);
    // Back from the second of two pages shows Next again and hides Back on the first page.
    EXPECT_FALSE(Button(CWizard::BTN_NEXT)->isHidden());
    EXPECT_TRUE(Button(CWizard::BTN_BACK)->isHidden());
}

TEST_F(WizardTest, RefusedBackStays)
{
    Build(3);
    m_pWizard->OnNext();
    // A refused OnBack keeps the wizard on page 1.
    m_vecPages[1]->m_nBackResult = 1;
    m_pWizard->OnBack();
    EXPECT_EQ(Current(), 1);
}

TEST_F(WizardTest, BackOnFirstPageFinishes)
{
    Build(3);
    m_pWizard->show();
    // The first page has nowhere to go back to, so Back ends the wizard: it emits the finish
    // signal and hides, while page 0 stays current.
    m_pWizard->OnBack();
    EXPECT_EQ(m_pSpy->count(), 1);
    EXPECT_FALSE(m_pWizard->isVisible());
    EXPECT_EQ(Current(), 0);
}

TEST_F(WizardTest, CancelAsksThePageThenEveryPageBackAndFinishes)
{
    Build(4);
    m_pWizard->show();
    m_pWizard->OnNext();
    m_pWizard->OnNext();
    TakeCalls();
    // Cancel asks the current page, then calls OnBack on each page from the current one down to
    // page 1, then finishes. Page 0's OnBack is never called.
    m_pWizard->OnCancel();
    EXPECT_EQ(TakeCalls(), (QStringList{"cancel:2", "back:2", "back:1"}));
    EXPECT_EQ(m_pSpy->count(), 1);
    EXPECT_FALSE(m_pWizard->isVisible());
    EXPECT_EQ(Current(), 0);

    // The wizard starts over from its first page: one Back now finishes again.
    m_pWizard->OnBack();
    // After finishing, the wizard is back on page 0, so one Back finishes again and the count
    // reaches 2.
    EXPECT_EQ(m_pSpy->count(), 2);
}

TEST_F(WizardTest, CancelRefusedByThePageStays)
{
    Build(3);
    m_pWizard->show();
    m_pWizard->OnNext();
    // A refused cancel leaves the page and the visibility as they were and sends no finish.
    m_vecPages[1]->m_nCancelResult = 1;
    m_pWizard->OnCancel();
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(m_pSpy->count(), 0);
    EXPECT_TRUE(m_pWizard->isVisible());
}

TEST_F(WizardTest, RefusedBackStopsTheUnwindingOnThatPage)
{
    Build(4);
    m_pWizard->show();
    m_pWizard->OnNext();
    m_pWizard->OnNext();
    // Page 1 refuses its back during the unwinding, so the wizard stops on page 1, still visible
    // and unfinished, after page 2's back has already run.
    m_vecPages[1]->m_nBackResult = 1;
    TakeCalls();
    m_pWizard->OnCancel();
    EXPECT_EQ(TakeCalls(), (QStringList{"cancel:2", "back:2", "back:1"}));
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(m_pSpy->count(), 0);
    EXPECT_TRUE(m_pWizard->isVisible());

    // Page 3 now refuses its back, so Finish stops at once on page 3 without calling OnCancel.
    m_vecPages[3]->m_nBackResult = 1;
    m_pWizard->OnNext();
    m_pWizard->OnNext();
    TakeCalls();
    m_pWizard->OnFinish();
    EXPECT_EQ(TakeCalls(), QStringList{"back:3"});
    EXPECT_EQ(Current(), 3);
    EXPECT_EQ(m_pSpy->count(), 0);
}

TEST_F(WizardTest, CancelOnLastPageOnlyAsksThatPage)
{
    Build(2);
    m_pWizard->show();
    m_pWizard->OnNext();
    TakeCalls();
    // On the last page Cancel only asks that page. Even when the page agrees, the wizard does not
    // unwind, hide or finish.
    m_pWizard->OnCancel();
    EXPECT_EQ(TakeCalls(), QStringList{"cancel:1"});
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(m_pSpy->count(), 0);
    EXPECT_TRUE(m_pWizard->isVisible());
}

TEST_F(WizardTest, FinishUnwindsWithoutAskingCancel)
{
    Build(3);
    m_pWizard->show();
    m_pWizard->OnNext();
    m_pWizard->OnNext();
    TakeCalls();
    m_pWizard->OnFinish();
    // Finish skips OnCancel and calls OnBack from the current page down to page 1.
    EXPECT_EQ(TakeCalls(), (QStringList{"back:2", "back:1"}));
    EXPECT_EQ(m_pSpy->count(), 1);
    EXPECT_FALSE(m_pWizard->isVisible());
}

TEST_F(WizardTest, TitleBarCloseActsAsCancel)
{
    Build(3);
    m_pWizard->show();
    m_pWizard->OnNext();
    m_vecPages[1]->m_nCancelResult = 1;
    // Closing from the title bar goes through the cancel path, so a page that refuses keeps the
    // window open.
    m_pWizard->close();
    EXPECT_TRUE(m_pWizard->isVisible());
    EXPECT_EQ(m_pSpy->count(), 0);

    m_vecPages[1]->m_nCancelResult = 0;
    TakeCalls();
    // When the page agrees, close cancels, unwinds and finishes, just as OnCancel does.
    m_pWizard->close();
    EXPECT_EQ(TakeCalls(), (QStringList{"cancel:1", "back:1"}));
    EXPECT_FALSE(m_pWizard->isVisible());
    EXPECT_EQ(m_pSpy->count(), 1);
}

TEST_F(WizardTest, TitleBarCloseOnLastPage)
{
    Build(2);
    m_pWizard->show();
    m_pWizard->OnNext();
    // While the last page still works, closing is its cancel: the page decides.
    TakeCalls();
    // On the last page close asks only that page's OnCancel and leaves the window shown.
    m_pWizard->close();
    EXPECT_EQ(TakeCalls(), QStringList{"cancel:1"});
    EXPECT_TRUE(m_pWizard->isVisible());

    // Once it offers only Finish, closing finishes and the owner gets the wizard back.
    m_pWizard->HideButton(CWizard::BTN_CANCEL);
    m_pWizard->ShowButton(CWizard::BTN_FINISH);
    // With Cancel hidden and Finish shown, close is treated as Finish: the wizard hides and emits
    // once.
    m_pWizard->close();
    EXPECT_FALSE(m_pWizard->isVisible());
    EXPECT_EQ(m_pSpy->count(), 1);
}

TEST_F(WizardTest, EscapeNeverCloses)
{
    Build(2);
    m_pWizard->show();
    // Neither key closes the wizard or moves it off the first page.
    QTest::keyClick(m_pWizard.get(), Qt::Key_Escape);
    QTest::keyClick(m_pWizard.get(), Qt::Key_Return);
    EXPECT_TRUE(m_pWizard->isVisible());
    EXPECT_EQ(m_pSpy->count(), 0);
    EXPECT_EQ(Current(), 0);
}

TEST_F(WizardTest, ButtonsDriveTheSlotsThroughReleased)
{
    Build(3);
    m_pWizard->show();
    // (48, 15) is the centre of a 96 x 30 button. A full click releases the button, and
    // CImagePushButton emits released on mouse release, which drives the slot.
    QTest::mouseClick(Button(CWizard::BTN_NEXT), Qt::LeftButton, Qt::NoModifier, QPoint(48, 15));
    EXPECT_EQ(Current(), 1);
    QTest::mouseClick(Button(CWizard::BTN_BACK), Qt::LeftButton, Qt::NoModifier, QPoint(48, 15));
    EXPECT_EQ(Current(), 0);
    QTest::mouseClick(Button(CWizard::BTN_CANCEL), Qt::LeftButton, Qt::NoModifier, QPoint(48, 15));
    EXPECT_EQ(m_pSpy->count(), 1);
}

TEST_F(WizardTest, ButtonOperationsIgnoreInvalidIdsAndKeepImages)
{
    Build(2);
    // An unchanged cacheKey after disabling shows that the button kept its icon.
    const qint64 nIconKey = Button(CWizard::BTN_BACK)->icon().cacheKey();
    m_pWizard->SetButtonStatus(CWizard::BTN_BACK, false);
    EXPECT_FALSE(Button(CWizard::BTN_BACK)->isEnabled());
    EXPECT_EQ(Button(CWizard::BTN_BACK)->icon().cacheKey(), nIconKey);

    // The values -1, 0 and 5 fall outside the four button IDs. Every operation on them must leave
    // the real buttons as they were.
    for (signed char cID : {static_cast<signed char>(-1), static_cast<signed char>(0), static_cast<signed char>(5)}) {
        m_pWizard->ShowButton(cID);
        m_pWizard->HideButton(cID);
        m_pWizard->SetButtonStatus(cID, false);
        m_pWizard->SetButtonText(cID, "x");
    }
    EXPECT_TRUE(Button(CWizard::BTN_FINISH)->isHidden());
    EXPECT_FALSE(Button(CWizard::BTN_NEXT)->isHidden());
    m_pWizard->ShowButton(CWizard::BTN_FINISH);
    EXPECT_FALSE(Button(CWizard::BTN_FINISH)->isHidden());
    m_pWizard->SetButtonText(CWizard::BTN_FINISH, "Done");
    EXPECT_EQ(Button(CWizard::BTN_FINISH)->text(), "Done");
}

TEST_F(WizardTest, NullPageAndEmptyWizardAreIgnored)
{
    CWizard wizard;
    QSignalSpy spy(&wizard, SIGNAL(WizardPageFinish()));
    // A null page is expected to be ignored, so Start and every navigation call on the empty
    // wizard emit no finish.
    wizard.AddPage(nullptr);
    wizard.Start();
    wizard.OnNext();
    wizard.OnBack();
    wizard.OnCancel();
    wizard.OnFinish();
    EXPECT_EQ(spy.count(), 0);
}

TEST(WizardPageTest, ConstructingAPageClearsTheSharedDestination)
{
    CALL_LOG log;
    CTestPage::SetSharedDstPath("/srv/recovered");
    EXPECT_EQ(CTestPage::SharedDstPath(), "/srv/recovered");
    // Constructing any page empties the path shared by all pages, so a new page starts with no
    // destination.
    CTestPage page(0, log);
    EXPECT_TRUE(CTestPage::SharedDstPath().isEmpty());
}

} // namespace
