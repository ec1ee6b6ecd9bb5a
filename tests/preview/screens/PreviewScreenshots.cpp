// Screenshots of the preview on a real X server (Xvfb): the image preview, the hex view, the
// archive listing and the media player with a sound file loaded. Run by the wrapper script
// on Xvfb; each picture is checked to show more than a blank window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <zip.h>

#include "FilePreview.h"
#include "MediaPlayer.h"
#include "Pubic.h"
#include "TestSupport.h"
#include "WaveFile.h"

namespace {

// Creates the one QApplication before the first test and deletes it after the last, so every
// widget test runs with an application present.
class CScreenshotEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // These are static because QApplication keeps the argc and argv it is given for as long as
        // it lives.
        static int nArgc = 1;
        static char szName[] = "test_preview_screens";
        static char* apszArgv[] = {szName, nullptr};
        m_pApp = new QApplication(nArgc, apszArgv);
        // The program's own look: its settings file, tab icons and images, read from the output folder.
        const QString strOut = QString::fromStdString(rvdtest::OutputDir());
        // The working folder and settings change only when the output folder holds UIConfig.ini.
        // Otherwise the parser keeps whatever it already held.
        if (QFile::exists(strOut + "/UIConfig.ini")) {
            QDir::setCurrent(strOut);
            CPubic::GetIniParser() = CConfigParser("UIConfig.ini");
        }
    }
    void TearDown() override { delete m_pApp; }

private:
    QApplication* m_pApp = nullptr;
};

// Registering from a namespace-scope initializer puts the environment in place before the tests
// run. gtest owns and deletes the object.
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new CScreenshotEnvironment);

// Samples every second pixel in both directions, a quarter of the picture, and counts distinct RGB
// values. A window painted in a few flat colours stays at or below 8.
int CountColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// Grabs the window from the X server and saves it; the picture must hold more than a few flat
// colours. A busy machine may paint late, so the grab is repeated for a few seconds.
void Shoot(QWidget& window, const QString& strName)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScreen* pScreen = window.screen();
    ASSERT_NE(pScreen, nullptr);
    QImage image;
    // Up to 25 grabs 200 ms apart, about five seconds in all, stopping at the first grab with more
    // than 8 colours. If none passes, the last grab is still checked and saved.
    for (int nTry = 0; nTry < 25; ++nTry) {
        QTest::qWait(200);
        image = pScreen->grabWindow(window.winId()).toImage();
        if (!image.isNull() && CountColours(image) > 8)
            break;
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(CountColours(image), 8) << strName.toStdString() << " looks blank";
    // The screenshot folder is created when missing, and each picture is saved there as its name
    // plus .png.
    ASSERT_TRUE(QDir().mkpath(RVD_SCREENSHOT_DIR));
    ASSERT_TRUE(image.save(QString(RVD_SCREENSHOT_DIR) + "/" + strName + ".png"));
}

QTabWidget* Tabs(FilePreview& window)
{
    return window.TabWidget();
}

TEST(PreviewScreenshots, ImagePreview)
{
    // Requires the xcb platform, so the grabs come from a real X server rather than another
    // platform plugin.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    rvdtest::CTempDir dir;
    const QString strPath = QString::fromStdString(dir.File("p.tmp"));
    QImage picture(480, 360, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 480, 360);
    gradient.setColorAt(0, QColor(20, 60, 160));
    gradient.setColorAt(1, QColor(240, 180, 40));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont("Sans", 28));
    painter.drawText(picture.rect(), Qt::AlignCenter, "Recovered picture");
    painter.end();
    ASSERT_TRUE(picture.save(strPath, "PNG"));
    FilePreview window;
    // The name ends in .txt while the bytes are a PNG. Expecting the Image tab means the picture
    // is chosen by content, not by name.
    window.SetFileInfo(strPath, "IMG_0042.txt");
    window.ShowFile();
    ASSERT_EQ(Tabs(window)->tabText(Tabs(window)->currentIndex()), "Image");
    Shoot(window, "preview-image");
}

