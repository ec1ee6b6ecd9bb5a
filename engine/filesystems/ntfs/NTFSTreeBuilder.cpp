/*
 * Builds the directory tree of an NTFS volume whose boot sector and $MFT can still be read.
 * BuildTree reads the boot sector, or a backup copy of it. BuildExistingVolume then finds record 0
 * of $MFT, or its copy in $MFTMirr, reads the label from record 3 and works out which clusters are
 * in use. ReadFileRecords passes $MFT's runs through a fixed-size chunk, and ProcessChunk turns
 * the folders and unused records in it into record items; live files only add their clusters to
 * the in-use map. The items are put together under a new volume root, and deleted files whose
 * clusters are now in use are marked.
 */
#include "NTFSTreeBuilder.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "FileNode.h"
#include "FileRecordHolder.h"
#include "FileSystemNode.h"
#include "IStorageDevice.h"
#include "MFTFileRecordSet.h"
#include "MFTRecordInfo.h"
#include "NTFSClusterCheck.h"
#include "NTFSDBR.h"
#include "NTFSDirectoryTreeAssembler.h"
#include "NTFSFileProperties.h"
#include "NTFSFileRecord.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSFileRecordItem.h"
#include "NTFSFullFileRecord.h"
#include "NTFSLayout.h"
#include "NTFSRecordMapping.h"
#include "NTFSVolumeLabelReader.h"
#include "ProgressRecord.h"
#include "Veskel.h"

namespace {

const size_t kBootBufferBytes = 4096;
const size_t kMinRecordBufferBytes = 8192;
// Records shorter than this are not tested for being protected system files.
const uint32_t kProtectedTestMinBytes = 1024;
// $Volume, which holds the label.
using ntfs::kVolumeRecordNumber;

typedef std::vector<uint8_t, CEngineAllocator<uint8_t>> CByteBuffer;

// ullCluster x nSectorsPerCluster + ullStart, or NTFS_UNKNOWN_SECTOR when it does not fit.
uint64_t ClusterSector(uint64_t ullCluster, uint32_t nSectorsPerCluster, uint64_t ullStart)
{
    // Refuses any cluster whose sector would overflow or reach the unknown mark. For example,
    // cluster 100 with 8 sectors per cluster and start 2048 gives 100 x 8 + 2048 = 2848.
    if (nSectorsPerCluster == 0 || ullCluster > (NTFS_UNKNOWN_SECTOR - 1 - ullStart) / nSectorsPerCluster)
        return NTFS_UNKNOWN_SECTOR;
    return ullCluster * nSectorsPerCluster + ullStart;
}

uint64_t RunSectors(uint64_t ullLength, uint32_t nSectorsPerCluster)
{
    // Saturates at UINT64_MAX instead of wrapping, so callers that clip against a limit still get
    // a bound they can use.
    return ullLength > UINT64_MAX / nSectorsPerCluster ? UINT64_MAX : ullLength * nSectorsPerCluster;
}

} // namespace

CNTFSTreeBuilder::CNTFSTreeBuilder()
    : m_ullVolumeSectors(0), m_pDevice(nullptr), m_nReserved(0), m_ullMirrCluster(0), m_pRoot(nullptr),
      m_pProgress(nullptr), m_pnCancel(nullptr), m_pCurrentSet(nullptr), m_pLiveClusters(nullptr)
{
}

// Every record set held in m_RecordSets is deleted here; the set being built is freed separately
// by BuildExistingVolume.
CNTFSTreeBuilder::~CNTFSTreeBuilder()
{
    for (CMFTFileRecordSet* pSet : m_RecordSets)
        delete pSet;
}

void CNTFSTreeBuilder::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pnCancel = pnCancel;
}

