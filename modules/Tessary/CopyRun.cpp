/*
 * Runs one copy-out from start to end and makes each file. Execute checks the target and the
 * store, counts what is to be copied, starts workers when more than one is asked for and there is
 * more than one file, walks the records through Take, and ends in Conclude. WriteJob makes and
 * fills one file, on a worker ahead of its turn or on the run's thread in its turn, and leaves its
 * outcome, error and lines in the job for the walk to say in order. The progress weight is bytes
 * plus FILE_WEIGHT per file, shared through atomics between the run's thread and the workers.
 */
#include "CopyRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Charset.h"
#include "CopyRunCommon.h"
#include "SafeName.h"
#include "Veskel.h"
#include "WideText.h"

namespace tessary {

namespace {

// Ticked files asked of the store at a time.
constexpr size_t STORE_BATCH = 256;
// Unreadable stretches reported one by one for a file; the rest are counted in one line.
constexpr size_t MAX_STRETCH_LINES = 8;
// Records taken ahead of the one whose turn it is, per worker: enough to keep every worker busy
// behind a file that takes long, few enough to bound the folder descriptors held for them.
constexpr size_t WINDOW_PER_WORKER = 16;

// Divides by 1024 until the value is below 1024 or the last unit is reached. Example: 1536 gives
// 1.5 KB, and 1048576 gives 1024.0 after the first division, so one more step gives 1.0 MB.
std::string FormatBytes(uint64_t ullBytes)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (ullBytes < 1024)
        return std::to_string(ullBytes) + (ullBytes == 1 ? " byte" : " bytes");
    double dValue = static_cast<double>(ullBytes) / 1024.0;
    size_t nUnit = 0;
    // The unit index stops at TB, so a larger size is shown as many thousand TB rather than
    // running past the table.
    while (dValue >= 1024.0 && nUnit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        dValue /= 1024.0;
        ++nUnit;
    }
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.1f %s", dValue, kUnits[nUnit]);
    return szText;
}

std::string SectorSpan(const BAD_RANGE& bad)
{
    // Sectors are counted as 512 bytes here. Example: offset 1024 with 1024 bytes gives first 2
    // and last (2048 - 1) / 512 = 3, so "sectors 2 to 3".
    const uint64_t ullFirst = bad.ullOffset / 512;
    const uint64_t ullLast = (bad.ullOffset + bad.ullBytes - 1) / 512;
    if (ullFirst == ullLast)
        return "sector " + std::to_string(ullFirst);
    return "sectors " + std::to_string(ullFirst) + " to " + std::to_string(ullLast);
}

} // namespace

// Backslashes become slashes only when the path starts with one and holds no slash at all, so a
// host path that merely contains a backslash keeps it. The result must start with '/' and hold no
// NUL byte, since it is handed to calls that take a C string.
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

// m_ullDropFrom at UINT64_MAX drops no record, m_nStop at FILE_WRITTEN means the run has not
// stopped, and m_bInOrder stays true until workers actually start. The copier is tied to this
// run's reader.
CCopyRun::CCopyRun(IResultStoreAccess* pAccess, const std::string& strStoreError, const COPY_REQUEST& request)
    : m_pAccess(pAccess), m_strStoreError(strStoreError), m_Request(request), m_Copier(&m_Reader),
      m_bVolumeFolders(false), m_bRunFolderMade(false), m_bHaveFolders(false), m_dwFoldersVolume(0), m_nFoldersOpen(0),
      m_nWindow(0), m_bInOrder(true), m_ullNextSeq(0), m_ullHeadSeq(0), m_ullDropFrom(UINT64_MAX),
      m_nStop(FILE_WRITTEN), m_ullSeen(0), m_ullTotalWeight(0), m_ullSettledWeight(0), m_nPercent(0), m_ullWritten(0),
      m_ullWithZeros(0), m_ullMaybeNotOwn(0), m_ullCut(0), m_ullFailed(0)
{
}

CCopyRun::~CCopyRun()
{
    // The workers may hold jobs of the window: they end first.
    m_pWorkers.reset();
    // The report is normally closed when the run ends; this only closes a descriptor still open
    // then.
    if (m_nReportFd >= 0)
        close(m_nReportFd);
}

// ----- the run ----------------------------------------------------------------------------------

