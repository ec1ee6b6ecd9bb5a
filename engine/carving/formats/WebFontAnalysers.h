// Analysers of HTML pages (single-byte text and UTF-16) and TrueType fonts.
#pragma once

#include "CarvingSearchMemo.h"
#include "RawFileAnalyser.h"

class FileHTMAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileHTMAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    // The closing tag is looked for within 1 MiB: a page without one there is kept cut.
    uint64_t GetSearchBound() override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;

private:
    // The searches for the closing tag, of 8-bit and of UTF-16 pages.
    CCarvingSearchMemo m_Footers;
    CCarvingSearchMemo m_Unicode;
};

class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileUnicodeHTMAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    // The closing tag is looked for within 1 MiB: a page without one there is kept cut.
    uint64_t GetSearchBound() override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;

private:
    CCarvingSearchMemo m_Ends;
};

class FileTTFAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileTTFAnalyser();
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;
};