// The partition runs from ullStartSector to the device's end until the boot sector narrows the
// volume. Returns null when there is no device, no sound boot sector, a zero record size, or no
// tree.
CFileSystemNode* CNTFSTreeBuilder::BuildTree(uint64_t ullStartSector, IStorageDevice* pDevice, int32_t nReserved)
{
    m_pRoot = nullptr;
    m_pDevice = pDevice;
    m_nReserved = nReserved;
    if (pDevice == nullptr)
        return nullptr;
    // A device that cannot tell its size bounds nothing; its reads still fail past the end.
    uint64_t ullTotal = pDevice->GetTotalSectors();
    if (ullTotal == 0)
        ullTotal = UINT64_MAX;
    m_Partition.m_ullStartSector = ullStartSector;
    m_Partition.m_ullSectorCount = ullTotal > ullStartSector ? ullTotal - ullStartSector : 0;
    // One sector per cluster is the working value until the boot sector has been read and gives
    // its own.
    m_Partition.m_bySectorsPerCluster = 1;

    CByteBuffer boot(kBootBufferBytes, 0);
    CNTFSDBR dbr;
    bool bBootOk =
        pDevice->ReadSectors(boot.data(), ullStartSector, 1) && dbr.SetIfValid(boot.data(), STORAGE_UNIT_BYTES);
    // Backups are tried only when the device size is known, because both positions are derived
    // from it. For example, start 2048 with 1000 sectors tries sector 3047 and then sector 2548.
    if (!bBootOk && ullTotal != UINT64_MAX && m_Partition.m_ullSectorCount > 1) {
        // The backup boot sector: the volume's last sector (NTFS counts one sector less than its
        // partition and keeps the copy there), or its middle sector (Windows NT 3.51 and 4).
        const uint64_t aullBackups[] = {ullStartSector + m_Partition.m_ullSectorCount - 1,
                                        ullStartSector + m_Partition.m_ullSectorCount / 2};
        for (uint64_t ullBackup : aullBackups) {
            bBootOk =
                pDevice->ReadSectors(boot.data(), ullBackup, 1) && dbr.SetIfValid(boot.data(), STORAGE_UNIT_BYTES);
            if (bBootOk) {
                LogInfo("NTFS boot sector at sector %" PRIu64
                        " is unreadable or unsound; the backup boot sector at sector %" PRIu64 " is used\n",
                        ullStartSector, ullBackup);
                break;
            }
        }
    }
    if (!bBootOk)
        return nullptr;
    // A zero record size would make every sector-per-record division below meaningless, so the
    // build stops.
    const uint32_t nRecordBytes = dbr.GetFileRecordSize();
    if (nRecordBytes == 0)
        return nullptr;
    m_Partition.m_bySectorsPerCluster = dbr.GetSectorsPerCluster();
    // The volume as its boot sector gives it, as far as the device reaches.
    m_ullVolumeSectors = std::min<uint64_t>(dbr.GetTotalSectors(), m_Partition.m_ullSectorCount);
    m_pRoot = BuildExistingVolume(nRecordBytes, dbr.GetMFTCluster(), dbr.GetMFTMirrCluster());
    return m_pRoot;
}

