#include "BadSectorMap.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "AutoLock.h"

namespace {

// The first stretch that ends after u64Sector: the first that may hold it or lie after it.
template <typename It>
It FirstEndingAfter(It itBegin, It itEnd, uint64_t u64Sector)
{
    return std::upper_bound(itBegin, itEnd, u64Sector,
                            [](uint64_t u64Value, const BAD_SECTOR_RANGE& r) { return u64Value < r.u64End; });
}

} // namespace

uint64_t CBadSectorMap::Count(uint64_t u64First, uint64_t u64End)
{
    CAutoLock lock(m_Lock.GetSection());
    if (m_Ranges.empty() || u64First >= u64End)
        return 0;
    // Half-open on both sides: a request ending where a stretch begins, or beginning where it
    // ends, holds only good sectors.
    uint64_t u64Count = 0;
    for (auto it = FirstEndingAfter(m_Ranges.begin(), m_Ranges.end(), u64First);
         it != m_Ranges.end() && it->u64Start < u64End; ++it)
        u64Count += std::min(u64End, it->u64End) - std::max(u64First, it->u64Start);
    return u64Count;
}

void CBadSectorMap::Within(uint64_t u64First, uint64_t u64End, bool bTakeRetries,
                           std::vector<BAD_SECTOR_RANGE>* pvecOut)
{
    CAutoLock lock(m_Lock.GetSection());
    if (u64First >= u64End)
        return;
    for (auto it = FirstEndingAfter(m_Ranges.begin(), m_Ranges.end(), u64First);
         it != m_Ranges.end() && it->u64Start < u64End; ++it) {
        BAD_SECTOR_RANGE clipped{std::max(u64First, it->u64Start), std::min(u64End, it->u64End), 0};
        if (bTakeRetries && it->nRetriesLeft > 0) {
            --it->nRetriesLeft;
            clipped.nRetriesLeft = 1;
        }
        pvecOut->push_back(clipped);
    }
}

void CBadSectorMap::Add(const BAD_SECTOR_RANGE& range)
{
    if (range.u64End <= range.u64Start)
        return;
    CAutoLock lock(m_Lock.GetSection());
    BAD_SECTOR_RANGE joined = range;
    // The first stretch that ends at or after the new one's start may overlap or touch it.
    auto it = std::lower_bound(m_Ranges.begin(), m_Ranges.end(), range.u64Start,
                               [](const BAD_SECTOR_RANGE& r, uint64_t u64Value) { return r.u64End < u64Value; });
    auto itLast = it;
    while (itLast != m_Ranges.end() && itLast->u64Start <= joined.u64End) {
        joined.u64Start = std::min(joined.u64Start, itLast->u64Start);
        joined.u64End = std::max(joined.u64End, itLast->u64End);
        joined.nRetriesLeft = std::min(joined.nRetriesLeft, itLast->nRetriesLeft);
        ++itLast;
    }
    it = m_Ranges.erase(it, itLast);
    m_Ranges.insert(it, joined);
}

std::vector<BAD_SECTOR_RANGE> CBadSectorMap::All()
{
    CAutoLock lock(m_Lock.GetSection());
    return std::vector<BAD_SECTOR_RANGE>(m_Ranges.begin(), m_Ranges.end());
}

std::shared_ptr<CBadSectorMap> SharedBadSectorMap(const rvdplat::CRawDevice& device)
{
    const uint64_t u64Generation = device.TableGeneration();
    if (!device.IsOpen() || u64Generation == 0)
        return std::make_shared<CBadSectorMap>();
    using Key = std::tuple<uint64_t, int, char>;
    static std::mutex s_Lock;
    static std::map<Key, std::shared_ptr<CBadSectorMap>>* s_pMaps = new std::map<Key, std::shared_ptr<CBadSectorMap>>();
    std::lock_guard<std::mutex> lock(s_Lock);
    // The maps of older loads of the table stay with the devices that hold them, not here.
    while (!s_pMaps->empty() && std::get<0>(s_pMaps->begin()->first) < u64Generation)
        s_pMaps->erase(s_pMaps->begin());
    std::shared_ptr<CBadSectorMap>& pMap = (*s_pMaps)[Key(u64Generation, device.DiskNumber(), device.DriveLetter())];
    if (!pMap)
        pMap = std::make_shared<CBadSectorMap>();
    return pMap;
}
