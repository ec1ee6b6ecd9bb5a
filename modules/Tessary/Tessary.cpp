/*
 * Holds the settings that the setters store under m_Lock, and Run turns them into either a
 * copy-out or a one-file preview. RunCopy takes a snapshot of the shared state into a COPY_REQUEST
 * and moves the file list out so that the list serves that run only. It then hands the request to
 * CCopyRun, keeps the run's folder for GetRecoveryPath, and forgets the progress and message
 * pointers it used. RunPreview checks the chosen record, resolves the device it lives on and
 * copies it into a newly created file at the target path. The result store access is loaded on
 * first use and then shared by both kinds of run.
 */
#include "Tessary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Charset.h"
#include "CopyRun.h"
#include "FileCopier.h"
#include "ResultStoreLoader.h"
#include "SourceDevices.h"
#include "SourceReader.h"
#include "Time.h"
#include "Veskel.h"
#include "WideText.h"

namespace tessary {

namespace {

// The target path arrives in a buffer of MAX_PATH wide characters.
constexpr size_t TARGET_CHARS = MAX_PATH;

// Called only after the preview file was written and closed without error, so these problems are
// reported but never fail the preview.
void LogPreviewProblems(const std::string& strPath, const COPY_RESULT& result)
{
    for (const BAD_RANGE& bad : result.vecBad)
        LogInfo("Preview %s: %" PRIu64 " bytes at byte %" PRIu64 " of %s could not be read (reason %d); zeros "
                "written",
                strPath.c_str(), bad.ullBytes, bad.ullOffset, bad.strDevice.c_str(), bad.nReason);
    for (const std::string& strNote : result.vecNotes)
        LogInfo("Preview %s: %s", strPath.c_str(), strNote.c_str());
}

} // namespace

CTessary::CTessary(IResultStoreAccess* pAccess)
    : m_pAccess(pAccess), m_bHasList(false), m_dwListVolume(0), m_bHasSingle(false), m_dwSingleVolume(0),
      m_dwSingleRecord(0), m_pProgress(nullptr), m_pdwFlags(nullptr), m_pfnMessage(nullptr), m_pMessageContext(nullptr)
{
}

CTessary::~CTessary() = default;

IResultStoreAccess* CTessary::Access(std::string* pstrError)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_pAccess != nullptr)
            return m_pAccess;
    }
    // The load runs without the lock held, so setters on other threads are not held up while it is
    // slow.
    IResultStoreAccess* pAccess = LoadResultStoreAccess(pstrError);
    std::lock_guard<std::mutex> lock(m_Lock);
    // Another thread may have stored an access while this one was loading; the first one stored is
    // kept and returned to both. A null load leaves m_pAccess null, so a later call tries again.
    if (m_pAccess == nullptr)
        m_pAccess = pAccess;
    return m_pAccess;
}

std::string CTessary::RunFolderName()
{
    SYSTEMTIME st{};
    rvd::GetLocalTime(st);
    char szName[64];
    std::snprintf(szName, sizeof(szName), "Recovered %04u-%02u-%02u %02u-%02u-%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return szName;
}

unsigned CTessary::CopyWorkers()
{
    // Past four, the target file system's own locks take what more threads would add.
    const unsigned nCores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the count is unknown, which yields 1; 2 cores give 2, and
    // 8 give 4.
    return nCores <= 1 ? 1 : std::min(4u, nCores);
}

int32_t CTessary::SetTarget(const WCHAR* pszPath, DWORD, DWORD)
{
    // The byte total is the page's sum of its rows; a run measures what it copies from the
    // store's own records instead.
    std::lock_guard<std::mutex> lock(m_Lock);
    // The target is replaced before the argument is checked, so a null path still overwrites the
    // previous target.
    m_strTarget = rvd::ReadWideText(pszPath, TARGET_CHARS);
    return pszPath != nullptr ? TESSARY_OK : TESSARY_ERR_BAD_ARGUMENT;
}

int32_t CTessary::SetFileList(DWORD dwVolume, const DWORD* pdwRecords, int32_t nCount)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_vecList.clear();
    // A null pointer, or a count of zero or less, leaves the list empty and the flag false, so the
    // next copy-out runs without a list; dwVolume is stored either way.
    m_bHasList = pdwRecords != nullptr && nCount > 0;
    m_dwListVolume = dwVolume;
    if (m_bHasList)
        m_vecList.assign(pdwRecords, pdwRecords + nCount);
    return TESSARY_OK;
}

