// Preview of one found file from the result page: the file is copied out by the copy-out module
// to a fresh temporary file and shown from there; the scanned medium is never read here.
#include "BuildTreePage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QFile>
#include <QScreen>
#include <QTreeWidget>

#include <cwchar>
#include <vector>

#include "ContentMarks.h"
#include "FileHeadCheck.h"
#include "FilePreview.h"
#include "FilePreviewSplit.h"
#include "ICorrand.h"
#include "ITessary.h"
#include "MessageTable.h"
#include "OfficeHandOff.h"
#include "RVTabWidget.h"
#include "RVTreeWidget.h"
#include "ResultRowItem.h"
#include "TempPathNameSignle.h"
#include "Veskel.h"

namespace {
// Set on a preview window once it has been placed (and shown): its place is worth keeping.
const char* const kPlacedProperty = "rvdPreviewPlaced";
const uint64_t kMaxPreviewSize = 52428800; // 50 MiB
const WORD kAttrDirectory = 0x10;
const WORD kAttrEncrypted = 0x4000;
const int kMsgSelectFile = 40;
const int kMsgPreviewFailed = 41;
const int kMsgSizeZero = 42;
const int kMsgTooBig = 43;
const int kMsgDirectory = 44;
const int kMsgEncrypted = 45;
const int kMsgNotOffice = 46;

QString NameOf(const FILE_DETAIL_INFO* pInfo)
{
    size_t nLen = 0;
    while (nLen < 260 && pInfo->szName[nLen] != 0)
        ++nLen;
    return QString::fromUtf16(pInfo->szName, static_cast<int>(nLen));
}

// The warning for the copy at strCopy of a file named strName whose first bytes contradict its
// name's format; empty when they do not (or cannot be read).
QString HeadMismatchOfCopy(const QString& strCopy, const QString& strName, uint64_t ullSize)
{
    QFile copy(strCopy);
    if (!copy.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = copy.read(static_cast<qint64>(rvd::FILE_HEAD_CHECK_BYTES));
    std::string strWhy;
    if (!rvd::FileHeadContradictsName(strName.toUtf8().constData(), reinterpret_cast<const uint8_t*>(head.constData()),
                                      static_cast<size_t>(head.size()), ullSize, &strWhy))
        return QString();
    return HeadMismatchText(QString::fromStdString(strWhy));
}

// The row of such a file shows the warning as a marked row does.
void MarkRowHeadMismatch(QTreeWidgetItem* pItem, const QString& strText)
{
    static const QIcon warningIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    pItem->setIcon(RESULT_COLUMN_NAME, warningIcon);
    for (int nColumn = RESULT_COLUMN_NAME; nColumn < RESULT_COLUMN_SIZE_VALUE; ++nColumn)
        pItem->setToolTip(nColumn, strText);
    pItem->setForeground(RESULT_COLUMN_NAME, QBrush(QColor(176, 0, 0)));
}
} // namespace

bool CBuildTreePage::CanPreview(const FILE_DETAIL_INFO* pInfo)
{
    int nMessage = 0;
    if (pInfo->ullSize == 0)
        nMessage = kMsgSizeZero;
    else if (pInfo->ullSize > kMaxPreviewSize)
        nMessage = kMsgTooBig;
    else if (pInfo->wAttributes & kAttrDirectory)
        nMessage = kMsgDirectory;
    else if (pInfo->wAttributes & kAttrEncrypted)
        nMessage = kMsgEncrypted;
    if (nMessage == 0)
        return true;
    AskUser(QMessageBox::Warning, TrMessage(nMessage), QMessageBox::Ok);
    return false;
}

bool CBuildTreePage::CheckOfficeFile(QString strPath, QString strName)
{
    // Content decides first: a Word or Excel storage goes to the viewer whatever its name.
    if (IsOfficeDocument(strPath))
        return StartOfficeViewer(strPath, strName, false);
    const QString strExt = DisplayNameExtension(strName);
    if (strExt.compare(".xls", Qt::CaseInsensitive) == 0 || strExt.compare(".doc", Qt::CaseInsensitive) == 0) {
        AskUser(QMessageBox::Warning, TrMessage(kMsgNotOffice), QMessageBox::Ok);
        return false;
    }
    // The newer formats are ZIP packages; the viewer decides what it can make of them.
    if (strExt.compare(".xlsx", Qt::CaseInsensitive) == 0 || strExt.compare(".docx", Qt::CaseInsensitive) == 0)
        return StartOfficeViewer(strPath, strName, true);
    return false;
}

int32_t CBuildTreePage::OpenPdfInViewer(QString strPath, QString strTitle)
{
    return RunPdfViewer(strPath, strTitle);
}

void CBuildTreePage::HandOffOrShow(const QString& strTemp, const QString& strName, const QString& strWarning,
                                   FilePreview* pFilePreview, CFilePreviewSplit* pFilePreviewSplit, BOOL bDoubleClick)
{
    CTempPathNameSignle& temp = CTempPathNameSignle::GetInstance();
    QString strShown = strTemp;
    if (bDoubleClick) {
        // A viewer program shows no line of ours: a marked file is warned of before it starts.
        const QString strExt = DisplayNameExtension(strName);
        const bool bToViewer = IsPdfDisplayName(strName) || IsOfficeDocument(strTemp) ||
                               strExt.compare(".xlsx", Qt::CaseInsensitive) == 0 ||
                               strExt.compare(".docx", Qt::CaseInsensitive) == 0;
        if (bToViewer && !strWarning.isEmpty())
            AskUser(QMessageBox::Warning, QCoreApplication::translate("PreviewHolders", "Warning: %1").arg(strWarning),
                    QMessageBox::Ok);
        if (CheckOfficeFile(strTemp, strName)) {
            temp.DeleteTempFile();
            temp.DeleteXlsVariant();
            return;
        }
        if (IsPdfDisplayName(strName)) {
            // The viewer is given a name that says PDF. Should the rename fail, the file is
            // still handed over (and shown) under its own name rather than a missing one.
            const QString strPdf = CTempPathNameSignle::ReplaceTmpSuffix(strTemp, ".pdf");
            if (!strPdf.isEmpty() && QFile::rename(strTemp, strPdf))
                strShown = strPdf;
            if (OpenPdfInViewer(strShown, strName) == 0) {
                CTempPathNameSignle::DeleteFile(strShown);
                return;
            }
            // No viewer, or it could not show the file: the preview window shows it instead.
        }
    }
    if (pFilePreview != nullptr) {
        pFilePreview->SetFileInfo(strShown, strName);
        pFilePreview->SetContentWarning(strWarning);
        pFilePreview->ShowFile();
        PlacePreviewWindow(pFilePreview);
        pFilePreview->show();
    } else if (pFilePreviewSplit != nullptr) {
        pFilePreviewSplit->SetFileInfo(strShown, strName);
        pFilePreviewSplit->SetContentWarning(strWarning);
        pFilePreviewSplit->ShowFile();
        pFilePreviewSplit->show();
    }
}

void CBuildTreePage::OnPreview(FilePreview* pFilePreview, CFilePreviewSplit* pFilePreviewSplit, BOOL bDoubleClick)
{
    if (m_pStore == nullptr)
        return;
    int32_t nReserved = 0;
    int nStatus = m_pStore->BeginPreview(&nReserved);
    [&]() {
        if (nStatus != 0)
            return;
        QTreeWidget* pList = nullptr;
        const int nTab = tabWidgetFileTree->currentIndex();
        if (nTab == 0)
            pList = FilesTreeWidget;
        else if (nTab == 1)
            pList = SearchFilesTreeWidget;
        QTreeWidgetItem* pItem = pList ? pList->currentItem() : nullptr;
        if (pItem == nullptr) {
            AskUser(QMessageBox::Information, TrMessage(kMsgSelectFile), QMessageBox::Ok);
            return;
        }
        DWORD dwVolume = 0, dwRecord = 0;
        nStatus = ParseItemKey(pItem, &dwVolume, &dwRecord);
        if (nStatus & 0xFFFF)
            return;
        FILE_DETAIL_INFO* pInfo = nullptr;
        m_pStore->GetFileInfo(dwRecord, &pInfo, dwVolume);
        if (pInfo == nullptr || !CanPreview(pInfo))
            return;

        LogInfo("On preview begin recovery!");
        CTempPathNameSignle& temp = CTempPathNameSignle::GetInstance();
        temp.DeleteTempFile();
        const QString strTemp = temp.GetTempPathName();
        if (strTemp.isEmpty()) {
            nStatus = 1;
            return;
        }
        if (m_pTessary != nullptr) {
            std::vector<WCHAR> wide(strTemp.size() + 1, 0);
            std::copy(strTemp.utf16(), strTemp.utf16() + strTemp.size(), wide.begin());
            m_pTessary->SetTarget(wide.data(), static_cast<DWORD>(pInfo->ullSize),
                                  static_cast<DWORD>(pInfo->ullSize >> 32));
            // The row's own volume: a search hit stays in its volume when a folder of another
            // volume was opened since.
            m_pTessary->SetSingleFile(dwVolume, dwRecord);
            nStatus = m_pTessary->Run(TESSARY_RUN_PREVIEW);
            if (nStatus & 0xFFFF)
                return;
        }
        LogInfo("On preview end recovery!");
        // The row keeps the file's marks: the preview says them above what it shows.
        QString strWarning;
        DWORD dwFlags = pInfo->dwStoreReserved234;
        if (pItem->type() == QTreeWidgetItem::UserType) {
            dwFlags = static_cast<CResultRowItem*>(pItem)->StoredFlags();
            strWarning = ContentMarkText(dwFlags, pInfo->ullSize);
        }
        // A deleted file whose first bytes are not its format's start: said above what is shown,
        // and on its row from now on.
        if (pInfo->wStoreReserved232 != 0 && !HasForeignBytesMark(dwFlags)) {
            const QString strHead = HeadMismatchOfCopy(strTemp, NameOf(pInfo), pInfo->ullSize);
            if (!strHead.isEmpty()) {
                strWarning = strHead;
                MarkRowHeadMismatch(pItem, strHead);
            }
        }
        HandOffOrShow(strTemp, NameOf(pInfo), strWarning, pFilePreview, pFilePreviewSplit, bDoubleClick);
    }();
    if (nStatus & 0xFFFF)
        AskUser(QMessageBox::Warning, TrMessage(kMsgPreviewFailed), QMessageBox::Ok);
    m_pStore->EndPreview();
}

void CBuildTreePage::PreviewRow(QTreeWidgetItem*, QWidget* pPane)
{
    // A click in split mode shows the file in that list's pane, without the outside viewers; a
    // double click replaces the one preview window.
    if (pPane != nullptr) {
        OnPreview(nullptr, qobject_cast<CFilePreviewSplit*>(pPane), 0);
        return;
    }
    // A window that was shown keeps its last place, also once the user closed it.
    if (m_pPreviewWindow != nullptr && m_pPreviewWindow->property(kPlacedProperty).toBool())
        s_rectLastPreview = m_pPreviewWindow->geometry();
    delete m_pPreviewWindow;
    m_pPreviewWindow = new FilePreview();
    OnPreview(m_pPreviewWindow, nullptr, 1);
}

QRect CBuildTreePage::s_rectLastPreview;

void CBuildTreePage::PlacePreviewWindow(QWidget* pPreview)
{
    // Where the user last had the preview window; the first time, over the middle of the result
    // page's window, not wherever the window manager puts a window of no owner. Always on the
    // screen's free area.
    if (pPreview == nullptr || pPreview->isVisible())
        return;
    QRect rect(QPoint(0, 0), pPreview->size());
    if (s_rectLastPreview.isValid())
        rect = s_rectLastPreview;
    else
        rect.moveCenter(window()->geometry().center());
    const QScreen* pScreen = window()->screen();
    const QRect available = pScreen != nullptr ? pScreen->availableGeometry() : QRect();
    if (!available.isEmpty()) {
        rect.setSize(rect.size().boundedTo(available.size()));
        rect.moveLeft(qBound(available.left(), rect.left(), available.right() - rect.width() + 1));
        rect.moveTop(qBound(available.top(), rect.top(), available.bottom() - rect.height() + 1));
    }
    pPreview->setGeometry(rect);
    pPreview->setProperty(kPlacedProperty, true);
}
