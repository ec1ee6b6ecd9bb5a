/*
 * Writes the run's one JSON line to standard output from a SCAN_FIGURES, and times phases on the
 * steady clock. Each field goes through PrintNumber, which writes the key, the value or null, and
 * then a comma; PrintScanFigures writes the opening brace itself, and the field passed bLast
 * closes the line. Rates are bytes divided by kMiB and by seconds.
 */
#include "BenchReport.h"

#include <sys/resource.h>

#include <cstdio>

namespace rvdbench {

double Seconds(std::chrono::steady_clock::time_point start)
{
    // duration<double> keeps fractions of a second, so a 250 ms phase gives 0.25.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintNumber(const char* pszKey, double dValue, bool bKnown, const char* pszFormat, bool bLast)
{
    printf("\"%s\":", pszKey);
    if (bKnown)
        printf(pszFormat, dValue);
    else
        printf("null");
    // Every field but the one marked last leaves a comma for the next.
    printf(bLast ? "}\n" : ",");
}

void PrintScanFigures(const SCAN_FIGURES& f)
{
    struct rusage usage {};
    // ru_maxrss is in kilobytes on Linux, so peak_rss_mb below divides it by 1024.
    getrusage(RUSAGE_SELF, &usage);
    printf("{\"volumes\":%zu,", f.nVolumes);
    PrintNumber("files", static_cast<double>(f.ullFiles), f.bCounted, "%.0f");
    PrintNumber("deleted", static_cast<double>(f.ullDeleted), f.bCounted, "%.0f");
    PrintNumber("candidates", f.nCandidates, f.bCandidates, "%.0f");
    PrintNumber("candidates_built", f.nBuilt, f.bCandidates, "%.0f");
    PrintNumber("candidates_left_out", f.nLeftOut, f.bCandidates, "%.0f");
    PrintNumber("partition_limit", f.nLimit, f.bCandidates, "%.0f");
    PrintNumber("scan_s", f.dScanSeconds, true, "%.3f");
    // The rate is computed even when unknown, where zero seconds gives inf or NaN, but bKnown then
    // prints null; 1073741824 bytes in 2 s gives 512.0.
    PrintNumber("scan_mb_s", f.ullScannedBytes / kMiB / f.dScanSeconds, f.dScanSeconds > 0 && f.bScanRate, "%.1f");
    PrintNumber("block_scan_s", f.dBlockSeconds, f.ullBlockBytes > 0, "%.3f");
    PrintNumber("block_scan_mb_s", f.ullBlockBytes / kMiB / f.dBlockSeconds, f.ullBlockBytes > 0 && f.dBlockSeconds > 0,
                "%.1f");
    // read_mb_s is left out of the line without --measure-read, not written as null.
    if (f.bMeasureRead)
        PrintNumber("read_mb_s", f.ullImageBytes / kMiB / f.dReadSeconds, f.dReadSeconds > 0 && f.ullImageBytes > 0,
                    "%.1f");
    PrintNumber("copy_s", f.dCopySeconds, f.bCopied, "%.3f");
    PrintNumber("copy_mb_s", f.ullCopiedBytes / kMiB / f.dCopySeconds, f.bCopyRate, "%.1f");
    // The failed reads appear only on a failing disk; copy_failed_reads is null when no copy ran.
    if (f.bFailing) {
        PrintNumber("scan_failed_reads", static_cast<double>(f.ullScanFailedReads), f.bFailedReadsKnown, "%.0f");
        PrintNumber("copy_failed_reads", static_cast<double>(f.ullCopyFailedReads), f.bFailedReadsKnown && f.bCopied,
                    "%.0f");
    }
    // Zeros on a disk that read whole; the files and folders only where the results were counted.
    PrintNumber("unreadable_stretches", static_cast<double>(f.ullUnreadStretches), true, "%.0f");
    PrintNumber("unreadable_sectors", static_cast<double>(f.ullUnreadSectors), true, "%.0f");
    PrintNumber("unreadable_files", static_cast<double>(f.ullUnreadFiles), f.bCounted, "%.0f");
    PrintNumber("unreadable_folders", static_cast<double>(f.ullUnreadFolders), f.bCounted, "%.0f");
    // The last field: it closes the object and ends the line before stdout is flushed.
    PrintNumber("peak_rss_mb", usage.ru_maxrss / 1024.0, true, "%.1f", true);
    fflush(stdout);
}

} // namespace rvdbench
