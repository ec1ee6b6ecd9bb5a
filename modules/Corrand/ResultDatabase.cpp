#include "ResultDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>
#include <algorithm>

#include "ResultSchema.h"
#include "Veskel.h"

namespace corrand {

namespace {

// One row per found file or folder. key = volume << 32 | record number; records are numbered
// in tree order (pre-order) from 0, the volume's top, so a folder's subtree is the key range
// key .. last. Sizes and counts of the subtree (nfiles, nbytes) are kept on every row, and so
// are the files and their bytes before the row in its volume (cfiles; cbytes and cbytesh, the
// low and high 64 bits of the sum): the files and bytes of any key range follow from the rows at
// its two ends. What is ticked is a set of key ranges (table "tick"; a file is ticked when its
// key is in one, a folder holds its own tick the same way), so ticking or clearing a folder or a
// volume changes a row or two of that table whatever it holds, and a ticked count or size is
// worked out from the ranges and the rows at their ends. Names are UTF-16, as the records that
// leave the store carry them. Every column of "node" holds an integer but name (a text) and runs
// (a blob), and runs and the four after it may be NULL; only this store writes them, always so.
// They are declared without a type or NOT NULL, whose affinity and check SQLite would otherwise
// apply value by value to every row an import writes (about a sixth of the import's time); a
// store whose table declares them (one written before) is read the same way.
const char* const SCHEMA_SQL =
    "CREATE TABLE volume("
    "  vol INTEGER PRIMARY KEY,"       // the volume number (position in the result)
    "  scan_index INTEGER NOT NULL,"   // the engine's index of the result in its scan
    "  record BLOB NOT NULL,"          // the 832-byte partition record as handed over
    "  device_start INTEGER NOT NULL," // disk sector of the scanned device's sector 0 (for the log)
    "  root_start INTEGER NOT NULL,"   // the tree root's start sector on that device
    "  sectors_per_unit INTEGER NOT NULL,"
    "  has_tree INTEGER NOT NULL,"
    "  records INTEGER NOT NULL," // records of its tree, its top not counted
    "  ticked INTEGER NOT NULL);" // unused (0): tick states are the table "tick"
    "CREATE TABLE node("
    "  key INTEGER PRIMARY KEY,"
    "  pkey," // the parent's key; -1 for a volume's top
    "  kind," // 1 folder, 2 file
    "  last," // key of the last record of the subtree
    "  name," // text
    "  size, attr, status,"
    "  flags," // STORED_FILE_* bits
    "  ctime, mtime, atime,"
    "  nfiles, nbytes,"
    "  cfiles,"  // files before the row in its volume
    "  cbytes,"  // their bytes (each file's up to 2^63 - 1): the low 64
    "  cbytesh," // bits (as a signed integer) and the high ones
    "  runs,"    // (sector, sectors) pairs, u64 little-endian each, on the
                 // device the volume's record names (STORED_SOURCE)
    "  res_sector, res_offset,"
    "  valid,"  // bytes that hold data, the rest zeros; NULL: the whole size
    "  cunit);" // compression unit in sectors (NTFS); NULL or 0: none
    TICK_TABLE_SQL ";" IDENTITY_TABLE_SQL ";" UNREADABLE_TABLE_SQL ";" CHILD_INDEX_SQL ";";

#define ROW_COLUMNS                                                                                                    \
    "key,pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,nfiles,nbytes,cfiles,cbytes,cbytesh"

// The virtual table "node_import": the rows of the batch the import is storing (m_CurrentImport
// of the connection's CResultDatabase), one by one in their order. It exists only by its name
// (eponymous, nothing of it is written to the file) and only for statements run directly.
// SQLite takes each value straight from the batch's buffers, where a statement with a parameter
// list per row would first copy every value into its parameters and then once more per row.
enum IMPORT_COLUMN {
    IMPORT_PKEY,
    IMPORT_KIND,
    IMPORT_LAST,
    IMPORT_NAME,
    IMPORT_SIZE,
    IMPORT_ATTR,
    IMPORT_STATUS,
    IMPORT_FLAGS,
    IMPORT_CTIME,
    IMPORT_MTIME,
    IMPORT_ATIME,
    IMPORT_NFILES,
    IMPORT_NBYTES,
    IMPORT_CFILES,
    IMPORT_CBYTES,
    IMPORT_CBYTESH,
    IMPORT_RUNS,
    IMPORT_RES_SECTOR,
    IMPORT_RES_OFFSET,
    IMPORT_VALID,
    IMPORT_CUNIT
};
#define IMPORT_COLUMNS                                                                                                 \
    "pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,nfiles,nbytes,cfiles,cbytes,cbytesh,runs,"           \
    "res_sector,res_offset,valid,cunit"

struct IMPORT_TABLE {
    sqlite3_vtab base;
    const IMPORT_ROWS* pCurrent;
};

struct IMPORT_CURSOR {
    sqlite3_vtab_cursor base;
    IMPORT_ROWS rows;
    size_t nRow;
};

int ImportConnect(sqlite3* pDb, void* pAux, int, const char* const*, sqlite3_vtab** ppTable, char**)
{
    const int nCode = sqlite3_declare_vtab(pDb, "CREATE TABLE x(" IMPORT_COLUMNS ")");
    if (nCode != SQLITE_OK)
        return nCode;
    sqlite3_vtab_config(pDb, SQLITE_VTAB_DIRECTONLY);
    IMPORT_TABLE* pTable = static_cast<IMPORT_TABLE*>(sqlite3_malloc(sizeof(IMPORT_TABLE)));
    if (pTable == nullptr)
        return SQLITE_NOMEM;
    memset(pTable, 0, sizeof(*pTable));
    pTable->pCurrent = static_cast<const IMPORT_ROWS*>(pAux);
    *ppTable = &pTable->base;
    return SQLITE_OK;
}

int ImportDisconnect(sqlite3_vtab* pTable)
{
    sqlite3_free(pTable);
    return SQLITE_OK;
}

// Every row in the batch's order; the table takes no constraint and no ordering.
int ImportBestIndex(sqlite3_vtab*, sqlite3_index_info* pInfo)
{
    pInfo->estimatedCost = static_cast<double>(IMPORT_BATCH_ROWS);
    pInfo->estimatedRows = static_cast<sqlite3_int64>(IMPORT_BATCH_ROWS);
    return SQLITE_OK;
}

int ImportOpen(sqlite3_vtab*, sqlite3_vtab_cursor** ppCursor)
{
    IMPORT_CURSOR* pCursor = static_cast<IMPORT_CURSOR*>(sqlite3_malloc(sizeof(IMPORT_CURSOR)));
    if (pCursor == nullptr)
        return SQLITE_NOMEM;
    memset(static_cast<void*>(pCursor), 0, sizeof(*pCursor));
    *ppCursor = &pCursor->base;
    return SQLITE_OK;
}

int ImportClose(sqlite3_vtab_cursor* pCursor)
{
    sqlite3_free(pCursor);
    return SQLITE_OK;
}

int ImportFilter(sqlite3_vtab_cursor* pBase, int, const char*, int, sqlite3_value**)
{
    IMPORT_CURSOR* pCursor = reinterpret_cast<IMPORT_CURSOR*>(pBase);
    pCursor->rows = *reinterpret_cast<IMPORT_TABLE*>(pBase->pVtab)->pCurrent;
    pCursor->nRow = 0;
    return SQLITE_OK;
}

int ImportNext(sqlite3_vtab_cursor* pBase)
{
    ++reinterpret_cast<IMPORT_CURSOR*>(pBase)->nRow;
    return SQLITE_OK;
}

int ImportEof(sqlite3_vtab_cursor* pBase)
{
    const IMPORT_CURSOR* pCursor = reinterpret_cast<IMPORT_CURSOR*>(pBase);
    return pCursor->nRow >= pCursor->rows.nRows;
}

// A column a row may leave empty: its value when it has one, else NULL.
void ResultOrNull(sqlite3_context* pContext, bool bHas, int64_t i64Value)
{
    if (bHas)
        sqlite3_result_int64(pContext, i64Value);
    else
        sqlite3_result_null(pContext);
}

// Unsigned values are kept in SQLite's signed integers bit for bit; an empty run list is NULL,
// an empty name an empty text.
int ImportColumn(sqlite3_vtab_cursor* pBase, sqlite3_context* pContext, int nColumn)
{
    const IMPORT_CURSOR* pCursor = reinterpret_cast<IMPORT_CURSOR*>(pBase);
    const IMPORT_ROW& row = pCursor->rows.pRows[pCursor->nRow];
    switch (nColumn) {
    case IMPORT_PKEY:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullParentKey));
        break;
    case IMPORT_KIND:
        sqlite3_result_int64(pContext, row.nKind);
        break;
    case IMPORT_LAST:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullLastKey));
        break;
    case IMPORT_NAME:
        sqlite3_result_text64(pContext, reinterpret_cast<const char*>(pCursor->rows.pNames + row.nNameStart),
                              row.nNameLength * sizeof(char16_t), SQLITE_STATIC, SQLITE_UTF16LE);
        break;
    case IMPORT_SIZE:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullSize));
        break;
    case IMPORT_ATTR:
        sqlite3_result_int64(pContext, row.nAttributes);
        break;
    case IMPORT_STATUS:
        sqlite3_result_int64(pContext, row.nStatus);
        break;
    case IMPORT_FLAGS:
        sqlite3_result_int64(pContext, row.nFlags);
        break;
    case IMPORT_CTIME:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullCreation));
        break;
    case IMPORT_MTIME:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullModification));
        break;
    case IMPORT_ATIME:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullAccess));
        break;
    case IMPORT_NFILES:
        sqlite3_result_int64(pContext, row.nFiles);
        break;
    case IMPORT_NBYTES:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullBytes));
        break;
    case IMPORT_CFILES:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullFilesBefore));
        break;
    case IMPORT_CBYTES:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullBytesBeforeLow));
        break;
    case IMPORT_CBYTESH:
        sqlite3_result_int64(pContext, static_cast<int64_t>(row.ullBytesBeforeHigh));
        break;
    case IMPORT_RUNS:
        if (row.nRunsLength == 0)
            sqlite3_result_null(pContext);
        else
            sqlite3_result_blob64(pContext, pCursor->rows.pRunBytes + row.nRunsStart, row.nRunsLength, SQLITE_STATIC);
        break;
    case IMPORT_RES_SECTOR:
        ResultOrNull(pContext, row.bResident, static_cast<int64_t>(row.ullResidentSector));
        break;
    case IMPORT_RES_OFFSET:
        ResultOrNull(pContext, row.bResident, row.nResidentOffset);
        break;
    case IMPORT_VALID:
        ResultOrNull(pContext, row.bValidSize, static_cast<int64_t>(row.ullValidSize));
        break;
    case IMPORT_CUNIT:
        ResultOrNull(pContext, row.bUnitSectors, static_cast<int64_t>(row.ullUnitSectors));
        break;
    default:
        sqlite3_result_null(pContext);
        break;
    }
    return SQLITE_OK;
}

