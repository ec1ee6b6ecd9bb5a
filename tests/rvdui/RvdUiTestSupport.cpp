/*
 * Sets up one off-screen Qt application for the whole test program, in a temporary work folder
 * that holds copies of the skin config and style sheet and links to the image and icon folders.
 * The fixture disks, result store and log file are handed to the modules through environment
 * variables. Helpers find the wizard's current page in its stacked widget, save screenshots, and
 * check that skinned buttons are drawn and that no config key name shows as text.
 * CMessageBoxWatcher polls for a modal message box, records its text and answers it, so tests can
 * drive code that opens blocking boxes.
 */
#include "RvdUiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "ImagePushButton.h"
#include "Pubic.h"
#include "TestSupport.h"
#include "Wizard.h"
#include "WizardPage.h"

namespace rvduitest {

namespace {

// Empty until the environment's SetUp has run; WorkDir returns it unchanged.
QString g_strWorkDir;

QString Fixture(const char* pszName)
{
    return QString::fromStdString(rvdtest::FixturePath(pszName));
}

class CRvdUiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A platform the caller already chose is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_pTemp = new rvdtest::CTempDir();
        g_strWorkDir = QString::fromStdString(m_pTemp->Path());
        // Disk 0 a FAT16 volume, disk 1 a GPT disk, disks 2 to 4 a dynamic-disk group. The
        // modules read this list once, when they are first loaded.
        const QString strDisks = QStringList{Fixture("fat16.img"), Fixture("gpt.img"), Fixture("dyn-mbr-1.img"),
                                             Fixture("dyn-mbr-2.img"), Fixture("dyn-mbr-3.img")}
                                     .join(':');
        // A test program of its own may name other disks.
        const QByteArray abyDisks = qgetenv("RVD_TEST_DISKS");
        qputenv("RAVENDO_DISKS", abyDisks.isEmpty() ? strDisks.toUtf8() : abyDisks);
        qputenv("RAVENDO_RESULT_DB", (g_strWorkDir + "/Corrand.db").toUtf8());
        qputenv("RAVENDO_LOG_FILE", (g_strWorkDir + "/RVDLog.log").toUtf8());

        // QApplication keeps referring to argc and argv for its lifetime, so they are statics
        // rather than locals of SetUp.
        static int nArgc = 1;
        static char szName[] = "test_rvdui";
        static char* apszArgv[] = {szName, nullptr};
        m_pApp = new QApplication(nArgc, apszArgv);

        const QString strOut = QString::fromStdString(rvdtest::OutputDir());
        QDir work(g_strWorkDir);
        // A failed ASSERT here returns from SetUp at once, so every later step is skipped.
        ASSERT_TRUE(work.mkpath("Resources"));
        ASSERT_TRUE(QFile::copy(strOut + "/UIConfig.ini", g_strWorkDir + "/UIConfig.ini"));
        ASSERT_TRUE(QFile::copy(strOut + "/rvd.qss", g_strWorkDir + "/rvd.qss"));
        ASSERT_TRUE(QFile::link(strOut + "/Resources/Images", g_strWorkDir + "/Resources/Images"));
        ASSERT_TRUE(QFile::link(strOut + "/Resources/Icons", g_strWorkDir + "/Resources/Icons"));
        // The relative paths below, the style sheet URL and the INI file read by
        // ExpectNoSkinKeysShown all resolve against this folder.
        ASSERT_TRUE(QDir::setCurrent(g_strWorkDir));
        ResetCatalogue();
        // The settings library opened UIConfig.ini before main, in the test's starting folder.
        CPubic::GetIniParser() = CConfigParser("UIConfig.ini");
        m_pApp->setStyleSheet("file:///rvd.qss");
    }
    void TearDown() override
    {
        // Leaves the work folder before the temporary directory holding it is deleted.
        QDir::setCurrent(QDir::tempPath());
        delete m_pApp;
        m_pApp = nullptr;
        delete m_pTemp;
    }

private:
    QApplication* m_pApp = nullptr;
    rvdtest::CTempDir* m_pTemp = nullptr;
};

// Registering at namespace scope makes gtest run SetUp before the first test and TearDown after
// the last; gtest owns the object.
const auto* g_pEnvironment = ::testing::AddGlobalTestEnvironment(new CRvdUiEnvironment);

} // namespace

