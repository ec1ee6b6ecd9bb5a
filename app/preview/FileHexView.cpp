/*
 * Renders the previewed file as a hex dump one page at a time. LoadFile reads the file into the
 * read window and counts its 16-byte lines, ComputeLinesPerPage derives the page height from the
 * edit's font, and FitScrollRange sizes the bar so its value is a page's first line. DisplayPage
 * and BuildPage turn that first line into text through ClampPage and ReadWindow. Scroll changes
 * pass through DeferPreviewScroll, which holds back changes that come too fast on a single-shot
 * timer. SetFilePath and SetWidgets must come before Init, because Init connects the bar and
 * LoadFile reads the stored path.
 */
#include "FileHexView.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {
const int kScrollThinMs = 200;
const char kHexHeader[] = "Offset  \t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\n";

// Milliseconds since the first call: the static clock starts on first use, so the first call
// returns about 0, which is why a separate flag, not a zero tick, marks "no page shown yet".
qint64 TickNow()
{
    static QElapsedTimer s_clock;
    if (!s_clock.isValid())
        s_clock.start();
    return s_clock.elapsed();
}
} // namespace

// With the last page at 1000 ms, a change at 1150 waits 50 ms and one at 1200 or later waits 0;
// before any page has been shown nothing waits.
int PreviewScrollDelay(qint64 nNow, qint64 nLastTick, bool bTickSet)
{
    if (!bTickSet || nNow - nLastTick >= kScrollThinMs)
        return 0;
    return static_cast<int>(kScrollThinMs - (nNow - nLastTick));
}

bool DeferPreviewScroll(int nValue, qint64* pnLastTick, bool* pbTickSet, int* pnPendingValue, QTimer* pPending)
{
    const qint64 nNow = TickNow();
    // A change to 0 (the top) is never held back and leaves the tick alone, so reaching the top
    // always shows at once.
    if (nValue != 0) {
        const int nDelay = PreviewScrollDelay(nNow, *pnLastTick, *pbTickSet);
        if (nDelay > 0) {
            // Thinned: the latest position is applied once the interval has passed.
            *pnPendingValue = nValue;
            // The delay is measured from the last shown page, so restarting keeps one deadline:
            // changes at 1050 and 1100 after a page at 1000 give delays of 150 and 100, both due
            // at 1200.
            pPending->start(nDelay);
            return true;
        }
        *pnLastTick = nNow;
        *pbTickSet = true;
    }
    // A page shown now cancels any held change, so a later timeout cannot replace it with an older
    // position.
    pPending->stop();
    return false;
}

CFileHexView::CFileHexView() : QWidget(nullptr)
{
    m_pPending = new QTimer(this);
    m_pPending->setSingleShot(true);
    // The timeout replays the held value through OnScrollChange, which shows it and moves the
    // tick.
    connect(m_pPending, &QTimer::timeout, this, [this]() { OnScrollChange(m_nPendingValue); });
}

CFileHexView::~CFileHexView() = default;

void CFileHexView::SetWidgets(QTextEdit* pEdit, QScrollBar* pBar)
{
    m_pEdit = pEdit;
    m_pBar = pBar;
}

QString HexTextColumn(const uint8_t* pLine, uint32_t nBytes)
{
    // One character for each byte, so that the column keeps its width: printable ASCII as
    // itself, 0x1E, 0x1F and 0x7F as their glyphs, every other byte as '.'.
    QString str;
    str.reserve(static_cast<int>(nBytes));
    for (uint32_t b = 0; b < nBytes; ++b) {
        const uint8_t by = pLine[b];
        if (by >= 0x20 && by < 0x7F)
            str += QChar(by);
        else if (by == 0x1E)
            str += QChar(0x25B2);
        else if (by == 0x1F)
            str += QChar(0x25BC);
        else if (by == 0x7F)
            str += QChar(0x2302);
        else
            str += QChar('.');
    }
    return str;
}

