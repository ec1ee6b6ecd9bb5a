#include "SectorReader.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "IStorageDevice.h"
#include "Veskel.h"

namespace {

void ZeroFill(void* pBuffer, size_t nBytes)
{
    if (nBytes > 0)
        memset(pBuffer, 0, nBytes);
}

void ZeroSectors(uint8_t* pBuffer, uint64_t ullCount)
{
    ZeroFill(pBuffer, static_cast<size_t>(ullCount) * STORAGE_UNIT_BYTES);
}

// The highest sector a byte offset of 64 bits can address with one sector read after it.
constexpr uint64_t kLastAddressableSector = UINT64_MAX / STORAGE_UNIT_BYTES - 1;

} // namespace

CSectorReader::CSectorReader() : m_pMap(std::make_shared<CBadSectorMap>()), m_ullFailedReads(0)
{
}

CSectorReader::~CSectorReader() = default;

void CSectorReader::Bind(const rvdplat::CRawDevice& device)
{
    std::shared_ptr<CBadSectorMap> pMap = SharedBadSectorMap(device);
    std::lock_guard<std::mutex> lock(m_MapLock);
    m_pMap = std::move(pMap);
}

std::shared_ptr<CBadSectorMap> CSectorReader::Map()
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    return m_pMap;
}

CSectorReader::SpanResult CSectorReader::ReadSpan(const rvdplat::CRawDevice& device, uint8_t* pBuffer,
                                                  uint64_t ullStart, uint64_t ullCount, uint64_t* pullGood)
{
    const size_t nBytes = static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES);
    uint64_t ullGoodBytes = 0;
    const int64_t nRead = device.ReadAtKeeping(ullStart * STORAGE_UNIT_BYTES, pBuffer, nBytes, &ullGoodBytes);
    if (pullGood != nullptr)
        *pullGood = 0;
    if (nRead == static_cast<int64_t>(nBytes))
        return SpanResult::Whole;
    if (nRead >= 0) {
        // The medium ends inside the request: what lies before its end is good data, and the
        // space after it is no damaged area.
        ZeroFill(pBuffer + nRead, nBytes - static_cast<size_t>(nRead));
        return SpanResult::Short;
    }
    m_ullFailedReads.fetch_add(1, std::memory_order_relaxed);
    // What a read that stopped short read before the failure is the medium's data, in whole
    // sectors; nothing after it is trustworthy.
    const uint64_t ullGood = std::min<uint64_t>(ullGoodBytes / STORAGE_UNIT_BYTES, ullCount);
    ZeroSectors(pBuffer + ullGood * STORAGE_UNIT_BYTES, ullCount - ullGood);
    if (pullGood != nullptr)
        *pullGood = ullGood;
    return SpanResult::Failed;
}

uint64_t CSectorReader::LeadingPartToRead(uint64_t ullSectors, int nFailuresLeft)
{
    if (ullSectors <= 1 || nFailuresLeft <= 1)
        return 1;
    // reach[f]: the longest span whose failing sector d reads can find with f failures, the
    // failing read of the sector on its own included. A read of the leading L sectors either
    // fails (the sector lies in them: d - 1 reads and f - 1 failures left) or reads (the sector
    // lies in the rest: d - 1 reads, f failures), so reach_d[f] = max(reach_d-1[f - 1], 1) +
    // reach_d-1[f]; the part to read is the longest the first branch can still search.
    const int nFailures = std::min(nFailuresLeft, 8);
    uint64_t aullReach[9] = {};
    for (;;) {
        uint64_t aullNext[9] = {};
        for (int f = 1; f <= nFailures; ++f)
            aullNext[f] = std::max<uint64_t>(aullReach[f - 1], 1) + aullReach[f];
        if (aullNext[nFailures] >= ullSectors)
            return std::min<uint64_t>(std::max<uint64_t>(aullReach[nFailures - 1], 1), ullSectors - 1);
        memcpy(aullReach, aullNext, sizeof(aullReach));
    }
}

