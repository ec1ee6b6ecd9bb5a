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
                                                  uint64_t ullStart, uint64_t ullCount)
{
    const size_t nBytes = static_cast<size_t>(ullCount * STORAGE_UNIT_BYTES);
    const int64_t nRead = device.ReadAt(ullStart * STORAGE_UNIT_BYTES, pBuffer, nBytes);
    if (nRead == static_cast<int64_t>(nBytes))
        return SpanResult::Whole;
    if (nRead >= 0) {
        // The medium ends inside the request: what lies before its end is good data, and the
        // space after it is no damaged area.
        ZeroFill(pBuffer + nRead, nBytes - static_cast<size_t>(nRead));
        return SpanResult::Short;
    }
    m_ullFailedReads.fetch_add(1, std::memory_order_relaxed);
    // A failed read leaves nothing trustworthy in the buffer.
    ZeroFill(pBuffer, nBytes);
    return SpanResult::Failed;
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
    ReadAround(device, static_cast<uint8_t*>(pBuffer), ullStart, ullCount, nIgnoreBadSectors, false, &bPastEnd);
    if (pbPastEnd != nullptr)
        *pbPastEnd = bPastEnd;
    if (bPastEnd && nIgnoreBadSectors == 0) {
        LogInfo("ReadSector read past the end of the device at sector %" PRIu64 ", not ignored\n", ullStart);
        return 0;
    }
    return 1;
}

void CSectorReader::ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
                               uint64_t ullCount, int nIgnoreBadSectors, bool bNarrow, bool* pbPastEnd)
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
        // With nothing remembered in it, the gap is the span that has just failed as a whole.
        if (bNarrow)
            ReadNarrowing(device, At(ullPos), ullPos, ullGapEnd - ullPos, nIgnoreBadSectors, vecKnown.empty(),
                          pbPastEnd);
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
    const SpanResult result = ReadSpan(device, pBuffer, ullStart, ullCount);
    if (result == SpanResult::Short)
        *pbPastEnd = true;
    if (result != SpanResult::Failed)
        return;
    // One measurement at a time for the medium: a reader that meets a stretch another one is
    // measuring waits, then finds it remembered and reads around it instead of measuring again.
    std::shared_ptr<CBadSectorMap> pMap = Map();
    std::lock_guard<std::mutex> lock(pMap->MeasureLock());
    ReadAround(device, pBuffer, ullStart, ullCount, nIgnoreBadSectors, true, pbPastEnd);
}

void CSectorReader::ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t ullStart,
                                  uint64_t ullCount, int nIgnoreBadSectors, bool bFailedWhole, bool* pbPastEnd)
{
    const uint64_t ullEnd = ullStart + ullCount;
    auto At = [&](uint64_t ullSector) { return pBuffer + (ullSector - ullStart) * STORAGE_UNIT_BYTES; };
    std::shared_ptr<CBadSectorMap> pMap = Map();
    // The span failed as a whole. Its sectors are read one by one: the readable ones cost a cheap
    // read each, and each unreadable one a single failed read, where halving the span would pay
    // a failed read for every level it descends. A span of one sector that failed whole is not
    // read again.
    for (uint64_t ullPos = ullStart; ullPos < ullEnd;) {
        const SpanResult single =
            bFailedWhole && ullCount == 1 ? SpanResult::Failed : ReadSpan(device, At(ullPos), ullPos, 1);
        if (single == SpanResult::Short) {
            // The medium ends here: nothing after it is a damaged area.
            *pbPastEnd = true;
            ZeroSectors(At(ullPos), ullEnd - ullPos);
            return;
        }
        bool bRecovered = single == SpanResult::Whole;
        if (nIgnoreBadSectors == 0) {
            for (int nTry = 0; nTry < kRetriesWhenNotIgnored && !bRecovered; ++nTry)
                bRecovered = ReadSpan(device, At(ullPos), ullPos, 1) != SpanResult::Failed;
        }
        if (bRecovered) {
            ++ullPos;
            continue;
        }
        // The stretch is measured past the request, up to the end of the medium, so later reads
        // meet it as one known stretch instead of measuring it again.
        const uint64_t ullLimit = kLastAddressableSector;
        const uint64_t ullStretchEnd = UpdateBadSector(device, ullPos, ullLimit);
        pMap->Add(BAD_SECTOR_RANGE{ullPos, ullStretchEnd, kStretchRetriesWhenNotIgnored});
        const uint64_t ullNext = std::min(ullStretchEnd, ullEnd);
        ZeroSectors(At(ullPos), ullNext - ullPos);
        ullPos = ullNext;
    }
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
