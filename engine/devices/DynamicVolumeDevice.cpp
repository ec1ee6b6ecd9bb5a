/*
 * Turns a dynamic volume's description and member extents into a readable sector device. Every
 * ReadSectors begins with BeginRead, which zeroes the buffer and clamps the request to the volume.
 * The kind's layout then splits the request into pieces, and ReadExtent reads each piece from one
 * extent in disk reads of at most 8192 sectors. Mirror members and RAID-5 columns read through
 * ReadDisk with bad sectors reported, so a failed piece can be taken from the other copy or
 * rebuilt from parity. Sectors lost both ways go to AcceptLostSectors, which logs them and applies
 * the bad-sector setting. Extent devices own copies of their extents, and the mirror owns its
 * member devices.
 */
#include "DynamicVolumeDevice.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "DiskDevice.h"
#include "DynamicVolumeNames.h"
#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"
#include "Veskel.h"

namespace {

// Every buffer offset and size below counts this many bytes per sector; the volume's reported
// sector size plays no part in them.
const uint64_t kUnit = STORAGE_UNIT_BYTES;
// Largest read handed to a disk at once: the disk device refuses more than one block of the
// block scan (8192 sectors), and a volume may be read in larger requests than that.
const uint64_t kMaxDiskRead = 8192;

// One stripe to rebuild a stripe that cannot be read, allocated when first needed: most reads
// never need it.
class CStripeBuffer {
public:
    explicit CStripeBuffer(size_t nSize) : m_pData(nullptr), m_nSize(nSize) {}
    ~CStripeBuffer() { FreeBuffer(m_pData); }
    CStripeBuffer(const CStripeBuffer&) = delete;
    CStripeBuffer& operator=(const CStripeBuffer&) = delete;
    // Only the first call allocates; later calls return the same buffer, which the destructor
    // frees, so the pointer must not outlive this object.
    uint8_t* Get()
    {
        if (m_pData == nullptr)
            m_pData = reinterpret_cast<uint8_t*>(AllocBuffer(m_nSize));
        return m_pData;
    }

private:
    uint8_t* m_pData;
    size_t m_nSize;
};

// A physical disk answers bad sectors with zeros and success when the user ignores them; a
// member with a redundant copy must see the failure to turn to that copy.
int ReadDisk(IStorageDevice* pDisk, uint8_t* pBuffer, uint64_t ullStart, uint64_t ullCount, bool bReportBadSectors)
{
    // Only a physical disk device has the reporting read; any other device falls back to its plain
    // ReadSectors.
    if (bReportBadSectors) {
        if (CDiskDevice* pPhysical = dynamic_cast<CDiskDevice*>(pDisk))
            return pPhysical->ReadSectorsReportingBadSectors(pBuffer, ullStart, ullCount);
    }
    return pDisk->ReadSectors(pBuffer, ullStart, ullCount);
}

// The factories decide from this count whether a volume can be read at all; null entries count in
// neither function.
size_t CountExtentsWithDisk(const CLdmExtentList& extents)
{
    size_t nCount = 0;
    for (const LDM_EXTENT* pExtent : extents) {
        if (pExtent != nullptr && pExtent->pDisk != nullptr)
            ++nCount;
    }
    return nCount;
}

size_t CountExtents(const CLdmExtentList& extents)
{
    size_t nCount = 0;
    for (const LDM_EXTENT* pExtent : extents) {
        if (pExtent != nullptr)
            ++nCount;
    }
    return nCount;
}

} // namespace

bool IsSameExtent(const LDM_EXTENT& a, const LDM_EXTENT& b)
{
    // The disk id is compared up to its array size at most, so the comparison never runs past the
    // array; the disks must also be the very same object.
    return a.ullLength == b.ullLength && a.ullDiskStart == b.ullDiskStart && a.ullVolumeOffset == b.ullVolumeOffset &&
           a.pDisk == b.pDisk && strncmp(a.szDiskId, b.szDiskId, sizeof(a.szDiskId)) == 0;
}

// ----- common -----------------------------------------------------------------------------------

