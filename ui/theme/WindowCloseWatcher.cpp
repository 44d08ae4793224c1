#include "ui/theme/WindowCloseWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace quillfern {

WindowCloseWatcher::WindowCloseWatcher(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
}

WindowCloseWatcher& WindowCloseWatcher::shared() {
  // Owned by the application object; a test that makes a new application gets a new watcher.
  static QPointer<WindowCloseWatcher> watcher;
  if (!watcher) watcher = new WindowCloseWatcher(qApp);
  return *watcher;
}

bool WindowCloseWatcher::counts(const QWidget* window) {
  if (window == nullptr || !window->isWindow()) return false;
  const Qt::WindowType type = window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
  if (window->parentWidget() != nullptr) return false;
  const QWindow* handle = window->windowHandle();
  return handle == nullptr || handle->transientParent() == nullptr;
}

bool WindowCloseWatcher::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::Close && type != QEvent::Hide) return false;
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!widget->isWindow()) return false;

  if (type == QEvent::Close) {
    if (!counts(widget)) return false;
    // Both kinds of close (close() and the window manager's) hide the widget before control
    // returns to the event loop, so the mark need not outlive the current turn.
    closing_.insert(widget);
    if (!clearPosted_) {
      clearPosted_ = true;
      QTimer::singleShot(0, this, [this] {
        closing_.clear();
        clearPosted_ = false;
      });
    }
    return false;
  }
  if (!closing_.remove(widget)) return false;
  std::erase_if(listeners_, [](const Subscription& s) { return s.context.isNull(); });
  // A listener may subscribe or close another window; it sees this close only.
  const auto listeners = listeners_;
  for (const auto& s : listeners) {
    if (s.context) s.listener(widget);
  }
  return false;
}

void WindowCloseWatcher::onWindowWillClose(QObject* context, Listener listener) {
  listeners_.push_back({context, std::move(listener)});
}

}  // namespace quillfern