int ImportRowid(sqlite3_vtab_cursor* pBase, sqlite3_int64* pRowid)
{
    *pRowid = static_cast<sqlite3_int64>(reinterpret_cast<IMPORT_CURSOR*>(pBase)->nRow);
    return SQLITE_OK;
}

// No xCreate: the table is eponymous only, and no CREATE VIRTUAL TABLE can name the module.
sqlite3_module MakeImportModule()
{
    sqlite3_module module;
    memset(&module, 0, sizeof(module));
    module.xConnect = ImportConnect;
    module.xBestIndex = ImportBestIndex;
    module.xDisconnect = ImportDisconnect;
    module.xDestroy = ImportDisconnect;
    module.xOpen = ImportOpen;
    module.xClose = ImportClose;
    module.xFilter = ImportFilter;
    module.xNext = ImportNext;
    module.xEof = ImportEof;
    module.xColumn = ImportColumn;
    module.xRowid = ImportRowid;
    return module;
}
const sqlite3_module IMPORT_MODULE = MakeImportModule();

// "node_entry"(key, pkey, kind, status, flags, times): appends the row to the batch its
// connection's CResultDatabase reads (ENTRY_SINK, given as the function's data) and lets no row
// through but the one that fills the batch, which ends the step. Not callable from the schema
// (SQLITE_DIRECTONLY); outside ReadEntries it takes nothing.
void EntryFunction(sqlite3_context* pContext, int nArgs, sqlite3_value** apArgs)
{
    ENTRY_SINK* pSink = static_cast<ENTRY_SINK*>(sqlite3_user_data(pContext));
    if (pSink->pRows == nullptr || pSink->nLeft == 0 || nArgs != 6) {
        sqlite3_result_int(pContext, 0);
        return;
    }
    try {
        pSink->pRows->push_back(ENTRY_ROW{
            static_cast<uint64_t>(sqlite3_value_int64(apArgs[0])), sqlite3_value_int64(apArgs[1]),
            static_cast<int32_t>(sqlite3_value_int64(apArgs[2])), static_cast<uint32_t>(sqlite3_value_int64(apArgs[3])),
            static_cast<uint32_t>(sqlite3_value_int64(apArgs[4])), sqlite3_value_int64(apArgs[5]) != 0});
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(pContext);
        return;
    }
    sqlite3_result_int(pContext, --pSink->nLeft == 0 ? 1 : 0);
}

