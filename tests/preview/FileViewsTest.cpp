// The hex and text views paging through files: exact line formats, windows, failed loads.
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <QFontInfo>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>

#include "FileHexView.h"
#include "FilePreview.h"
#include "FileTextView.h"
#include "TestSupport.h"

namespace {

// Writes the bytes under strName in dir and returns the full path as a QString, the form
// SetFilePath and SetFileInfo take.
QString WriteFile(rvdtest::CTempDir& dir, const std::string& strName, const std::vector<uint8_t>& data)
{
    rvdtest::WriteFileBytes(dir.File(strName), data);
    return QString::fromStdString(dir.File(strName));
}

std::vector<uint8_t> Bytes(const std::string& str)
{
    // Copies the characters of str as bytes, with no terminating zero, so Bytes("a\nb") is three
    // bytes.
    return std::vector<uint8_t>(str.begin(), str.end());
}

// The header line every hex page from BuildPage starts with: the offset caption, then
// tab-separated column digits 0 to F, then a newline. An empty file's page is this line alone.
const QString kHeader = "Offset  \t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\n";

// Builds one page with no widgets attached: path first, then Init, then the page height, then
// BuildPage from line nFirst, the order the tests below use.
QString HexPage(const QString& strPath, uint32_t nLines, uint64_t nFirst = 0)
{
    CFileHexView view;
    view.SetFilePath(strPath);
    view.Init();
    view.SetLinesPerPage(nLines);
    return view.BuildPage(nFirst);
}

TEST(HexView, LineFormats)
{
    rvdtest::CTempDir dir;
    std::vector<uint8_t> data17;
    for (int i = 0; i < 17; ++i)
        data17.push_back(static_cast<uint8_t>('A' + i));
    // Seventeen bytes A to Q: the first line's sixteen hex fields are followed by five spaces and
    // the text. The second line holds byte 0x51, then fifteen space-tab fillers standing for the
    // absent bytes, then its one character Q.
    EXPECT_EQ(HexPage(WriteFile(dir, "17", data17), 10),
              kHeader +
                  "00000000\t\t41\t42\t43\t44\t45\t46\t47\t48\t49\t4A\t4B\t4C\t4D\t4E\t4F\t50     ABCDEFGHIJKLMNOP\n" +
                  "00000010\t\t51\t" + QString(" \t").repeated(15) + "Q\n");

    data17.pop_back();
    // With only sixteen bytes the single line's text follows a tab rather than the five spaces
    // seen when a second line comes after it.
    EXPECT_EQ(HexPage(WriteFile(dir, "16", data17), 10),
              kHeader +
                  "00000000\t\t41\t42\t43\t44\t45\t46\t47\t48\t49\t4A\t4B\t4C\t4D\t4E\t4F\t50\tABCDEFGHIJKLMNOP\n");

    // No bytes means no data lines, not an empty line after the header.
    EXPECT_EQ(HexPage(WriteFile(dir, "empty", {}), 10), kHeader);

    // Low bytes below 0x1E are dots; 0x1E and 0x1F show their glyphs.
    const QString strPage = HexPage(WriteFile(dir, "ctl", {0x00, 0x1D, 0x1E, 0x1F, 'z'}), 10);
    // Checked at the page's end because the short line first carries its hex fields and fillers:
    // 0x00 and 0x1D give dots, 0x1E gives U+25B2 and 0x1F gives U+25BC.
    EXPECT_TRUE(strPage.endsWith(QString("..") + QChar(0x25B2) + QChar(0x25BC) + "z\n")) << strPage.toStdString();
}

TEST(HexView, TextColumnIsOneCharacterPerByte)
{
    // UTF-8 sequences, Latin-1 letters, controls and 0xFF: each byte is one character, so the
    // column is sixteen wide on every full line and as wide as its bytes on the last.
    rvdtest::CTempDir dir;
    // Sixteen bytes for the first line: a three-byte and a two-byte UTF-8 character, the three
    // bytes EF BF BD, then 0x00, 0x09, 0x7F, 0xFF, 'A' and 0x1F.
    std::vector<uint8_t> data = {0xE6, 0xAE, 0xB7, 'o',  0xC3, 0xB3, 'k', 0xEF,
                                 0xBF, 0xBD, 0x00, 0x09, 0x7F, 0xFF, 'A', 0x1F};
    // Three more bytes start a second line that holds 'x' and the two bytes of one UTF-8
    // character.
    for (uint8_t by : {uint8_t('x'), uint8_t(0xC3), uint8_t(0xA9)})
        data.push_back(by);
    const QString strPage = HexPage(WriteFile(dir, "utf8", data), 10);
    // SkipEmptyParts drops the empty piece after the final newline, so the header and two data
    // lines give three entries.
    const QStringList lines = strPage.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // Byte for byte: E6 AE B7 give three dots, C3 B3 two, EF BF BD 00 09 five, 0x7F gives U+2302,
    // 0xFF a dot, then A, and 0x1F gives U+25BC, sixteen characters in all.
    EXPECT_TRUE(lines[1].endsWith(QString("     ...o..k.....") + QChar(0x2302) + ".A" + QChar(0x25BC)))
        << lines[1].toStdString();
    // The last line's text follows the tab of its last filler, and the split character shows as
    // two dots.
    EXPECT_TRUE(lines[2].endsWith("\tx..")) << lines[2].toStdString();
}

// The x position of a character of one line of the hex edit, as laid out.
qreal CharX(QTextEdit& edit, int nBlock, int nColumn)
{
    // Block nBlock is line nBlock of the edit's plain text; the cursor is set nColumn characters
    // past that block's start.
    QTextCursor cursor(edit.document()->findBlockByNumber(nBlock));
    cursor.setPosition(cursor.block().position() + nColumn);
    // The left edge of the cursor rectangle is where the character at that position is drawn.
    return edit.cursorRect(cursor).left();
}

TEST(HexView, ShownColumnsLineUpWithTheHeaderAndAcrossLines)
{
    rvdtest::CTempDir dir;
    // Thirty-seven bytes give two full lines and a last line of five bytes.
    std::vector<uint8_t> data(16 + 16 + 5);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xE6 : 0x41 + i % 26);
    FilePreview window;
    window.SetFileInfo(WriteFile(dir, "three", data), "three.bin");
    window.ShowFile();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Index 1 is the Hex tab in the Text, Hex order; the edit is made current before positions are
    // measured.
    window.TabWidget()->setCurrentIndex(1);
    QTextEdit* pEdit = window.findChild<QTextEdit*>("textEditHex");
    ASSERT_NE(pEdit, nullptr);
    const QStringList lines = pEdit->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 4);
    // The edit uses spaces, not BuildPage's tabs. The eight-digit offset and its spacing fill ten
    // columns, each byte takes three ("41 "), so the low digit of byte n lands at column 11 + 3n.
    EXPECT_EQ(lines[0].trimmed(), "Offset     0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
    // Header digit n over the low digit of byte n, on full and short lines alike.
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(CharX(*pEdit, 0, 11 + 3 * n), CharX(*pEdit, 1, 11 + 3 * n)) << "column " << n;
        EXPECT_EQ(CharX(*pEdit, 2, 11 + 3 * n), CharX(*pEdit, 1, 11 + 3 * n)) << "column " << n;
    }
    // The short line holds bytes 0 to 4, so column 11 + 3 * 4 = 23 is the low digit of its last
    // byte.
    EXPECT_EQ(CharX(*pEdit, 3, 11 + 3 * 4), CharX(*pEdit, 1, 11 + 3 * 4));
    // The text column starts at one place on the full lines and on the short last line.
    EXPECT_EQ(lines[1].size(), 10 + 48 + 1 + 16);
    // The short line is padded to the full 48-column hex width, so 10 + 48 + 1 + 5 = 64 and its
    // text starts at column 59 like every full line.
    EXPECT_EQ(lines[3].size(), 10 + 48 + 1 + 5);
    EXPECT_EQ(CharX(*pEdit, 3, 59), CharX(*pEdit, 1, 59));
    // Column 74 is the sixteenth text character of a full line.
    EXPECT_EQ(CharX(*pEdit, 2, 74), CharX(*pEdit, 1, 74)) << "text columns of one width";
    // Every character of two lines of different bytes at one place, column by column, and each
    // line on one row: the dump reads as a grid whatever font draws it.
    for (int nColumn = 0; nColumn <= 74; ++nColumn)
        EXPECT_EQ(CharX(*pEdit, 2, nColumn), CharX(*pEdit, 1, nColumn)) << "column " << nColumn;
    QTextCursor first(pEdit->document()->findBlockByNumber(1));
    QTextCursor last = first;
    last.movePosition(QTextCursor::EndOfBlock);
    // The block's start and end share a top edge, so the line is one visual row.
    EXPECT_EQ(pEdit->cursorRect(first).top(), pEdit->cursorRect(last).top()) << "a line of the dump does not wrap";
}

