/*
 * Builds a Complete Scan page with five radio buttons whose group ids 0 to 4 double as the
 * file-system choice stored in the global advance settings. Initialize rewrites the note under the
 * buttons from the current scan options. OnNext loads the scan options, writes the selected index
 * into the settings record, creates the engine module and hands it to RunScanAndReport with
 * nDetails 1, passing on its result code. Back and Cancel do nothing beyond returning 0.
 */
#include "PartitionTypePage.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include "IDelvar.h"
#include "ModuleLoader.h"
#include "Pubic.h"
#include "ScanOptions.h"
#include "ScanRunner.h"
#include "Veskel.h"
#include "Wizard.h"

CPartitionTypePage::CPartitionTypePage(CWizard* pWizard) : CWizardPage(pWizard)
{
    setObjectName("PartitionTypePage");
    setWindowTitle(tr("WizardPage"));
    setMinimumSize(760, 518);
    QVBoxLayout* pOuter = new QVBoxLayout(this);
    QFrame* pFrame = new QFrame(this);
    pFrame->setFrameShape(QFrame::StyledPanel);
    pFrame->setFrameShadow(QFrame::Raised);
    pFrame->setObjectName("partitontypeframe");
    pFrame->setStyleSheet(QString("QFrame#partitontypeframe{border-image: url(%1);}")
                              .arg(CPubic::GetIniParser().GetImagePath("Page_BGImage")));
    pOuter->addWidget(pFrame);
    QVBoxLayout* pInner = new QVBoxLayout(pFrame);
    const QString strTextStyle = "color: rgb(184, 191, 157);";
    QLabel* pLabel =
        new QLabel(tr("This function works well for formatted recovery. The radiobutton will allow you to select \n"
                      "the previous file system type for your partition."),
                   pFrame);
    pLabel->setObjectName("label");
    pLabel->setStyleSheet(strTextStyle);
    pInner->addWidget(pLabel);
    QGridLayout* pGrid = new QGridLayout();
    const QString astrTexts[5] = {
        tr("Recommand (Auto select the previous file system.)  "),
        tr("NTFS (NTFS will be scanned only.)"),
        tr("FAT (FAT12/16/32 will be scanned only.)"),
        tr("EXT (EXT2/EXT3 will be scanned only.)"),
        tr("Full (All file system will be scanned, but it may take more time.)"),
    };
    // A QButtonGroup is exclusive by default, so ticking one button unticks the rest. Example: i 1
    // gives the name "radioButton_2" and id 1.
    QButtonGroup* pGroup = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        m_apButtons[i] = new QRadioButton(astrTexts[i], pFrame);
        m_apButtons[i]->setObjectName(i == 0 ? QString("radioButton") : QString("radioButton_%1").arg(i + 1));
        m_apButtons[i]->setStyleSheet(strTextStyle);
        pGroup->addButton(m_apButtons[i], i);
        pGrid->addWidget(m_apButtons[i], i, 0);
    }
    // The first button starts ticked, which matches SelectedFileSystem's fallback of 0.
    m_apButtons[0]->setChecked(true);
    pInner->addLayout(pGrid);
    // This text is replaced by Initialize each time it runs.
    m_pLabel2 = new QLabel(tr("Current partiton search number is 4, and you can set in the option."), pFrame);
    m_pLabel2->setObjectName("label_2");
    m_pLabel2->setStyleSheet(strTextStyle);
    pInner->addWidget(m_pLabel2);
    pInner->addStretch();
}

int CPartitionTypePage::Initialize()
{
    // The scan itself holds the limit to 1..16 with 0 meaning 4; the note shows what it will use.
    const int nLimit = ReadScanOptions().nPartitionMaxlimit;
    m_pLabel2->setText(
        tr("Number of the current maximal partition is %1, and you can change number in the option.").arg(nLimit));
    return 0;
}

// Returns the index of the first ticked button, or 0 if none is ticked.
int CPartitionTypePage::SelectedFileSystem() const
{
    for (int i = 0; i < 5; ++i) {
        if (m_apButtons[i]->isChecked())
            return i;
    }
    return 0;
}

// nStep is not used. With nDetails 1, RunScanAndReport skips its quick-scan branches and offers
// the raw search when nothing is found.
int CPartitionTypePage::OnNext(int& /*nStep*/)
{
    LoadScanOptions();
    CPubic::GetGlobalAdvanceSettingData().m_nFileSystemType = SelectedFileSystem();
    LogInfo("User scan file system choice: %d", SelectedFileSystem());
    IDelvar* pEngine = static_cast<IDelvar*>(CreateModuleInstance(u"Delvar"));
    // If the engine module cannot be created, no scan runs and the page reports 0.
    if (pEngine == nullptr)
        return 0;
    // Cancelled, nothing found or failed: the user stays here to choose again.
    return RunScanAndReport(pEngine, this, 1);
}

// Both handlers always return 0 and change nothing.
int CPartitionTypePage::OnBack()
{
    return 0;
}

int CPartitionTypePage::OnCancel()
{
    return 0;
}
