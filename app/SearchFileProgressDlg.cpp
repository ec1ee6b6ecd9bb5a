/*
 * Runs one engine scan in a fixed-size modal dialog and reports how it ended. Start resets the
 * stored status and hands control to CProgressDlgBase, which calls Run for IDelvar::Search and
 * UpdateDlg for the display. UpdateDlg copies the engine's progress record into m_lastProgress and
 * fills the labels; with nDetails 1 it also shows the file count and remaining time. Once the
 * dialog closes, Start reads the progress record a last time and merges Search's status into the
 * code it returns. CancelClick, the window's close button and the frame all go through the same
 * cancel path.
 */
#include "SearchFileProgressDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>

#include <algorithm>

#include "IDelvar.h"
#include "ImagePushButton.h"
#include "Pubic.h"
#include "ThreadRunner.h"
#include "Time.h"
#include "WideText.h"

namespace {

// The label is a child of pParent, so Qt deletes it with the dialog; its fixed geometry suits the
// dialog's fixed 520 x 189 size.
QLabel* MakeLabel(QWidget* pParent, const QString& strText, int x, int y, int w, int h)
{
    QLabel* pLabel = new QLabel(strText, pParent);
    pLabel->setGeometry(x, y, w, h);
    return pLabel;
}

// Converts one of the engine's fixed-size wide-character fields into a QString; nCapacity is the
// field's size in characters, not bytes, as the callers pass sizeof divided by sizeof(WCHAR).
QString WideToQString(const WCHAR* pText, size_t nCapacity)
{
    const std::u16string strText = rvd::ReadWideText(pText, nCapacity);
    return QString::fromUtf16(strText.data(), static_cast<int>(strText.size()));
}

} // namespace

// SetupForm must run first, because every later step uses the widgets it creates; the start tick
// is taken last, so the elapsed time counts from the end of construction.
CSearchFileProgressDlg::CSearchFileProgressDlg(IDelvar* pEngine, QWidget* pParent, int nDetails)
    : QDialog(pParent), m_pMovie(nullptr), m_pEngine(pEngine), m_dwStartTick(0), m_nDetails(nDetails),
      m_nSearchResult(0), m_lastProgress{}
{
    SetupForm();
    SetDialog(this);

    CConfigParser& parser = CPubic::GetIniParser();
    m_pMovie = new QMovie(parser.GetIconPath("Scan"));
    m_pLabel->setMovie(m_pMovie);
    m_pMovie->start();

    setObjectName("SearchFileProgressDlg");
    setStyleSheet(
        QString("QDialog#SearchFileProgressDlg{border-image: url(%1);}").arg(parser.GetImagePath("Dialog_BGImage")));
    setWindowIcon(QIcon(parser.GetIconPath("Icon32")));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    m_pPushButtonCancel->SetImagePath(parser.GetImagePathList("ProgressCancelImage"));
    connect(m_pPushButtonCancel, &QPushButton::released, this, &CSearchFileProgressDlg::CancelClick);
    m_pProgressBar->setStyleSheet("QProgressBar::chunk {background-color: #05B8CC;width: 16px;}");

    // The short form hides the file count and the remaining time and moves the elapsed time into
    // their place.
    if (m_nDetails == 0) {
        m_pLabelOperation3->hide();
        m_pLabelOperation4->hide();
        m_pLabelRemainTime->hide();
        m_pReMainTimeLabel->hide();
        MoveElapsedLeft();
        // Without the count of files found the detail line has the whole width.
        m_pLabelOperation->resize(431, 16);
    }
    m_dwStartTick = rvd::GetTickCount();
}

// The movie was created without a Qt parent, so the dialog must delete it; the labels are deleted
// as its children.
CSearchFileProgressDlg::~CSearchFileProgressDlg()
{
    delete m_pMovie;
}

