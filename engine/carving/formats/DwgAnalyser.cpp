// The DWG analyser: recognises a drawing's version string and measures the file from its
// section locators (or, for the 2004 format, from the second copy of the header sentinel).

#include "DrawingAnalysers.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "FileTypeId.h"
#include "IStorageDevice.h"
#include "SectorWindowReader.h"
#include "RawFileAnalyserFactories.h"

namespace {

// ----- DWG ------------------------------------------------------------------------------------
const uint8_t DWG_2004_SENTINEL[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                       0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
// MeasureDwgFromLocators compares the 16 bytes at the offset stored at byte 13 of the file with
// this table; any mismatch rejects the hit.
const uint8_t DWG_HEADER_SENTINEL[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                         0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
// The 2004 sentinel search stops at this offset from the file's start, or at the carved search
// bound when that is smaller.
const uint64_t DWG_2004_SEARCH_END = 524287999;
// A larger locator count rejects the hit, so the locator loop reads at most 100 records of 9 bytes
// each.
const uint32_t DWG_MAX_LOCATORS = 100;

} // namespace

// ---------------------------------------------------------------------------------------------
FileDWGAnalyser::FileDWGAnalyser()
{
    m_nFileType = FILE_TYPE_DWG;
}

// Bytes 6 and 7 must be zero as well. AC1009 passes here but is refused by AnalyzeFileSize, so
// such a hit is never measured.
BOOL FileDWGAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const char* const versions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};
    for (const char* pszVersion : versions) {
        if (memcmp(pSector, pszVersion, 6) == 0 && pSector[6] == 0 && pSector[7] == 0) {
            pInfo->SetType(FILE_TYPE_DWG);
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// 2004 format: the file ends 108 bytes after the second copy of the header sentinel.
BOOL MeasureDwg2004(SectorWindowReader& reader, CRawFileInfo* pInfo, IStorageDevice* pDevice,
                    CCarvingSearchMemo* pSearch, uint64_t ullLimit)
{
    // The first sentinel copy must lie at byte 128. The search starts at 144, just past its 16
    // bytes, so that copy is not found again.
    const uint8_t* p = reader.Read(128);
    if (p == nullptr || memcmp(p, DWG_2004_SENTINEL, 16) != 0)
        return FALSE;
    uint64_t ullPos = 144;
    // A stretch searched for an earlier hit is not searched again (CarvingSearchMemo.h); a
    // start beyond the bound finds no sentinel.
    const uint64_t ullBound = std::min(DWG_2004_SEARCH_END, ullLimit);
    // The memo is used only when the hit's absolute byte plus the bound cannot overflow 64 bits;
    // otherwise the search runs without sharing.
    CCarvingSearchMemo* pMemo =
        pInfo->GetStartSector() <= (UINT64_MAX - ullBound) / STORAGE_UNIT_BYTES - 1 ? pSearch : nullptr;
    const uint64_t ullBase = pMemo != nullptr ? pInfo->GetStartSector() * STORAGE_UNIT_BYTES : 0;
    if (pMemo != nullptr)
        ullPos = std::min(pMemo->Resume(pDevice, ullBase + ullPos) - ullBase, ullBound + 1);
    const uint64_t ullSearchFrom = ullPos;
    uint64_t ullCheckedTo = UINT64_MAX; // the sentinel test read device bytes only below
    auto Remember = [&](uint64_t ullTo) {
        if (pMemo != nullptr)
            pMemo->Record(pDevice, ullBase + ullSearchFrom, ullBase + std::min(ullTo, ullCheckedTo));
    };
    bool bEnded = false;
    while (ullPos <= ullBound) {
        size_t nValid = 0;
        p = reader.Read(ullPos, &nValid);
        if (p == nullptr) {
            Remember(ullPos);
            // A failed read this early rejects the hit; a failed read later ends the file where
            // reading stopped.
            if (ullPos < 513)
                return FALSE;
            bEnded = true;
            break;
        }
        // A window of fewer than 16 valid bytes means the sentinel test read past the device here,
        // so Remember records only the stretch below the first such position.
        if (nValid < 16 && ullCheckedTo == UINT64_MAX)
            ullCheckedTo = ullPos;
        if (memcmp(p, DWG_2004_SENTINEL, 16) == 0) {
            Remember(ullPos);
            bEnded = true;
            // The file ends 108 bytes past the found copy. For example, a copy at 50000 gives a
            // size of 50108, clamped to the limit.
            ullPos += 108;
            break;
        }
        ++ullPos;
    }
    // When no copy is found within the bound, ullPos is ullBound + 1, and that becomes the size
    // after clamping.
    if (!bEnded)
        Remember(ullPos);
    pInfo->SetSize(std::min(ullPos, ullLimit));
    return TRUE;
}

// R13-R2000: the section locator records name each section's seeker and size; the one furthest
// into the file ends it. p: the file's first bytes.
BOOL MeasureDwgFromLocators(SectorWindowReader& reader, const uint8_t* p, CRawFileInfo* pInfo, uint64_t ullLimit)
{
    // Both values are little-endian: the sentinel offset at byte 13 and the locator count at byte
    // 21.
    const uint32_t dwSentinelAt = rvd::LoadLE32(p + 13);
    const uint32_t dwLocators = rvd::LoadLE32(p + 21);
    if (dwSentinelAt == 0 || dwLocators == 0 || dwLocators > DWG_MAX_LOCATORS)
        return FALSE;
    const uint8_t* pSentinel = reader.Read(dwSentinelAt);
    if (pSentinel == nullptr || memcmp(pSentinel, DWG_HEADER_SENTINEL, 16) != 0)
        return FALSE;
    uint32_t dwSeeker = 0, dwSize = 0;
    for (uint32_t i = 0; i < dwLocators; ++i) {
        // Record i starts at 25 + 9i, with its seeker at +1 and its size at +5. For example,
        // record 2 starts at 43, with its seeker at 44 and its size at 48.
        const uint8_t* pRecord = reader.Read(25 + 9 * static_cast<uint64_t>(i));
        if (pRecord == nullptr)
            return FALSE;
        const uint32_t dwRecordSeeker = rvd::LoadLE32(pRecord + 1);
        // On a tie the earlier record's size is kept.
        if (i == 0 || dwRecordSeeker > dwSeeker) {
            dwSeeker = dwRecordSeeker;
            dwSize = rvd::LoadLE32(pRecord + 5);
        }
    }
    if (dwSeeker == 0 || dwSize == 0)
        return FALSE;
    // The sum is taken in 64 bits. A seeker of 65536 and a size of 8192 give 73728.
    pInfo->SetSize(std::min(static_cast<uint64_t>(dwSeeker) + dwSize, ullLimit));
    return TRUE;
}

} // namespace

BOOL FileDWGAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    const uint64_t ullLimit = GetCarvedSearchBound();
    SectorWindowReader reader(pDevice, pInfo->GetStartSector());
    const uint8_t* p = reader.Read(0);
    if (p == nullptr)
        return FALSE;
    if (memcmp(p, "AC1018", 6) == 0)
        return MeasureDwg2004(reader, pInfo, pDevice, &m_Search, ullLimit);
    if (memcmp(p, "AC1009", 6) == 0)
        return FALSE;
    return MeasureDwgFromLocators(reader, p, pInfo, ullLimit);
}

void FileDWGAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    // The lead byte 'A' and the key byte 'C' at offset 1 select candidates before
    // AnalyzeFileHeader checks the full version string.
    pSet->Add(0x41);
}

BOOL FileDWGAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "AC10nn".
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('C');
    return TRUE;
}

IRawFileAnalyser* NewFileDWGAnalyser()
{
    // The caller owns the returned analyser.
    return new FileDWGAnalyser;
}
