#include "PartitionLimitNote.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_Lock;
PARTITION_LIMIT_TOTALS g_Totals;

} // namespace

void SetPartitionLimitTotals(const PARTITION_LIMIT_TOTALS& totals)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Totals = totals;
}

PARTITION_LIMIT_TOTALS GetPartitionLimitTotals()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_Totals;
}

std::string FormatPartitionLimitNote(const PARTITION_LIMIT_TOTALS& totals)
{
    if (totals.nLeftOut <= 0)
        return std::string();
    // The second sentence is the one the file-system page shows beside the limit.
    char szNote[300];
    snprintf(szNote, sizeof(szNote),
             "%d of %d partitions found were left out by the partition limit. Number of the current maximal "
             "partition is %d, and you can change number in the option.",
             totals.nLeftOut, totals.nCandidates, totals.nLimit);
    return szNote;
}
