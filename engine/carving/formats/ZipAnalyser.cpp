// The ZIP analyser: recognises a local header and measures the archive by walking its records,
// or, where the local headers do not tell the sizes, from the end record of its central
// directory. An Office Open XML package is named by the parts its directory lists.

#include "ArchiveAnalysers.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CarvingChainMemo.h"
#include "CarvingFormatRoutines.h"
#include "FileTypeId.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

const uint32_t ZIP_LOCAL_HEADER = 0x04034B50;
const uint32_t ZIP_END_RECORD = 0x06054B50;
const char CONTENT_TYPES_NAME[] = "[Content_Types].xml";

// Only a package whose first entry is the content-types part may be named DOCX/XLSX/PPTX.
// pRecord: a record start with 512 readable bytes.
int IsContentTypesPart(const uint8_t* pRecord)
{
    const size_t nNameLength = sizeof(CONTENT_TYPES_NAME) - 1;
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER && rvd::LoadLE16(pRecord + 26) == nNameLength &&
           memcmp(pRecord + 30, CONTENT_TYPES_NAME, nNameLength) == 0;
}

const uint32_t ZIP_CENTRAL_HEADER = 0x02014B50;
const uint32_t ZIP_DATA_DESCRIPTOR = 0x08074B50;
const uint32_t ZIP64_END_RECORD = 0x06064B50;
const uint32_t ZIP64_END_LOCATOR = 0x07064B50;
// A ZIP64 end record of version 1: 56 bytes, without extensible data.
const uint64_t ZIP64_END_RECORD_BYTES = 56;
const uint64_t ZIP64_END_LOCATOR_BYTES = 20;
const uint64_t ZIP_END_RECORD_BYTES = 22;
// End-record signatures checked by one search at most (archives stored in archives have one each).
const int ZIP_MAX_END_CHECKS = 64;

// What an end-of-central-directory record says of the archive of a hit.
enum ZIP_END_KIND {
    ZIP_END_OTHER, // not an end record, or one of an archive stored inside this one: search on
    ZIP_END_OWN,   // the end of the hit's archive
    ZIP_END_OUTER, // the end of an archive that began before the hit (the hit is one of its
                   // members): the hit has no end record of its own
};

// The central directory that an end record at ullRecord closes lies right before it (before the
// ZIP64 end record, for a ZIP64 archive), and the record names the directory's offset from the
// archive's first byte. So the directory must start with a central header where the record says
// it ends minus its size, and the named offset tells whose archive this is: equal to that place
// (counted from the hit), the hit's; further on, an archive that started before the hit; nearer,
// one that started after it. *pullDirectory: the directory's start for ZIP_END_OWN.
ZIP_END_KIND CheckZipEnd(SectorWindowReader& reader, uint64_t ullRecord, uint64_t* pullDirectory)
{
    const uint8_t* p = reader.Read(ullRecord);
    if (p == nullptr)
        return ZIP_END_OTHER;
    uint8_t record[ZIP_END_RECORD_BYTES];
    memcpy(record, p, sizeof(record));
    // Archives split over several disks are not carved as one file.
    if (rvd::LoadLE16(record + 4) != 0 || rvd::LoadLE16(record + 6) != 0)
        return ZIP_END_OTHER;
    uint64_t ullSize = rvd::LoadLE32(record + 12);
    uint64_t ullOffset = rvd::LoadLE32(record + 16);
    uint64_t ullDirectoryEnd = ullRecord;
    // ZIP64: a locator right before the end record names the ZIP64 end record, which holds the
    // directory's size and offset (zip writes them also for archives that would not need them).
    const uint8_t* pLocator = nullptr;
    if (ullRecord >= ZIP64_END_LOCATOR_BYTES + ZIP64_END_RECORD_BYTES) {
        pLocator = reader.Read(ullRecord - ZIP64_END_LOCATOR_BYTES);
        if (pLocator != nullptr && rvd::LoadLE32(pLocator) != ZIP64_END_LOCATOR)
            pLocator = nullptr;
    }
    bool bOffsetUnknown = false;
    if (pLocator == nullptr && ullOffset == UINT32_MAX) {
        // zip writing ZIP64 fields to a pipe marks the offset as held by a ZIP64 end record that
        // it does not write: the directory is taken where its size puts it.
        if (ullSize == UINT32_MAX)
            return ZIP_END_OTHER;
        bOffsetUnknown = true;
    }
    if (pLocator != nullptr) {
        p = pLocator;
        const uint64_t ullNamed = rvd::LoadLE64(p + 8);
        const uint64_t ullZip64 = ullRecord - ZIP64_END_LOCATOR_BYTES - ZIP64_END_RECORD_BYTES;
        p = reader.Read(ullZip64);
        if (p == nullptr || rvd::LoadLE32(p) != ZIP64_END_RECORD || rvd::LoadLE64(p + 4) != ZIP64_END_RECORD_BYTES - 12)
            return ZIP_END_OTHER;
        ullSize = rvd::LoadLE64(p + 40);
        ullOffset = rvd::LoadLE64(p + 48);
        ullDirectoryEnd = ullZip64;
        if (ullNamed != ullZip64)
            return ullNamed > ullZip64 ? ZIP_END_OUTER : ZIP_END_OTHER;
    }
    if (ullSize == 0 || ullSize > ullDirectoryEnd)
        return ZIP_END_OTHER;
    const uint64_t ullDirectory = ullDirectoryEnd - ullSize;
    p = reader.Read(ullDirectory);
    if (p == nullptr || rvd::LoadLE32(p) != ZIP_CENTRAL_HEADER)
        return ZIP_END_OTHER;
    if (ullOffset != ullDirectory && !bOffsetUnknown)
        return ullOffset > ullDirectory ? ZIP_END_OUTER : ZIP_END_OTHER;
    *pullDirectory = ullDirectory;
    return ZIP_END_OWN;
}

