/*
 * Shows one line of text on a wizard page whose role the constructor fixes: the last page, or the
 * page after a scan. Initialize reads the outcome that RunScanAndReport records with
 * SetLastScanOutcome and picks the text from it. As the last page, it also asks the wizard to show
 * its Finish button.
 */
#include "ScanOutcomePage.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "Pubic.h"
#include "ScanOutcome.h"
#include "Wizard.h"

// The wizard pointer is kept so Initialize can show the Finish button.
CScanOutcomePage::CScanOutcomePage(CWizard* pWizard, int nContinueMode, bool bLastPage)
    : CWizardPage(pWizard), m_pWizard(pWizard), m_nContinueMode(nContinueMode), m_bLastPage(bLastPage)
{
    setObjectName(bLastPage ? "ProgressPage" : "BuildTreePage");
    setMinimumSize(760, 518);
    QVBoxLayout* pOuter = new QVBoxLayout(this);
    QFrame* pFrame = new QFrame(this);
    pFrame->setObjectName("outcomeframe");
    pFrame->setStyleSheet(QString("QFrame#outcomeframe{border-image: url(%1);}")
                              .arg(CPubic::GetIniParser().GetImagePath("Page_BGImage")));
    pOuter->addWidget(pFrame);
    QVBoxLayout* pInner = new QVBoxLayout(pFrame);
    m_pLabel = new QLabel(pFrame);
    m_pLabel->setObjectName("labelOutcome");
    m_pLabel->setStyleSheet("color: rgb(184, 191, 157);");
    m_pLabel->setWordWrap(true);
    pInner->addWidget(m_pLabel);
    pInner->addStretch();
}

int CScanOutcomePage::Initialize()
{
    if (m_bLastPage) {
        m_pLabel->setText(tr("Copying the recovered files out is not part of this build yet."));
        // With no wizard, the text is still set but no button is shown.
        if (m_pWizard != nullptr)
            m_pWizard->ShowButton(CWizard::BTN_FINISH);
        return 0;
    }
    const SCAN_OUTCOME outcome = GetLastScanOutcome();
    // Example: mode 0 with a recorded scan that found 12 files shows "Scan finished. Files found:
    // 12". Mode 1, or no scan recorded yet, shows the result-store note instead.
    if (m_nContinueMode == 1 || !outcome.bScanned)
        m_pLabel->setText(tr("The results of the last scan are kept by the result store."));
    else
        m_pLabel->setText(tr("Scan finished. Files found: %1").arg(static_cast<qulonglong>(outcome.ullFilesFound)));
    return 0;
}
