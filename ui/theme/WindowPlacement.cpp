/*
 * Works out window positions by rectangle arithmetic and applies them with QWidget::move. Both
 * movers choose a screen, then pass its available area and the window's outer size to the
 * arithmetic, which returns a top-left corner. Nothing is kept between calls, so a later resize
 * does not reposition the window.
 */
#include "ui/theme/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quillfern {

QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size) {
  // With start 0 and length 1920, an extent of 800 at 1500 goes to 1120; an extent of 2000 gives
  // -80, which max raises to 0.
  const auto within = [](int at, int extent, int start, int length) {
    // Past the far edge: back by the overflow; never before the near edge.
    return std::max(start, std::min(at, start + length - extent));
  };
  return {within(topLeft.x(), size.width(), available.x(), available.width()),
          within(topLeft.y(), size.height(), available.y(), available.height())};
}

QPoint placeAtFractions(const QRect& available, double xFraction, double yFraction,
                        const QSize& size) {
  // The area's origin is added because it can be non-zero, as on a second screen.
  const QPoint rule(available.x() + static_cast<int>(xFraction * available.width()),
                    available.y() + static_cast<int>(yFraction * available.height()));
  return placeWithin(available, rule, size);
}

namespace {
// The frame's size where the window system gave it one, else the window's own.
QSize outerSize(const QWidget& window) {
  return window.frameGeometry().size().expandedTo(window.size());
}
}  // namespace

bool placeOnScreen(QWidget& window, double xFraction, double yFraction) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  window.move(
      placeAtFractions(screen->availableGeometry(), xFraction, yFraction, outerSize(window)));
  return true;
}

QPoint centredIn(const QRect& available, const QSize& size) {
  // Without the max, a 1200-high window in a 1000-high area would start 100 above it.
  return {available.x() + std::max(0, (available.width() - size.width()) / 2),
          available.y() + std::max(0, (available.height() - size.height()) / 2)};
}

QScreen* screenUnderPointer() {
  if (QScreen* s = QGuiApplication::screenAt(QCursor::pos())) return s;
  return QGuiApplication::primaryScreen();
}

bool placeCentred(QWidget& window) {
  const QScreen* screen = screenUnderPointer();
  if (screen == nullptr) return false;
  window.move(centredIn(screen->availableGeometry(), outerSize(window)));
  return true;
}

}  // namespace quillfern
