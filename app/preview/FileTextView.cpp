/*
 * Shows a file as pages of text in a QTextEdit, driven by a separate QScrollBar whose value is the
 * index of the first line shown. Init loads up to kMaxFileSize bytes into the read window and
 * indexes line start offsets. It then sizes the bar to the line count and draws the page at the
 * bar's value. Scroll values pass through DeferPreviewScroll, which may hold one back on the
 * single-shot timer; the timer replays the last held value. Callers set the file and widgets
 * before Init. Both widgets are QPointers, so either may be null, and each method checks them.
 */
#include "FileTextView.h"

#include "FileHexView.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstring>

CFileTextView::CFileTextView() : QWidget(nullptr)
{
    m_pPending = new QTimer(this);
    m_pPending->setSingleShot(true);
    // The timer replays the stored value through OnScrollChange, so it passes the deferral test
    // again.
    connect(m_pPending, &QTimer::timeout, this, [this]() { OnScrollChange(m_nPendingValue); });
}

CFileTextView::~CFileTextView() = default;

void CFileTextView::SetFileInfo(const QString& strPath, const QString& strDisplayName)
{
    m_strPath = strPath;
    m_strDisplayName = strDisplayName;
}

void CFileTextView::SetWidgets(QTextEdit* pEdit, QScrollBar* pBar)
{
    m_pEdit = pEdit;
    m_pBar = pBar;
}

void CFileTextView::Init()
{
    // UniqueConnection keeps a second Init, for another file, from connecting the bar twice and
    // drawing each scroll twice.
    if (m_pBar)
        connect(m_pBar.data(), SIGNAL(valueChanged(int)), this, SLOT(OnScrollChange(int)), Qt::UniqueConnection);
    m_lineStarts.clear();
    m_nLineCount = 0;
    if (LoadFile()) {
        BuildLineIndex();
        // The index holds one start per line plus the file size as an end marker. For "ab\ncd" (5
        // bytes) the starts are {0, 3, 5}, which gives 2 lines.
        m_nLineCount = m_lineStarts.isEmpty() ? 0 : static_cast<uint64_t>(m_lineStarts.size() - 1);
    }
    if (m_pBar)
        m_pBar->setRange(0, m_nLineCount ? static_cast<int>(m_nLineCount - 1) : 0);
    // A file that could not be read shows nothing.
    if (m_pEdit && !m_window.IsLoaded())
        m_pEdit->clear();
    else
        Refresh();
}

bool CFileTextView::LoadFile()
{
    return m_window.Load(m_strPath, kMaxFileSize);
}

void CFileTextView::BuildLineIndex()
{
    m_lineStarts.clear();
    if (!m_window.IsLoaded())
        return;
    const uint32_t nSize = m_window.FileSize();
    m_lineStarts.append(0);
    // A 1-byte file gets starts {0, 1}, one line. An empty file keeps {0} and so has no lines.
    if (nSize > 1) {
        uint32_t p = 0, b = 0;
        for (;;) {
            // Bytes short of the length limit that are no line feed change nothing: skip them in
            // one search rather than one read each (a 50 MiB file is indexed while the user waits).
            const uint32_t nSkipEnd = std::min(b + kMaxLineBytes - 1, nSize - 1);
            if (p < nSkipEnd) {
                const int nRun = ReadWindow(p, nSkipEnd - p);
                // If the run cannot be read, p stays put and the byte-by-byte path below carries
                // on from there.
                if (nRun >= 0) {
                    const uint8_t* pRun = m_window.Data() + nRun;
                    const void* pFeed = std::memchr(pRun, '\n', nSkipEnd - p);
                    p += pFeed ? static_cast<uint32_t>(static_cast<const uint8_t*>(pFeed) - pRun) : nSkipEnd - p;
                    // The file's last byte is never examined, so a trailing line feed does not
                    // start an empty final line; the end marker added after the loop closes it.
                    if (p >= nSize - 1)
                        break;
                }
            }
            const int nIndex = ReadWindow(p, 1);
            if (nIndex < 0)
                break;
            const uint8_t c = m_window.Data()[nIndex];
            if (p - b + 1 == kMaxLineBytes) {
                // Never split a multi-byte character: when it goes on after p, break before its
                // lead byte (as long as the line keeps at least one byte).
                uint32_t nBreak = p;
                if (p + 1 < nSize) {
                    const int nNext = ReadWindow(p + 1, 1);
                    // A byte of the form 10xxxxxx continues a character. The walk goes back over
                    // at most three of these to the lead byte (11xxxxxx) and ends the line just
                    // before it. For example, if p holds a lead byte and p + 1 continues it,
                    // nBreak = p - 1 and the next line starts at that lead byte.
                    if (nNext >= 0 && (m_window.Data()[nNext] & 0xC0) == 0x80) {
                        uint32_t nLead = p;
                        for (int k = 0; k < 3 && nLead > b; ++k) {
                            const int nAt = ReadWindow(nLead, 1);
                            if (nAt < 0 || (m_window.Data()[nAt] & 0xC0) != 0x80)
                                break;
                            --nLead;
                        }
                        const int nAt = ReadWindow(nLead, 1);
                        if (nAt >= 0 && (m_window.Data()[nAt] & 0xC0) == 0xC0 && nLead > b)
                            nBreak = nLead - 1;
                    }
                }
                p = nBreak;
                b = p;
                m_lineStarts.append(p + 1);
            } else if (c == '\n') {
                b = p;
                m_lineStarts.append(p + 1);
            }
            ++p;
            if (p >= nSize - 1)
                break;
        }
    }
    if (m_lineStarts.last() < nSize)
        m_lineStarts.append(nSize);
}