CDynamicVolumeDevice::CDynamicVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc) : m_Desc(desc), m_nKind(nKind)
{
    // Forces both names to end within their arrays, since they go on as C strings to the log and
    // to the drive-letter lookup.
    m_Desc.szDiskGroupName[sizeof(m_Desc.szDiskGroupName) - 1] = '\0';
    m_Desc.szVolumeName[sizeof(m_Desc.szVolumeName) - 1] = '\0';
}

// Example with a 1000-sector volume: start 990, count 20 gives 10; start 1000 gives 0 and success;
// start 1001, or any count above 1000, is refused. The buffer is zeroed even for a refused
// request, so a failed read leaves zeros.
bool CDynamicVolumeDevice::BeginRead(void* pBuffer, uint64_t ullStart, uint64_t ullCount, uint64_t* pullCount)
{
    // The caller's buffer holds ullCount units; a count whose byte size cannot even be formed is
    // no buffer at all, and is refused below without touching it.
    if (pBuffer != nullptr && ullCount <= SIZE_MAX / kUnit)
        memset(pBuffer, 0, static_cast<size_t>(ullCount * kUnit));
    const uint64_t ullSize = m_Desc.ullVolumeSectors;
    if (pBuffer == nullptr || ullStart > ullSize || ullCount > ullSize)
        return false;
    *pullCount = std::min(ullCount, ullSize - ullStart);
    return true;
}

bool CDynamicVolumeDevice::AcceptLostSectors(uint64_t ullFirstLost, uint64_t ullLostCount)
{
    // Nothing lost means success, with nothing logged.
    if (ullLostCount == 0)
        return true;
    const bool bIgnore = GetEngineSettings()->m_nBadSectorIgnore != 0;
    LogInfo("DynamicVolume %s: %" PRIu64 " sectors from sector %" PRIu64 " unreadable on every member, %s\n",
            m_Desc.szVolumeName, ullLostCount, ullFirstLost, bIgnore ? "read as zeros" : "not ignored");
    return bIgnore;
}

bool CDynamicVolumeDevice::IsSameVolume(IDynamicDevice* pOther)
{
    // The kinds must match first; then each of this device's extents must be found among the
    // other's. The test runs one way only: the other may have more extents, and a device with no
    // extents matches any device of its kind.
    if (pOther == nullptr || pOther->GetDynamicKind() != m_nKind)
        return false;
    CLdmExtentList theirs;
    pOther->GetMembers(theirs);
    CLdmExtentList mine;
    GetMembers(mine);
    for (const LDM_EXTENT* pMine : mine) {
        bool bFound = false;
        for (const LDM_EXTENT* pTheirs : theirs) {
            if (IsSameExtent(*pMine, *pTheirs)) {
                bFound = true;
                break;
            }
        }
        if (!bFound)
            return false;
    }
    return true;
}

char CDynamicVolumeDevice::GetDriveLetter()
{
    // Found by the volume and disk-group names, not by the extents.
    return GetDriveLetterFromDmVolume(m_Desc.szVolumeName, m_Desc.szDiskGroupName);
}

// ----- devices over extents ---------------------------------------------------------------------

CExtentVolumeDevice::CExtentVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, const CLdmExtentList& extents)
    : CDynamicVolumeDevice(nKind, desc)
{
    // Null entries are dropped, and each extent is copied into memory this device owns. The same
    // pointer goes into both m_Extents and m_Columns, so the destructor frees through m_Extents
    // alone.
    for (const LDM_EXTENT* pExtent : extents) {
        if (pExtent == nullptr)
            continue;
        LDM_EXTENT* pCopy = static_cast<LDM_EXTENT*>(AllocOrRaise(sizeof(LDM_EXTENT)));
        *pCopy = *pExtent;
        // Terminates the copied disk id in case the source filled the whole array.
        pCopy->szDiskId[sizeof(pCopy->szDiskId) - 1] = '\0';
        m_Extents.push_back(pCopy);
        m_Columns.push_back(pCopy);
    }
}

CExtentVolumeDevice::~CExtentVolumeDevice()
{
    for (LDM_EXTENT* pExtent : m_Extents)
        FreeMemory(pExtent);
}

int CExtentVolumeDevice::GetSectorSize()
{
    if (m_Extents.empty() || m_Extents.front()->pDisk == nullptr)
        return 512;
    return m_Extents.front()->pDisk->GetSectorSize();
}

