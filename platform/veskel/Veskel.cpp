/*
 * Appends timestamped lines to one log file shared by the whole process, guarded by a single
 * mutex. The file is opened lazily by the first line that passes the level filter. Its path is
 * taken from RAVENDO_LOG_FILE, else the path given to InitLog, else RVDLog.log beside the program.
 * A failed open is latched, so later lines are dropped cheaply until InitLog or CloseLog clear the
 * latch. Each entry point formats its text outside the lock and writes the finished line under it,
 * so lines from these calls do not interleave with one another.
 */
#include "Veskel.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A line is written when its level is at most g_nLevel: LEVEL_DEBUG keeps all three kinds of line,
// LEVEL_INFO only LogInfo.
enum ELevel { LEVEL_INFO = 0, LEVEL_RELEASE = 1, LEVEL_DEBUG = 2 };

std::mutex g_mutex;
// Holds -1 while closed. This and the three globals below are read and changed only under g_mutex.
int g_fd = -1;
bool g_bOpenFailed = false; // not retried for every line; InitLog and CloseLog reset it
int g_nLevel = LEVEL_DEBUG; // before InitLog everything is kept
std::string g_strInitPath;

std::string ProgramFolderLogPath()
{
    char szExe[4096];
    // readlink writes no terminator, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n <= 0)
        return std::string();
    std::string strPath(szExe, static_cast<size_t>(n));
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return std::string();
    return strPath.substr(0, nSlash + 1) + "RVDLog.log";
}

std::string ChooseLogPath()
{
    // A non-empty environment path overrides the one given to InitLog; an empty one is ignored.
    const char* pszOverride = std::getenv("RAVENDO_LOG_FILE");
    if (pszOverride != nullptr && *pszOverride != '\0')
        return pszOverride;
    if (!g_strInitPath.empty())
        return g_strInitPath;
    return ProgramFolderLogPath();
}

void CloseLocked()
{
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}

bool OpenLocked()
{
    if (g_fd >= 0)
        return true;
    // Once an open has failed, every line is dropped without a retry until InitLog or CloseLog
    // clear the flag. An empty path counts as a failure.
    if (g_bOpenFailed)
        return false;
    const std::string strPath = ChooseLogPath();
    if (!strPath.empty())
        g_fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    g_bOpenFailed = g_fd < 0;
    return g_fd >= 0;
}

void WriteAll(int fd, const char* p, size_t n)
{
    // Loops over partial writes and retries interrupted ones. Any other error, or a write of zero
    // bytes, drops the rest of the line.
    while (n > 0) {
        const ssize_t nDone = write(fd, p, n);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            return;
        p += nDone;
        n -= static_cast<size_t>(nDone);
    }
}

void WriteLine(int nLevel, const char* pszTag, const char* pszFormat, va_list args)
{
    if (pszFormat == nullptr)
        return;
    {
        // The level is read under the lock, but the lock is released for formatting, so a slow
        // vsnprintf does not hold up other threads.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (nLevel > g_nLevel)
            return;
    }

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmNow;
    localtime_r(&ts.tv_sec, &tmNow);
    char szPrefix[96];
    const int nPrefix =
        std::snprintf(szPrefix, sizeof(szPrefix), "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] %s ", tmNow.tm_year + 1900,
                      tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, ts.tv_nsec / 1000000,
                      static_cast<long>(syscall(SYS_gettid)), pszTag);

    // Format into a stack buffer; a long line is formatted again into one of its own size.
    std::string strLine(szPrefix, nPrefix > 0 ? static_cast<size_t>(nPrefix) : 0);
    char szText[1024];
    va_list argsCopy;
    // The first vsnprintf consumes args, so a copy is kept for the second pass that a text of 1024
    // characters or more needs.
    va_copy(argsCopy, args);
    const int nText = std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    if (nText < 0) {
        va_end(argsCopy);
        return;
    }
    if (static_cast<size_t>(nText) < sizeof(szText)) {
        strLine.append(szText, static_cast<size_t>(nText));
    } else {
        std::vector<char> vecText(static_cast<size_t>(nText) + 1);
        std::vsnprintf(vecText.data(), vecText.size(), pszFormat, argsCopy);
        strLine.append(vecText.data(), static_cast<size_t>(nText));
    }
    va_end(argsCopy);
    // Strips trailing CR and LF from the text, but never from the prefix, then adds exactly one
    // LF, so each call yields one line.
    while (strLine.size() > static_cast<size_t>(nPrefix) && (strLine.back() == '\n' || strLine.back() == '\r'))
        strLine.pop_back();
    strLine.push_back('\n');

    // Opening and the whole-line WriteAll happen under one hold of the lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (OpenLocked())
        WriteAll(g_fd, strLine.data(), strLine.size());
}

} // namespace

extern "C" {

// Closes any open file first so a new path takes effect, clamps the level to 0..2 and clears the
// failure latch. Returns 1 only if the file opens now; nFlags is ignored.
int InitLog(const char* pszPath, int nLevel, int /*nFlags*/)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    CloseLocked();
    g_strInitPath = pszPath != nullptr ? pszPath : "";
    g_nLevel = nLevel < LEVEL_INFO ? LEVEL_INFO : nLevel > LEVEL_DEBUG ? LEVEL_DEBUG : nLevel;
    g_bOpenFailed = false;
    return OpenLocked() ? 1 : 0;
}

void LogInfo(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // The tag is padded to five characters, like TRACE and DEBUG, so the prefix columns line up.
    WriteLine(LEVEL_INFO, "INFO ", pszFormat, args);
    va_end(args);
}

void ReleaseTrace(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    WriteLine(LEVEL_RELEASE, "TRACE", pszFormat, args);
    va_end(args);
}

void DebugTrace(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    WriteLine(LEVEL_DEBUG, "DEBUG", pszFormat, args);
    va_end(args);
}

// Clearing the latch lets the next line written reopen the file through ChooseLogPath.
void CloseLog(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    CloseLocked();
    g_bOpenFailed = false;
}

} // extern "C"
