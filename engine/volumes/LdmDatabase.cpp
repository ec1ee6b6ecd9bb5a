/*
 * Turns the raw database area of an LDM member disk into linked volume, component, partition and
 * disk records. AssembleVblkRecords first stitches 128-byte VBLK blocks into whole records. The
 * ParseVblk functions then read each record's fields through CVblkFieldReader, which bounds every
 * read by the record's data and remembers any overrun. CLdmDatabase::Load runs both steps and
 * finally Link, which wires the parsed records together by id. Because linking stores pointers
 * into the database's own vectors, it must run only after all records are pushed, and the vectors
 * must not change size afterwards.
 */
#include "LdmDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "PartitionTableLayout.h"

namespace {

// Copies a text field of nField bytes (NUL-padded, or filling the field) into a NUL-terminated
// buffer, cut to fit.
void CopyTextField(const uint8_t* pField, size_t nField, char* pszOut, size_t nOutSize)
{
    // Counts up to the first NUL or the field's end, whichever comes first; the cut to nOutSize -
    // 1 leaves room for the terminator. Example: an 8-byte field holding ABCDEFGH with no NUL,
    // copied into a 5-byte buffer, yields ABCD.
    size_t nLength = 0;
    while (nLength < nField && pField[nLength] != 0)
        ++nLength;
    nLength = std::min(nLength, nOutSize - 1);
    memcpy(pszOut, pField, nLength);
    // Zeroes the rest of the buffer, which also writes the terminator.
    memset(pszOut + nLength, 0, nOutSize - nLength);
}

bool IsVblk(const uint8_t* pBlock)
{
    // Its only caller passes whole 128-byte blocks, so the four bytes compared lie inside the
    // block.
    return memcmp(pBlock, "VBLK", 4) == 0;
}

} // namespace

bool ReadLdmPrivateHeader(const uint8_t* pData, size_t nSize, LDM_PRIVATE_HEADER* pHeader)
{
    // Zeroed before any check so a false return leaves empty texts and zero sector numbers.
    memset(pHeader, 0, sizeof(*pHeader));
    // A whole storage unit is required before any field is read.
    if (pData == nullptr || nSize < STORAGE_UNIT_BYTES || memcmp(pData, "PRIVHEAD", 8) != 0)
        return false;
    CopyTextField(pData + ldm::privhead::kDiskId, ldm::privhead::kDiskIdBytes, pHeader->szDiskId,
                  sizeof(pHeader->szDiskId));
    CopyTextField(pData + ldm::privhead::kGroupName, ldm::privhead::kGroupNameBytes, pHeader->szDiskGroupName,
                  sizeof(pHeader->szDiskGroupName));
    // Unlike the GPT fields, these sector numbers are big-endian.
    pHeader->ullLogicalDiskStart = rvd::LoadBE64(pData + ldm::privhead::kLogicalDiskStart);
    pHeader->ullDatabaseStart = rvd::LoadBE64(pData + ldm::privhead::kDatabaseStart);
    return true;
}

uint64_t LdmDatabaseAreaSectors(uint64_t ullDiskSectors, uint64_t ullStart)
{
    // A start at or past the end leaves nothing to read.
    if (ullStart >= ullDiskSectors)
        return 0;
    const uint64_t ullRoom = ullDiskSectors - ullStart;
    // The last two sectors of the disk are kept out of the read. Example: a 3000-sector disk with
    // its database at 2000 has room 1000 and gives 998; a 10000-sector disk with the same start
    // gives the cap of 2048; room of 2 or less gives 0.
    if (ullRoom <= 2)
        return 0;
    return std::min(ullRoom - 2, LDM_DATABASE_SECTORS);
}

// ----- record assembly --------------------------------------------------------------------------

