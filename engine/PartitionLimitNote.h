// What the partition limit left out of the last complete or whole-disk scan: how many distinct
// stretches of the device held a candidate, how many of them were tried as trees, how many were
// handed over, and how many the limit left out. The scan driver writes it once its trees are
// built; the log, the progress record's last detail line and the benchmark read it.
#pragma once

#include <cstdint>
#include <string>

struct PARTITION_LIMIT_TOTALS {
    int32_t nCandidates = 0; // tried plus left out
    int32_t nTried = 0;      // positions used (a candidate whose tree failed uses one)
    int32_t nBuilt = 0;      // trees handed over
    int32_t nLeftOut = 0;    // open candidates past the limit
    int32_t nLimit = 0;      // the partition limit in force
};

void SetPartitionLimitTotals(const PARTITION_LIMIT_TOTALS& totals);
PARTITION_LIMIT_TOTALS GetPartitionLimitTotals();

// The line that tells the user about candidates left out; empty when none were.
std::string FormatPartitionLimitNote(const PARTITION_LIMIT_TOTALS& totals);
