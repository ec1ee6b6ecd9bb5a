/*
 * Builds a one-tab preview pane and, in ShowFile, tries viewers for the current file in a fixed
 * order: an office or PDF hint, a picture, an archive listing, a media player, then a no-preview
 * hint. The label, graphics view and tree share one row, and each branch hides the ones it does
 * not use. SetFileInfo must come before ShowFile, while SetContentWarning only changes the line
 * above the row. The player is created on the first file that reaches the media step and is reused
 * afterwards. It is stopped before each new file, on Clear, on close and in the destructor, and
 * closing also deletes the temporary file through the CTempPathNameSignle instance.
 */
#include "FilePreviewSplit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "MessageTable.h"
#include "OfficeHandOff.h"
#include "Pubic.h"
#include "TempPathNameSignle.h"

namespace {
// Keys into the message table, turned into hint texts by TrMessage.
const int kMsgNoPreview = 76;
const int kMsgDoubleClickOffice = 77;
} // namespace

CFilePreviewSplit::CFilePreviewSplit(QWidget* pParent) : QTabWidget(pParent)
{
    // A name given by the caller before construction is kept.
    if (objectName().isEmpty())
        setObjectName("TabWidget");
    resize(603, 440);
    setWindowTitle(QCoreApplication::translate("TabWidget", "TabWidget"));
    m_pImageTab = new QWidget;
    m_pImageTab->setObjectName("tabImage");
    QVBoxLayout* pColumn = new QVBoxLayout(m_pImageTab);
    pColumn->setObjectName("verticalLayout_2");
    QHBoxLayout* pRow = new QHBoxLayout;
    pRow->setObjectName("horizontalLayout_2");
    // Above the picture, listing or hint: the line that says why the file's bytes may not be its own.
    m_pWarning = NewContentWarningLabel(m_pImageTab);
    pColumn->addWidget(m_pWarning);
    // Stretch factor 1 gives the row all extra height, so the warning line keeps only its own
    // height.
    pColumn->addLayout(pRow, 1);
    m_pPlayerLabel = new QLabel(m_pImageTab);
    m_pPlayerLabel->setObjectName("PlayerWidget");
    // A hint wraps in a narrow pane instead of losing its end.
    m_pPlayerLabel->setWordWrap(true);
    // The label, graphics view and tree sit side by side, so whichever one ShowFile leaves visible
    // takes the whole row.
    pRow->addWidget(m_pPlayerLabel);
    m_pGraphicsView = new QGraphicsView(m_pImageTab);
    m_pGraphicsView->setObjectName("graphicsView");
    pRow->addWidget(m_pGraphicsView);
    m_pTree = new QTreeWidget(m_pImageTab);
    m_pTree->setObjectName("treeWidget");
    m_pTree->setHeaderLabels({QCoreApplication::translate("TabWidget", "File Name"),
                              QCoreApplication::translate("TabWidget", "File Size"),
                              QCoreApplication::translate("TabWidget", "File Time")});
    pRow->addWidget(m_pTree);
    addTab(m_pImageTab, QCoreApplication::translate("TabWidget", "Image"));
    setCurrentIndex(0);
}

CFilePreviewSplit::~CFilePreviewSplit()
{
    // The player goes first: its media stops before the widgets it lies in are destroyed.
    if (m_pPlayer)
        m_pPlayer->Stop();
    // Resetting here destroys the player while the label it is hosted on still exists.
    m_pPlayer.reset();
}

void CFilePreviewSplit::SetFileInfo(const QString& strPath, const QString& strDisplayName)
{
    m_strPath = strPath;
    m_strDisplayName = strDisplayName;
}

void CFilePreviewSplit::SetContentWarning(const QString& strWarning)
{
    ShowContentWarning(m_pWarning, strWarning);
}

void CFilePreviewSplit::SetTab(const char* pszIconKey, const QString& strText)
{
    // With no icon path for the key, the tab keeps its current icon and only its text changes.
    // Index 0 is the pane's only tab.
    const QString strIcon = CPubic::GetIniParser().GetIconPath(QString::fromLatin1(pszIconKey));
    if (!strIcon.isEmpty())
        setTabIcon(0, QIcon(strIcon));
    setTabText(0, strText);
}