TEST(HexView, ScrollRangeEndsAtTheLastFullPage)
{
    rvdtest::CTempDir dir;
    QTextEdit edit;
    edit.resize(400, 300);
    QScrollBar bar;
    CFileHexView view;
    // Twenty bytes make two lines: 16 and 4.
    view.SetFilePath(WriteFile(dir, "two", std::vector<uint8_t>(20, 'a')));
    view.SetWidgets(&edit, &bar);
    view.Init();
    view.Refresh();
    // A 400 by 300 edit holds more than two lines, so the whole file fits one page and the bar's
    // maximum stays 0.
    ASSERT_GT(view.LinesPerPage(), 2u);
    EXPECT_EQ(bar.maximum(), 0) << "two lines fit one page: nothing to scroll";

    CFileHexView big;
    QScrollBar bigBar;
    // 1600 bytes are exactly 100 full lines. The same edit is reused, so the page height is worked
    // out the same way.
    big.SetFilePath(WriteFile(dir, "many", std::vector<uint8_t>(16 * 100, 'b')));
    big.SetWidgets(&edit, &bigBar);
    big.Init();
    big.Refresh();
    // The largest scroll value is the first line of the last full page: 100 lines minus one page.
    // One page step scrolls a whole page.
    EXPECT_EQ(bigBar.maximum(), static_cast<int>(100 - big.LinesPerPage()));
    EXPECT_EQ(bigBar.pageStep(), static_cast<int>(big.LinesPerPage()));
}