void AssembleVblkRecords(const uint8_t* pArea, size_t nSize, CVblkRecordList& out)
{
    // A block is remembered only by its group and its index in the area, so the loops below
    // re-derive its address from the index.
    struct BLOCK_REF {
        uint32_t nGroup;
        size_t nBlock;
    };
    typedef std::vector<BLOCK_REF, CEngineAllocator<BLOCK_REF>> CBlockRefs;
    CBlockRefs firsts;
    CBlockRefs continuations;
    // A trailing part shorter than a block is ignored, and a null area gives no blocks at all.
    const size_t nBlocks = pArea != nullptr ? nSize / VBLK_BLOCK_BYTES : 0;
    for (size_t nBlock = 0; nBlock < nBlocks; ++nBlock) {
        const uint8_t* pBlock = pArea + nBlock * VBLK_BLOCK_BYTES;
        if (!IsVblk(pBlock))
            continue;
        const uint32_t nGroup = rvd::LoadBE32(pBlock + ldm::vblk::kGroup);
        const uint16_t nNumber = rvd::LoadBE16(pBlock + ldm::vblk::kRecordNumber);
        const uint16_t nCount = rvd::LoadBE16(pBlock + ldm::vblk::kBlockCount);
        // Blocks of group 0 join no record.
        if (nGroup == 0)
            continue;
        // Number 0 with a nonzero count starts a record; a nonzero number with a count above 1
        // continues one; any other mix, such as number 0 with count 0, is dropped.
        if (nCount != 0 && nNumber == 0)
            firsts.push_back({nGroup, nBlock});
        else if (nCount > 1 && nNumber != 0)
            continuations.push_back({nGroup, nBlock});
    }
    // Orders by group only, so stable_sort keeps ties in area order and lower_bound and
    // equal_range find a group's whole run.
    auto byGroup = [](const BLOCK_REF& a, const BLOCK_REF& b) { return a.nGroup < b.nGroup; };
    // Grouped, each group's blocks still in area order.
    std::stable_sort(continuations.begin(), continuations.end(), byGroup);

    // A group stands for one record. A second first block of a group met earlier would claim the
    // same further blocks again; it is left out.
    CBlockRefs seen(firsts);
    // The stable sort keeps area order within a group, so lower_bound below lands on the group's
    // first block in the area.
    std::stable_sort(seen.begin(), seen.end(), byGroup);

    std::vector<size_t, CEngineAllocator<size_t>> used;
    for (const BLOCK_REF& first : firsts) {
        // The result is never the end: first itself is in seen, so its group has an entry.
        const auto earliest = std::lower_bound(seen.begin(), seen.end(), first, byGroup);
        // Only the earliest first block of a group is assembled; any later one with the same group
        // is skipped.
        if (earliest->nBlock != first.nBlock)
            continue;
        const uint8_t* pBlock = pArea + first.nBlock * VBLK_BLOCK_BYTES;
        // The count is at least 1 here, since first blocks were taken only with a nonzero count,
        // so count - 1 below cannot wrap.
        const uint64_t ullCount = rvd::LoadBE16(pBlock + ldm::vblk::kBlockCount);
        // Example: a count of 3 allows at most 104 + 2 × 112 = 328 data bytes, so a length of 329
        // drops the record.
        const uint64_t ullLength = rvd::LoadBE32(pBlock + ldm::vblk::kDataLength);
        // A record's data fills at most its first block and every further block.
        if (ullLength > VBLK_FIRST_DATA_BYTES + (ullCount - 1) * VBLK_NEXT_DATA_BYTES)
            continue;

        // used is reused for each record and holds the area indexes of this record's continuation
        // blocks, in the order their data is appended.
        used.clear();
        // Continuations are sought only when the data spills past the first block; a record whose
        // data fits in 104 bytes is kept even when its count is larger.
        if (ullCount > 1 && ullLength > VBLK_FIRST_DATA_BYTES) {
            uint64_t ullRemaining = ullLength - VBLK_FIRST_DATA_BYTES;
            uint64_t ullNext = 1;
            // The continuation run of this group, already in area order.
            auto range = std::equal_range(continuations.begin(), continuations.end(), first, byGroup);
            for (auto it = range.first; it != range.second && ullRemaining > 0; ++it) {
                const uint8_t* pNext = pArea + it->nBlock * VBLK_BLOCK_BYTES;
                // Blocks must follow as 1, 2, 3 and so on; one carrying any other number,
                // including a repeat of a number already taken, is passed over.
                if (rvd::LoadBE16(pNext + ldm::vblk::kRecordNumber) != ullNext)
                    continue;
                used.push_back(it->nBlock);
                // Example: length 300 leaves 196 after the first block; block 1 takes 112, leaving
                // 84; block 2 takes 84, leaving 0; ullNext ends at 3.
                ullRemaining -= std::min<uint64_t>(ullRemaining, VBLK_NEXT_DATA_BYTES);
                ++ullNext;
            }
            // The data must be used up exactly as the count's last block is taken. In the example,
            // count 3 passes, while count 4 with the same length stops at ullNext 3 and drops the
            // record, as does a missing block 2.
            if (ullRemaining > 0 || ullNext != ullCount)
                continue;
        }

        VBLK_RECORD record;
        record.nGroup = first.nGroup;
        record.byFlags = pBlock[ldm::vblk::kFlags];
        record.byType = pBlock[ldm::vblk::kType];
        record.nDataLength = static_cast<uint32_t>(ullLength);
        // Sized to header plus data, so the copies below never run past the data length.
        record.bytes.assign(static_cast<size_t>(VBLK_HEADER_BYTES + ullLength), 0);
        // At most the whole first block is copied: its 24 header bytes and up to 104 data bytes.
        memcpy(record.bytes.data(), pBlock, std::min<size_t>(record.bytes.size(), VBLK_BLOCK_BYTES));
        // Continuation data starts right after the first block's 128 bytes; each further block
        // gives its bytes from offset 16, and the last one gives only what is left.
        size_t nPos = VBLK_BLOCK_BYTES;
        for (size_t nBlock : used) {
            const size_t nTake = std::min(VBLK_NEXT_DATA_BYTES, record.bytes.size() - nPos);
            memcpy(record.bytes.data() + nPos, pArea + nBlock * VBLK_BLOCK_BYTES + VBLK_NEXT_DATA_OFFSET, nTake);
            nPos += nTake;
        }
        out.push_back(std::move(record));
    }
}

