// The messages of a copy-out, the report file that keeps them beside the run folder, the caller's
// progress record, and the summary and the last touch of that record when the run ends.
#include "CopyRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "Charset.h"
#include "CopyRunCommon.h"
#include "SafeName.h"
#include "Veskel.h"
#include "WideText.h"

namespace tessary {

// ----- the caller's progress record and messages ----------------------------------------------

bool CCopyRun::IsCancelRequested() const
{
    // The flags array is optional: without it nothing ever asks the run to stop. A relaxed load is
    // enough because the flag is only a request, and it is looked at again on later records.
    return m_Request.pdwFlags != nullptr &&
           __atomic_load_n(&m_Request.pdwFlags[TESSARY_FLAG_CANCEL], __ATOMIC_RELAXED) != 0;
}

namespace {

// A write may take fewer bytes than asked, so the loop writes the rest from nDone on and retries
// on EINTR. A zero or failed write returns false, and the caller then reads errno for its message.
bool WriteAll(int nFd, const std::string& strText)
{
    size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t nWritten = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

} // namespace

// The base is the run folder's own path, so the report is named after the folder and sits beside
// it.
void CCopyRun::OpenReport()
{
    OpenReportAt(m_strRecoveryFolder);
}

void CCopyRun::OpenReportAt(const std::string& strBase)
{
    std::string strFailed;
    {
        std::lock_guard<std::mutex> lock(m_ReportLock);
        // Opening happens at most once: a report already open, or one that failed or was closed
        // (m_bReportDone), makes a later call do nothing.
        if (m_bReportDone || m_nReportFd >= 0)
            return;
        // A name of its own beside the run folder: never a file that is there already.
        int nError = 0;
        // At most 100 names are tried: "<base> report.txt", then "<base> report (2).txt" up to
        // "(100).txt". O_EXCL turns a name already taken into EEXIST and the next try, O_NOFOLLOW
        // keeps a link at that name from being followed, and any other error ends the loop at
        // once.
        for (unsigned nTry = 1; nTry <= 100 && m_nReportFd < 0; ++nTry) {
            const std::string strPath =
                strBase + (nTry == 1 ? std::string(" report.txt") : " report (" + std::to_string(nTry) + ").txt");
            m_nReportFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            // errno is kept here because it is the reason shown when no name could be opened. When
            // all 100 names exist, that reason is EEXIST.
            nError = errno;
            if (m_nReportFd >= 0)
                m_strReportPath = strPath;
            else if (nError != EEXIST)
                break;
        }
        if (m_nReportFd < 0) {
            // Marking the report done stops Message from buffering lines for a file that will
            // never exist.
            m_bReportDone = true;
            strFailed = ErrorText(nError);
        } else {
            // Lines said before the file could be made are written first and in order, so the
            // report begins with the run's first message.
            std::string strText;
            for (const std::string& strLine : m_vecReportLines)
                strText += strLine + "\n";
            if (!WriteAll(m_nReportFd, strText)) {
                strFailed = ErrorText(errno);
                close(m_nReportFd);
                m_nReportFd = -1;
                m_bReportDone = true;
            }
        }
        // The buffer is freed in every case: from now on lines go straight to the file, or are no
        // longer kept.
        m_vecReportLines.clear();
        m_vecReportLines.shrink_to_fit();
    }
    // The warning is sent after the lock is released because Message takes m_ReportLock itself,
    // and std::mutex cannot be locked twice by one thread. Since the report is already done, this
    // line goes to the log and the caller only.
    if (!strFailed.empty())
        Message(TESSARY_MESSAGE_WARNING, "The report of this recovery could not be written at \"" + strBase +
                                             " report.txt\" (" + strFailed + "); its lines are shown here only.");
}

// Trailing slashes are trimmed, but the root is kept. For example "/mnt/usb//" becomes "/mnt/usb"
// and then "/mnt/usb/" followed by the name, while "/" stays "/" and gives "/name".
std::string CCopyRun::ReportBaseInTarget() const
{
    std::string strBase = m_strTarget;
    while (strBase.size() > 1 && strBase.back() == '/')
        strBase.pop_back();
    if (strBase != "/")
        strBase += '/';
    return strBase + SanitiseComponent(rvd::Utf8ToUtf16(m_Request.strRunFolderName));
}

std::string CCopyRun::CloseReport()
{
    std::lock_guard<std::mutex> lock(m_ReportLock);
    // The report is marked done first, so any later Message neither writes nor buffers.
    m_bReportDone = true;
    m_vecReportLines.clear();
    if (m_nReportFd < 0)
        return std::string();
    // The descriptor is cleared before close, so it is never closed twice, even when close fails.
    const int nFd = m_nReportFd;
    m_nReportFd = -1;
    if (close(nFd) != 0) {
        LogInfo("Copy-out: the report %s could not be closed: %s", m_strReportPath.c_str(), ErrorText(errno).c_str());
        return std::string();
    }
    // Only the file name after the last '/' is returned. An empty string means no report exists
    // (never opened, failed, or failed to close).
    return m_strReportPath.substr(m_strReportPath.rfind('/') + 1);
}

// INFO lines skip the log. Every line goes to the report, or is buffered until OpenReportAt when
// no report is open and none has ended. The caller's callback runs outside m_ReportLock.
void CCopyRun::Message(int32_t nLevel, const std::string& strText)
{
    if (nLevel != TESSARY_MESSAGE_INFO)
        LogInfo("Copy-out: %s", strText.c_str());
    {
        std::lock_guard<std::mutex> lock(m_ReportLock);
        if (m_nReportFd >= 0) {
            if (!WriteAll(m_nReportFd, strText + "\n")) {
                // A full target ends the report, not the recovery: the lines still reach the page.
                LogInfo("Copy-out: the report %s could not be written on: %s", m_strReportPath.c_str(),
                        ErrorText(errno).c_str());
                close(m_nReportFd);
                m_nReportFd = -1;
                m_bReportDone = true;
            }
        } else if (!m_bReportDone) {
            m_vecReportLines.push_back(strText);
        }
    }
    if (m_Request.pfnMessage == nullptr)
        return;
    const std::u16string strWide = rvd::Utf8ToUtf16(strText);
    m_Request.pfnMessage(strWide.c_str(), nLevel, m_Request.pMessageContext);
}

void CCopyRun::Say(COPY_JOB* pJob, int32_t nLevel, const std::string& strText)
{
    // While jobs wait in the window, a line is held on the job and said when SettleHead reaches
    // it, which keeps the lines in walk order. With an empty window it is said at once.
    if (m_Window.empty())
        Message(nLevel, strText);
    else
        pJob->vecTakeLines.emplace_back(nLevel, strText);
}

void CCopyRun::PublishPercent(uint64_t ullWeight)
{
    // A zero total returns early, so there is no division by zero. Example: a total of 2000 and a
    // weight of 500 give 25, while 1990 gives 99.5, which is held at 99.
    if (m_Request.pProgress == nullptr || m_ullTotalWeight == 0)
        return;
    // 100 is kept for the end: the page takes it as done.
    const double dPercent = static_cast<double>(ullWeight) * 100.0 / static_cast<double>(m_ullTotalWeight);
    const uint32_t nPercent = dPercent >= 99.0 ? 99u : static_cast<uint32_t>(dPercent);
    // The run's thread and the worker of the file in its turn both publish: never back.
    std::lock_guard<std::mutex> lock(m_PercentLock);
    // Only a rise is stored, so a late, smaller weight from the other thread never moves the bar
    // back.
    if (nPercent > m_nPercent) {
        m_nPercent = nPercent;
        __atomic_store_n(&m_Request.pProgress->dwPercent, nPercent, __ATOMIC_RELAXED);
    }
}

void CCopyRun::AddSettled(uint64_t ullWeight)
{
    // Each settled record adds its weight, and the percent is published from the running sum.
    const uint64_t ullSettled = AddSaturating(m_ullSettledWeight.load(std::memory_order_relaxed), ullWeight);
    m_ullSettledWeight.store(ullSettled, std::memory_order_relaxed);
    PublishPercent(ullSettled);
}

void CCopyRun::SetDetail(const std::string& strText)
{
    // The text is converted to UTF-16 for the caller's record. Without a record it is dropped.
    if (m_Request.pProgress != nullptr)
        rvd::CopyWideText(m_Request.pProgress->szDetail, rvd::Utf8ToUtf16(strText));
}

void CCopyRun::SetTitle(const std::string& strText)
{
    if (m_Request.pProgress != nullptr)
        rvd::CopyWideText(m_Request.pProgress->szTitle, rvd::Utf8ToUtf16(strText));
}

// Steps run in order: log, write a report into the target when no run folder was made, close the
// report, then fill in title, detail and percent. The release store of FINISHED comes last, so a
// caller that sees it also sees every value stored before it.
int32_t CCopyRun::Finish(int32_t nResult, const char* pszTitle)
{
    LogInfo("Copy-out end: result 0x%x, %" PRIu64 " written, %" PRIu64 " with unreadable parts, %" PRIu64
            " in clusters not only their own, %" PRIu64 " with cleared inodes not written, %" PRIu64
            " not recovered, folder %s",
            static_cast<unsigned>(nResult), m_ullWritten, m_ullWithZeros, m_ullMaybeNotOwn, m_ullCleared, m_ullFailed,
            m_strRecoveryFolder.c_str());
    // A run that made no folder of its own still leaves its reasons in the target, where the
    // user looks for the files.
    if (!m_bRunFolderMade && !m_strTarget.empty())
        OpenReportAt(ReportBaseInTarget());
    // The report is closed before the record is filled, so its name is known for the detail line.
    const std::string strReportName = CloseReport();
    if (m_Request.pProgress != nullptr) {
        SetTitle(pszTitle);
        // The report's name, for the page to say where the lines are kept once it is gone.
        SetDetail(strReportName);
        // Only a run that wrote everything it was asked to reaches the end of the bar.
        if (nResult == TESSARY_OK)
            __atomic_store_n(&m_Request.pProgress->dwPercent, 100u, __ATOMIC_RELAXED);
        // The page may free its record and thread as soon as it sees this: nothing of the
        // caller's is touched after it (the workers have ended before).
        __atomic_store_n(&m_Request.pProgress->dwState, static_cast<DWORD>(PROGRESS_STATE_FINISHED), __ATOMIC_RELEASE);
    }
    return nResult;
}

// ----- the end of the run ----------------------------------------------------------------------

int32_t CCopyRun::Conclude(uint64_t ullFiles)
{
    // The stop reasons are checked before the summary, and each one gives its own result code and
    // title.
    if (m_nStop == FILE_STOP_NO_FOLDER)
        return Finish(TESSARY_ERR_CREATE, "Recovery failed");
    if (m_nStop == FILE_STOP_CANCELLED) {
        Message(TESSARY_MESSAGE_WARNING, "Recovery cancelled: " + std::to_string(m_ullWritten) + " of " +
                                             Files(ullFiles) + " were written into \"" + m_strRecoveryFolder + "\".");
        return Finish(TESSARY_ERR_CANCELLED, "Recovery cancelled");
    }
    if (m_nStop == FILE_STOP_FULL) {
        // Records never reached count as not recovered. For example, 10 files with 6 seen add 4 to
        // m_ullFailed; a seen count above ullFiles adds 0.
        const uint64_t ullLeft = ullFiles > m_ullSeen ? ullFiles - m_ullSeen : 0;
        m_ullFailed += ullLeft;
        Message(TESSARY_MESSAGE_ERROR, "The target disk is full, so the recovery stopped: " + Files(m_ullWritten) +
                                           " written, " + Files(m_ullFailed) + " not recovered.");
        return Finish(TESSARY_ERR_WRITE, "Recovery stopped");
    }
    const std::string strSummary = SummaryText();
    // A single failure makes the summary an error and the result TESSARY_ERR_INCOMPLETE.
    Message(m_ullFailed != 0 ? TESSARY_MESSAGE_ERROR : TESSARY_MESSAGE_INFO, strSummary);
    return Finish(m_ullFailed != 0 ? TESSARY_ERR_INCOMPLETE : TESSARY_OK, "Recovery finished");
}

std::string CCopyRun::SummaryText() const
{
    std::string strSummary =
        "Recovery finished: " + Files(m_ullWritten) + " written into \"" + m_strRecoveryFolder + "\".";
    // Without a run folder, the sentence naming a folder is replaced, and the counts below still
    // follow it.
    if (!m_bRunFolderMade)
        strSummary = "Recovery finished: no file was written.";
    // Each nonzero count adds one sentence, with singular or plural words chosen by that count.
    // For example, 1 gives " 1 of them is not wholly the original bytes (see above)."
    if (m_ullWithZeros != 0)
        strSummary += " " + std::to_string(m_ullWithZeros) + " of them " + (m_ullWithZeros == 1 ? "is" : "are") +
                      " not wholly the original bytes (see above).";
    if (m_ullNoneOwn != 0)
        strSummary += " " + std::to_string(m_ullNoneOwn) + " of them " + (m_ullNoneOwn == 1 ? "holds" : "hold") +
                      " nothing of " + (m_ullNoneOwn == 1 ? "its" : "their") +
                      " own: other files use every cluster of " + (m_ullNoneOwn == 1 ? "it" : "them") +
                      " now (see above).";
    if (m_ullMaybeNotOwn != 0)
        strSummary += " " + std::to_string(m_ullMaybeNotOwn) + " of them " + (m_ullMaybeNotOwn == 1 ? "lies" : "lie") +
                      " in clusters that other files use now or may have used since: " +
                      (m_ullMaybeNotOwn == 1 ? "its" : "their") + " bytes may not be " +
                      (m_ullMaybeNotOwn == 1 ? "its" : "their") + " own (see above).";
    if (m_ullCut != 0)
        strSummary += " " + std::to_string(m_ullCut) + " of them " + (m_ullCut == 1 ? "was" : "were") +
                      " cut at the maximal search size (see above).";
    if (m_ullCleared != 0)
        strSummary += " " + std::to_string(m_ullCleared) + (m_ullCleared == 1 ? " name was" : " names were") +
                      " found whose inodes were cleared: nothing of their data can be found from the file "
                      "system, and they were not written (see above).";
    if (m_ullFailed != 0)
        strSummary += " " + Files(m_ullFailed) + " could not be recovered.";
    return strSummary;
}

} // namespace tessary