TEST(HexView, LastPageIsFullAndFarPagesRereadTheWindow)
{
    rvdtest::CTempDir dir;
    // A 12 MiB file, large enough that paging has to move the read window.
    std::vector<uint8_t> data(12u << 20);
    for (size_t i = 0; i < data.size(); i += 16)
        data[i] = static_cast<uint8_t>(i >> 16);
    const QString strPath = WriteFile(dir, "big", data);
    CFileHexView view;
    view.SetFilePath(strPath);
    view.Init();
    view.SetLinesPerPage(8);
    // 12 MiB / 16 = 786432 lines.
    ASSERT_EQ(view.LineCount(), data.size() / 16);
    // Right after Init the read window ends at kCapacityCap.
    EXPECT_EQ(view.Window().WindowEnd(), CPreviewReadWindow::kCapacityCap);

    const uint64_t nMiddle = view.LineCount() / 2;
    const QString strMid = view.BuildPage(nMiddle);
    // Building a far page moves the window to start at that page's first byte.
    EXPECT_EQ(view.Window().WindowStart(), nMiddle * 16);
    // The offset is eight upper-case hex digits with leading zeros, followed by two tabs.
    EXPECT_TRUE(strMid.contains(QString("%1\t\t").arg(nMiddle * 16, 8, 16, QChar('0')).toUpper()));

    // Asking for line LineCount, past the end, gives the last full page: the header plus eight
    // lines makes nine newlines. Its first line is 786424, offset 0xBFFF80.
    const QString strLast = view.BuildPage(view.LineCount());
    EXPECT_EQ(strLast.count('\n'), 9);
    EXPECT_TRUE(strLast.contains(QString("%1\t\t").arg((view.LineCount() - 8) * 16, 8, 16, QChar('0')).toUpper()));
}

TEST(HexView, FailedLoadShowsNothing)
{
    QTextEdit edit;
    QScrollBar bar;
    edit.setPlainText("stale");
    CFileHexView view;
    // A path that cannot be opened makes the load fail.
    view.SetFilePath("/nonexistent/preview.tmp");
    view.SetWidgets(&edit, &bar);
    view.Init();
    view.Refresh();
    // Refresh after the failed load clears the stale text and leaves nothing to scroll.
    EXPECT_TRUE(edit.toPlainText().isEmpty());
    EXPECT_EQ(bar.maximum(), 0);
}

