// Places a top-level window inside the free area of its screen (the desktop's panels left out),
// title bar and frame included: no larger than that area allows, no smaller than the window's
// minimum, centred. Used by the wizards and the viewer programs, whose first sizes are made for
// larger screens.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The room a window manager's frame takes around a window before the window is shown and its
// real frame is known: a title bar above, a border on the other sides.
const QMargins kAssumedWindowFrame(8, 40, 8, 8);

// The window's own geometry (without its frame) for a window of the wanted size in the available
// area, with the frame given: the size bounded so the frame fits, but never below the minimum;
// the frame centred, its top-left corner never above or left of the area's.
QRect FitWindowGeometry(const QRect& available, const QSize& wanted, const QSize& minimum, const QMargins& frame);

// Sizes and places the window on the screen it is (or will be) shown on, with its real frame once
// shown, else the assumed one; once it has been shown it is checked again against its real frame.
void FitWindowOnScreen(QWidget* pWindow, const QSize& wanted);