void CSearchFileProgressDlg::SetupForm()
{
    setFixedSize(520, 189);
    setWindowTitle(tr("Searching"));
    m_pLabelOperation = MakeLabel(this, tr("Reading partition parameters..."), 70, 50, 225, 16);
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setGeometry(70, 80, 431, 23);
    m_pProgressBar->setValue(0);
    m_pProgressBar->setAlignment(Qt::AlignCenter);
    m_pPushButtonCancel = new CImagePushButton(this);
    m_pPushButtonCancel->move(240, 150);
    m_pLabelOperation2 = MakeLabel(this, tr("Phase 1 of 2"), 70, 20, 411, 16);
    m_pLabelOperation3 = MakeLabel(this, tr("Files found:"), 280, 50, 220, 16);
    m_pLabelOperation4 = MakeLabel(this, QString(), 390, 70, 81, 16);
    // Captions and values get room for the fonts of any desktop, not only the narrowest.
    m_pLabelElapsedTime = MakeLabel(this, tr("Elapsed Time:"), 70, 120, 122, 16);
    m_pElapsedTimeLabel = MakeLabel(this, "00:00:00", 195, 120, 75, 16);
    m_pLabelRemainTime = MakeLabel(this, tr("Remaining Time:"), 280, 120, 142, 16);
    m_pReMainTimeLabel = MakeLabel(this, tr("Calculating..."), 425, 120, 90, 16);
    m_pLabel = MakeLabel(this, QString(), 0, 20, 54, 41);
}

void CSearchFileProgressDlg::MoveElapsedLeft()
{
    m_pLabelElapsedTime->move(150, 120);
    m_pElapsedTimeLabel->move(275, 120);
}

// Splits whole seconds into hours, minutes and seconds: 3725 gives "01:02:05"; the hours gain more
// digits past 99.
QString CSearchFileProgressDlg::FormatElapsed(uint32_t dwSeconds)
{
    return QString::asprintf("%02u:%02u:%02u", dwSeconds / 3600, (dwSeconds % 3600) / 60, dwSeconds % 60);
}

int CSearchFileProgressDlg::Start()
{
    // Cleared before the run, so a status left by an earlier run of the same dialog cannot be read
    // as this run's.
    m_nSearchResult.store(0);
    const int nClosed = CProgressDlgBase::Start();
    // The last tick may have come before the scan's final count.
    if (m_pEngine != nullptr) {
        m_pEngine->GetProgress(&m_lastProgress, nullptr);
        // The scan ends with the count of the files it lists: the dialog's last word agrees
        // with the page and the log.
        if (m_nDetails == 1 && m_lastProgress.dwPhase != PROGRESS_PHASE_PARAMETERS)
            m_pLabelOperation3->setText(
                tr("Files found: %1").arg(static_cast<qulonglong>(m_lastProgress.ullFilesFound)));
    }
    // The runner closes a dialog with 0 for every status other than cancelled and nothing
    // found; an engine error must not pass for a finished scan.
    const int nSearch = m_nSearchResult.load() & 0xFFFF;
    // Only the low 16 bits of Search's status count: with nClosed 0 and a status of 0x00010007,
    // nSearch is 7, which is returned instead of 0; a zero, cancelled or nothing-found status
    // keeps the runner's own code.
    if (nClosed == 0 && nSearch != 0 && nSearch != JOB_CANCELLED && nSearch != JOB_NOTHING_FOUND)
        return nSearch;
    return nClosed;
}

int CSearchFileProgressDlg::Run()
{
    // Runs on the worker thread; without an engine the run ends at once with 0. The status goes
    // into the atomic so that Start can read it on the dialog's thread.
    if (m_pEngine == nullptr)
        return 0;
    const int nResult = m_pEngine->Search();
    m_nSearchResult.store(nResult);
    return nResult;
}