// Process-wide settings, made once before SQLite is first used here: no count of the memory
// SQLite holds (every allocation and free would otherwise take a process-wide lock to keep it;
// nothing here reads that count). When SQLite was already in use in this process the call is
// refused and the defaults stay, which changes nothing but speed.
void ConfigureSqlite()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

} // namespace

CResultDatabase::CResultDatabase() : m_pDb(nullptr), m_bInMemory(false), m_bCreated(false)
{
}

bool CResultDatabase::RegisterEntryFunction()
{
    const int nCode = sqlite3_create_function_v2(m_pDb, "node_entry", 6, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m_EntrySink,
                                                 EntryFunction, nullptr, nullptr, nullptr);
    if (nCode != SQLITE_OK)
        LogInfo("Result store: cannot register the light walk's function: %s", sqlite3_errmsg(m_pDb));
    return nCode == SQLITE_OK;
}

int CResultDatabase::ReadEntries(uint64_t ullFirst, uint64_t ullLast, size_t nMax, std::vector<ENTRY_ROW>* pvecRows)
{
    if (nMax == 0)
        return SQLITE_ROW;
    const size_t nBefore = pvecRows->size();
    m_EntrySink.pRows = pvecRows;
    m_EntrySink.nLeft = nMax;
    CSqlStatement& select = m_SelectEntries;
    select.BindU64(1, ullFirst);
    select.BindU64(2, ullLast);
    const int nCode = select.Step();
    select.Reset();
    m_EntrySink = ENTRY_SINK();
    // The range is read in key order, as a search of the primary key reads it; should a later
    // SQLite read it otherwise, the rows are put in order here.
    const auto KeyOrder = [](const ENTRY_ROW& a, const ENTRY_ROW& b) { return a.ullKey < b.ullKey; };
    if (!std::is_sorted(pvecRows->begin() + nBefore, pvecRows->end(), KeyOrder))
        std::sort(pvecRows->begin() + nBefore, pvecRows->end(), KeyOrder);
    return nCode;
}

