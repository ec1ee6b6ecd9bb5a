/*
 * Builds the options dialog from grouped layouts, loads its controls from an INI file through a
 * QSettings object, and writes them back when OK is pressed. ReadOptions opens that file and keeps
 * the QSettings alive for OKClick, so it has to be called before the dialog runs. Both reading and
 * writing pass the raw size and the partition limit through the same clamp functions, and both
 * store the two check boxes as 1 or 0. Default resets only the controls and Cancel only closes, so
 * the file changes only on OK.
 */
#include "OptionDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ImagePushButton.h"
#include "MessageTable.h"
#include "Pubic.h"
#include "ScanOptions.h"
#include "UserFolders.h"

namespace {

// setLayout hands the layout to the group box and reparents the layout's widgets to it, although
// they were created with the dialog as parent.
QGroupBox* MakeGroup(const QString& strTitle, QWidget* pParent, QLayout* pContent)
{
    QGroupBox* pGroup = new QGroupBox(strTitle, pParent);
    pGroup->setLayout(pContent);
    return pGroup;
}

} // namespace

COptionDlg::COptionDlg(QWidget* pParent) : QDialog(pParent)
{
    CConfigParser& parser = CPubic::GetIniParser();
    setWindowTitle(tr("Option"));
    setMinimumSize(375, 435);
    setMaximumSize(393, 491);
    setObjectName("AppOption");
    // The object-name selector keeps the background image off the child widgets that inherit this
    // sheet.
    setStyleSheet(QString("QDialog#AppOption{border-image: url(%1);}").arg(parser.GetImagePath("Dialog_BGImage")));
    setWindowIcon(QIcon(parser.GetIconPath("Icon32")));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    QVBoxLayout* pLayout = new QVBoxLayout(this);
    QVBoxLayout* pRaw = new QVBoxLayout();
    // The note's line is paid for by tighter spacing: the dialog is at most 491 pixels high.
    pRaw->setSpacing(0);
    pLayout->setSpacing(4);
    QHBoxLayout* pRawSize = new QHBoxLayout();
    pRawSize->setSpacing(6);
    // The initial text is replaced whenever ReadOptions runs, in both of its branches.
    m_pSizeEdit = new QLineEdit("5000000", this);
    pRawSize->addWidget(new QLabel(tr("Maximal search size:"), this));
    pRawSize->addWidget(m_pSizeEdit);
    pRawSize->addWidget(new QLabel(tr("Bytes"), this));
    pRaw->addLayout(pRawSize);
    // The size bounds the search for an end that is not found, not a file whose end is known.
    QLabel* pRawNote = new QLabel(tr("Only for files whose end is not found."), this);
    pRawNote->setToolTip(tr("Found files whose end their format gives are recovered whole. A file whose end is "
                            "not found is recovered up to this size and named as cut."));
    pRawNote->setObjectName("RawSizeNote");
    pRawNote->setWordWrap(true);
    pRaw->addWidget(pRawNote);
    pLayout->addWidget(MakeGroup(tr("RAW"), this, pRaw));

    QHBoxLayout* pPartition = new QHBoxLayout();
    m_pPartitionSpin = new QSpinBox(this);
    m_pPartitionSpin->setRange(MIN_PARTITION_MAXLIMIT, MAX_PARTITION_MAXLIMIT);
    pPartition->addWidget(new QLabel(tr("Maximal partition limit:"), this));
    pPartition->addWidget(m_pPartitionSpin);
    pLayout->addWidget(MakeGroup(tr("Partition recovery"), this, pPartition));

    QVBoxLayout* pBad = new QVBoxLayout();
    m_pBadSectorBox = new QCheckBox(tr("Ignore bad sector"), this);
    pBad->addWidget(m_pBadSectorBox);
    // Either way only the sectors that cannot be read are lost; the box decides whether they
    // are tried again.
    QLabel* pBadNote = new QLabel(tr("Unreadable sectors read as zeros either way; unticked, they are tried "
                                     "again (slower on a failing disk)."),
                                  this);
    pBadNote->setObjectName("BadSectorNote");
    // Wrapped to the dialog's width: the dialog is at most 393 pixels wide.
    pBadNote->setWordWrap(true);
    pBad->addWidget(pBadNote);
    pLayout->addWidget(MakeGroup(tr("Bad Sector"), this, pBad));

    QHBoxLayout* pPath = new QHBoxLayout();
    m_pPathEdit = new QLineEdit(this);
    // QLineEdit truncates both typed text and setText to 259 characters, including a folder picked
    // in the chooser.
    m_pPathEdit->setMaxLength(259);
    m_pBrowseButton = new CImagePushButton(this);
    m_pBrowseButton->SetImagePath(parser.GetImagePathList("BrowseImage"));
    pPath->addWidget(m_pPathEdit);
    pPath->addWidget(m_pBrowseButton);
    pLayout->addWidget(MakeGroup(tr("Default save path"), this, pPath));

    QHBoxLayout* pDisk = new QHBoxLayout();
    // The box's first line is as wide as the dialog allows: narrow side margins leave it room.
    pDisk->setContentsMargins(4, 9, 4, 9);
    // The explicit line break splits the label in two, which is why only its first line is sized
    // by the margins.
    m_pFullScanBox = new QCheckBox(tr("If we do not find partitions, whether use \nfull scan or not."), this);
    pDisk->addWidget(m_pFullScanBox);
    pLayout->addWidget(MakeGroup(tr("Disk scan"), this, pDisk));

    QHBoxLayout* pButtons = new QHBoxLayout();
    m_pDefaultButton = new CImagePushButton(this);
    m_pDefaultButton->SetImagePath(parser.GetImagePathList("DefaultImage"));
    m_pOKButton = new CImagePushButton(this);
    m_pOKButton->SetImagePath(parser.GetImagePathList("OKImage"));
    m_pCancelButton = new CImagePushButton(this);
    m_pCancelButton->SetImagePath(parser.GetImagePathList("ProgressCancelImage"));
    pButtons->addWidget(m_pDefaultButton);
    // The stretch keeps Default at the left edge and pushes OK and Cancel to the right.
    pButtons->addStretch();
    pButtons->addWidget(m_pOKButton);
    pButtons->addWidget(m_pCancelButton);
    pLayout->addLayout(pButtons);

    // As tall as its content asks, within its bounds: the note under the bad-sector box wraps.
    resize(sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize()));

    connect(m_pDefaultButton, &QPushButton::released, this, &COptionDlg::DefaultClick);
    connect(m_pOKButton, &QPushButton::released, this, &COptionDlg::OKClick);
    connect(m_pCancelButton, &QPushButton::released, this, &COptionDlg::CancelClick);
    connect(m_pBrowseButton, &QPushButton::released, this, &COptionDlg::BrowseClick);
}