int32_t CTessary::SetSingleFile(DWORD dwVolume, DWORD dwRecord)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Nothing clears the single file, so every later preview reuses it until it is replaced.
    m_bHasSingle = true;
    m_dwSingleVolume = dwVolume;
    m_dwSingleRecord = dwRecord;
    return TESSARY_OK;
}

int32_t CTessary::SetProgressSink(SEARCH_PROGRESS* pProgress, DWORD* pdwFlags)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // These are borrowed pointers; RunCopy drops them after its run unless they were replaced in
    // the meantime.
    m_pProgress = pProgress;
    m_pdwFlags = pdwFlags;
    return TESSARY_OK;
}

int32_t CTessary::SetMessageCallback(PFN_MESSAGE_CALLBACK pfnCallback, void* pContext)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pfnMessage = pfnCallback;
    m_pMessageContext = pContext;
    return TESSARY_OK;
}

int32_t CTessary::GetRecoveryPath(WCHAR* pszPath)
{
    if (pszPath == nullptr)
        return TESSARY_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(m_Lock);
    rvd::CopyWideText(pszPath, TESSARY_RECOVERY_PATH_CHARS, m_strRecoveryPath);
    // Before any copy-out, or after a run that made no folder, this returns TESSARY_ERR_NOTHING.
    return m_strRecoveryPath.empty() ? TESSARY_ERR_NOTHING : TESSARY_OK;
}

int32_t CTessary::Run(int32_t nMode)
{
    if (nMode == TESSARY_RUN_COPY)
        return RunCopy();
    if (nMode == TESSARY_RUN_PREVIEW)
        return RunPreview();
    return TESSARY_ERR_BAD_ARGUMENT;
}

int32_t CTessary::RunCopy()
{
    COPY_REQUEST request;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        request.strTarget = m_strTarget;
        // A list serves one copy-out: the next hand-over from the folder tree brings none.
        request.bUseList = m_bHasList;
        request.dwListVolume = m_dwListVolume;
        // The swap leaves m_vecList empty, and together with the cleared flag this means a second
        // Run without a new SetFileList gets no list.
        request.vecList.swap(m_vecList);
        m_bHasList = false;
        request.pProgress = m_pProgress;
        request.pdwFlags = m_pdwFlags;
        request.pfnMessage = m_pfnMessage;
        request.pMessageContext = m_pMessageContext;
    }
    // Both values are taken outside the lock through virtual methods that a subclass can override.
    request.strRunFolderName = RunFolderName();
    request.nWorkers = CopyWorkers();
    std::string strStoreError;
    IResultStoreAccess* pAccess = Access(&strStoreError);
    // The run receives the load error text along with the access, which may be null.
    CCopyRun run(pAccess, strStoreError, request);
    const int32_t nResult = run.Execute();
    std::lock_guard<std::mutex> lock(m_Lock);
    // The path is replaced after every run, including a failed one, so GetRecoveryPath always
    // reflects the latest run.
    m_strRecoveryPath = rvd::Utf8ToUtf16(run.RecoveryFolder());
    // The page that owned the record and the callback's context may be gone after the end;
    // forget them unless a new page has set its own meanwhile.
    if (m_pProgress == request.pProgress && m_pdwFlags == request.pdwFlags) {
        m_pProgress = nullptr;
        m_pdwFlags = nullptr;
    }
    if (m_pfnMessage == request.pfnMessage && m_pMessageContext == request.pMessageContext) {
        m_pfnMessage = nullptr;
        m_pMessageContext = nullptr;
    }
    return nResult;
}