TEST(PreviewScreenshots, TextAndHexViews)
{
    rvdtest::CTempDir dir;
    const QString strPath = QString::fromStdString(dir.File("h.tmp"));
    std::vector<uint8_t> vec;
    // 40 CRLF-ended text lines (sizeof minus 1 drops the terminator), then 512 bytes that run 0 to
    // 255 twice through the uint8_t cast, so both readable text and every byte value appear.
    const char szText[] = "Ravendo preview: a found file shown byte by byte.\r\n";
    for (int i = 0; i < 40; ++i)
        vec.insert(vec.end(), szText, szText + sizeof(szText) - 1);
    for (int i = 0; i < 512; ++i)
        vec.push_back(uint8_t(i));
    rvdtest::WriteFileBytes(strPath.toStdString(), vec);
    FilePreview window;
    window.SetFileInfo(strPath, "notes.bin");
    window.ShowFile();
    Shoot(window, "preview-text");
    // Switches to the hex tab before the second shot. The non-empty check shows the hex view was
    // filled rather than left blank.
    Tabs(window)->setCurrentIndex(FilePreview::TAB_HEX);
    ASSERT_FALSE(window.findChild<QTextEdit*>("textEditHex")->toPlainText().isEmpty());
    Shoot(window, "preview-hex");
}

TEST(PreviewScreenshots, ArchiveListing)
{
    rvdtest::CTempDir dir;
    const QString strPath = QString::fromStdString(dir.File("z.tmp"));
    zipFile hZip = zipOpen64(QFile::encodeName(strPath).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(hZip, nullptr);
    const char* apszNames[] = {"Documents/report.docx", "Documents/budget.xlsx", "Photos/beach.jpg", "readme.txt"};
    // Entry sizes grow sevenfold: 1000, 7000, 49000 and 343000 bytes, so the listing shows
    // different sizes. Every entry gets the same fixed timestamp.
    int nSize = 1000;
    for (const char* pszName : apszNames) {
        zip_fileinfo info = {};
        info.tmz_date = {4, 5, 9, 7, 4, 2012};
        ASSERT_EQ(zipOpenNewFileInZip64(hZip, pszName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
                  ZIP_OK);
        const std::string strData(size_t(nSize), 'x');
        zipWriteInFileInZip(hZip, strData.data(), unsigned(strData.size()));
        zipCloseFileInZip(hZip);
        nSize *= 7;
    }
    zipClose(hZip, nullptr);
    FilePreview window;
    window.SetFileInfo(strPath, "backup.zip");
    window.ShowFile();
    ASSERT_EQ(Tabs(window)->tabText(Tabs(window)->currentIndex()), "Compress");
    // Expects one top-level row for each of the four entries written above.
    ASSERT_EQ(window.findChild<QTreeWidget*>("treeWidget")->topLevelItemCount(), 4);
    Shoot(window, "preview-archive");
}

TEST(PreviewScreenshots, MediaPlayer)
{
    rvdtest::CTempDir dir;
    const QString strPath = QString::fromStdString(dir.File("w.tmp"));
    // Sixty seconds of tone keeps the sound playing while the test waits for it and pauses it.
    rvdtest::WriteWave(strPath.toStdString(), 60);
    FilePreview window;
    window.SetFileInfo(strPath, "interview.wav");
    window.ShowFile();
    ASSERT_EQ(Tabs(window)->tabText(Tabs(window)->currentIndex()), "Player");
    MediaPlayer* pPlayer = window.findChild<MediaPlayer*>();
    ASSERT_NE(pPlayer, nullptr);
    window.show();
    // Each wait allows up to 15 seconds: first for playback to start, then for the info text to
    // name the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPlayer->mediaObject().state() == Phonon::PlayingState; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPlayer->infoText().contains("interview.wav"); }, 15000));
    pPlayer->playPause(); // paused, so the picture shows a steady position
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPlayer->mediaObject().state() == Phonon::PausedState; }, 15000));
    Shoot(window, "preview-player");
    window.close();
}

} // namespace
