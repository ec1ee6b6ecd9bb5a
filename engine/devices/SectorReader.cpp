#include "SectorReader.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "AutoLock.h"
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

CSectorReader::CSectorReader() : m_u64FailedReads(0) {}

CSectorReader::~CSectorReader()
{
    CAutoLock lock(m_Lock.GetSection());
    m_BadSectorRanges.clear();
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
                              uint64_t u64Count, int nIgnoreBadSectors)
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
    std::vector<STRETCH> vecKnown;
    StretchesWithin(u64Start, u64End, nIgnoreBadSectors == 0, &vecKnown);
    // Stretches already measured are answered with zeros (tried again a bounded number of times
    // when bad sectors are not ignored); the sectors around them are read as usual.
    uint64_t u64Pos = u64Start;
    auto ReadGap = [&](uint64_t u64GapEnd) {
        if (u64GapEnd <= u64Pos)
            return;
        if (bNarrow)
            ReadNarrowing(device, At(u64Pos), u64Pos, u64GapEnd - u64Pos, nIgnoreBadSectors, pbPastEnd);
        else
            ReadOrNarrow(device, At(u64Pos), u64Pos, u64GapEnd - u64Pos, nIgnoreBadSectors, pbPastEnd);
    };
    for (const STRETCH& range : vecKnown) {
        const uint64_t u64First = static_cast<uint64_t>(range.i64StartOffset);
        const uint64_t u64Last = static_cast<uint64_t>(range.i64EndOffset);
        ReadGap(u64First);
        if (range.nRetriesLeft == 0 || ReadSpan(device, At(u64First), u64First, u64Last - u64First) == SpanResult::Failed)
            ZeroSectors(At(u64First), u64Last - u64First);
        u64Pos = u64Last;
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
    // One measurement at a time: a reader that meets a stretch another one is measuring waits,
    // then finds it remembered and reads around it instead of narrowing it again.
    std::lock_guard<std::mutex> lock(m_NarrowLock);
    ReadAround(device, pBuffer, u64Start, u64Count, nIgnoreBadSectors, true, pbPastEnd);
}

void CSectorReader::ReadNarrowing(const rvdplat::CRawDevice& device, uint8_t* pBuffer, uint64_t u64Start,
                                  uint64_t u64Count, int nIgnoreBadSectors, bool* pbPastEnd)
{
    const uint64_t u64End = u64Start + u64Count;
    auto At = [&](uint64_t u64Sector) { return pBuffer + (u64Sector - u64Start) * STORAGE_UNIT_BYTES; };

    SpanResult result = ReadSpan(device, pBuffer, u64Start, u64Count);
    uint64_t u64Pos = u64Start;
    while (result == SpanResult::Failed) {
        // [u64Pos, u64High) fails; halve it down to its first unreadable sector. A first half that
        // reads is kept; a second half left unread after a failing first one is read again after
        // the stretch is measured.
        uint64_t u64Low = u64Pos;
        uint64_t u64High = u64End;
        // Whether u64Low alone has failed: the last sector left by halves that all read has not
        // (a failure that does not come back is no bad sector).
        bool bSingleFailed = u64End - u64Pos == 1;
        while (u64High - u64Low > 1) {
            const uint64_t u64Mid = u64Low + (u64High - u64Low) / 2;
            const SpanResult half = ReadSpan(device, At(u64Low), u64Low, u64Mid - u64Low);
            if (half == SpanResult::Failed) {
                u64High = u64Mid;
                bSingleFailed = u64Mid - u64Low == 1;
            } else {
                if (half == SpanResult::Short)
                    *pbPastEnd = true;
                u64Low = u64Mid;
                bSingleFailed = false;
            }
        }
        const uint64_t u64Bad = u64Low;

        bool bRecovered = !bSingleFailed && ReadSpan(device, At(u64Bad), u64Bad, 1) != SpanResult::Failed;
        if (nIgnoreBadSectors == 0) {
            for (int nTry = 0; nTry < kRetriesWhenNotIgnored && !bRecovered; ++nTry)
                bRecovered = ReadSpan(device, At(u64Bad), u64Bad, 1) != SpanResult::Failed;
        }
        uint64_t u64Next = u64Bad + 1;
        if (!bRecovered) {
            // The stretch is measured past the request, so later reads meet it as one known
            // stretch instead of narrowing it again.
            const uint64_t u64StretchEnd = UpdateBadSector(device, u64Bad, kLastAddressableSector);
            BAD_SECTOR_RANGE range;
            range.i64StartOffset = static_cast<int64_t>(u64Bad);
            range.i64EndOffset = static_cast<int64_t>(u64StretchEnd);
            AddBadSectorRange(range);
            u64Next = std::min(u64StretchEnd, u64End);
            ZeroSectors(At(u64Bad), u64Next - u64Bad);
        }
        u64Pos = u64Next;
        if (u64Pos >= u64End)
            return;
        result = ReadSpan(device, At(u64Pos), u64Pos, u64End - u64Pos);
    }
    if (result == SpanResult::Short)
        *pbPastEnd = true;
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
    CAutoLock lock(m_Lock.GetSection());
    if (m_BadSectorRanges.empty() || u64First >= u64End)
        return 0;
    // Half-open on both sides: a request ending where a stretch begins, or beginning where it
    // ends, holds only good sectors.
    const int64_t i64First = static_cast<int64_t>(u64First);
    const int64_t i64End = static_cast<int64_t>(u64End);
    auto it = std::upper_bound(m_BadSectorRanges.begin(), m_BadSectorRanges.end(), i64First,
                               [](int64_t i64Value, const STRETCH& r) { return i64Value < r.i64EndOffset; });
    uint64_t u64Count = 0;
    for (; it != m_BadSectorRanges.end() && it->i64StartOffset < i64End; ++it)
        u64Count += static_cast<uint64_t>(std::min(i64End, it->i64EndOffset) - std::max(i64First, it->i64StartOffset));
    return u64Count;
}

