/*
 * Recognizes NTFS system files among the sectors and FILE records of a scan and turns them into
 * partition candidates that need no boot sector. IsAttrDefImageSector and IsUpCaseImageSector
 * match a sector against built-in images of $AttrDef and $UpCase, and IsRSTRPage and ScanLogPages
 * find $LogFile pages; the CNTFSSystemFileDataAnalyzer classes keep those files' FILE records and,
 * in FillCandidate, count how many of a file's sectors were matched. CNTFSLogFileAnalyzer pairs
 * restart pages with $LogFile records, whichever comes first, to adopt or withdraw candidates.
 * CNTFSMFTRecordAnalyzer follows a group of system records from a $MFT record through CheckRecord
 * and CheckEmptyPosition, and FinishGroup turns the group into candidates. PlaceMirrorCopies then
 * reads the pairs that no earlier pair confirmed as copies kept in $MFTMirr.
 */
#include "NTFSSearchAnalyzers.h"

#include <algorithm>
#include <cstring>

#include "FileRecordHolder.h"
#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "NTFSFileRecord.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSIndexRecord.h"
#include "NTFSLayout.h"
#include "NTFSRecordMapping.h"
#include "NTFSSystemFileImages.h"
#include "StorageDeviceWithCache.h"

namespace {
// A $LogFile page spans eight storage units; kPageBytes is that page in bytes, the unit that
// ScanLogPages holds and validates.
const uint64_t kPageSectors = 8;
const size_t kPageBytes = kPageSectors * STORAGE_UNIT_BYTES;
// Whole storage units in the $AttrDef image; each is matched on its own, so the image is taken to
// be a whole number of units.
const size_t kAttrDefSectors = NTFS_ATTRDEF_IMAGE_BYTES / STORAGE_UNIT_BYTES;
// Distances from the $MFT record to the records of $LogFile (2), $AttrDef (4) and $UpCase (10).
const uint64_t kLogFileDistance = 4;
const uint64_t kAttrDefDistance = 8;
// Each distance is twice the record number because a record takes two sectors: $UpCase, record 10,
// lies 20 sectors after record 0.
const uint64_t kUpCaseDistance = 20;
// $Bitmap's record number.
using ntfs::kBitmapRecordNumber;
// A group of system records spans records 0 to 8 at most.
const uint64_t kGroupSpan = 16;

// Every list of the analyzers is capped at NTFS_SEARCH_LIST_LIMIT; when a list is full, callers
// drop the new item instead of growing the list.
bool ListHasRoom(size_t nSize)
{
    return nSize < NTFS_SEARCH_LIST_LIMIT;
}

// LCN x sectors per cluster + start, false when it does not fit 64 bits.
bool ClusterToSector(uint64_t ullStart, int64_t llLcn, uint64_t ullSectorsPerCluster, uint64_t* pSector)
{
    // A negative LCN (a sparse run) or an undeclared cluster size has no sector.
    if (llLcn < 0 || ullSectorsPerCluster == 0)
        return false;
    const uint64_t ullLcn = static_cast<uint64_t>(llLcn);
    // Rejects an LCN whose sector would pass 2^64 - 1: with ullStart = 2^64 - 100 and 8 sectors
    // per cluster the bound is 99 / 8 = 12, so LCN 12 maps and LCN 13 returns false.
    if (ullLcn > (~0ull - ullStart) / ullSectorsPerCluster)
        return false;
    *pSector = ullStart + ullLcn * ullSectorsPerCluster;
    return true;
}

// How a sector is compared with the five sectors of the $AttrDef image. Three of them begin
// inside the zero padding of a name, like every empty sector of a disk: each is first compared
// at its first 8-byte word that is not zero.
struct ATTRDEF_KEYS {
    const uint8_t* pImage;
    // Byte offset, inside each image sector, of the word compared first; 0 for a sector that
    // begins with a non-zero word.
    size_t anKeyOffset[kAttrDefSectors];
    // The 8-byte word found at anKeyOffset, copied so the test needs one integer compare before
    // memcmp.
    uint64_t aullKey[kAttrDefSectors];
    // The image sectors split by how they begin: with a word that is not zero, and with zeros.
    size_t anWordStart[kAttrDefSectors];
    size_t nWordStart;
    size_t anZeroStart[kAttrDefSectors];
    size_t nZeroStart;

    ATTRDEF_KEYS() : pImage(GetNTFSAttrDefImage()), nWordStart(0), nZeroStart(0)
    {
        for (size_t i = 0; i < kAttrDefSectors; ++i) {
            const uint8_t* pSlice = pImage + i * STORAGE_UNIT_BYTES;
            anKeyOffset[i] = 0;
            // Steps through the sector in 8-byte words and stops at the first non-zero one; an
            // all-zero sector keeps offset 0 and a zero key.
            for (size_t nOffset = 0; nOffset + 8 <= STORAGE_UNIT_BYTES; nOffset += 8) {
                uint64_t ullWord;
                memcpy(&ullWord, pSlice + nOffset, sizeof(ullWord));
                if (ullWord != 0) {
                    anKeyOffset[i] = nOffset;
                    break;
                }
            }
            memcpy(&aullKey[i], pSlice + anKeyOffset[i], sizeof(aullKey[i]));
            // The split uses the offset, so IsAttrDefImageSector compares a sector only with the
            // image sectors whose first word is zero exactly when its own first word is.
            if (anKeyOffset[i] == 0)
                anWordStart[nWordStart++] = i;
            else
                anZeroStart[nZeroStart++] = i;
        }
    }
};

// Slice k of the $UpCase table maps the units 256k to 256k + 255; its first entry is almost
// always 256k itself, so a sector's second byte names the slice to compare with. A slice whose
// first unit has another upper-case form (0x2D00, Georgian, maps to 0x10A0) would never be found
// that way: those are kept to be tried besides.
struct UPCASE_KEYS {
    static const size_t kSlices = 256;
    const uint8_t* pImage;
    // The first 8 bytes of each slice, a cheap filter before the full memcmp.
    uint64_t aullPrefix[kSlices];
    // Slices that the byte at kSliceByte does not name; nOddSlices counts them, and
    // IsUpCaseImageSector tries each one on every sector.
    uint16_t anOddSlices[kSlices];
    size_t nOddSlices;

