// How the last scan of this run ended, kept for the page that follows the scan. Written on the
// GUI thread once the progress dialog has closed; read on the GUI thread.
#pragma once

#include <QString>
#include <cstdint>

struct SCAN_OUTCOME {
    bool bScanned = false;       // a scan ran in this process
    int nResult = 0;             // 0 done, 264 cancelled, 265 nothing found, else the engine's error
    uint64_t ullFilesFound = 0;  // the engine's count of files found when the scan ended
    QString strTitle;            // the scan's last phase title
    QString strLimitNote;        // how many partitions found the partition limit left out; empty when none
    bool bBlockScanOff = false;  // a whole-disk scan found no lost partition and its full scan was off
    QString strUnreadNote;       // a volume whose file system is not read (exFAT, ...); empty when none
    QString strUnreadSectorNote; // the disks' sectors the scan could not read, a line a disk; empty when none
    QString strEmptyNote;        // the file systems found were read and hold no file; empty otherwise
};

void SetLastScanOutcome(const SCAN_OUTCOME& outcome);
SCAN_OUTCOME GetLastScanOutcome();