// Returns a new CMFTRecordInfo owned by the caller, or null when the cluster is out of range, the
// read fails, the record is unsound, or it is not $MFT.
CMFTRecordInfo* CNTFSTreeBuilder::LocateMFT(uint64_t ullCluster, uint32_t nRecordBytes)
{
    const uint32_t nSectorsPerCluster = m_Partition.m_bySectorsPerCluster;
    const uint64_t ullStart = m_Partition.m_ullStartSector;
    const uint64_t ullSector = ClusterSector(ullCluster, nSectorsPerCluster, ullStart);
    const uint32_t nSectorsPerRecord = nRecordBytes / STORAGE_UNIT_BYTES;
    if (ullSector == NTFS_UNKNOWN_SECTOR || nSectorsPerRecord == 0)
        return nullptr;
    // The buffer is at least kMinRecordBufferBytes even for smaller records, while only the
    // record's own sectors are read into it.
    CByteBuffer record(nRecordBytes > kMinRecordBufferBytes ? nRecordBytes : kMinRecordBufferBytes, 0);
    if (!m_pDevice->ReadSectors(record.data(), ullSector, nSectorsPerRecord))
        return nullptr;
    if (!IsValidFileRecord(record.data(), nRecordBytes))
        return nullptr;
    {
        // A $MFT long enough for an attribute list may have its name moved to an extension
        // record (libntfs-3g does so): the record then shows itself as record 0 by its own number.
        const CFileRecordHolder holder(record.data(), nRecordBytes, false);
        const uint8_t* pName = holder.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
        const bool bNamedElsewhere = pName == nullptr && holder.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, 0) != nullptr &&
                                     holder.HasOwnRecordNumber() && holder.GetOwnRecordNumber() == 0;
        // A record that names itself anything other than $MFT is rejected, unless it is the
        // attribute-list case above.
        if (!bNamedElsewhere && (pName == nullptr || !FileNameEquals(pName, u"$MFT")))
            return nullptr;
    }
    CMFTRecordInfo* pInfo = nullptr;
    // With an attribute list, $MFT's data runs may be spread over extension records, so they are
    // gathered from all of them; a failure frees the new object.
    if (HasAttributeList(record.data(), nRecordBytes)) {
        LogInfo("MFT file record has 0x20 attribute, MFT start sector is %" PRIu64 "\n", ullSector);
        pInfo = new CMFTRecordInfo();
        if (!CollectMFTRunsAcrossExtensions(record.data(), nRecordBytes, ullStart, nSectorsPerCluster,
                                            nSectorsPerRecord, m_pDevice, &pInfo->m_Runs)) {
            delete pInfo;
            return nullptr;
        }
    } else {
        pInfo = CreateMFTRecordInfo(record.data(), nRecordBytes, ullSector);
        if (pInfo == nullptr)
            return nullptr;
    }
    // The boot sector, read first, is the authority on this volume's geometry.
    pInfo->m_bySectorsPerCluster = nSectorsPerCluster;
    // The narrowing cast assumes the record size in sectors fits a byte.
    pInfo->m_bySectorsPerRecord = static_cast<uint8_t>(nSectorsPerRecord);
    return pInfo;
}

void CNTFSTreeBuilder::ReadVolumeLabel(const CMFTRecordInfo& mft, uint32_t nRecordBytes, char* pszLabel)
{
    // Record 3 through $MFT's runs: the sixth sector after record 0 only for 1024-byte records
    // in an unfragmented start of $MFT.
    const uint32_t nSectorsPerRecord = nRecordBytes / STORAGE_UNIT_BYTES;
    // The sector is taken from $MFT's runs, so a fragmented $MFT still leads to record 3. An
    // unknown result leaves the label buffer as the caller filled it.
    const uint64_t ullSector = RecordNumberToSector(kVolumeRecordNumber, m_Partition.m_ullStartSector,
                                                    m_Partition.m_bySectorsPerCluster, mft.m_Runs, nSectorsPerRecord);
    if (ullSector == NTFS_UNKNOWN_SECTOR)
        return;
    CByteBuffer record(nRecordBytes, 0);
    if (!m_pDevice->ReadSectors(record.data(), ullSector, nSectorsPerRecord))
        return;
    // If the primary sectors are unreadable, the $MFTMirr copy replaces the buffer before the name
    // is read.
    ReadFromMirror(kVolumeRecordNumber, ullSector, nSectorsPerRecord, record.data());
    GetVolumeNameFromFileRecord(record.data(), nRecordBytes, pszLabel);
}