// Looks from ullFrom on (up to the limit) for the end record of the archive that starts at the
// hit, whatever its local headers say (entries written with a data descriptor state no sizes
// there). *pullDirectory: where its central directory starts; *pullEnd: the end record's end,
// its comment included.
// The search for the first end record's signature is shared through pMemo with the hits that lie
// before it (the local headers of the archive's members, which start sectors now and then), so
// they do not search the archive's data again.
bool FindZipEnd(SectorWindowReader& reader, IStorageDevice* pDevice, CCarvingSearchMemo* pMemo, uint64_t ullFrom,
                uint64_t ullLimit, uint64_t* pullDirectory, uint64_t* pullEnd)
{
    uint64_t ullPos = ullFrom;
    const uint64_t ullBase = reader.GetBaseSector() * STORAGE_UNIT_BYTES;
    if (reader.GetBaseSector() > UINT64_MAX / STORAGE_UNIT_BYTES || ullLimit >= UINT64_MAX - ullBase)
        pMemo = nullptr;
    if (pMemo != nullptr)
        ullPos = std::max(ullPos, pMemo->Resume(pDevice, ullBase + ullFrom) - ullBase);
    bool bRecorded = pMemo == nullptr;
    int nChecked = 0;
    while (ullPos <= ullLimit) {
        size_t nValid = 0, nWindow = 0;
        const uint8_t* p = reader.Read(ullPos, &nValid, &nWindow);
        if (p == nullptr)
            return false;
        uint64_t ullSpan = std::min(nValid, nWindow);
        if (ullSpan - 1 > ullLimit - ullPos)
            ullSpan = ullLimit - ullPos + 1;
        const size_t nSpan = static_cast<size_t>(ullSpan);
        uint64_t ullNext = ullPos + nSpan;
        for (size_t i = 0; i < nSpan; ++i) {
            const void* pNext = memchr(p + i, 'P', nSpan - i);
            if (pNext == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(pNext) - p);
            if (nValid - i < ZIP_END_RECORD_BYTES || rvd::LoadLE32(p + i) != ZIP_END_RECORD)
                continue;
            const uint64_t ullRecord = ullPos + i;
            // Each check reads elsewhere: a stretch full of the signature is given up after a few.
            if (++nChecked > ZIP_MAX_END_CHECKS)
                return false;
            if (!bRecorded) {
                pMemo->Record(pDevice, ullBase + ullFrom, ullBase + ullRecord);
                bRecorded = true;
            }
            const ZIP_END_KIND eKind = CheckZipEnd(reader, ullRecord, pullDirectory);
            if (eKind == ZIP_END_OUTER)
                return false;
            if (eKind == ZIP_END_OWN) {
                p = reader.Read(ullRecord);
                if (p == nullptr)
                    return false;
                *pullEnd = ullRecord + ZIP_END_RECORD_BYTES + rvd::LoadLE16(p + 20);
                return true;
            }
            // The checks read elsewhere: the search goes on after the record, read afresh.
            ullNext = ullRecord + 1;
            break;
        }
        ullPos = ullNext;
    }
    return false;
}

