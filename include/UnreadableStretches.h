// What a scan found unreadable on each disk, kept by the result store with the scan's results, so
// that a copy-out started later from the stored results (Continue Recovery, in another process)
// does not pay again for what the scan paid for: the store's module exports the two functions
// below by these names. A stretch is a pair of 512-byte disk sectors [first, end), both
// u64. The rows belong to the store's current results: a new scan's first result clears them.
#pragma once

#include <cstdint>

#include "WinTypes.h"

// Replaces the kept stretches of disk dwDisk with nPairs pairs (2 x nPairs values); 0 on success.
typedef int32_t (*PFN_KEEP_UNREADABLE_STRETCHES)(DWORD dwDisk, const uint64_t* pPairs, uint32_t nPairs);
#define KEEP_UNREADABLE_STRETCHES_EXPORT "KeepUnreadableStretches"

// The kept stretches of disk dwDisk in sector order: up to nMaxPairs pairs into pPairs (may be
// null with nMaxPairs 0); returns how many are kept.
typedef uint32_t (*PFN_GET_UNREADABLE_STRETCHES)(DWORD dwDisk, uint64_t* pPairs, uint32_t nMaxPairs);
#define GET_UNREADABLE_STRETCHES_EXPORT "GetUnreadableStretches"