int CSectorReader::ReadSector(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t ullStart, uint64_t ullCount,
                              int nIgnoreBadSectors, bool* pbPastEnd)
{
    if (ullCount > kMaxSectorsPerRead)
        return 0;
    const size_t nBytes = static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES);
    if (!device.IsOpen()) {
        ZeroFill(pBuffer, nBytes);
        return 0;
    }
    if (ullCount == 0)
        return 1;
    // No device has a byte offset beyond 64 bits; such a request is a caller's error, not a
    // bad sector, and must not be remembered as one.
    if (ullStart > UINT64_MAX / STORAGE_UNIT_BYTES - ullCount) {
        ZeroFill(pBuffer, nBytes);
        LogInfo("ReadSector sector %" PRIu64 " count %" PRIu64 " lies beyond any device\n", ullStart, ullCount);
        return 0;
    }

    bool bPastEnd = false;
    ReadAround(device, static_cast<uint8_t*>(pBuffer), ullStart, ullCount, nIgnoreBadSectors, false, Lead::Unknown,
               &bPastEnd);
    if (pbPastEnd != nullptr)
        *pbPastEnd = bPastEnd;
    if (bPastEnd && nIgnoreBadSectors == 0) {
        LogInfo("ReadSector read past the end of the device at sector %" PRIu64 ", not ignored\n", ullStart);
        return 0;
    }
    return 1;
}

void CSectorReader::ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
                               uint64_t ullCount, int nIgnoreBadSectors, bool bNarrow, Lead eFirst, bool* pbPastEnd)
{
    const uint64_t ullEnd = ullStart + ullCount;
    auto At = [&](uint64_t ullSector) { return pBuffer + (ullSector - ullStart) * STORAGE_UNIT_BYTES; };
    std::vector<BAD_SECTOR_RANGE> vecKnown;
    Map()->Within(ullStart, ullEnd, nIgnoreBadSectors == 0, &vecKnown);
    // Stretches already measured are answered with zeros (tried again a bounded number of times
    // when bad sectors are not ignored); the sectors around them are read as usual.
    uint64_t ullPos = ullStart;
    auto ReadGap = [&](uint64_t ullGapEnd) {
        if (ullGapEnd <= ullPos)
            return;
        // What was learnt of the span that failed holds for its first gap only, and a failure
        // there only when nothing remembered explains it.
        Lead eLead = ullPos != ullStart ? Lead::Unknown : eFirst;
        if (eLead == Lead::Failing && !vecKnown.empty())
            eLead = Lead::Unknown;
        if (bNarrow)
            ReadNarrowing(device, At(ullPos), ullPos, ullGapEnd - ullPos, nIgnoreBadSectors, eLead, pbPastEnd);
        else
            ReadOrNarrow(device, At(ullPos), ullPos, ullGapEnd - ullPos, nIgnoreBadSectors, pbPastEnd);
    };
    for (const BAD_SECTOR_RANGE& range : vecKnown) {
        ReadGap(range.ullStart);
        if (range.nRetriesLeft == 0 ||
            ReadSpan(device, At(range.ullStart), range.ullStart, range.ullEnd - range.ullStart) == SpanResult::Failed)
            ZeroSectors(At(range.ullStart), range.ullEnd - range.ullStart);
        ullPos = range.ullEnd;
    }
    ReadGap(ullEnd);
}

void CSectorReader::ReadOrNarrow(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
                                 uint64_t ullCount, int nIgnoreBadSectors, bool* pbPastEnd)
{
    uint64_t ullGood = 0;
    const SpanResult result = ReadSpan(device, pBuffer, ullStart, ullCount, &ullGood);
    if (result == SpanResult::Short)
        *pbPastEnd = true;
    if (result != SpanResult::Failed)
        return;
    // One measurement at a time for the medium: a reader that meets a stretch another one is
    // measuring waits, then finds it remembered and reads around it instead of measuring again.
    // What the read gave before it stopped is kept; the sector it stopped at is the suspect.
    std::shared_ptr<CBadSectorMap> pMap = Map();
    std::lock_guard<std::mutex> lock(pMap->MeasureLock());
    ReadAround(device, pBuffer + ullGood * STORAGE_UNIT_BYTES, ullStart + ullGood, ullCount - ullGood,
               nIgnoreBadSectors, true, ullGood > 0 ? Lead::Suspect : Lead::Failing, pbPastEnd);
}

