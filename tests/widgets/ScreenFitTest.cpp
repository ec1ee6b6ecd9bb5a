// Windows keep their title bars and buttons on the screen: a wizard or viewer made for a larger
// screen is sized and placed inside the screen's free area, frame included.
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "ScreenFit.h"

namespace {

QRect WithFrame(const QRect& geometry, const QMargins& frame)
{
    return geometry.marginsAdded(frame);
}

TEST(ScreenFit, WindowsFitA1366x768Screen)
{
    const QMargins frame(4, 30, 4, 4);
    const struct {
        const char* pszWhat;
        QRect available;
        QSize wanted;
        QSize minimum;
        QSize expected;
    } cases[] = {
        // The wizard's first size fits as it is, below the title bar.
        {"wizard", QRect(0, 0, 1366, 768), QSize(1200, 680), QSize(760, 500), QSize(1200, 680)},
        // The same under a desktop panel of 27 pixels at the top: the height gives way.
        {"wizard under a panel", QRect(0, 27, 1366, 741), QSize(1200, 680), QSize(760, 500), QSize(1200, 680)},
        // A viewer asks for a page's height: it gets what is left under its title bar.
        {"viewer", QRect(0, 0, 1366, 768), QSize(900, 1100), QSize(200, 150), QSize(900, 768 - 34)},
        {"viewer on a second screen", QRect(1366, 0, 1366, 768), QSize(900, 1100), QSize(200, 150), QSize(900, 734)},
        // A window that cannot be made small enough keeps its title bar and left edge on the screen.
        {"too large a minimum", QRect(0, 0, 1366, 768), QSize(1200, 680), QSize(1400, 800), QSize(1400, 800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const QRect geometry = FitWindowGeometry(c.available, c.wanted, c.minimum, frame);
        EXPECT_EQ(geometry.size(), c.expected);
        const QRect framed = WithFrame(geometry, frame);
        EXPECT_GE(framed.top(), c.available.top()) << "the title bar is on the screen";
        EXPECT_GE(framed.left(), c.available.left());
        if (c.expected.width() + 8 <= c.available.width() && c.expected.height() + 34 <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(framed)) << "the buttons at the bottom are on the screen";
            // Centred.
            EXPECT_LE(std::abs(framed.center().x() - c.available.center().x()), 1);
            EXPECT_LE(std::abs(framed.center().y() - c.available.center().y()), 1);
        }
    }
}

TEST(ScreenFit, WindowIsPlacedOnItsScreenBeforeAndAfterItIsShown)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow window;
    window.setMinimumSize(200, 150);
    // Asked for more than the screen has: it fits, with room for a frame it does not have yet.
    FitWindowOnScreen(&window, available.size() + QSize(300, 400));
    EXPECT_TRUE(available.contains(WithFrame(window.geometry(), kAssumedWindowFrame)));
    EXPECT_LE(window.height(), available.height() - kAssumedWindowFrame.top() - kAssumedWindowFrame.bottom());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Moved off the screen and shown again: the check after showing brings it back.
    window.hide();
    window.move(available.left() - 50, available.top() - 200);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(window.frameGeometry()); }, 10000));
}

} // namespace
