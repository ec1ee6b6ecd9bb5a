// The figures of rvd-bench: its clock, and the fields of the one JSON line it ends with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace rvdbench {

const double kMiB = 1048576.0;

// Seconds since start.
double Seconds(std::chrono::steady_clock::time_point start);

// One field of the JSON line: its value in pszFormat, or null when it is not known; the last one
// closes the line.
void PrintNumber(const char* pszKey, double dValue, bool bKnown, const char* pszFormat, bool bLast = false);

// What a run of scans (and their copies) measured, for its JSON line.
struct SCAN_FIGURES {
    size_t nVolumes = 0; // the volumes Ombrel lists on the image
    uint64_t ullFiles = 0;
    uint64_t ullDeleted = 0;
    bool bCounted = false; // the files were counted (or were to be)
    // The partitions the last complete or whole-disk scan found, built and left out, and the limit.
    int32_t nCandidates = 0, nBuilt = 0, nLeftOut = 0, nLimit = 0;
    bool bCandidates = false;
    double dScanSeconds = 0;
    uint64_t ullScannedBytes = 0;
    bool bScanRate = false; // a quick scan reads records, not the volume: no speed
    double dBlockSeconds = 0;
    uint64_t ullBlockBytes = 0;
    bool bMeasureRead = false;
    uint64_t ullImageBytes = 0;
    double dReadSeconds = 0;
    bool bCopied = false;
    double dCopySeconds = 0;
    uint64_t ullCopiedBytes = 0;
    bool bCopyRate = false; // the copy wrote at least half of what it copied as data
    bool bFailing = false;  // a failing disk: the failed reads are given
    bool bFailedReadsKnown = false;
    uint64_t ullScanFailedReads = 0;
    uint64_t ullCopyFailedReads = 0;
    // What the scans could not read: the stretches the store kept and their sectors, the files
    // lying partly in them and the folders whose entries could not all be read (when counted).
    bool bUnreadable = false;
    uint64_t ullUnreadStretches = 0;
    uint64_t ullUnreadSectors = 0;
    uint64_t ullUnreadFiles = 0;
    uint64_t ullUnreadFolders = 0;
};

// The JSON line of a scan run, with the peak memory of the process, on standard output.
void PrintScanFigures(const SCAN_FIGURES& figures);

} // namespace rvdbench