void CExtentVolumeDevice::GetMembers(CLdmExtentList& out)
{
    // Inserting at the front puts this device's extents ahead of whatever out already holds. The
    // pointers are shared, not copied, and are freed with this device.
    out.insert(out.begin(), m_Extents.begin(), m_Extents.end());
}

int CExtentVolumeDevice::ReadExtent(const LDM_EXTENT& extent, uint64_t ullOffset, uint8_t* pBuffer, uint64_t ullCount,
                                    bool bReportBadSectors)
{
    // Sectors of the request that lie inside the extent. Example: length 100, offset 90, count 20
    // gives 10, and the last 10 sectors are zeroed; offset 120 gives 0.
    const uint64_t ullInside = ullOffset < extent.ullLength ? std::min(ullCount, extent.ullLength - ullOffset) : 0;
    if (ullInside < ullCount)
        memset(pBuffer + ullInside * kUnit, 0, static_cast<size_t>((ullCount - ullInside) * kUnit));
    // Nothing falls inside the extent: the buffer is all zeros, and the read counts as success
    // only when the disk is present.
    if (ullInside == 0)
        return extent.pDisk != nullptr ? 1 : 0;
    // ullOffset + ullInside is at most the extent's length; a disk start so large that the
    // extent would wrap round the sector numbers maps to nothing.
    if (extent.pDisk == nullptr || extent.ullDiskStart > UINT64_MAX - (ullOffset + ullInside)) {
        // Zeros and failure, so a redundant caller can turn to another copy or to parity.
        memset(pBuffer, 0, static_cast<size_t>(ullInside * kUnit));
        return 0;
    }
    int nResult = 1;
    // Reads go in pieces of at most kMaxDiskRead. A failed piece fails the result, but later
    // pieces are still read. Example: 20000 sectors go as 8192, 8192 and 3616.
    for (uint64_t ullDone = 0; ullDone < ullInside;) {
        const uint64_t ullPiece = std::min(ullInside - ullDone, kMaxDiskRead);
        if (!ReadDisk(extent.pDisk, pBuffer + ullDone * kUnit, extent.ullDiskStart + ullOffset + ullDone, ullPiece,
                      bReportBadSectors))
            nResult = 0;
        ullDone += ullPiece;
    }
    return nResult;
}

int CSimpleVolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    uint64_t ullCount = 0;
    if (!BeginRead(pBuffer, ullStartSector, ullSectorCount, &ullCount))
        return 0;
    if (m_Extents.empty())
        return 0;
    // Only the first extent is read, at the volume sector itself; its volume offset is not
    // applied.
    const LDM_EXTENT& extent = *m_Extents.front();
    if (extent.pDisk == nullptr)
        return 0;
    // At the very end of the volume a request reads nothing and succeeds, but only when the disk
    // is present.
    if (ullCount == 0)
        return 1;
    return ReadExtent(extent, ullStartSector, static_cast<uint8_t*>(pBuffer), ullCount, IsRedundant());
}

int CSpannedVolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    uint64_t ullRemaining = 0;
    if (!BeginRead(pBuffer, ullStartSector, ullSectorCount, &ullRemaining))
        return 0;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t ullPos = ullStartSector;
    bool bFailed = false;
    // Each extent is taken at most once, in list order, and only when it holds the current
    // position. Example with extents at 0 (100 sectors) and 100 (200 sectors): start 90, count 20
    // reads 10 sectors from the first at offset 90, then 10 from the second at offset 0.
    for (const LDM_EXTENT* pExtent : m_Extents) {
        if (ullRemaining == 0)
            break;
        if (ullPos < pExtent->ullVolumeOffset || ullPos - pExtent->ullVolumeOffset >= pExtent->ullLength)
            continue;
        const uint64_t ullInExtent = ullPos - pExtent->ullVolumeOffset;
        const uint64_t ullCount = std::min(ullRemaining, pExtent->ullLength - ullInExtent);
        if (!ReadExtent(*pExtent, ullInExtent, pOut, ullCount, IsRedundant()))
            bFailed = true;
        ullPos += ullCount;
        ullRemaining -= ullCount;
        pOut += ullCount * kUnit;
    }
    // Part of the request fell in a gap, or in an extent listed out of order.
    if (ullRemaining != 0)
        return 0;
    // A failed disk read fails only a mirror member, so that its mirror asks the other copy; a
    // volume of its own returns the zeros as success.
    return bFailed && IsMirrorMember() ? 0 : 1;
}

int CStripedVolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    uint64_t ullRemaining = 0;
    if (!BeginRead(pBuffer, ullStartSector, ullSectorCount, &ullRemaining))
        return 0;
    const uint64_t ullColumns = m_Columns.size();
    // With no columns, there is nothing to deal stripes to, and the modulo below would divide by
    // zero.
    if (ullColumns == 0)
        return 0;
    const uint64_t ullStripe = static_cast<uint64_t>(m_nStripeSectors);
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t ullPos = ullStartSector;
    bool bFailed = false;
    while (ullRemaining > 0) {
        // Example with 3 columns: position 1000 is stripe 7 (1000 / 128), row 2, column 1, and 104
        // sectors into the stripe. So at most 24 sectors come from this piece, at sector 2 * 128 +
        // 104 = 360 of the column.
        const uint64_t ullStripeNo = ullPos / ullStripe;
        const uint64_t ullRow = ullStripeNo / ullColumns;
        const LDM_EXTENT& extent = *m_Columns[static_cast<size_t>(ullStripeNo % ullColumns)];
        const uint64_t ullInStripe = ullPos % ullStripe;
        const uint64_t ullCount = std::min(ullRemaining, ullStripe - ullInStripe);
        const uint64_t ullInColumn = ullRow * ullStripe + ullInStripe;
        // A column that claims to begin further into the volume than this row has nothing here.
        if (ullInColumn < extent.ullVolumeOffset ||
            !ReadExtent(extent, ullInColumn - extent.ullVolumeOffset, pOut, ullCount, IsRedundant()))
            bFailed = true;
        ullPos += ullCount;
        ullRemaining -= ullCount;
        pOut += ullCount * kUnit;
    }
    return bFailed && IsMirrorMember() ? 0 : 1;
}

int CRaid5VolumeDevice::ReadColumn(size_t nColumn, uint64_t ullRow, uint64_t ullInStripe, uint8_t* pBuffer,
                                   uint64_t ullCount)
{
    const LDM_EXTENT& extent = *m_Columns[nColumn];
    const uint64_t ullInColumn = ullRow * static_cast<uint64_t>(m_nStripeSectors) + ullInStripe;
    // A column that starts past this row gives zeros and failure, so the caller rebuilds the
    // stripe from the other columns.
    if (ullInColumn < extent.ullVolumeOffset) {
        memset(pBuffer, 0, static_cast<size_t>(ullCount * kUnit));
        return 0;
    }
    return ReadExtent(extent, ullInColumn - extent.ullVolumeOffset, pBuffer, ullCount, IsRedundant());
}

int CRaid5VolumeDevice::RebuildColumn(size_t nColumn, uint64_t ullRow, uint64_t ullInStripe, uint8_t* pBuffer,
                                      uint64_t ullCount, uint8_t* pScratch)
{
    // Every other column of the row, parity included, exclusive-ored together gives back the
    // stripe that could not be read.
    const size_t nBytes = static_cast<size_t>(ullCount * kUnit);
    // Zero is the starting value of the exclusive-or.
    memset(pBuffer, 0, nBytes);
    for (size_t nOther = 0; nOther < m_Columns.size(); ++nOther) {
        if (nOther == nColumn)
            continue;
        // pScratch must hold ullCount sectors; one stripe always does, because a piece never
        // crosses a stripe. A second column that cannot be read leaves nothing to rebuild from.
        if (!ReadColumn(nOther, ullRow, ullInStripe, pScratch, ullCount)) {
            // Clears the partial result, so the caller finds zeros rather than a half-built
            // stripe.
            memset(pBuffer, 0, nBytes);
            return 0;
        }
        for (size_t i = 0; i < nBytes; ++i)
            pBuffer[i] ^= pScratch[i];
    }
    return 1;
}