    UPCASE_KEYS() : pImage(GetNTFSUpCaseImage()), nOddSlices(0)
    {
        for (size_t k = 0; k < kSlices; ++k) {
            memcpy(&aullPrefix[k], pImage + k * STORAGE_UNIT_BYTES, sizeof(aullPrefix[k]));
            // A slice is odd when the byte at kSliceByte differs from its own index, so that byte
            // would send the look-up elsewhere.
            if (pImage[k * STORAGE_UNIT_BYTES + ntfs::upcase::kSliceByte] != k)
                anOddSlices[nOddSlices++] = static_cast<uint16_t>(k);
        }
    }
};

// A pair of $MFT and $MFTMirr records taken as their copies in $MFTMirr, with the volume
// starting at ullStart that this reading gives: true when the copy's run list keeps $MFT inside
// the disk, puts its record 0 elsewhere than the copy, where no $MFT record was met (one found
// in place decides, not the copy), and puts record 1 where a $MFTMirr record with the copy's
// runs and cluster size was met. The sector lists are sorted.
bool MirrorCopyPlacesMFT(const CMFTRecordInfo* pMFT, const CMFTMirrRecordInfo* pMirr, uint64_t ullStart,
                         const uint64_t* pMFTSectors, size_t nMFTSectors,
                         const std::pair<uint64_t, const CMFTMirrRecordInfo*>* pMirrRecords, size_t nMirrRecords,
                         uint64_t ullTotalSectors)
{
    // The copy's own cluster size and run list are used with ullStart, so the test reads the
    // volume the way the copy describes it.
    const uint32_t nSectorsPerCluster = pMFT->m_bySectorsPerCluster;
    const uint64_t ullRecord0 =
        RecordNumberToSector(0, ullStart, nSectorsPerCluster, pMFT->m_Runs, pMFT->m_bySectorsPerRecord);
    const uint64_t ullRecord1 =
        RecordNumberToSector(1, ullStart, nSectorsPerCluster, pMFT->m_Runs, pMFT->m_bySectorsPerRecord);
    // Record 0 mapping onto the copy's own sector means the record sits where a live $MFT would,
    // so it is not read as a copy.
    if (ullRecord0 == NTFS_UNKNOWN_SECTOR || ullRecord1 == NTFS_UNKNOWN_SECTOR || ullRecord0 == pMFT->m_ullRecordSector)
        return false;
    // Every allocated run must begin inside the disk and end by its last sector; the length test
    // is done in clusters, so multiplying it cannot overflow.
    for (const NTFS_RUN* pRun : pMFT->m_Runs) {
        if (pRun->llLcn < 0)
            continue;
        uint64_t ullRunStart = 0;
        if (!ClusterToSector(ullStart, pRun->llLcn, nSectorsPerCluster, &ullRunStart) ||
            ullRunStart >= ullTotalSectors || pRun->ullLength > (ullTotalSectors - ullRunStart) / nSectorsPerCluster)
            return false;
    }
    // A $MFT record that was actually met where the copy puts record 0 decides that volume, and
    // the copy places nothing.
    if (std::binary_search(pMFTSectors, pMFTSectors + nMFTSectors, ullRecord0))
        return false;
    typedef std::pair<uint64_t, const CMFTMirrRecordInfo*> MIRR_AT;
    // equal_range needs pMirrRecords sorted by sector, as PlaceMirrorCopies builds it; the
    // comparator looks only at the sector.
    const auto range = std::equal_range(pMirrRecords, pMirrRecords + nMirrRecords, MIRR_AT(ullRecord1, nullptr),
                                        [](const MIRR_AT& a, const MIRR_AT& b) { return a.first < b.first; });
    bool bAgrees = false;
    for (auto it = range.first; it != range.second; ++it) {
        const CMFTMirrRecordInfo* pInfo = it->second;
        // The pair's own $MFTMirr record gives no second witness for itself.
        if (pInfo == pMirr)
            continue;
        // One record at that place with other runs, or another declared cluster size, rejects the
        // reading; a cluster size of 0 counts as undeclared and is not held against it.
        if (!pInfo->m_Runs.IsEqual(&pMirr->m_Runs) ||
            (pInfo->m_bySectorsPerCluster != 0 && pInfo->m_bySectorsPerCluster != nSectorsPerCluster))
            return false;
        bAgrees = true;
    }
    // False unless at least one other $MFTMirr record agreed, so an empty range rejects the
    // reading.
    return bAgrees;
}

} // namespace

bool IsAttrDefImageSector(const uint8_t* pSector)
{
    // Built once, on whichever thread comes first; read-only afterwards.
    static const ATTRDEF_KEYS keys;
    // One or two 8-byte words rule out almost every sector. A sector is compared only with the
    // image sectors that begin as it does (with a zero word or not), each at its own key word.
    uint64_t ullFirst;
    // memcpy avoids an unaligned 8-byte load from the sector buffer.
    memcpy(&ullFirst, pSector, sizeof(ullFirst));
    if (ullFirst != 0) {
        for (size_t n = 0; n < keys.nWordStart; ++n) {
            const size_t i = keys.anWordStart[n];
            if (ullFirst == keys.aullKey[i] &&
                memcmp(pSector, keys.pImage + i * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES) == 0)
                return true;
        }
        return false;
    }
    // A sector that begins with zeros is compared with each zero-start image sector at that
    // sector's own key offset, since its leading zeros say nothing.
    for (size_t n = 0; n < keys.nZeroStart; ++n) {
        const size_t i = keys.anZeroStart[n];
        uint64_t ullWord;
        memcpy(&ullWord, pSector + keys.anKeyOffset[i], sizeof(ullWord));
        if (ullWord == keys.aullKey[i] &&
            memcmp(pSector, keys.pImage + i * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES) == 0)
            return true;
    }
    return false;
}