TEST(HexView, ScrollingAppliesTheLastPosition)
{
    rvdtest::CTempDir dir;
    std::vector<uint8_t> data(16 * 1000, 'a');
    QTextEdit edit;
    // A low edit so a page holds fewer lines than the 1000 in the file.
    edit.resize(400, 200);
    QScrollBar bar;
    CFileHexView view;
    view.SetFilePath(WriteFile(dir, "scroll", data));
    view.SetWidgets(&edit, &bar);
    view.Init();
    view.Refresh();
    ASSERT_GT(view.LinesPerPage(), 0u);
    // Many scroll values in quick succession. The wait below allows the page to be built after
    // them, but it must show the last value, 512.
    for (int v = 1; v <= 500; v += 7)
        bar.setValue(v);
    bar.setValue(512);
    // The displayed offset is eight digits and two spaces; 512 * 16 = 8192 = 0x2000.
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.toPlainText().contains("\n00002000  "); }, 10000))
        << "line 512 is at offset 0x2000";
}

// One file for the line index: a name for failure messages, its bytes, and the expected line
// starts, the last being the file size.
struct TextCase {
    const char* pszName;
    std::vector<uint8_t> data;
    std::vector<uint32_t> starts;
};

TEST(TextView, LineIndex)
{
    // 400 bytes with no line feed: the first line takes 160 bytes and later ones 159, because each
    // counts from the last byte of the line before. That gives 0, 160, 319, 400.
    std::vector<uint8_t> noBreaks(400, 'x');
    // Two-byte characters (U+00E9) from offset 1: the byte pair at 159/160 must not be split.
    std::vector<uint8_t> twoByte(1, 'x');
    // One 'x', then 150 pairs C3 A9: 301 bytes with each lead byte at an odd offset. Byte 159 is a
    // lead with its continuation at 160, so the break moves back to 158 and the next line starts
    // at 159.
    while (twoByte.size() < 300) {
        twoByte.push_back(0xC3);
        twoByte.push_back(0xA9);
    }
    std::vector<uint8_t> threeByte; // U+4E2D, three bytes each, from offset 0
    // 300 bytes with lead E4 at multiples of three. Byte 159 is a lead, so the break again falls
    // at 158.
    while (threeByte.size() < 300) {
        threeByte.push_back(0xE4);
        threeByte.push_back(0xB8);
        threeByte.push_back(0xAD);
    }
    // "ab\ncd\n" gives 0, 3, 6: the final line feed opens no empty line. An empty file has the
    // single start 0 and no lines.
    const TextCase cases[] = {
        {"a LF b", Bytes("a\nb"), {0, 2, 3}},
        {"no line feeds", noBreaks, {0, 160, 319, 400}},
        {"one byte", Bytes("q"), {0, 1}},
        {"empty", {}, {0}},
        {"final line feed", Bytes("ab\ncd\n"), {0, 3, 6}},
        {"two-byte text", twoByte, {0, 159, 301}},
        {"three-byte text", threeByte, {0, 159, 300}},
    };
    rvdtest::CTempDir dir;
    for (const TextCase& c : cases) {
        CFileTextView view;
        view.SetFileInfo(WriteFile(dir, "t", c.data), "t");
        view.Init();
        const std::vector<uint32_t>& expected = c.starts;
        const QVector<uint32_t>& got = view.LineStarts();
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected) << c.pszName;
        // LineCount is one less than the start count, since the last entry marks the file's end.
        EXPECT_EQ(view.LineCount(), expected.size() - 1) << c.pszName;
    }
}

// The line breaks as defined byte by byte: a line feed ends a line; a line reaching 160 bytes
// ends there, or before the lead byte of a UTF-8 character that would be split.
std::vector<uint32_t> ReferenceLineStarts(const std::vector<uint8_t>& data)
{
    // Offsets are 32-bit, matching the view's LineStarts.
    const uint32_t nSize = static_cast<uint32_t>(data.size());
    std::vector<uint32_t> starts{0};
    // Files of 0 or 1 byte have no inner breaks. The guard also keeps nSize - 1 below from
    // wrapping around at zero.
    if (nSize > 1) {
        // p is the byte being examined; b is the last byte of the previous line (its line feed or
        // break byte), 0 at first.
        uint32_t p = 0, b = 0;
        for (;;) {
            // The line from b to p has reached the limit. Because b belongs to the previous line,
            // the first line holds 160 bytes and later ones 159.
            if (p - b + 1 == CFileTextView::kMaxLineBytes) {
                uint32_t nBreak = p;
                // Only when the next byte is a continuation byte (10xxxxxx) would a break at p
                // split a character.
                if (p + 1 < nSize && (data[p + 1] & 0xC0) == 0x80) {
                    uint32_t nLead = p;
                    // Walks back over at most three continuation bytes toward the lead, without
                    // passing b.
                    for (int k = 0; k < 3 && nLead > b && (data[nLead] & 0xC0) == 0x80; ++k)
                        --nLead;
                    // If a lead byte (11xxxxxx) is found after b, the break moves before it so the
                    // whole character opens the next line. Otherwise the break stays at p.
                    if ((data[nLead] & 0xC0) == 0xC0 && nLead > b)
                        nBreak = nLead - 1;
                }
                // The next line is counted from the break byte.
                p = b = nBreak;
                starts.push_back(p + 1);
            } else if (data[p] == '\n') {
                b = p;
                starts.push_back(p + 1);
            }
            // The loop stops before the last byte, so a line feed or a limit reached on the final
            // byte adds no start.
            if (++p >= nSize - 1)
                break;
        }
    }
    // Closes the list with the file size unless the last start already equals it, as for an empty
    // file.
    if (starts.back() < nSize)
        starts.push_back(nSize);
    return starts;
}

