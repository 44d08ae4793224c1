#include "ui/theme/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quillfern {

QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size) {
  QPoint at = topLeft;
  const int overflow = at.y() + size.height() - (available.y() + available.height());
  if (overflow > 0) at.setY(std::max(available.y(), at.y() - overflow));
  return at;
}

QPoint placeAtFractions(const QRect& available, double xFraction, double yFraction,
                        const QSize& size) {
  const QPoint rule(available.x() + static_cast<int>(xFraction * available.width()),
                    available.y() + static_cast<int>(yFraction * available.height()));
  return placeWithin(available, rule, size);
}

bool placeOnScreen(QWidget& window, double xFraction, double yFraction) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  // The frame's size where the window system gave it one, else the window's own.
  const QSize size = window.frameGeometry().size().expandedTo(window.size());
  window.move(placeAtFractions(screen->availableGeometry(), xFraction, yFraction, size));
  return true;
}

}  // namespace quillfern
