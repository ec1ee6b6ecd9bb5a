// The result store's database: one SQLite file (or, when no file can be written, a database in
// memory), its schema, its checks on opening and the prepared statements of every operation.
//
// The file is a cache of the last scan that a rescan rebuilds, so it is written for speed: no
// fsync (synchronous OFF), no zeroing of freed space (secure_delete OFF), and a rollback
// journal in a file, which still undoes a write that a crash of the process interrupted. A
// file that is not this store's database, whose schema is another, or that fails SQLite's
// consistency check is reported, set aside as "<name>.damaged" and replaced by an empty store;
// so is one that reports damage while in use.
//
// Not thread-safe: the store serialises every use under its own lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "SqlStatement.h"

namespace corrand {

// Columns of a node row in the order every row query selects them (see ResultDatabase.cpp).
enum NODE_COLUMN {
    COL_KEY,
    COL_PKEY,
    COL_KIND,
    COL_LAST,
    COL_NAME,
    COL_SIZE,
    COL_ATTR,
    COL_STATUS,
    COL_FLAGS,
    COL_CTIME,
    COL_MTIME,
    COL_ATIME,
    COL_NFILES,
    COL_NBYTES,
    COL_CFILES,
    COL_CBYTES,
    COL_CBYTESH,
    COL_RUNS,
    COL_RES_SECTOR,
    COL_RES_OFFSET,
    COL_VALID,
    COL_CUNIT,
    NODE_COLUMN_COUNT
};

enum NODE_KIND { NODE_FOLDER = 1, NODE_FILE = 2 };

// A volume's records are numbered 0 (the volume's top) upwards; the key of a row joins both.
inline uint64_t MakeNodeKey(uint32_t dwVolume, uint32_t dwRecord)
{
    return (static_cast<uint64_t>(dwVolume) << 32) | dwRecord;
}
inline uint32_t VolumeOfKey(uint64_t ullKey)
{
    return static_cast<uint32_t>(ullKey >> 32);
}
inline uint32_t RecordOfKey(uint64_t ullKey)
{
    return static_cast<uint32_t>(ullKey);
}
// The record number no row has: the end of a volume's keys. A subtree or a tick range that reaches
// it runs to the end of its volume.
constexpr uint32_t VOLUME_END_RECORD = 0xFFFFFFFFu;
inline uint64_t VolumeEndKey(uint64_t ullKey)
{
    return MakeNodeKey(VolumeOfKey(ullKey), VOLUME_END_RECORD);
}

// Page cache of a connection while results are browsed, and while a tree is imported. An
// import appends to the table and writes the listing index near where it last did, so a few
// dozen pages hold every page it still changes; a larger import cache only takes in more fresh
// memory (costly to touch for the first time) and leaves the whole tree to be written at the
// commit. Measured on a 49,000-file tree: 8 MiB took about 20 ms longer than 2 or 1 MiB; on a
// million files 8 and 2 MiB took the same time. On the EXT3 quick scan of 100,000 files, 512 KiB
// wrote as many pages as 2 MiB, with 400 fewer page faults during the import (586 against 184),
// and the import took a fifth less time (medians of 15 interleaved runs on a busy machine). Browsing reads a file that the system keeps cached anyway: on a
// million-file store 16 MiB listed, searched, ticked and read for copy-out as fast as 64 MiB,
// and kept about 50 MB less once a whole volume had been ticked and read.
const int CACHE_KIB = 16384;
const int IMPORT_CACHE_KIB = 512;

// A tree is imported up to IMPORT_BATCH_ROWS rows to a statement (m_ImportRows, or
// m_ImportPlainFiles for rows of plain files): the statement reads them from the import's own
// buffer through the virtual table "node_import", so SQLite copies no parameter list per row.
const size_t IMPORT_BATCH_ROWS = 512;

// One row of an imported tree as the import made it: the columns of its node row, with the
// name (UTF-16) and the runs as spans of the batch's buffers. A row leaves resident data, valid
// size and compression unit NULL unless its flag says otherwise; its key is the one SQLite
// gives it (see TreeImport.cpp).
struct IMPORT_ROW {
    uint64_t ullKey, ullParentKey, ullLastKey, ullSize, ullCreation, ullModification, ullAccess, ullBytes;
    uint64_t ullResidentSector, ullValidSize, ullUnitSectors;
    // Files before the row in its volume, and their bytes (low and high 64 bits of the sum).
    uint64_t ullFilesBefore, ullBytesBeforeLow, ullBytesBeforeHigh;
    uint32_t nKind, nAttributes, nStatus, nFlags, nFiles, nResidentOffset;
    bool bResident, bValidSize, bUnitSectors;
    size_t nNameStart, nNameLength, nRunsStart, nRunsLength;
};

// The rows an import statement stores when it is stepped next: the buffers must stay as they
// are until the step returns.
struct IMPORT_ROWS {
    const IMPORT_ROW* pRows = nullptr;
    size_t nRows = 0;
    const char16_t* pNames = nullptr;   // the rows' names, by nNameStart and nNameLength
    const uint8_t* pRunBytes = nullptr; // their runs, by nRunsStart and nRunsLength
};

// What the light walk over the ticked records reads of a row (ReadEntries).
struct ENTRY_ROW {
    uint64_t ullKey;
    int64_t i64ParentKey;
    int32_t nKind;
    uint32_t nStatus, nFlags;
    bool bHasTimes; // a time is not 0
};

// Where the function "node_entry" puts the rows (null outside ReadEntries), and how many it
// takes before it lets the row that fills the batch through, which ends the step.
struct ENTRY_SINK {
    std::vector<ENTRY_ROW>* pRows = nullptr;
    size_t nLeft = 0;
};

class CResultDatabase {
public:
    CResultDatabase();
    ~CResultDatabase();
    CResultDatabase(const CResultDatabase&) = delete;
    CResultDatabase& operator=(const CResultDatabase&) = delete;

