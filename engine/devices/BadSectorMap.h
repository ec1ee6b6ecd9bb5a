// The unreadable stretches of one medium, shared by every reader of it in the process: the scan's
// devices (each disk object the collections make, and the read-ahead thread's reads through them)
// and the copy-out. A stretch met once is not paid for again: a later read that lands in it is
// answered with zeros at once, whoever reads. The map of a medium is found by the disk table load
// its device was opened from and its drive number or letter (a volume opened by letter counts its
// sectors from the volume's start, so it has a map of its own); a new load of the table begins
// anew, since its drives may be other images or other disks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CriticalSectionLock.h"
#include "DiskTable.h"
#include "EngineMemory.h"

// An unreadable stretch in 512-byte sectors: [ullStart, ullEnd). nRetriesLeft: later reads that
// try it again when bad sectors are not ignored.
struct BAD_SECTOR_RANGE {
    uint64_t ullStart;
    uint64_t ullEnd;
    int nRetriesLeft;
};

class CBadSectorMap : public CEngineObject {
public:
    CBadSectorMap() = default;
    CBadSectorMap(const CBadSectorMap&) = delete;
    CBadSectorMap& operator=(const CBadSectorMap&) = delete;

    // Sectors of [ullFirst, ullEnd) that lie in remembered stretches.
    uint64_t Count(uint64_t ullFirst, uint64_t ullEnd);
    // The remembered stretches that overlap [ullFirst, ullEnd), clipped to it, in order. With
    // bTakeRetries a stretch with retries left gives one up and comes with nRetriesLeft 1 (try it
    // again), else 0.
    void Within(uint64_t ullFirst, uint64_t ullEnd, bool bTakeRetries, std::vector<BAD_SECTOR_RANGE>* pvecOut);
    // Remembers a stretch, joined with those it overlaps or touches (the fewer retries left wins).
    void Add(const BAD_SECTOR_RANGE& range);
    // Every remembered stretch, in sector order.
    std::vector<BAD_SECTOR_RANGE> All();

    // Held by whoever measures a new stretch: a reader that meets a stretch another one is
    // measuring waits, then finds it remembered and reads around it instead of measuring again.
    std::mutex& MeasureLock() { return m_Measure; }

private:
    CCriticalSectionLock m_Lock;
    std::mutex m_Measure;
    // Sorted by start, never overlapping or touching.
    std::vector<BAD_SECTOR_RANGE, CEngineAllocator<BAD_SECTOR_RANGE>> m_Ranges;
};

// The map of the medium that device is open on; a map of its own for a device that is not open.
std::shared_ptr<CBadSectorMap> SharedBadSectorMap(const rvdplat::CRawDevice& device);
