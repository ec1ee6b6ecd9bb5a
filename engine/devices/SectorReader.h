// Reads 512-byte sectors of an opened raw device. A failed request costs only the sectors that
// fail: it is narrowed by halving down to single sectors, every sector that reads is given back,
// and only the unreadable ones read as zeros. A run of failures is measured by single-sector
// probes (doubling steps past its first sector, then halving back to its end), so a long dead
// stretch costs a few dozen failed reads, not one per sector, and the sectors after it are
// never taken for bad. Each stretch met is remembered at its measured size. With bad sectors
// ignored (the user's option), later reads skip the remembered stretches without touching the
// disk (a failing read of a damaged drive can take seconds per attempt); without it, the first
// sector of each new stretch is tried again twice before it is given up, and the next two reads
// that touch a remembered stretch try it once more as a whole (what reads then is used) before
// it is skipped as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "CriticalSectionLock.h"
#include "DiskTable.h"
#include "EngineMemory.h"

// An unreadable area in 512-byte sectors: [i64StartOffset, i64EndOffset).
struct BAD_SECTOR_RANGE {
    int64_t i64StartOffset;
    int64_t i64EndOffset;
};

class CSectorReader : public CEngineObject {
public:
    // Largest read accepted in one call: one block of the block scan (4 MiB).
    static constexpr uint64_t kMaxSectorsPerRead = 8192;
    // Further attempts at the first unreadable sector of a stretch when bad sectors are not ignored.
    static constexpr int kRetriesWhenNotIgnored = 2;
    // Later reads that try a remembered stretch again when bad sectors are not ignored.
    static constexpr int kStretchRetriesWhenNotIgnored = 2;

    CSectorReader();
    ~CSectorReader();
    CSectorReader(const CSectorReader&) = delete;
    CSectorReader& operator=(const CSectorReader&) = delete;

    // Reads u64Count sectors at u64Start into pBuffer (u64Count x 512 bytes). 1 = the buffer
    // holds the data, with zeros exactly where sectors cannot be read (in either mode; see the
    // top of this file for what nIgnoreBadSectors changes); 0 = failure: more than 8192 sectors
    // (buffer untouched), device not open (zeros), or, with nIgnoreBadSectors 0, a request that
    // runs past the end of the device (the sectors past it read as zeros).
    int ReadSector(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t u64Start, uint64_t u64Count,
                   int nIgnoreBadSectors);

    // One read of the whole request, neither narrowed nor consulting or adding to the remembered
    // stretches: 0 (zeros in the buffer) when any sector of it fails. For readers that hold
    // another copy of the data and must see the failure to turn to it.
    int ReadSectorWhole(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t u64Start, uint64_t u64Count);

    // True when [u64First, u64End) overlaps a remembered stretch.
    bool IsInBadSectorRange(uint64_t u64First, uint64_t u64End);
    // Sectors of [u64First, u64End) that lie in remembered stretches.
    uint64_t CountBadSectors(uint64_t u64First, uint64_t u64End);

    // Remembers a stretch (joined with those it overlaps or touches); 0 on success.
    int AddBadSectorRange(const BAD_SECTOR_RANGE& range);

    // Measures the stretch of unreadable sectors that starts at u64Start (a sector that has just
    // failed) and returns its end: the first sector after it that reads, or u64Limit when every
    // probe up to there fails. Probes are single sectors at doubling distances, then a halving
    // search between the last failing and the first reading probe.
    uint64_t UpdateBadSector(const rvdplat::CRawDevice& device, uint64_t u64Start, uint64_t u64Limit);

    // The remembered stretches, in sector order.
    std::vector<BAD_SECTOR_RANGE> GetBadSectorRanges();
    // Reads of the device that failed so far (requests, narrowing reads and probes alike).
    uint64_t GetFailedReadCount() const { return m_u64FailedReads.load(std::memory_order_relaxed); }

private:
    enum class SpanResult { Whole, Short, Failed };
    SpanResult ReadSpan(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start, uint64_t u64Count);
    // Reads [u64Start, u64Start + u64Count) around the remembered stretches in it; the gaps are
    // read whole first (bNarrow false) or narrowed at once (bNarrow true, under m_NarrowLock).
    void ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start, uint64_t u64Count,
                    int nIgnoreBadSectors, bool bNarrow, bool* pbPastEnd);
    // One read of the span; when it fails, the span is read again around what is remembered by
    // then, narrowing the rest, under m_NarrowLock.
    void ReadOrNarrow(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start, uint64_t u64Count,
                      int nIgnoreBadSectors, bool* pbPastEnd);
    // Reads [u64Start, u64Start + u64Count) into pBuffer, narrowing it when it fails.
    void ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start, uint64_t u64Count,
                       int nIgnoreBadSectors, bool* pbPastEnd);
    struct STRETCH {
        int64_t i64StartOffset;
        int64_t i64EndOffset;
        int nRetriesLeft;
    };
    // The remembered stretches that overlap [u64First, u64End), clipped to it, in order. With
    // bTakeRetries a stretch with retries left gives one up and comes with nRetriesLeft 1 (try
    // it again), else 0.
    void StretchesWithin(uint64_t u64First, uint64_t u64End, bool bTakeRetries, std::vector<STRETCH>* pvecOut);

    CCriticalSectionLock m_Lock;
    std::mutex m_NarrowLock;
    // Sorted by start, never overlapping or touching.
    std::vector<STRETCH, CEngineAllocator<STRETCH>> m_BadSectorRanges;
    std::atomic<uint64_t> m_u64FailedReads;
};