    // Opens strPath (created when missing); a damaged or foreign file is set aside and replaced.
    // When no file can be used the store lives in memory for this process. False only when
    // not even that works.
    bool Open(const std::string& strPath);
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    bool IsInMemory() const { return m_bInMemory; }
    const std::string& GetPath() const { return m_strPath; }

    // Empties the store for a new result: a fresh file (so a large earlier result leaves no
    // space behind), or empty tables in memory. A file this connection made itself and that
    // still holds nothing is already what a fresh one would be, and is kept.
    bool Recreate();
    // Called after an operation saw SQLite report damage: logs it, sets the file aside and
    // starts an empty store.
    bool ReplaceDamaged(const char* pszWhere);

    // True for the result codes that mean the file's content cannot be trusted.
    static bool IsDamageCode(int nCode);

    // A bulk insert that outnumbers the rows already stored is faster without the listing index,
    // which is then built once over the sorted keys.
    // Page cache of the connection in KiB.
    bool SetCacheKiB(int nKiB);

    bool Begin();
    bool Commit();
    void Rollback();
    // Runs statements without results; logs and returns the SQLite code.
    int Exec(const char* pszSql);
    const char* LastError() const;

    sqlite3* Handle() const { return m_pDb; }

    // Stores the rows (in their order, each with the next key) through m_ImportRows, or through
    // m_ImportPlainFiles when bPlainFiles says that every row is a file's whose bytes are its size
    // (one file, its own subtree), that has no resident data, valid size or compression unit, and
    // that has fewer than 2^64 bytes before it.
    // SQLITE_DONE when every row was stored; a failed row rolls the transaction back.
    int ImportRows(const IMPORT_ROWS& rows, bool bPlainFiles = false);

    // Appends the rows of keys ullFirst .. ullLast to *pvecRows in key order, up to nMax of them,
    // through m_SelectEntries: one step of SQLite for all of them, where a query that hands out
    // each row costs a step and a call per column for each. SQLITE_DONE when every row of the
    // range was read, SQLITE_ROW when nMax rows were (the last one appended is where to go on
    // from), else the error.
    int ReadEntries(uint64_t ullFirst, uint64_t ullLast, size_t nMax, std::vector<ENTRY_ROW>* pvecRows);

    // Prepared statements (parameters in the comments of ResultDatabase.cpp).
    CSqlStatement m_InsertNode, m_ImportRows, m_ImportPlainFiles, m_SelectNode, m_SelectChildFolders, m_SelectRangeRows,
        m_SelectWalk, m_SelectEntries, m_SelectRange, m_SelectAtOrBefore, m_UpdateTopTotals, m_SelectTickRanges,
        m_InsertTickRange, m_DeleteTickRange, m_InsertVolume, m_UpdateVolumeTree, m_SelectVolumes, m_SelectLargestKey,
        m_InsertIdentity, m_SelectIdentities;

private:
    enum OPEN_RESULT { OPEN_OK, OPEN_DAMAGED, OPEN_FAILED };
    OPEN_RESULT OpenFile(const std::string& strPath);
    bool OpenInMemory();
    bool CreateSchema();
    // Converts an open file of schema version nVersion (3 or 4) to the current one, in one
    // transaction.
    OPEN_RESULT Upgrade(int32_t nVersion);
    // SQLite's quick check of the open file; logs what it finds.
    bool CheckConsistency(const std::string& strPath);
    bool PrepareStatements();
    bool RegisterImportTable();
    bool RegisterEntryFunction();
    void SetAside(const std::string& strPath);

    // True when no row and no free page is stored.
    bool IsEmpty();

    sqlite3* m_pDb;
    std::string m_strPath;
    bool m_bInMemory;
    // The open file was made by this connection (with the current page size).
    bool m_bCreated;
    // What the virtual table "node_import" hands out while an import statement runs; empty
    // otherwise.
    IMPORT_ROWS m_CurrentImport;
    // Where the function "node_entry" puts the rows while m_SelectEntries runs; empty otherwise.
    ENTRY_SINK m_EntrySink;
};

// The import cache for the lifetime of the object, the browsing cache again afterwards (also on
// a connection that replaced a damaged one meanwhile). Also for the light walk, which reads
// every page it reads once: with the small cache its pages take the places of the ones before
// them, where the browsing cache would take in fresh memory for each (on the walk over the EXT3
// quick scan's 100,000 files, about a fifth of its time).
class CPassCache {
public:
    explicit CPassCache(CResultDatabase& db) : m_Db(db) { m_Db.SetCacheKiB(IMPORT_CACHE_KIB); }
    ~CPassCache()
    {
        if (m_Db.Handle() != nullptr)
            m_Db.SetCacheKiB(CACHE_KIB);
    }
    CPassCache(const CPassCache&) = delete;
    CPassCache& operator=(const CPassCache&) = delete;

private:
    CResultDatabase& m_Db;
};

} // namespace corrand