int CRaid5VolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    uint64_t ullRemaining = 0;
    if (!BeginRead(pBuffer, ullStartSector, ullSectorCount, &ullRemaining))
        return 0;
    // With fewer than three columns a row has no room for parity and two data stripes (and the
    // row arithmetic below would divide by zero).
    const uint64_t ullColumns = m_Columns.size();
    if (ullColumns < RAID5_MIN_COLUMNS)
        return 0;
    const uint64_t ullStripe = static_cast<uint64_t>(m_nStripeSectors);
    const uint64_t ullRowData = (ullColumns - 1) * ullStripe;
    // One stripe is enough for any piece; it is allocated only on the first rebuild.
    CStripeBuffer scratch(static_cast<size_t>(ullStripe * kUnit));
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t ullPos = ullStartSector;
    while (ullRemaining > 0) {
        // Example with 4 columns: a row holds 3 * 128 = 384 data sectors, so position 1000 is in
        // row 2. Parity sits in column 4 - 1 - 2 = 1. Stripe 7 is data stripe 7 % 3 = 1 of its
        // row, which lands in column (1 + 1 + 1) % 4 = 3, 104 sectors into the stripe.
        const uint64_t ullRow = ullPos / ullRowData;
        const uint64_t ullParity = ullColumns - 1 - ullRow % ullColumns;
        const uint64_t ullDataStripe = (ullPos / ullStripe) % (ullColumns - 1);
        const size_t nColumn = static_cast<size_t>((ullParity + 1 + ullDataStripe) % ullColumns);
        const uint64_t ullInStripe = ullPos % ullStripe;
        const uint64_t ullCount = std::min(ullRemaining, ullStripe - ullInStripe);
        const size_t nBytes = static_cast<size_t>(ullCount * kUnit);

        // The rebuild runs only when the plain read fails, and it zeroes pOut before it
        // exclusive-ors, so whatever the failed read left there is overwritten.
        if (!ReadColumn(nColumn, ullRow, ullInStripe, pOut, ullCount) &&
            !RebuildColumn(nColumn, ullRow, ullInStripe, pOut, ullCount, scratch.Get())) {
            // Bad sectors on two columns within one piece need not lie at the same sectors:
            // one sector at a time, each is read or rebuilt on its own.
            uint64_t ullFirstLost = 0;
            uint64_t ullLost = 0;
            for (uint64_t i = 0; i < ullCount; ++i) {
                uint8_t* pSector = pOut + i * kUnit;
                if (ReadColumn(nColumn, ullRow, ullInStripe + i, pSector, 1) ||
                    RebuildColumn(nColumn, ullRow, ullInStripe + i, pSector, 1, scratch.Get()))
                    continue;
                // Counts lost sectors and remembers the volume sector of the first for the log. A
                // lost sector stays zero from its failed rebuild.
                if (ullLost++ == 0)
                    ullFirstLost = ullPos + i;
            }
            // Without ignoring, the read ends here; the sectors after the piece stay zero.
            if (!AcceptLostSectors(ullFirstLost, ullLost))
                return 0;
        }
        ullPos += ullCount;
        ullRemaining -= ullCount;
        pOut += nBytes;
    }
    return 1;
}

// ----- mirror -----------------------------------------------------------------------------------

CMirrorVolumeDevice::CMirrorVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, IDynamicDevice* pFirst,
                                         IDynamicDevice* pSecond)
    : CDynamicVolumeDevice(nKind, desc), m_nChunkSectors(MIRROR_CHUNK_SECTORS)
{
    // A mirror may run on a single member.
    if (pFirst != nullptr)
        m_Members.push_back(pFirst);
    if (pSecond != nullptr)
        m_Members.push_back(pSecond);
}

CMirrorVolumeDevice::~CMirrorVolumeDevice()
{
    // The mirror deletes its members along with itself, and the extents they own go with them.
    for (IDynamicDevice* pMember : m_Members)
        delete pMember;
}

int CMirrorVolumeDevice::GetSectorSize()
{
    return m_Members.empty() ? 512 : m_Members.front()->GetSectorSize();
}

