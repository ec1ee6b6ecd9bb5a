// The result store's tick states: ticking and clearing files and folders as ranges of keys, and
// the ticked counts and bytes of a folder worked out from the ranges within its subtree.
#include "ResultStore.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "ResultStorePrivate.h"

namespace corrand {

namespace {

const uint64_t MAX_STORED_BYTES = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// through - before, for the files and bytes of a range: nothing when a damaged row gives an end
// below its start, and the bytes at most MAX_STORED_BYTES.
void AddDifference(uint64_t* pullFiles, unsigned __int128* puBytes, uint64_t ullFilesThrough, uint64_t ullFilesBefore,
                   unsigned __int128 uBytesThrough, unsigned __int128 uBytesBefore)
{
    if (ullFilesThrough > ullFilesBefore)
        *pullFiles += ullFilesThrough - ullFilesBefore;
    if (uBytesThrough > uBytesBefore)
        *puBytes += uBytesThrough - uBytesBefore;
}

uint64_t ClampBytes(unsigned __int128 uBytes)
{
    return uBytes > MAX_STORED_BYTES ? MAX_STORED_BYTES : static_cast<uint64_t>(uBytes);
}

} // namespace

CResultStore::FILE_SUM CResultStore::ThroughLocked(const NODE_ROW& row)
{
    FILE_SUM through = row.Before;
    if (row.nKind == NODE_FILE) {
        through.ullFiles += 1;
        through.uBytes += std::min(row.ullBytes, MAX_STORED_BYTES);
        return through;
    }
    // A folder's subtree holds its files and bytes; a total kept at its largest value is not the
    // sum, which the row at the subtree's end gives instead.
    through.ullFiles += row.ullFiles;
    if (row.ullBytes < MAX_STORED_BYTES || row.ullLastKey == row.ullKey) {
        through.uBytes += std::min(row.ullBytes, MAX_STORED_BYTES);
        return through;
    }
    NODE_ROW last;
    if (LookupLocked(row.ullLastKey, &last) && last.ullKey > row.ullKey)
        through.uBytes = ThroughLocked(last).uBytes;
    else
        through.uBytes += MAX_STORED_BYTES;
    return through;
}

std::map<uint64_t, CResultStore::TICK_RANGE>::iterator CResultStore::FirstRangeFromLocked(uint64_t ullKey)
{
    auto it = m_Ticks.upper_bound(ullKey);
    if (it != m_Ticks.begin()) {
        auto previous = std::prev(it);
        if (previous->second.ullLast >= ullKey)
            return previous;
    }
    return it;
}

bool CResultStore::IsRangeOfVolumeLocked(std::map<uint64_t, TICK_RANGE>::iterator range, uint32_t dwVolume) const
{
    return range != m_Ticks.end() && VolumeOfKey(range->first) == dwVolume;
}

bool CResultStore::PassRangeLocked(uint64_t ullTo, uint64_t* pullNext, std::map<uint64_t, TICK_RANGE>::iterator* pRange)
{
    *pullNext = std::max(*pullNext, ullTo + 1);
    *pRange = FirstRangeFromLocked(*pullNext);
    return RecordOfKey(ullTo) == VOLUME_END_RECORD;
}

void CResultStore::TicksOfLocked(NODE_ROW* pRow)
{
    pRow->ullTickedFiles = 0;
    pRow->ullTickedBytes = 0;
    pRow->bOwnTick = false;
    // Worked out before the ranges are looked at: a look-up that finds damage replaces the store
    // and its ranges.
    const FILE_SUM through = pRow->nKind == NODE_FILE || m_Ticks.empty() ? FILE_SUM() : ThroughLocked(*pRow);
    auto it = FirstRangeFromLocked(pRow->ullKey);
    if (it == m_Ticks.end() || it->first > pRow->ullLastKey)
        return;
    pRow->bOwnTick = it->first <= pRow->ullKey;
    if (pRow->nKind == NODE_FILE) {
        if (pRow->bOwnTick) {
            pRow->ullTickedFiles = 1;
            pRow->ullTickedBytes = std::min(pRow->ullBytes, MAX_STORED_BYTES);
        }
        return;
    }
    uint64_t ullFiles = 0;
    unsigned __int128 uBytes = 0;
    for (; it != m_Ticks.end() && it->first <= pRow->ullLastKey; ++it) {
        const FILE_SUM& from = it->first >= pRow->ullKey ? it->second.Before : pRow->Before;
        const FILE_SUM& to = it->second.ullLast <= pRow->ullLastKey ? it->second.Through : through;
        AddDifference(&ullFiles, &uBytes, to.ullFiles, from.ullFiles, to.uBytes, from.uBytes);
    }
    // Values of a damaged file stay within what the folder holds.
    pRow->ullTickedFiles = std::min(ullFiles, pRow->ullFiles);
    pRow->ullTickedBytes = ClampBytes(uBytes);
}

bool CResultStore::LoadTicksLocked()
{
    m_Ticks.clear();
    std::vector<std::pair<uint64_t, uint64_t>> vecRanges;
    {
        CSqlStatement& select = m_Db.m_SelectTickRanges;
        CStatementUse use(select);
        int nCode;
        while ((nCode = select.Step()) == SQLITE_ROW)
            vecRanges.emplace_back(select.ColumnU64(0), select.ColumnU64(1));
        if (nCode != SQLITE_DONE)
            return false;
    }
    uint64_t ullEnd = 0;
    bool bAny = false;
    NODE_ROW first, last;
    for (const auto& range : vecRanges) {
        // A range of a damaged file that runs backwards, across volumes, into the range before it
        // or from rows that are not there ticks nothing.
        if (range.second < range.first || VolumeOfKey(range.first) != VolumeOfKey(range.second) ||
            (bAny && range.first <= ullEnd) || VolumeOfKey(range.first) >= m_Volumes.size() ||
            !LookupLocked(range.first, &first) || !LookupLocked(range.second, &last))
            continue;
        TICK_RANGE tick;
        tick.ullLast = range.second;
        tick.Before = first.Before;
        // Up to the last key: a folder's own key holds no file.
        tick.Through = last.Before;
        if (last.nKind == NODE_FILE) {
            last.ullLastKey = last.ullKey;
            tick.Through = ThroughLocked(last);
        }
        m_Ticks.emplace(range.first, tick);
        ullEnd = range.second;
        bAny = true;
    }
    return true;
}

bool CResultStore::StoreRangeLocked(uint64_t ullFirst, const TICK_RANGE& range)
{
    CSqlStatement& insert = m_Db.m_InsertTickRange;
    CStatementUse use(insert);
    insert.BindU64(1, ullFirst);
    insert.BindU64(2, range.ullLast);
    const int nCode = insert.Step();
    if (nCode != SQLITE_DONE) {
        OnSqlErrorLocked(nCode, "setting a tick state");
        return false;
    }
    m_Ticks[ullFirst] = range;
    return true;
}

bool CResultStore::DropRangeLocked(std::map<uint64_t, TICK_RANGE>::iterator it)
{
    CSqlStatement& remove = m_Db.m_DeleteTickRange;
    CStatementUse use(remove);
    remove.BindU64(1, it->first);
    const int nCode = remove.Step();
    if (nCode != SQLITE_DONE) {
        OnSqlErrorLocked(nCode, "setting a tick state");
        return false;
    }
    m_Ticks.erase(it);
    return true;
}

bool CResultStore::TickRangeLocked(uint64_t ullFirst, uint64_t ullLast, const FILE_SUM& before, const FILE_SUM& through)
{
    const uint32_t dwVolume = VolumeOfKey(ullFirst);
    TICK_RANGE merged;
    merged.ullLast = ullLast;
    merged.Before = before;
    merged.Through = through;
    uint64_t ullMergedFirst = ullFirst;
    // Ranges that overlap the new one or touch it on either side become one with it; a range
    // never reaches into another volume.
    auto it = FirstRangeFromLocked(ullFirst > 0 ? ullFirst - 1 : 0);
    while (it != m_Ticks.end()) {
        if (VolumeOfKey(it->first) != dwVolume) {
            if (it->first < ullFirst) {
                ++it;
                continue;
            }
            break;
        }
        if (it->first > ullLast && it->first - ullLast > 1)
            break;
        if (it->first < ullMergedFirst) {
            ullMergedFirst = it->first;
            merged.Before = it->second.Before;
        }
        if (it->second.ullLast > merged.ullLast) {
            merged.ullLast = it->second.ullLast;
            merged.Through = it->second.Through;
        }
        auto next = std::next(it);
        if (!DropRangeLocked(it))
            return false;
        it = next;
    }
    return StoreRangeLocked(ullMergedFirst, merged);
}

bool CResultStore::ClearRangeLocked(uint64_t ullFirst, uint64_t ullLast, const FILE_SUM& before,
                                    const FILE_SUM& through)
{
    auto it = FirstRangeFromLocked(ullFirst);
    while (it != m_Ticks.end() && it->first <= ullLast) {
        const uint64_t ullRangeFirst = it->first;
        const TICK_RANGE range = it->second;
        auto next = std::next(it);
        if (!DropRangeLocked(it))
            return false;
        // What lies before ullFirst, or after ullLast, stays ticked.
        if (ullRangeFirst < ullFirst) {
            TICK_RANGE head = range;
            head.ullLast = ullFirst - 1;
            head.Through = before;
            if (!StoreRangeLocked(ullRangeFirst, head))
                return false;
        }
        if (range.ullLast > ullLast) {
            TICK_RANGE tail = range;
            tail.Before = through;
            if (!StoreRangeLocked(ullLast + 1, tail))
                return false;
            break;
        }
        it = next;
    }
    return true;
}

int32_t CResultStore::SetCheckState(DWORD dwRecord, int32_t bChecked, int32_t /*bFolder*/, int32_t bFullyChecked,
                                    DWORD dwVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    NODE_ROW row;
    const int32_t nOpen = OpenRecordLocked(dwVolume, dwRecord, &row);
    if (nOpen != STORE_OK)
        return nOpen;
    if (!m_Db.Begin())
        return STORE_FAILED;

    // What the record is decides, not the page's flag: a file row and a folder row of the
    // same number cannot both exist.
    bool bOk = true;
    if (row.nKind == NODE_FILE) {
        row.ullLastKey = row.ullKey;
        TicksOfLocked(&row);
        if (row.bOwnTick != (bChecked != 0)) {
            const FILE_SUM through = ThroughLocked(row);
            bOk = bChecked ? TickRangeLocked(row.ullKey, row.ullKey, row.Before, through)
                           : ClearRangeLocked(row.ullKey, row.ullKey, row.Before, through);
        }
    } else if (!bChecked || bFullyChecked) {
        const FILE_SUM through = ThroughLocked(row);
        bOk = bChecked ? TickRangeLocked(row.ullKey, row.ullLastKey, row.Before, through)
                       : ClearRangeLocked(row.ullKey, row.ullLastKey, row.Before, through);
    } else {
        // Ticked in part: its files are ticked one by one; only a folder without files keeps it.
        // The folder's own key holds no file.
        bOk = TickRangeLocked(row.ullKey, row.ullKey, row.Before, row.Before);
    }
    if (!bOk || !m_Db.Commit()) {
        m_Db.Rollback();
        // The ranges in memory follow the database again.
        if (m_Db.IsOpen() && !LoadTicksLocked())
            m_Ticks.clear();
        return STORE_FAILED;
    }
    return STORE_OK;
}

uint64_t CResultStore::GetCheckedSize(DWORD dwRecord, int32_t /*nReserved*/, DWORD dwVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    NODE_ROW row;
    if (OpenRecordLocked(dwVolume, dwRecord, &row) != STORE_OK)
        return 0;
    TicksOfLocked(&row);
    return row.ullTickedBytes;
}

int32_t CResultStore::ClearCheckStates()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    if (!m_Db.Begin())
        return STORE_FAILED;
    const int nCode = m_Db.Exec("DELETE FROM tick");
    if (nCode != SQLITE_OK || !m_Db.Commit()) {
        m_Db.Rollback();
        OnSqlErrorLocked(nCode != SQLITE_OK ? nCode : sqlite3_errcode(m_Db.Handle()), "clearing tick states");
        return STORE_FAILED;
    }
    m_Ticks.clear();
    return STORE_OK;
}

int32_t CResultStore::CloseResult()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    EndListingLocked();
    return STORE_OK;
}

} // namespace corrand