// ----- fields -----------------------------------------------------------------------------------

bool CVblkFieldReader::Take(size_t nCount)
{
    // Once set, the overrun flag stays set and every later read fails. m_nPos never passes
    // m_nSize, so the subtraction cannot wrap. Take only checks; each caller advances the position
    // itself.
    if (m_bOverrun || nCount > m_nSize - m_nPos) {
        m_bOverrun = true;
        return false;
    }
    return true;
}

uint64_t CVblkFieldReader::VarNumber()
{
    if (!Take(1))
        return UINT64_MAX;
    // The length byte is now known to lie inside the data, so m_nSize - m_nPos - 1 below cannot
    // wrap.
    const size_t nLength = m_pData[m_nPos];
    // A bad length is not an overrun: only the length byte is consumed and parsing goes on, with
    // all-ones as the value.
    if (nLength == 0 || nLength > 64 || nLength > m_nSize - m_nPos - 1) {
        ++m_nPos;
        return UINT64_MAX;
    }
    uint64_t ullValue = 0;
    // Each byte shifts in from the right, and with more than 8 bytes the earlier ones fall off the
    // top. Example: length 2 with bytes 01 00 gives 256 and advances the position by 3.
    for (size_t i = 1; i <= nLength; ++i)
        ullValue = (ullValue << 8) | m_pData[m_nPos + i];
    m_nPos += 1 + nLength;
    return ullValue;
}

void CVblkFieldReader::VarString(char* pszOut, size_t nOutSize)
{
    // Cleared first so every early return leaves an empty, terminated string.
    memset(pszOut, 0, nOutSize);
    if (!Take(1))
        return;
    const size_t nLength = m_pData[m_nPos];
    if (nLength == 0 || nLength > m_nSize - m_nPos - 1) {
        ++m_nPos;
        return;
    }
    // The terminator comes from the memset. The position still moves past the full stored length,
    // so a cut string does not shift the fields that follow.
    memcpy(pszOut, m_pData + m_nPos + 1, std::min(nLength, nOutSize - 1));
    m_nPos += 1 + nLength;
}

uint8_t CVblkFieldReader::Byte()
{
    // On overrun returns 0 without moving, as U64 does below.
    if (!Take(1))
        return 0;
    return m_pData[m_nPos++];
}

uint64_t CVblkFieldReader::U64()
{
    if (!Take(8))
        return 0;
    const uint64_t ullValue = rvd::LoadBE64(m_pData + m_nPos);
    m_nPos += 8;
    return ullValue;
}

void CVblkFieldReader::Bytes(uint8_t* pOut, size_t nCount)
{
    // A failed read fills the output with zeros, so the caller never sees stale bytes.
    if (!Take(nCount)) {
        memset(pOut, 0, nCount);
        return;
    }
    memcpy(pOut, m_pData + m_nPos, nCount);
    m_nPos += nCount;
}

void CVblkFieldReader::Skip(size_t nCount)
{
    // A skip past the end sets the overrun flag and leaves the position where it was.
    if (Take(nCount))
        m_nPos += nCount;
}

// ----- records ----------------------------------------------------------------------------------

