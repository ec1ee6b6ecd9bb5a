/*
 * Sizes and centres a window so that it and its frame fit the free area of its screen. Place picks
 * the screen and the frame, then applies FitWindowGeometry. A hidden window is placed with the
 * assumed frame. A CShownCheck, installed once per window, places the window again shortly after
 * each show if its real frame has ended up outside the area.
 */
#include "ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

QMargins FrameOf(const QWidget* pWindow)
{
    // A hidden window has no frame yet, so the assumed one stands in for it.
    if (!pWindow->isVisible())
        return kAssumedWindowFrame;
    const QRect frame = pWindow->frameGeometry();
    const QRect inner = pWindow->geometry();
    const QMargins real(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
    // A frame not yet known (or a platform without frames) counts as the assumed one.
    return real.isNull() ? kAssumedWindowFrame : real;
}

QRect AvailableFor(const QWidget* pWindow)
{
    const QScreen* pScreen = pWindow->screen();
    if (pScreen == nullptr)
        pScreen = QGuiApplication::primaryScreen();
    // With no screen at all the rectangle is empty, and Place then leaves the window alone.
    return pScreen != nullptr ? pScreen->availableGeometry() : QRect();
}

void Place(QWidget* pWindow, const QSize& wanted)
{
    const QRect available = AvailableFor(pWindow);
    if (available.isEmpty())
        return;
    // Per dimension, the larger of the set minimum and the layout's hint; the window is never made
    // smaller than this.
    const QSize minimum = pWindow->minimumSize().expandedTo(pWindow->minimumSizeHint());
    pWindow->setGeometry(FitWindowGeometry(available, wanted, minimum, FrameOf(pWindow)));
}

// Checks the window once more when it has been shown and its frame is known.
class CShownCheck : public QObject {
public:
    static constexpr const char* kName = "rvdScreenFitCheck";

    explicit CShownCheck(QWidget* pWindow) : QObject(pWindow), m_pWindow(pWindow)
    {
        // The name lets FitWindowOnScreen find this object, so no window gets a second filter. As
        // the window's child, it is deleted together with the window.
        setObjectName(kName);
        pWindow->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pWatched == m_pWindow && pEvent->type() == QEvent::Show) {
            // After the window manager has framed the window.
            QPointer<QWidget> pWindow = m_pWindow;
            // The window as context cancels the timer if the window goes, and the QPointer check
            // covers the same case inside the lambda.
            QTimer::singleShot(100, pWindow, [pWindow]() {
                if (!pWindow)
                    return;
                const QRect available = AvailableFor(pWindow);
                if (!available.isEmpty() && !available.contains(pWindow->frameGeometry()))
                    Place(pWindow, pWindow->size());
            });
        }
        // The base result lets the show event carry on to the window.
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QPointer<QWidget> m_pWindow;
};

} // namespace

QRect FitWindowGeometry(const QRect& available, const QSize& wanted, const QSize& minimum, const QMargins& frame)
{
    const int nFrameWidth = frame.left() + frame.right();
    const int nFrameHeight = frame.top() + frame.bottom();
    // A frame wider than the area would give no room; one pixel is kept as the least size, so the
    // bound stays positive.
    const QSize room(std::max(1, available.width() - nFrameWidth), std::max(1, available.height() - nFrameHeight));
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    // Example: area 1366x728 at 0,0, frame (8,40,8,8), wanted 1400x900. Room is 1350x680, the
    // offsets are both 0, and the result is 1350x680 at (8,40). When the minimum exceeds the room,
    // the negative centring offset is clamped to 0.
    const int nLeft = available.left() + std::max(0, (available.width() - size.width() - nFrameWidth) / 2);
    const int nTop = available.top() + std::max(0, (available.height() - size.height() - nFrameHeight) / 2);
    return QRect(QPoint(nLeft + frame.left(), nTop + frame.top()), size);
}

void FitWindowOnScreen(QWidget* pWindow, const QSize& wanted)
{
    if (pWindow == nullptr)
        return;
    Place(pWindow, wanted);
    // Each call places the window again, but the show check is installed only once.
    if (pWindow->findChild<QObject*>(CShownCheck::kName, Qt::FindDirectChildrenOnly) == nullptr)
        new CShownCheck(pWindow);
}
