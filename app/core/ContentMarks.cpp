#include "ContentMarks.h"

#include <QCoreApplication>

#include "ResultStoreAccess.h"

bool HasForeignBytesMark(DWORD dwStoredFlags)
{
    const STORED_FILE_MARK_TEXT* pText = StoredFileMarkText(dwStoredFlags);
    return pText != nullptr && pText->bForeignBytes;
}

bool HasContentMark(DWORD dwStoredFlags)
{
    return StoredFileMarkText(dwStoredFlags) != nullptr;
}

QString ContentMarkText(DWORD dwStoredFlags, uint64_t ullSize)
{
    const STORED_FILE_MARK_TEXT* pText = StoredFileMarkText(dwStoredFlags);
    if (pText == nullptr)
        return QString();
    // A sentence of its own: the shared text with its first letter raised.
    QByteArray baSentence(pText->pszText);
    baSentence[0] = static_cast<char>(QChar::toUpper(static_cast<uint>(baSentence[0])));
    QString strText = QCoreApplication::translate("ContentMarks", baSentence.constData());
    if (strText.contains(QLatin1String("%1")))
        strText = strText.arg(static_cast<qulonglong>(ullSize));
    return strText;
}

QString HeadMismatchText(const QString& strWhy)
{
    return QCoreApplication::translate("ContentMarks",
                                       "A deleted file whose %1: its clusters may hold another file's bytes.")
        .arg(strWhy);
}
