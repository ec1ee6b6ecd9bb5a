// The options file: what the dialog shows and stores, and what a scan reads from it.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "OptionDlg.h"
#include "Pubic.h"
#include "RvdUiTestSupport.h"
#include "ScanOptions.h"
#include "UserFolders.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

// Each test uses an Option.ini in its own temporary folder, so the tests do not share an options
// file.
QString TempFile(const rvdtest::CTempDir& dir)
{
    return QString::fromStdString(dir.File("Option.ini"));
}

// When the file is missing, the dialog shows 5000000 bytes, 4 partitions, both switches on and an
// empty path. Cancel does not create the file.
TEST(OptionsTest, FirstRunShowsTheDefaultsAndCancelWritesNothing)
{
    rvdtest::CTempDir dir;
    COptionDlg dlg;
    dlg.ReadOptions(TempFile(dir));
    EXPECT_EQ(dlg.SizeEdit()->text(), "5000000");
    EXPECT_EQ(dlg.PartitionSpin()->value(), 4);
    EXPECT_TRUE(dlg.FullScanBox()->isChecked());
    EXPECT_TRUE(dlg.BadSectorBox()->isChecked());
    EXPECT_TRUE(dlg.PathEdit()->text().isEmpty());
    // Under the size: what it bounds (a file whose end is not found), not files whose end is known.
    const QLabel* pRawNote = dlg.findChild<QLabel*>("RawSizeNote");
    ASSERT_NE(pRawNote, nullptr);
    EXPECT_TRUE(pRawNote->text().contains("whose end is not found"));
    EXPECT_TRUE(pRawNote->toolTip().contains("recovered whole"));
    EXPECT_TRUE(pRawNote->toolTip().contains("named as cut"));
    rvduitest::SaveScreenshot(&dlg, "options-dialog");
    rvduitest::ExpectSkinnedButtonsDrawn(&dlg, "options dialog");
    rvduitest::ExpectNoSkinKeysShown(&dlg, "options dialog");
    dlg.CancelClick();
    EXPECT_FALSE(QFile::exists(TempFile(dir)));
}

TEST(OptionsTest, CancelledFolderChooserKeepsTheSavedPath)
{
    rvdtest::CTempDir dir;
    {
        QSettings settings(TempFile(dir), QSettings::IniFormat);
        settings.setValue("/RAW/FileSize", "5000000");
        settings.setValue("/Path/DefaultPath", "/srv/recovered");
    }
    COptionDlg dlg;
    dlg.ReadOptions(TempFile(dir));
    ASSERT_EQ(dlg.PathEdit()->text(), "/srv/recovered");
    // The chooser is cancelled as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QFileDialog* pChooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            pChooser->reject();
    });
    closer.start(20);
    dlg.BrowseClick();
    // The timer is stopped so that it cannot reject a later dialog.
    closer.stop();
    EXPECT_EQ(dlg.PathEdit()->text(), "/srv/recovered");
    // OK writes the path back unchanged.
    dlg.OKClick();
    EXPECT_EQ(QSettings(TempFile(dir), QSettings::IniFormat).value("/Path/DefaultPath").toString(), "/srv/recovered");
}

// An absolute variable gives that folder plus "/ravendo/", and the folder is created. An unset
// (null), empty or relative value falls back to $HOME plus the default plus "/ravendo/".
TEST(OptionsTest, UserFoldersFollowTheXdgVariables)
{
    rvdtest::CTempDir dir;
    const std::string strConfig = dir.File("config");
    const std::string strHome = dir.File("home");
    rvdtest::CScopedEnv home("HOME", strHome.c_str());
    rvdtest::CScopedEnv config("XDG_CONFIG_HOME", strConfig.c_str());
    EXPECT_EQ(UserFolder("XDG_CONFIG_HOME", ".config"), strConfig + "/ravendo/");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(strConfig + "/ravendo")).isDir());
    // Unset, empty or relative: the default under $HOME.
    for (const char* pszValue : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        rvdtest::CScopedEnv state("XDG_STATE_HOME", pszValue);
        EXPECT_EQ(UserFolder("XDG_STATE_HOME", ".local/state"), strHome + "/.local/state/ravendo/");
    }
    // The test program's own folder can be written: the options stay in the working directory.
    EXPECT_TRUE(IsProgramFolderWritable());
    // A writable program folder keeps the options file as the bare relative name "Option.ini".
    EXPECT_EQ(OptionsFilePath(), "Option.ini");
}

