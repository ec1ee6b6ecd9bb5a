/*
 * Keeps one outcome: each set replaces it, and each get returns a copy.
 */
#include "ScanOutcome.h"

namespace {

SCAN_OUTCOME g_lastOutcome;

} // namespace

void SetLastScanOutcome(const SCAN_OUTCOME& outcome)
{
    g_lastOutcome = outcome;
}

SCAN_OUTCOME GetLastScanOutcome()
{
    return g_lastOutcome;
}