bool IsUpCaseImageSector(const uint8_t* pSector)
{
    // Built once, like the $AttrDef keys, and only read afterwards.
    static const UPCASE_KEYS keys;
    uint64_t ullPrefix;
    memcpy(&ullPrefix, pSector, sizeof(ullPrefix));
    // A byte value is at most 255, so nNamed always indexes one of the 256 slices.
    const size_t nNamed = pSector[ntfs::upcase::kSliceByte];
    if (ullPrefix == keys.aullPrefix[nNamed] &&
        memcmp(pSector, keys.pImage + nNamed * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES) == 0)
        return true;
    // The odd slices cannot be reached through the named byte, so each is compared on every sector
    // that missed its named slice.
    for (size_t i = 0; i < keys.nOddSlices; ++i) {
        const size_t k = keys.anOddSlices[i];
        if (ullPrefix == keys.aullPrefix[k] &&
            memcmp(pSector, keys.pImage + k * STORAGE_UNIT_BYTES, STORAGE_UNIT_BYTES) == 0)
            return true;
    }
    return false;
}

bool IsRSTRPage(const uint8_t* pWindow, size_t nLength)
{
    using namespace ntfs::restart;
    static_assert(kCheckedBytes <= kPageBytes, "the fields read lie in the page");
    // A restart page is only checked as a whole page of kPageBytes; a shorter buffer is refused,
    // not partly checked.
    if (pWindow == nullptr || nLength < kPageBytes)
        return false;
    if (memcmp(pWindow + kSignature, "RSTR", 4) != 0)
        return false;
    // The client name is "NTFS" in UTF-16LE, with a zero high byte after each letter.
    static const uint8_t kNTFS[kClientNameBytes] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    if (memcmp(pWindow + kClientName, kNTFS, sizeof(kNTFS)) != 0)
        return false;
    // Every sector of the page ends with the update sequence number.
    const uint16_t nSequence = rvd::LoadLE16(pWindow + kUpdateSequence);
    // i runs from 1 to kPageSectors and reads the last two bytes of stride i; with eight strides,
    // all eight must carry the same number.
    for (size_t i = 1; i <= kPageSectors; ++i)
        if (rvd::LoadLE16(pWindow + i * NTFS_FIXUP_STRIDE - sizeof(uint16_t)) != nSequence)
            return false;
    return true;
}

// Returns a new object the caller owns, or null when the holder is invalid, a requested cluster
// size cannot be inferred, or the record has no data runs.
CMFTMirrRecordInfo* CreateSystemFileRecordInfo(const CFileRecordHolder& holder, uint64_t ullSector,
                                               bool bInferClusterSize)
{
    if (!holder.IsValid())
        return nullptr;
    // Stays 0 when no inference is asked for; later code reads 0 as an undeclared cluster size.
    uint32_t bySectorsPerCluster = 0;
    if (bInferClusterSize && !InferSectorsPerCluster(holder, &bySectorsPerCluster))
        return nullptr;
    CMFTMirrRecordInfo* pInfo = new CMFTMirrRecordInfo();
    int64_t llRealSize = 0;
    // A record whose runs cannot be read, or that has none, describes no clusters to place, so the
    // object is freed and nothing is kept.
    if (!CollectDataRuns(holder, &pInfo->m_Runs, false, &llRealSize) || pInfo->m_Runs.IsEmpty()) {
        delete pInfo;
        return nullptr;
    }
    pInfo->m_ullRecordSector = ullSector;
    pInfo->m_ullLogSequence = holder.GetLogSequenceNumber();
    pInfo->m_bySectorsPerCluster = bySectorsPerCluster;
    return pInfo;
}

// ---- $AttrDef and $UpCase ----

CNTFSSystemFileDataAnalyzer::~CNTFSSystemFileDataAnalyzer()
{
    // The analyzer owns every record object it added to m_Records.
    for (CMFTMirrRecordInfo* pInfo : m_Records)
        delete pInfo;
}

void CNTFSSystemFileDataAnalyzer::AddRecord(uint64_t ullSector, const CFileRecordHolder& holder)
{
    if (!ListHasRoom(m_Records.size()))
        return;
    // $AttrDef and $UpCase records keep cluster size 0; FillCandidate uses the candidate's own
    // size instead.
    if (CMFTMirrRecordInfo* pInfo = CreateSystemFileRecordInfo(holder, ullSector, false))
        m_Records.push_back(pInfo);
}

void CNTFSSystemFileDataAnalyzer::FillCandidate(CSearchedNTFSPartitionInfo* pCandidate) const
{
    if (pCandidate == nullptr)
        return;
    // The candidate's start sector is the origin against which all LCNs of the chosen record are
    // read.
    const uint64_t ullStart = pCandidate->m_ullEvidenceSector;
    const uint64_t ullSectorCount = pCandidate->m_ullSectorCount;
    const CMFTMirrRecordInfo* pFound = nullptr;
    const uint64_t ullMFT = pCandidate->m_ullMFTRecordSector;
    // First choice: the record exactly m_ullRecordDistance sectors after the candidate's $MFT
    // record, as the file's number places it; the bound keeps the addition from wrapping.
    if (ullMFT != NTFS_UNKNOWN_SECTOR && ullMFT <= ~0ull - m_ullRecordDistance) {
        for (const CMFTMirrRecordInfo* pInfo : m_Records)
            if (pInfo->m_ullRecordSector == ullMFT + m_ullRecordDistance) {
                pFound = pInfo;
                break;
            }
    }
    if (pFound == nullptr) {
        for (const CMFTMirrRecordInfo* pInfo : m_Records)
            if (pInfo->m_ullRecordSector >= ullStart && pInfo->m_ullRecordSector - ullStart < ullSectorCount) {
                pFound = pInfo;
                break;
            }
    }
    if (pFound == nullptr) {
        // With no record, the subclass keeps its record sector field as it is and stores zero
        // sectors seen.
        StoreFill(pCandidate, NTFS_UNKNOWN_SECTOR, 0);
        return;
    }
    const uint64_t ullSectorsPerCluster = pCandidate->m_bySectorsPerCluster;
    uint64_t ullSeen = 0;
    for (const NTFS_RUN* pRun : pFound->m_Runs) {
        uint64_t ullFrom = 0;
        // Sparse runs and runs whose start would overflow add nothing.
        if (!ClusterToSector(ullStart, pRun->llLcn, ullSectorsPerCluster, &ullFrom))
            continue;
        // Skips a run whose sector length would overflow; a cluster size of 0 only serves as 1 in
        // this bound, and then the run covers zero sectors.
        if (pRun->ullLength > ~0ull / (ullSectorsPerCluster == 0 ? 1 : ullSectorsPerCluster))
            continue;
        // Counts the matched sectors that lie inside each run: for a start of 2048, 8 sectors per
        // cluster and a run at LCN 100 of 2 clusters, sectors 2848 to 2863 are checked, at most
        // 16.
        ullSeen += m_Seen.CountCoveredSectors(ullFrom, pRun->ullLength * ullSectorsPerCluster);
    }
    StoreFill(pCandidate, pFound->m_ullRecordSector, ullSeen);
}