namespace {

CVblkFieldReader RecordData(const VBLK_RECORD& record)
{
    // The assembler sizes every record to its header and data; a record made otherwise is read
    // no further than it reaches.
    const size_t nData = record.bytes.size() > VBLK_HEADER_BYTES ? record.bytes.size() - VBLK_HEADER_BYTES : 0;
    // Starts at the data after the 24 header bytes and is bounded by the smaller of the stored
    // data and nDataLength. With no data, the reader has size 0, so every field read overruns.
    return CVblkFieldReader(record.bytes.data() + (nData > 0 ? VBLK_HEADER_BYTES : 0),
                            std::min<size_t>(nData, record.nDataLength));
}

} // namespace

bool ParseVblkVolume(const VBLK_RECORD& record, LDM_VOLUME_RECORD* pVolume)
{
    // Fields are read in their fixed on-disk order; a misread length shifts every later field,
    // which the final check catches only when reading passes the end.
    CVblkFieldReader reader = RecordData(record);
    pVolume->ullId = reader.VarNumber();
    reader.VarString(pVolume->szName, sizeof(pVolume->szName));
    reader.VarString(pVolume->szTypeText, sizeof(pVolume->szTypeText));
    // A length-prefixed text: a single 0 in the databases the format was first read from, a
    // number text such as "8000000000000000" in others. Skipped by its length either way.
    char szUnused[LDM_VOLUME_NAME_CHARS];
    reader.VarString(szUnused, sizeof(szUnused));
    reader.Skip(14); // volume state
    pVolume->byVolumeType = reader.Byte();
    reader.Skip(6); // unknown, volume number, zeros, flags
    pVolume->ullChildren = reader.VarNumber();
    reader.Skip(16); // commit id, object id
    pVolume->ullSectors = reader.VarNumber();
    reader.Skip(4);
    pVolume->byPartitionType = reader.Byte();
    // The 16 volume GUID bytes, which AddVolume uses to look up a drive letter.
    reader.Bytes(pVolume->aGuid, sizeof(pVolume->aGuid));
    memset(pVolume->szHint, 0, sizeof(pVolume->szHint));
    // The hint string is read only when the flags byte equals this exact value; otherwise szHint
    // stays empty.
    if (record.byFlags == ldm::vblk::kVolumeFlagHint)
        reader.VarString(pVolume->szHint, sizeof(pVolume->szHint));
    // A bad VarNumber length gives all-ones but does not set the overrun flag by itself, so such a
    // record can still pass.
    return !reader.Overrun();
}

bool ParseVblkComponent(const VBLK_RECORD& record, LDM_COMPONENT_RECORD* pComponent)
{
    CVblkFieldReader reader = RecordData(record);
    pComponent->ullId = reader.VarNumber();
    reader.VarString(pComponent->szName, sizeof(pComponent->szName));
    reader.VarString(pComponent->szState, sizeof(pComponent->szState));
    pComponent->byType = reader.Byte();
    reader.Skip(4);
    pComponent->ullChildren = reader.VarNumber();
    reader.Skip(16); // log commit id, zeros
    pComponent->ullParentId = reader.VarNumber();
    // Defaults for records that carry no stripe fields.
    pComponent->ullStripeSectors = 0;
    pComponent->ullColumns = 0;
    // Stripe size and column count follow one skipped byte, and only when the flags byte has this
    // exact value.
    if (record.byFlags == ldm::vblk::kComponentFlagStripe) {
        reader.Skip(1);
        pComponent->ullStripeSectors = reader.VarNumber();
        pComponent->ullColumns = reader.VarNumber();
    }
    return !reader.Overrun();
}

bool ParseVblkPartition(const VBLK_RECORD& record, LDM_PARTITION_RECORD* pPartition)
{
    CVblkFieldReader reader = RecordData(record);
    pPartition->ullId = reader.VarNumber();
    reader.VarString(pPartition->szName, sizeof(pPartition->szName));
    reader.Skip(12); // zeros, log commit id
    // Start and volume offset are fixed 8-byte big-endian numbers, not variable-length ones.
    pPartition->ullStart = reader.U64();
    pPartition->ullVolumeOffset = reader.U64();
    pPartition->ullSectors = reader.VarNumber();
    pPartition->ullParentId = reader.VarNumber();
    pPartition->ullDiskId = reader.VarNumber();
    pPartition->ullIndex = 0;
    // Either of the two flag values carries the index. Otherwise it is 0, which also sorts the
    // extent first among equal offsets in LdmExtentBefore.
    if (record.byFlags == ldm::vblk::kPartitionFlagIndex || record.byFlags == ldm::vblk::kPartitionFlagIndexAlt)
        pPartition->ullIndex = reader.VarNumber();
    // Left null here; Link fills it from the disk records.
    pPartition->pDisk = nullptr;
    return !reader.Overrun();
}

