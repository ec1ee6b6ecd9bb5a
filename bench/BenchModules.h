// The modules rvd-bench drives, loaded by name from the folder the program loads them from, and
// the engine's notes it repeats.
#pragma once

#include <cstdint>
#include <string>

#include "IDelvar.h"

namespace rvdbench {

// The folder this program lies in ("." when it cannot be told).
std::string ExecutableFolder();

// The function pszFunction of module pszName in strFolder; null when either is missing.
void* FindInModule(const std::string& strFolder, const char* pszName, const char* pszFunction);

// What the module's factory pszFunction makes; null when there is none (said when bRequired).
void* CreateFromModule(const std::string& strFolder, const char* pszName, const char* pszFunction, bool bRequired);

// The engine's note of kind nKind (SCAN_NOTE_*, IDelvar.h) of its last scan (lines ended by
// '\n'); empty when none.
std::string ScanNote(IDelvar* pEngine, int32_t nKind);

// The engine's line for a file system at a sector of a disk that no reader takes; empty when none.
std::string DescribeUnreadVolumeAt(const std::string& strModules, uint32_t nDisk, uint64_t ullSector);

} // namespace rvdbench
