// Tells a view when the pointer enters and when it leaves it, as long as the view's window is
// the active one (a popup counts while it is shown). Moving about inside the view reports
// nothing, and a window in the background reports nothing at all: rows behind another window
// do not light up as the pointer crosses them. Main thread only, like the widgets it watches.
#pragma once

#include <QObject>
#include <functional>

class QEvent;
class QWidget;

namespace quillfern {

class MouseInsideModifier : public QObject {
 public:
  using Action = std::function<void(bool inside)>;

  // Watches `view` for as long as it lives (the filter is its child). `mouseIsInside` gets
  // true on entering and false on leaving; an empty action is never called.
  static MouseInsideModifier* attach(QWidget* view, Action mouseIsInside);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MouseInsideModifier(QWidget* view, Action mouseIsInside);

  QWidget* view_;
  Action mouseIsInside_;
};

// The pointing hand over `view` while the pointer is inside it: pushed on the application's
// cursor stack on entering and popped on leaving. Only what this view pushed is popped, also
// when the view is hidden or destroyed with the pointer still inside, so the cursor never
// stays a hand over the rest of the desktop.
void showPointingHandOnHover(QWidget* view);

}  // namespace quillfern