bool CResultDatabase::RegisterImportTable()
{
    const int nCode = sqlite3_create_module_v2(m_pDb, "node_import", &IMPORT_MODULE, &m_CurrentImport, nullptr);
    if (nCode != SQLITE_OK)
        LogInfo("Result store: cannot register the import table: %s", sqlite3_errmsg(m_pDb));
    return nCode == SQLITE_OK;
}

int CResultDatabase::ImportRows(const IMPORT_ROWS& rows, bool bPlainFiles)
{
    if (rows.nRows == 0)
        return SQLITE_DONE;
    m_CurrentImport = rows;
    CSqlStatement& insert = bPlainFiles ? m_ImportPlainFiles : m_ImportRows;
    const int nCode = insert.Step();
    insert.Reset();
    m_CurrentImport = IMPORT_ROWS();
    return nCode;
}

CResultDatabase::~CResultDatabase()
{
    Close();
}

bool CResultDatabase::IsDamageCode(int nCode)
{
    const int nPrimary = nCode & 0xFF;
    return nPrimary == SQLITE_CORRUPT || nPrimary == SQLITE_NOTADB;
}

const char* CResultDatabase::LastError() const
{
    return m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : "no database";
}

void CResultDatabase::Close()
{
    for (CSqlStatement* p :
         {&m_InsertNode,       &m_ImportRows,       &m_ImportPlainFiles, &m_SelectNode,      &m_SelectChildFolders,
          &m_SelectRangeRows,  &m_SelectWalk,       &m_SelectEntries,    &m_SelectRange,     &m_SelectAtOrBefore,
          &m_UpdateTopTotals,  &m_SelectTickRanges, &m_InsertTickRange,  &m_DeleteTickRange, &m_InsertVolume,
          &m_UpdateVolumeTree, &m_SelectVolumes,    &m_SelectLargestKey, &m_InsertIdentity,  &m_SelectIdentities})
        p->Finalize();
    if (m_pDb != nullptr)
        sqlite3_close(m_pDb);
    m_pDb = nullptr;
    m_bCreated = false;
}

