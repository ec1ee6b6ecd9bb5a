// Reads 512-byte sectors of an opened raw device. A failed request costs only the sectors that
// fail, about one failed read each plus a few for each stretch, and the sectors around them are
// still read in large requests: after a request fails, the sector that failed is looked for with
// reads of the request's leading part, as long as the read before, then shorter toward the failure
// (each reading part is kept and never read again, and at most a few of these reads fail); then
// the rest of the request is read as one again. A read that stops short inside the device (a
// buffered read of a disk gives the bytes before an unreadable sector) keeps what it read, and the
// sector where it stopped is read once on its own: when it fails it starts a stretch, so a failing
// stretch met inside a longer read is not read twice. A stretch is measured by single-sector probes
// at doubling distances past its first sector, then halving back to its end, so a long dead stretch
// costs a few dozen failed reads, not one per sector, and the sectors after it are never taken for
// bad. A stretch that reaches the end of the medium is confirmed by one probe of its last sector.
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
    // Failed reads that looking for the failing sector of a failed request may cost, the read of
    // that sector on its own included. Fewer costs longer searches (one failure: a read of every
    // sector before it); a sector in a request of 512 is found in at most 16 reads with 3, 12 with 4.
    static constexpr int kFailuresToFindASector = 3;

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

    // The length of the leading part of a span of ullSectors that holds a failing sector to read
    // next, when nFailuresLeft failed reads may still be spent on finding it (the read of the
    // sector on its own included): the longest part whose failure still leaves the sector to be
    // found with one failure less in as few reads as the part's success leaves the rest.
    static uint64_t LeadingPartToRead(uint64_t ullSectors, int nFailuresLeft);

private:
    enum class SpanResult { Whole, Short, Failed };
    // What is known of a span about to be read sector-finding: nothing (Unknown: read it as one),
    // that it holds a failing sector (Failing: it has just failed as one read), or that a read
    // stopped short just before its first sector (Suspect: that sector is read on its own first).
    enum class Lead { Unknown, Failing, Suspect };
    // One read of the span; a failed one leaves zeros but for *pullGood (may be null) sectors at
    // its start, which a read that stopped short before the failure did read.
    SpanResult ReadSpan(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                        uint64_t* pullGood = nullptr);
    // Reads [ullStart, ullStart + ullCount) around the remembered stretches in it; the gaps are
    // read whole first (bNarrow false) or, under the map's measure lock, by finding their failing
    // sectors at once (bNarrow true; eFirst tells what is known of the first gap).
    void ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                    int nIgnoreBadSectors, bool bNarrow, Lead eFirst, bool* pbPastEnd);
    // One read of the span; when it fails, what it did not read is read again around what is
    // remembered by then, finding the failing sectors, under the map's measure lock.
    void ReadOrNarrow(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                      int nIgnoreBadSectors, bool* pbPastEnd);
    // Reads [ullStart, ullStart + ullCount), finding and measuring each stretch that begins in it.
    void ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount,
                       int nIgnoreBadSectors, Lead eLead, bool* pbPastEnd);
    // The state of one such read, and its steps.
    class CNarrowing;
    std::shared_ptr<CBadSectorMap> Map();

    std::mutex m_MapLock; // guards m_pMap between Bind and the readers
    std::shared_ptr<CBadSectorMap> m_pMap;
    std::atomic<uint64_t> m_ullFailedReads;
};
