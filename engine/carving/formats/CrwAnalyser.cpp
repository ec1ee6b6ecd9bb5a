// The CRW analyser: recognises a camera raw file's HEAP header and takes the file to the end
// of the sector before the description texts the camera writes near its end.

#include "DrawingAnalysers.h"

#include <algorithm>
#include <cstring>

#include "FileTypeId.h"
#include "IStorageDevice.h"
#include "RawFileAnalyserFactories.h"

namespace {

// ----- CRW ------------------------------------------------------------------------------------
const uint64_t CRW_SEARCH_LIMIT = 0x1400000;
const uint64_t CRW_TRAILER_BYTES = 144;

} // namespace

// ---------------------------------------------------------------------------------------------
FileCRWAnalyser::FileCRWAnalyser() : m_ullScratchFirst(0), m_ullScratchSectors(0)
{
    m_nFileType = FILE_TYPE_CRW;
    memset(m_scratch, 0, sizeof(m_scratch));
}

BOOL FileCRWAnalyser::AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo)
{
    static const uint8_t header[16] = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x48, 0x45,
                                       0x41, 0x50, 0x43, 0x43, 0x44, 0x52, 0x02, 0x00};
    if (memcmp(pSector, header, 16) != 0)
        return FALSE;
    pInfo->SetType(FILE_TYPE_CRW);
    return TRUE;
}

uint64_t FileCRWAnalyser::GetSearchBound()
{
    return CRW_SEARCH_LIMIT;
}

BOOL FileCRWAnalyser::AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice)
{
    // The camera writes its description texts near the end of the file; the file is taken to
    // the end of the sector before them.
    const uint64_t ullStart = pInfo->GetStartSector();
    const uint64_t ullDeviceEnd = pDevice->GetTotalSectors();
    m_ullScratchSectors = 0; // bytes of an earlier file are never trusted
    // A stretch searched for an earlier hit is not searched again (CarvingSearchMemo.h); a start
    // beyond the bound finds no trailer. The test reads device bytes only (it fails otherwise).
    CCarvingSearchMemo* pMemo =
        ullStart <= (UINT64_MAX - CRW_SEARCH_LIMIT) / STORAGE_UNIT_BYTES - 1 ? &m_Search : nullptr;
    const uint64_t ullBase = pMemo != nullptr ? ullStart * STORAGE_UNIT_BYTES : 0;
    uint64_t ullFrom = 16;
    if (pMemo != nullptr)
        ullFrom = std::min(pMemo->Resume(pDevice, ullBase + ullFrom) - ullBase, CRW_SEARCH_LIMIT + 1);
    auto Remember = [&](uint64_t ullTo) {
        if (pMemo != nullptr)
            pMemo->Record(pDevice, ullBase + ullFrom, ullBase + ullTo);
    };
    for (uint64_t i = ullFrom; i <= CRW_SEARCH_LIMIT; ++i) {
        const uint64_t ullSector = i / STORAGE_UNIT_BYTES;
        const uint64_t ullOffset = i % STORAGE_UNIT_BYTES;
        const uint64_t ullNeed = (ullOffset + CRW_TRAILER_BYTES > STORAGE_UNIT_BYTES) ? 2 : 1;
        if (m_ullScratchSectors == 0 || ullSector < m_ullScratchFirst ||
            ullSector + ullNeed > m_ullScratchFirst + m_ullScratchSectors) {
            // Device sectors are absolute: the file's sectors must end within the device.
            if (ullStart > ullDeviceEnd || ullSector + ullNeed > ullDeviceEnd - ullStart) {
                Remember(i);
                return FALSE;
            }
            // Two sectors whenever possible, so the next 512 positions need no further read.
            const uint64_t ullCount = (ullSector + 2 <= ullDeviceEnd - ullStart) ? 2 : ullNeed;
            m_ullScratchSectors = 0;
            if (!pDevice->ReadSectors(m_scratch, ullStart + ullSector, ullCount)) {
                Remember(i);
                return FALSE;
            }
            m_ullScratchFirst = ullSector;
            m_ullScratchSectors = ullCount;
        }
        const uint8_t* p = m_scratch + (i - m_ullScratchFirst * STORAGE_UNIT_BYTES);
        if (p[0] == 'H' && memcmp(p, "High definition CCD image", 25) == 0 &&
            memcmp(p + 32, "CRW:High definition CCD image", 29) == 0 && memcmp(p + 122, "Canon", 5) == 0 &&
            memcmp(p + 128, "Canon PowerShot", 15) == 0) {
            Remember(i);
            pInfo->SetSize((i + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES * STORAGE_UNIT_BYTES);
            return TRUE;
        }
    }
    Remember(CRW_SEARCH_LIMIT + 1);
    pInfo->SetSize(CRW_SEARCH_LIMIT);
    return TRUE;
}

void FileCRWAnalyser::GetLeadBytes(LEAD_BYTE_SET* pSet)
{
    pSet->Clear();
    pSet->Add(0x49);
}

BOOL FileCRWAnalyser::GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet)
{
    // "II" of the heap header.
    *pnOffset = 1;
    pSet->Clear();
    pSet->Add('I');
    return TRUE;
}

IRawFileAnalyser* NewFileCRWAnalyser()
{
    return new FileCRWAnalyser;
}