// Defined here, where QSettings is complete, so the unique_ptr can destroy an object the header
// only forward-declares.
COptionDlg::~COptionDlg() = default;

// The stored raw size decides everything. If it is absent or empty, every control takes a built-in
// default and no other key is read. Otherwise each remaining key is read with fallback 0: for
// example, a stored full-scan value of 2 unticks the box, because only exactly 1 ticks it. An
// absent path gives an empty edit.
void COptionDlg::ReadOptions(const QString& strFile)
{
    // A second call replaces the previous settings object.
    m_pSettings = std::make_unique<QSettings>(strFile.isEmpty() ? OptionsFilePath() : strFile, QSettings::IniFormat);
    const QString strSize = m_pSettings->value(OPTION_RAW_FILE_SIZE).toString();
    if (!strSize.isEmpty()) {
        bool bOk = false;
        // Trimmed, so " 1000 " parses. Text such as "abc" fails, and 0 is passed to the clamp
        // instead.
        const qlonglong llSize = strSize.trimmed().toLongLong(&bOk);
        m_pSizeEdit->setText(QString::number(ClampRawFileSize(bOk ? llSize : 0)));
        m_pPartitionSpin->setValue(ClampPartitionMaxlimit(m_pSettings->value(OPTION_PARTITION_MAXLIMIT, 0).toInt()));
        m_pFullScanBox->setChecked(m_pSettings->value(OPTION_DISK_FULL_SCAN, 0).toInt() == 1);
        m_pBadSectorBox->setChecked(m_pSettings->value(OPTION_BAD_SECTOR_IGNORE, 0).toInt() == 1);
        m_pPathEdit->setText(m_pSettings->value(OPTION_DEFAULT_PATH).toString());
    } else {
        // In this branch the path edit is not touched and stays as the constructor left it.
        m_pSizeEdit->setText(QString::number(DEFAULT_RAW_FILE_SIZE));
        m_pPartitionSpin->setValue(DEFAULT_PARTITION_MAXLIMIT);
        m_pFullScanBox->setChecked(true);
        m_pBadSectorBox->setChecked(true);
    }
}

// Only the controls change, and nothing reaches the file until OK. Here the bad-sector box is
// unticked.
void COptionDlg::DefaultClick()
{
    m_pSizeEdit->setText(QString::number(DEFAULT_RAW_FILE_SIZE));
    m_pPartitionSpin->setValue(DEFAULT_PARTITION_MAXLIMIT);
    m_pFullScanBox->setChecked(true);
    m_pBadSectorBox->setChecked(false);
    m_pPathEdit->clear();
}

void COptionDlg::BrowseClick()
{
    // Paths keep their "/" separators: they are Linux paths, and the result page uses them as such.
    const QString strFolder = QFileDialog::getExistingDirectory(
        this, TrMessage(39), QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled chooser gives no folder: the path shown (and saved) stays as it was.
    if (!strFolder.isEmpty())
        m_pPathEdit->setText(strFolder);
}

// Without a settings object nothing is written, but the dialog still closes. The size text is
// parsed and clamped exactly as in ReadOptions, so the file holds the clamped decimal string
// rather than the raw text. sync flushes the file before close returns to the caller.
void COptionDlg::OKClick()
{
    if (m_pSettings) {
        bool bOk = false;
        const qlonglong llSize = m_pSizeEdit->text().trimmed().toLongLong(&bOk);
        m_pSettings->setValue(OPTION_RAW_FILE_SIZE, QString::number(ClampRawFileSize(bOk ? llSize : 0)));
        m_pSettings->setValue(OPTION_PARTITION_MAXLIMIT, ClampPartitionMaxlimit(m_pPartitionSpin->value()));
        m_pSettings->setValue(OPTION_DISK_FULL_SCAN, m_pFullScanBox->isChecked() ? 1 : 0);
        m_pSettings->setValue(OPTION_BAD_SECTOR_IGNORE, m_pBadSectorBox->isChecked() ? 1 : 0);
        m_pSettings->setValue(OPTION_DEFAULT_PATH, m_pPathEdit->text());
        m_pSettings->sync();
    }
    close();
}

// The settings are left untouched; the edited values live only in this dialog's controls and are
// lost with it.
void COptionDlg::CancelClick()
{
    close();
}