CNTFSAttrDefAnalyzer::CNTFSAttrDefAnalyzer() : CNTFSSystemFileDataAnalyzer(kAttrDefDistance)
{
}

bool CNTFSAttrDefAnalyzer::CheckSector(uint64_t ullSector, const uint8_t* pSector)
{
    if (!IsAttrDefImageSector(pSector))
        return false;
    // The sector is remembered whatever partition it turns out to belong to; FillCandidate later
    // counts it only inside the chosen record's runs.
    m_Seen.AddSector(ullSector);
    return true;
}

void CNTFSAttrDefAnalyzer::StoreFill(CSearchedNTFSPartitionInfo* pCandidate, uint64_t ullRecordSector,
                                     uint64_t ullSeen) const
{
    // An unknown sector leaves the candidate's record sector as it was, while the seen count is
    // always overwritten.
    if (ullRecordSector != NTFS_UNKNOWN_SECTOR)
        pCandidate->m_ullAttrDefRecordSector = ullRecordSector;
    pCandidate->m_ullAttrDefSectorsSeen = ullSeen;
}

CNTFSUpCaseAnalyzer::CNTFSUpCaseAnalyzer() : CNTFSSystemFileDataAnalyzer(kUpCaseDistance)
{
}

bool CNTFSUpCaseAnalyzer::CheckSector(uint64_t ullSector, const uint8_t* pSector)
{
    if (!IsUpCaseImageSector(pSector))
        return false;
    m_Seen.AddSector(ullSector);
    return true;
}

void CNTFSUpCaseAnalyzer::StoreFill(CSearchedNTFSPartitionInfo* pCandidate, uint64_t ullRecordSector,
                                    uint64_t ullSeen) const
{
    if (ullRecordSector != NTFS_UNKNOWN_SECTOR)
        pCandidate->m_ullUpCaseRecordSector = ullRecordSector;
    pCandidate->m_ullUpCaseSectorsSeen = ullSeen;
}

// ---- $LogFile ----

CNTFSLogFileAnalyzer::CNTFSLogFileAnalyzer(CNTFSCandidateSet* pCandidates, uint64_t ullTotalSectors)
    : CNTFSSystemFileDataAnalyzer(kLogFileDistance), m_pCandidates(pCandidates), m_ullTotalSectors(ullTotalSectors),
      m_pHeld(nullptr), m_ullHeldFirst(0), m_nHeldSectors(0)
{
}

CNTFSLogFileAnalyzer::~CNTFSLogFileAnalyzer()
{
    // The buffer of a page left unfinished at the end of a read; null when no page was ever held.
    FreeBuffer(m_pHeld);
}

void CNTFSLogFileAnalyzer::StoreFill(CSearchedNTFSPartitionInfo* pCandidate, uint64_t ullRecordSector,
                                     uint64_t ullSeen) const
{
    if (ullRecordSector != NTFS_UNKNOWN_SECTOR)
        pCandidate->m_ullLogFileRecordSector = ullRecordSector;
    pCandidate->m_ullLogFileSectorsSeen = ullSeen;
}

void CNTFSLogFileAnalyzer::AddLogFileRecord(uint64_t ullSector, const CFileRecordHolder& holder)
{
    if (!ListHasRoom(m_Records.size()))
        return;
    // Unlike $AttrDef and $UpCase, a $LogFile record must give its cluster size, since it must
    // place a volume from a cluster number.
    CMFTMirrRecordInfo* pInfo = CreateSystemFileRecordInfo(holder, ullSector, true);
    if (pInfo == nullptr)
        return;
    // Each restart page met so far may be the first cluster of this $LogFile; candidates are built
    // only when the record has a first cluster and a cluster size.
    const int64_t llCluster = pInfo->GetFirstCluster();
    const uint32_t nSectorsPerCluster = pInfo->m_bySectorsPerCluster;
    if (llCluster >= 0 && nSectorsPerCluster != 0) {
        for (size_t i = 0; i < m_RestartPages.size(); ++i) {
            const uint64_t ullPage = m_RestartPages[i];
            // Two restart pages eight sectors apart are the file's two restart pages: one
            // candidate puts $LogFile at the first with both flags, and ++i skips the second. For
            // pages 1000 and 1008, only 1000 is used.
            if (i + 1 < m_RestartPages.size() && m_RestartPages[i + 1] == ullPage + kPageSectors) {
                m_pCandidates->AdoptCandidate(
                    BuildPartitionInfoAccordingtoFileRecord(ullPage, llCluster, nSectorsPerCluster,
                                                            NTFS_EVIDENCE_LOG_RESTART | NTFS_EVIDENCE_LOG_RESTART2,
                                                            m_ullTotalSectors),
                    NTFS_EVIDENCE_LOG_RESTART | NTFS_EVIDENCE_LOG_RESTART2);
                ++i;
                continue;
            }
            // A page with no partner is either the first restart page, giving a candidate at it,
            // or the second, giving a candidate with $LogFile one page earlier.
            m_pCandidates->AdoptCandidate(
                BuildPartitionInfoAccordingtoFileRecord(ullPage, llCluster, nSectorsPerCluster,
                                                        NTFS_EVIDENCE_LOG_RESTART, m_ullTotalSectors),
                NTFS_EVIDENCE_LOG_RESTART);
            if (ullPage > kPageSectors)
                m_pCandidates->AdoptCandidate(
                    BuildPartitionInfoAccordingtoFileRecord(ullPage - kPageSectors, llCluster, nSectorsPerCluster,
                                                            NTFS_EVIDENCE_LOG_RESTART2, m_ullTotalSectors),
                    NTFS_EVIDENCE_LOG_RESTART2);
        }
    }
    // The record is kept so that restart pages met later can be paired with it in
    // AnalyzeRSTRRecord.
    m_Records.push_back(pInfo);
}

