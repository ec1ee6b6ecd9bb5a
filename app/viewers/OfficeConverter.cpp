/*
 * Start copies the document into a fresh temporary folder under a fixed base name, with an
 * extension chosen by content or title, then runs a headless LibreOffice whose output folder and
 * profile also lie in that folder. The single-shot timer, the process's exit and a failed start
 * all end in Finished, emitted once, because OnProcessFinished's success and Fail both set m_bDone
 * and return early once it is set. The temporary folder stays in m_pFolder until the next Start or
 * the converter's destruction.
 */
#include "OfficeConverter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include "CompoundFile.h"

namespace {
const char kCopyBase[] = "document";
}

COfficeConverter::COfficeConverter(QObject* pParent) : QObject(pParent)
{
    m_timeout.setSingleShot(true);
    // After the kill, the process's finished signal reaches OnProcessFinished, which returns at
    // once because Fail has already set m_bDone.
    connect(&m_timeout, &QTimer::timeout, this, [this]() {
        m_process.kill();
        Fail(tr("LibreOffice did not finish converting the document."));
    });
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &COfficeConverter::OnProcessFinished);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError nError) {
        // Only a failed start is handled here; a crash also ends in finished and so in
        // OnProcessFinished.
        if (nError == QProcess::FailedToStart)
            Fail(tr("LibreOffice could not be started."));
    });
}

COfficeConverter::~COfficeConverter()
{
    // Set before the kill, so a finished signal raised while waiting emits no Finished to a
    // converter being destroyed.
    m_bDone = true;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString COfficeConverter::FindOffice()
{
    for (const char* pszName : {"soffice", "libreoffice"}) {
        const QString strProgram = QStandardPaths::findExecutable(QLatin1String(pszName));
        if (!strProgram.isEmpty())
            return strProgram;
    }
    return QString();
}

QString COfficeConverter::CopyExtension(const QString& strPath, const QString& strTitle)
{
    CCompoundFile storage;
    // The storage's streams decide before the name: a file titled "a.docx" that holds a
    // "WordDocument" stream is copied as ".doc".
    if (storage.Open(strPath)) {
        if (storage.HasRootStream("WordDocument"))
            return ".doc";
        if (storage.HasRootStream("Book") || storage.HasRootStream("WorkBook"))
            return ".xls";
    }
    for (const char* pszExt : {".docx", ".xlsx"})
        if (strTitle.endsWith(QLatin1String(pszExt), Qt::CaseInsensitive))
            return QLatin1String(pszExt);
    return QString();
}

QStringList COfficeConverter::ConversionArguments(const QString& strSource, const QString& strOutDir,
                                                  const QString& strProfile)
{
    // The UserInstallation setting takes a URL, so the profile folder is given as a fully encoded
    // file URL.
    return {"-env:UserInstallation=" + QUrl::fromLocalFile(strProfile).toString(QUrl::FullyEncoded),
            "--headless",
            "--norestore",
            "--nolockcheck",
            "--convert-to",
            "pdf",
            "--outdir",
            strOutDir,
            strSource};
}

void COfficeConverter::Start(const QString& strOffice, const QString& strPath, const QString& strTitle)
{
    m_pFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/rvd-office-XXXXXX");
    if (!m_pFolder->isValid()) {
        Fail(tr("No private folder for the conversion could be made."));
        return;
    }
    const QString strFolder = m_pFolder->path();
    const QString strSource = strFolder + "/" + kCopyBase + CopyExtension(strPath, strTitle);
    if (!QFile::copy(strPath, strSource)) {
        Fail(tr("The document could not be read."));
        return;
    }
    QDir(strFolder).mkdir("out");
    // LibreOffice names its output after the source's base name, so the PDF is expected at
    // out/document.pdf whatever extension the copy has.
    m_strPdf = strFolder + "/out/" + kCopyBase + ".pdf";
    m_process.setProgram(strOffice);
    m_process.setArguments(ConversionArguments(strSource, strFolder + "/out", strFolder + "/profile"));
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_timeout.start(kTimeoutMs);
    m_process.start(QIODevice::ReadOnly);
}

void COfficeConverter::OnProcessFinished()
{
    if (m_bDone)
        return;
    // A zero exit code alone is not enough; the PDF must also exist.
    if (m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 && QFile::exists(m_strPdf)) {
        m_bDone = true;
        m_timeout.stop();
        emit Finished(true, m_strPdf, QString());
        return;
    }
    Fail(tr("LibreOffice could not convert the document."));
}

void COfficeConverter::Fail(const QString& strError)
{
    if (m_bDone)
        return;
    m_bDone = true;
    m_timeout.stop();
    emit Finished(false, QString(), strError);
}
