/*
 * Builds and shows the program's About box. The dialog is skinned from the INI parser: a
 * background image, a window icon, a 64-pixel icon on the left and the OK button's images. A text
 * column beside the icon holds the version, a clickable site link, a separator line, a notice and
 * the OK button. OK only closes the dialog.
 */
#include "AboutDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ImagePushButton.h"
#include "Pubic.h"
#include "ProductVersion.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent)
{
    CConfigParser& parser = CPubic::GetIniParser();
    setMinimumSize(425, 211);
    // With a minimum size of 425×211 and a maximum height of 211, the height is fixed and only the
    // width can grow.
    setMaximumHeight(211);
    setWindowTitle(tr("About Ravendo"));
    setObjectName("AppAbout");
    // The selector names the object (set just above), so the border image goes on the dialog
    // itself and not on its child labels.
    setStyleSheet(QString("QDialog#AppAbout{border-image: url(%1);}").arg(parser.GetImagePath("Dialog_BGImage")));
    setWindowIcon(QIcon(parser.GetIconPath("Icon32")));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    QHBoxLayout* pLayout = new QHBoxLayout(this);
    QLabel* pIcon = new QLabel(this);
    pIcon->setObjectName("labelIcon");
    pIcon->setPixmap(QPixmap(parser.GetIconPath("Icon64")));
    pIcon->setAlignment(Qt::AlignTop);
    pLayout->addWidget(pIcon);
    QVBoxLayout* pText = new QVBoxLayout();
    QLabel* pVersion = new QLabel(tr("Ravendo %1").arg(RVD_PRODUCT_VERSION), this);
    pVersion->setObjectName("labelVersion");
    QLabel* pVisit = new QLabel(tr("For the lastest product information,please visit:"), this);
    pVisit->setObjectName("labelVisit");
    QLabel* pAddress = new QLabel(QString("<a href=\"%1\">%1</a>").arg(RVD_PRODUCT_SITE), this);
    pAddress->setObjectName("labelAddress");
    // Lets a click on the link open it in the system browser rather than only emitting
    // linkActivated.
    pAddress->setOpenExternalLinks(true);
    QFrame* pLine = new QFrame(this);
    pLine->setObjectName("line");
    pLine->setFrameShape(QFrame::HLine);
    QLabel* pNotice = new QLabel(tr("Ravendo only reads the disk it recovers from; it never writes to it."), this);
    pNotice->setObjectName("labelNotice");
    pNotice->setWordWrap(true);
    m_pPushButton = new CImagePushButton(this);
    m_pPushButton->setObjectName("pushButton");
    m_pPushButton->SetImagePath(parser.GetImagePathList("OKImage"));
    pText->addWidget(pVersion);
    pText->addWidget(pVisit);
    pText->addWidget(pAddress);
    pText->addWidget(pLine);
    pText->addWidget(pNotice);
    pText->addWidget(m_pPushButton, 0, Qt::AlignRight);
    pLayout->addLayout(pText);
    // The button acts on release, so pressing and then dragging off it does not close the dialog.
    connect(m_pPushButton, &QPushButton::released, this, &CAboutDlg::OKClick);
}

void CAboutDlg::OKClick()
{
    close();
}