void CNTFSLogFileAnalyzer::AnalyzeRSTRRecord(uint64_t ullSector, const uint8_t* pPage)
{
    (void)pPage;
    if (!ListHasRoom(m_RestartPages.size()))
        return;
    // Compares only with the last page kept, so a page counts as the second one only when it
    // directly follows the previous restart page.
    const bool bSecond = !m_RestartPages.empty() && m_RestartPages.back() + kPageSectors == ullSector;
    for (const CMFTMirrRecordInfo* pInfo : m_Records) {
        const int64_t llCluster = pInfo->GetFirstCluster();
        const uint32_t nSectorsPerCluster = pInfo->m_bySectorsPerCluster;
        // Records without a first cluster or a cluster size place no volume and are skipped.
        if (llCluster < 0 || nSectorsPerCluster == 0)
            continue;
        if (bSecond) {
            // The page at ullSector is the second restart page, not the start of a $LogFile.
            CSearchedNTFSPartitionInfo* pProbe = BuildPartitionInfoAccordingtoFileRecord(
                ullSector - kPageSectors, llCluster, nSectorsPerCluster, NTFS_EVIDENCE_LOG_RESTART2, m_ullTotalSectors);
            // Probes serve only to locate a candidate in the set and are deleted after each call:
            // here the volume whose $LogFile starts one page earlier gains the second-page flag.
            m_pCandidates->UpdateCandidateFlags(pProbe, NTFS_EVIDENCE_LOG_RESTART2, 0);
            delete pProbe;
            pProbe = BuildPartitionInfoAccordingtoFileRecord(ullSector, llCluster, nSectorsPerCluster,
                                                             NTFS_EVIDENCE_LOG_RESTART, m_ullTotalSectors);
            // The restart-page flag is taken back from the volume that would put $LogFile at this
            // page, which was adopted when the page was read as a possible first page.
            m_pCandidates->UpdateCandidateFlags(pProbe, 0, NTFS_EVIDENCE_LOG_RESTART);
            delete pProbe;
            // Nor is the page before it a second restart page: the volume that reading placed 8
            // sectors before the true one (it was adopted when that page came) is withdrawn, or
            // it would read every non-resident file 8 sectors early.
            if (ullSector >= 2 * kPageSectors) {
                pProbe =
                    BuildPartitionInfoAccordingtoFileRecord(ullSector - 2 * kPageSectors, llCluster, nSectorsPerCluster,
                                                            NTFS_EVIDENCE_LOG_RESTART2, m_ullTotalSectors);
                m_pCandidates->UpdateCandidateFlags(pProbe, 0, NTFS_EVIDENCE_LOG_RESTART2);
                delete pProbe;
            }
        } else {
            m_pCandidates->AdoptCandidate(
                BuildPartitionInfoAccordingtoFileRecord(ullSector, llCluster, nSectorsPerCluster,
                                                        NTFS_EVIDENCE_LOG_RESTART, m_ullTotalSectors),
                NTFS_EVIDENCE_LOG_RESTART);
            if (ullSector > kPageSectors)
                m_pCandidates->AdoptCandidate(
                    BuildPartitionInfoAccordingtoFileRecord(ullSector - kPageSectors, llCluster, nSectorsPerCluster,
                                                            NTFS_EVIDENCE_LOG_RESTART2, m_ullTotalSectors),
                    NTFS_EVIDENCE_LOG_RESTART2);
        }
    }
    // Appended after the loop, so this page is the one that the next page and later $LogFile
    // records are compared with.
    m_RestartPages.push_back(ullSector);
}

void CNTFSLogFileAnalyzer::AddPage(uint64_t ullFirst)
{
    // A valid page marks all eight of its sectors as seen, for FillCandidate to count.
    for (uint64_t i = 0; i < kPageSectors; ++i)
        m_Seen.AddSector(ullFirst + i);
}

void CNTFSLogFileAnalyzer::ScanLogPages(const uint8_t* pData, uint64_t ullFirst, uint64_t nSectors,
                                        const uint8_t* pMarks, uint8_t byMask)
{
    if (pData == nullptr)
        return;
    // The held count is cleared before use, so a held start is dropped unless this read directly
    // follows it and supplies the rest of the page.
    uint64_t nPosition = 0;
    if (m_nHeldSectors != 0) {
        const uint64_t nHeld = m_nHeldSectors;
        m_nHeldSectors = 0;
        // Example: three sectors held from 5000 and a read beginning at 5003 supply the five
        // missing ones; a valid page marks 5000 to 5007 and the scan resumes at position 5.
        if (m_ullHeldFirst + nHeld == ullFirst && nHeld + nSectors >= kPageSectors) {
            memcpy(m_pHeld + nHeld * STORAGE_UNIT_BYTES, pData,
                   static_cast<size_t>((kPageSectors - nHeld) * STORAGE_UNIT_BYTES));
            if (IsValidRCRDPage(m_pHeld, kPageBytes)) {
                AddPage(m_ullHeldFirst);
                nPosition = kPageSectors - nHeld;
            }
        }
    }
    while (nPosition < nSectors) {
        if (pMarks != nullptr) {
            // With marks, only the sectors whose mark matches byMask are visited; the next match
            // is searched from nPosition.
            nPosition = FindMarkedSector(pMarks, nPosition, nSectors, byMask);
            if (nPosition >= nSectors)
                break;
        }
        const uint8_t* pSector = pData + nPosition * STORAGE_UNIT_BYTES;
        // The one-sector check is cheap and rules out most sectors before a whole page is
        // validated.
        if (!IsRCRDPage(pSector, STORAGE_UNIT_BYTES)) {
            ++nPosition;
            continue;
        }
        const uint64_t nLeft = nSectors - nPosition;
        // Only a page cut off by the end of the read is held, and scanning stops because no full
        // page remains after it; if the buffer cannot be allocated the part is lost.
        if (nLeft < kPageSectors) {
            // The page runs into the next read: keep its start for then.
            if (m_pHeld == nullptr)
                m_pHeld = reinterpret_cast<uint8_t*>(AllocBuffer(kPageBytes));
            if (m_pHeld != nullptr) {
                memcpy(m_pHeld, pSector, static_cast<size_t>(nLeft * STORAGE_UNIT_BYTES));
                m_ullHeldFirst = ullFirst + nPosition;
                m_nHeldSectors = nLeft;
            }
            return;
        }
        // A valid page is skipped as a whole; an invalid one advances a single sector, so a page
        // beginning inside it is still found.
        if (IsValidRCRDPage(pSector, kPageBytes)) {
            AddPage(ullFirst + nPosition);
            nPosition += kPageSectors;
        } else {
            ++nPosition;
        }
    }
}

