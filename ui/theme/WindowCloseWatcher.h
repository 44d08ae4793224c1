// Tells views that one of the application's windows is about to close, whichever window that
// is. Qt has no application-wide "will close" signal, so one filter on the application object
// watches every top-level widget: a window counts as closing when it is hidden while its close
// event is being handled, which is what an accepted close does (a refused close is followed by
// no hide, and a plain hide by no close event).
//
// Popups (menus, a combo box's list, tool tips) and windows with a transient parent (message
// boxes, dialogs over a window) do not count: they are parts of the window they belong to.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <vector>

namespace quillfern {

class WindowCloseWatcher : public QObject {
 public:
  using Listener = std::function<void(QWidget* window)>;

  // The one watcher of the running application, made and installed at first use (main
  // thread, after the application object exists). It lives as long as the application.
  static WindowCloseWatcher& shared();

  // Whether closing `window` is announced.
  static bool counts(const QWidget* window);

  // Calls `listener` once per accepted close, as the window hides, for as long as `context`
  // lives (main thread).
  void onWindowWillClose(QObject* context, Listener listener);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WindowCloseWatcher(QObject* parent);

  // Windows whose close event is being handled now; emptied once control is back in the
  // event loop, so a refused close leaves nothing behind.
  QSet<QWidget*> closing_;
  struct Subscription {
    QPointer<QObject> context;
    Listener listener;
  };
  std::vector<Subscription> listeners_;
  bool clearPosted_ = false;
};

}  // namespace quillfern
