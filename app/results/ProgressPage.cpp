/*
 * Runs the module's copy-out on a worker thread and, from a half-second timer on the GUI thread,
 * mirrors its progress into the bar, the two clock labels and a text browser. The worker side
 * writes into m_Progress, reads the cancel word in m_adwFlags, and hands message lines to a static
 * callback. The callback queues those lines in m_vecMessages under m_pLock, and each tick moves
 * them into the browser. Initialize builds the browser, lock, timer and thread for one run, and
 * FreeRun tears them down, stopping the thread first. Once the state reads finished, the tick
 * joins the thread and ShowEnd writes the summary and the links that OnAnchorClicked will honour.
 */
#include "ProgressPage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "ModuleLoader.h"
#include "Pubic.h"
#include "Time.h"
#include "UIRoutines.h"
#include "Charset.h"
#include "WideText.h"
#include "Wizard.h"

namespace {

// Period of the refresh: twice a second the bar, the elapsed and remaining labels and the queued
// message lines are brought up to date.
constexpr int POLL_INTERVAL_MS = 500;

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("ProgressPage", pszText);
}

// The record and the flags are shared with the copying thread without a lock; single aligned
// words, read and written whole.
DWORD LoadWord(const DWORD& dw)
{
    // An acquire load, so the reads this thread makes after it are not moved ahead of it; the word
    // is read whole, never torn.
    return __atomic_load_n(&dw, __ATOMIC_ACQUIRE);
}

} // namespace

// Body of the worker thread. Only the low 16 bits of the module's result are kept, so 0x00010005
// is stored as 5. Without a module, m_nResult keeps the TESSARY_OK it was built with.
void CExecThread::run()
{
    if (m_pTessary != nullptr)
        m_nResult = m_pTessary->Run(TESSARY_RUN_COPY) & 0xFFFF;
}