void CMirrorVolumeDevice::GetMembers(CLdmExtentList& out)
{
    // splice moves each member's list nodes into out without copying. Since each member inserts
    // into an empty list, its order is kept, and the members follow one another in turn.
    for (IDynamicDevice* pMember : m_Members) {
        CLdmExtentList member;
        pMember->GetMembers(member);
        out.splice(out.end(), member);
    }
}

int CMirrorVolumeDevice::ReadSectors(void* pBuffer, uint64_t ullStartSector, uint64_t ullSectorCount)
{
    uint64_t ullRemaining = 0;
    if (!BeginRead(pBuffer, ullStartSector, ullSectorCount, &ullRemaining))
        return 0;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t ullPos = ullStartSector;
    bool bFailed = false;
    while (ullRemaining > 0) {
        // Pieces of m_nChunkSectors each; example: 200 sectors go as 63, 63, 63 and 11.
        const uint64_t ullCount = std::min(ullRemaining, static_cast<uint64_t>(m_nChunkSectors));
        bool bRead = false;
        for (IDynamicDevice* pMember : m_Members) {
            // Members are numbered like the mirror, from volume sector 0, and each clamps and
            // zeroes on its own. If a member fails, the next member's read replaces whatever it
            // left.
            if (pMember->ReadSectors(pOut, ullPos, ullCount)) {
                bRead = true;
                break;
            }
        }
        if (!bRead) {
            // Some sector of the piece is bad on every member that was asked for the whole
            // piece; one sector at a time, each comes from whichever member still has it.
            uint64_t ullFirstLost = 0;
            uint64_t ullLost = 0;
            for (uint64_t i = 0; i < ullCount; ++i) {
                uint8_t* pSector = pOut + i * kUnit;
                bool bSector = false;
                for (IDynamicDevice* pMember : m_Members) {
                    if (pMember->ReadSectors(pSector, ullPos + i, 1)) {
                        bSector = true;
                        break;
                    }
                }
                if (!bSector) {
                    // Clears whatever a failed member left in this sector.
                    memset(pSector, 0, kUnit);
                    if (ullLost++ == 0)
                        ullFirstLost = ullPos + i;
                }
            }
            // Without ignoring, the rest is still read: the caller gets every sector there is.
            if (!AcceptLostSectors(ullFirstLost, ullLost))
                bFailed = true;
        }
        ullPos += ullCount;
        ullRemaining -= ullCount;
        pOut += ullCount * kUnit;
    }
    // 0 when any piece lost sectors that were not ignored, though every sector that could be read
    // is still in the buffer.
    return bFailed ? 0 : 1;
}

// ----- factories --------------------------------------------------------------------------------

IDynamicDevice* CreateSimpleVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, const CLdmExtentList& extents)
{
    if (CountExtentsWithDisk(extents) != 1)
        return nullptr;
    return new CSimpleVolumeDevice(nKind, desc, extents);
}

IDynamicDevice* CreateSpannedVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, const CLdmExtentList& extents)
{
    if (CountExtentsWithDisk(extents) == 0)
        return nullptr;
    return new CSpannedVolumeDevice(nKind, desc, extents);
}

IDynamicDevice* CreateStripedVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, const CLdmExtentList& extents)
{
    if (CountExtentsWithDisk(extents) == 0)
        return nullptr;
    return new CStripedVolumeDevice(nKind, desc, extents);
}

IDynamicDevice* CreateRaid5VolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, const CLdmExtentList& extents)
{
    const size_t nExtents = CountExtents(extents);
    const size_t nWithDisk = CountExtentsWithDisk(extents);
    // Parity rebuilds one missing column; two missing leave nothing to rebuild from.
    if (nExtents < RAID5_MIN_COLUMNS || nWithDisk + 1 < nExtents)
        return nullptr;
    return new CRaid5VolumeDevice(nKind, desc, extents);
}

IDynamicDevice* CreateMirrorVolumeDevice(int nKind, const DYNAMIC_VOLUME_DESC& desc, IDynamicDevice* pFirst,
                                         IDynamicDevice* pSecond)
{
    // Only the case where both members are missing is refused; one member is enough.
    if (pFirst == nullptr && pSecond == nullptr)
        return nullptr;
    return new CMirrorVolumeDevice(nKind, desc, pFirst, pSecond);
}