int32_t CCopyRun::Execute()
{
    // Done before any check, so even a run that fails at once starts from a fresh progress record.
    ResetProgress();
    const std::string strTarget = HostPathOf(m_Request.strTarget);
    // Kept as the target until a run folder is made, so RecoveryFolder has an answer on every
    // early return.
    m_strRecoveryFolder = strTarget;
    LogInfo("Copy-out begin: target %s, %s", strTarget.c_str(), m_Request.bUseList ? "listed records" : "ticked files");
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
    if (!CountFiles(&vecListed, &ullFiles, &ullBytes))
        return Finish(TESSARY_ERR_STORE, "Recovery failed");
    // With a list, records missing from the store were already counted as failed in CountFiles. So
    // zero files then means incomplete rather than nothing to do.
    if (ullFiles == 0) {
        if (m_ullFailed == 0)
            Message(TESSARY_MESSAGE_INFO, "No files are ticked for recovery.");
        return Finish(m_ullFailed != 0 ? TESSARY_ERR_INCOMPLETE : TESSARY_ERR_NOTHING, "Recovery finished");
    }
    DWORD dwVolumes = 0;
    // Volume folders are used only when the store answers and holds more than one volume; a failed
    // query falls back to one tree.
    m_bVolumeFolders = m_pAccess->GetVolumeCount(&dwVolumes) == 0 && dwVolumes > 1;

    m_strTarget = strTarget;
    // If files * FILE_WEIGHT would overflow once added to the bytes, the file weight is left out.
    // Example: 3 files of 10000 bytes in all give 10000 + 3 * 4096 = 22288.
    m_ullTotalWeight = ullBytes + (ullFiles > (UINT64_MAX - ullBytes) / FILE_WEIGHT ? 0 : ullFiles * FILE_WEIGHT);
    Message(TESSARY_MESSAGE_INFO,
            "Recovering " + Files(ullFiles) + " (" + FormatBytes(ullBytes) + ") into \"" + m_strTarget + "\".");
    StartWorkers(ullFiles);
    TakeFiles(&vecListed, ullFiles);
    return Conclude(ullFiles);
}

void CCopyRun::ResetProgress()
{
    SEARCH_PROGRESS* p = m_Request.pProgress;
    if (p == nullptr)
        return;
    // Relaxed stores are enough here because the page only reads these fields for display. With no
    // progress record, the title and detail are not set either.
    __atomic_store_n(&p->dwState, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&p->dwPercent, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&p->dwPhase, static_cast<DWORD>(PROGRESS_PHASE_SEARCHING), __ATOMIC_RELAXED);
    __atomic_store_n(&p->ullFilesFound, 0ULL, __ATOMIC_RELAXED);
    __atomic_store_n(&p->dwStatus, 0u, __ATOMIC_RELAXED);
    SetTitle("Recovering files");
    SetDetail(std::string());
}

bool CCopyRun::CountFiles(std::vector<STORED_FILE>* pvecListed, uint64_t* pullFiles, uint64_t* pullBytes)
{
    // For ticked files the store gives both totals at once. The caller starts both counters at
    // zero, and the list path below adds to them.
    if (!m_Request.bUseList) {
        if (m_pAccess->GetCheckedTotals(pullFiles, pullBytes) == 0)
            return true;
        Message(TESSARY_MESSAGE_ERROR, "The ticked files could not be read from the result store; nothing was "
                                       "recovered.");
        return false;
    }
    for (DWORD dwRecord : m_Request.vecList) {
        STORED_FILE file;
        if (m_pAccess->GetStoredFile(m_Request.dwListVolume, dwRecord, &file) != 0) {
            Message(TESSARY_MESSAGE_ERROR, "Record " + std::to_string(dwRecord) + " of volume " +
                                               std::to_string(m_Request.dwListVolume) +
                                               " is not in the result store; it was not recovered.");
            // A missing record is counted as failed and skipped, so the rest of the list is still
            // copied.
            ++m_ullFailed;
            continue;
        }
        *pullBytes += (file.dwFlags & STORED_FILE_FOLDER) != 0 ? 0 : file.ullSize;
        ++*pullFiles;
        pvecListed->push_back(std::move(file));
    }
    return true;
}