int CResultDatabase::Exec(const char* pszSql)
{
    char* pszError = nullptr;
    const int nCode = sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, &pszError);
    if (nCode != SQLITE_OK)
        LogInfo("Result store: \"%.60s\" failed: %s", pszSql, pszError != nullptr ? pszError : sqlite3_errstr(nCode));
    sqlite3_free(pszError);
    return nCode;
}

bool CResultDatabase::SetCacheKiB(int nKiB)
{
    char szPragma[48];
    snprintf(szPragma, sizeof(szPragma), "PRAGMA cache_size=-%d", nKiB);
    return Exec(szPragma) == SQLITE_OK;
}

bool CResultDatabase::Begin()
{
    return Exec("BEGIN IMMEDIATE") == SQLITE_OK;
}

bool CResultDatabase::Commit()
{
    return Exec("COMMIT") == SQLITE_OK;
}

void CResultDatabase::Rollback()
{
    if (m_pDb != nullptr && !sqlite3_get_autocommit(m_pDb))
        Exec("ROLLBACK");
}

bool CResultDatabase::CreateSchema()
{
    // The text encoding and the page size can only be chosen before the first table exists.
    // Pages of 16 KiB: a scan appends its rows in key order, and larger pages split less often
    // and hold a row's long names and runs without overflow pages (a tree of 100,000 files is
    // stored in about a seventh less time than with 4 KiB pages, and browsed as fast).
    // The schema of a new file is written without fsync like every later write (see
    // ResultDatabase.h): its commit otherwise waits for the disk several times, which took from a
    // few to over a hundred milliseconds of every scan's first hand-over on a busy disk.
    if (Exec("PRAGMA page_size=16384;PRAGMA encoding='UTF-16le';PRAGMA synchronous=OFF") != SQLITE_OK || !Begin())
        return false;
    char szIds[96];
    snprintf(szIds, sizeof(szIds), "PRAGMA application_id=%d;PRAGMA user_version=%d;", RESULT_STORE_APPLICATION_ID,
             RESULT_STORE_SCHEMA_VERSION);
    if (Exec(SCHEMA_SQL) != SQLITE_OK || Exec(szIds) != SQLITE_OK) {
        Rollback();
        return false;
    }
    return Commit();
}

