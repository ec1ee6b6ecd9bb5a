// Analysers of archive formats: ZIP (and the Office Open XML packages stored as ZIP), RAR 1.5-4.x,
// GZIP, LZH and TAR. Each recognises its signature in a file's first sector and measures the
// archive by walking its records.
#pragma once

#include "CarvingChainMemo.h"
#include "CarvingSearchMemo.h"
#include "RawFileAnalyser.h"

class FileZIPAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileZIPAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;

    // 1 when the last measured archive starts with "[Content_Types].xml" (an Office package).
    int m_nPackage;

private:
    CCarvingChainMemo m_Chains;
    // The searches for the end record of archives whose local headers lead no further.
    CCarvingSearchMemo m_EndRecords;
};

class FileRARAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileRARAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;
};

class CGzStreamMemo;

class FileGZAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileGZAnalyser();
    ~FileGZAnalyser() override;
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;
    void GetLeadBytes(LEAD_BYTE_SET* pSet) override;

private:
    // The inflations the scan's view stopped, carried on when the hit is measured again; made
    // with the first.
    CGzStreamMemo* m_pStreams;
};

class FileLZHAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileLZHAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;

private:
    CCarvingChainMemo m_Chains;
};

class FileTARAnalyser : public IRawFileAnalyser {
public:
    BOOL GetKeyBytes(uint32_t* pnOffset, LEAD_BYTE_SET* pSet) override;
    FileTARAnalyser();
    BOOL AnalyzeFileSize(CRawFileInfo* pInfo, IStorageDevice* pDevice) override;
    BOOL AnalyzeFileHeader(const uint8_t* pSector, CRawFileInfo* pInfo) override;

private:
    CCarvingChainMemo m_Chains;
    // What follows the end blocks of the archive measured last (the same for every hit of its
    // header chain): whether two zero blocks end it, and how many zero blocks come after them.
    struct END_PADDING {
        uint64_t ullKey = 0; // session; 0 = nothing remembered
        const IStorageDevice* pDevice = nullptr;
        uint64_t ullEnd = 0; // absolute byte behind the end blocks
        bool bEndBlocks = false;
        uint32_t nZeroBlocks = 0;
    } m_Padding;
};

// The 12-character octal size field of a TAR header: the first eleven characters as octal digits
// (anything other than '0'..'7' counts 0); the twelfth is the field's terminator.
uint64_t ParseTarOctal(const uint8_t* pField);