QString CFileHexView::DisplayPage(uint64_t nFirst)
{
    // The page as the edit shows it: the lines of BuildPage laid out in fixed character columns,
    // which a tab-separated line in any font is not. The offset takes 8 characters and 2 blanks,
    // each byte 3 (a missing byte of the last line 3 blanks), then a blank and the text column:
    // the header's digits stand over the low digit of their bytes, and the text column starts at
    // one place on every line.
    if (!m_window.IsLoaded())
        return QString();
    uint64_t nEnd = 0;
    // ClampPage may move nFirst back, so a position near the end still shows a full page.
    ClampPage(nFirst, nEnd);
    QString strOut = QStringLiteral("Offset    ");
    for (int nColumn = 0; nColumn < 16; ++nColumn)
        strOut += QStringLiteral(" %1 ").arg(nColumn, 0, 16).toUpper();
    strOut += '\n';
    const uint32_t nSize = m_window.FileSize();
    for (uint64_t i = nFirst; i < nEnd && i * 16 < nSize; ++i) {
        const uint32_t nOffset = static_cast<uint32_t>(i * 16);
        const uint32_t nBytes = std::min<uint32_t>(16, nSize - nOffset);
        // A negative index means the bytes could not be read; that line is left out rather than
        // shown wrong.
        const int nIndex = ReadWindow(nOffset, nBytes);
        if (nIndex < 0)
            continue;
        const uint8_t* pLine = m_window.Data() + nIndex;
        // Offset 0x1F0 gives "000001F0  ", eight upper-case digits and two blanks.
        QString strLine = QStringLiteral("%1  ").arg(nOffset, 8, 16, QLatin1Char('0')).toUpper();
        for (uint32_t b = 0; b < 16; ++b)
            strLine += b < nBytes ? QStringLiteral("%1 ").arg(pLine[b], 2, 16, QLatin1Char('0')).toUpper()
                                  : QStringLiteral("   ");
        strLine += ' ';
        strLine += HexTextColumn(pLine, nBytes);
        strOut += strLine;
        strOut += '\n';
    }
    return strOut;
}

void CFileHexView::FitScrollRange()
{
    if (!m_pBar)
        return;
    // The bar's value is the page's first line: its last value shows the last full page.
    const uint64_t nLast = m_nLineCount > m_nLinesPerPage ? m_nLineCount - m_nLinesPerPage : 0;
    m_pBar->setRange(0, static_cast<int>(std::min<uint64_t>(nLast, INT_MAX)));
    // The page step is at least 1, so an edit too short for one line still pages.
    m_pBar->setPageStep(static_cast<int>(std::max<uint32_t>(1, m_nLinesPerPage)));
}

void CFileHexView::Init()
{
    // UniqueConnection keeps a repeated Init from connecting the bar twice and showing each page
    // twice.
    if (m_pBar)
        connect(m_pBar.data(), SIGNAL(valueChanged(int)), this, SLOT(OnScrollChange(int)), Qt::UniqueConnection);
    if (!LoadFile()) {
        // Nothing is shown for a file that could not be read.
        m_nLineCount = 0;
        if (m_pEdit)
            m_pEdit->clear();
    }
    ComputeLinesPerPage();
    FitScrollRange();
}

bool CFileHexView::LoadFile()
{
    m_nLineCount = 0;
    if (!m_window.Load(m_strPath, 0xFFFFFFFFull))
        return false;
    const uint32_t nSize = m_window.FileSize();
    // Rounded up: a 33-byte file has 3 lines, the last holding one byte.
    m_nLineCount = nSize / 16 + ((nSize % 16) ? 1 : 0);
    return true;
}

void CFileHexView::ComputeLinesPerPage()
{
    if (!m_pEdit)
        return;
    const QFontMetrics fm(m_pEdit->currentFont());
    const int nLine = fm.height() + fm.xHeight();
    // A line height of 0 or less gives 0 lines per page rather than a division by zero.
    m_nLinesPerPage = nLine > 0 ? static_cast<uint32_t>(m_pEdit->height() / nLine) : 0;
}

