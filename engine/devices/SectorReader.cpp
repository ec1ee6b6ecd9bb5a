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

void ZeroSectors(uint8_t* pBuffer, uint64_t u64Count)
{
    ZeroFill(pBuffer, static_cast<size_t>(u64Count) * STORAGE_UNIT_BYTES);
}

// The highest sector a byte offset of 64 bits can address with one sector read after it.
constexpr uint64_t kLastAddressableSector = UINT64_MAX / STORAGE_UNIT_BYTES - 1;

} // namespace

CSectorReader::CSectorReader() : m_pMap(std::make_shared<CBadSectorMap>()), m_u64FailedReads(0) {}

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
                                                  uint64_t u64Start, uint64_t u64Count)
{
    const size_t nBytes = static_cast<size_t>(u64Count * STORAGE_UNIT_BYTES);
    const int64_t nRead = device.ReadAt(u64Start * STORAGE_UNIT_BYTES, pBuffer, nBytes);
    if (nRead == static_cast<int64_t>(nBytes))
        return SpanResult::Whole;
    if (nRead >= 0) {
        // The medium ends inside the request: what lies before its end is good data, and the
        // space after it is no damaged area.
        ZeroFill(pBuffer + nRead, nBytes - static_cast<size_t>(nRead));
        return SpanResult::Short;
    }
    m_u64FailedReads.fetch_add(1, std::memory_order_relaxed);
    // A failed read leaves nothing trustworthy in the buffer.
    ZeroFill(pBuffer, nBytes);
    return SpanResult::Failed;
}

int CSectorReader::ReadSector(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t u64Start,
                              uint64_t u64Count, int nIgnoreBadSectors, bool* pbPastEnd)
{
    if (u64Count > kMaxSectorsPerRead)
        return 0;
    const size_t nBytes = static_cast<size_t>(u64Count * STORAGE_UNIT_BYTES);
    if (!device.IsOpen()) {
        ZeroFill(pBuffer, nBytes);
        return 0;
    }
    if (u64Count == 0)
        return 1;
    // No device has a byte offset beyond 64 bits; such a request is a caller's error, not a
    // bad sector, and must not be remembered as one.
    if (u64Start > UINT64_MAX / STORAGE_UNIT_BYTES - u64Count) {
        ZeroFill(pBuffer, nBytes);
        LogInfo("ReadSector sector %" PRIu64 " count %" PRIu64 " lies beyond any device\n", u64Start,
                u64Count);
        return 0;
    }

    bool bPastEnd = false;
    ReadAround(device, static_cast<uint8_t*>(pBuffer), u64Start, u64Count, nIgnoreBadSectors, false, &bPastEnd);
    if (pbPastEnd != nullptr)
        *pbPastEnd = bPastEnd;
    if (bPastEnd && nIgnoreBadSectors == 0) {
        LogInfo("ReadSector read past the end of the device at sector %" PRIu64 ", not ignored\n", u64Start);
        return 0;
    }
    return 1;
}

void CSectorReader::ReadAround(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start,
                               uint64_t u64Count, int nIgnoreBadSectors, bool bNarrow, bool* pbPastEnd)
{
    const uint64_t u64End = u64Start + u64Count;
    auto At = [&](uint64_t u64Sector) { return pBuffer + (u64Sector - u64Start) * STORAGE_UNIT_BYTES; };
    std::vector<BAD_SECTOR_RANGE> vecKnown;
    Map()->Within(u64Start, u64End, nIgnoreBadSectors == 0, &vecKnown);
    // Stretches already measured are answered with zeros (tried again a bounded number of times
    // when bad sectors are not ignored); the sectors around them are read as usual.
    uint64_t u64Pos = u64Start;
    auto ReadGap = [&](uint64_t u64GapEnd) {
        if (u64GapEnd <= u64Pos)
            return;
        // With nothing remembered in it, the gap is the span that has just failed as a whole.
        if (bNarrow)
            ReadNarrowing(device, At(u64Pos), u64Pos, u64GapEnd - u64Pos, nIgnoreBadSectors,
                          vecKnown.empty(), pbPastEnd);
        else
            ReadOrNarrow(device, At(u64Pos), u64Pos, u64GapEnd - u64Pos, nIgnoreBadSectors, pbPastEnd);
    };
    for (const BAD_SECTOR_RANGE& range : vecKnown) {
        ReadGap(range.u64Start);
        if (range.nRetriesLeft == 0 ||
            ReadSpan(device, At(range.u64Start), range.u64Start, range.u64End - range.u64Start) == SpanResult::Failed)
            ZeroSectors(At(range.u64Start), range.u64End - range.u64Start);
        u64Pos = range.u64End;
    }
    ReadGap(u64End);
}

