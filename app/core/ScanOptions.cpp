/*
 * Reads the scan options from the INI file, keeps each within its range and copies them into the
 * engine's shared settings record.
 */
#include "ScanOptions.h"

#include <QSettings>

#include "UserFolders.h"
#include <algorithm>

#include "Pubic.h"

int64_t ClampRawFileSize(int64_t llSize)
{
    return llSize > 0 ? llSize : DEFAULT_RAW_FILE_SIZE;
}

int ClampPartitionMaxlimit(int nLimit)
{
    if (nLimit == 0)
        return DEFAULT_PARTITION_MAXLIMIT;
    return std::clamp(nLimit, MIN_PARTITION_MAXLIMIT, MAX_PARTITION_MAXLIMIT);
}

SCAN_OPTIONS ReadScanOptions(const QString& strFile)
{
    QSettings settings(strFile.isEmpty() ? OptionsFilePath() : strFile, QSettings::IniFormat);
    SCAN_OPTIONS options;
    bool bOk = false;
    // Read as text and trimmed, so " 1000 " gives 1000; "abc" or a missing key fails, becomes 0
    // and then 5000000.
    const qlonglong llSize = settings.value(OPTION_RAW_FILE_SIZE).toString().trimmed().toLongLong(&bOk);
    options.llRawFileSize = ClampRawFileSize(bOk ? llSize : 0);
    // A stored 20 becomes 16, -3 becomes 1, and 0 becomes 4.
    options.nPartitionMaxlimit = ClampPartitionMaxlimit(settings.value(OPTION_PARTITION_MAXLIMIT, 0).toInt());
    // A missing key defaults to 1, so the switch is on; a stored 2 or -1 turns it off.
    options.nDiskFullScan = settings.value(OPTION_DISK_FULL_SCAN, 1).toInt() == 1 ? 1 : 0;
    options.nBadSectorIgnore = settings.value(OPTION_BAD_SECTOR_IGNORE, 1).toInt() == 1 ? 1 : 0;
    return options;
}

void LoadScanOptions(const QString& strFile)
{
    const SCAN_OPTIONS options = ReadScanOptions(strFile);
    CGlobalAdvanceSettingData& data = CPubic::GetGlobalAdvanceSettingData();
    data.m_llRawFileSize = options.llRawFileSize;
    data.m_nPartitionMaxlimit = options.nPartitionMaxlimit;
    data.m_nDiskFullScan = options.nDiskFullScan;
    data.m_nBadSectorIgnore = options.nBadSectorIgnore;
}
