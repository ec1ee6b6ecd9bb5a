/*
 * Builds the main window from absolutely placed labels and image buttons, then sends each scan
 * button's click to a handler that replaces that button's wizard with a new one, hides the window
 * and shows the wizard. When the wizard emits WizardPageFinish, OnReturnMain shows the window
 * again at the position HideForWizard recorded. The three scan buttons send their changePrompt
 * text to one slot, which writes it into the note label. OpenHelpFile is a free function shared by
 * the Help button and the F1 key.
 */
#include "MainWnd.h"

#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>

#include "AboutDlg.h"
#include "ImagePushButton.h"
#include "MessageTable.h"
#include "OptionDlg.h"
#include "Pubic.h"
#include "UIRoutines.h"
#include "ScanWizards.h"
#include "Veskel.h"

// The help file's path is resolved against the process's current directory at the moment of the
// call, not against the executable's folder, so a changed working directory changes which file is
// opened.
void OpenHelpFile(QWidget* pParent)
{
    OpenWithDesktop(pParent, QDir::current().absoluteFilePath("RVDHelp.html"),
                    QObject::tr("No program to show the help file is installed. The help file is %1"));
}

namespace {

// No layout is used: the label keeps these pixel coordinates inside the fixed 800x533 dialog.
QLabel* MakePicture(QWidget* pParent, const char* pszName, int x, int y, int w, int h)
{
    QLabel* pLabel = new QLabel(pParent);
    pLabel->setObjectName(pszName);
    pLabel->setGeometry(x, y, w, h);
    return pLabel;
}

// Only the position is set here; the image list comes from the ini key pszImage.
CImagePushButton* MakeButton(QWidget* pParent, const char* pszName, const char* pszImage, int x, int y)
{
    CImagePushButton* pButton = new CImagePushButton(pParent);
    pButton->setObjectName(pszName);
    pButton->move(x, y);
    pButton->SetImagePath(CPubic::GetIniParser().GetImagePathList(pszImage));
    return pButton;
}

} // namespace

// The wizard pointers start null so the destructor's deletes are no-ops if no scan was ever
// started.
CMainWnd::CMainWnd(QWidget* pParent)
    : QDialog(pParent), m_pQuickScanWizard(nullptr), m_pCompleteScanWizard(nullptr), m_pContinueScanWizard(nullptr)
{
    // SetupForm must run first: every line below dereferences a label or button pointer it
    // creates.
    SetupForm();
    CConfigParser& parser = CPubic::GetIniParser();
    setObjectName("AppName");
    // The object name is set first so the selector QDialog#AppName matches only this dialog, not
    // the child dialogs (About, Option) that inherit its style sheet.
    setStyleSheet(QString("QDialog#AppName{border-image: url(%1);}").arg(parser.GetImagePath("MainImage")));
    setWindowIcon(QIcon(parser.GetIconPath("Icon")));
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(TrMessage(2));

    // Kept so ShowPrompt can fall back to it when a button sends an empty prompt.
    m_strDefaultPrompt = TrMessage(13);
    m_pLabelNoteImage->setStyleSheet(QString("border-image:url(%1) ; border-width:20px; color: rgb(197, 208, 185);")
                                         .arg(parser.GetImagePath("MainNoteImage")));
    m_pLabelNoteImage->setText(m_strDefaultPrompt);
    m_pLabelProductImage->setPixmap(QPixmap(parser.GetImagePath("MainProductImage")));
    m_pLabelBackground->setPixmap(QPixmap(parser.GetImagePath("MainBackgroud")));

    m_pButtonQuickScan->SetPromptMsg(TrMessage(14));
    m_pButtonCompleteScan->SetPromptMsg(TrMessage(15));
    m_pButtonContinueRecovery->SetPromptMsg(TrMessage(16));
    for (CImagePushButton* pButton : {m_pButtonQuickScan, m_pButtonCompleteScan, m_pButtonContinueRecovery})
        connect(pButton, &CImagePushButton::changePrompt, this, &CMainWnd::ShowPrompt);

    connect(m_pButtonAbout, &QPushButton::released, this, &CMainWnd::OnAbout);
    connect(m_pButtonHelp, &QPushButton::released, this, &CMainWnd::OnHelp);
    connect(m_pButtonOption, &QPushButton::released, this, &CMainWnd::OnOption);
    connect(m_pButtonQuickScan, &QPushButton::released, this, &CMainWnd::OnQuickScan);
    connect(m_pButtonCompleteScan, &QPushButton::released, this, &CMainWnd::OnCompleteScan);
    connect(m_pButtonContinueRecovery, &QPushButton::released, this, &CMainWnd::OnContinueRecovery);
}

// The wizards are created without a parent, so Qt's parent ownership never frees them; this window
// deletes them itself.
CMainWnd::~CMainWnd()
{
    delete m_pQuickScanWizard;
    delete m_pCompleteScanWizard;
    delete m_pContinueScanWizard;
}

