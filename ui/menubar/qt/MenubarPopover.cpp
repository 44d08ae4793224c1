/*
 * Shows and hides the menu-bar view in a frameless popup and works out where it goes. `placement`
 * only computes a point; `openAt` moves the popup to the point it is given. A hide passes through
 * `hideEvent`, which notes the time unless `dismiss` caused it, and `openAt` reads that note to
 * refuse an activation that comes too soon.
 */
#include "ui/menubar/qt/MenubarPopover.h"

#include <QHideEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "runtime/Clock.h"

namespace quillfern {

MenubarPopover::MenubarPopover(MenubarView::Environment environment)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new MenubarView(std::move(environment), this);
  layout->addWidget(view_);
  setFixedSize(view_->size());
}

bool MenubarPopover::openAt(QPoint topLeft) {
  if (isVisible()) return false;
  // The guard works once: after a close at 100.0 an activation at 100.2 is refused and clears the
  // time, so one at 100.25 opens.
  if (closedByOutsideClickAt_ &&
      currentClock()->now() - *closedByOutsideClickAt_ < kReopenGuardSeconds) {
    closedByOutsideClickAt_.reset();
    return false;
  }
  closedByOutsideClickAt_.reset();
  move(topLeft);
  show();
  raise();
  activateWindow();
  return true;
}

void MenubarPopover::dismiss() {
  if (!isVisible()) return;
  // `hide()` runs `hideEvent` before it returns, so the flag has to be up around the call;
  // otherwise this close would hold back the next opening.
  dismissing_ = true;
  hide();
  dismissing_ = false;
}

void MenubarPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!dismissing_) closedByOutsideClickAt_ = currentClock()->now();
}

QPoint MenubarPopover::placement(QSize size, const QRect& trayGeometry, bool x11,
                                 std::optional<QPoint> pointer, const QRect& available) {
  QPoint at;
  if (trayGeometry.isValid() && !trayGeometry.isEmpty()) {
    // Centred under the icon; a tray at the bottom of the screen gets it above instead.
    at = {trayGeometry.center().x() - size.width() / 2, trayGeometry.bottom() + 1};
    if (at.y() + size.height() > available.bottom() + 1) {
      at.setY(trayGeometry.top() - size.height());
    }
  } else if (x11 && pointer) {
    at = {pointer->x() - size.width() / 2, pointer->y() + 4};
    if (at.y() + size.height() > available.bottom() + 1) at.setY(pointer->y() - size.height() - 4);
  } else {
    at = {available.right() + 1 - size.width(), available.top()};
  }
  // QRect's right() is one less than the true edge, hence the + 1. For a popover wider than the
  // area the limit becomes left(), as std::clamp needs a low bound no greater than the high one.
  const int maxX = std::max(available.left(), available.right() + 1 - size.width());
  const int maxY = std::max(available.top(), available.bottom() + 1 - size.height());
  return {std::clamp(at.x(), available.left(), maxX), std::clamp(at.y(), available.top(), maxY)};
}

}  // namespace quillfern
