/*
 * Turns a widget's Enter and Leave events into calls of one action, and builds the hover cursor on
 * top of that. For the cursor the action is PointingHand::set, whose single flag tells whether
 * this view has a cursor on the application's override stack. A second filter on the same view
 * pops it on Hide, without the active-window check that Enter and Leave pass through.
 */
#include "ui/theme/MouseInsideModifier.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <memory>
#include <utility>

namespace quillfern {

MouseInsideModifier::MouseInsideModifier(QWidget* view, Action mouseIsInside)
    : QObject(view), view_(view), mouseIsInside_(std::move(mouseIsInside)) {
  view_->installEventFilter(this);
}

MouseInsideModifier* MouseInsideModifier::attach(QWidget* view, Action mouseIsInside) {
  return new MouseInsideModifier(view, std::move(mouseIsInside));
}

bool MouseInsideModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || !mouseIsInside_) return false;
  const auto type = event->type();
  if (type != QEvent::Enter && type != QEvent::Leave) return false;
  // QWidget::isActiveWindow also holds for a visible popup, the menu bar's popover.
  if (!view_->isActiveWindow()) return false;
  mouseIsInside_(type == QEvent::Enter);
  return false;
}

namespace {

// Pops what it pushed, once, whenever the pointer may no longer be over the view.
class PointingHand : public QObject {
 public:
  explicit PointingHand(QWidget* view) : QObject(view) { view->installEventFilter(this); }
  ~PointingHand() override { pop(); }

  void set(bool inside) {
    // Keeps pushes and pops paired: two Enters in a row push once, so the single pop on Leave
    // leaves no extra cursor on the stack.
    if (inside == pushed_) return;
    if (inside) {
      QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    } else {
      QGuiApplication::restoreOverrideCursor();
    }
    pushed_ = inside;
  }
  void pop() { set(false); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) pop();
    return false;
  }

 private:
  bool pushed_ = false;
};

}  // namespace

void showPointingHandOnHover(QWidget* view) {
  auto* hand = new PointingHand(view);
  // The action can hold a plain pointer because both objects are children of the view.
  MouseInsideModifier::attach(view, [hand](bool inside) { hand->set(inside); });
}

}  // namespace quillfern
