#include "ScanRunner.h"

#include <QLabel>
#include <QMessageBox>

#include <vector>

#include "ICorrand.h"
#include "IDelvar.h"
#include "ModuleLoader.h"
#include "MessageTable.h"
#include "Pubic.h"
#include "ScanOutcome.h"
#include "SearchFileProgressDlg.h"
#include "ThreadRunner.h"
#include "Veskel.h"
#include "WideText.h"

namespace {

// How many folders or files of one folder the store hands out in its first batch (0 for none);
// with pdwNamed, the record number of the entry named strName goes there.
int32_t CountEntries(ICorrand* pStore, DWORD dwFolder, DWORD dwVolume, int32_t nKind, const QString& strName,
                     DWORD* pdwNamed)
{
    FILE_INFO_EX* pFiles = nullptr;
    int32_t nCount = 0;
    pStore->StopEnumeration();
    if ((pStore->BeginEnumFiles(dwFolder, &pFiles, &nCount, nKind, dwVolume) & 0xFFFF) != 0)
        return 0;
    const int32_t nTotal = nCount;
    for (int32_t i = 0; pdwNamed != nullptr && i < nCount; ++i) {
        if (QString::fromUtf16(pFiles[i].szName) == strName)
            *pdwNamed = pFiles[i].dwRecordNumber;
    }
    pStore->EndEnumFiles();
    return nTotal;
}

} // namespace

bool StoreHoldsDeletedFiles()
{
    auto* pStore = static_cast<ICorrand*>(CreateModuleInstance(u"Corrand"));
    if (pStore == nullptr)
        return true; // nothing to say without a store
    int32_t nVolumes = 0;
    pStore->GetPartitionCount(&nVolumes);
    bool bFound = false;
    for (int32_t v = 0; v < nVolumes && !bFound; ++v) {
        DWORD dwDeleted = 0xFFFFFFFF;
        CountEntries(pStore, 0, static_cast<DWORD>(v), ENUM_KIND_FOLDERS, QStringLiteral("Deleted Files"), &dwDeleted);
        if (dwDeleted == 0xFFFFFFFF)
            continue;
        bFound = CountEntries(pStore, dwDeleted, static_cast<DWORD>(v), ENUM_KIND_FILES, QString(), nullptr) > 0 ||
                 CountEntries(pStore, dwDeleted, static_cast<DWORD>(v), ENUM_KIND_FOLDERS, QString(), nullptr) > 0;
    }
    pStore->StopEnumeration();
    return bFound;
}

QString EngineErrorText(int nStatus)
{
    const QString strText = CPubic::GetIniParser().GetErrorMsg(static_cast<uint32_t>(nStatus & 0xFFFF), 16);
    return strText.isEmpty() ? TrMessage(7) : QObject::tr(strText.toUtf8().constData());
}

QString BlockScanOffText()
{
    return QObject::tr("No lost partition was found on this disk, and the disk was not searched block by block: "
                       "that search is turned off in the options (\"If we do not find partitions, whether use full "
                       "scan or not\"). Turn it on in the Option dialog of the main window and scan the disk again, or "
                       "choose one of its "
                       "partitions.");
}

QString RawSearchOfferText()
{
    return QObject::tr("No raw search was made: a Complete Scan with \"Enable raw search\" ticked finds files by "
                       "their contents, also where a volume was formatted over them.");
}

QString QuickScanNothingText()
{
    return QObject::tr("The quick scan reads a volume through the file system's structures at its start: where "
                       "they are damaged or wiped, it reads nothing of the volume. A Complete Scan searches the "
                       "whole partition for the file system's other structures, and with \"Enable raw search\" "
                       "ticked it also finds files by their contents.");
}

void ShowInformation(QWidget* pParent, const QString& strText)
{
    QMessageBox::information(pParent, TrMessage(2), strText, QMessageBox::Ok);
}

void ShowWarning(QWidget* pParent, const QString& strText)
{
    QMessageBox::warning(pParent, TrMessage(2), strText, QMessageBox::Ok);
}