void CSectorReader::StretchesWithin(uint64_t u64First, uint64_t u64End, bool bTakeRetries,
                                    std::vector<STRETCH>* pvecOut)
{
    CAutoLock lock(m_Lock.GetSection());
    if (m_BadSectorRanges.empty())
        return;
    const int64_t i64First = static_cast<int64_t>(u64First);
    const int64_t i64End = static_cast<int64_t>(u64End);
    auto it = std::upper_bound(m_BadSectorRanges.begin(), m_BadSectorRanges.end(), i64First,
                               [](int64_t i64Value, const STRETCH& r) { return i64Value < r.i64EndOffset; });
    for (; it != m_BadSectorRanges.end() && it->i64StartOffset < i64End; ++it) {
        STRETCH clipped;
        clipped.i64StartOffset = std::max(i64First, it->i64StartOffset);
        clipped.i64EndOffset = std::min(i64End, it->i64EndOffset);
        clipped.nRetriesLeft = 0;
        if (bTakeRetries && it->nRetriesLeft > 0) {
            --it->nRetriesLeft;
            clipped.nRetriesLeft = 1;
        }
        pvecOut->push_back(clipped);
    }
}

int CSectorReader::AddBadSectorRange(const BAD_SECTOR_RANGE& range)
{
    if (range.i64EndOffset <= range.i64StartOffset)
        return 0;
    CAutoLock lock(m_Lock.GetSection());
    STRETCH joined;
    joined.i64StartOffset = range.i64StartOffset;
    joined.i64EndOffset = range.i64EndOffset;
    joined.nRetriesLeft = kStretchRetriesWhenNotIgnored;
    // The first stretch that ends at or after the new one's start may overlap or touch it.
    auto it = std::lower_bound(m_BadSectorRanges.begin(), m_BadSectorRanges.end(), range.i64StartOffset,
                               [](const STRETCH& r, int64_t i64Value) { return r.i64EndOffset < i64Value; });
    auto itLast = it;
    while (itLast != m_BadSectorRanges.end() && itLast->i64StartOffset <= joined.i64EndOffset) {
        joined.i64StartOffset = std::min(joined.i64StartOffset, itLast->i64StartOffset);
        joined.i64EndOffset = std::max(joined.i64EndOffset, itLast->i64EndOffset);
        joined.nRetriesLeft = std::min(joined.nRetriesLeft, itLast->nRetriesLeft);
        ++itLast;
    }
    it = m_BadSectorRanges.erase(it, itLast);
    m_BadSectorRanges.insert(it, joined);
    return 0;
}

uint64_t CSectorReader::UpdateBadSector(const rvdplat::CRawDevice& device, uint64_t u64Start, uint64_t u64Limit)
{
    if (u64Limit <= u64Start + 1 || !device.IsOpen())
        return u64Start + 1;
    uint8_t probe[STORAGE_UNIT_BYTES];
    // A probe past the end of the device reads nothing and does not fail: the stretch ends there.
    // A probe into a stretch already measured (a read that began inside this one measured its
    // end first) fails without a read: a stretch is paid for once.
    auto Fails = [&](uint64_t u64Sector) {
        return IsInBadSectorRange(u64Sector, u64Sector + 1) ||
               ReadSpan(device, probe, u64Sector, 1) == SpanResult::Failed;
    };

    uint64_t u64LastBad = u64Start;
    uint64_t u64FirstGood = u64Limit;
    for (uint64_t u64Step = 1; u64Step < u64Limit - u64Start; u64Step <<= 1) {
        const uint64_t u64Probe = u64Start + u64Step;
        if (!Fails(u64Probe)) {
            u64FirstGood = u64Probe;
            break;
        }
        u64LastBad = u64Probe;
        if (u64Step > (UINT64_MAX >> 1))
            break;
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
    CAutoLock lock(m_Lock.GetSection());
    std::vector<BAD_SECTOR_RANGE> vecRanges;
    vecRanges.reserve(m_BadSectorRanges.size());
    for (const STRETCH& stretch : m_BadSectorRanges)
        vecRanges.push_back(BAD_SECTOR_RANGE{stretch.i64StartOffset, stretch.i64EndOffset});
    return vecRanges;
}
