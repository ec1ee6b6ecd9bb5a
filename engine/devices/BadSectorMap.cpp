#include "BadSectorMap.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "AutoLock.h"

namespace {

// The first stretch that ends after ullSector: the first that may hold it or lie after it.
template <typename It>
It FirstEndingAfter(It itBegin, It itEnd, uint64_t ullSector)
{
    return std::upper_bound(itBegin, itEnd, ullSector,
                            [](uint64_t ullValue, const BAD_SECTOR_RANGE& r) { return ullValue < r.ullEnd; });
}

} // namespace

uint64_t CBadSectorMap::Count(uint64_t ullFirst, uint64_t ullEnd)
{
    CAutoLock lock(m_Lock.GetSection());
    if (m_Ranges.empty() || ullFirst >= ullEnd)
        return 0;
    // Half-open on both sides: a request ending where a stretch begins, or beginning where it
    // ends, holds only good sectors.
    uint64_t ullCount = 0;
    for (auto it = FirstEndingAfter(m_Ranges.begin(), m_Ranges.end(), ullFirst);
         it != m_Ranges.end() && it->ullStart < ullEnd; ++it)
        ullCount += std::min(ullEnd, it->ullEnd) - std::max(ullFirst, it->ullStart);
    return ullCount;
}

void CBadSectorMap::Within(uint64_t ullFirst, uint64_t ullEnd, bool bTakeRetries,
                           std::vector<BAD_SECTOR_RANGE>* pvecOut)
{
    CAutoLock lock(m_Lock.GetSection());
    if (ullFirst >= ullEnd)
        return;
    for (auto it = FirstEndingAfter(m_Ranges.begin(), m_Ranges.end(), ullFirst);
         it != m_Ranges.end() && it->ullStart < ullEnd; ++it) {
        BAD_SECTOR_RANGE clipped{std::max(ullFirst, it->ullStart), std::min(ullEnd, it->ullEnd), 0};
        if (bTakeRetries && it->nRetriesLeft > 0) {
            --it->nRetriesLeft;
            clipped.nRetriesLeft = 1;
        }
        pvecOut->push_back(clipped);
    }
}

void CBadSectorMap::Add(const BAD_SECTOR_RANGE& range)
{
    if (range.ullEnd <= range.ullStart)
        return;
    CAutoLock lock(m_Lock.GetSection());
    BAD_SECTOR_RANGE joined = range;
    // The first stretch that ends at or after the new one's start may overlap or touch it.
    auto it = std::lower_bound(m_Ranges.begin(), m_Ranges.end(), range.ullStart,
                               [](const BAD_SECTOR_RANGE& r, uint64_t ullValue) { return r.ullEnd < ullValue; });
    auto itLast = it;
    while (itLast != m_Ranges.end() && itLast->ullStart <= joined.ullEnd) {
        joined.ullStart = std::min(joined.ullStart, itLast->ullStart);
        joined.ullEnd = std::max(joined.ullEnd, itLast->ullEnd);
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
    const uint64_t ullGeneration = device.TableGeneration();
    if (!device.IsOpen() || ullGeneration == 0)
        return std::make_shared<CBadSectorMap>();
    using Key = std::tuple<uint64_t, int, char>;
    static std::mutex s_Lock;
    static std::map<Key, std::shared_ptr<CBadSectorMap>>* s_pMaps = new std::map<Key, std::shared_ptr<CBadSectorMap>>();
    std::lock_guard<std::mutex> lock(s_Lock);
    // The maps of older loads of the table stay with the devices that hold them, not here.
    while (!s_pMaps->empty() && std::get<0>(s_pMaps->begin()->first) < ullGeneration)
        s_pMaps->erase(s_pMaps->begin());
    std::shared_ptr<CBadSectorMap>& pMap = (*s_pMaps)[Key(ullGeneration, device.DiskNumber(), device.DriveLetter())];
    if (!pMap)
        pMap = std::make_shared<CBadSectorMap>();
    return pMap;
}
