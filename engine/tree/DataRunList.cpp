/*
 * Keeps a file's extents in order, walks them with one cursor and stores them little-endian: a
 * 32-bit run count, then each run's 64-bit start and length, and for the resident NTFS list a
 * 32-bit resident value after them. AppendRun always adds a run, while the base and FAT AddRun
 * extend a last run that the new one continues. Loading appends to the runs already held.
 */
#include "DataRunList.h"

#include "DataStreamIO.h"

using namespace DataStreamIO;

IDataRunList::IDataRunList() : m_nCursor(0)
{
}

IDataRunList::~IDataRunList()
{
}

BOOL IDataRunList::IsResident() const
{
    return FALSE;
}

int32_t IDataRunList::GetResidentValue() const
{
    return 0;
}

BOOL IDataRunList::Save(IDataStream* pWriter) const
{
    return SaveRuns(pWriter);
}

BOOL IDataRunList::Load(IDataStream* pReader)
{
    return LoadRuns(pReader);
}

BOOL IDataRunList::SaveRuns(IDataStream* pWriter) const
{
    if (pWriter == nullptr || m_Runs.size() > 0xFFFFFFFFu)
        return FALSE;
    if (!WriteLE(pWriter, static_cast<uint32_t>(m_Runs.size())))
        return FALSE;
    for (const DATA_RUN& run : m_Runs) {
        if (!WriteLE(pWriter, run.ullStart) || !WriteLE(pWriter, run.ullLength))
            return FALSE;
    }
    return TRUE;
}

BOOL IDataRunList::LoadRuns(IDataStream* pReader)
{
    if (pReader == nullptr)
        return FALSE;
    uint32_t nCount = 0;
    // A count above MAX_STORED_DATA_RUNS is taken as damage before any run is read; a count of
    // zero loads nothing and succeeds.
    if (!ReadLE(pReader, nCount) || nCount > MAX_STORED_DATA_RUNS)
        return FALSE;
    // Runs are appended as they arrive, so a count larger than the data fails at the first
    // missing byte without reserving anything for it; a failed load takes its runs back out.
    size_t nOldCount = m_Runs.size();
    for (uint32_t i = 0; i < nCount; ++i) {
        DATA_RUN run;
        if (!ReadLE(pReader, run.ullStart) || !ReadLE(pReader, run.ullLength)) {
            m_Runs.resize(nOldCount);
            if (m_nCursor > nOldCount)
                m_nCursor = nOldCount;
            return FALSE;
        }
        m_Runs.push_back(run);
    }
    return TRUE;
}

DATA_RUN* IDataRunList::GetFirstRun()
{
    if (m_Runs.empty())
        return nullptr;
    m_nCursor = 0;
    return &m_Runs[0];
}

DATA_RUN* IDataRunList::GetNextRun()
{
    // The cursor stops at the run count, so calls past the end keep returning null: with two runs,
    // GetFirstRun gives run 0, GetNextRun gives run 1, then null with IsEnd true.
    if (m_nCursor < m_Runs.size())
        ++m_nCursor;
    if (m_nCursor >= m_Runs.size())
        return nullptr;
    return &m_Runs[m_nCursor];
}

bool IDataRunList::IsEnd() const
{
    return m_nCursor >= m_Runs.size();
}

void IDataRunList::AppendRun(const DATA_RUN& run)
{
    m_Runs.push_back(run);
}

void IDataRunList::MergeRun(const DATA_RUN& run)
{
    if (!m_Runs.empty()) {
        DATA_RUN& last = m_Runs.back();
        // Two EXT2 holes in a row both start at block 0 and merge into one hole.
        if (last.ullStart + last.ullLength == run.ullStart || (last.ullStart == 0 && run.ullStart == 0)) {
            last.ullLength += run.ullLength;
            return;
        }
    }
    m_Runs.push_back(run);
}

void IDataRunList::AddRun(const DATA_RUN& run)
{
    // Not virtual: a call through an IDataRunList pointer uses this rule on a FAT list too.
    if (m_Runs.empty())
        AppendRun(run);
    else
        MergeRun(run);
}

void CFATDataRunList::AddRun(const DATA_RUN& run)
{
    if (!m_Runs.empty()) {
        DATA_RUN& last = m_Runs.back();
        // A last run whose start has its top bit set, DATA_RUN_SPARSE_START among them, is never
        // extended; runs starting at 0 get no special joining here.
        if (static_cast<int64_t>(last.ullStart) >= 0 && last.ullStart + last.ullLength == run.ullStart) {
            last.ullLength += run.ullLength;
            return;
        }
    }
    m_Runs.push_back(run);
}

BOOL CResidentNTFSDataRunList::Save(IDataStream* pWriter) const
{
    return SaveRuns(pWriter) && WriteLE(pWriter, m_nResidentValue) ? TRUE : FALSE;
}

BOOL CResidentNTFSDataRunList::Load(IDataStream* pReader)
{
    size_t nOldCount = m_Runs.size();
    if (!LoadRuns(pReader))
        return FALSE;
    int32_t nValue = 0;
    // A missing resident value undoes the runs LoadRuns appended and keeps the old resident value.
    if (!ReadLE(pReader, nValue)) {
        m_Runs.resize(nOldCount);
        if (m_nCursor > nOldCount)
            m_nCursor = nOldCount;
        return FALSE;
    }
    m_nResidentValue = nValue;
    return TRUE;
}

void CResidentNTFSDataRunList::SetResidentRun(uint64_t ullStart, uint64_t ullLength, int32_t nResidentValue)
{
    AppendRun(DATA_RUN(ullStart, ullLength));
    m_nResidentValue = nResidentValue;
}
