// A picture is shown whole in the split view's pane and in the preview window: a photo larger than
// the view is scaled down into it with its aspect kept, a small picture keeps its own size, and
// the picture is fitted again when the view changes size.
#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "FilePreview.h"
#include "FilePreviewSplit.h"
#include "TestSupport.h"

namespace {

// A photo-like JPEG of the given size: a gradient with a disc, written by Qt's JPEG writer.
QString WritePhoto(rvdtest::CTempDir& dir, const char* pszName, int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, nWidth, nHeight);
    gradient.setColorAt(0, QColor(250, 160, 40));
    gradient.setColorAt(1, QColor(20, 30, 110));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(nWidth / 2, nHeight / 2), nHeight / 5, nHeight / 5);
    painter.end();
    const QString strPath = QString::fromStdString(dir.File(pszName));
    EXPECT_TRUE(image.save(strPath, "JPG"));
    return strPath;
}

// Where the picture lands in the view's visible area.
QRect ShownRect(QGraphicsView* pView)
{
    if (pView->scene() == nullptr || pView->scene()->items().isEmpty())
        return QRect();
    const QGraphicsItem* pItem = pView->scene()->items().first();
    return pView->mapFromScene(pItem->sceneBoundingRect()).boundingRect();
}

// The whole picture inside the visible area, its aspect kept, and as large as the area allows
// (never more than its own size).
void ExpectShownWhole(QGraphicsView* pView, const QSize& picture, const char* pszWhere)
{
    SCOPED_TRACE(pszWhere);
    QApplication::processEvents();
    const QRect room = pView->viewport()->rect();
    const QRect shown = ShownRect(pView);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(room.contains(shown)) << "shown " << shown.width() << "x" << shown.height() << "+" << shown.x() << "+"
                                      << shown.y() << " in " << room.width() << "x" << room.height();
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(picture.width()) / picture.height(), 0.03);
    EXPECT_LE(shown.width(), picture.width() + 1);
    EXPECT_LE(shown.height(), picture.height() + 1);
    const bool bOwnSize = shown.width() >= picture.width() - 1 && shown.height() >= picture.height() - 1;
    const bool bFillsOneSide = shown.width() >= room.width() - 6 || shown.height() >= room.height() - 6;
    EXPECT_TRUE(bOwnSize || bFillsOneSide) << "shown " << shown.width() << "x" << shown.height();
}

TEST(PictureFit, PhotoIsShownWholeInThePaneAndTheWindow)
{
    rvdtest::CTempDir dir;
    const QSize photo(1600, 1200);
    const QString strPhoto = WritePhoto(dir, "photo.tmp", photo.width(), photo.height());
    const QSize small(120, 90);
    const QString strSmall = WritePhoto(dir, "small.tmp", small.width(), small.height());

    // The pane as the split view gives it room at 1366 x 768: wide and low.
    CFilePreviewSplit pane;
    pane.resize(900, 160);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.SetFileInfo(strPhoto, "IMG_0412.JPG");
    pane.ShowFile();
    ExpectShownWhole(pane.GraphicsView(), photo, "pane 900x160");
    EXPECT_LT(pane.Image().Scale(), 0.2);
    // A taller pane (the splitter dragged): the photo grows with it, still whole.
    const double dLowScale = pane.Image().Scale();
    pane.resize(900, 420);
    ExpectShownWhole(pane.GraphicsView(), photo, "pane 900x420");
    EXPECT_GT(pane.Image().Scale(), dLowScale);
    // A small picture is never blown up.
    pane.SetFileInfo(strSmall, "icon.jpg");
    pane.ShowFile();
    ExpectShownWhole(pane.GraphicsView(), small, "small picture in the pane");
    EXPECT_EQ(pane.Image().Scale(), 1.0);

    // The preview window at its first size.
    FilePreview window;
    window.SetFileInfo(strPhoto, "IMG_0412.JPG");
    window.ShowFile();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.TabWidget()->tabText(window.TabWidget()->currentIndex()), "Image");
    ExpectShownWhole(window.GraphicsView(), photo, "window");
    EXPECT_LT(window.Image().Scale(), 1.0);
    window.resize(window.width() + 200, window.height() + 100);
    ExpectShownWhole(window.GraphicsView(), photo, "window made larger");
}

} // namespace