// ---- $MFT groups ----

CNTFSMFTRecordAnalyzer::CNTFSMFTRecordAnalyzer(CMFTRecordInfoList* pMFTRecords, CSystemFileRecordList* pMirrRecords,
                                               CNTFSCandidateSet* pCandidates, CMFTRecordPairList* pPairs,
                                               uint64_t ullTotalSectors)
    : m_pCurrentMFT(nullptr), m_pCurrentMirr(nullptr), m_ullGroupSector(NTFS_UNKNOWN_SECTOR), m_llBitmapClusters(-1),
      m_pMFTRecords(pMFTRecords), m_pMirrRecords(pMirrRecords), m_pPairs(pPairs), m_pCandidates(pCandidates),
      m_ullTotalSectors(ullTotalSectors)
{
}

CNTFSMFTRecordAnalyzer::~CNTFSMFTRecordAnalyzer()
{
}

// Keeps the group for an empty slot only at an odd distance up to kGroupSpan; at an even distance
// a record is missing and the group ends. With a group at 1000, sector 1003 keeps it and 1004
// finishes it.
void CNTFSMFTRecordAnalyzer::CheckEmptyPosition(uint64_t ullSector)
{
    // What CheckRecord does with an empty holder, without one: most sectors of a disk hold no
    // FILE record.
    if (m_ullGroupSector == NTFS_UNKNOWN_SECTOR) {
        // With no group open, a $MFTMirr or $Bitmap left from a lone record is still flushed, so
        // it cannot join a later group.
        if (m_pCurrentMFT != nullptr || m_pCurrentMirr != nullptr || m_llBitmapClusters != -1)
            FinishGroup();
        return;
    }
    // A sector before the group's start gets the largest distance, so it always ends the group.
    const uint64_t ullDistance = ullSector >= m_ullGroupSector ? ullSector - m_ullGroupSector : ~0ull;
    if (ullDistance % 2 == 1 && ullDistance <= kGroupSpan)
        return;
    FinishGroup();
}

void CNTFSMFTRecordAnalyzer::CheckRecord(uint64_t ullSector, const CFileRecordHolder& holder)
{
    // Distances are measured forward from the group's $MFT record, two sectors per record number.
    const bool bOpen = m_ullGroupSector != NTFS_UNKNOWN_SECTOR && ullSector >= m_ullGroupSector;
    const uint64_t ullDistance = bOpen ? ullSector - m_ullGroupSector : 0;
    // The second half of a 1024-byte record of the group.
    if (!holder.IsValid() && bOpen && ullDistance % 2 == 1 && ullDistance <= kGroupSpan)
        return;
    const int nSystemNumber = GetSystemFileNumber(holder);
    // The group goes on only for a valid system record whose number equals half its distance: with
    // a group at 1000, $MFTMirr (1) at 1002 and $Bitmap (6) at 1012 fit, but record 6 at 1014 ends
    // it.
    if (!holder.IsValid() || nSystemNumber == -1 || !bOpen || ullDistance > kGroupSpan ||
        static_cast<uint64_t>(nSystemNumber) != ullDistance / 2)
        FinishGroup();
    if (!holder.IsValid())
        return;

    if (IsMFTFileRecord(holder)) {
        // Normally the group was already finished above; this keeps a new $MFT record from ever
        // joining an older $MFT's group.
        if (m_pCurrentMFT != nullptr)
            FinishGroup();
        m_ullGroupSector = ullSector;
        CMFTRecordInfo* pInfo = nullptr;
        // When the list is full or the record cannot be read, the group is dropped, so none of its
        // later records is tied to a missing $MFT.
        if (ListHasRoom(m_pMFTRecords->size()))
            pInfo = CreateMFTRecordInfo(holder.GetRecord(), holder.GetLength(), ullSector);
        if (pInfo == nullptr) {
            FinishGroup();
            return;
        }
        m_pMFTRecords->push_back(pInfo);
        m_pCurrentMFT = pInfo;
    } else if (IsMFTMirrFileRecord(holder)) {
        CMFTMirrRecordInfo* pInfo = nullptr;
        // A $MFTMirr record met with no group open is still kept in the list; FinishGroup clears
        // it as current before it can join a later group.
        if (ListHasRoom(m_pMirrRecords->size()))
            pInfo = CreateMFTMirrRecordInfo(holder.GetRecord(), holder.GetLength(), ullSector);
        if (pInfo == nullptr) {
            FinishGroup();
            return;
        }
        m_pMirrRecords->push_back(pInfo);
        m_pCurrentMirr = pInfo;
    } else if (nSystemNumber == static_cast<int>(kBitmapRecordNumber) && IsBitmapFileRecord(holder)) {
        // Only the $Bitmap of the group being followed tells its volume's size; one without a
        // group may serve a volume that a $MFTMirr copy places at the scan's end.
        CBitmapRecordInfo bitmap;
        // The size bound keeps the product below the int64 range, since the size is in bytes and
        // each byte covers eight clusters.
        if (!bitmap.SetFromRecord(holder.GetRecord(), holder.GetLength(), ullSector) ||
            bitmap.m_ullBitmapSize > static_cast<uint64_t>(INT64_MAX) / 8)
            return;
        // One bit per cluster: a 32768-byte $Bitmap gives 262144 clusters.
        const int64_t llClusters = static_cast<int64_t>(bitmap.m_ullBitmapSize * 8);
        if (m_pCurrentMFT != nullptr)
            m_llBitmapClusters = llClusters;
        else if (ListHasRoom(m_LoneBitmaps.size()))
            m_LoneBitmaps.push_back(std::make_pair(ullSector, llClusters));
    }
}