void CSectorReader::ReadOrNarrow(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start,
                                 uint64_t u64Count, int nIgnoreBadSectors, bool* pbPastEnd)
{
    const SpanResult result = ReadSpan(device, pBuffer, u64Start, u64Count);
    if (result == SpanResult::Short)
        *pbPastEnd = true;
    if (result != SpanResult::Failed)
        return;
    // One measurement at a time for the medium: a reader that meets a stretch another one is
    // measuring waits, then finds it remembered and reads around it instead of measuring again.
    std::shared_ptr<CBadSectorMap> pMap = Map();
    std::lock_guard<std::mutex> lock(pMap->MeasureLock());
    ReadAround(device, pBuffer, u64Start, u64Count, nIgnoreBadSectors, true, pbPastEnd);
}

void CSectorReader::ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start,
                                  uint64_t u64Count, int nIgnoreBadSectors, bool bFailedWhole, bool* pbPastEnd)
{
    const uint64_t u64End = u64Start + u64Count;
    auto At = [&](uint64_t u64Sector) { return pBuffer + (u64Sector - u64Start) * STORAGE_UNIT_BYTES; };
    std::shared_ptr<CBadSectorMap> pMap = Map();
    // The span failed as a whole. Its sectors are read one by one: the readable ones cost a cheap
    // read each, and each unreadable one a single failed read, where halving the span would pay
    // a failed read for every level it descends. A span of one sector that failed whole is not
    // read again.
    for (uint64_t u64Pos = u64Start; u64Pos < u64End;) {
        const SpanResult single =
            bFailedWhole && u64Count == 1 ? SpanResult::Failed : ReadSpan(device, At(u64Pos), u64Pos, 1);
        if (single == SpanResult::Short) {
            // The medium ends here: nothing after it is a damaged area.
            *pbPastEnd = true;
            ZeroSectors(At(u64Pos), u64End - u64Pos);
            return;
        }
        bool bRecovered = single == SpanResult::Whole;
        if (nIgnoreBadSectors == 0) {
            for (int nTry = 0; nTry < kRetriesWhenNotIgnored && !bRecovered; ++nTry)
                bRecovered = ReadSpan(device, At(u64Pos), u64Pos, 1) != SpanResult::Failed;
        }
        if (bRecovered) {
            ++u64Pos;
            continue;
        }
        // The stretch is measured past the request, up to the end of the medium, so later reads
        // meet it as one known stretch instead of measuring it again.
        const uint64_t u64Limit = kLastAddressableSector;
        const uint64_t u64StretchEnd = UpdateBadSector(device, u64Pos, u64Limit);
        pMap->Add(BAD_SECTOR_RANGE{u64Pos, u64StretchEnd, kStretchRetriesWhenNotIgnored});
        const uint64_t u64Next = std::min(u64StretchEnd, u64End);
        ZeroSectors(At(u64Pos), u64Next - u64Pos);
        u64Pos = u64Next;
    }
}

int CSectorReader::ReadSectorWhole(const rvdplat::CRawDevice& device, void* pBuffer, uint64_t u64Start,
                                   uint64_t u64Count)
{
    if (u64Count > kMaxSectorsPerRead)
        return 0;
    const size_t nBytes = static_cast<size_t>(u64Count * STORAGE_UNIT_BYTES);
    if (!device.IsOpen() || u64Start > UINT64_MAX / STORAGE_UNIT_BYTES - u64Count) {
        ZeroFill(pBuffer, nBytes);
        return 0;
    }
    if (u64Count == 0)
        return 1;
    const SpanResult result = ReadSpan(device, static_cast<uint8_t*>(pBuffer), u64Start, u64Count);
    if (result == SpanResult::Whole)
        return 1;
    LogInfo("ReadSector find bad sector , not ignored\n");
    return 0;
}

