/*
 * Start-up helpers: the name of the single-instance lock, the administrator check, setting up the
 * log with a header about the program and the system, and checking the disk entries listed in
 * RAVENDO_DISKS so that the user can be told which ones cannot be scanned.
 */
#include "StartUp.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>

#include <cstdlib>

#include "CrashHandler.h"
#include "ProcessGuard.h"
#include "ProductVersion.h"
#include "Time.h"
#include "UIRoutines.h"
#include "UserFolders.h"
#include "Veskel.h"

std::string SingleInstanceLockName()
{
    // A non-empty RAVENDO_INSTANCE_LOCK overrides the built-in lock name; an unset or empty
    // variable falls back to SINGLE_INSTANCE_NAME.
    const char* pszName = std::getenv("RAVENDO_INSTANCE_LOCK");
    return pszName != nullptr && *pszName != '\0' ? std::string(pszName) : std::string(SINGLE_INSTANCE_NAME);
}

bool IsAdministrator()
{
    return rvdplat::IsDiskAdministrator();
}

void InitLogging()
{
    char szDirectory[520] = {};
    // On failure the buffer is cleared so that the "Install" line logs an empty folder.
    if (!GetModuleDirectory(szDirectory, sizeof(szDirectory)))
        szDirectory[0] = '\0';
    // Beside the program, or in the user's state folder when the program's folder cannot be
    // written (the crash reports go there too, CrashHandler.cpp).
    const std::string strFolder = DiagnosticsFolder();
    // With no diagnostics folder, InitLog gets an empty path.
    const std::string strLogPath = strFolder.empty() ? std::string() : strFolder + "RVDLog.log";
    InitLog(strLogPath.c_str(), 2, 0);
    LogInfo("%s %s (built %s)", RVD_PRODUCT_NAME, RVD_PRODUCT_VERSION, RVD_PRODUCT_BUILD_DATE);
    SYSTEMTIME st{};
    rvd::GetLocalTime(st);
    // The date is logged as month/day/year.
    LogInfo("Generated Time: %02d/%02d/%d %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute,
            st.wSecond);
    LogMemoryStatus();
    const std::string strSystem = rvdplat::OperatingSystemText();
    if (strSystem.empty())
        LogInfo("Unknown operating system!");
    else
        LogInfo("Operation System - %s", strSystem.c_str());
    LogInfo("System Directory - %s", QLibraryInfo::location(QLibraryInfo::LibrariesPath).toUtf8().constData());
    LogInfo("Install - %s", szDirectory);
}

QStringList CheckDiskEntries()
{
    QStringList listProblems;
    const QString strDisks = QString::fromLocal8Bit(qgetenv("RAVENDO_DISKS"));
    // Entries are separated by ':', and empty parts are skipped: "/dev/sdb::disk.img" gives two
    // entries. Each problem is logged and also returned as a message for the user; an entry that
    // exists is flagged only when it is a file of size 0.
    for (const QString& strEntry : strDisks.split(':', Qt::SkipEmptyParts)) {
        const QFileInfo info(strEntry);
        if (!info.exists()) {
            LogInfo("RAVENDO_DISKS entry not found: %s", strEntry.toLocal8Bit().constData());
            listProblems << QObject::tr("%1 does not exist; it is left out of the disk list.").arg(strEntry);
        } else if (info.isFile() && info.size() == 0) {
            LogInfo("RAVENDO_DISKS entry is empty: %s", strEntry.toLocal8Bit().constData());
            listProblems << QObject::tr("%1 is empty (0 bytes); there is nothing on it to recover.").arg(strEntry);
        }
    }
    return listProblems;
}