// A local header of an entry written with a data descriptor (general-purpose bit 3) that leaves
// its compressed size 0: its data follows, of a length the header does not tell.
bool HasSizesBehindData(const uint8_t* pRecord)
{
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER && (rvd::LoadLE16(pRecord + 6) & 0x0008) != 0 &&
           rvd::LoadLE32(pRecord + 18) == 0;
}

// A local header whose entry's sizes are not (only) where the header keeps them: written with a
// data descriptor (bit 3), or held in its ZIP64 extra field.
bool HasSizesElsewhere(const uint8_t* pRecord)
{
    return rvd::LoadLE32(pRecord) == ZIP_LOCAL_HEADER &&
           ((rvd::LoadLE16(pRecord + 6) & 0x0008) != 0 || rvd::LoadLE32(pRecord + 18) == UINT32_MAX);
}

// Names the package's type by the parts its central directory lists, from ullDirectory on.
void MeasureZipDirectory(SectorWindowReader& reader, uint64_t ullDirectory, bool bPackage, int32_t* pnType)
{
    if (!bPackage)
        return;
    uint64_t ullPos = ullDirectory;
    for (;;) {
        const uint8_t* p = reader.Read(ullPos);
        uint32_t dwLength = 0;
        if (p == nullptr || rvd::LoadLE32(p) != ZIP_CENTRAL_HEADER || !GetZipRecordLength(p, &dwLength, true, pnType))
            return;
        ullPos += dwLength;
    }
}

// Where a walk of an archive's records stands.
struct ZIP_WALK {
    uint64_t ullPos = 0;
    int32_t nType = FILE_TYPE_ZIP;
    bool bEnded = false;
    // The last local header passed gives no sizes: what follows it is its data, not a record.
    bool bSizesBehindData = false;
    // The last local header passed keeps its sizes elsewhere too (descriptor, ZIP64 field).
    bool bSizesElsewhere = false;
};

// Takes the record at the hit's start (no walk before passed it); false when none starts there.
bool TakeFirstRecord(SectorWindowReader& reader, CCarvingChainWalk* pChain, int* pnPackage, ZIP_WALK* pWalk)
{
    const uint8_t* p = reader.Read(0);
    if (p == nullptr || !IsZipRecord(p))
        return false;
    *pnPackage = IsContentTypesPart(p);
    uint32_t dwLength = 0;
    if (!GetZipRecordLength(p, &dwLength, *pnPackage != 0, &pWalk->nType)) {
        // A local header whose sizes lie in its ZIP64 extra field: the walk goes on behind
        // the header, where the central directory is searched for.
        if (rvd::LoadLE32(p) != ZIP_LOCAL_HEADER)
            return false;
        dwLength = 30u + rvd::LoadLE16(p + 26) + rvd::LoadLE16(p + 28);
    }
    if (*pnPackage != 0)
        pChain->WalkAlone();
    pChain->Pass(0);
    pWalk->ullPos = dwLength;
    pWalk->bSizesBehindData = HasSizesBehindData(p);
    pWalk->bSizesElsewhere = HasSizesElsewhere(p);
    // The end-of-central-directory record and its comment close the archive: whatever follows
    // (another archive written right behind it) is not part of it.
    pWalk->bEnded = rvd::LoadLE32(p) == ZIP_END_RECORD;
    if (pWalk->bEnded)
        pChain->End(pWalk->ullPos);
    return true;
}