bool CResultDatabase::PrepareStatements()
{
    if (!RegisterImportTable() || !RegisterEntryFunction())
        return false;
    struct STATEMENT_TEXT {
        CSqlStatement* pStatement;
        const char* pszSql;
    };
    const STATEMENT_TEXT statements[] = {
        {&m_InsertNode, "INSERT INTO node(" ROW_COLUMNS ",runs,res_sector,res_offset,valid,cunit) "
                        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)"},
        // Rows of an imported tree: nothing of it is ticked yet. A failed row rolls the whole
        // transaction back at once (OR ROLLBACK), as the import does anyway; that spares SQLite
        // a statement journal for every statement. The key is left out: SQLite gives each row
        // the next after the largest stored, which the import makes the row's own (see
        // TreeImport.cpp), and then neither looks the key up nor searches the table for where
        // the row goes. The rows come in the batch's order.
        {&m_ImportRows,
         "INSERT OR ROLLBACK INTO node(pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,"
         "nfiles,nbytes,cfiles,cbytes,cbytesh,runs,res_sector,res_offset,valid,cunit) "
         "SELECT pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,nfiles,nbytes,cfiles,cbytes,cbytesh,"
         "runs,res_sector,res_offset,valid,cunit FROM node_import"},
        // The same for rows of files without resident data, valid size or compression unit whose
        // bytes are their size and with fewer than 2^64 bytes before them: the statement gives the
        // kind, the count, the bytes and the high half of the bytes before, and the columns after
        // the runs are left NULL by naming none.
        {&m_ImportPlainFiles,
         "INSERT OR ROLLBACK INTO node(pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,"
         "nfiles,nbytes,cfiles,cbytes,cbytesh,runs) "
         "SELECT pkey,2,last,name,size,attr,status,flags,ctime,mtime,atime,1,size,cfiles,cbytes,0,"
         "runs FROM node_import"},
        // ?1 key
        {&m_SelectNode, "SELECT " ROW_COLUMNS ",runs,res_sector,res_offset,valid,cunit FROM node WHERE key=?1"},
        // ?1 parent key, ?2 last key already listed, ?3 batch size
        {&m_SelectChildFolders,
         "SELECT " ROW_COLUMNS " FROM node WHERE pkey=?1 AND kind=1 AND key>?2 ORDER BY key LIMIT ?3"},
        // ?1 first key, ?2 last key
        {&m_SelectRangeRows, "SELECT " ROW_COLUMNS " FROM node WHERE key>=?1 AND key<=?2 ORDER BY key"},
        // ?1 first key, ?2 last key
        {&m_SelectRange, "SELECT " ROW_COLUMNS
                         ",runs,res_sector,res_offset,valid,cunit FROM node WHERE key>=?1 AND key<=?2 ORDER BY key"},
        // ?1 first key, ?2 last key: the rows as m_SelectRange gives them, without the counts of
        // files and bytes (left 0), which the walk over the ticked files does not read.
        {&m_SelectWalk,
         "SELECT key,pkey,kind,last,name,size,attr,status,flags,ctime,mtime,atime,0,0,0,0,0,runs,res_sector,res_offset,"
         "valid,cunit FROM node WHERE key>=?1 AND key<=?2 ORDER BY key"},
        // ?1 first key, ?2 last key: what the light walk reads of each row, handed to
        // "node_entry" row by row (see ReadEntries); only the row that fills the batch comes out.
        // A time that is set spares reading the ones after it.
        {&m_SelectEntries, "SELECT 1 FROM node WHERE key>=?1 AND key<=?2 AND node_entry(key,pkey,kind,status,flags,"
                           "CASE WHEN ctime<>0 OR mtime<>0 OR atime<>0 THEN 1 ELSE 0 END)"},
        // ?1 key: the row with the largest key up to it
        {&m_SelectAtOrBefore, "SELECT key,pkey FROM node WHERE key<=?1 ORDER BY key DESC LIMIT 1"},
        // ?1 key of a volume's top, ?2 last key, ?3 files, ?4 bytes
        {&m_UpdateTopTotals, "UPDATE node SET last=?2,nfiles=?3,nbytes=?4 WHERE key=?1"},
        {&m_SelectTickRanges, "SELECT first,last FROM tick ORDER BY first"},
        // ?1 first key, ?2 last key
        {&m_InsertTickRange, "INSERT OR REPLACE INTO tick(first,last) VALUES(?1,?2)"},
        // ?1 first key
        {&m_DeleteTickRange, "DELETE FROM tick WHERE first=?1"},
        // ?1 volume, ?2 scan index, ?3 partition record
        {&m_InsertVolume, "INSERT INTO volume(vol,scan_index,record,device_start,root_start,sectors_per_unit,"
                          "has_tree,records,ticked) VALUES(?1,?2,?3,0,0,0,0,0,0)"},
        // ?1 volume, ?2 device start, ?3 root start, ?4 sectors per unit, ?5 records
        {&m_UpdateVolumeTree, "UPDATE volume SET device_start=?2,root_start=?3,sectors_per_unit=?4,has_tree=1,"
                              "records=?5 WHERE vol=?1"},
        {&m_SelectVolumes, "SELECT vol,scan_index,record,device_start,root_start,sectors_per_unit,has_tree,ticked,"
                           "records FROM volume ORDER BY vol"},
        {&m_SelectLargestKey, "SELECT max(key) FROM node"},
        // ?1 volume, ?2 path, ?3 sectors, ?4 samples
        {&m_InsertIdentity, "INSERT OR REPLACE INTO identity(vol,path,sectors,samples) VALUES(?1,?2,?3,?4)"},
        {&m_SelectIdentities, "SELECT vol,path,sectors,samples FROM identity ORDER BY vol"},
    };
    for (const STATEMENT_TEXT& text : statements) {
        const int nCode = text.pStatement->Prepare(m_pDb, text.pszSql);
        if (nCode != SQLITE_OK) {
            LogInfo("Result store: cannot prepare \"%.60s\": %s", text.pszSql, sqlite3_errmsg(m_pDb));
            return false;
        }
    }
    return true;
}

