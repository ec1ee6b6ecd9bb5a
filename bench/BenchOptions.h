// rvd-bench's command line: what it asks for, and the usage line when it asks for nothing that
// can be run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IDelvar.h"

namespace rvdbench {

struct OPTIONS {
    std::string strImage;
    int32_t nMode = SCAN_MODE_QUICK;
    long lVolume = -1;
    std::string strCopyTo;
    bool bDeletedOnly = false;
    bool bMeasureRead = false;
    bool bCarve = false;
    long lPartitionLimit = 0; // 0: the settings' own
    bool bCount = true;
    std::string strFromStore;
    std::vector<std::pair<uint64_t, uint64_t>> vecBad; // unreadable [first, end) sectors of the image
    long lFailDelayMs = -1;                            // -1: not given
};

// The program's options file as the user finds it.
std::string OptionsFileName();

// Says why the command line cannot be run (pszWhy, or none) and how it is written; returns the
// exit status of a wrong command line.
int Usage(const char* pszWhy);

// False when the command line is not one rvd-bench takes.
bool ParseOptions(int argc, char** argv, OPTIONS* pOptions);

} // namespace rvdbench
