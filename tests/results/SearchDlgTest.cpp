// The search dialog's record: what Find writes for each criterion, the controls each choice
// enables, and keys of the result rows.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <cstring>

#include "BuildTreePage.h"
#include "ResultRecords.h"
#include "SearchDlg.h"
#include "UIRoutines.h"

namespace {

// Copies the name mask only up to its terminating zero, so the comparisons below see the text that
// GetSearchCondition wrote and not the rest of the buffer.
std::u16string Mask(const SEARCH_CONDITION& c)
{
    return std::u16string(c.szNameMask);
}

// Compares the date and the time to the second only; wDayOfWeek and wMilliseconds are left out, so
// two times that differ only in those fields still match.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// With no input, Find searches by name alone with the mask "*", the date kind is "modified", and
// the dates, size bound and folder record all come back as zero.
TEST(SearchDlg, FindWithNothingEnteredSearchesEveryName)
{
    CSearchDlg dialog;
    dialog.FindClick();
    ASSERT_TRUE(dialog.IsFind());
    SEARCH_CONDITION c;
    // The condition is filled with a nonzero byte pattern first, so each zero checked below must
    // have been written by GetSearchCondition and cannot be left over from zero-initialisation.
    std::memset(&c, 0xAB, sizeof(c));
    dialog.GetSearchCondition(&c);
    EXPECT_EQ(SEARCH_BY_NAME, c.dwCriteria);
    EXPECT_EQ(u"*", Mask(c));
    EXPECT_EQ(SEARCH_DATE_MODIFIED, c.dwDateKind);
    EXPECT_EQ(0, c.stDateFrom.wYear);
    EXPECT_EQ(0, c.stDateTo.wYear);
    EXPECT_EQ(0u, c.ullSizeBound);
    EXPECT_EQ(0u, c.dwFolderRecord);
}

TEST(SearchDlg, LastDaysRunFromMidnightBackToTheEndOfToday)
{
    CSearchDlg dialog;
    const QDateTime now(QDate(2026, 12, 10), QTime(15, 30));
    // Fixing the clock makes the expected range independent of when the test runs.
    dialog.SetNowForTest(now.toMSecsSinceEpoch());
    dialog.lineEdit->setText("*.jpg");
    dialog.checkBox_5->setChecked(true);
    dialog.DateClick();
    // Index 1 of this combo gives SEARCH_DATE_CREATED, as checked below.
    dialog.comboBox_2->setCurrentIndex(1);
    dialog.radioButton_2->setChecked(true);
    // Choosing "last days" enables the days box and disables the months box.
    dialog.LastDayClicked();
    EXPECT_TRUE(dialog.spinBox_2->isEnabled());
    EXPECT_FALSE(dialog.spinBox->isEnabled());
    dialog.spinBox_2->setValue(3);
    dialog.FindClick();
    SEARCH_CONDITION c{};
    dialog.GetSearchCondition(&c);
    EXPECT_EQ(SEARCH_BY_NAME | SEARCH_BY_DATE, c.dwCriteria);
    EXPECT_EQ(u"*.jpg", Mask(c));
    EXPECT_EQ(SEARCH_DATE_CREATED, c.dwDateKind);
    const int64_t llMidnight = QDateTime(QDate(2026, 12, 10), QTime(0, 0)).toMSecsSinceEpoch();
    // The range starts at today's midnight minus whole days: 2026-12-10 00:00 minus 3 × 86400000
    // ms gives 2026-12-07 00:00.
    EXPECT_TRUE(SameTime(MSecsToSystemTime(llMidnight - 3 * 86400000LL), c.stDateFrom));
    // A file changed this afternoon is inside the range.
    SYSTEMTIME stEnd = MSecsToSystemTime(QDateTime(QDate(2026, 12, 10), QTime(23, 59, 59)).toMSecsSinceEpoch());
    EXPECT_TRUE(SameTime(stEnd, c.stDateTo));
}

// With the months choice left as it is, one month counts as 30 days: 2026-03-31 00:00 minus 30
// days gives 2026-03-01 00:00, not 2026-02-28.
TEST(SearchDlg, MonthsAreThirtyDaysAndSpinBoxesKeepTheirValues)
{
    CSearchDlg dialog;
    dialog.SetNowForTest(QDateTime(QDate(2026, 3, 31), QTime(8, 0)).toMSecsSinceEpoch());
    dialog.checkBox_5->setChecked(true);
    dialog.DateClick();
    dialog.spinBox_2->setValue(9); // the days value is not used while months are chosen
    dialog.spinBox->setValue(1);
    dialog.FindClick();
    SEARCH_CONDITION c{};
    dialog.GetSearchCondition(&c);
    const int64_t llMidnight = QDateTime(QDate(2026, 3, 31), QTime(0, 0)).toMSecsSinceEpoch();
    EXPECT_TRUE(SameTime(MSecsToSystemTime(llMidnight - 30 * 86400000LL), c.stDateFrom));
    // The unused days box keeps the value it was given.
    EXPECT_EQ(9, dialog.spinBox_2->value());
}

// The bound is kilobytes × 1024: 4 gives 4096 bytes, 0 gives 0, and 1000000000 gives
// 1024000000000, which exceeds 32 bits. Combo index 0 means "less than" and index 1 means "more
// than".
TEST(SearchDlg, SizeBoundInKilobytes)
{
    struct {
        int nCombo;
        int nKb;
        DWORD dwMode;
        uint64_t ullBytes;
    } const cases[] = {{0, 4, SEARCH_SIZE_LESS_THAN, 4096},
                       {1, 0, SEARCH_SIZE_MORE_THAN, 0},
                       {1, 1000000000, SEARCH_SIZE_MORE_THAN, 1024000000000ULL}};
    for (const auto& t : cases) {
        CSearchDlg dialog;
        dialog.checkBox_6->setChecked(true);
        dialog.SizeClick();
        EXPECT_TRUE(dialog.spinBox_3->isEnabled());
        dialog.comboBox_3->setCurrentIndex(t.nCombo);
        dialog.spinBox_3->setValue(t.nKb);
        dialog.FindClick();
        SEARCH_CONDITION c{};
        dialog.GetSearchCondition(&c);
        EXPECT_EQ(SEARCH_BY_NAME | SEARCH_BY_SIZE, c.dwCriteria);
        EXPECT_EQ(t.dwMode, c.dwSizeMode);
        EXPECT_EQ(t.ullBytes, c.ullSizeBound);
    }
}

// Cancel leaves IsFind false. A 400-character mask is first cut by the edit to
// SEARCH_MASK_MAX_CHARS, and the stored mask then holds 259 units with its zero at index 259.
TEST(SearchDlg, CancelFindsNothingAndTheMaskIsBounded)
{
    CSearchDlg dialog;
    dialog.CancelClick();
    EXPECT_FALSE(dialog.IsFind());
    dialog.lineEdit->setText(QString(400, QChar('x')));
    EXPECT_EQ(SEARCH_MASK_MAX_CHARS, dialog.lineEdit->text().size());
    dialog.FindClick();
    SEARCH_CONDITION c{};
    dialog.GetSearchCondition(&c);
    EXPECT_EQ(0, c.szNameMask[259]);
    EXPECT_EQ(259u, Mask(c).size());
}

// "volume##record" parses to two numbers and returns 0. Text without "##", including an empty
// string, returns ITEM_KEY_NONE and leaves both outputs unchanged.
TEST(ItemKey, ParsesVolumeAndRecord)
{
    DWORD a = 99, b = 77;
    EXPECT_EQ(0, ParseItemKeyText("3##12", &a, &b));
    EXPECT_EQ(3u, a);
    EXPECT_EQ(12u, b);
    // b is reset here, so this case does not show whether an empty record part writes 0 or leaves
    // b as it was.
    b = 0;
    EXPECT_EQ(0, ParseItemKeyText("7##", &a, &b));
    EXPECT_EQ(7u, a);
    EXPECT_EQ(0u, b);
    a = b = 5;
    EXPECT_EQ(ITEM_KEY_NONE, ParseItemKeyText("Root", &a, &b));
    EXPECT_EQ(ITEM_KEY_NONE, ParseItemKeyText("", &a, &b));
    EXPECT_EQ(5u, a);
    // A null item and an item with no key text both return 0x105.
    EXPECT_EQ(0x105, CBuildTreePage::ParseItemKey(nullptr, &a, &b));
    QTreeWidgetItem item;
    EXPECT_EQ(0x105, CBuildTreePage::ParseItemKey(&item, &a, &b));
    // The record is printed as an unsigned value, so 4000000000 keeps all its digits.
    EXPECT_EQ(MakeItemKey(4, 4000000000u), "4##4000000000");
}

// A folder is ticked only when dwChecked is set: with byFullyChecked it is Checked, and without it
// PartiallyChecked. byFullyChecked alone leaves it Unchecked. A file with any nonzero dwChecked,
// such as 7, is Checked.
TEST(ItemKey, RecordTickStates)
{
    FILE_INFO_EX info{};
    info.dwFolder = 1;
    EXPECT_EQ(Qt::Unchecked, RecordCheckState(info));
    info.byFullyChecked = 1;
    EXPECT_EQ(Qt::Unchecked, RecordCheckState(info));
    info.dwChecked = 1;
    EXPECT_EQ(Qt::Checked, RecordCheckState(info));
    info.byFullyChecked = 0;
    EXPECT_EQ(Qt::PartiallyChecked, RecordCheckState(info));
    info.dwFolder = 0;
    info.dwChecked = 7;
    EXPECT_EQ(Qt::Checked, RecordCheckState(info));
}

} // namespace
