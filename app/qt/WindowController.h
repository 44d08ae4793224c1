// A floating window around one view: no title bar of the desktop's (frameless), above other
// windows, with a close button of its own and moved by dragging its background. Closing only
// hides it (the controller and its view stay, so the window can be shown again where it was).
//
// The owner learns of every close, by the user or by code, through `setWillClose`: the window
// catalogue takes that for the rendered window's will-close call.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

namespace quillfern {

class WindowController : public QWidget {
 public:
  // `rootView` becomes the window's content. With `shouldGrabFocus` the window is brought to
  // the front and given the keyboard when it is shown and whenever the application becomes
  // active again.
  WindowController(std::unique_ptr<QWidget> rootView, bool shouldGrabFocus);
  ~WindowController() override;

  bool shouldGrabFocus() const { return shouldGrabFocus_; }
  double ctime() const { return ctime_; }  // seconds since 1970
  QWidget* rootView() const { return rootView_; }

  void setWillClose(std::function<void()> willClose) { willClose_ = std::move(willClose); }

  // Shown and brought to the front (ordered front), at its last place.
  void orderFront();
  // Hidden without closing: no will-close call.
  void orderOut() { hide(); }
  // Puts the top-left corner at these fractions of the screen's available area, then moves the
  // window up as far as it must to lie inside it; false when there is no screen.
  bool placeOnScreen(double xFraction, double yFraction);
  // Centred on the screen that holds the pointer; false when there is no screen.
  bool placeCentred();

  // The close button (for tests, which click it as a person would).
  QWidget* closeButton() const { return closeButton_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The theme's background, top to bottom, under the bar and the view alike (the edge that sets
  // the frameless window apart from what lies behind it is drawn above the view).
  void paintEvent(QPaintEvent* event) override;

 private:
  void grabFocus();

  bool shouldGrabFocus_;
  double ctime_;
  QWidget* rootView_ = nullptr;     // owned by the widget tree
  QWidget* closeButton_ = nullptr;  // likewise
  std::function<void()> willClose_;
  // A press on the background becomes a move once the pointer has travelled the drag distance
  // with the button held: a plain click moves nothing. The window system moves the window
  // where it can; else it follows the pointer by hand.
  bool shownBefore_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint pressAt_;
  QPoint dragOffset_;
};

}  // namespace quillfern