// Values written by OK are read back by both the dialog and ReadScanOptions, and a path containing
// a space survives the round trip.
TEST(OptionsTest, ValuesRoundTripThroughTheFile)
{
    rvdtest::CTempDir dir;
    {
        COptionDlg dlg;
        dlg.ReadOptions(TempFile(dir));
        dlg.SizeEdit()->setText("123456");
        dlg.PartitionSpin()->setValue(9);
        dlg.FullScanBox()->setChecked(false);
        dlg.BadSectorBox()->setChecked(true);
        dlg.PathEdit()->setText("/srv/recovered files");
        dlg.OKClick();
    }
    COptionDlg dlg;
    dlg.ReadOptions(TempFile(dir));
    EXPECT_EQ(dlg.SizeEdit()->text(), "123456");
    EXPECT_EQ(dlg.PartitionSpin()->value(), 9);
    EXPECT_FALSE(dlg.FullScanBox()->isChecked());
    EXPECT_TRUE(dlg.BadSectorBox()->isChecked());
    EXPECT_EQ(dlg.PathEdit()->text(), "/srv/recovered files") << "paths keep their slashes";

    // The scan reads the unticked full-scan box as 0 and the ticked bad-sector box as 1.
    const SCAN_OPTIONS options = ReadScanOptions(TempFile(dir));
    EXPECT_EQ(options.llRawFileSize, 123456);
    EXPECT_EQ(options.nPartitionMaxlimit, 9);
    EXPECT_EQ(options.nDiskFullScan, 0);
    EXPECT_EQ(options.nBadSectorIgnore, 1);

    // Default then OK: the bad-sector switch is stored off.
    dlg.DefaultClick();
    dlg.OKClick();
    QSettings settings(TempFile(dir), QSettings::IniFormat);
    EXPECT_EQ(settings.value(OPTION_BAD_SECTOR_IGNORE).toInt(), 0);
    EXPECT_EQ(settings.value(OPTION_RAW_FILE_SIZE).toString(), "5000000");
}

// Sizes of "0", "abc", "-5" and "" all become 5000000, while "7000000" is kept. A limit of 0
// becomes 4, 99 becomes 16, and -3 becomes 1. A full-scan value of 2 is read as 0, so only 1 turns
// it on.
TEST(OptionsTest, StoredValuesAreHeldToWhatTheScanCanUse)
{
    struct CASE {
        const char* pszSize;
        int nLimit;
        int nFullScan;
        int64_t llSize;
        int nUsedLimit;
        int nUsedFullScan;
    } aCases[] = {
        {"0", 0, 1, 5000000, 4, 1},         {"abc", 99, 2, 5000000, 16, 0}, {"-5", -3, 0, 5000000, 1, 0},
        {"7000000", 16, 1, 7000000, 16, 1}, {"", 1, 1, 5000000, 1, 1},
    };
    for (const CASE& c : aCases) {
        rvdtest::CTempDir dir;
        {
            QSettings settings(TempFile(dir), QSettings::IniFormat);
            settings.setValue(OPTION_RAW_FILE_SIZE, c.pszSize);
            settings.setValue(OPTION_PARTITION_MAXLIMIT, c.nLimit);
            settings.setValue(OPTION_DISK_FULL_SCAN, c.nFullScan);
        }
        const SCAN_OPTIONS options = ReadScanOptions(TempFile(dir));
        EXPECT_EQ(options.llRawFileSize, c.llSize) << c.pszSize;
        EXPECT_EQ(options.nPartitionMaxlimit, c.nUsedLimit) << c.nLimit;
        EXPECT_EQ(options.nDiskFullScan, c.nUsedFullScan) << c.nFullScan;

        // LoadScanOptions puts the same cleaned values into the global settings.
        LoadScanOptions(TempFile(dir));
        EXPECT_EQ(CPubic::GetGlobalAdvanceSettingData().m_llRawFileSize, c.llSize);
        EXPECT_EQ(CPubic::GetGlobalAdvanceSettingData().m_nPartitionMaxlimit, c.nUsedLimit);

        // Rows with an empty size skip this check; for the others the dialog shows the cleaned
        // size and limit, not the stored text.
        if (*c.pszSize != '\0') {
            COptionDlg dlg;
            dlg.ReadOptions(TempFile(dir));
            EXPECT_EQ(dlg.SizeEdit()->text().toLongLong(), c.llSize);
            EXPECT_EQ(dlg.PartitionSpin()->value(), c.nUsedLimit);
        }
    }
}

// A missing file gives the same values the dialog shows on first run: 5000000 bytes, 4 partitions
// and both switches at 1.
TEST(OptionsTest, MissingFileGivesTheScanDefaults)
{
    // A new user's scan runs with what the options dialog shows on its first run: both switches
    // on (the whole-disk scan reads the disk through when no lost partition is found).
    rvdtest::CTempDir dir;
    const SCAN_OPTIONS options = ReadScanOptions(TempFile(dir));
    EXPECT_EQ(options.llRawFileSize, 5000000);
    EXPECT_EQ(options.nPartitionMaxlimit, 4);
    EXPECT_EQ(options.nDiskFullScan, 1);
    EXPECT_EQ(options.nBadSectorIgnore, 1);
    COptionDlg dlg;
    dlg.ReadOptions(TempFile(dir));
    EXPECT_EQ(dlg.FullScanBox()->isChecked(), options.nDiskFullScan == 1);
    EXPECT_EQ(dlg.BadSectorBox()->isChecked(), options.nBadSectorIgnore == 1);

    // A file that holds other keys but not the switches: the same.
    {
        QSettings settings(TempFile(dir), QSettings::IniFormat);
        settings.setValue(OPTION_PARTITION_MAXLIMIT, 6);
    }
    const SCAN_OPTIONS partial = ReadScanOptions(TempFile(dir));
    EXPECT_EQ(partial.nPartitionMaxlimit, 6);
    EXPECT_EQ(partial.nDiskFullScan, 1);
    EXPECT_EQ(partial.nBadSectorIgnore, 1);
}

} // namespace
