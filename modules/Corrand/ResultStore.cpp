// The result store's life and its rows: opening the database, loading the stored results,
// database errors, the start of a new scan, and reading one row.
#include "ResultStore.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "ResultStorePrivate.h"
#include "RunConversion.h"
#include "Veskel.h"

namespace corrand {

namespace {

// Used when RAVENDO_RESULT_DB is unset or empty, either joined to the working directory or, when
// that cannot be read, on its own.
const char* const DEFAULT_DATABASE_NAME = "Corrand.db";
const char* const DATABASE_ENVIRONMENT = "RAVENDO_RESULT_DB";

// The environment variable wins when it is set and non-empty. If getcwd fails, for example on a
// path longer than PATH_MAX, the bare relative name is returned, and it then resolves against
// whatever directory is current when the database is opened.
std::string DefaultDatabaseFile()
{
    const char* pszFile = std::getenv(DATABASE_ENVIRONMENT);
    if (pszFile != nullptr && *pszFile != 0)
        return pszFile;
    // Fixed now, so a later change of the working directory does not move the store.
    char szFolder[PATH_MAX];
    if (getcwd(szFolder, sizeof(szFolder)) == nullptr)
        return DEFAULT_DATABASE_NAME;
    return std::string(szFolder) + "/" + DEFAULT_DATABASE_NAME;
}

} // namespace

// Nothing is opened here; EnsureOpenLocked opens on first use. A scan index of -1 and a pending
// tree volume of -1 mean no result has been handed over and no tree is awaited.
CResultStore::CResultStore(const std::string& strDatabaseFile)
    : m_strConfiguredFile(strDatabaseFile), m_bOpenFailed(false), m_bAcceptingResults(false), m_nLastScanIndex(-1),
      m_i64PendingTreeVolume(-1)
{
}

CResultStore::~CResultStore()
{
    // Taking the lock makes the close wait for an operation already running on another thread.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Db.Close();
}

std::string CResultStore::GetDatabaseFile()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Empty both for a database kept in memory and before the first open.
    return (m_Db.IsOpen() && !m_Db.IsInMemory()) ? m_Db.GetPath() : std::string();
}

// --- opening and errors ---

bool CResultStore::EnsureOpenLocked()
{
    // The open is tried once. After a failure m_bOpenFailed makes later calls return false at once
    // instead of trying again.
    if (m_Db.IsOpen())
        return true;
    if (m_bOpenFailed)
        return false;
    const std::string strFile = m_strConfiguredFile.empty() ? DefaultDatabaseFile() : m_strConfiguredFile;
    if (!m_Db.Open(strFile)) {
        LogInfo("Result store: no database can be opened; results cannot be kept");
        m_bOpenFailed = true;
        return false;
    }
    // A load failure empties the in-memory state to match the replaced database. The result then
    // depends on whether ReplaceDamaged left a database open.
    if (!LoadVolumesLocked()) {
        // Readable tables whose content does not hold together are damage too.
        m_Db.ReplaceDamaged("reading the results");
        m_Volumes.clear();
        m_Ticks.clear();
    }
    return m_Db.IsOpen();
}

bool CResultStore::LoadVolumesLocked()
{
    // Volume rows must arrive numbered 0, 1, 2, ... matching their place in m_Volumes: rows 0, 1,
    // 3 fail at the third. The record blob must be exactly one PARTITION_INFO_EX, so the memcpy
    // below never reads past it, and at most MAX_VOLUMES rows are accepted. Column 7 is not read.
    m_Volumes.clear();
    CSqlStatement& select = m_Db.m_SelectVolumes;
    CStatementUse use(select);
    int nCode;
    while ((nCode = select.Step()) == SQLITE_ROW) {
        size_t nRecordSize = 0;
        const uint8_t* pRecord = select.ColumnBlob(2, &nRecordSize);
        if (select.ColumnInt(0) != static_cast<int64_t>(m_Volumes.size()) || nRecordSize != sizeof(PARTITION_INFO_EX) ||
            m_Volumes.size() >= MAX_VOLUMES) {
            LogInfo("Result store: the stored result list is inconsistent");
            return false;
        }
        VOLUME_INFO info;
        info.nScanIndex = static_cast<int32_t>(select.ColumnInt(1));
        memcpy(&info.Partition, pRecord, sizeof(info.Partition));
        info.Source = SourceOfResult(info.Partition);
        info.ullDeviceStart = select.ColumnU64(3);
        info.ullRootStart = select.ColumnU64(4);
        info.nSectorsPerUnit = static_cast<int32_t>(select.ColumnInt(5));
        info.bHasTree = select.ColumnInt(6) != 0;
        info.nRecords = static_cast<uint32_t>(select.ColumnInt(8));
        m_Volumes.push_back(info);
    }
    // Identities are loaded only after every volume, because each identity indexes m_Volumes. A
    // step code other than SQLITE_DONE fails the load before identities or ticks are read.
    return nCode == SQLITE_DONE && LoadIdentitiesLocked() && LoadTicksLocked();
}

