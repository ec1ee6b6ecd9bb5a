/*
 * Builds the preview window's five tabs in code; ShowFile then hands the file to the text, hex,
 * image, player and archive helpers and keeps the Text and Hex tabs plus at most one more. Each
 * removal of two tabs takes the higher index first, so the lower enum value still names the
 * intended tab, and the one kept third tab ends up at index TAB_IMAGE. Closing the window stops
 * the player and removes the temporary file.
 */
#include "FilePreview.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWheelEvent>

#include "Pubic.h"
#include "TempPathNameSignle.h"

namespace {
QHBoxLayout* NewRow(QWidget* pParent, const char* pszName)
{
    // Giving the parent to the constructor installs the layout on that widget.
    QHBoxLayout* pLayout = new QHBoxLayout(pParent);
    pLayout->setObjectName(pszName);
    pLayout->setSpacing(6);
    pLayout->setContentsMargins(11, 11, 11, 11);
    return pLayout;
}
} // namespace

FilePreview::FilePreview(QWidget* pParent, Qt::WindowFlags flags) : QMainWindow(pParent, flags)
{
    if (objectName().isEmpty())
        setObjectName("FilePreviewClass");
    // ApplicationModal: the rest of the program takes no input while the preview is open.
    setWindowModality(Qt::ApplicationModal);
    resize(656, 558);
    setWindowTitle(tr("FilePreview"));
    QWidget* pCentral = new QWidget(this);
    pCentral->setObjectName("centralWidget");
    QHBoxLayout* pMain = NewRow(pCentral, "horizontalLayout");
    m_pTabs = new QTabWidget(pCentral);
    m_pTabs->setObjectName("tabWidget");
    m_pTabs->setDocumentMode(true);
    pMain->addWidget(m_pTabs);
    setCentralWidget(pCentral);
    // Above the tabs, outside the form's own layout: whichever tab is shown, the warning is seen.
    m_pWarning = NewContentWarningLabel(this);
    setMenuWidget(m_pWarning);

    QWidget* pText = new QWidget;
    pText->setObjectName("tabText");
    m_pTextEdit = new QTextEdit(pText);
    m_pTextEdit->setObjectName("textEdit");
    m_pTextEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // The edit's own bar stays off; the separate bar beside it pages the text through the view
    // object.
    m_pTextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pTextEdit->setUndoRedoEnabled(false);
    m_pTextEdit->setReadOnly(true);
    m_pTextEdit->setTabStopDistance(15);
    m_pTextEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    m_pTextBar = new QScrollBar(Qt::Vertical, pText);
    m_pTextBar->setObjectName("verticalScrollBar_2");
    QHBoxLayout* pTextRow = NewRow(pText, "horizontalLayout_2");
    pTextRow->addWidget(m_pTextEdit);
    pTextRow->addWidget(m_pTextBar);
    m_pTabs->addTab(pText, tr("Text"));

    QWidget* pHex = new QWidget;
    pHex->setObjectName("tabHex");
    m_pHexEdit = new QTextEdit(pHex);
    m_pHexEdit->setObjectName("textEditHex");
    m_pHexEdit->setMinimumSize(552, 474);
    // The dump is laid out in fixed columns (CFileHexView::DisplayPage): in a fixed-pitch font the
    // bytes line up under the header, and a line never wraps.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        // A platform without a fixed-pitch system font (the offscreen one): ask for one by kind.
        font = QFont(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    // The font is never larger than 9 points, but a smaller system size is kept.
    font.setPointSizeF(std::min(font.pointSizeF(), 9.0));
    font.setKerning(false);
    m_pHexEdit->setFont(font);
    // Wide enough for a whole line of the dump (77 characters) where the font needs more than the
    // form's 552 pixels.
    m_pHexEdit->setMinimumWidth(std::max(552, QFontMetrics(font).horizontalAdvance(QString(77, QLatin1Char('0'))) +
                                                  2 * m_pHexEdit->frameWidth() + 2 * 4 + 20));
    m_pHexEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_pHexEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pHexEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The tab stop matters to the tab-separated form: at least 15 pixels, otherwise 1.25 times the
    // width of "FF".
    m_pHexEdit->setTabStopDistance(std::max(15.0, QFontMetricsF(font).horizontalAdvance("FF") * 1.25));
    m_pHexEdit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pHexBar = new QScrollBar(Qt::Vertical, pHex);
    m_pHexBar->setObjectName("verticalScrollBar");
    QHBoxLayout* pHexRow = NewRow(pHex, "horizontalLayout_3");
    pHexRow->addWidget(m_pHexEdit);
    pHexRow->addWidget(m_pHexBar);
    m_pTabs->addTab(pHex, tr("Hex"));

    QWidget* pImage = new QWidget;
    pImage->setObjectName("tabImage");
    m_pGraphicsView = new QGraphicsView(pImage);
    m_pGraphicsView->setObjectName("graphicsView");
    NewRow(pImage, "horizontalLayout_4")->addWidget(m_pGraphicsView);
    m_pTabs->addTab(pImage, tr("Image"));

    m_pVideoTab = new QWidget;
    m_pVideoTab->setObjectName("tabVideo");
    m_pTabs->addTab(m_pVideoTab, tr("Player"));

    QWidget* pCompress = new QWidget;
    pCompress->setObjectName("tab");
    m_pTree = new QTreeWidget(pCompress);
    m_pTree->setObjectName("treeWidget");
    m_pTree->setHeaderLabels({tr("File Name"), tr("File Size"), tr("File Time")});
    NewRow(pCompress, "horizontalLayout_5")->addWidget(m_pTree);
    m_pTabs->addTab(pCompress, tr("Compress"));
    m_pTabs->setCurrentIndex(0);
}

FilePreview::~FilePreview() = default;

void FilePreview::SetFileInfo(const QString& strPath, const QString& strDisplayName)
{
    m_strPath = strPath;
    m_strDisplayName = strDisplayName;
}

void FilePreview::SetContentWarning(const QString& strWarning)
{
    ShowContentWarning(m_pWarning, strWarning);
}

void FilePreview::SetTabIcon(int nIndex, const char* pszKey)
{
    const QString strIcon = CPubic::GetIniParser().GetIconPath(QString::fromLatin1(pszKey));
    if (!strIcon.isEmpty())
        m_pTabs->setTabIcon(nIndex, QIcon(strIcon));
}

void FilePreview::ShowFile()
{
    setWindowTitle(m_strDisplayName);
    // UniqueConnection keeps a repeated ShowFile from refreshing each tab twice per switch.
    connect(m_pTabs, SIGNAL(currentChanged(int)), this, SLOT(OnTabChanged(int)), Qt::UniqueConnection);

    m_textView.SetFileInfo(m_strPath, m_strDisplayName);
    m_textView.SetWidgets(m_pTextEdit, m_pTextBar);
    m_textView.Init();
    m_hexView.SetFilePath(m_strPath);
    m_hexView.SetWidgets(m_pHexEdit, m_pHexBar);
    m_hexView.Init();
    SetTabIcon(TAB_TEXT, "TabText");
    SetTabIcon(TAB_HEX, "TabHex");

    m_image.SetPath(m_strPath);
    m_image.SetView(m_pGraphicsView);
    if (m_image.Load()) {
        // Compress (index 4) goes first, then Player (3), leaving Image at index 2.
        m_pTabs->removeTab(TAB_COMPRESS);
        m_pTabs->removeTab(TAB_PLAYER);
        m_pTabs->setCurrentIndex(TAB_IMAGE);
        SetTabIcon(TAB_IMAGE, "TabImage");
        return;
    }
    m_player.SetFileInfo(m_strPath, m_strDisplayName);
    m_player.SetHost(m_pVideoTab);
    // The player is laid out in its tab before the media check, whether or not the file turns out
    // to be media.
    m_player.LayoutPlayer();
    if (m_player.IsMediaFile()) {
        // Removing 4 and then 2 moves Player to index 2, so TAB_IMAGE here selects and labels the
        // Player tab.
        m_pTabs->removeTab(TAB_COMPRESS);
        m_pTabs->removeTab(TAB_IMAGE);
        m_pTabs->setCurrentIndex(TAB_IMAGE);
        SetTabIcon(TAB_IMAGE, "TabPlayer");
        m_player.Play();
        return;
    }
    m_compress.SetFileInfo(m_strPath, m_strDisplayName);
    m_compress.SetTreeWidget(m_pTree);
    if (m_compress.ListFiles()) {
        // Removing 3 and then 2 moves Compress to index 2, which TAB_IMAGE then names.
        m_pTabs->removeTab(TAB_PLAYER);
        m_pTabs->removeTab(TAB_IMAGE);
        m_pTabs->setCurrentIndex(TAB_IMAGE);
        SetTabIcon(TAB_IMAGE, "TabRar");
        return;
    }
    // No helper took the file: only Text and Hex remain.
    m_pTabs->removeTab(TAB_COMPRESS);
    m_pTabs->removeTab(TAB_PLAYER);
    m_pTabs->removeTab(TAB_IMAGE);
    m_pTabs->setCurrentIndex(TAB_TEXT);
}

void FilePreview::OnTabChanged(int nIndex)
{
    // Both views size their page from the edit's height, so they refresh on each switch to match
    // the edit as it is now.
    if (nIndex == TAB_TEXT)
        m_textView.Refresh();
    else if (nIndex == TAB_HEX)
        m_hexView.Refresh();
}

void FilePreview::wheelEvent(QWheelEvent* pEvent)
{
    const QString strTab = m_pTabs->tabText(m_pTabs->currentIndex());
    // The tab is found by its translated title, which matches because the same tr() strings named
    // the tabs; other tabs leave no bar.
    QScrollBar* pBar = strTab == tr("Hex") ? m_pHexBar : (strTab == tr("Text") ? m_pTextBar : nullptr);
    if (pBar) {
        // The angle delta divided by 8 is degrees: one standard notch of 120 moves 15 lines, and
        // rolling forward moves up.
        const int nValue = pBar->value() - pEvent->angleDelta().y() / 8;
        // Clamped to 0 through the bar's maximum; the bar's value change then reaches the view's
        // scroll slot and its thinning.
        pBar->setValue(std::max(0, std::min(nValue, pBar->maximum())));
    }
    // The event is accepted on every tab, so it never passes on to the parent.
    pEvent->accept();
}

void FilePreview::closeEvent(QCloseEvent* pEvent)
{
    // Playback stops before the temporary file is removed.
    m_player.Stop();
    CTempPathNameSignle::GetInstance().DeleteTempFile();
    pEvent->accept();
}
