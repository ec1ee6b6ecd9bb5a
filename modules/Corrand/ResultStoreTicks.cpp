// The result store's tick states: ticking and clearing files and folders, with the ticked
// counts and bytes kept on every folder above them.
#include "ResultStore.h"

#include <algorithm>
#include <limits>

#include "ResultStorePrivate.h"

namespace corrand {

namespace {

const uint64_t MAX_STORED_BYTES = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// want - have, for tick counts and byte totals read back from the file: each is first kept
// within 0 .. MAX_STORED_BYTES (a damaged row may hold any value), so the difference cannot
// overflow.
int64_t StoredDifference(uint64_t ullWant, uint64_t ullHave)
{
    return static_cast<int64_t>(std::min(ullWant, MAX_STORED_BYTES)) -
           static_cast<int64_t>(std::min(ullHave, MAX_STORED_BYTES));
}

// A stored count or byte total changed by i64Delta, kept within 0 .. MAX_STORED_BYTES whatever
// the stored value was.
int64_t AddToStored(int64_t i64Stored, int64_t i64Delta)
{
    int64_t i64Sum = 0;
    if (__builtin_add_overflow(std::max<int64_t>(0, i64Stored), i64Delta, &i64Sum))
        return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(0, i64Sum);
}

} // namespace

bool CResultStore::PropagateLocked(int64_t i64ParentKey, int64_t i64Files, int64_t i64Bytes)
{
    if (i64Files == 0 && i64Bytes == 0)
        return true;
    CSqlStatement& select = m_Db.m_SelectTicks;
    CSqlStatement& update = m_Db.m_UpdateTicks;
    int64_t i64Key = i64ParentKey;
    // Parents always have smaller keys than their children, which also bounds the walk.
    while (i64Key >= 0) {
        int64_t i64Next, i64TickedFiles, i64TickedBytes;
        {
            CStatementUse use(select);
            select.BindInt(1, i64Key);
            const int nCode = select.Step();
            if (nCode != SQLITE_ROW) {
                OnSqlErrorLocked(nCode == SQLITE_DONE ? SQLITE_CORRUPT : nCode, "updating tick states");
                return false;
            }
            i64Next = select.ColumnInt(0);
            i64TickedFiles = select.ColumnInt(1);
            i64TickedBytes = select.ColumnInt(2);
        }
        i64TickedFiles = AddToStored(i64TickedFiles, i64Files);
        i64TickedBytes = AddToStored(i64TickedBytes, i64Bytes);
        {
            CStatementUse use(update);
            update.BindInt(1, i64Key);
            update.BindInt(2, i64TickedFiles);
            update.BindInt(3, i64TickedBytes);
            const int nCode = update.Step();
            if (nCode != SQLITE_DONE) {
                OnSqlErrorLocked(nCode, "updating tick states");
                return false;
            }
        }
        if (i64Next >= i64Key) {
            OnSqlErrorLocked(SQLITE_CORRUPT, "updating tick states");
            return false;
        }
        i64Key = i64Next;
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
    int nCode = SQLITE_DONE;
    if (row.nKind == NODE_FILE) {
        const uint64_t ullWant = bChecked ? 1 : 0;
        if (row.ullTickedFiles != ullWant) {
            const uint64_t ullBytes = ullWant ? std::min(row.ullSize, MAX_STORED_BYTES) : 0;
            CSqlStatement& update = m_Db.m_UpdateTicks;
            {
                CStatementUse use(update);
                update.BindU64(1, row.ullKey);
                update.BindU64(2, ullWant);
                update.BindU64(3, ullBytes);
                nCode = update.Step();
            }
            bOk = nCode == SQLITE_DONE &&
                  PropagateLocked(row.i64ParentKey, StoredDifference(ullWant, row.ullTickedFiles),
                                  StoredDifference(ullBytes, row.ullTickedBytes));
        }
    } else if (!bChecked || bFullyChecked) {
        CSqlStatement& range = bChecked ? m_Db.m_TickRange : m_Db.m_ClearRange;
        {
            CStatementUse use(range);
            range.BindU64(1, row.ullKey);
            range.BindU64(2, row.ullLastKey);
            nCode = range.Step();
        }
        const uint64_t ullFiles = bChecked ? row.ullFiles : 0;
        const uint64_t ullBytes = bChecked ? row.ullBytes : 0;
        bOk = nCode == SQLITE_DONE &&
              PropagateLocked(row.i64ParentKey, StoredDifference(ullFiles, row.ullTickedFiles),
                              StoredDifference(ullBytes, row.ullTickedBytes));
    } else {
        // Ticked in part: its files are ticked one by one; only a folder without files keeps it.
        CSqlStatement& own = m_Db.m_SetOwn;
        CStatementUse use(own);
        own.BindU64(1, row.ullKey);
        own.BindInt(2, 1);
        nCode = own.Step();
        bOk = nCode == SQLITE_DONE;
    }
    if (bOk && !m_Volumes[dwVolume].bTicked) {
        CSqlStatement& update = m_Db.m_UpdateVolumeTicked;
        CStatementUse use(update);
        update.BindInt(1, dwVolume);
        update.BindInt(2, 1);
        nCode = update.Step();
        bOk = nCode == SQLITE_DONE;
    }
    if (!bOk || !m_Db.Commit()) {
        m_Db.Rollback();
        if (m_Db.IsOpen() && nCode != SQLITE_DONE)
            OnSqlErrorLocked(nCode, "setting a tick state");
        return STORE_FAILED;
    }
    if (dwVolume < m_Volumes.size())
        m_Volumes[dwVolume].bTicked = true;
    return STORE_OK;
}

uint64_t CResultStore::GetCheckedSize(DWORD dwRecord, int32_t /*nReserved*/, DWORD dwVolume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAcceptingResults = false;
    NODE_ROW row;
    if (OpenRecordLocked(dwVolume, dwRecord, &row) != STORE_OK)
        return 0;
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
    int nCode = SQLITE_DONE;
    for (size_t i = 0; i < m_Volumes.size() && nCode == SQLITE_DONE; ++i) {
        if (!m_Volumes[i].bTicked)
            continue;
        const uint32_t dwVolume = static_cast<uint32_t>(i);
        {
            CStatementUse use(m_Db.m_ClearRange);
            m_Db.m_ClearRange.BindU64(1, MakeNodeKey(dwVolume, 0));
            m_Db.m_ClearRange.BindU64(2, MakeNodeKey(dwVolume, 0xFFFFFFFFu));
            nCode = m_Db.m_ClearRange.Step();
        }
        if (nCode == SQLITE_DONE) {
            CStatementUse use(m_Db.m_UpdateVolumeTicked);
            m_Db.m_UpdateVolumeTicked.BindInt(1, dwVolume);
            m_Db.m_UpdateVolumeTicked.BindInt(2, 0);
            nCode = m_Db.m_UpdateVolumeTicked.Step();
        }
    }
    if (nCode != SQLITE_DONE || !m_Db.Commit()) {
        m_Db.Rollback();
        OnSqlErrorLocked(nCode != SQLITE_DONE ? nCode : sqlite3_errcode(m_Db.Handle()), "clearing tick states");
        return STORE_FAILED;
    }
    for (VOLUME_INFO& volume : m_Volumes)
        volume.bTicked = false;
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