CResultDatabase::OPEN_RESULT CResultDatabase::OpenFile(const std::string& strPath)
{
    Close();
    m_bInMemory = false;
    ConfigureSqlite();
    const bool bExisted = FileExists(strPath);
    int nCode = sqlite3_open_v2(strPath.c_str(), &m_pDb,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (nCode != SQLITE_OK) {
        LogInfo("Result store: cannot open %s: %s", strPath.c_str(), sqlite3_errstr(nCode));
        return IsDamageCode(nCode) ? OPEN_DAMAGED : OPEN_FAILED;
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    // A second process (a later run reading the last results) may hold the file for a moment.
    sqlite3_busy_timeout(m_pDb, 10000);
    if (sqlite3_db_readonly(m_pDb, "main") == 1) {
        LogInfo("Result store: %s can only be read", strPath.c_str());
        return OPEN_FAILED;
    }

    // Who wrote the file: the header's application id and schema version, and whether it has
    // any table at all (a new or empty file has none). A file that is no database at all fails
    // here with SQLITE_NOTADB.
    int64_t aValues[3] = {0, 0, 0};
    const char* const apszQueries[3] = {"PRAGMA application_id", "PRAGMA user_version",
                                        "SELECT count(*) FROM sqlite_master"};
    for (int i = 0; i < 3; ++i) {
        CSqlStatement query;
        nCode = query.Prepare(m_pDb, apszQueries[i]);
        if (nCode == SQLITE_OK)
            nCode = query.Step();
        if (nCode != SQLITE_ROW) {
            LogInfo("Result store: %s cannot be read: %s", strPath.c_str(), sqlite3_errmsg(m_pDb));
            return IsDamageCode(nCode) || bExisted ? OPEN_DAMAGED : OPEN_FAILED;
        }
        aValues[i] = query.ColumnInt(0);
    }

    if (aValues[0] == 0 && aValues[1] == 0 && aValues[2] == 0) {
        if (!CreateSchema())
            return OPEN_FAILED;
        m_bCreated = true;
    } else if (aValues[0] == RESULT_STORE_APPLICATION_ID && (aValues[1] == RESULT_STORE_SCHEMA_WITHOUT_IDENTITY ||
                                                             aValues[1] == RESULT_STORE_SCHEMA_WITH_ROW_TICKS)) {
        // Results of an earlier version: converted and kept (those of version 3 are told apart by
        // having no identity rows).
        if (!CheckConsistency(strPath))
            return OPEN_DAMAGED;
        const OPEN_RESULT nUpgrade = Upgrade(static_cast<int32_t>(aValues[1]));
        if (nUpgrade != OPEN_OK)
            return nUpgrade;
        LogInfo("Result store: %s was written by an earlier version of the store (version %d); its results and tick "
                "states are kept",
                strPath.c_str(), static_cast<int>(aValues[1]));
    } else if (aValues[0] != RESULT_STORE_APPLICATION_ID || aValues[1] != RESULT_STORE_SCHEMA_VERSION) {
        LogInfo("Result store: %s is not a result store of this version (id 0x%08x, version %d)", strPath.c_str(),
                static_cast<unsigned>(aValues[0]), static_cast<int>(aValues[1]));
        return OPEN_DAMAGED;
    } else if (!CheckConsistency(strPath)) {
        return OPEN_DAMAGED;
    }

    if (Exec(UNREADABLE_TABLE_SQL) != SQLITE_OK)
        return OPEN_FAILED;
    if (Exec("PRAGMA journal_mode=DELETE;PRAGMA synchronous=OFF;PRAGMA temp_store=MEMORY;PRAGMA secure_delete=OFF;") !=
            SQLITE_OK ||
        !SetCacheKiB(CACHE_KIB))
        return OPEN_FAILED;
    return PrepareStatements() ? OPEN_OK : OPEN_DAMAGED;
}

bool CResultDatabase::CheckConsistency(const std::string& strPath)
{
    CSqlStatement check;
    int nCode = check.Prepare(m_pDb, "PRAGMA quick_check(1)");
    if (nCode == SQLITE_OK)
        nCode = check.Step();
    const char* pszVerdict =
        nCode == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0)) : nullptr;
    if (pszVerdict == nullptr || strcmp(pszVerdict, "ok") != 0) {
        LogInfo("Result store: %s fails its consistency check: %s", strPath.c_str(),
                pszVerdict != nullptr ? pszVerdict : sqlite3_errmsg(m_pDb));
        return false;
    }
    return true;
}

