#include "ui/theme/FocusRing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "ui/theme/QtTheme.h"

namespace quillfern {
namespace {
namespace focus_ring {

constexpr const char* kRingProperty = "quillfernFocusRing";
constexpr const char* kArrowProperty = "quillfernArrowStop";

// Drawn inside the control, over it, rather than around it: a control's parent often ends at
// the control's edge (a row, a button bar) and would cut a ring drawn outside away.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* target) : QWidget(target) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    setGeometry(target->rect());
    raise();
    show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accentColor(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
  }
};

bool wantsRing(const QWidget* w) {
  if (w->property(kRingProperty).toBool()) return true;
  return qobject_cast<const QToolButton*>(w) != nullptr ||
         qobject_cast<const QPushButton*>(w) != nullptr;
}

class Follower : public QObject {
 public:
  Follower() : QObject(qApp) { qApp->installEventFilter(this); }

  QWidget* target() const { return ring_ ? ring_->parentWidget() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType())
      onFocusIn(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
    else if (event->type() == QEvent::FocusOut && ring_ && ring_->parent() == watched)
      delete ring_;
    return false;
  }

 private:
  void onFocusIn(QWidget* w, Qt::FocusReason reason) {
    if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) return;
    bringIntoView(w);
    if (!wantsRing(w)) return;
    // One ring at a time, on whichever control holds the focus.
    delete ring_;
    ring_ = new Ring(w);
  }

  // Outermost last, so a list inside a list is scrolled first and then shown as a whole.
  static void bringIntoView(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget() != nullptr &&
                                                      area->widget()->isAncestorOf(w))
        area->ensureWidgetVisible(w, 0, 8);
  }

  QPointer<Ring> ring_;
};

Follower* gFollower = nullptr;  // main thread only; owned by the application

bool isStop(const QWidget* w) {
  return w->property(kArrowProperty).toBool() && w->isVisible() && w->isEnabled() &&
         (w->focusPolicy() & Qt::TabFocus);
}

}  // namespace focus_ring
}  // namespace

void installFocusRing() {
  if (focus_ring::gFollower != nullptr || qApp == nullptr) return;
  focus_ring::gFollower = new focus_ring::Follower;
  QObject::connect(focus_ring::gFollower, &QObject::destroyed,
                   [] { focus_ring::gFollower = nullptr; });
}

void showFocusRing(QWidget* widget) {
  widget->setProperty(focus_ring::kRingProperty, true);
  installFocusRing();
}

QWidget* focusRingTarget() {
  return focus_ring::gFollower ? focus_ring::gFollower->target() : nullptr;
}

void markArrowStop(QWidget* widget) { widget->setProperty(focus_ring::kArrowProperty, true); }

bool focusArrowNeighbour(QWidget* from, bool forward) {
  const auto middle = [](const QWidget* w) { return w->mapToGlobal(w->rect().center()).y(); };
  const int at = middle(from);
  QWidget* w = from;
  // The focus chain is circular; once round it is enough.
  for (int steps = 0; steps < 10000; ++steps) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w == nullptr || w == from) return false;
    if (w->window() != from->window() || !focus_ring::isStop(w)) continue;
    // The chain runs top to bottom and then starts over: a stop on the wrong side is the other
    // end of the list, where the arrow keys do not go.
    if (forward ? middle(w) <= at : middle(w) >= at) return false;
    w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

}  // namespace quillfern