// Returns true only when it has overwritten pRecord with a fully readable mirror copy; pRecord
// must hold nSectorsPerRecord whole sectors. It uses m_ullMirrCluster, so BuildExistingVolume must
// set that first.
bool CNTFSTreeBuilder::ReadFromMirror(uint64_t ullNumber, uint64_t ullSector, uint32_t nSectorsPerRecord,
                                      uint8_t* pRecord)
{
    // $MFTMirr keeps the first four records ($MFT, $MFTMirr, $LogFile, $Volume).
    if (ullNumber >= 4 || m_pDevice->CountUnreadableSectors(ullSector, nSectorsPerRecord) == 0)
        return false;
    const uint64_t ullMirr =
        ClusterSector(m_ullMirrCluster, m_Partition.m_bySectorsPerCluster, m_Partition.m_ullStartSector);
    // Rejects an unknown mirror position, and any whose last copied sector would pass UINT64_MAX.
    if (ullMirr == NTFS_UNKNOWN_SECTOR || ullMirr > UINT64_MAX - (ullNumber + 1) * nSectorsPerRecord)
        return false;
    // Copies sit in order from the mirror's start. For example, record 3 with 2 sectors per record
    // starts 6 sectors after the mirror's first sector.
    const uint64_t ullCopy = ullMirr + ullNumber * nSectorsPerRecord;
    CByteBuffer copy(static_cast<size_t>(nSectorsPerRecord) * STORAGE_UNIT_BYTES, 0);
    // A copy with unreadable sectors of its own is no better than the original, so it is not used.
    if (!m_pDevice->ReadSectors(copy.data(), ullCopy, nSectorsPerRecord) ||
        m_pDevice->CountUnreadableSectors(ullCopy, nSectorsPerRecord) != 0)
        return false;
    memcpy(pRecord, copy.data(), copy.size());
    LogInfo("NTFS: record %" PRIu64 " of $MFT at sector %" PRIu64
            " is unreadable; its copy in $MFTMirr at sector %" PRIu64 " is used\n",
            ullNumber, ullSector, ullCopy);
    return true;
}

CFileSystemNode* CNTFSTreeBuilder::BuildExistingVolume(uint32_t nRecordBytes, uint64_t ullMFTCluster,
                                                       uint64_t ullMirrCluster)
{
    ResetNTFSLostFilesCounter();
    // Stored before anything reads records, because ReadFromMirror finds $MFTMirr through this
    // field.
    m_ullMirrCluster = ullMirrCluster;
    CMFTRecordInfo* pMFT = LocateMFT(ullMFTCluster, nRecordBytes);
    if (pMFT == nullptr) {
        // The mirror cluster holds a copy of record 0, so LocateMFT can read $MFT's runs from it
        // when the primary is unusable.
        pMFT = LocateMFT(ullMirrCluster, nRecordBytes);
        if (pMFT != nullptr)
            LogInfo("NTFS: record 0 of $MFT at cluster %" PRIu64 " is unreadable or unsound; its copy in $MFTMirr at "
                    "cluster %" PRIu64 " is used\n",
                    ullMFTCluster, ullMirrCluster);
    }
    if (pMFT == nullptr)
        return nullptr;
    // The current set owns every record item ProcessChunk adds, and it is deleted once the tree no
    // longer needs them.
    m_pCurrentSet = new CMFTFileRecordSet(pMFT);

    char szLabel[NTFS_VOLUME_LABEL_BUFFER] = {};
    ReadVolumeLabel(*pMFT, nRecordBytes, szLabel);

    // What the volume uses now, to find the deleted files some of whose clusters other files
    // took: its $Bitmap; where that cannot be read, the clusters of its live files, gathered as
    // the records are read (the tree keeps no live file).
    CNTFSInUseClusters used;
    // The bitmap is sized to whole clusters of the volume; a trailing partial cluster is not
    // counted.
    const uint64_t ullVolumeClusters = m_ullVolumeSectors / m_Partition.m_bySectorsPerCluster;
    if (!used.LoadBitmap(m_pDevice, m_Partition.m_ullStartSector, m_Partition.m_bySectorsPerCluster, pMFT->m_Runs,
                         nRecordBytes / STORAGE_UNIT_BYTES, ullVolumeClusters)) {
        LogInfo("NTFS: $Bitmap cannot be read; the clusters in use are taken from the live files' runs\n");
        // When gathering cannot start, m_pLiveClusters stays null and no live runs are collected.
        if (used.StartGathering(ullVolumeClusters))
            m_pLiveClusters = &used;
    } else if (used.IsIncomplete()) {
        LogInfo("NTFS: some of $Bitmap cannot be read; the live files' runs tell for the clusters it covers\n");
        m_pLiveClusters = &used;
    }
    bool bCancelled = false;
    const uint32_t nKept = ReadFileRecords(*pMFT, nRecordBytes, &bCancelled);
    // Cleared before `used` leaves scope, so ProcessChunk never reaches it afterwards.
    m_pLiveClusters = nullptr;

    if (m_pProgress != nullptr) {
        rvd::ProgressSetTitle(m_pProgress, "Phase 2 of 2");
        rvd::ProgressSetDetail(m_pProgress, "Building directory tree");
        rvd::ProgressSetPercent(m_pProgress, 0);
    }
    // The assembler gets the same progress and cancel flag as the reading phase, and the number of
    // kept records.
    CNTFSDirectoryTreeAssembler assembler(m_pProgress, m_pnCancel, nKept);
    CFileNode* pTemporaryRoot = assembler.Assemble(m_pCurrentSet, m_Partition.m_ullStartSector);

    CFileSystemNode* pRoot =
        CreateNTFSVolumeRoot(m_Partition.m_ullStartSector, m_Partition.m_bySectorsPerCluster, 0, szLabel);
    // The children move from the assembler's temporary root to the volume root that carries the
    // label and geometry.
    MoveNTFSChildren(pTemporaryRoot, pRoot);
    // The items the nodes point to go with the record set.
    ClearNTFSItemLinks(pRoot);
    // A deleted file some of whose clusters the volume uses now holds other files' bytes there.
    if (!bCancelled)
        used.MarkOverwrittenFiles(pRoot);
    // The set and its items are deleted only after ClearNTFSItemLinks, so no node is left pointing
    // at a freed item.
    delete m_pCurrentSet;
    m_pCurrentSet = nullptr;
    delete pMFT;

    // A volume with no recovered entries yields no tree: the root's properties and node are freed
    // and null is returned.
    if (pRoot->GetFirstChild() == nullptr) {
        delete pRoot->GetProperties();
        DestroyFileSystemNode(pRoot);
        return nullptr;
    }
    return pRoot;
}

