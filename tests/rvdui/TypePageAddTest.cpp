// Adding a group and a type through the file-type page's dialogs: the tree and the catalogue
// get them, the extension gains its dot, and a group name taken in another letter case is refused.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include "AddTypeDialogs.h"
#include "MainWnd.h"
#include <QLabel>
#include "MessageTable.h"
#include "RVTreeWidget.h"
#include "RvdUiTestSupport.h"
#include "ScanWizards.h"
#include "SearchTypsPage.h"
#include "TestSupport.h"
#include "TypeInfoXml.h"

using namespace rvduitest;

namespace {

// Fills the next add dialog that opens and presses its OK.
template <typename DIALOG, typename FILL>
void AnswerNextDialog(FILL fill)
{
    // The timer lives on the heap and polls every 20 ms because the add actions open their dialog
    // modally and block, so it fires inside the dialog's own event loop. It stops and deletes
    // itself at the first visible DIALOG it finds, so each call answers one dialog.
    auto* pTimer = new QTimer();
    pTimer->setInterval(20);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, fill] {
        DIALOG* pDialog = qobject_cast<DIALOG*>(QApplication::activeModalWidget());
        // Before the dialog shows, the active modal widget is null or of another type, and the
        // poll waits for the next tick.
        if (pDialog == nullptr || !pDialog->isVisible())
            return;
        pTimer->stop();
        pTimer->deleteLater();
        fill(pDialog);
        // fill runs first so that the dialog's OK handler reads the edits already filled.
        pDialog->OnOKClicked();
    });
    pTimer->start();
}

TEST(TypePageAddTest, GroupAndTypeReachTreeAndCatalogue)
{
    ResetCatalogue();
    CQuickScanWizard wizard;
    CSearchTypsPage* pPage = wizard.TypesPage();
    pPage->Initialize();
    CRVTreeWidget* pTree = pPage->TypeTree();
    // The new group is expected to be appended, so it will sit at index nGroups.
    const int nGroups = pTree->topLevelItemCount();

    AnswerNextDialog<CAddGroup>([](CAddGroup* pDlg) { pDlg->GroupEdit()->setText("My Files"); });
    pPage->AddGroupAction(false);
    ASSERT_EQ(pTree->topLevelItemCount(), nGroups + 1);
    QTreeWidgetItem* pGroup = pTree->topLevelItem(nGroups);
    EXPECT_EQ(pGroup->text(0), "My Files");

    // The same name in other letters is refused.
    AnswerNextDialog<CAddGroup>([](CAddGroup* pDlg) { pDlg->GroupEdit()->setText("my files"); });
    {
        CMessageBoxWatcher watcher;
        pPage->AddGroupAction(false);
        // The watcher records the message boxes raised during the call; the first must carry
        // message 73 of the table, translated.
        EXPECT_EQ(watcher.Texts().value(0), TrMessage(73));
    }
    EXPECT_EQ(pTree->topLevelItemCount(), nGroups + 1);

    // The new type is expected under this group, so the group is made the current item first.
    pTree->setCurrentItem(pGroup);
    AnswerNextDialog<CAddTypeDlg>([](CAddTypeDlg* pDlg) {
        pDlg->ExtensionEdit()->setText("abc");
        pDlg->DescriptionEdit()->setText("Abc file");
    });
    pPage->AddTypeAction(false);
    ASSERT_EQ(pGroup->childCount(), 1);
    // The row shows the description followed by the dotted extension in parentheses: "abc" becomes
    // "Abc file(.abc)".
    EXPECT_EQ(pGroup->child(0)->text(0), "Abc file(.abc)");
    pGroup->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(pPage->SelectedFilter(), ".abc");

    CTypeInfoXml xml;
    xml.ReadTypeInfo();
    const auto items = xml.GetTypeInfoList();
    ASSERT_GE(items.size(), 2u);
    // The group is stored just before its type, so it is second to last. The type's filter keeps a
    // leading ";" and its icon key is "file" plus the extension.
    EXPECT_EQ(items[items.size() - 2].description, "My Files");
    EXPECT_EQ(items.back().filterType, ";.abc");
    EXPECT_EQ(items.back().iconType, "file.abc");

    // Delete removes the user's type; the shipped ones stay.
    pPage->UnselAllClicked();
    pGroup->child(0)->setCheckState(0, Qt::Checked);
    pPage->DelClicked();
    CTypeInfoXml after;
    after.ReadTypeInfo();
    // Exactly one entry fewer: the type goes and its group stays.
    EXPECT_EQ(after.GetTypeInfoList().size(), items.size() - 1);
    // Later tests find the shipped catalogue again.
    ResetCatalogue();
}

TEST(TranslationTest, TheChineseTranslationIsBuiltAndLoads)
{
    QTranslator translator;
    ASSERT_TRUE(
        translator.load(QString::fromStdString(rvdtest::OutputDir()) + "/Resources/Language/zh_CN/rvdui_zh.qm"));
    // translate returns an empty string when it has no entry, so a non-empty result shows that the
    // file holds these "QObject" texts.
    EXPECT_FALSE(translator.translate("QObject", "Quick Scan").isEmpty());
    EXPECT_FALSE(translator.translate("QObject", "You must run Ravendo with administrator rights.").isEmpty());

    // Installed, it turns the screens' texts.
    QApplication::installTranslator(&translator);
    {
        CMainWnd wnd;
        // With the translator installed, the note label shows message 13 translated, not the
        // table's own text.
        EXPECT_NE(wnd.NoteLabel()->text(), QString(g_szMessageTable[13]));
        EXPECT_EQ(wnd.NoteLabel()->text(), translator.translate("QObject", g_szMessageTable[13]));
        SaveScreenshot(&wnd, "main-window-zh");
    }
    // It is removed while the translator object still lives.
    QApplication::removeTranslator(&translator);
}

} // namespace
