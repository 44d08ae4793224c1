/*
 * Wraps one `AuthWebview` as a titled window that the controller owns from construction to
 * destruction. `showAuthWebViewWindow` builds and shows it in one step, and the caller must keep
 * the returned controller, since dropping it destroys the window.
 */
#include "sync/webview/AuthWebViewWindowController.h"

namespace quillfern {

AuthWebViewWindowController::AuthWebViewWindowController(AuthWebviewOptions options,
                                                         QuillfernNotificationCenter& hub)
    : window_(std::make_unique<AuthWebview>(std::move(options), hub)) {
  // Named for task lists and window switchers, beside the other windows of the product.
  window_->setWindowTitle(QString::fromUtf8("Login \u2014 Quillfern"));
  window_->resize(800, 800);
}

AuthWebViewWindowController::~AuthWebViewWindowController() = default;

void AuthWebViewWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void AuthWebViewWindowController::close() {
  // The handler is removed before the window closes, so that a close made by the program is not
  // reported as one made by the user.
  window_->setClosedHandler(nullptr);
  window_->close();
}

void AuthWebViewWindowController::onClosedByUser(std::function<void()> handler) {
  window_->setClosedHandler(std::move(handler));
}

std::unique_ptr<AuthWebViewWindowController> showAuthWebViewWindow(
    const std::string& authURL, const std::string& redirectPath, bool useDesktopUserAgent,
    QuillfernNotificationCenter& hub) {
  auto controller = std::make_unique<AuthWebViewWindowController>(
      AuthWebviewOptions{authURL, redirectPath, useDesktopUserAgent}, hub);
  controller->showWindow();
  return controller;
}

}  // namespace quillfern