int32_t CTessary::RunPreview()
{
    std::u16string strTarget;
    bool bHasSingle = false;
    DWORD dwVolume = 0, dwRecord = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        strTarget = m_strTarget;
        bHasSingle = m_bHasSingle;
        dwVolume = m_dwSingleVolume;
        dwRecord = m_dwSingleRecord;
    }
    const std::string strPath = HostPathOf(strTarget);
    // An empty host path means the target could not be used as a full path.
    if (!bHasSingle || strPath.empty()) {
        LogInfo("Preview: no file or no full target path given");
        return TESSARY_ERR_BAD_ARGUMENT;
    }
    std::string strStoreError;
    IResultStoreAccess* pAccess = Access(&strStoreError);
    if (pAccess == nullptr) {
        LogInfo("Preview: the result store could not be loaded (%s)", strStoreError.c_str());
        return TESSARY_ERR_STORE;
    }
    STORED_FILE file;
    // A folder record counts as no file; a stored file also has to fit within
    // TESSARY_PREVIEW_MAX_BYTES to be written.
    if (pAccess->GetStoredFile(dwVolume, dwRecord, &file) != 0 || (file.dwFlags & STORED_FILE_FOLDER) != 0) {
        LogInfo("Preview: volume %u has no file %u", dwVolume, dwRecord);
        return TESSARY_ERR_NO_FILE;
    }
    if (file.ullSize > TESSARY_PREVIEW_MAX_BYTES) {
        LogInfo("Preview: file %u of volume %u has %" PRIu64 " bytes, more than a preview takes", dwRecord, dwVolume,
                file.ullSize);
        return TESSARY_ERR_TOO_BIG;
    }
    STORED_VOLUME volume{};
    if (pAccess->GetVolume(dwVolume, &volume) != 0) {
        LogInfo("Preview: the result store has no volume %u", dwVolume);
        return TESSARY_ERR_STORE;
    }
    CSourceDevices sources;
    const VOLUME_SOURCE& source = sources.Resolve(volume);
    if (source.nKind == SOURCE_MISSING) {
        LogInfo("Preview: file %u of volume %u cannot be read: %s", dwRecord, dwVolume, source.strProblem.c_str());
        return TESSARY_ERR_NO_SOURCE;
    }
    // A fresh name in a shared temporary folder: never follow or reuse what someone put there.
    const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Because of O_EXCL, a file already present at the path makes open fail rather than be
    // overwritten.
    if (nFd < 0) {
        LogInfo("Preview: cannot create %s: %s", strPath.c_str(), std::strerror(errno));
        return TESSARY_ERR_CREATE;
    }
    CSourceReader reader;
    CFileCopier copier(&reader);
    COPY_RESULT result;
    copier.Copy(
        file, source, nFd, [](uint64_t) { return true; }, &result);
    // Read problems do not fail a preview; only a write error does.
    int nWriteError = result.bWriteFailed ? result.nWriteError : 0;
    // File times are applied only after a complete write.
    if (nWriteError == 0)
        ApplyFileTimes(nFd, file);
    // A close error counts only when no earlier write error exists, so the first error is the one
    // reported.
    if (close(nFd) != 0 && nWriteError == 0)
        nWriteError = errno;
    if (nWriteError != 0) {
        // The partial file is removed so that no truncated preview is left behind.
        unlink(strPath.c_str());
        LogInfo("Preview: cannot write %s: %s", strPath.c_str(), std::strerror(nWriteError));
        return TESSARY_ERR_WRITE;
    }
    LogPreviewProblems(strPath, result);
    return TESSARY_OK;
}

} // namespace tessary