void CSearchFileProgressDlg::UpdateDlg()
{
    SEARCH_PROGRESS progress{};
    int32_t anStatus[2] = {0, 0};
    // Milliseconds since construction, or since the last cancel, which resets the start tick.
    const uint32_t dwElapsed = rvd::GetTickCount() - m_dwStartTick;
    const QString strElapsed = FormatElapsed(dwElapsed / 1000);
    if (m_pEngine == nullptr)
        return;
    m_pEngine->GetProgress(&progress, anStatus);
    m_lastProgress = progress;
    // Cancel stays disabled while the engine's first status word is non-zero and is enabled again
    // when it returns to zero.
    m_pPushButtonCancel->setDisabled(anStatus[0] != 0);

    const uint32_t dwPercent = std::min<uint32_t>(progress.dwPercent, 100);
    // Once the user has cancelled, the title says so until the engine has stopped (it may still
    // list what the stopped phase found), whatever phase title the engine last wrote.
    const QString strTitle = m_bCancelRequested
                                 ? CancellingText()
                                 : WideToQString(progress.szTitle, sizeof(progress.szTitle) / sizeof(WCHAR));
    const QString strDetail = WideToQString(progress.szDetail, sizeof(progress.szDetail) / sizeof(WCHAR));
    if (m_nDetails == 1) {
        m_pElapsedTimeLabel->setText(strElapsed);
        if (progress.dwPhase != PROGRESS_PHASE_PARAMETERS) {
            if (dwPercent == 0) {
                m_pReMainTimeLabel->setText(tr("Calculating..."));
            } else {
                // Remaining time is elapsed × (100 − percent) / percent, with the milliseconds cut
                // to tenths of a second first and turned into seconds after: at 25% after 60000
                // ms, 75 × 600 / 25 = 1800, then 1800 × 100 / 1000 = 180 s, "00:03:00".
                const uint64_t ullScaled = static_cast<uint64_t>(100 - dwPercent) * (dwElapsed / 100) / dwPercent;
                const uint32_t dwRemain = static_cast<uint32_t>(ullScaled * 100 / 1000);
                m_pReMainTimeLabel->setText(FormatElapsed(dwRemain));
            }
            m_pLabelOperation3->setText(tr("Files found: %1").arg(static_cast<qulonglong>(progress.ullFilesFound)));
        } else {
            // While the partition parameters are read there is no rate to estimate from, so the
            // remaining time is hidden and the elapsed time moves left.
            m_pLabelRemainTime->hide();
            m_pReMainTimeLabel->hide();
            MoveElapsedLeft();
        }
        m_pProgressBar->setValue(static_cast<int>(dwPercent));
        m_pLabelOperation2->setText(strTitle);
        m_pLabelOperation->setText(strDetail);
    } else {
        m_pLabelOperation2->setText(strTitle);
        m_pLabelOperation->setText(strDetail);
        m_pProgressBar->setValue(static_cast<int>(dwPercent));
        m_pElapsedTimeLabel->setText(strElapsed);
    }
}

QString CSearchFileProgressDlg::CancellingText()
{
    return tr("Cancelling the scan...");
}

void CSearchFileProgressDlg::CancelClick()
{
    m_bCancelRequested = true;
    m_pPushButtonCancel->setDisabled(true);
    m_pLabelOperation2->setText(CancellingText());
    // The elapsed time shown from now on counts from the cancel.
    m_dwStartTick = rvd::GetTickCount();
    if (m_pEngine != nullptr)
        m_pEngine->Cancel();
}

void CSearchFileProgressDlg::closeEvent(QCloseEvent* pEvent)
{
    // Closing the window counts as Cancel; the event is ignored so the window stays open until
    // Search returns and the dialog closes itself.
    CancelClick();
    pEvent->ignore();
}

void CSearchFileProgressDlg::keyPressEvent(QKeyEvent* pEvent)
{
    // Every key is accepted here, so Escape does not reach QDialog's handler, which would reject
    // the dialog while the scan still ran.
    pEvent->accept();
}
