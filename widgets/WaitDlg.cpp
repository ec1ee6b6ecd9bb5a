/*
 * Ignores key presses and close requests, so only code can end its exec.
 */
#include "WaitDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>

CWaitDlg::CWaitDlg(QWidget* pParent) : QDialog(pParent)
{
}

void CWaitDlg::keyPressEvent(QKeyEvent*)
{
}

void CWaitDlg::closeEvent(QCloseEvent* pEvent)
{
    pEvent->ignore();
}