// Creation order sets stacking, with later siblings drawn above earlier ones. The background label
// at y 230 is created before the three scan buttons at the same height, so the buttons sit on top
// of it.
void CMainWnd::SetupForm()
{
    setFixedSize(800, 533);
    m_pLabelProductImage = MakePicture(this, "labelProductImage", 30, 20, 421, 91);
    m_pButtonOption = MakeButton(this, "pushButtonOption", "MainOption", 620, 10);
    m_pButtonHelp = MakeButton(this, "pushButtonHelp", "MainHelp", 680, 10);
    m_pButtonAbout = MakeButton(this, "pushButtonAbout", "MainAbout", 740, 10);
    m_pLabelBackground = MakePicture(this, "labelBackgroud", 70, 230, 661, 171);
    m_pButtonQuickScan = MakeButton(this, "pushButtonQuickScan", "MainQuickScan", 170, 230);
    m_pButtonCompleteScan = MakeButton(this, "pushButtonCompleteScan", "MainCompleteScan", 330, 230);
    m_pButtonContinueRecovery = MakeButton(this, "pushButtonContinueRecovery", "MainContinueScan", 480, 230);
    m_pLabelNoteImage = MakePicture(this, "labelNoteImage", 20, 400, 761, 131);
    m_pLabelNoteImage->setFont(QFont("Arial", 11));
    m_pLabelNoteImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pLabelNoteImage->setWordWrap(true);
}

void CMainWnd::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainWnd::OnHelp()
{
    OpenHelpFile(this);
}

// ReadOptions must come before exec: it opens the settings object that OKClick writes. Without it,
// OK saves nothing.
void CMainWnd::OnOption()
{
    COptionDlg dlg(this);
    dlg.ReadOptions();
    dlg.exec();
}

// The previous quick-scan wizard is deleted before a new one is made, so at most one exists. It is
// parentless and so a top-level window. The finish signal is connected before show.
void CMainWnd::OnQuickScan()
{
    LogInfo("OnQuickScan begin!");
    delete m_pQuickScanWizard;
    m_pQuickScanWizard = new CQuickScanWizard(nullptr);
    connect(m_pQuickScanWizard, &CWizard::WizardPageFinish, this, &CMainWnd::OnReturnMain);
    HideForWizard();
    m_pQuickScanWizard->show();
    LogInfo("OnQuickScan end!");
}

void CMainWnd::OnCompleteScan()
{
    LogInfo("OnCompleteScan begin!");
    delete m_pCompleteScanWizard;
    m_pCompleteScanWizard = new CCompleteScanWizard(nullptr);
    connect(m_pCompleteScanWizard, &CWizard::WizardPageFinish, this, &CMainWnd::OnReturnMain);
    HideForWizard();
    m_pCompleteScanWizard->show();
    LogInfo("OnCompleteScan end!");
}

void CMainWnd::OnContinueRecovery()
{
    LogInfo("OnContinueRecovery begin!");
    delete m_pContinueScanWizard;
    m_pContinueScanWizard = new CContinueScanWizard();
    connect(m_pContinueScanWizard, &CWizard::WizardPageFinish, this, &CMainWnd::OnReturnMain);
    HideForWizard();
    m_pContinueScanWizard->show();
    LogInfo("OnContinueRecovery end!");
}

// The position is recorded only while the window is visible. A second call while it is already
// hidden keeps the first position rather than storing a hidden window's one.
void CMainWnd::HideForWizard()
{
    if (isVisible()) {
        m_ptBeforeWizard = pos();
        m_bHiddenForWizard = true;
    }
    hide();
}

void CMainWnd::OnReturnMain()
{
    // Shown again where the user left it: a window manager that places a window mapped again
    // by its inner corner would move it down by its title bar each time.
    if (m_bHiddenForWizard)
        move(m_ptBeforeWizard);
    // raise and, at the end, activateWindow bring the window in front of the wizard that has just
    // finished.
    raise();
    show();
    // Checked again after show, because the window manager may place the window only when it is
    // mapped.
    if (m_bHiddenForWizard && pos() != m_ptBeforeWizard)
        move(m_ptBeforeWizard);
    activateWindow();
}

void CMainWnd::ShowPrompt(QString strPrompt)
{
    m_pLabelNoteImage->setText(strPrompt.isEmpty() ? m_strDefaultPrompt : strPrompt);
}

// QDialog's own handler is never called, so Escape does not reject (close) the main window and
// Enter triggers no default button. F1 opens help, and every other key is accepted and dropped.
void CMainWnd::keyPressEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() == Qt::Key_Escape) {
        pEvent->ignore();
        return;
    }
    if (pEvent->key() == Qt::Key_F1)
        OpenHelpFile(this);
    pEvent->accept();
}