// Adjust reads m_ullGroupSector and m_llBitmapClusters, so the group is evaluated before the state
// is reset; a $MFT record without a $MFTMirr gives candidates on its own.
void CNTFSMFTRecordAnalyzer::FinishGroup()
{
    if (m_pCurrentMFT != nullptr) {
        if (m_pCurrentMirr == nullptr)
            CandidatesFromMFTRecord(m_pCurrentMFT);
        else {
            EvaluatePair(m_pCurrentMFT, m_pCurrentMirr);
            // The pair is stored after EvaluatePair, so a pair is only ever confirmed by pairs met
            // before it.
            m_pPairs->push_back(MFT_RECORD_PAIR(m_pCurrentMFT, m_pCurrentMirr));
        }
    }
    m_pCurrentMFT = nullptr;
    m_pCurrentMirr = nullptr;
    m_ullGroupSector = NTFS_UNKNOWN_SECTOR;
    m_llBitmapClusters = -1;
}

void CNTFSMFTRecordAnalyzer::Adjust(CSearchedNTFSPartitionInfo* pCandidate) const
{
    // A candidate without a known $MFT record takes the group's start.
    if (pCandidate->m_ullMFTRecordSector == NTFS_UNKNOWN_SECTOR)
        pCandidate->m_ullMFTRecordSector = m_ullGroupSector;
    const int64_t llK = m_llBitmapClusters;
    const uint64_t ullSectorsPerCluster = pCandidate->m_bySectorsPerCluster;
    // The $Bitmap may only shrink a volume with no boot-sector evidence: with 262144 clusters and
    // 8 sectors per cluster the volume ends after 2097152 sectors.
    if ((pCandidate->m_dwFlags & NTFS_EVIDENCE_BOOT_SECTOR) == 0 && llK > 0 &&
        static_cast<uint64_t>(llK) < pCandidate->m_ullClusterCount) {
        pCandidate->m_ullClusterCount = static_cast<uint64_t>(llK);
        pCandidate->m_ullSectorCount = pCandidate->m_ullClusterCount * ullSectorsPerCluster;
    }
    pCandidate->m_ullMFTReachSectors = static_cast<uint64_t>(llK) * ullSectorsPerCluster;
}

void CNTFSMFTRecordAnalyzer::CandidatesFromMFTRecord(CMFTRecordInfo* pMFT)
{
    const uint64_t ullSector = pMFT->m_ullRecordSector;
    const int64_t llCluster = pMFT->GetFirstCluster();
    CNTFSCandidateList probes;
    // A declared cluster size gives one probe; otherwise a probe is built for every possible size,
    // each placing the volume from the record's sector and first cluster.
    if (pMFT->m_bySectorsPerCluster != 0) {
        if (CSearchedNTFSPartitionInfo* pProbe = BuildPartitionInfoAccordingtoFileRecord(
                ullSector, llCluster, pMFT->m_bySectorsPerCluster, NTFS_EVIDENCE_MFT_RECORD, m_ullTotalSectors))
            probes.push_back(pProbe);
    } else {
        BuildPartitionInfoForAllClusterSizes(ullSector, llCluster, NTFS_EVIDENCE_MFT_RECORD, m_ullTotalSectors, probes);
    }
    size_t i = 0;
    for (; i < probes.size(); ++i) {
        CSearchedNTFSPartitionInfo* pProbe = probes[i];
        Adjust(pProbe);
        // The first probe that matches a held candidate updates that candidate and stops the loop;
        // the probes before it were inserted, and the set now owns them.
        if (CSearchedNTFSPartitionInfo* pHeld = m_pCandidates->Find(pProbe)) {
            m_pCandidates->UpdateCandidateFlags(pProbe, NTFS_EVIDENCE_MFT_RECORD, 0);
            Adjust(pHeld);
            delete pProbe;
            // The matched probe is already deleted, so i moves past it before the remaining probes
            // are freed below.
            ++i;
            break;
        }
        m_pCandidates->Insert(pProbe);
    }
    for (; i < probes.size(); ++i)
        delete probes[i];
}

void CNTFSMFTRecordAnalyzer::EvaluatePair(CMFTRecordInfo* pMFT, CMFTMirrRecordInfo* pMirr)
{
    CSearchedNTFSPartitionInfo* pProbe = nullptr;
    // Reads the $MFT record's sector as the first cluster of $MFTMirr, that is, takes the found
    // records as the copies kept in $MFTMirr; without a declared cluster size the pair is treated
    // as a lone $MFT record.
    if (pMFT->m_bySectorsPerCluster != 0)
        pProbe = BuildPartitionInfoAccordingtoFileRecord(pMFT->m_ullRecordSector, pMirr->GetFirstCluster(),
                                                         pMFT->m_bySectorsPerCluster, NTFS_EVIDENCE_MFT_MIRROR_PAIR,
                                                         m_ullTotalSectors);
    if (pProbe == nullptr) {
        CandidatesFromMFTRecord(pMFT);
        return;
    }
    Adjust(pProbe);
    // Where this candidate puts the $MFT: a pair seen there earlier confirms it.
    bool bConfirmed = false;
    uint64_t ullMFTSector = 0;
    // Where that volume's $MFT would begin: a pair met earlier at exactly that sector confirms the
    // reading and takes the plain $MFT-record flag off the probe's candidate.
    if (ClusterToSector(pProbe->m_ullEvidenceSector, pMFT->GetFirstCluster(), pProbe->m_bySectorsPerCluster,
                        &ullMFTSector)) {
        for (const MFT_RECORD_PAIR& pair : *m_pPairs)
            if (pair.first->m_ullRecordSector == ullMFTSector) {
                bConfirmed = true;
                break;
            }
    }
    if (bConfirmed) {
        m_pCandidates->UpdateCandidateFlags(pProbe, NTFS_EVIDENCE_MFT_CONFIRMED, NTFS_EVIDENCE_MFT_RECORD);
    } else if (CSearchedNTFSPartitionInfo* pHeld = m_pCandidates->Find(pProbe)) {
        m_pCandidates->UpdateCandidateFlags(pProbe, NTFS_EVIDENCE_MFT_MIRROR_PAIR, 0);
        Adjust(pHeld);
    } else {
        // An unconfirmed pair is kept for PlaceMirrorCopies, and meanwhile the record is also read
        // as a live $MFT.
        if (ListHasRoom(m_Unconfirmed.size()))
            m_Unconfirmed.push_back(MFT_RECORD_PAIR(pMFT, pMirr));
        CandidatesFromMFTRecord(pMFT);
    }
    delete pProbe;
}

