// The Delvar module's exports: the factory of the process-wide engine object, the block-scan
// timing the benchmark reads beside its own plain read, what the partition limit left out, and the
// naming of a file system that no reader takes (the scan's own notes go through IDelvar::GetScanNote).
#include "BlockScanTiming.h"
#include "Delvar.h"
#include "DiskDevice.h"
#include "PartitionLimitNote.h"
#include "ScanNotes.h"
#include "UnreadVolumeProbe.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) IDelvar* CreateInstance()
{
    return CDelvar::GetInstance();
}

// Seconds and bytes of the block scans run so far in this process.
extern "C" __attribute__((visibility("default"))) void GetBlockScanTotals(double* pdSeconds, uint64_t* pullBytes)
{
    GetBlockScanTiming(pdSeconds, pullBytes);
}

// What the partition limit left out of the last complete or whole-disk scan: candidates (distinct
// stretches of the device), trees handed over, candidates left out, and the limit in force.
extern "C" __attribute__((visibility("default"))) void GetPartitionLimitCounts(int32_t* pnCandidates, int32_t* pnBuilt,
                                                                               int32_t* pnLeftOut, int32_t* pnLimit)
{
    const PARTITION_LIMIT_TOTALS totals = GetPartitionLimitTotals();
    if (pnCandidates != nullptr)
        *pnCandidates = totals.nCandidates;
    if (pnBuilt != nullptr)
        *pnBuilt = totals.nBuilt;
    if (pnLeftOut != nullptr)
        *pnLeftOut = totals.nLeftOut;
    if (pnLimit != nullptr)
        *pnLimit = totals.nLimit;
}

namespace {

uint32_t CopyText(const std::string& strText, char* pszOut, uint32_t nSize)
{
    if (pszOut != nullptr && nSize > 0) {
        const size_t n = std::min<size_t>(strText.size(), nSize - 1);
        memcpy(pszOut, strText.data(), n);
        pszOut[n] = 0;
    }
    return static_cast<uint32_t>(strText.size());
}

} // namespace

// The line for the file system at ullStartSector of disk nDiskNumber when no reader takes it
// (exFAT, ...), as a scan would note it; empty when the sectors there hold none such. For a
// disk on which no volume is seen at all. Returns the line's full length.
extern "C" __attribute__((visibility("default"))) uint32_t
DescribeUnreadVolume(uint32_t nDiskNumber, uint64_t ullStartSector, char* pszOut, uint32_t nSize)
{
    CDiskDevice disk(static_cast<int>(nDiskNumber));
    std::string strLine;
    if (disk.IsOpen()) {
        const std::string strKind = NameUnreadFileSystem(&disk, ullStartSector);
        if (!strKind.empty())
            strLine = FormatUnreadVolumeLine(static_cast<int>(nDiskNumber), ullStartSector, strKind,
                                             ReadExFatLabel(&disk, ullStartSector));
    }
    return CopyText(strLine, pszOut, nSize);
}
