// Running a scan from a wizard page: the progress dialog, the outcome kept for the next page,
// and the user told why a scan cannot go on to the results.
#pragma once

#include <QString>

class IDelvar;
class QWidget;

// Runs the scan chosen by IDelvar::Init in the progress dialog (nDetails as the dialog takes
// it). Returns the dialog's code: 0 the results were handed over and the wizard may go on;
// 264 cancelled (also when the engine, stopped by the user, ends with nothing found); 265 nothing
// found (the user is told, and why when the full scan of the disk was off); another value is the engine's error
// (the user is told). A scan that did not finish leaves the result store as it was, so the page
// stays rather than show the previous scan's results.
int RunScanAndReport(IDelvar* pEngine, QWidget* pParent, int nDetails);

// True when the result store's "Deleted Files" folder of some volume holds anything (also when
// there is no store to ask). After a quick scan that found nothing deleted, RunScanAndReport
// says so and that a Complete Scan searches further.
bool StoreHoldsDeletedFiles();

// The user's words for an engine status: the skin file's text for the code, else "Unknown
// error!".
QString EngineErrorText(int nStatus);

// What the user is told when a whole-disk scan found no lost partition and the full scan of the
// disk is turned off in the options, so that nothing else was read.
QString BlockScanOffText();

// Added to "nothing found" where no raw search was made (a quick scan, or the box unticked):
// the search that finds files by their contents, also on a volume formatted over them.
QString RawSearchOfferText();

// Added to "nothing found" after a quick scan instead: it reads a volume through the structures
// at its start only, so a volume whose start is damaged or wiped gives it nothing that a Complete
// Scan, which searches the whole partition, may still find.
QString QuickScanNothingText();

// Message boxes with one OK button titled "Ravendo".
void ShowInformation(QWidget* pParent, const QString& strText);
void ShowWarning(QWidget* pParent, const QString& strText);