void CNTFSMFTRecordAnalyzer::PlaceMirrorCopies()
{
    // The sorted lists are built only when there is a pair to test, since they are rebuilt on
    // every call.
    if (m_Unconfirmed.empty())
        return;
    // The sectors of the $MFT and $MFTMirr records met, sorted once for the look-ups below (a
    // damaged disk may hold as many pairs as the lists keep).
    std::vector<uint64_t, CEngineAllocator<uint64_t>> mftSectors;
    mftSectors.reserve(m_pMFTRecords->size());
    for (const CMFTRecordInfo* pInfo : *m_pMFTRecords)
        mftSectors.push_back(pInfo->m_ullRecordSector);
    // Sorted for binary_search and equal_range in MirrorCopyPlacesMFT.
    std::sort(mftSectors.begin(), mftSectors.end());
    typedef std::pair<uint64_t, const CMFTMirrRecordInfo*> MIRR_AT;
    std::vector<MIRR_AT, CEngineAllocator<MIRR_AT>> mirrRecords;
    mirrRecords.reserve(m_pMirrRecords->size());
    for (const CMFTMirrRecordInfo* pInfo : *m_pMirrRecords)
        mirrRecords.push_back(MIRR_AT(pInfo->m_ullRecordSector, pInfo));
    std::sort(mirrRecords.begin(), mirrRecords.end(),
              [](const MIRR_AT& a, const MIRR_AT& b) { return a.first < b.first; });
    std::vector<std::pair<uint64_t, int64_t>, CEngineAllocator<std::pair<uint64_t, int64_t>>> bitmaps(
        m_LoneBitmaps.begin(), m_LoneBitmaps.end());
    // Sorted by sector, then by cluster count, for the lower_bound look-up of each volume's
    // $Bitmap.
    std::sort(bitmaps.begin(), bitmaps.end());

    for (const MFT_RECORD_PAIR& pair : m_Unconfirmed) {
        const CMFTRecordInfo* pMFT = pair.first;
        const CMFTMirrRecordInfo* pMirr = pair.second;
        const uint32_t nSectorsPerCluster = pMFT->m_bySectorsPerCluster;
        const uint64_t ullCopySector = pMFT->m_ullRecordSector;
        CSearchedNTFSPartitionInfo* pProbe =
            BuildPartitionInfoAccordingtoFileRecord(ullCopySector, pMirr->GetFirstCluster(), nSectorsPerCluster,
                                                    NTFS_EVIDENCE_MFT_MIRROR_PAIR, m_ullTotalSectors);
        if (pProbe == nullptr)
            continue;
        // The probe is kept only when the copy's run list places $MFT and $MFTMirr as
        // MirrorCopyPlacesMFT requires; otherwise it is freed.
        if (!MirrorCopyPlacesMFT(pMFT, pMirr, pProbe->m_ullEvidenceSector, mftSectors.data(), mftSectors.size(),
                                 mirrRecords.data(), mirrRecords.size(), m_ullTotalSectors)) {
            delete pProbe;
            continue;
        }
        // The volume that took the copy for $MFT itself: gone when nothing else made it.
        if (CSearchedNTFSPartitionInfo* pMisread =
                BuildPartitionInfoAccordingtoFileRecord(ullCopySector, pMFT->GetFirstCluster(), nSectorsPerCluster,
                                                        NTFS_EVIDENCE_MFT_RECORD, m_ullTotalSectors)) {
            const CSearchedNTFSPartitionInfo* pHeld = m_pCandidates->Find(pMisread);
            // Only a candidate resting on this one $MFT record alone, at the copy's sector, is
            // withdrawn; one with any other evidence stays.
            if (pHeld != nullptr && pHeld->GetFlags() == NTFS_EVIDENCE_MFT_RECORD &&
                pHeld->m_ullMFTRecordSector == ullCopySector)
                m_pCandidates->UpdateCandidateFlags(pMisread, 0, NTFS_EVIDENCE_MFT_RECORD);
            delete pMisread;
        }
        CSearchedNTFSPartitionInfo* pVolume = m_pCandidates->Find(pProbe);
        // An existing volume gains the pair flag and the probe is freed; otherwise the set takes
        // ownership of the probe.
        if (pVolume != nullptr) {
            pVolume->AddFlags(NTFS_EVIDENCE_MFT_MIRROR_PAIR);
            delete pProbe;
        } else {
            pVolume = pProbe;
            m_pCandidates->Insert(pVolume);
        }
        if (pVolume->m_ullMFTRecordSector == NTFS_UNKNOWN_SECTOR)
            pVolume->m_ullMFTRecordSector = ullCopySector;
        // Without a boot sector the volume would run to the disk's end, over the partitions
        // that follow it: its $Bitmap, at its place, tells how many clusters it has.
        const uint64_t ullBitmap = RecordNumberToSector(kBitmapRecordNumber, pVolume->m_ullEvidenceSector,
                                                        nSectorsPerCluster, pMFT->m_Runs, pMFT->m_bySectorsPerRecord);
        // Pairing the sector with INT64_MIN makes lower_bound land on the first entry at that
        // sector, whatever its cluster count.
        const auto it = std::lower_bound(bitmaps.begin(), bitmaps.end(), std::make_pair(ullBitmap, INT64_MIN));
        // Boot-sector evidence overrides the $Bitmap, and the count is used only when positive and
        // smaller than the present one.
        if ((pVolume->GetFlags() & (NTFS_EVIDENCE_BOOT_SECTOR | NTFS_EVIDENCE_BACKUP_BOOT_SECTOR)) == 0 &&
            ullBitmap != NTFS_UNKNOWN_SECTOR && it != bitmaps.end() && it->first == ullBitmap && it->second > 0 &&
            static_cast<uint64_t>(it->second) < pVolume->m_ullClusterCount) {
            pVolume->m_ullClusterCount = static_cast<uint64_t>(it->second);
            pVolume->m_ullSectorCount = pVolume->m_ullClusterCount * nSectorsPerCluster;
            pVolume->m_ullMFTReachSectors = pVolume->m_ullSectorCount;
        }
    }
    // Cleared so that a later call does not test the same pairs again.
    m_Unconfirmed.clear();
}