// Returns how many record items were added to the current set; *pbCancelled tells whether a cancel
// stopped the reading early.
uint32_t CNTFSTreeBuilder::ReadFileRecords(const CMFTRecordInfo& mft, uint32_t nRecordBytes, bool* pbCancelled)
{
    *pbCancelled = false;
    const uint32_t nSectorsPerCluster = m_Partition.m_bySectorsPerCluster;
    const uint64_t ullStart = m_Partition.m_ullStartSector;
    const uint64_t ullDeviceSectors = m_Partition.m_ullStartSector + m_Partition.m_ullSectorCount;
    const uint32_t nSectorsPerRecord = nRecordBytes / STORAGE_UNIT_BYTES;
    if (m_pProgress != nullptr) {
        rvd::ProgressSetTitle(m_pProgress, "Phase 1 of 2");
        rvd::ProgressSetDetail(m_pProgress, "Reading files...");
        rvd::ProgressSetStatus(m_pProgress, 0);
    }
    // $MFT cannot be larger than the volume: a damaged run list that claims more is read only
    // that far.
    const uint64_t ullLimit = m_Partition.m_ullSectorCount;
    uint64_t ullTotalSectors = 0;
    for (const NTFS_RUN* pRun : mft.m_Runs) {
        const uint64_t ullRun = RunSectors(pRun->ullLength, nSectorsPerCluster);
        // Saturating, capped sum of the run sizes. For example, with a limit of 1000 and two
        // 600-sector runs, the total goes 600, then 1000.
        ullTotalSectors = ullRun > ullLimit - ullTotalSectors ? ullLimit : ullTotalSectors + ullRun;
    }
    // Used only for progress. A $MFT smaller than one chunk gives zero, and the percentage is then
    // not updated.
    const uint64_t ullTotalChunks = ullTotalSectors / NTFS_MFT_CHUNK_SECTORS;

    CByteBuffer chunk(static_cast<size_t>(NTFS_MFT_CHUNK_SECTORS) * STORAGE_UNIT_BYTES, 0);
    // Maps each chunk slot to its device sector, because one chunk can gather pieces of several
    // runs.
    uint64_t aullSectors[NTFS_MFT_CHUNK_SECTORS] = {};
    uint32_t nFilled = 0;
    uint64_t ullIndex = 0; // $MFT data sector of the chunk's first sector
    uint64_t ullChunksDone = 0;
    uint32_t nKept = 0;

    // Hands the filled part of the chunk to ProcessChunk, then moves the $MFT index past it so the
    // next chunk starts where this one ended.
    auto flush = [&]() {
        nKept += ProcessChunk(chunk.data(), aullSectors, nFilled, ullIndex, mft, nRecordBytes);
        ullIndex += nFilled;
        nFilled = 0;
    };

    for (const NTFS_RUN* pRun : mft.m_Runs) {
        // Stops at the capped $MFT size even if more runs follow.
        if (ullIndex + nFilled >= ullLimit)
            break;
        uint64_t ullLeft = RunSectors(pRun->ullLength, nSectorsPerCluster);
        // Clips the run to the sectors left under the limit, so the $MFT index never passes it.
        if (ullLeft > ullLimit - ullIndex - nFilled)
            ullLeft = ullLimit - ullIndex - nFilled;
        // A negative LCN marks a sparse run, which has no sectors to read.
        uint64_t ullSector = pRun->llLcn < 0
                                 ? NTFS_UNKNOWN_SECTOR
                                 : ClusterSector(static_cast<uint64_t>(pRun->llLcn), nSectorsPerCluster, ullStart);
        // Only what lies on the device is read; a sparse run or the part of a run past the
        // device's end holds no records, but the record numbers after it still count it.
        uint64_t ullOnDevice = 0;
        if (ullSector != NTFS_UNKNOWN_SECTOR && ullSector < ullDeviceSectors)
            ullOnDevice = ullDeviceSectors - ullSector < ullLeft ? ullDeviceSectors - ullSector : ullLeft;
        while (ullOnDevice > 0) {
            // Each piece is as large as both the run's remaining on-device sectors and the room
            // left in the chunk allow.
            const uint32_t nPiece = static_cast<uint32_t>(
                ullOnDevice < NTFS_MFT_CHUNK_SECTORS - nFilled ? ullOnDevice : NTFS_MFT_CHUNK_SECTORS - nFilled);
            uint8_t* pTarget = chunk.data() + static_cast<size_t>(nFilled) * STORAGE_UNIT_BYTES;
            // A failed read must not leave the records of the previous chunk to be taken again
            // at these sectors.
            if (!m_pDevice->ReadSectors(pTarget, ullSector, nPiece))
                memset(pTarget, 0, static_cast<size_t>(nPiece) * STORAGE_UNIT_BYTES);
            // The first records, unreadable here, from their copies in $MFTMirr.
            const uint64_t ullPieceIndex = ullIndex + nFilled;
            // Only records 0 to 3 have mirror copies, so the loop starts at the first record of
            // the piece and ends before 4. A zero record size starts it at 4, which skips it.
            for (uint64_t ullNumber = nSectorsPerRecord != 0 ? ullPieceIndex / nSectorsPerRecord : 4; ullNumber < 4;
                 ++ullNumber) {
                const uint64_t ullFirst = ullNumber * nSectorsPerRecord;
                // Only records lying wholly inside this piece are replaced. For example, with 2
                // sectors per record, piece index 0 and 8 sectors, records 0 to 3 start at offsets
                // 0, 2, 4 and 6.
                if (ullFirst < ullPieceIndex || ullFirst + nSectorsPerRecord > ullPieceIndex + nPiece)
                    continue;
                ReadFromMirror(ullNumber, ullSector + (ullFirst - ullPieceIndex), nSectorsPerRecord,
                               pTarget + (ullFirst - ullPieceIndex) * STORAGE_UNIT_BYTES);
            }
            for (uint32_t i = 0; i < nPiece; ++i)
                aullSectors[nFilled + i] = ullSector + i;
            nFilled += nPiece;
            ullSector += nPiece;
            ullOnDevice -= nPiece;
            ullLeft -= nPiece;
            // A full chunk is processed at once; progress and the cancel flag are checked only at
            // these chunk boundaries.
            if (nFilled == NTFS_MFT_CHUNK_SECTORS) {
                flush();
                ++ullChunksDone;
                if (m_pProgress != nullptr && ullTotalChunks >= 1) {
                    const uint64_t ullPercent = ullChunksDone * 100 / ullTotalChunks;
                    rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(ullPercent > 100 ? 100 : ullPercent));
                }
                // On cancel, the records already processed stay counted, and a partly filled chunk
                // is not processed.
                if (IsCancelRequested(m_pnCancel)) {
                    *pbCancelled = true;
                    return nKept;
                }
            }
        }
        // Sectors not on the device are skipped in the $MFT index, so later records keep their
        // numbers. The filled part is flushed first, because a chunk must hold contiguous $MFT
        // data.
        if (ullLeft > 0) {
            if (nFilled > 0)
                flush();
            ullIndex += ullLeft;
        }
    }
    // The last, partly filled chunk is processed here.
    if (nFilled > 0)
        flush();
    return nKept;
}