void CFileTextView::ComputeLinesPerPage()
{
    if (!m_pEdit)
        return;
    const QFontMetrics fm(m_pEdit->currentFont());
    // A row is taken as the font height plus its x-height. For a height of 16 and an x-height of
    // 7, a 440-pixel edit holds 19 lines.
    const int nLine = fm.height() + fm.xHeight();
    m_nLinesPerPage = nLine > 0 ? static_cast<uint32_t>(m_pEdit->height() / nLine) : 0;
}

void CFileTextView::ClampPage(uint64_t& nFirst, uint64_t& nEnd) const
{
    if (nFirst + m_nLinesPerPage > m_nLineCount)
        nFirst = m_nLineCount > m_nLinesPerPage ? m_nLineCount - m_nLinesPerPage : 0;
    nEnd = std::min<uint64_t>(nFirst + m_nLinesPerPage, m_nLineCount);
}

QString CFileTextView::DecodeLines(uint64_t nFirst, uint64_t nEnd)
{
    QString strOut;
    if (!m_window.IsLoaded())
        return strOut;
    uint8_t line[kMaxLineBytes + 2];
    for (uint64_t i = nFirst; i < nEnd && i + 1 < static_cast<uint64_t>(m_lineStarts.size()); ++i) {
        const uint32_t nStart = m_lineStarts[static_cast<int>(i)];
        const uint32_t nLength = std::min<uint32_t>(m_lineStarts[static_cast<int>(i + 1)] - nStart, kMaxLineBytes);
        // The buffer is zeroed for each line, so bytes past nLength are zero when it is decoded.
        std::memset(line, 0, sizeof(line));
        const int nIndex = ReadWindow(nStart, nLength);
        if (nIndex < 0)
            continue;
        std::memcpy(line, m_window.Data() + nIndex, nLength);
        // Bytes below 30, including the line's own line feed, become spaces, so each indexed line
        // is one row in the edit.
        for (uint32_t b = 0; b < nLength; ++b)
            if (line[b] < 30)
                line[b] = ' ';
        // The whole zero-padded buffer is passed, not just nLength bytes.
        strOut += DecodePreviewBytes(line, kMaxLineBytes);
        strOut += '\n';
    }
    return strOut;
}

QString CFileTextView::BuildPage(uint64_t nFirst)
{
    uint64_t nEnd = 0;
    ClampPage(nFirst, nEnd);
    return DecodeLines(nFirst, nEnd);
}

void CFileTextView::Refresh()
{
    ComputeLinesPerPage();
    if (m_pEdit)
        m_pEdit->setPlainText(BuildPage(m_pBar ? static_cast<uint64_t>(std::max(0, m_pBar->value())) : 0));
}

void CFileTextView::ShowPage(int nValue)
{
    if (m_pEdit)
        m_pEdit->setPlainText(BuildPage(static_cast<uint64_t>(std::max(0, nValue))));
}

void CFileTextView::OnScrollChange(int nValue)
{
    // The call gets the last tick, its flag, the held value and the timer. When it returns true
    // the value is left for the timer; otherwise the page is drawn now.
    if (DeferPreviewScroll(nValue, &m_nLastScrollTick, &m_bTickSet, &m_nPendingValue, m_pPending))
        return;
    ShowPage(nValue);
}
