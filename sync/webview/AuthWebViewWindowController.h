// The sign-in window: a "Login" window of 800 x 800 around an `AuthWebview`. The connector that
// opens it keeps the controller (a later sign-in replaces it) and closes the window once its
// redirect receiver has changed. Closing the window by hand reports nothing unless the opener
// asked to hear of it (`onClosedByUser`). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sync/webview/AuthWebview.h"

namespace quillfern {

class AuthWebViewWindowController {
 public:
  AuthWebViewWindowController(AuthWebviewOptions options, QuillfernNotificationCenter& hub);
  ~AuthWebViewWindowController();
  AuthWebViewWindowController(const AuthWebViewWindowController&) = delete;
  AuthWebViewWindowController& operator=(const AuthWebViewWindowController&) = delete;

  // Shows the window and brings it to the front.
  void showWindow();
  // Closes the window; the closed-by-user handler is not called.
  void close();
  // Called once when the user closes the window.
  void onClosedByUser(std::function<void()> handler);
  AuthWebview& webview() const { return *window_; }

 private:
  std::unique_ptr<AuthWebview> window_;
};

// Opens the sign-in window on `authURL`, catching server redirects that go to `redirectPath`;
// with `useDesktopUserAgent` the page sees a desktop browser. Must be called on the main
// thread, with a QApplication.
std::unique_ptr<AuthWebViewWindowController> showAuthWebViewWindow(
    const std::string& authURL, const std::string& redirectPath, bool useDesktopUserAgent,
    QuillfernNotificationCenter& hub = QuillfernNotificationCenter::shared());

}  // namespace quillfern