bool CResultStore::LoadIdentitiesLocked()
{
    CSqlStatement& select = m_Db.m_SelectIdentities;
    CStatementUse use(select);
    int nCode;
    while ((nCode = select.Step()) == SQLITE_ROW) {
        const int64_t i64Volume = select.ColumnInt(0);
        // An identity whose volume number is negative or beyond the loaded volumes makes the whole
        // load fail.
        if (i64Volume < 0 || static_cast<uint64_t>(i64Volume) >= m_Volumes.size()) {
            LogInfo("Result store: a disk identity names no stored result");
            return false;
        }
        STORED_DISK_IDENTITY& identity = m_Volumes[static_cast<size_t>(i64Volume)].Identity;
        size_t nPath = 0;
        const uint8_t* pPath = select.ColumnBlob(1, &nPath);
        identity.strPath.assign(reinterpret_cast<const char*>(pPath), nPath);
        identity.ullSectors = select.ColumnU64(2);
        size_t nSamples = 0;
        const uint8_t* pSamples = select.ColumnBlob(3, &nSamples);
        identity.vecSamples.clear();
        // Each sample is 16 bytes, two little-endian u64 values. A trailing partial pair is
        // dropped: 40 bytes give 2 samples.
        for (size_t i = 0; i + 16 <= nSamples; i += 16)
            identity.vecSamples.push_back(
                STORED_IDENTITY_SAMPLE{rvd::LoadLE64(pSamples + i), rvd::LoadLE64(pSamples + i + 8)});
        // A path is what makes an identity: without one nothing can be compared.
        identity.bKnown = !identity.strPath.empty();
    }
    return nCode == SQLITE_DONE;
}

void CResultStore::OnSqlErrorLocked(int nCode, const char* pszWhere)
{
    // Errors that are not damage are only logged, and all state is kept. On damage, the listing is
    // ended and the database replaced, then memory is emptied to match. The hand-over in progress
    // stops being accepted, and no tree is awaited any more.
    if (!CResultDatabase::IsDamageCode(nCode)) {
        LogInfo("Result store: %s failed: %s", pszWhere, m_Db.LastError());
        return;
    }
    EndListingLocked();
    m_Db.ReplaceDamaged(pszWhere);
    m_Volumes.clear();
    m_Ticks.clear();
    m_bAcceptingResults = false;
    m_i64PendingTreeVolume = -1;
}

// A failed Recreate is only logged; memory is cleared either way. A last scan index of -1 means
// the next result follows no earlier one.
void CResultStore::NewResultLocked()
{
    EndListingLocked();
    if (!m_Db.Recreate())
        LogInfo("Result store: the previous results could not be removed");
    m_Volumes.clear();
    m_Ticks.clear();
    m_nLastScanIndex = -1;
    m_i64PendingTreeVolume = -1;
}

// --- rows ---

bool CResultStore::LookupLocked(uint64_t ullKey, NODE_ROW* pRow, STORED_FILE* pFile)
{
    // No row (SQLITE_DONE) is a plain false. Any other code goes to OnSqlErrorLocked, which may
    // replace a damaged store.
    CSqlStatement& select = m_Db.m_SelectNode;
    CStatementUse use(select);
    select.BindU64(1, ullKey);
    const int nCode = select.Step();
    if (nCode != SQLITE_ROW) {
        if (nCode != SQLITE_DONE)
            OnSqlErrorLocked(nCode, "reading a record");
        return false;
    }
    ReadRow(select, pRow);
    if (pFile != nullptr)
        ReadFileColumns(select, pFile);
    return true;
}

int32_t CResultStore::OpenRecordLocked(DWORD dwVolume, DWORD dwRecord, NODE_ROW* pRow, STORED_FILE* pFile)
{
    if (!EnsureOpenLocked())
        return STORE_UNAVAILABLE;
    // An unknown volume is refused before any key is built or the database is queried. pFile is
    // cleared only after this check passes.
    if (dwVolume >= m_Volumes.size())
        return STORE_FAILED;
    if (pFile != nullptr)
        *pFile = STORED_FILE();
    return LookupLocked(MakeNodeKey(dwVolume, dwRecord), pRow, pFile) ? STORE_OK : STORE_FAILED;
}

void CResultStore::ReadRow(const CSqlStatement& statement, NODE_ROW* pRow)
{
    pRow->ullKey = statement.ColumnU64(COL_KEY);
    pRow->i64ParentKey = statement.ColumnInt(COL_PKEY);
    pRow->nKind = static_cast<int32_t>(statement.ColumnInt(COL_KIND));
    // A subtree ends neither before its own row nor past the last key its volume can have: a
    // damaged row must not send a walk back over rows it has passed (a walk without end) nor
    // reach into another volume's rows.
    pRow->ullLastKey =
        std::min<uint64_t>(std::max<uint64_t>(statement.ColumnU64(COL_LAST), pRow->ullKey), VolumeEndKey(pRow->ullKey));
    const std::u16string_view strName = statement.ColumnText16(COL_NAME);
    pRow->strName.assign(strName.data(), strName.size());
    pRow->ullSize = statement.ColumnU64(COL_SIZE);
    pRow->wAttributes = static_cast<uint16_t>(statement.ColumnInt(COL_ATTR));
    pRow->byStatus = static_cast<uint8_t>(statement.ColumnInt(COL_STATUS));
    pRow->dwFlags = static_cast<uint32_t>(statement.ColumnInt(COL_FLAGS));
    pRow->aullTimes[0] = statement.ColumnU64(COL_CTIME);
    pRow->aullTimes[1] = statement.ColumnU64(COL_MTIME);
    pRow->aullTimes[2] = statement.ColumnU64(COL_ATIME);
    pRow->ullFiles = statement.ColumnU64(COL_NFILES);
    pRow->ullBytes = statement.ColumnU64(COL_NBYTES);
    pRow->Before.ullFiles = statement.ColumnU64(COL_CFILES);
    // The 128-bit byte count joins the high column shifted by 64 with the low column: high 1 and
    // low 5 give 2^64 + 5.
    pRow->Before.uBytes =
        static_cast<unsigned __int128>(statement.ColumnU64(COL_CBYTESH)) << 64 | statement.ColumnU64(COL_CBYTES);
    // The tick fields start at zero; TicksOfLocked fills them from the ranges when a caller needs
    // them.
    pRow->ullTickedFiles = 0;
    pRow->ullTickedBytes = 0;
    pRow->bOwnTick = false;
}

} // namespace corrand