// Follows the records from pWalk->ullPos on to the archive's end, or to where they stop.
void WalkZipRecords(SectorWindowReader& reader, IStorageDevice* pDevice, CCarvingSearchMemo* pEndRecords,
                    CCarvingChainWalk* pChain, bool bPackage, uint64_t ullLimit, ZIP_WALK* pWalk)
{
    while (!pWalk->bEnded) {
        if (pWalk->ullPos > ullLimit) {
            pChain->Cut(pWalk->ullPos);
            return;
        }
        const uint8_t* p = reader.Read(pWalk->ullPos);
        if (p == nullptr) {
            pChain->Cut(pWalk->ullPos);
            return;
        }
        uint32_t dwLength = 0;
        const bool bRecord = IsZipRecord(p) && GetZipRecordLength(p, &dwLength, bPackage, &pWalk->nType);
        // The local headers lead no further where an entry states its sizes only behind its data
        // (a data descriptor) or in its ZIP64 field: the archive ends with the end record that
        // its central directory leads to. That end is not shared with the hits the walk passed,
        // whose own searches find no end record of theirs. A walk that meets foreign bytes
        // behind an entry of stated sizes ends there, as it always did.
        const bool bSearch =
            pWalk->bSizesBehindData ||
            (!bRecord && (pWalk->bSizesElsewhere || HasSizesElsewhere(p) || rvd::LoadLE32(p) == ZIP_DATA_DESCRIPTOR));
        if (!bRecord || pWalk->bSizesBehindData) {
            uint64_t ullDirectory = 0, ullEnd = 0;
            if (bSearch && FindZipEnd(reader, pDevice, pEndRecords, pWalk->ullPos, ullLimit, &ullDirectory, &ullEnd)) {
                MeasureZipDirectory(reader, ullDirectory, bPackage, &pWalk->nType);
                pWalk->ullPos = ullEnd;
                return;
            }
            pChain->End(pWalk->ullPos);
            return;
        }
        // A hit on a content-types part is measured as a package, by a walk of its own.
        if (!IsContentTypesPart(p))
            pChain->Pass(pWalk->ullPos);
        pWalk->bEnded = rvd::LoadLE32(p) == ZIP_END_RECORD;
        pWalk->bSizesBehindData = HasSizesBehindData(p);
        pWalk->bSizesElsewhere = HasSizesElsewhere(p);
        pWalk->ullPos += dwLength;
        if (pWalk->bEnded)
            pChain->End(pWalk->ullPos);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
FileZIPAnalyser::FileZIPAnalyser() : m_nPackage(0)
{
    m_nFileType = FILE_TYPE_ZIP;
}

BOOL FileZIPAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    if (rvd::LoadLE32(pSector) != ZIP_LOCAL_HEADER)
        return FALSE;
    pInfo->SetType(FILE_TYPE_ZIP);
    return TRUE;
}

BOOL FileZIPAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    // A local header that happens to start a sector is a hit of its own, and a large archive has
    // many: a hit on a record chain walked before shares that walk. Only walks of plain archives
    // are shared (an Office package's walk names its type by the parts it meets).
    CCarvingChainWalk chain(&m_Chains, pDevice, pInfo->GetStartSector());
    ZIP_WALK walk;
    const CHAIN_FOUND found = chain.Find(&walk.ullPos);
    if (found != CHAIN_NONE) {
        m_nPackage = 0;
        walk.bEnded = found == CHAIN_ENDED;
    } else if (!TakeFirstRecord(reader, &chain, &m_nPackage, &walk)) {
        return FALSE;
    }
    WalkZipRecords(reader, pDevice, &m_EndRecords, &chain, m_nPackage != 0, ullLimit, &walk);
    pInfo->SetType(walk.nType);
    pInfo->SetSize(std::min(walk.ullPos, ullLimit));
    return TRUE;
}

void FileZIPAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x50);
}

BOOL FileZIPAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "PK" of the local file header.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('K');
    return TRUE;
}

IRawFileAnalyser* NewFileZIPAnalyser()
{
    return new FileZIPAnalyser;
}