bool CResultDatabase::OpenInMemory()
{
    Close();
    m_bInMemory = true;
    ConfigureSqlite();
    if (sqlite3_open_v2(":memory:", &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    if (!CreateSchema() || !PrepareStatements()) {
        Close();
        return false;
    }
    return true;
}

void CResultDatabase::SetAside(const std::string& strPath)
{
    const std::string strAside = strPath + ".damaged";
    if (rename(strPath.c_str(), strAside.c_str()) != 0 && unlink(strPath.c_str()) != 0)
        LogInfo("Result store: cannot move %s out of the way: %s", strPath.c_str(), strerror(errno));
    // A journal beside a replaced file must not be played into the new one.
    for (const char* pszSuffix : {"-journal", "-wal", "-shm"})
        unlink((strPath + pszSuffix).c_str());
}

bool CResultDatabase::Open(const std::string& strPath)
{
    m_strPath = strPath;
    OPEN_RESULT nResult = OpenFile(strPath);
    if (nResult == OPEN_DAMAGED) {
        LogInfo("Result store: %s is damaged or not a result store; it is kept as %s.damaged and replaced by an "
                "empty store",
                strPath.c_str(), strPath.c_str());
        Close();
        SetAside(strPath);
        nResult = OpenFile(strPath);
    }
    if (nResult != OPEN_OK) {
        LogInfo("Result store: %s cannot be used; the results of this run are kept in memory only", strPath.c_str());
        return OpenInMemory();
    }
    return true;
}

bool CResultDatabase::Recreate()
{
    if (m_pDb == nullptr)
        return false;
    if (m_bInMemory) {
        return Exec("DELETE FROM node") == SQLITE_OK && Exec("DELETE FROM volume") == SQLITE_OK &&
               Exec("DELETE FROM identity") == SQLITE_OK && Exec("DELETE FROM tick") == SQLITE_OK &&
               Exec("DELETE FROM unreadable") == SQLITE_OK;
    }
    // The first scan of a store opened a moment ago for it would otherwise make the same empty
    // file twice.
    if (m_bCreated && IsEmpty())
        return true;
    Close();
    for (const char* pszSuffix : {"", "-journal"})
        unlink((m_strPath + pszSuffix).c_str());
    if (OpenFile(m_strPath) == OPEN_OK)
        return true;
    LogInfo("Result store: %s cannot be created; the results of this run are kept in memory only", m_strPath.c_str());
    return OpenInMemory();
}

bool CResultDatabase::IsEmpty()
{
    CSqlStatement query;
    if (query.Prepare(m_pDb, "SELECT NOT EXISTS(SELECT 1 FROM node) AND NOT EXISTS(SELECT 1 FROM volume) AND "
                             "NOT EXISTS(SELECT 1 FROM identity) AND NOT EXISTS(SELECT 1 FROM tick) AND "
                             "NOT EXISTS(SELECT 1 FROM unreadable) AND "
                             "(SELECT freelist_count FROM pragma_freelist_count)=0") != SQLITE_OK ||
        query.Step() != SQLITE_ROW)
        return false;
    return query.ColumnInt(0) == 1;
}

bool CResultDatabase::ReplaceDamaged(const char* pszWhere)
{
    LogInfo("Result store: damage found while %s (%s); the store is replaced by an empty one", pszWhere, LastError());
    if (m_bInMemory) {
        return OpenInMemory();
    }
    Close();
    SetAside(m_strPath);
    return Open(m_strPath);
}

} // namespace corrand