void CCopyRun::StartWorkers(uint64_t ullFiles)
{
    if (m_Request.nWorkers <= 1 || ullFiles <= 1)
        return;
    // The window holds at most one more record than its size (Queue).
    const size_t nWindow = WINDOW_PER_WORKER * m_Request.nWorkers;
    m_pWorkers = std::make_unique<CCopyWorkers>(
        &m_Reader, [this](COPY_JOB* pJob, CFileCopier* pCopier) { WriteJob(pJob, pCopier, false); }, nWindow + 1);
    // If no worker thread starts, the run stays in order and every file is written on this thread.
    if (m_pWorkers->Start(m_Request.nWorkers) > 0) {
        m_bInOrder = false;
        m_nWindow = nWindow;
    } else {
        m_pWorkers.reset();
    }
}

void CCopyRun::TakeFiles(std::vector<STORED_FILE>* pvecListed, uint64_t ullFiles)
{
    if (m_Request.bUseList) {
        for (STORED_FILE& file : *pvecListed)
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
            // The walk also ends on a store error or an empty batch. Records the store totaled but
            // never handed out are counted below.
            if (m_pAccess->GetNextCheckedFiles(&cursor, &vecBatch, STORE_BATCH) != 0 || vecBatch.empty())
                break;
            for (STORED_FILE& file : vecBatch)
                if (!(bGoOn = Take(std::move(file))))
                    break;
        }
    }
    // After a stop the window is not settled here: the stop path has already dropped or settled
    // it.
    if (m_nStop == FILE_WRITTEN)
        SettleReady(true);
    // Workers are ended only after the last settle, which may still wait for them.
    m_pWorkers.reset();
    // Example: 100 ticked but 97 records seen gives 3 files counted as failed. A list run has no
    // such gap, since its count comes from records actually fetched.
    if (m_nStop == FILE_WRITTEN && !m_Request.bUseList && m_ullSeen < ullFiles) {
        const uint64_t ullMissing = ullFiles - m_ullSeen;
        Message(TESSARY_MESSAGE_ERROR, std::to_string(ullMissing) + " ticked " + (ullMissing == 1 ? "file" : "files") +
                                           " could not be read from the result store and were not recovered.");
        m_ullFailed += ullMissing;
    }
}

// ----- one file ---------------------------------------------------------------------------------