bool CFilePreviewSplit::IsOfficeFile() const
{
    // The content test runs first, and the name is checked only when it fails. For example,
    // "Report.XLSX" whose content is not recognised still counts by name (the compare ignores
    // case), while "old.doc" does not.
    if (IsOfficeDocument(m_strPath))
        return true;
    const QString strExt = DisplayNameExtension(m_strDisplayName);
    if (strExt.compare(".xls", Qt::CaseInsensitive) == 0 || strExt.compare(".doc", Qt::CaseInsensitive) == 0)
        return false;
    return strExt.compare(".xlsx", Qt::CaseInsensitive) == 0 || strExt.compare(".docx", Qt::CaseInsensitive) == 0;
}

void CFilePreviewSplit::ShowFile()
{
    // The previous file's playback stops and its controls hide before any branch runs, so a
    // picture never shows while old audio plays.
    if (m_pPlayer) {
        m_pPlayer->Stop();
        m_pPlayer->ShowPlayer(false);
    }
    m_pPlayerLabel->clear();

    // Office and PDF files are decided by test alone: nothing is loaded for them.
    if (IsOfficeFile() || IsPdfDisplayName(m_strDisplayName)) {
        m_pGraphicsView->hide();
        m_pTree->hide();
        m_pPlayerLabel->show();
        m_pPlayerLabel->setText(TrMessage(kMsgDoubleClickOffice));
        SetTab("TabImage", tr("Image"));
        return;
    }

    // The image needs its view before Load, since the view is where a loaded picture is shown.
    m_image.SetPath(m_strPath);
    m_image.SetView(m_pGraphicsView);
    if (m_image.Load()) {
        m_pGraphicsView->show();
        m_pTree->hide();
        m_pPlayerLabel->hide();
        SetTab("TabImage", tr("Image"));
        return;
    }
    // Hidden before the archive attempt so a failed picture load leaves no stale picture behind.
    m_pGraphicsView->hide();

    m_compress.SetFileInfo(m_strPath, m_strDisplayName);
    m_compress.SetTreeWidget(m_pTree);
    // ListFiles fills the tree itself, and the tree is shown only when that succeeds.
    if (m_compress.ListFiles()) {
        m_pTree->show();
        m_pPlayerLabel->hide();
        SetTab("TabRar", tr("Compress"));
        return;
    }
    m_pTree->hide();

    m_pPlayerLabel->show();
    // The player is hosted on the label, so the label must be visible before playback is laid out.
    if (!m_pPlayer) {
        m_pPlayer = std::make_unique<CPreviewPlayer>();
        m_pPlayer->SetHost(m_pPlayerLabel);
    }
    m_pPlayer->SetFileInfo(m_strPath, m_strDisplayName);
    // A file that is no media file falls through to the no-preview hint on the label.
    if (m_pPlayer->IsMediaFile()) {
        SetTab("TabPlayer", tr("Player"));
        m_pPlayer->LayoutPlayer();
        m_pPlayer->Play();
        return;
    }
    m_pPlayerLabel->setText(TrMessage(kMsgNoPreview));
}

void CFilePreviewSplit::Clear()
{
    if (m_pPlayer) {
        m_pPlayer->Stop();
        m_pPlayer->ShowPlayer(false);
    }
    m_pPlayerLabel->clear();
    m_pPlayerLabel->hide();
    // An empty text removes the warning line.
    ShowContentWarning(m_pWarning, QString());
    m_pTree->clear();
    m_pTree->hide();
    m_image.Clear();
    m_pGraphicsView->show();
    SetTab("TabImage", tr("Image"));
}

void CFilePreviewSplit::StopPlayer()
{
    if (m_pPlayer)
        m_pPlayer->Stop();
}

void CFilePreviewSplit::wheelEvent(QWheelEvent* pEvent)
{
    // The event is accepted without action, so wheel turns over the pane are not passed up to the
    // parent widget.
    pEvent->accept();
}

void CFilePreviewSplit::closeEvent(QCloseEvent* pEvent)
{
    // Playback is stopped before the temporary file is deleted.
    StopPlayer();
    CTempPathNameSignle::GetInstance().DeleteTempFile();
    pEvent->accept();
}
