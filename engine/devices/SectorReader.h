// Reads 512-byte sectors of an opened raw device. A failed request costs only the sectors that
// fail, about one failed read each: after the request fails, its sectors are read one by one (a
// read that succeeds is cheap even on a dying drive; one that fails can take seconds), and each
// sector that fails starts a stretch. A stretch is measured by single-sector probes at doubling
// distances past its first sector, then halving back to its end, so a long dead stretch costs a
// few dozen failed reads, not one per sector, and the sectors after it are never taken for bad.
// A stretch that reaches the end of the medium is confirmed by one probe of its last sector.
// Every stretch goes into the medium's map (BadSectorMap.h), which every reader of
// the medium in the process shares: with bad sectors ignored (the user's option), later reads
// skip the remembered stretches without touching the disk; without it, the first sector of each
// new stretch is tried again twice before it is given up, and the next two reads that touch a
// remembered stretch try it once more as a whole (what reads then is used) before it is skipped
// as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BadSectorMap.h"
#include "DiskTable.h"
#include "EngineMemory.h"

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

    // Takes the map of the medium device is open on (called when the device has been opened).
    void Bind(const rvdplat::CRawDevice& device);

    // Reads ullCount sectors at ullStart into pBuffer (ullCount x 512 bytes). 1 = the buffer
    // holds the data, with zeros exactly where sectors cannot be read (in either mode; see the
    // top of this file for what nIgnoreBadSectors changes); 0 = failure: more than 8192 sectors
    // (buffer untouched), device not open (zeros), or, with nIgnoreBadSectors 0, a request that
    // runs past the end of the device (the sectors past it read as zeros). *pbPastEnd (may be
    // null) is set when the request ran past the end of the device.
    int ReadSector(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t ullStart, uint64_t ullCount,
                   int nIgnoreBadSectors, bool* pbPastEnd = nullptr);

    // One read of the whole request, neither narrowed nor consulting or adding to the remembered
    // stretches: 0 (zeros in the buffer) when any sector of it fails. For readers that hold
    // another copy of the data and must see the failure to turn to it.
    int ReadSectorWhole(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t ullStart, uint64_t ullCount);

    // Sectors of [ullFirst, ullEnd) that lie in remembered stretches.
    uint64_t CountBadSectors(uint64_t ullFirst, uint64_t ullEnd);
    // The remembered stretches that overlap [ullFirst, ullEnd), clipped to it, in order.
    std::vector<BAD_SECTOR_RANGE> BadSectorRangesWithin(uint64_t ullFirst, uint64_t ullEnd);

    // Measures the stretch of unreadable sectors that starts at ullStart (a sector that has just
    // failed) and returns its end: the first sector after it that reads, or ullLimit when every
    // probe below it fails. Probes are single sectors at doubling distances, then a halving
    // search between the last failing and the first reading probe.
    uint64_t UpdateBadSector(const rvdplat::CRawDevice& device, uint64_t ullStart, uint64_t ullLimit);

    // The remembered stretches of the medium, in sector order.
    std::vector<BAD_SECTOR_RANGE> GetBadSectorRanges();
    // Reads of the device through this reader that failed so far (requests, single sectors and
    // probes alike).
    uint64_t GetFailedReadCount() const { return m_ullFailedReads.load(std::memory_order_relaxed); }

private:
    enum class SpanResult { Whole, Short, Failed };
    SpanResult ReadSpan(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount);
    // Reads [ullStart, ullStart + ullCount) around the remembered stretches in it; the gaps are
    // read whole first (bNarrow false) or sector by sector at once (bNarrow true, under the map's
    // measure lock).
    void ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                    int nIgnoreBadSectors, bool bNarrow, bool* pbPastEnd);
    // One read of the span; when it fails, the span is read again around what is remembered by
    // then, sector by sector, under the map's measure lock.
    void ReadOrNarrow(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                      int nIgnoreBadSectors, bool* pbPastEnd);
    // Reads [ullStart, ullStart + ullCount) sector by sector, measuring each stretch that begins
    // in it; bFailedWhole: the span has just failed as one read.
    void ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                       int nIgnoreBadSectors, bool bFailedWhole, bool* pbPastEnd);
    std::shared_ptr<CBadSectorMap> Map();

    std::mutex m_MapLock; // guards m_pMap between Bind and the readers
    std::shared_ptr<CBadSectorMap> m_pMap;
    std::atomic<uint64_t> m_ullFailedReads;
};
