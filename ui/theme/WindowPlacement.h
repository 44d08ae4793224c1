// Where windows go on screen: at fixed fractions of the screen's available area, then moved up
// just enough to lie inside it, as the desktop does with a normal window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace quillfern {

// Where a window of `size` whose top-left corner is at `topLeft` goes inside `available`:
// unchanged when it fits, moved up (never above the top) when its bottom would leave it.
QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size);

// The top-left corner at these fractions of `available`, then kept inside it.
QPoint placeAtFractions(const QRect& available, double xFraction, double yFraction,
                        const QSize& size);

// Moves a top-level window so: onto its screen's available area (the primary screen's when it
// has none yet). False when there is no screen.
bool placeOnScreen(QWidget& window, double xFraction, double yFraction);

}  // namespace quillfern