// [m_ullPos, m_ullFailingEnd) holds a failing sector while m_eState is Failing (m_bFailedWhole: it
// has failed as one read, so a single sector of it need not be read again); while it is Suspect, a
// read stopped short at m_ullPos and the failure lies before m_ullFailingEnd.
class CSectorReader::CNarrowing {
public:
    CNarrowing(CSectorReader* pReader, const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
               uint64_t ullCount, int nIgnoreBadSectors, Lead eLead, bool* pbPastEnd)
        : m_pReader(pReader), m_Device(device), m_pBuffer(pBuffer), m_ullStart(ullStart), m_ullEnd(ullStart + ullCount),
          m_nIgnoreBadSectors(nIgnoreBadSectors), m_pbPastEnd(pbPastEnd), m_pMap(pReader->Map()), m_ullPos(ullStart),
          m_ullFailingEnd(m_ullEnd), m_bFailedWhole(eLead == Lead::Failing), m_nFailuresLeft(kFailuresToFindASector),
          m_eState(eLead)
    {
    }

    void Run()
    {
        while (m_ullPos < m_ullEnd) {
            uint64_t ullBad = UINT64_MAX; // a sector that has failed on its own
            Step step = Step::GoOn;
            if (m_eState == Lead::Unknown)
                step = ReadTheRest(&ullBad);
            else if (m_eState == Lead::Suspect)
                step = ReadTheSuspect(&ullBad);
            else
                step = NarrowTheFailingSpan(&ullBad);
            if (step == Step::Done)
                return;
            if (step == Step::GoOn)
                continue;
            if (ReadsOnRetry(ullBad)) {
                m_ullPos = ullBad + 1;
                m_eState = Lead::Unknown;
                continue;
            }
            ZeroSectors(At(ullBad), 1);
            m_ullPos = ullBad + 1;
            if (m_ullPos < m_ullEnd && ReadPastALoneBadSector(ullBad, &step)) {
                if (step == Step::Done)
                    return;
                continue;
            }
            MeasureTheBadStretch(ullBad);
        }
    }

private:
    // What a step leaves: the request read, more to read, or a sector that failed on its own.
    enum class Step { Done, GoOn, Bad };

    uint8_t* At(uint64_t ullSector) const { return m_pBuffer + (ullSector - m_ullStart) * STORAGE_UNIT_BYTES; }

    SpanResult ReadSpan(uint64_t ullStart, uint64_t ullCount, uint64_t* pullGood = nullptr)
    {
        return m_pReader->ReadSpan(m_Device, At(ullStart), ullStart, ullCount, pullGood);
    }

    // The failure lies before ullFailingEnd; finding it starts with the full number of failures.
    void Search(Lead eState, uint64_t ullFailingEnd)
    {
        m_eState = eState;
        m_ullFailingEnd = ullFailingEnd;
        m_nFailuresLeft = kFailuresToFindASector;
    }

    // The medium ends here: nothing after it is a damaged area.
    Step StoppedShort(uint64_t ullAt)
    {
        *m_pbPastEnd = true;
        ZeroSectors(At(ullAt), m_ullEnd - ullAt);
        return Step::Done;
    }

    // Nothing is known of the rest: it is read as one.
    Step ReadTheRest(uint64_t* pullBad)
    {
        uint64_t ullGood = 0;
        const SpanResult result = ReadSpan(m_ullPos, m_ullEnd - m_ullPos, &ullGood);
        if (result == SpanResult::Whole)
            return Step::Done;
        if (result == SpanResult::Short) {
            *m_pbPastEnd = true;
            return Step::Done;
        }
        if (m_ullEnd - m_ullPos == 1) {
            *pullBad = m_ullPos;
            return Step::Bad;
        }
        m_ullPos += ullGood;
        m_bFailedWhole = ullGood == 0;
        Search(ullGood > 0 ? Lead::Suspect : Lead::Failing, m_ullEnd);
        return Step::GoOn;
    }

    // A read stopped short at the sector in hand: it is read on its own.
    Step ReadTheSuspect(uint64_t* pullBad)
    {
        const SpanResult result = ReadSpan(m_ullPos, 1);
        if (result == SpanResult::Short)
            return StoppedShort(m_ullPos);
        if (result == SpanResult::Whole) {
            ++m_ullPos;
            m_bFailedWhole = false;
            m_eState = Lead::Failing;
            return Step::GoOn;
        }
        *pullBad = m_ullPos;
        return Step::Bad;
    }

