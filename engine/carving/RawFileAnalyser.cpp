/*
 * Runs an analyser's header test and length rule inside catch-all guards, and turns the engine's
 * maximal search size into the carving bounds. GetCarvedSearchBound and GetCarvedWalkBound raise
 * that limit to their ceilings. SettleCarvedSize and SettledCutMark then turn a measured length
 * into the size kept and its mark.
 */
#include "RawFileAnalyser.h"

#include <algorithm>

#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"

BOOL GuardedAnalyzeFileHeader(IRawFileAnalyser* pAnalyser, const uint8_t* pSector, size_t nSize, CRawFileInfo* pInfo)
{
    // A buffer shorter than a sector is refused before the analyser sees it, because the header
    // test may read a full sector from pSector.
    if (pSector == nullptr || nSize < STORAGE_UNIT_BYTES)
        return FALSE;
    try {
        return pAnalyser->AnalyzeFileHeader(pSector, pInfo);
    } catch (...) {
        return FALSE;
    }
}

BOOL GuardedAnalyzeFileSize(IRawFileAnalyser* pAnalyser, CRawFileInfo* pInfo, IStorageDevice* pDevice, bool* pbThrew)
{
    if (pbThrew != nullptr)
        *pbThrew = false;
    try {
        return pAnalyser->AnalyzeFileSize(pInfo, pDevice);
    } catch (...) {
        if (pbThrew != nullptr)
            *pbThrew = true;
        return FALSE;
    }
}

uint64_t GetCarvedSizeLimit()
{
    const int64_t llLimit = GetEngineSettings()->m_llRawFileSize;
    return llLimit > 0 ? static_cast<uint64_t>(llLimit) : 0;
}

uint64_t GetCarvedSearchBound()
{
    return std::max(GetCarvedSizeLimit(), CARVED_END_CEILING_BYTES);
}

uint64_t GetCarvedWalkBound()
{
    return std::max(GetCarvedSizeLimit(), CARVED_WALK_CEILING_BYTES);
}

uint64_t SettleCarvedSize(uint64_t ullMeasured, uint64_t ullBound, bool* pbCut, bool bNoEnd)
{
    const bool bCut = bNoEnd || ullMeasured >= ullBound;
    if (pbCut != nullptr)
        *pbCut = bCut;
    // For example, with a limit of 10 MiB and a bound of 64 MiB, a measured 64 MiB is cut to 10
    // MiB, while a measured 30 MiB stands. With a limit of 0, a cut file keeps 0 bytes.
    return bCut ? std::min(GetCarvedSizeLimit(), ullMeasured) : ullMeasured;
}

uint8_t SettledCutMark(uint8_t nRuleMark, uint64_t ullMeasured, uint64_t ullKept)
{
    // A cut at another file's start keeps its own mark only while the kept size equals the
    // measured one; once the limit shortened the file, the limit is what stopped it.
    return nRuleMark == CONTENT_MARK_CUT_AT_NEXT_FILE && ullKept == ullMeasured ? CONTENT_MARK_CUT_AT_NEXT_FILE
                                                                                : CONTENT_MARK_CUT;
}