bool ParseVblkDisk(const VBLK_RECORD& record, LDM_DISK_RECORD* pDisk)
{
    CVblkFieldReader reader = RecordData(record);
    pDisk->ullId = reader.VarNumber();
    reader.VarString(pDisk->szName, sizeof(pDisk->szName));
    // Raw-id records carry no second name, so it is cleared up front.
    memset(pDisk->szSecondName, 0, sizeof(pDisk->szSecondName));
    if (record.byType == VBLK_TYPE_DISK_RAW_ID) {
        // The 16 bytes written out in stored order in the GUID text form of the private header,
        // so that the member disk is found by the same text comparison.
        uint8_t aId[16];
        reader.Bytes(aId, sizeof(aId));
        snprintf(pDisk->szDiskId, sizeof(pDisk->szDiskId),
                 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", aId[0], aId[1], aId[2], aId[3],
                 aId[4], aId[5], aId[6], aId[7], aId[8], aId[9], aId[10], aId[11], aId[12], aId[13], aId[14], aId[15]);
    } else {
        // Text-id records store the GUID text and then a second name, as two length-prefixed
        // strings.
        reader.VarString(pDisk->szDiskId, sizeof(pDisk->szDiskId));
        reader.VarString(pDisk->szSecondName, sizeof(pDisk->szSecondName));
    }
    return !reader.Overrun();
}

// ----- the database -----------------------------------------------------------------------------

void CLdmDatabase::Load(const uint8_t* pArea, size_t nSize)
{
    // Held records are dropped first: Link points into these vectors, and old entries would
    // otherwise mix with the new ones.
    m_Volumes.clear();
    m_Components.clear();
    m_Partitions.clear();
    m_Disks.clear();

    CVblkRecordList records;
    // records lives only for this call; the parsed records below hold their own copies of the
    // fields.
    AssembleVblkRecords(pArea, nSize, records);
    for (const VBLK_RECORD& record : records) {
        switch (record.byType) {
        // Volume and component records are moved, together with their still-empty lists; partition
        // and disk records hold no lists and are copied.
        case VBLK_TYPE_VOLUME: {
            LDM_VOLUME_RECORD volume;
            if (ParseVblkVolume(record, &volume))
                m_Volumes.push_back(std::move(volume));
            break;
        }
        case VBLK_TYPE_COMPONENT: {
            LDM_COMPONENT_RECORD component;
            if (ParseVblkComponent(record, &component))
                m_Components.push_back(std::move(component));
            break;
        }
        case VBLK_TYPE_PARTITION: {
            LDM_PARTITION_RECORD partition;
            if (ParseVblkPartition(record, &partition))
                m_Partitions.push_back(partition);
            break;
        }
        case VBLK_TYPE_DISK:
        case VBLK_TYPE_DISK_RAW_ID: {
            LDM_DISK_RECORD disk;
            if (ParseVblkDisk(record, &disk))
                m_Disks.push_back(disk);
            break;
        }
        default:
            break; // disk groups and record kinds the volumes do not need
        }
    }
    // Linking comes only after every vector is complete, since later growth would move elements
    // and invalidate the pointers Link stores.
    Link();
}

void CLdmDatabase::Link()
{
    // Maps a record id to the index of its record.
    typedef std::map<uint64_t, size_t, std::less<uint64_t>, CEngineAllocator<std::pair<const uint64_t, size_t>>>
        CIdIndex;
    CIdIndex volumes;
    for (size_t i = 0; i < m_Volumes.size(); ++i)
        volumes.emplace(m_Volumes[i].ullId, i);
    CIdIndex components;
    for (size_t i = 0; i < m_Components.size(); ++i)
        components.emplace(m_Components[i].ullId, i);
    CIdIndex disks;
    for (size_t i = 0; i < m_Disks.size(); ++i)
        disks.emplace(m_Disks[i].ullId, i);

    for (LDM_COMPONENT_RECORD& component : m_Components) {
        auto it = volumes.find(component.ullParentId);
        if (it != volumes.end())
            m_Volumes[it->second].components.push_front(&component);
    }
    for (LDM_PARTITION_RECORD& partition : m_Partitions) {
        auto disk = disks.find(partition.ullDiskId);
        // A partition gets its disk even when no component takes it; an unknown disk id leaves
        // pDisk null, which IsBuildableLdmVolume rejects.
        partition.pDisk = disk != disks.end() ? &m_Disks[disk->second] : nullptr;
        auto it = components.find(partition.ullParentId);
        if (it != components.end())
            m_Components[it->second].partitions.push_front(&partition);
    }
}