bool CSectorReader::IsInBadSectorRange(uint64_t u64First, uint64_t u64End)
{
    return CountBadSectors(u64First, u64End) > 0;
}

uint64_t CSectorReader::CountBadSectors(uint64_t u64First, uint64_t u64End)
{
    return Map()->Count(u64First, u64End);
}

std::vector<BAD_SECTOR_RANGE> CSectorReader::BadSectorRangesWithin(uint64_t u64First, uint64_t u64End)
{
    std::vector<BAD_SECTOR_RANGE> vecRanges;
    Map()->Within(u64First, u64End, false, &vecRanges);
    return vecRanges;
}

void CSectorReader::AddBadSectorRange(uint64_t u64Start, uint64_t u64End)
{
    Map()->Add(BAD_SECTOR_RANGE{u64Start, u64End, kStretchRetriesWhenNotIgnored});
}

uint64_t CSectorReader::UpdateBadSector(const rvdplat::CRawDevice& device, uint64_t u64Start, uint64_t u64Limit)
{
    if (!device.IsOpen())
        return u64Start + 1;
    // Nothing lies past the end of the medium: a stretch that reaches it ends there.
    uint64_t u64Bytes = 0;
    if (device.GetLengthInfo(&u64Bytes) && u64Bytes / STORAGE_UNIT_BYTES > u64Start)
        u64Limit = std::min(u64Limit, u64Bytes / STORAGE_UNIT_BYTES);
    if (u64Limit <= u64Start + 1)
        return u64Start + 1;
    uint8_t probe[STORAGE_UNIT_BYTES];
    // A probe past the end of the device reads nothing and does not fail: the stretch ends there.
    // A probe into a stretch already measured (a read that began inside this one measured its
    // end first) fails without a read: a stretch is paid for once.
    std::shared_ptr<CBadSectorMap> pMap = Map();
    auto Fails = [&](uint64_t u64Sector) {
        return pMap->Count(u64Sector, u64Sector + 1) > 0 ||
               ReadSpan(device, probe, u64Sector, 1) == SpanResult::Failed;
    };

    uint64_t u64LastBad = u64Start;
    uint64_t u64FirstGood = u64Limit;
    bool bGoodFound = false;
    for (uint64_t u64Step = 1; u64Step < u64Limit - u64Start; u64Step <<= 1) {
        const uint64_t u64Probe = u64Start + u64Step;
        if (!Fails(u64Probe)) {
            u64FirstGood = u64Probe;
            bGoodFound = true;
            break;
        }
        u64LastBad = u64Probe;
        if (u64Step > (UINT64_MAX >> 1))
            break;
    }
    // Every probe failed: when the last sector of the reach fails too, so does (as far as the
    // probes can tell) all of it, and the halving would only pay for that again.
    if (!bGoodFound && u64LastBad < u64Limit - 1) {
        if (Fails(u64Limit - 1))
            u64LastBad = u64Limit - 1;
        else
            u64FirstGood = u64Limit - 1;
    }
    while (u64FirstGood - u64LastBad > 1) {
        const uint64_t u64Mid = u64LastBad + (u64FirstGood - u64LastBad) / 2;
        if (Fails(u64Mid))
            u64LastBad = u64Mid;
        else
            u64FirstGood = u64Mid;
    }
    LogInfo("UpdateBadSector find bad sector i64StartOffset = %" PRId64 ", i64EndOffset = %" PRId64 "\n",
            static_cast<int64_t>(u64Start), static_cast<int64_t>(u64FirstGood));
    return u64FirstGood;
}

std::vector<BAD_SECTOR_RANGE> CSectorReader::GetBadSectorRanges()
{
    return Map()->All();
}