void CCopyRun::WriteJob(COPY_JOB* p, CFileCopier* pCopier, bool bInOrder)
{
    // A job may be written a second time in its turn after a worker wrote it, so every outcome
    // field starts afresh.
    p->vecCopyLines.clear();
    p->bFileMade = false;
    p->bCreateFailed = false;
    p->nError = 0;
    p->bNotOwn = false;
    p->bCut = false;
    p->ullFileDone.store(0, std::memory_order_relaxed);
    auto stopped = [this, p] {
        // The stop holds for cancel and for any record from m_ullDropFrom on, so a worker leaves
        // records past a stop alone.
        return IsCancelRequested() || p->ullSeq >= m_ullDropFrom.load(std::memory_order_relaxed);
    };
    // Only a worker checks this before creating; in its turn the record is written even if later
    // ones are dropped.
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
        // If the name a worker chose is already taken, the next free one is chosen, as a
        // one-by-one run would.
        if (nFd < 0 && errno == EEXIST)
            nFd = m_Folder.CreateFile(p->place, p->strWanted, &p->strName);
    } else {
        nFd = m_Folder.CreateFile(p->place, p->strWanted, &p->strName);
    }
    if (nFd < 0) {
        // errno is taken at once, because building the message below can change it.
        const int nError = errno;
        p->bCreateFailed = true;
        p->nError = nError;
        p->vecCopyLines.emplace_back(TESSARY_MESSAGE_ERROR,
                                     "Could not create \"" + (p->strRelative.empty() ? "" : p->strRelative + "/") +
                                         p->strWanted + "\": " + ErrorText(nError) + ". The file was not recovered.");
        p->nOutcome = IsTargetFull(nError) ? FILE_STOP_FULL : FILE_FAILED;
        return;
    }
    const std::string strPath = p->strRelative.empty() ? p->strName : p->strRelative + "/" + p->strName;
    // Only the run's thread sets the detail line, so workers never race on it.
    if (bInOrder)
        SetDetail(strPath);

    COPY_RESULT result;
    pCopier->Copy(
        p->file, *p->pSource, nFd,
        [&](uint64_t ullBytes) {
            // fetch_add returns the total before this step, so ullBytes is added back. Example:
            // settled 50000 and this file at 8192 publishes 58192.
            const uint64_t ullDone = p->ullFileDone.fetch_add(ullBytes, std::memory_order_relaxed) + ullBytes;
            // Only the file in its turn moves the bar: the files ahead of it are said later.
            if (p->ullSeq == m_ullHeadSeq.load(std::memory_order_relaxed))
                PublishPercent(AddSaturating(m_ullSettledWeight.load(std::memory_order_relaxed), ullDone));
            // Returning false asks the copier to stop this file.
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
    // File times are set only when the data was written, and a close failure counts as a write
    // error only when none came before.
    int nWriteError = result.bWriteFailed ? result.nWriteError : 0;
    int nTimesError = 0;
    if (nWriteError == 0 && !ApplyFileTimes(nFd, p->file))
        nTimesError = errno;
    if (close(nFd) != 0 && nWriteError == 0)
        nWriteError = errno;
    if (nWriteError != 0) {
        // A file that was not written whole is removed, so it is never taken for a recovered file.
        CRunFolder::RemoveNamed(p->place, p->strName);
        p->nError = nWriteError;
        p->vecCopyLines.emplace_back(TESSARY_MESSAGE_ERROR, "Could not write \"" + strPath +
                                                                "\": " + ErrorText(nWriteError) +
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
    // Unreadable stretches or copier notes mark the file as written with zeros.
    p->nOutcome = !result.vecBad.empty() || !result.vecNotes.empty() ? FILE_WRITTEN_WITH_ZEROS : FILE_WRITTEN;
}

bool CCopyRun::ReportContentMark(const std::string& strPath, const STORED_FILE& file,
                                 std::vector<std::pair<int32_t, std::string>>* pvecLines) const
{
    // What the scan found of the volume as it is now: the file is written, as the user asked,
    // but never passed off as holding its own bytes.
    if ((file.dwFlags & STORED_FILE_OVERWRITTEN) != 0 && (file.dwFlags & STORED_FILE_NONE_OWN) != 0) {
        // The flags are tested in order, and only the first that matches is said. Every branch but
        // the cut one returns true, which marks the copy as not holding its own bytes.
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath +
                                    "\": written, but other files now use every one of its clusters: nothing of "
                                    "this file is left, and the copy holds their bytes, not its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_OVERWRITTEN) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING, "\"" + strPath +
                                                             "\": written, but other files now use some "
                                                             "of its clusters: its bytes may not be its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_OLD_VERSION) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath +
                                    "\": written from an old version of its record, found "
                                    "outside the volume's file table; its clusters are free now but may "
                                    "have been used and freed since: its bytes may not be its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_SHARED_CLUSTERS) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath +
                                    "\": written, but another deleted file claims some of the same "
                                    "clusters and may have been written over it: its bytes may not be "
                                    "its own.");
        return true;
    }
    if ((file.dwFlags & STORED_FILE_UNVERIFIED) != 0) {
        pvecLines->emplace_back(TESSARY_MESSAGE_WARNING,
                                "\"" + strPath +
                                    "\": written, but the volume's allocation map over some of its "
                                    "clusters could not be read: other files may use them now, and its "
                                    "bytes may not be its own.");
        return true;
    }
    // A cut file gets its warning but returns false, so it is not counted as not its own; bCut is
    // set from the flag separately.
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
        // A device that cannot be opened takes a single line, however many stretches lie on it,
        // and those stretches do not count toward MAX_STRETCH_LINES.
        if (bad.nReason == BAD_RANGE_NO_DISK) {
            // One line says it all: every stretch of that device is zeros.
            if (!bNoDiskShown)
                warn(strWho + bad.strDevice + " cannot be opened (" + ErrorText(bad.nError) +
                     "); its data was written as zeros.");
            bNoDiskShown = true;
            continue;
        }
        if (nLines == MAX_STRETCH_LINES) {
            // Counts every range left, of any reason. Example: 12 ordinary ranges give 8 lines and
            // then "4 more stretches".
            const size_t nLeft = result.vecBad.size() - i;
            warn(strWho + std::to_string(nLeft) + " more " + (nLeft == 1 ? "stretch" : "stretches") +
                 " could not be read; zeros were written in their place.");
            break;
        }
        ++nLines;
        // A stretch of at most one 512-byte sector takes the singular verb.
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
            // The stored offset is shown as the sector number itself here, not divided by 512.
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
    // Copier notes follow the stretch lines and are never capped.
    for (const std::string& strNote : result.vecNotes)
        warn(strWho + strNote + ".");
}

} // namespace tessary