    // The span before m_ullFailingEnd holds a failing sector: its leading part is read, and the
    // part that fails is searched next.
    Step NarrowTheFailingSpan(uint64_t* pullBad)
    {
        if (m_ullPos >= m_ullFailingEnd) {
            // The failure did not come back (a sector that fails now and then): the rest is
            // read as usual.
            m_eState = Lead::Unknown;
            return Step::GoOn;
        }
        const uint64_t ullSpan = m_ullFailingEnd - m_ullPos;
        if (ullSpan == 1 && m_bFailedWhole) {
            *pullBad = m_ullPos;
            return Step::Bad;
        }
        const uint64_t ullPart = LeadingPartToRead(ullSpan, m_nFailuresLeft);
        uint64_t ullGood = 0;
        const SpanResult result = ReadSpan(m_ullPos, ullPart, &ullGood);
        if (result == SpanResult::Short)
            return StoppedShort(m_ullPos + ullGood);
        if (result == SpanResult::Whole) {
            m_ullPos += ullPart;
            m_bFailedWhole = false;
            return Step::GoOn;
        }
        if (ullPart == 1) {
            *pullBad = m_ullPos;
            return Step::Bad;
        }
        if (ullGood > 0) {
            const uint64_t ullFailingEnd = m_ullPos + ullPart;
            m_ullPos += ullGood;
            Search(Lead::Suspect, ullFailingEnd);
            return Step::GoOn;
        }
        m_ullFailingEnd = m_ullPos + ullPart;
        m_bFailedWhole = true;
        if (m_nFailuresLeft > 1)
            --m_nFailuresLeft;
        return Step::GoOn;
    }

    // When bad sectors are not ignored, a failing sector is tried again a few times.
    bool ReadsOnRetry(uint64_t ullBad)
    {
        if (m_nIgnoreBadSectors != 0)
            return false;
        for (int nTry = 0; nTry < kRetriesWhenNotIgnored; ++nTry)
            if (ReadSpan(ullBad, 1) != SpanResult::Failed)
                return true;
        return false;
    }

    // The rest of the request is read as one first: when any of it reads right after the failing
    // sector, that sector is a stretch of its own and needs no probe. False when none of it reads.
    bool ReadPastALoneBadSector(uint64_t ullBad, Step* pStep)
    {
        uint64_t ullGood = 0;
        const SpanResult result = ReadSpan(m_ullPos, m_ullEnd - m_ullPos, &ullGood);
        if (result == SpanResult::Failed && ullGood == 0)
            return false;
        LogInfo("UpdateBadSector find bad sector i64StartOffset = %" PRId64 ", i64EndOffset = %" PRId64 "\n",
                static_cast<int64_t>(ullBad), static_cast<int64_t>(ullBad + 1));
        m_pMap->Add(BAD_SECTOR_RANGE{ullBad, ullBad + 1, kStretchRetriesWhenNotIgnored});
        if (result == SpanResult::Short)
            *m_pbPastEnd = true;
        if (result != SpanResult::Failed) {
            *pStep = Step::Done;
            return true;
        }
        m_ullPos += ullGood;
        Search(Lead::Suspect, m_ullEnd);
        *pStep = Step::GoOn;
        return true;
    }

    // The stretch is measured past the request, up to the end of the medium, so later reads meet
    // it as one known stretch instead of measuring it again.
    void MeasureTheBadStretch(uint64_t ullBad)
    {
        const uint64_t ullStretchEnd = m_pReader->UpdateBadSector(m_Device, ullBad, kLastAddressableSector);
        m_pMap->Add(BAD_SECTOR_RANGE{ullBad, ullStretchEnd, kStretchRetriesWhenNotIgnored});
        const uint64_t ullNext = std::min(ullStretchEnd, m_ullEnd);
        ZeroSectors(At(ullBad), ullNext - ullBad);
        // The rest failed as one read: with the stretch one sector long, the failure lies in it.
        if (ullNext == ullBad + 1 && ullNext < m_ullEnd) {
            m_bFailedWhole = true;
            Search(Lead::Failing, m_ullEnd);
        } else {
            m_eState = Lead::Unknown;
        }
        m_ullPos = ullNext;
    }

    CSectorReader* m_pReader;
    const rvdplat::CRawDevice& m_Device;
    uint8_t* m_pBuffer;
    const uint64_t m_ullStart;
    const uint64_t m_ullEnd;
    const int m_nIgnoreBadSectors;
    bool* m_pbPastEnd;
    std::shared_ptr<CBadSectorMap> m_pMap;
    uint64_t m_ullPos;
    uint64_t m_ullFailingEnd;
    bool m_bFailedWhole;
    int m_nFailuresLeft;
    Lead m_eState;
};