// Adds the clusters of every non-resident $DATA attribute of a live file, including those in
// extension records, to the in-use map. It may be called only while m_pLiveClusters is set.
void CNTFSTreeBuilder::GatherLiveRecord(uint8_t* pRecord, uint32_t nRecordBytes, uint64_t ullSector,
                                        const CMFTRecordInfo& mft)
{
    const uint32_t nSectorsPerCluster = m_Partition.m_bySectorsPerCluster;
    CRecordLocationList* pExtensions =
        CollectExtensionRecords(pRecord, nRecordBytes, ullSector, m_Partition.m_ullStartSector, nSectorsPerCluster,
                                mft.m_Runs, nRecordBytes / STORAGE_UNIT_BYTES, m_pDevice);
    CNTFSFullFileRecord full;
    full.Open(pRecord, nRecordBytes, ullSector, m_pDevice, pExtensions);
    CNTFSRunList runs;
    for (int nIndex = 0;; ++nIndex) {
        NTFS_FOUND_ATTRIBUTE data = {};
        if (!full.FindAttribute(NTFS_ATTR_DATA, nIndex, &data))
            break;
        if (IsAttributeResident(data.pAttr))
            continue;
        int64_t llRealSize = 0;
        uint64_t ullFirstVcn = 0;
        AppendAttributeRuns(data.pAttr, data.nRoom, &llRealSize, &ullFirstVcn, &runs);
    }
    // Sparse runs have a negative LCN and take no clusters, so they are left out.
    for (const NTFS_RUN* pRun : runs)
        if (pRun->llLcn >= 0)
            m_pLiveClusters->AddRun(static_cast<uint64_t>(pRun->llLcn), pRun->ullLength);
    full.Close();
    // The extension list is owned here and freed after the full record is closed.
    delete pExtensions;
}

