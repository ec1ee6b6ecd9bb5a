/*
 * Stores the NTFS facts of a partition candidate on top of the base searched-partition record, and
 * saves and loads them through a data stream. Fields whose value is not known start as all ones,
 * and the record size starts at two sectors. Save writes the base record first, then each field
 * little-endian in one fixed order. Load reads the same order into a scratch object and copies it
 * into this one only after every read has succeeded.
 */
#include "NTFSSearchedPartitionInfo.h"

#include "DataStreamIO.h"

using namespace DataStreamIO;

namespace {
// All ones marks a sector, count or cluster total that the scan has not learned.
const uint64_t kUnknown = ~0ull;
// The FILE record size every NTFS version writes, in sectors.
const int32_t kDefaultRecordSectors = 2;
} // namespace

// Every position and count field starts as kUnknown, the serial number and flags start at zero,
// and the record size starts at the default two sectors.
CSearchedNTFSPartitionInfo::CSearchedNTFSPartitionInfo()
    : m_ullSerialNumber(0), m_nRecordSectors(kDefaultRecordSectors), m_dwFlags(0), m_bUseMFTSets(0),
      m_bOnlyRecordsInMFT(0), m_ullClusterCount(kUnknown), m_ullLogFileSectorsSeen(kUnknown),
      m_ullAttrDefSectorsSeen(kUnknown), m_ullUpCaseSectorsSeen(kUnknown), m_ullMFTRecordSector(kUnknown),
      m_ullLogFileRecordSector(kUnknown), m_ullAttrDefRecordSector(kUnknown), m_ullUpCaseRecordSector(kUnknown),
      m_ullMFTReachSectors(kUnknown)
{
}

CSearchedNTFSPartitionInfo::~CSearchedNTFSPartitionInfo()
{
}

int32_t CSearchedNTFSPartitionInfo::GetType() const
{
    return SEARCHED_PARTITION_NTFS;
}

// The order of the writes below is the stream format: Load reads the same fields in the same
// order, so a field added or moved here must be added or moved there too. The && chain stops at
// the first failed write.
BOOL CSearchedNTFSPartitionInfo::Save(IDataStream* pWriter)
{
    if (!CSearchedPartitionInfo::Save(pWriter))
        return FALSE;
    // Each field is written little-endian at its own width, so a change to a field's type changes
    // the stream layout.
    bool bOk = WriteLE(pWriter, m_ullSerialNumber) && WriteLE(pWriter, m_nRecordSectors) &&
               WriteLE(pWriter, m_dwFlags) && WriteLE(pWriter, m_bUseMFTSets) &&
               WriteLE(pWriter, m_bOnlyRecordsInMFT) && WriteLE(pWriter, m_ullClusterCount) &&
               WriteLE(pWriter, m_ullLogFileSectorsSeen) && WriteLE(pWriter, m_ullAttrDefSectorsSeen) &&
               WriteLE(pWriter, m_ullUpCaseSectorsSeen) && WriteLE(pWriter, m_ullMFTRecordSector) &&
               WriteLE(pWriter, m_ullLogFileRecordSector) && WriteLE(pWriter, m_ullAttrDefRecordSector) &&
               WriteLE(pWriter, m_ullUpCaseRecordSector) && WriteLE(pWriter, m_ullMFTReachSectors);
    return bOk ? TRUE : FALSE;
}

BOOL CSearchedNTFSPartitionInfo::Load(IDataStream* pReader)
{
    // Read the whole record into a copy first so that a short one changes nothing.
    CSearchedNTFSPartitionInfo copy;
    if (!copy.CSearchedPartitionInfo::Load(pReader))
        return FALSE;
    if (!ReadLE(pReader, copy.m_ullSerialNumber) || !ReadLE(pReader, copy.m_nRecordSectors) ||
        !ReadLE(pReader, copy.m_dwFlags) || !ReadLE(pReader, copy.m_bUseMFTSets) ||
        !ReadLE(pReader, copy.m_bOnlyRecordsInMFT) || !ReadLE(pReader, copy.m_ullClusterCount) ||
        !ReadLE(pReader, copy.m_ullLogFileSectorsSeen) || !ReadLE(pReader, copy.m_ullAttrDefSectorsSeen) ||
        !ReadLE(pReader, copy.m_ullUpCaseSectorsSeen) || !ReadLE(pReader, copy.m_ullMFTRecordSector) ||
        !ReadLE(pReader, copy.m_ullLogFileRecordSector) || !ReadLE(pReader, copy.m_ullAttrDefRecordSector) ||
        !ReadLE(pReader, copy.m_ullUpCaseRecordSector) || !ReadLE(pReader, copy.m_ullMFTReachSectors))
        return FALSE;
    // Only the base-class part is assigned here, so the NTFS fields are copied one by one below.
    static_cast<CSearchedPartitionInfo&>(*this) = static_cast<const CSearchedPartitionInfo&>(copy);
    m_ullSerialNumber = copy.m_ullSerialNumber;
    m_nRecordSectors = copy.m_nRecordSectors;
    m_dwFlags = copy.m_dwFlags;
    m_bUseMFTSets = copy.m_bUseMFTSets;
    m_bOnlyRecordsInMFT = copy.m_bOnlyRecordsInMFT;
    m_ullClusterCount = copy.m_ullClusterCount;
    m_ullLogFileSectorsSeen = copy.m_ullLogFileSectorsSeen;
    m_ullAttrDefSectorsSeen = copy.m_ullAttrDefSectorsSeen;
    m_ullUpCaseSectorsSeen = copy.m_ullUpCaseSectorsSeen;
    m_ullMFTRecordSector = copy.m_ullMFTRecordSector;
    m_ullLogFileRecordSector = copy.m_ullLogFileRecordSector;
    m_ullAttrDefRecordSector = copy.m_ullAttrDefRecordSector;
    m_ullUpCaseRecordSector = copy.m_ullUpCaseRecordSector;
    m_ullMFTReachSectors = copy.m_ullMFTReachSectors;
    return TRUE;
}