void CSectorReader::ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
                                  uint64_t ullCount, int nIgnoreBadSectors, Lead eLead, bool* pbPastEnd)
{
    CNarrowing(this, device, pBuffer, ullStart, ullCount, nIgnoreBadSectors, eLead, pbPastEnd).Run();
}

int CSectorReader::ReadSectorWhole(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t ullStart,
                                   uint64_t ullCount)
{
    if (ullCount > kMaxSectorsPerRead)
        return 0;
    const size_t nBytes = static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES);
    if (!device.IsOpen() || ullStart > UINT64_MAX / STORAGE_UNIT_BYTES - ullCount) {
        ZeroFill(pBuffer, nBytes);
        return 0;
    }
    if (ullCount == 0)
        return 1;
    const SpanResult result = ReadSpan(device, static_cast<uint8_t*>(pBuffer), ullStart, ullCount);
    if (result == SpanResult::Whole)
        return 1;
    LogInfo("ReadSector find bad sector , not ignored\n");
    return 0;
}

uint64_t CSectorReader::CountBadSectors(uint64_t ullFirst, uint64_t ullEnd)
{
    return Map()->Count(ullFirst, ullEnd);
}

std::vector<BAD_SECTOR_RANGE> CSectorReader::BadSectorRangesWithin(uint64_t ullFirst, uint64_t ullEnd)
{
    std::vector<BAD_SECTOR_RANGE> vecRanges;
    Map()->Within(ullFirst, ullEnd, false, &vecRanges);
    return vecRanges;
}

uint64_t CSectorReader::UpdateBadSector(const rvdplat::CRawDevice& device, uint64_t ullStart, uint64_t ullLimit)
{
    if (!device.IsOpen())
        return ullStart + 1;
    // Nothing lies past the end of the medium: a stretch that reaches it ends there.
    uint64_t ullBytes = 0;
    if (device.GetLengthInfo(&ullBytes) && ullBytes / STORAGE_UNIT_BYTES > ullStart)
        ullLimit = std::min(ullLimit, ullBytes / STORAGE_UNIT_BYTES);
    if (ullLimit <= ullStart + 1)
        return ullStart + 1;
    uint8_t probe[STORAGE_UNIT_BYTES];
    // A probe past the end of the device reads nothing and does not fail: the stretch ends there.
    // A probe into a stretch already measured (a read that began inside this one measured its
    // end first) fails without a read: a stretch is paid for once.
    std::shared_ptr<CBadSectorMap> pMap = Map();
    auto Fails = [&](uint64_t ullSector) {
        return pMap->Count(ullSector, ullSector + 1) > 0 || ReadSpan(device, probe, ullSector, 1) == SpanResult::Failed;
    };

    uint64_t ullLastBad = ullStart;
    uint64_t ullFirstGood = ullLimit;
    bool bGoodFound = false;
    for (uint64_t ullStep = 1; ullStep < ullLimit - ullStart; ullStep <<= 1) {
        const uint64_t ullProbe = ullStart + ullStep;
        if (!Fails(ullProbe)) {
            ullFirstGood = ullProbe;
            bGoodFound = true;
            break;
        }
        ullLastBad = ullProbe;
        if (ullStep > (UINT64_MAX >> 1))
            break;
    }
    // Every probe failed: when the last sector of the reach fails too, so does (as far as the
    // probes can tell) all of it, and the halving would only pay for that again.
    if (!bGoodFound && ullLastBad < ullLimit - 1) {
        if (Fails(ullLimit - 1))
            ullLastBad = ullLimit - 1;
        else
            ullFirstGood = ullLimit - 1;
    }
    while (ullFirstGood - ullLastBad > 1) {
        const uint64_t ullMid = ullLastBad + (ullFirstGood - ullLastBad) / 2;
        if (Fails(ullMid))
            ullLastBad = ullMid;
        else
            ullFirstGood = ullMid;
    }
    LogInfo("UpdateBadSector find bad sector i64StartOffset = %" PRId64 ", i64EndOffset = %" PRId64 "\n",
            static_cast<int64_t>(ullStart), static_cast<int64_t>(ullFirstGood));
    return ullFirstGood;
}

std::vector<BAD_SECTOR_RANGE> CSectorReader::GetBadSectorRanges()
{
    return Map()->All();
}
