// The conversion of a result file of an earlier layout (versions 3 and 4) to the current one, in
// one transaction: the added tables and columns, every row's files and bytes before it, the tick
// states carried over from the rows into key ranges, and the old columns and index dropped.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ResultDatabase.h"
#include "ResultSchema.h"
#include "Veskel.h"

namespace corrand {

namespace {

// The files and bytes before a row in its volume.
struct ROW_BEFORE {
    uint64_t ullKey, ullFiles;
    unsigned __int128 uBytes;
};

// First and last key of a run of ticked rows in one volume.
using KEY_RANGE = std::pair<uint64_t, uint64_t>;

// A file of these versions that already holds the tables or columns added here is not one this
// program wrote: SQLITE_OK, else the failed statement's code.
int AddCurrentTables(CResultDatabase& db, int32_t nVersion)
{
    if (nVersion == RESULT_STORE_SCHEMA_WITHOUT_IDENTITY) {
        const int nCode = db.Exec(IDENTITY_TABLE_SQL);
        if (nCode != SQLITE_OK)
            return nCode;
    }
    return db.Exec("ALTER TABLE node ADD COLUMN cfiles INTEGER NOT NULL DEFAULT 0;"
                   "ALTER TABLE node ADD COLUMN cbytes INTEGER NOT NULL DEFAULT 0;"
                   "ALTER TABLE node ADD COLUMN cbytesh INTEGER NOT NULL DEFAULT 0;" TICK_TABLE_SQL);
}

// Every row's files and bytes before it, and the ticked rows (a file's own tick count, a folder's
// own tick) as ranges of consecutive keys, read in key order. SQLITE_DONE when every row was read.
int ReadOldRows(sqlite3* pDb, std::vector<ROW_BEFORE>* pvecBefore, std::vector<KEY_RANGE>* pvecTicked)
{
    CSqlStatement rows;
    int nCode = rows.Prepare(pDb, "SELECT key,kind,nbytes,tfiles,own FROM node ORDER BY key");
    uint64_t ullFiles = 0;
    unsigned __int128 uBytes = 0;
    bool bHaveRow = false;
    uint64_t ullPrevious = 0;
    while (nCode == SQLITE_OK || nCode == SQLITE_ROW) {
        nCode = rows.Step();
        if (nCode != SQLITE_ROW)
            break;
        const uint64_t ullKey = rows.ColumnU64(0);
        if (!bHaveRow || VolumeOfKey(ullKey) != VolumeOfKey(ullPrevious)) {
            ullFiles = 0;
            uBytes = 0;
        }
        pvecBefore->push_back(ROW_BEFORE{ullKey, ullFiles, uBytes});
        const bool bFile = rows.ColumnInt(1) == NODE_FILE;
        if (bFile) {
            ++ullFiles;
            uBytes += static_cast<uint64_t>(std::max<int64_t>(0, rows.ColumnInt(2)));
        }
        const bool bTicked = bFile ? rows.ColumnInt(3) > 0 : rows.ColumnInt(4) != 0;
        if (bTicked) {
            if (!pvecTicked->empty() && pvecTicked->back().second + 1 == ullKey &&
                VolumeOfKey(pvecTicked->back().second) == VolumeOfKey(ullKey))
                pvecTicked->back().second = ullKey;
            else
                pvecTicked->emplace_back(ullKey, ullKey);
        }
        bHaveRow = true;
        ullPrevious = ullKey;
    }
    return nCode;
}

// Writes the files and bytes before each row that has any. SQLITE_OK when all were written.
int WriteRowsBefore(sqlite3* pDb, const std::vector<ROW_BEFORE>& vecBefore)
{
    CSqlStatement update;
    int nCode = update.Prepare(pDb, "UPDATE node SET cfiles=?2,cbytes=?3,cbytesh=?4 WHERE key=?1");
    for (size_t i = 0; i < vecBefore.size() && nCode == SQLITE_OK; ++i) {
        const ROW_BEFORE& before = vecBefore[i];
        if (before.ullFiles == 0 && before.uBytes == 0)
            continue;
        update.BindU64(1, before.ullKey);
        update.BindU64(2, before.ullFiles);
        update.BindU64(3, static_cast<uint64_t>(before.uBytes));
        update.BindU64(4, static_cast<uint64_t>(before.uBytes >> 64));
        nCode = update.Step();
        update.Reset();
        nCode = nCode == SQLITE_DONE ? SQLITE_OK : nCode;
    }
    return nCode;
}

// SQLITE_OK when every range was written to the table "tick".
int WriteTickRanges(sqlite3* pDb, const std::vector<KEY_RANGE>& vecTicked)
{
    CSqlStatement insert;
    int nCode = insert.Prepare(pDb, "INSERT INTO tick(first,last) VALUES(?1,?2)");
    for (size_t i = 0; i < vecTicked.size() && nCode == SQLITE_OK; ++i) {
        insert.BindU64(1, vecTicked[i].first);
        insert.BindU64(2, vecTicked[i].second);
        nCode = insert.Step();
        insert.Reset();
        nCode = nCode == SQLITE_DONE ? SQLITE_OK : nCode;
    }
    return nCode;
}

// Drops the row tick columns and the index of all children, and marks the file as current.
int DropOldColumns(CResultDatabase& db)
{
    int nCode = db.Exec("ALTER TABLE node DROP COLUMN tfiles;ALTER TABLE node DROP COLUMN tbytes;"
                        "ALTER TABLE node DROP COLUMN own;DROP INDEX IF EXISTS node_children;" CHILD_INDEX_SQL ";");
    if (nCode == SQLITE_OK) {
        char szVersion[48];
        snprintf(szVersion, sizeof(szVersion), "PRAGMA user_version=%d;", RESULT_STORE_SCHEMA_VERSION);
        nCode = db.Exec(szVersion);
    }
    return nCode;
}

} // namespace

CResultDatabase::OPEN_RESULT CResultDatabase::Upgrade(int32_t nVersion)
{
    if (!Begin())
        return OPEN_FAILED;
    if (AddCurrentTables(*this, nVersion) != SQLITE_OK) {
        Rollback();
        return OPEN_DAMAGED;
    }
    // Read first, written afterwards.
    std::vector<ROW_BEFORE> vecBefore;
    std::vector<KEY_RANGE> vecTicked;
    int nCode = ReadOldRows(m_pDb, &vecBefore, &vecTicked);
    if (nCode == SQLITE_DONE)
        nCode = WriteRowsBefore(m_pDb, vecBefore);
    if (nCode == SQLITE_OK)
        nCode = WriteTickRanges(m_pDb, vecTicked);
    if (nCode == SQLITE_OK)
        nCode = DropOldColumns(*this);
    if (nCode != SQLITE_OK) {
        LogInfo("Result store: the results of an earlier version cannot be converted: %s", sqlite3_errstr(nCode));
        Rollback();
        return IsDamageCode(nCode) || (nCode & 0xFF) == SQLITE_ERROR ? OPEN_DAMAGED : OPEN_FAILED;
    }
    return Commit() ? OPEN_OK : OPEN_FAILED;
}

} // namespace corrand
