// Where windows go on screen: at fixed fractions of the screen's available area, then moved up
// just enough to lie inside it, as the desktop does with a normal window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace quillfern {

// Where a window of `size` whose top-left corner is at `topLeft` goes inside `available`:
// unchanged when it fits, moved back in across an edge it would leave (never past the top or
// left edge, so a window larger than the area keeps its top-left corner inside).
QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size);

// The top-left corner at these fractions of `available`, then kept inside it.
QPoint placeAtFractions(const QRect& available, double xFraction, double yFraction,
                        const QSize& size);

// Moves a top-level window so: onto its screen's available area (the primary screen's when it
// has none yet). False when there is no screen.
bool placeOnScreen(QWidget& window, double xFraction, double yFraction);

// A window of `size` centred in `available`; one larger than the area keeps its top-left
// corner inside it.
QPoint centredIn(const QRect& available, const QSize& size);

// The screen that holds the pointer, else the primary one; null when there is none.
QScreen* screenUnderPointer();

// Moves a top-level window to the centre of the available area of the screen that holds the
// pointer. False when there is no screen.
bool placeCentred(QWidget& window);

}  // namespace quillfern