QString WorkDir()
{
    return g_strWorkDir;
}

void ResetCatalogue()
{
    const QString strTarget = g_strWorkDir + "/Resources/TypeInfo.xml";
    // QFile::copy does not overwrite an existing file, so the old catalogue is removed first.
    QFile::remove(strTarget);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(rvdtest::SourceDir()) + "/resources/TypeInfo.xml", strTarget));
    // Owner read and write make the copy writable even when the source file was read-only.
    QFile::setPermissions(strTarget, QFile::ReadOwner | QFile::WriteOwner);
}

CWizardPage* CurrentPage(CWizard* pWizard)
{
    // The first QStackedWidget found under the wizard is taken as its page stack; with none, the
    // result is null here and -1 in CurrentIndex.
    QStackedWidget* pStack = pWizard->findChild<QStackedWidget*>();
    return pStack != nullptr ? qobject_cast<CWizardPage*>(pStack->currentWidget()) : nullptr;
}

int CurrentIndex(CWizard* pWizard)
{
    QStackedWidget* pStack = pWizard->findChild<QStackedWidget*>();
    return pStack != nullptr ? pStack->currentIndex() : -1;
}

void SaveScreenshot(QWidget* pWidget, const QString& strName)
{
    QDir().mkpath(RVD_SCREENSHOT_DIR);
    pWidget->grab().save(QString(RVD_SCREENSHOT_DIR) + "/" + strName + ".png");
}

void ExpectSkinnedButtonsDrawn(QWidget* pWidget, const QString& strWhere)
{
    const QList<CImagePushButton*> listButtons = pWidget->findChildren<CImagePushButton*>();
    for (CImagePushButton* pButton : listButtons) {
        // Buttons hidden on other pages or inside hidden parents are not checked.
        if (!pButton->isVisibleTo(pWidget))
            continue;
        EXPECT_GT(pButton->width(), 0) << strWhere.toStdString() << " " << pButton->objectName().toStdString();
        EXPECT_GT(pButton->height(), 0) << strWhere.toStdString() << " " << pButton->objectName().toStdString();
        EXPECT_FALSE(pButton->icon().isNull()) << strWhere.toStdString() << " " << pButton->objectName().toStdString();
    }
}

void ExpectNoSkinKeysShown(QWidget* pWidget, const QString& strWhere)
{
    QSettings ini("UIConfig.ini", QSettings::IniFormat);
    QStringList listKeys;
    // Visible label and button texts and the window title that equal a key name from any of these
    // three groups fail the check.
    for (const char* pszGroup : {"Image", "Icon", "Text"}) {
        ini.beginGroup(pszGroup);
        listKeys << ini.childKeys();
        ini.endGroup();
    }
    QStringList listTexts;
    for (QLabel* pLabel : pWidget->findChildren<QLabel*>()) {
        if (pLabel->isVisibleTo(pWidget))
            listTexts << pLabel->text();
    }
    for (QAbstractButton* pButton : pWidget->findChildren<QAbstractButton*>()) {
        if (pButton->isVisibleTo(pWidget))
            listTexts << pButton->text();
    }
    listTexts << pWidget->windowTitle();
    for (const QString& strText : listTexts) {
        EXPECT_FALSE(listKeys.contains(strText.trimmed()))
            << strWhere.toStdString() << " shows the key " << strText.toStdString();
    }
}

CMessageBoxWatcher::CMessageBoxWatcher(QMessageBox::StandardButton nAnswer) : m_nAnswer(nAnswer)
{
    connect(&m_timer, &QTimer::timeout, this, &CMessageBoxWatcher::Poll);
    // Polls every 20 ms, including while a modal box runs its own event loop.
    m_timer.start(20);
}

void CMessageBoxWatcher::Poll()
{
    QMessageBox* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (pBox == nullptr || !pBox->isVisible())
        return;
    m_listTexts << pBox->text();
    QAbstractButton* pButton = pBox->button(m_nAnswer);
    // If the box lacks the requested button, its first button is clicked; a box with no buttons is
    // rejected.
    if (pButton == nullptr && !pBox->buttons().isEmpty())
        pButton = pBox->buttons().first();
    if (pButton != nullptr)
        pButton->click();
    else
        pBox->reject();
}

} // namespace rvduitest