TEST(TextView, LineIndexMatchesTheByteByByteRule)
{
    // Random text of different line-feed and UTF-8 densities; the last file is larger than the
    // 5 MiB read window, so the index crosses window re-reads.
    const struct {
        size_t nSize;
        int nFeedPerMille, nUtf8PerMille;
    } cases[] = {{1000, 0, 0},    {5000, 5, 300}, {20000, 20, 100},
                 {20000, 0, 900}, {321, 3, 0},    {6 * 1024 * 1024 + 77, 2, 50}};
    // A fixed seed gives the same files on every run.
    std::srand(20);
    rvdtest::CTempDir dir;
    for (const auto& c : cases) {
        std::vector<uint8_t> data;
        while (data.size() < c.nSize) {
            // Rolls out of 1000: below nFeedPerMille a line feed, then up to nUtf8PerMille more a
            // multi-byte character, else a letter.
            const int nRoll = std::rand() % 1000;
            if (nRoll < c.nFeedPerMille) {
                data.push_back('\n');
            } else if (nRoll < c.nFeedPerMille + c.nUtf8PerMille) {
                // Two- to four-byte sequences with leads C3, E4 or F0 and continuation bytes 0x80
                // to 0xBF.
                const int nLength = 2 + std::rand() % 3;
                data.push_back(uint8_t(nLength == 2 ? 0xC3 : nLength == 3 ? 0xE4 : 0xF0));
                for (int k = 1; k < nLength; ++k)
                    data.push_back(uint8_t(0x80 + std::rand() % 0x40));
            } else {
                data.push_back(uint8_t('a' + std::rand() % 26));
            }
        }
        // Trimming to size can cut the last character, so files may end partway through a
        // sequence.
        data.resize(c.nSize);
        CFileTextView view;
        view.SetFileInfo(WriteFile(dir, "r", data), "r");
        view.Init();
        const QVector<uint32_t>& got = view.LineStarts();
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), ReferenceLineStarts(data)) << c.nSize;
    }
}

TEST(TextView, PageText)
{
    rvdtest::CTempDir dir;
    CFileTextView view;
    view.SetFileInfo(WriteFile(dir, "ab", Bytes("a\nb\tc")), "ab");
    view.Init();
    view.SetLinesPerPage(10);
    // "a\nb\tc": the line feed ending the first line and the tab both show as spaces, and each
    // page line ends with a newline.
    EXPECT_EQ(view.BuildPage(0), QString("a \nb c\n"));
}

TEST(TextView, OversizeFileIsRefusedAndShowsNothing)
{
    rvdtest::CTempDir dir;
    const std::string strPath = dir.File("huge");
    {
        FILE* f = std::fopen(strPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extends the empty file to one byte past kMaxFileSize without writing any data.
        ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(CFileTextView::kMaxFileSize + 1)), 0);
        std::fclose(f);
    }
    QTextEdit edit;
    QScrollBar bar;
    edit.setPlainText("stale");
    CFileTextView view;
    view.SetFileInfo(QString::fromStdString(strPath), "huge");
    // LoadFile refuses the file by size before widgets are attached.
    EXPECT_FALSE(view.LoadFile());
    view.SetWidgets(&edit, &bar);
    view.Init();
    EXPECT_EQ(view.LineCount(), 0u);
    // Init after the refused load leaves no lines and clears the stale text.
    EXPECT_TRUE(edit.toPlainText().isEmpty());
}

} // namespace
