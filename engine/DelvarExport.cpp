// The Delvar module's exports: the factory of the process-wide engine object, and the block-scan
// timing the benchmark reads beside its own plain read, and what the partition limit left out.
#include "BlockScanTiming.h"
#include "Delvar.h"
#include "PartitionLimitNote.h"

extern "C" __attribute__((visibility("default"))) IDelvar* CreateInstance()
{
    return CDelvar::GetInstance();
}

// Seconds and bytes of the block scans run so far in this process.
extern "C" __attribute__((visibility("default"))) void GetBlockScanTotals(double* pdSeconds, uint64_t* pullBytes)
{
    GetBlockScanTiming(pdSeconds, pullBytes);
}

// What the partition limit left out of the last complete or whole-disk scan: candidates (distinct
// stretches of the device), trees handed over, candidates left out, and the limit in force.
extern "C" __attribute__((visibility("default"))) void GetPartitionLimitCounts(int32_t* pnCandidates, int32_t* pnBuilt,
                                                                              int32_t* pnLeftOut, int32_t* pnLimit)
{
    const PARTITION_LIMIT_TOTALS totals = GetPartitionLimitTotals();
    if (pnCandidates != nullptr)
        *pnCandidates = totals.nCandidates;
    if (pnBuilt != nullptr)
        *pnBuilt = totals.nBuilt;
    if (pnLeftOut != nullptr)
        *pnLeftOut = totals.nLeftOut;
    if (pnLimit != nullptr)
        *pnLimit = totals.nLimit;
}
