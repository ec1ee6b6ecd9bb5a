/*
 * Builds and reads the text keys that tie result rows to records, joining volume and record with
 * "##", and maps a record's check fields to a tick state for the tree.
 */
#include "ResultRecords.h"

#include <QCoreApplication>
#include <QStringList>

QString MakeItemKey(DWORD dwVolume, DWORD dwRecord)
{
    return QString::number(dwVolume) + QLatin1String("##") + QString::number(dwRecord);
}

// The record part is left empty: index 3 gives "3##", which ParseItemKeyText reads as volume 3 and
// leaves the record untouched.
QString MakePartitionKey(int nIndex)
{
    return QString("%1%2").arg(nIndex).arg(QStringLiteral("##"));
}

// "Root" is matched both translated and untranslated. "2##17" yields 2 and 17, while "5" yields
// volume 5 only.
int ParseItemKeyText(const QString& strKey, DWORD* pdwVolume, DWORD* pdwRecord)
{
    if (strKey.isEmpty() || strKey == QCoreApplication::translate("BuildTreePage", "Root") ||
        strKey == QStringLiteral("Root"))
        return ITEM_KEY_NONE;
    const QStringList listParts = strKey.split(QStringLiteral("##"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (pdwVolume != nullptr)
        *pdwVolume = listParts.at(0).toUInt();
    if (listParts.size() > 1 && !listParts.at(1).isEmpty() && pdwRecord != nullptr)
        *pdwRecord = listParts.at(1).toUInt();
    return 0;
}

// For a file, any nonzero dwChecked ticks it. A folder needs the checked bit, and then a full tick
// only with the fully-checked bit; otherwise it is partial.
Qt::CheckState RecordCheckState(const FILE_INFO_EX& info)
{
    if (info.dwFolder == 0)
        return info.dwChecked != 0 ? Qt::Checked : Qt::Unchecked;
    if ((info.dwChecked & FILE_INFO_CHECKED) == 0)
        return Qt::Unchecked;
    return (info.byFullyChecked & FILE_INFO_FULLY_CHECKED) != 0 ? Qt::Checked : Qt::PartiallyChecked;
}