void CFileHexView::ClampPage(uint64_t& nFirst, uint64_t& nEnd) const
{
    // With 100 lines and 30 per page, nFirst 90 becomes 70 and nEnd 100; with 10 lines, nFirst
    // becomes 0 and nEnd 10.
    if (nFirst + m_nLinesPerPage > m_nLineCount)
        nFirst = m_nLineCount > m_nLinesPerPage ? m_nLineCount - m_nLinesPerPage : 0;
    nEnd = std::min<uint64_t>(nFirst + m_nLinesPerPage, m_nLineCount);
}

QString CFileHexView::BuildPage(uint64_t nFirst)
{
    if (!m_window.IsLoaded())
        return QString();
    uint64_t nEnd = 0;
    ClampPage(nFirst, nEnd);
    // The tab-separated form, under the tab-separated header, unlike the fixed columns of
    // DisplayPage.
    return QString::fromLatin1(kHexHeader) + FormatLines(nFirst, nEnd);
}

QString CFileHexView::FormatLines(uint64_t nFirst, uint64_t nEnd)
{
    QString strOut;
    if (!m_window.IsLoaded())
        return strOut;
    const uint32_t nSize = m_window.FileSize();
    char szLine[128];
    for (uint64_t i = nFirst; i < nEnd; ++i) {
        if (i * 16 >= nSize)
            break;
        const uint32_t nOffset = static_cast<uint32_t>(i * 16);
        uint8_t line[16] = {0};
        QString strText;
        uint32_t nBytes = 16;
        // Strictly less: a line that ends exactly at the file's end takes the other branch with
        // all 16 bytes and no trailing blanks.
        if (static_cast<uint64_t>(nOffset) + 16 < nSize) {
            const int nIndex = ReadWindow(nOffset, 16);
            if (nIndex < 0)
                continue;
            std::memcpy(line, m_window.Data() + nIndex, 16);
            std::snprintf(szLine, sizeof(szLine),
                          "%08X\t\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%02X\t%"
                          "02X\t%02X\t%02X     ",
                          nOffset, line[0], line[1], line[2], line[3], line[4], line[5], line[6], line[7], line[8],
                          line[9], line[10], line[11], line[12], line[13], line[14], line[15]);
            strText = QString::fromLatin1(szLine);
        } else {
            nBytes = nSize - nOffset;
            const int nIndex = ReadWindow(nOffset, nBytes);
            if (nIndex < 0)
                continue;
            std::memcpy(line, m_window.Data() + nIndex, nBytes);
            std::snprintf(szLine, sizeof(szLine), "%08X\t\t", nOffset);
            strText = QString::fromLatin1(szLine);
            for (uint32_t b = 0; b < nBytes; ++b) {
                std::snprintf(szLine, sizeof(szLine), "%02X\t", line[b]);
                strText += QString::fromLatin1(szLine);
            }
            // Each missing byte becomes a blank and a tab, so the text column still starts after
            // the sixteenth tab stop.
            for (uint32_t b = nBytes; b < 16; ++b)
                strText += QStringLiteral(" \t");
        }
        strText += HexTextColumn(line, nBytes);
        strText += '\n';
        strOut += strText;
    }
    return strOut;
}

void CFileHexView::Refresh()
{
    ComputeLinesPerPage();
    FitScrollRange();
    // The page is recomputed before showing, so a resized edit gets the right number of lines; a
    // negative bar value counts as 0.
    if (m_pEdit)
        m_pEdit->setPlainText(DisplayPage(m_pBar ? static_cast<uint64_t>(std::max(0, m_pBar->value())) : 0));
}

void CFileHexView::ShowPage(int nValue)
{
    if (m_pEdit)
        m_pEdit->setPlainText(DisplayPage(static_cast<uint64_t>(std::max(0, nValue))));
}

void CFileHexView::OnScrollChange(int nValue)
{
    if (DeferPreviewScroll(nValue, &m_nLastScrollTick, &m_bTickSet, &m_nPendingValue, m_pPending))
        return;
    ShowPage(nValue);
}
