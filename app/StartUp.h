// What the program checks and writes before its window opens.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

// The name of the machine-wide single-instance lock.
inline constexpr const char* SINGLE_INSTANCE_NAME = "RVD 1.0 UI";

// The lock's name: SINGLE_INSTANCE_NAME, or the value of RAVENDO_INSTANCE_LOCK when it is set,
// which the tests use so that they run beside a copy of the program the user has open.
std::string SingleInstanceLockName();

// Root, or a member of the group that owns the raw disks.
bool IsAdministrator();

// Opens the diagnostics log (beside the program, or where DiagnosticsFolder() says) and writes the start-up block: the banner, the
// time, the memory figures, the operating system, the system's library folder and the program's
// folder.
void InitLogging();

// The entries of RAVENDO_DISKS that name no file or device, or an empty file: each is logged,
// and the returned lines say so to the user (empty when every entry is there).
QStringList CheckDiskEntries();
