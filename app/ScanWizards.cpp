#include "ScanWizards.h"

#include "EnumDiskPage.h"
#include "PartitionTypePage.h"
#include "ResultPages.h"
#include "ScreenFit.h"
#include "SearchTypsPage.h"
#include "UserFolders.h"

#include <QSettings>

namespace {

// The size a wizard first opens at: the result page's lists and preview pane get room on a
// 1366 x 768 screen. Later wizards open at the size the last one closed with.
constexpr int kFirstWidth = 1200;
constexpr int kFirstHeight = 680;
constexpr const char* kSizeKey = "/Window/WizardSize";

void SizeWizard(CWizard* pWizard)
{
    QSize size = QSettings(OptionsFilePath(), QSettings::IniFormat).value(kSizeKey).toSize();
    if (!size.isValid())
        size = QSize(kFirstWidth, kFirstHeight);
    // Never larger than the screen's free area (less room for the window's frame), never smaller
    // than the pages' minimum, and placed so that its title bar and buttons are on the screen.
    FitWindowOnScreen(pWizard, size);
    QObject::connect(pWizard, &CWizard::WizardPageFinish, pWizard, [pWizard]() {
        QSettings settings(OptionsFilePath(), QSettings::IniFormat);
        if (settings.value(kSizeKey).toSize() != pWizard->size())
            settings.setValue(kSizeKey, pWizard->size());
    });
}

} // namespace

CQuickScanWizard::CQuickScanWizard(QWidget* pParent) : CWizard(pParent)
{
    m_pEnumDiskPage = new CEnumDiskPage(this, 0);
    m_pSearchTypsPage = new CSearchTypsPage(this, false);
    m_pBuildTreePage = CreateBuildTreePage(this, 0);
    m_pProgressPage = CreateProgressPage(this);
    AddPage(m_pEnumDiskPage);
    AddPage(m_pSearchTypsPage);
    AddPage(m_pBuildTreePage);
    AddPage(m_pProgressPage);
    Start();
    SizeWizard(this);
}

CQuickScanWizard::~CQuickScanWizard()
{
    delete m_pEnumDiskPage;
    delete m_pSearchTypsPage;
    delete m_pBuildTreePage;
    delete m_pProgressPage;
}

CCompleteScanWizard::CCompleteScanWizard(QWidget* pParent) : CWizard(pParent)
{
    m_pEnumDiskPage = new CEnumDiskPage(this, 1);
    m_pPartitionTypePage = new CPartitionTypePage(this);
    m_pSearchTypsPage = new CSearchTypsPage(this, true);
    m_pBuildTreePage = CreateBuildTreePage(this, 0);
    m_pProgressPage = CreateProgressPage(this);
    AddPage(m_pEnumDiskPage);
    AddPage(m_pSearchTypsPage);
    AddPage(m_pPartitionTypePage);
    AddPage(m_pBuildTreePage);
    AddPage(m_pProgressPage);
    Start();
    SizeWizard(this);
}

CCompleteScanWizard::~CCompleteScanWizard()
{
    delete m_pEnumDiskPage;
    delete m_pPartitionTypePage;
    delete m_pSearchTypsPage;
    delete m_pBuildTreePage;
    delete m_pProgressPage;
}

CContinueScanWizard::CContinueScanWizard() : CWizard(nullptr)
{
    m_pBuildTreePage = CreateBuildTreePage(this, 1);
    m_pProgressPage = CreateProgressPage(this);
    AddPage(m_pBuildTreePage);
    AddPage(m_pProgressPage);
    Start();
    SizeWizard(this);
}

CContinueScanWizard::~CContinueScanWizard()
{
    delete m_pBuildTreePage;
    delete m_pProgressPage;
}