int RunScanAndReport(IDelvar* pEngine, QWidget* pParent, int nDetails)
{
    int nResult = 0;
    SCAN_OUTCOME outcome;
    {
        CSearchFileProgressDlg dlg(pEngine, pParent, nDetails);
        nResult = dlg.Start() & 0xFFFF;
        // A scan the user cancelled is a cancelled scan, also when the engine handed over what it
        // had found before it stopped: the page stays, as the help file says.
        // Nor is it "nothing found" where the engine went on to list what the stopped phase had
        // found and that came to nothing.
        if ((nResult == JOB_DONE || nResult == JOB_NOTHING_FOUND) && dlg.CancelRequested())
            nResult = JOB_CANCELLED;
        outcome.ullFilesFound = dlg.LastProgress().ullFilesFound;
        outcome.strTitle = dlg.TitleLabel()->text();
        const SEARCH_PROGRESS& last = dlg.LastProgress();
        outcome.bBlockScanOff = last.dwStatus == PROGRESS_STATUS_BLOCK_SCAN_OFF;
        if (last.dwStatus == PROGRESS_STATUS_PARTITIONS_LEFT_OUT)
            outcome.strLimitNote = QString::fromStdU16String(rvd::ReadWideText(last.szDetail));
        if (last.dwStatus == PROGRESS_STATUS_VOLUME_NOT_READ)
            outcome.strUnreadNote = QString::fromStdU16String(rvd::ReadWideText(last.szDetail));
        if (last.dwStatus == PROGRESS_STATUS_EMPTY_FILE_SYSTEMS)
            outcome.strEmptyNote = QString::fromStdU16String(rvd::ReadWideText(last.szDetail));
    }
    if (pEngine != nullptr) {
        std::vector<WCHAR> vecNote(4096, 0);
        const int32_t nLength =
            pEngine->GetScanNote(SCAN_NOTE_UNREAD_SECTORS, vecNote.data(), static_cast<int32_t>(vecNote.size()));
        if (nLength >= static_cast<int32_t>(vecNote.size())) {
            vecNote.assign(static_cast<size_t>(nLength) + 1, 0);
            pEngine->GetScanNote(SCAN_NOTE_UNREAD_SECTORS, vecNote.data(), static_cast<int32_t>(vecNote.size()));
        }
        outcome.strUnreadSectorNote =
            QString::fromStdU16String(rvd::ReadWideText(vecNote.data(), vecNote.size())).trimmed();
    }
    outcome.bScanned = true;
    outcome.nResult = nResult;
    SetLastScanOutcome(outcome);
    LogInfo("Scan ended with 0x%x, %llu files found.", static_cast<unsigned>(nResult),
            static_cast<unsigned long long>(outcome.ullFilesFound));
    if (!outcome.strLimitNote.isEmpty())
        LogInfo("%s", outcome.strLimitNote.toUtf8().constData());
    if (!outcome.strUnreadSectorNote.isEmpty()) {
        // A failing disk: said at the end of the scan, before whatever it found or did not find.
        LogInfo("%s", outcome.strUnreadSectorNote.toUtf8().constData());
        if (nResult != JOB_CANCELLED)
            ShowWarning(pParent, outcome.strUnreadSectorNote);
    }
    if (!outcome.strUnreadNote.isEmpty()) {
        // A volume whose file system is not read is not an empty one: said in place of "nothing
        // was found", and beside whatever else the scan found.
        LogInfo("%s", outcome.strUnreadNote.toUtf8().constData());
        if (nResult != JOB_CANCELLED) {
            ShowWarning(pParent, outcome.strUnreadNote);
            if (nResult == JOB_NOTHING_FOUND)
                return nResult;
        }
    }
    if (nResult == JOB_DONE && nDetails == 0 && !StoreHoldsDeletedFiles()) {
        // The quick scan found no deleted file: what it lists is no more than the volume holds
        // (often nothing), and the searches that read the whole partition are the way on.
        LogInfo("The quick scan found no deleted files.");
        ShowInformation(pParent, QObject::tr("No deleted files were found on this volume. A Complete Scan searches "
                                             "the whole partition for more, and with \"Enable raw search\" ticked "
                                             "it also finds files by their contents."));
    }
    if (nResult == JOB_DONE || nResult == JOB_CANCELLED)
        return nResult;
    if (nResult == JOB_NOTHING_FOUND && outcome.bBlockScanOff) {
        // A whole-disk scan that read no further than the partition boundaries has not looked at
        // the disk's files: "nothing found" would claim it had.
        LogInfo("The whole-disk scan found no lost partition, and its full scan is turned off in the options.");
        ShowInformation(pParent, BlockScanOffText());
    } else if (nResult == JOB_NOTHING_FOUND && !outcome.strEmptyNote.isEmpty()) {
        // The volumes were found and read, and hold no file: not a disk on which nothing was
        // found, which would send the user to scan other file systems.
        LogInfo("%s", outcome.strEmptyNote.toUtf8().constData());
        ShowInformation(pParent, outcome.strEmptyNote);
    } else if (nResult == JOB_NOTHING_FOUND) {
        // Nothing found without the raw search is not nothing there: say which search is left.
        // (A quick scan, nDetails 0, makes no raw search whatever the box says.)
        // A quick scan that found nothing may not have read the volume at all.
        const bool bRawSearched = CPubic::GetGlobalAdvanceSettingData().m_bScanRaw != 0 && nDetails != 0;
        const QString strWayOn = nDetails == 0 ? QuickScanNothingText() : RawSearchOfferText();
        ShowInformation(pParent, bRawSearched ? TrMessage(58) : TrMessage(58) + "\n\n" + strWayOn);
    } else
        ShowWarning(pParent, EngineErrorText(nResult));
    return nResult;
}
