#include "CopyRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Charset.h"
#include "SafeName.h"
#include "Veskel.h"
#include "WideText.h"

namespace tessary {

namespace {

// Progress weight of one file beside its bytes, so that many small files move the bar too.
constexpr uint64_t FILE_WEIGHT = 4096;
// Ticked files asked of the store at a time.
constexpr size_t STORE_BATCH = 256;
// Unreadable stretches reported one by one for a file; the rest are counted in one line.
constexpr size_t MAX_STRETCH_LINES = 8;
// Records taken ahead of the one whose turn it is, per worker: enough to keep every worker busy
// behind a file that takes long, few enough to bound the folder descriptors held for them.
constexpr size_t WINDOW_PER_WORKER = 16;

uint64_t AddSaturating(uint64_t a, uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

bool IsTargetFull(int nError)
{
    return nError == ENOSPC || nError == EDQUOT;
}

std::string ErrorText(int nError)
{
    return std::strerror(nError);
}

std::string FormatBytes(uint64_t ullBytes)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (ullBytes < 1024)
        return std::to_string(ullBytes) + (ullBytes == 1 ? " byte" : " bytes");
    double dValue = static_cast<double>(ullBytes) / 1024.0;
    size_t nUnit = 0;
    while (dValue >= 1024.0 && nUnit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        dValue /= 1024.0;
        ++nUnit;
    }
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.1f %s", dValue, kUnits[nUnit]);
    return szText;
}

std::string Files(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

std::string SectorSpan(const BAD_RANGE& bad)
{
    const uint64_t ullFirst = bad.ullOffset / 512;
    const uint64_t ullLast = (bad.ullOffset + bad.ullBytes - 1) / 512;
    if (ullFirst == ullLast)
        return "sector " + std::to_string(ullFirst);
    return "sectors " + std::to_string(ullFirst) + " to " + std::to_string(ullLast);
}

// Longest path a message line or the progress detail shows; a longer one is shown by its end.
constexpr size_t MAX_SHOWN_PATH_BYTES = 1024;

// The path, or "..." and its last folders and name when it is longer than a line shows. Costs
// no more than the part shown, however deep the path.
std::string ShownPath(const std::string& strPath)
{
    if (strPath.size() <= MAX_SHOWN_PATH_BYTES)
        return strPath;
    const size_t nFrom = strPath.find('/', strPath.size() - MAX_SHOWN_PATH_BYTES);
    if (nFrom == std::string::npos)
        return ".../" + strPath.substr(strPath.rfind('/') + 1);
    return "..." + strPath.substr(nFrom);
}

} // namespace

std::string HostPathOf(const std::u16string& strPath)
{
    std::string strHost = rvd::Utf16ToUtf8(strPath);
    if (!strHost.empty() && strHost[0] == '\\' && strHost.find('/') == std::string::npos)
        for (char& ch : strHost)
            if (ch == '\\')
                ch = '/';
    if (strHost.empty() || strHost[0] != '/' || strHost.find('\0') != std::string::npos)
        return std::string();
    return strHost;
}

CCopyRun::CCopyRun(IResultStoreAccess* pAccess, const std::string& strStoreError, const COPY_REQUEST& request)
    : m_pAccess(pAccess),
      m_strStoreError(strStoreError),
      m_Request(request),
      m_Copier(&m_Reader),
      m_bVolumeFolders(false),
      m_bRunFolderMade(false),
      m_bHaveFolders(false),
      m_dwFoldersVolume(0),
      m_nFoldersOpen(0),
      m_nWindow(0),
      m_bInOrder(true),
      m_ullNextSeq(0),
      m_ullHeadSeq(0),
      m_ullDropFrom(UINT64_MAX),
      m_nStop(FILE_WRITTEN),
      m_ullSeen(0),
      m_ullTotalWeight(0),
      m_ullSettledWeight(0),
      m_nPercent(0),
      m_ullWritten(0),
      m_ullWithZeros(0),
      m_ullMaybeNotOwn(0),
      m_ullCut(0),
      m_ullFailed(0)
{
}

CCopyRun::~CCopyRun()
{
    // The workers may hold jobs of the window: they end first.
    m_pWorkers.reset();
    if (m_nReportFd >= 0)
        close(m_nReportFd);
}

// ----- the caller's progress record and messages ----------------------------------------------

bool CCopyRun::IsCancelRequested() const
{
    return m_Request.pdwFlags != nullptr &&
           __atomic_load_n(&m_Request.pdwFlags[TESSARY_FLAG_CANCEL], __ATOMIC_RELAXED) != 0;
}

namespace {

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

void CCopyRun::OpenReport()
{
    std::string strFailed;
    {
        std::lock_guard<std::mutex> lock(m_ReportLock);
        if (m_bReportDone || m_nReportFd >= 0)
            return;
        // A name of its own beside the run folder: never a file that is there already.
        int nError = 0;
        for (unsigned nTry = 1; nTry <= 100 && m_nReportFd < 0; ++nTry) {
            const std::string strPath =
                m_strRecoveryFolder + (nTry == 1 ? std::string(" report.txt")
                                                 : " report (" + std::to_string(nTry) + ").txt");
            m_nReportFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            nError = errno;
            if (m_nReportFd >= 0)
                m_strReportPath = strPath;
            else if (nError != EEXIST)
                break;
        }
        if (m_nReportFd < 0) {
            m_bReportDone = true;
            strFailed = ErrorText(nError);
        } else {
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
        m_vecReportLines.clear();
        m_vecReportLines.shrink_to_fit();
    }
    if (!strFailed.empty())
        Message(TESSARY_MESSAGE_WARNING, "The report of this recovery could not be written beside \"" +
                                             m_strRecoveryFolder + "\" (" + strFailed +
                                             "); its lines are shown here only.");
}

std::string CCopyRun::CloseReport()
{
    std::lock_guard<std::mutex> lock(m_ReportLock);
    m_bReportDone = true;
    m_vecReportLines.clear();
    if (m_nReportFd < 0)
        return std::string();
    const int nFd = m_nReportFd;
    m_nReportFd = -1;
    if (close(nFd) != 0) {
        LogInfo("Copy-out: the report %s could not be closed: %s", m_strReportPath.c_str(), ErrorText(errno).c_str());
        return std::string();
    }
    return m_strReportPath.substr(m_strReportPath.rfind('/') + 1);
}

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
    if (m_Window.empty())
        Message(nLevel, strText);
    else
        pJob->vecTakeLines.emplace_back(nLevel, strText);
}

void CCopyRun::PublishPercent(uint64_t ullWeight)
{
    if (m_Request.pProgress == nullptr || m_ullTotalWeight == 0)
        return;
    // 100 is kept for the end: the page takes it as done.
    const double dPercent = static_cast<double>(ullWeight) * 100.0 / static_cast<double>(m_ullTotalWeight);
    const uint32_t nPercent = dPercent >= 99.0 ? 99u : static_cast<uint32_t>(dPercent);
    // The run's thread and the worker of the file in its turn both publish: never back.
    std::lock_guard<std::mutex> lock(m_PercentLock);
    if (nPercent > m_nPercent) {
        m_nPercent = nPercent;
        __atomic_store_n(&m_Request.pProgress->dwPercent, nPercent, __ATOMIC_RELAXED);
    }
}

void CCopyRun::AddSettled(uint64_t ullWeight)
{
    const uint64_t ullSettled = AddSaturating(m_ullSettledWeight.load(std::memory_order_relaxed), ullWeight);
    m_ullSettledWeight.store(ullSettled, std::memory_order_relaxed);
    PublishPercent(ullSettled);
}

void CCopyRun::SetDetail(const std::string& strText)
{
    if (m_Request.pProgress != nullptr)
        rvd::CopyWideText(m_Request.pProgress->szDetail, rvd::Utf8ToUtf16(strText));
}

void CCopyRun::SetTitle(const std::string& strText)
{
    if (m_Request.pProgress != nullptr)
        rvd::CopyWideText(m_Request.pProgress->szTitle, rvd::Utf8ToUtf16(strText));
}

int32_t CCopyRun::Finish(int32_t nResult, const char* pszTitle)
{
    LogInfo("Copy-out end: result 0x%x, %" PRIu64 " written, %" PRIu64 " with unreadable parts, %" PRIu64
            " in clusters not only their own, %" PRIu64 " not recovered, folder %s",
            static_cast<unsigned>(nResult), m_ullWritten, m_ullWithZeros, m_ullMaybeNotOwn, m_ullFailed,
            m_strRecoveryFolder.c_str());
    const std::string strReportName = CloseReport();
    if (m_Request.pProgress != nullptr) {
        SetTitle(pszTitle);
        // The report's name, for the page to say where the lines are kept once it is gone.
        SetDetail(strReportName);
        if (nResult == TESSARY_OK || nResult == TESSARY_ERR_INCOMPLETE)
            __atomic_store_n(&m_Request.pProgress->dwPercent, 100u, __ATOMIC_RELAXED);
        // The page may free its record and thread as soon as it sees this: nothing of the
        // caller's is touched after it (the workers have ended before).
        __atomic_store_n(&m_Request.pProgress->dwState, static_cast<DWORD>(PROGRESS_STATE_FINISHED),
                         __ATOMIC_RELEASE);
    }
    return nResult;
}

// ----- the run ----------------------------------------------------------------------------------

int32_t CCopyRun::Execute()
{
    if (SEARCH_PROGRESS* p = m_Request.pProgress) {
        __atomic_store_n(&p->dwState, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&p->dwPercent, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&p->dwPhase, static_cast<DWORD>(PROGRESS_PHASE_SEARCHING), __ATOMIC_RELAXED);
        __atomic_store_n(&p->ullFilesFound, 0ULL, __ATOMIC_RELAXED);
        __atomic_store_n(&p->dwStatus, 0u, __ATOMIC_RELAXED);
        SetTitle("Recovering files");
        SetDetail(std::string());
    }
    const std::string strTarget = HostPathOf(m_Request.strTarget);
    m_strRecoveryFolder = strTarget;
    LogInfo("Copy-out begin: target %s, %s", strTarget.c_str(),
            m_Request.bUseList ? "listed records" : "ticked files");
    if (strTarget.empty()) {
        Message(TESSARY_MESSAGE_ERROR, "The target folder \"" + rvd::Utf16ToUtf8(m_Request.strTarget) +
                                           "\" is not a full path; nothing was recovered.");
        return Finish(TESSARY_ERR_BAD_ARGUMENT, "Recovery failed");
    }
    if (m_pAccess == nullptr) {
        Message(TESSARY_MESSAGE_ERROR,
                "The result store could not be loaded (" + m_strStoreError + "); nothing was recovered.");
        return Finish(TESSARY_ERR_STORE, "Recovery failed");
    }

    // What is to be copied, and how much.
    std::vector<STORED_FILE> vecListed;
    uint64_t ullFiles = 0, ullBytes = 0;
    if (m_Request.bUseList) {
        for (DWORD dwRecord : m_Request.vecList) {
            STORED_FILE file;
            if (m_pAccess->GetStoredFile(m_Request.dwListVolume, dwRecord, &file) != 0) {
                Message(TESSARY_MESSAGE_ERROR, "Record " + std::to_string(dwRecord) + " of volume " +
                                                   std::to_string(m_Request.dwListVolume) +
                                                   " is not in the result store; it was not recovered.");
                ++m_ullFailed;
                continue;
            }
            ullBytes += (file.dwFlags & STORED_FILE_FOLDER) != 0 ? 0 : file.ullSize;
            ++ullFiles;
            vecListed.push_back(std::move(file));
        }
    } else if (m_pAccess->GetCheckedTotals(&ullFiles, &ullBytes) != 0) {
        Message(TESSARY_MESSAGE_ERROR, "The ticked files could not be read from the result store; nothing was "
                                       "recovered.");
        return Finish(TESSARY_ERR_STORE, "Recovery failed");
    }
    if (ullFiles == 0) {
        if (m_ullFailed == 0)
            Message(TESSARY_MESSAGE_INFO, "No files are ticked for recovery.");
        return Finish(m_ullFailed != 0 ? TESSARY_ERR_INCOMPLETE : TESSARY_ERR_NOTHING, "Recovery finished");
    }
    DWORD dwVolumes = 0;
    m_bVolumeFolders = m_pAccess->GetVolumeCount(&dwVolumes) == 0 && dwVolumes > 1;

    m_strTarget = strTarget;
    m_ullTotalWeight = ullBytes + (ullFiles > (UINT64_MAX - ullBytes) / FILE_WEIGHT ? 0 : ullFiles * FILE_WEIGHT);
    Message(TESSARY_MESSAGE_INFO, "Recovering " + Files(ullFiles) + " (" + FormatBytes(ullBytes) + ") into \"" +
                                      m_strTarget + "\".");

    if (m_Request.nWorkers > 1 && ullFiles > 1) {
        // The window holds at most one more record than its size (Queue).
        const size_t nWindow = WINDOW_PER_WORKER * m_Request.nWorkers;
        m_pWorkers = std::make_unique<CCopyWorkers>(
            &m_Reader, [this](COPY_JOB* pJob, CFileCopier* pCopier) { WriteJob(pJob, pCopier, false); }, nWindow + 1);
        if (m_pWorkers->Start(m_Request.nWorkers) > 0) {
            m_bInOrder = false;
            m_nWindow = nWindow;
        } else {
            m_pWorkers.reset();
        }
    }

    if (m_Request.bUseList) {
        for (STORED_FILE& file : vecListed)
            if (!Take(std::move(file)))
                break;
    } else {
        CHECKED_FILE_CURSOR cursor;
        // Each file brings only the folders it does not share with the one before.
        cursor.bFolderChanges = true;
        std::vector<STORED_FILE> vecBatch;
        bool bGoOn = true;
        while (bGoOn) {
            vecBatch.clear();
            if (m_pAccess->GetNextCheckedFiles(&cursor, &vecBatch, STORE_BATCH) != 0 || vecBatch.empty())
                break;
            for (STORED_FILE& file : vecBatch)
                if (!(bGoOn = Take(std::move(file))))
                    break;
        }
    }
    if (m_nStop == FILE_WRITTEN)
        SettleReady(true);
    m_pWorkers.reset();
    if (m_nStop == FILE_WRITTEN && !m_Request.bUseList && m_ullSeen < ullFiles) {
        const uint64_t ullMissing = ullFiles - m_ullSeen;
        Message(TESSARY_MESSAGE_ERROR, std::to_string(ullMissing) + " ticked " + (ullMissing == 1 ? "file" : "files") +
                                           " could not be read from the result store and were not recovered.");
        m_ullFailed += ullMissing;
    }

    if (m_nStop == FILE_STOP_NO_FOLDER)
        return Finish(TESSARY_ERR_CREATE, "Recovery failed");
    if (m_nStop == FILE_STOP_CANCELLED) {
        Message(TESSARY_MESSAGE_WARNING, "Recovery cancelled: " + std::to_string(m_ullWritten) + " of " +
                                             Files(ullFiles) + " were written into \"" + m_strRecoveryFolder +
                                             "\".");
        return Finish(TESSARY_ERR_CANCELLED, "Recovery cancelled");
    }
    if (m_nStop == FILE_STOP_FULL) {
        const uint64_t ullLeft = ullFiles > m_ullSeen ? ullFiles - m_ullSeen : 0;
        m_ullFailed += ullLeft;
        Message(TESSARY_MESSAGE_ERROR, "The target disk is full, so the recovery stopped: " + Files(m_ullWritten) +
                                           " written, " + Files(m_ullFailed) + " not recovered.");
        return Finish(TESSARY_ERR_WRITE, "Recovery stopped");
    }
    std::string strSummary = "Recovery finished: " + Files(m_ullWritten) + " written into \"" +
                             m_strRecoveryFolder + "\".";
    if (!m_bRunFolderMade)
        strSummary = "Recovery finished: no file was written.";
    if (m_ullWithZeros != 0)
        strSummary += " " + std::to_string(m_ullWithZeros) + " of them " + (m_ullWithZeros == 1 ? "is" : "are") +
                      " not wholly the original bytes (see above).";
    if (m_ullMaybeNotOwn != 0)
        strSummary += " " + std::to_string(m_ullMaybeNotOwn) + " of them " +
                      (m_ullMaybeNotOwn == 1 ? "lies" : "lie") +
                      " in clusters that other files use now or may have used since: " +
                      (m_ullMaybeNotOwn == 1 ? "its" : "their") + " bytes may not be " +
                      (m_ullMaybeNotOwn == 1 ? "its" : "their") + " own (see above).";
    if (m_ullCut != 0)
        strSummary += " " + std::to_string(m_ullCut) + " of them " + (m_ullCut == 1 ? "was" : "were") +
                      " cut at the maximal search size (see above).";
    if (m_ullFailed != 0)
        strSummary += " " + Files(m_ullFailed) + " could not be recovered.";
    Message(m_ullFailed != 0 ? TESSARY_MESSAGE_ERROR : TESSARY_MESSAGE_INFO, strSummary);
    return Finish(m_ullFailed != 0 ? TESSARY_ERR_INCOMPLETE : TESSARY_OK, "Recovery finished");
}

// ----- taking the records of the walk -----------------------------------------------------------

const VOLUME_SOURCE* CCopyRun::SourceOfVolume(COPY_JOB* pJob, DWORD dwVolume)
{
    auto it = m_mapVolumeSource.find(dwVolume);
    if (it == m_mapVolumeSource.end()) {
        STORED_VOLUME volume{};
        const VOLUME_SOURCE* pSource = nullptr;
        if (m_pAccess->GetVolume(dwVolume, &volume) == 0)
            pSource = &m_Sources.Resolve(volume);
        it = m_mapVolumeSource.emplace(dwVolume, pSource).first;
        const std::string strVolume = "volume " + std::to_string(static_cast<uint64_t>(dwVolume) + 1);
        // Reading some other device at the stored sectors would give another file's bytes.
        if (pSource != nullptr && pSource->nKind == SOURCE_MISSING)
            Say(pJob, TESSARY_MESSAGE_ERROR,
                "The files of " + strVolume + " are not recovered: " + pSource->strProblem + ".");
        else if (pSource != nullptr && !pSource->strCaution.empty())
            Say(pJob, TESSARY_MESSAGE_INFO,
                "The files of " + strVolume + " are read as stored, but " + pSource->strCaution + ".");
    }
    return it->second;
}

bool CCopyRun::EnsureRunFolder(COPY_JOB* pJob)
{
    if (m_bRunFolderMade)
        return true;
    std::string strWhat;
    if (!m_Folder.Create(m_strTarget, m_Request.strRunFolderName, &strWhat)) {
        Say(pJob, TESSARY_MESSAGE_ERROR,
            "Could not make the folder \"" + strWhat + "\": " + ErrorText(errno) + ". Nothing was recovered.");
        return false;
    }
    m_bRunFolderMade = true;
    m_strRecoveryFolder = m_Folder.Path();
    OpenReport();
    // Names given out ahead are the names made only where the target keeps names as given.
    if (!m_Folder.ExactNames())
        m_bInOrder = true;
    return true;
}

void CCopyRun::TakeFolders(const STORED_FILE& file)
{
    // Results of several volumes each begin with their own "Deleted Files"; a folder per
    // volume keeps them apart.
    const size_t nVolumeLevels = m_bVolumeFolders ? 1 : 0;
    const bool bSameVolume = m_bHaveFolders && file.dwVolume == m_dwFoldersVolume;
    const std::vector<std::u16string>* pBelow = &file.vecFolders;
    size_t nKept = 0;
    STORED_FILE whole;
    if (file.nFoldersKept != 0 && (!bSameVolume || nVolumeLevels + file.nFoldersKept > m_vecFolders.size())) {
        // Folders shared with a file this run did not see: the whole path from the store.
        if (m_pAccess->GetStoredFile(file.dwVolume, file.dwRecord, &whole) == 0)
            pBelow = &whole.vecFolders;
    } else if (bSameVolume) {
        nKept = nVolumeLevels + file.nFoldersKept;
    }
    m_vecFolders.resize(nKept);
    m_nFoldersOpen = std::min(m_nFoldersOpen, nKept);
    if (nKept < nVolumeLevels)
        m_vecFolders.push_back(u"Volume " + rvd::Utf8ToUtf16(std::to_string(static_cast<uint64_t>(file.dwVolume) + 1)));
    m_vecFolders.insert(m_vecFolders.end(), pBelow->begin(), pBelow->end());
    m_bHaveFolders = true;
    m_dwFoldersVolume = file.dwVolume;
}

std::string CCopyRun::FoundPath(const STORED_FILE& file) const
{
    // From the file up, as far as a message line shows a path.
    std::string strPath = SanitiseComponent(file.strName);
    for (size_t i = m_vecFolders.size(); i-- > 0;) {
        if (strPath.size() > MAX_SHOWN_PATH_BYTES)
            return ShownPath(strPath);
        strPath = SanitiseComponent(m_vecFolders[i]) + "/" + strPath;
    }
    return ShownPath(strPath);
}

bool CCopyRun::Take(STORED_FILE&& fileTaken)
{
    if (IsCancelRequested()) {
        m_nStop = FILE_STOP_CANCELLED;
        DropWindow();
        return false;
    }
    // A source that fails to read may be a failing disk: from now on one request at a time.
    if (!m_bInOrder && m_Reader.HasFailedRead())
        m_bInOrder = true;
    JOB_PTR pJob = std::make_unique<COPY_JOB>();
    COPY_JOB* p = pJob.get();
    p->ullSeq = m_ullNextSeq++;
    // Nothing before it is left to say: the look at the cancel flag above is the one before it
    // (unless a worker takes it, which looks again itself).
    p->bStartChecked = m_Window.empty();
    p->file = std::move(fileTaken);
    const STORED_FILE& file = p->file;
    const bool bFolder = (file.dwFlags & STORED_FILE_FOLDER) != 0;
    p->bFolderRecord = bFolder;

    TakeFolders(file);
    const VOLUME_SOURCE* pSource = SourceOfVolume(p, file.dwVolume);
    if (!bFolder && pSource == nullptr) {
        Say(p, TESSARY_MESSAGE_ERROR, "\"" + FoundPath(file) + "\" belongs to volume " + std::to_string(file.dwVolume) +
                                          ", which the result store does not hold; it was not recovered.");
        p->nOutcome = FILE_FAILED;
        return Queue(std::move(pJob));
    }
    // The volume's line (SourceOfVolume) said why: nothing of it is written, not even its folders.
    if (pSource != nullptr && pSource->nKind == SOURCE_MISSING) {
        p->nOutcome = bFolder ? FILE_WRITTEN : FILE_FAILED;
        return Queue(std::move(pJob));
    }
    // Folders are made, entered and checked (a folder moved or swapped for a link is not written
    // into) with everything before them said, as a one-by-one run makes and checks them after the
    // lines of the file before: the files in flight are all of the one folder open.
    const bool bFolderWork = !m_bRunFolderMade || bFolder || !m_Folder.HasCurrent() ||
                             m_nFoldersOpen != m_vecFolders.size() || m_Folder.CurrentDepth() != m_vecFolders.size();
    if (bFolderWork && !m_Window.empty()) {
        if (!SettleReady(true))
            return false;
        for (const auto& line : p->vecTakeLines)
            Message(line.first, line.second);
        p->vecTakeLines.clear();
        if (IsCancelRequested()) {
            m_nStop = FILE_STOP_CANCELLED;
            return false;
        }
        p->bStartChecked = true;
    }
    if (!EnsureRunFolder(p)) {
        p->nOutcome = FILE_STOP_NO_FOLDER;
        return Queue(std::move(pJob));
    }
    if (bFolder)
        m_vecFolders.push_back(file.strName);
    // Only the levels below what the folder open now shares with the file's.
    std::string strRelative;
    const int nDirFd = m_Folder.OpenFolderBelow(
        m_nFoldersOpen, std::vector<std::u16string>(m_vecFolders.begin() + m_nFoldersOpen, m_vecFolders.end()),
        &strRelative);
    const int nError = errno;
    if (bFolder)
        m_vecFolders.pop_back();
    m_nFoldersOpen = nDirFd >= 0 ? m_vecFolders.size() : 0;
    if (nDirFd < 0) {
        Say(p, TESSARY_MESSAGE_ERROR, "Could not make the folder \"" + ShownPath(strRelative) + "\": " +
                                          ErrorText(nError) + "; \"" + FoundPath(file) + "\" was not recovered.");
        p->nOutcome = IsTargetFull(nError) ? FILE_STOP_FULL : FILE_FAILED;
        return Queue(std::move(pJob));
    }
    if (bFolder) {
        p->nOutcome = FILE_WRITTEN;
        return Queue(std::move(pJob));
    }
    p->bCopy = true;
    p->pSource = pSource;
    p->place = m_Folder.CurrentPlace();
    p->strRelative = ShownPath(m_Folder.CurrentRelative());
    p->strWanted = SanitiseComponent(file.strName);
    // Written on this thread in its turn: a file of several blocks (two such files at once would
    // make a rotating disk seek between them at every block), one read through an engine device
    // (whose caches serve one thread) or a drive letter (a floppy drive), and every file when
    // the run goes one by one.
    const bool bInOrder = pSource->nKind != SOURCE_DISK_WINDOW || file.ullSize > CFileCopier::BLOCK_BYTES;
    // While files are written ahead, every name is given out in walk order as it is taken, also
    // that of a file written here in its turn: the files after it take their names after it.
    if (!m_bInOrder && m_Folder.ReserveName(p->place, p->strWanted, &p->strName) && !bInOrder) {
        p->bByWorker = true;
        p->bStartChecked = false;
        m_pWorkers->Submit(p);
    }
    return Queue(std::move(pJob));
}

bool CCopyRun::Queue(JOB_PTR pJob)
{
    m_Window.push_back(std::move(pJob));
    if (m_bInOrder)
        return SettleReady(true);
    while (m_Window.size() > m_nWindow)
        if (!SettleHead())
            return false;
    return SettleReady(false);
}

bool CCopyRun::SettleReady(bool bAll)
{
    while (!m_Window.empty()) {
        const COPY_JOB* p = m_Window.front().get();
        if (!bAll && p->bByWorker && !m_pWorkers->IsDone(p))
            return true;
        if (!SettleHead())
            return false;
    }
    return true;
}

bool CCopyRun::MayBeFromOthers(const COPY_JOB& job)
{
    if (job.nOutcome != FILE_FAILED && job.nOutcome != FILE_STOP_FULL)
        return false;
    // Space, descriptors and names are what the files in flight take from one another.
    return job.nError == ENOSPC || job.nError == EDQUOT || job.nError == EMFILE || job.nError == ENFILE ||
           (job.bCreateFailed && job.nError == EEXIST);
}

bool CCopyRun::SettleHead()
{
    COPY_JOB* p = m_Window.front().get();
    if (p->bByWorker) {
        SetDetail(p->strRelative.empty() ? p->strName : p->strRelative + "/" + p->strName);
        m_pWorkers->Wait(p);
    }
    // As a one-by-one run looks before each file: what comes after a cancel is not kept.
    if (!p->bStartChecked && IsCancelRequested()) {
        m_nStop = FILE_STOP_CANCELLED;
        DropWindow();
        return false;
    }
    if (p->bCopy && (!p->bByWorker || p->nOutcome == FILE_NOT_STARTED)) {
        p->bByWorker = false;
        WriteJob(p, &m_Copier, true);
    }
    bool bOthers = MayBeFromOthers(*p) && p->bByWorker;
    for (size_t i = 1; i < m_Window.size() && MayBeFromOthers(*p) && !bOthers; ++i)
        bOthers = m_Window[i]->bByWorker;
    if (bOthers) {
        // Written again in its turn, as if the files after it had not been started, and the
        // rest of the run one by one: the target is nearly full, or not as it seemed.
        RedoAfterHead();
        m_bInOrder = true;
        p->bByWorker = false;
        WriteJob(p, &m_Copier, true);
    }

    for (const auto& line : p->vecTakeLines)
        Message(line.first, line.second);
    for (const auto& line : p->vecCopyLines)
        Message(line.first, line.second);
    const FILE_OUTCOME nOutcome = p->nOutcome;
    switch (nOutcome) {
    case FILE_WRITTEN:
    case FILE_WRITTEN_WITH_ZEROS:
        if (p->bCopy) {
            ++m_ullWritten;
            if (m_Request.pProgress != nullptr)
                __atomic_store_n(&m_Request.pProgress->ullFilesFound, m_ullWritten, __ATOMIC_RELAXED);
            if (p->bNotOwn)
                ++m_ullMaybeNotOwn;
            if (p->bCut)
                ++m_ullCut;
            if (nOutcome == FILE_WRITTEN_WITH_ZEROS)
                ++m_ullWithZeros;
        }
        break;
    case FILE_FAILED:
    case FILE_STOP_FULL:
        ++m_ullFailed;
        // Its copy is gone again (or was never made): the name is free for the files after it.
        if (p->bCopy && !p->strName.empty() && !(p->bCreateFailed && p->nError == EEXIST))
            m_Folder.NameFreed(p->place, p->strName);
        break;
    default:
        break;
    }
    if (nOutcome != FILE_STOP_CANCELLED)
        AddSettled((p->bFolderRecord ? 0 : p->file.ullSize) + FILE_WEIGHT);
    ++m_ullSeen;
    m_ullHeadSeq.store(p->ullSeq + 1, std::memory_order_relaxed);
    m_Window.pop_front();
    if (nOutcome == FILE_STOP_FULL || nOutcome == FILE_STOP_CANCELLED || nOutcome == FILE_STOP_NO_FOLDER) {
        m_nStop = nOutcome;
        DropWindow();
        return false;
    }
    return true;
}

void CCopyRun::RedoAfterHead()
{
    m_ullDropFrom.store(m_Window.front()->ullSeq + 1, std::memory_order_relaxed);
    m_pWorkers->WaitAll();
    for (size_t i = 1; i < m_Window.size(); ++i) {
        COPY_JOB* p = m_Window[i].get();
        if (!p->bCopy)
            continue;
        // Its name stays given: it is made again under it in its turn.
        if (p->bFileMade)
            CRunFolder::RemoveNamed(p->place, p->strName);
        p->bFileMade = false;
        p->bByWorker = false;
        p->bStartChecked = false;
        p->nOutcome = FILE_NOT_STARTED;
        p->vecCopyLines.clear();
    }
    m_ullDropFrom.store(UINT64_MAX, std::memory_order_relaxed);
}

void CCopyRun::DropWindow()
{
    if (m_Window.empty())
        return;
    m_ullDropFrom.store(m_Window.front()->ullSeq, std::memory_order_relaxed);
    if (m_pWorkers)
        m_pWorkers->WaitAll();
    // Folders are made only with nothing left to say before them (Take): a one-by-one run
    // would have made them too, and they stay.
    for (const JOB_PTR& pJob : m_Window)
        if (pJob->bFileMade)
            CRunFolder::RemoveNamed(pJob->place, pJob->strName);
    m_Window.clear();
}

// ----- one file ---------------------------------------------------------------------------------

void CCopyRun::WriteJob(COPY_JOB* p, CFileCopier* pCopier, bool bInOrder)
{
    p->vecCopyLines.clear();
    p->bFileMade = false;
    p->bCreateFailed = false;
    p->nError = 0;
    p->bNotOwn = false;
    p->bCut = false;
    p->ullFileDone.store(0, std::memory_order_relaxed);
    auto stopped = [this, p] {
        return IsCancelRequested() || p->ullSeq >= m_ullDropFrom.load(std::memory_order_relaxed);
    };
    if (!bInOrder && stopped()) {
        p->nOutcome = FILE_NOT_STARTED;
        return;
    }
    int nFd = -1;
    if (!bInOrder) {
        nFd = CRunFolder::CreateNamed(p->place, p->strName);
    } else if (!p->strName.empty()) {
        // A name given out while workers wrote: taken after all (by another entry that the
        // target takes as the same name), the next one, as a one-by-one run would.
        nFd = CRunFolder::CreateNamed(p->place, p->strName);
        if (nFd < 0 && errno == EEXIST)
            nFd = m_Folder.CreateFile(p->place, p->strWanted, &p->strName);
    } else {
        nFd = m_Folder.CreateFile(p->place, p->strWanted, &p->strName);
    }
    if (nFd < 0) {
        const int nError = errno;
        p->bCreateFailed = true;
        p->nError = nError;
        p->vecCopyLines.emplace_back(TESSARY_MESSAGE_ERROR, "Could not create \"" +
                                                                (p->strRelative.empty() ? "" : p->strRelative + "/") +
                                                                p->strWanted + "\": " + ErrorText(nError) +
                                                                ". The file was not recovered.");
        p->nOutcome = IsTargetFull(nError) ? FILE_STOP_FULL : FILE_FAILED;
        return;
    }
    const std::string strPath = p->strRelative.empty() ? p->strName : p->strRelative + "/" + p->strName;
    if (bInOrder)
        SetDetail(strPath);

    COPY_RESULT result;
    pCopier->Copy(p->file, *p->pSource, nFd,
                  [&](uint64_t ullBytes) {
                      const uint64_t ullDone = p->ullFileDone.fetch_add(ullBytes, std::memory_order_relaxed) + ullBytes;
                      // Only the file in its turn moves the bar: the files ahead of it are said later.
                      if (p->ullSeq == m_ullHeadSeq.load(std::memory_order_relaxed))
                          PublishPercent(AddSaturating(m_ullSettledWeight.load(std::memory_order_relaxed), ullDone));
                      return !stopped();
                  },
                  &result);
    if (result.bCancelled) {
        // An unfinished copy would pass for a recovered file.
        close(nFd);
        CRunFolder::RemoveNamed(p->place, p->strName);
        p->nOutcome = FILE_STOP_CANCELLED;
        return;
    }
    int nWriteError = result.bWriteFailed ? result.nWriteError : 0;
    int nTimesError = 0;
    if (nWriteError == 0 && !ApplyFileTimes(nFd, p->file))
        nTimesError = errno;
    if (close(nFd) != 0 && nWriteError == 0)
        nWriteError = errno;
    if (nWriteError != 0) {
        CRunFolder::RemoveNamed(p->place, p->strName);
        p->nError = nWriteError;
        p->vecCopyLines.emplace_back(TESSARY_MESSAGE_ERROR, "Could not write \"" + strPath + "\": " +
                                                                ErrorText(nWriteError) +
                                                                ". The file was not recovered.");
        p->nOutcome = IsTargetFull(nWriteError) ? FILE_STOP_FULL : FILE_FAILED;
        return;
    }
    p->bFileMade = true;
    ReportProblems(strPath, result, &p->vecCopyLines);
    p->bNotOwn = ReportContentMark(strPath, p->file, &p->vecCopyLines);
    p->bCut = (p->file.dwFlags & STORED_FILE_CUT) != 0;
    if (nTimesError != 0)
        p->vecCopyLines.emplace_back(TESSARY_MESSAGE_WARNING, "\"" + strPath + "\": its times could not be set (" +
                                                                  ErrorText(nTimesError) + ").");
    p->nOutcome = !result.vecBad.empty() || !result.vecNotes.empty() ? FILE_WRITTEN_WITH_ZEROS : FILE_WRITTEN;
}

bool CCopyRun::ReportContentMark(const std::string& strPath, const STORED_FILE& file,
                                 std::vector<std::pair<int32_t, std::string>>* pvecLines) const
{
    // What the scan found of the volume as it is now: the file is written, as the user asked,
    // but never passed off as holding its own bytes.
    if ((file.dwFlags & STORED_FILE_OVERWRITTEN) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING, "\"" + strPath + "\": written, but other files now use some "
                                                             "of its clusters: its bytes may not be its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_OLD_VERSION) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath + "\": written from an old version of its record, found "
                                                 "outside the volume's file table; its clusters are free now but may "
                                                 "have been used and freed since: its bytes may not be its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_SHARED_CLUSTERS) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath + "\": written, but another deleted file claims some of the same "
                                                 "clusters and may have been written over it: its bytes may not be "
                                                 "its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_UNVERIFIED) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath + "\": written, but the volume's allocation map over some of its "
                                                 "clusters could not be read: other files may use them now, and its "
                                                 "bytes may not be its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_CUT) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING, "\"" + strPath + "\": cut at the maximal search size of " +
                                                             std::to_string(file.ullSize) +
                                                             " bytes; the file goes on past it.");
        return false;
    }
    return false;
}

void CCopyRun::ReportProblems(const std::string& strPath, const COPY_RESULT& result,
                              std::vector<std::pair<int32_t, std::string>>* pvecLines) const
{
    const std::string strWho = "\"" + strPath + "\": ";
    auto warn = [pvecLines](const std::string& strText) { pvecLines->emplace_back(TESSARY_MESSAGE_WARNING, strText); };
    size_t nLines = 0;
    bool bNoDiskShown = false;
    for (size_t i = 0; i < result.vecBad.size(); ++i) {
        const BAD_RANGE& bad = result.vecBad[i];
        if (bad.nReason == BAD_RANGE_NO_DISK) {
            // One line says it all: every stretch of that device is zeros.
            if (!bNoDiskShown)
                warn(strWho + bad.strDevice + " cannot be opened (" + ErrorText(bad.nError) +
                     "); its data was written as zeros.");
            bNoDiskShown = true;
            continue;
        }
        if (nLines == MAX_STRETCH_LINES) {
            const size_t nLeft = result.vecBad.size() - i;
            warn(strWho + std::to_string(nLeft) + " more " + (nLeft == 1 ? "stretch" : "stretches") +
                 " could not be read; zeros were written in their place.");
            break;
        }
        ++nLines;
        const bool bOne = bad.ullBytes <= 512;
        switch (bad.nReason) {
        case BAD_RANGE_PAST_END:
            warn(strWho + SectorSpan(bad) + (bOne ? " lies" : " lie") + " beyond the end of " + bad.strDevice +
                 "; zeros were written in their place.");
            break;
        case BAD_RANGE_PAST_VOLUME:
            warn(strWho + SectorSpan(bad) + " of " + bad.strDevice + (bOne ? " lies" : " lie") +
                 " beyond the end of its volume; zeros were written in their place.");
            break;
        case BAD_RANGE_BAD_POSITION:
            warn(strWho + "a stored position (sector " + std::to_string(bad.ullOffset) +
                 ") cannot lie on a disk; zeros were written in its place.");
            break;
        case BAD_RANGE_MEMBER_AREA:
            warn(strWho + bad.strDevice + ", a member of its volume, could not be read " + "at " + SectorSpan(bad) +
                 "; whatever of the file lay there is zeros.");
            break;
        default:
            warn(strWho + SectorSpan(bad) + " of " + bad.strDevice +
                 " could not be read; zeros were written in their place.");
            break;
        }
    }
    for (const std::string& strNote : result.vecNotes)
        warn(strWho + strNote + ".");
}

} // namespace tessary