// Builds the frame with the bar above a row of two caption/value pairs; Initialize later appends
// the text browser below that row. Go by the captions, not the names: labelElapsedTime shows
// "Remaining Time:". ElapsedTimeLabel and LeftTimeLabel are the values UpdateProgress rewrites.
void Ui_ProgressPage::setupUi(QWidget* pPage)
{
    pPage->setObjectName("ProgressPage");
    pPage->resize(760, 518);
    pPage->setMinimumSize(760, 518);
    pPage->setWindowTitle(Tr("WizardPage"));
    verticalLayout_2 = new QVBoxLayout(pPage);
    verticalLayout_2->setObjectName("verticalLayout_2");
    frame = new QFrame(pPage);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    verticalLayout_2->addWidget(frame);
    verticalLayout = new QVBoxLayout(frame);
    verticalLayout->setObjectName("verticalLayout");
    progressBar = new QProgressBar(frame);
    progressBar->setObjectName("progressBar");
    progressBar->setValue(0);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setTextVisible(true);
    progressBar->setInvertedAppearance(false);
    progressBar->setTextDirection(QProgressBar::TopToBottom);
    verticalLayout->addWidget(progressBar);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    labelTotalTime = new QLabel(Tr("ElapsedTime:"), frame);
    labelTotalTime->setObjectName("labelTotalTime");
    ElapsedTimeLabel = new QLabel(Tr("00:00:00"), frame);
    ElapsedTimeLabel->setObjectName("ElapsedTimeLabel");
    labelElapsedTime = new QLabel(Tr("Remaining Time:"), frame);
    labelElapsedTime->setObjectName("labelElapsedTime");
    LeftTimeLabel = new QLabel(Tr("00:00:00"), frame);
    LeftTimeLabel->setObjectName("LeftTimeLabel");
    for (QLabel* pLabel : {labelTotalTime, ElapsedTimeLabel, labelElapsedTime, LeftTimeLabel})
        pLabel->setStyleSheet("color: rgb(184, 191, 157);");
    horizontalLayout->addWidget(labelTotalTime);
    horizontalLayout->addWidget(ElapsedTimeLabel);
    // Fixed 230-pixel gap between the elapsed pair and the remaining pair.
    horizontalLayout->addItem(new QSpacerItem(230, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout->addWidget(labelElapsedTime);
    horizontalLayout->addWidget(LeftTimeLabel);
    verticalLayout->addLayout(horizontalLayout);
}

// Only builds the widgets; no run starts until Initialize. The frame is renamed so that the ID
// selector paints the background on this frame alone. A bare QFrame selector would also reach the
// text browser, which is itself a QFrame.
CProgressPage::CProgressPage(CWizard* pWizard)
    : CWizardPage(pWizard), m_pWizard(pWizard), m_pTessary(nullptr), m_pThread(nullptr), m_pTimer(nullptr),
      m_pTextBrowser(nullptr), m_pLock(nullptr), m_Progress{}, m_adwFlags{0, 0}, m_ullStartTick(0),
      m_nRunResult(TESSARY_OK), m_bEndShown(false)
{
    setupUi(this);
    frame->setObjectName("progresspage");
    frame->setStyleSheet(QString("QFrame#progresspage{border-image: url(%1);}")
                             .arg(CPubic::GetIniParser().GetImagePath("Page_BGImage")));
    progressBar->setStyleSheet("QProgressBar::chunk {background-color: #05B8CC;width: 16px;}");
}

// The copy thread is joined before the lock and the message queue are touched. Lines still queued
// are moved into the browser, and only then does FreeRun delete the browser and the lock.
CProgressPage::~CProgressPage()
{
    // The copy stops and its thread ends before anything it writes to goes away.
    StopThread();
    if (m_pLock != nullptr && m_pTextBrowser != nullptr) {
        QMutexLocker lock(m_pLock);
        for (const QString& strLine : m_vecMessages)
            m_pTextBrowser->append(QString("<span>%1</span>").arg(strLine.toHtmlEscaped()));
        m_vecMessages.clear();
    }
    FreeRun();
}

// Raises the cancel word, blocks until run() returns, and keeps its result in m_nRunResult. Does
// nothing without a thread. After a finished run the flag is raised too, but the thread is already
// at its end.
void CProgressPage::StopThread()
{
    if (m_pThread == nullptr)
        return;
    __atomic_store_n(&m_adwFlags[TESSARY_FLAG_CANCEL], 1u, __ATOMIC_RELEASE);
    m_pThread->wait();
    // Read only after wait(), so the worker's write of the result is complete.
    m_nRunResult = m_pThread->Result();
    delete m_pThread;
    m_pThread = nullptr;
}

// The thread goes first because it writes into m_Progress and may call back into the lock. Next
// goes the timer, so no further UpdateProgress runs, then the browser and the lock. Every pointer
// is reset to null, so a second call is harmless.
void CProgressPage::FreeRun()
{
    StopThread();
    delete m_pTimer;
    m_pTimer = nullptr;
    delete m_pTextBrowser;
    m_pTextBrowser = nullptr;
    delete m_pLock;
    m_pLock = nullptr;
}

uint64_t CProgressPage::TickNow() const
{
    return rvd::GetTickCount64();
}

int CProgressPage::Initialize()
{
    // Clears whatever a previous visit left behind (Back then Next again), so two threads or two
    // browsers never exist at once.
    FreeRun();
    m_vecMessages.clear();
    m_strRecoveryPath.clear();
    m_strReportPath.clear();
    m_nRunResult = TESSARY_OK;
    m_bEndShown = false;

    m_pTextBrowser = new QTextBrowser(frame);
    m_pTextBrowser->setObjectName("textBrowser");
    verticalLayout->addWidget(m_pTextBrowser);
    // Links are not followed inside the browser; each click goes through anchorClicked to
    // OnAnchorClicked, which opens only the paths of this run.
    m_pTextBrowser->setOpenLinks(false);
    m_pTextBrowser->setOpenExternalLinks(false);
    m_pTextBrowser->clear();
    m_pTextBrowser->show();
    connect(m_pTextBrowser, SIGNAL(anchorClicked(const QUrl&)), this, SLOT(OnAnchorClicked(const QUrl&)));

    // A stale finished state from an earlier run would otherwise end this one at the first tick.
    std::memset(&m_Progress, 0, sizeof(m_Progress));
    m_adwFlags[0] = m_adwFlags[1] = 0;
    progressBar->setValue(0);
    // Drops a "Nothing was recovered" or similar text left from a previous run, so the percentage
    // shows again.
    progressBar->resetFormat();
    ElapsedTimeLabel->setText("00:00:00");
    LeftTimeLabel->setText("00:00:00");

    // The lock exists before the module gets the message callback, so OnRecoveryMessage finds it
    // from the first line on.
    m_pLock = new QMutex();
    m_pTimer = new QTimer(this);
    connect(m_pTimer, SIGNAL(timeout()), this, SLOT(UpdateProgress()));
    m_pTimer->start(POLL_INTERVAL_MS);
    m_ullStartTick = TickNow();

    m_pTessary = static_cast<ITessary*>(CreateModuleInstance(u"Tessary"));
    // The timer keeps ticking here, so the elapsed clock runs on; only Finish is offered.
    if (m_pTessary == nullptr) {
        // Nothing can run: say so and let the user leave, instead of waiting for an end that
        // never comes (Cancel on the last page only asks a running copy to stop).
        m_pTextBrowser->append(
            QString("<span>%1</span>")
                .arg(Tr("The copy-out module could not be loaded: no file was copied.").toHtmlEscaped()));
        progressBar->setFormat(Tr("Nothing was recovered"));
        if (m_pWizard != nullptr) {
            m_pWizard->ShowButton(CWizard::BTN_FINISH);
            m_pWizard->HideButton(CWizard::BTN_CANCEL);
        }
        return 0;
    }
    std::memset(&m_Progress, 0, sizeof(m_Progress));
    m_adwFlags[0] = m_adwFlags[1] = 0;
    // The module writes into m_Progress and reads m_adwFlags, both members of this page. The
    // thread is joined in StopThread before either can go away.
    m_pTessary->SetProgressSink(&m_Progress, m_adwFlags);
    m_pTessary->SetMessageCallback(&CProgressPage::OnRecoveryMessage, this);
    // Sink and callback are set before the thread starts, so the first progress write already
    // lands in the record.
    m_pThread = new CExecThread(m_pTessary);
    m_pThread->start(QThread::InheritPriority);
    return 0;
}

int CProgressPage::OnNext(int&)
{
    return 1;
}

// Ends the run, joining its thread, and restores the buttons of the page before: Back enabled,
// Next and Cancel shown, Finish hidden.
int CProgressPage::OnBack()
{
    FreeRun();
    if (m_pWizard != nullptr) {
        m_pWizard->SetButtonStatus(CWizard::BTN_BACK, true);
        m_pWizard->HideButton(CWizard::BTN_FINISH);
        m_pWizard->ShowButton(CWizard::BTN_NEXT);
        m_pWizard->ShowButton(CWizard::BTN_CANCEL);
    }
    return 0;
}

// Only asks for a stop. The page still waits for the state to read finished, and at that point
// UpdateProgress joins the thread and shows the end.
int CProgressPage::OnCancel()
{
    __atomic_store_n(&m_adwFlags[TESSARY_FLAG_CANCEL], 1u, __ATOMIC_RELEASE);
    return 0;
}

// Whole seconds only; the milliseconds are dropped. For example, 3,725,400 ms is 3725 s, which
// prints as "01:02:05". At 100 hours the result is "100:00:00".
QString CProgressPage::FormatDuration(uint64_t ullMSecs)
{
    const uint64_t ullSeconds = ullMSecs / 1000;
    return QString::asprintf("%02llu:%02llu:%02llu", static_cast<unsigned long long>(ullSeconds / 3600),
                             static_cast<unsigned long long>((ullSeconds % 3600) / 60),
                             static_cast<unsigned long long>(ullSeconds % 60));
}

// Scales the elapsed time by what is left over what is done, in 100 ms steps. Example: 60,000 ms
// at 25% gives 600*75/25 = 1800 steps, which is 180,000 ms. At 0% there is no rate yet and at 100%
// nothing is left, so both return 0.
uint64_t CProgressPage::RemainingMSecs(uint64_t ullElapsed, uint32_t nPercent)
{
    if (nPercent == 0 || nPercent >= 100)
        return 0;
    return ((ullElapsed / 100) * (100 - nPercent) / nPercent) * 100;
}

void CProgressPage::UpdateProgress()
{
    const bool bFinished = LoadWord(m_Progress.dwState) == PROGRESS_STATE_FINISHED;
    uint32_t nPercent = LoadWord(m_Progress.dwPercent);
    // Clamped so the bar and the remaining-time formula stay within 0..100.
    if (nPercent > 100)
        nPercent = 100;
    // Deleting the timer stops further polls. The thread is joined here so that m_nRunResult holds
    // the run's result before ShowEnd reads it below.
    if (bFinished) {
        LeftTimeLabel->setText("00:00:00");
        delete m_pTimer;
        m_pTimer = nullptr;
        // The module is at its very end once the state reads finished.
        StopThread();
        if (m_pWizard != nullptr) {
            m_pWizard->ShowButton(CWizard::BTN_FINISH);
            m_pWizard->HideButton(CWizard::BTN_CANCEL);
        }
    }

    const uint64_t ullElapsed = TickNow() - m_ullStartTick;
    m_strElapsed = FormatDuration(ullElapsed);
    ElapsedTimeLabel->setText(m_strElapsed);
    // The bar only moves forward, and the remaining time is recomputed only when the percent
    // rises, so the label holds between rises. A finished run leaves the bar to ShowEnd.
    if (!bFinished && static_cast<int>(nPercent) > progressBar->value()) {
        m_strRemaining = FormatDuration(RemainingMSecs(ullElapsed, nPercent));
        LeftTimeLabel->setText(m_strRemaining);
        progressBar->setValue(static_cast<int>(nPercent));
    }

    // The message callback appends from the worker's side, so the queue is drained under the same
    // lock.
    if (m_pLock != nullptr && m_pTextBrowser != nullptr) {
        QMutexLocker lock(m_pLock);
        // Names from the scanned disk are text, never markup.
        for (const QString& strLine : m_vecMessages)
            m_pTextBrowser->append(QString("<span>%1</span>").arg(strLine.toHtmlEscaped()));
        m_vecMessages.clear();
    }

    // The end is shown once: a refresh after it (a tick already queued) adds no second link.
    if (bFinished && !m_bEndShown)
        ShowEnd();
}

// The flag is set first, so a later tick never repeats the end. The path buffer is zeroed so that
// an unset path reads empty, and its length is bounded by the buffer size.
void CProgressPage::ShowEnd()
{
    m_bEndShown = true;
    WCHAR szPath[TESSARY_RECOVERY_PATH_CHARS];
    std::memset(szPath, 0, sizeof(szPath));
    if (m_pTessary != nullptr)
        m_pTessary->GetRecoveryPath(szPath);
    m_strRecoveryPath =
        QString::fromUtf16(szPath, static_cast<int>(rvd::WideLength(szPath, TESSARY_RECOVERY_PATH_CHARS)));
    // The found-file count of the record serves as the number of files written.
    const uint64_t ullWritten = __atomic_load_n(&m_Progress.ullFilesFound, __ATOMIC_ACQUIRE);
    // Only a run that wrote every file it was asked to ends on a full bar and the link to its
    // result; any other end says what it came to, in place of a success it was not.
    const bool bAll = m_nRunResult == TESSARY_OK;
    // Three endings. A result of TESSARY_OK gives a full bar. A count of 0 gives "Nothing was
    // recovered". Anything else gives "Not every file was recovered", with the bar left where it
    // stopped.
    if (bAll) {
        progressBar->setValue(100);
    } else if (ullWritten == 0) {
        progressBar->setFormat(Tr("Nothing was recovered"));
    } else {
        progressBar->setFormat(Tr("Not every file was recovered"));
    }
    if (m_pTextBrowser != nullptr) {
        if (!bAll) {
            const QString strEnd =
                ullWritten == 0
                    ? Tr("No file was written. The lines above say why.")
                    : Tr("Only %1 of the files asked for were written. The lines above say why the others were not.")
                          .arg(static_cast<qulonglong>(ullWritten));
            m_pTextBrowser->append(QString("<b>%1</b>").arg(strEnd.toHtmlEscaped()));
        }
        // A link is offered only when the module gave a path and at least one file was written.
        // The URL is fully encoded and HTML-escaped, so spaces and quotes in the path cannot break
        // the href.
        if (!m_strRecoveryPath.isEmpty() && ullWritten != 0) {
            const QString strUrl = QUrl::fromLocalFile(m_strRecoveryPath).toString(QUrl::FullyEncoded);
            const QString strLink = bAll ? Tr("View recovery result") : Tr("View the files that were written");
            m_pTextBrowser->append(
                QString("<a href=\"%1\">%2</a>").arg(strUrl.toHtmlEscaped(), strLink.toHtmlEscaped()));
        }
    }
    // The lines above outlive the page in the copy-out's report: beside the recovery folder, or
    // in the target itself when the run made no folder there.
    const QString strReportName = QString::fromStdU16String(rvd::ReadWideText(m_Progress.szDetail));
    // The report name must be a bare name with no '/'. Its place beside the recovery folder is
    // preferred, and the inside of the folder is used only when the file exists there and not
    // beside. For example, with a folder /out/Rec and a name r.txt, the path is /out/r.txt, or
    // else /out/Rec/r.txt.
    if (!m_strRecoveryPath.isEmpty() && !strReportName.isEmpty() && !strReportName.contains('/')) {
        m_strReportPath = QFileInfo(m_strRecoveryPath).dir().filePath(strReportName);
        const QString strInside = QDir(m_strRecoveryPath).filePath(strReportName);
        if (!QFileInfo::exists(m_strReportPath) && QFileInfo::exists(strInside))
            m_strReportPath = strInside;
        if (m_pTextBrowser != nullptr) {
            const QString strUrl = QUrl::fromLocalFile(m_strReportPath).toString(QUrl::FullyEncoded);
            // The translated sentence is escaped before the link is put in, so its own text stays
            // text while the inserted anchor stays markup.
            m_pTextBrowser->append(
                Tr("These lines are kept in %1")
                    .toHtmlEscaped()
                    .arg(
                        QString("<a href=\"%1\">%2</a>").arg(strUrl.toHtmlEscaped(), m_strReportPath.toHtmlEscaped())));
        }
    }
    SetDstPath(QString());
}

// May run on the module's thread. It copies at most 65536 UTF-16 units of the line and queues it
// under the page's lock for the next tick. Calls with no page, no lock or no text are dropped. The
// level is ignored, and the result is always 0.
int32_t CProgressPage::OnRecoveryMessage(const WCHAR* pszText, int32_t, void* pContext)
{
    CProgressPage* pPage = static_cast<CProgressPage*>(pContext);
    if (pPage == nullptr || pPage->m_pLock == nullptr || pszText == nullptr)
        return 0;
    const QString strLine = QString::fromUtf16(pszText, static_cast<int>(rvd::WideLength(pszText, 65536)));
    QMutexLocker lock(pPage->m_pLock);
    pPage->m_vecMessages.append(strLine);
    return 0;
}

// Opens only an exact match: the report path is checked first, then the recovery folder. Any other
// URL, or any click before a recovery path is known, is ignored.
void CProgressPage::OnAnchorClicked(const QUrl& url)
{
    // Only the folder this run wrote to is ever opened.
    if (!url.isLocalFile() || m_strRecoveryPath.isEmpty())
        return;
    const QString strFolder = url.toLocalFile();
    if (!m_strReportPath.isEmpty() && strFolder == m_strReportPath) {
        OpenReport(strFolder);
        return;
    }
    if (strFolder.isEmpty() || strFolder != m_strRecoveryPath)
        return;
    OpenFolder(strFolder);
}

// The fallback text carries %1 for the place of the report.
void CProgressPage::OpenReport(const QString& strReport)
{
    OpenWithDesktop(this, strReport, tr("No program to show text files is installed. The report is %1"));
}

// The fallback text carries %1 for the folder of the recovered files.
void CProgressPage::OpenFolder(const QString& strFolder)
{
    OpenWithDesktop(this, strFolder, tr("No program to show folders is installed. The recovered files are in %1"));
}
