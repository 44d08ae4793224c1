// The popover window under the status icon: a popup holding the menu-bar view, which closes
// when the user clicks anywhere outside it. That outside click may itself be a click on the
// status icon, which then arrives as an activation right after the close: one that comes
// within kReopenGuardSeconds of a close the popover did not ask for is taken as part of that
// click, not as a request to open again.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

#include "ui/menubar/qt/MenubarView.h"

namespace quillfern {

class MenubarPopover : public QWidget {
 public:
  static constexpr double kReopenGuardSeconds = 0.3;

  explicit MenubarPopover(MenubarView::Environment environment);

  MenubarView& view() const { return *view_; }
  bool isShown() const { return isVisible(); }

  // Opens the popover with its top-left corner at `topLeft`, unless an outside click closed
  // it a moment ago (the activation belongs to that click). True when it opened.
  bool openAt(QPoint topLeft);
  // Closes it as the status icon's second click does.
  void dismiss();

  // Where the popover goes: under the icon when the tray tells where it is, else at the
  // pointer on X11 sessions, else (Wayland, where the pointer position is stale after a
  // panel click) at the top right of the screen's free area; always inside that area.
  static QPoint placement(QSize size, const QRect& trayGeometry, bool x11,
                          std::optional<QPoint> pointer, const QRect& available);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  MenubarView* view_;
  bool dismissing_ = false;
  std::optional<double> closedByOutsideClickAt_;  // seconds, runtime Clock
};

}  // namespace quillfern