// Returns how many record items it added. pSectors gives the device sector of each chunk slot, and
// ullFirstIndex is the $MFT data sector of slot 0.
uint32_t CNTFSTreeBuilder::ProcessChunk(uint8_t* pChunk, const uint64_t* pSectors, uint32_t nSectors,
                                        uint64_t ullFirstIndex, const CMFTRecordInfo& mft, uint32_t nRecordBytes)
{
    const uint32_t nSectorsPerRecord = nRecordBytes / STORAGE_UNIT_BYTES;
    const uint32_t nSectorsPerCluster = m_Partition.m_bySectorsPerCluster;
    const uint64_t ullStart = m_Partition.m_ullStartSector;
    uint32_t nKept = 0;
    CNTFSLinkNames linkNames;
    // Records start at whole multiples of the record size in $MFT's data.
    uint32_t h = static_cast<uint32_t>((nSectorsPerRecord - ullFirstIndex % nSectorsPerRecord) % nSectorsPerRecord);
    // Only records lying wholly within the nSectors filled slots are processed.
    for (; h + nSectorsPerRecord <= nSectors; h += nSectorsPerRecord) {
        uint8_t* pRecord = pChunk + static_cast<size_t>(h) * STORAGE_UNIT_BYTES;
        const uint64_t ullNumber = (ullFirstIndex + h) / nSectorsPerRecord;
        // Base records that are folders or not in use; the header fields read here lie before
        // the first fix-up.
        if (!IsFileRecordHeader(pRecord, nRecordBytes) || IsExtensionRecord(pRecord, nRecordBytes))
            continue;
        // A live, non-folder record becomes no item; it only adds its clusters to the in-use map
        // while that map is being gathered.
        if (IsRecordInUse(pRecord, nRecordBytes) && !IsRecordDirectory(pRecord, nRecordBytes)) {
            if (m_pLiveClusters != nullptr)
                GatherLiveRecord(pRecord, nRecordBytes, pSectors[h], mft);
            continue;
        }
        if (nRecordBytes >= kProtectedTestMinBytes) {
            const CFileRecordHolder holder(pRecord, nRecordBytes, false);
            // Records that IsUnlistedSystemFile flags are left out of the tree.
            if (IsUnlistedSystemFile(holder))
                continue;
        }
        // The full record check runs only after the cheap header tests have passed.
        if (!IsValidFileRecord(pRecord, nRecordBytes))
            continue;
        const uint64_t ullSector = pSectors[h];
        CNTFSFileRecordItem* pItem = new CNTFSFileRecordItem();
        if (!pItem->SetFromRecord(pRecord, nRecordBytes, ullSector)) {
            delete pItem;
            continue;
        }
        pItem->m_ullRecordNumber = ullNumber;
        // From here the current set owns the item, so it must not be deleted on the paths below.
        m_pCurrentSet->AddItem(pItem);
        ++nKept;

        // Extension records are collected so that attributes stored outside the base record are
        // seen too.
        CRecordLocationList* pExtensions = CollectExtensionRecords(
            pRecord, nRecordBytes, ullSector, ullStart, nSectorsPerCluster, mft.m_Runs, nSectorsPerRecord, m_pDevice);
        CNTFSFullFileRecord full;
        full.Open(pRecord, nRecordBytes, ullSector, m_pDevice, pExtensions);
        uint64_t ullParent = NTFS_NO_RECORD_NUMBER;
        const uint64_t ullClusterBytes = static_cast<uint64_t>(nSectorsPerCluster) * STORAGE_UNIT_BYTES;
        CNTFSFileProperties* pProperties =
            CreateNTFSFileProperties(ullSector, full, ullClusterBytes, &ullParent, &linkNames);
        if (pProperties != nullptr) {
            CompleteNTFSFileSize(pProperties, nSectorsPerCluster);
            // The properties take the extension list, so it is set to null to keep the delete
            // below from freeing it; without properties it is freed there.
            pProperties->SetRecordExtents(pExtensions);
            pProperties->SetRecordNumber(ullNumber);
            pExtensions = nullptr;
            pItem->m_pProperties = pProperties;
            // A deleted file with several names is listed under each.
            pItem->AddLinks(linkNames);
            // A parent number that SetFromRecord already gave the item is kept; the one from the
            // properties fills it only when none was set.
            if (pItem->m_ullParentNumber == NTFS_NO_RECORD_NUMBER)
                pItem->m_ullParentNumber = ullParent;
        }
        delete pExtensions;
        full.Close();
    }
    return nKept;
}
