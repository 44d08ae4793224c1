/*
 * Wraps the window controller in the SignInWindow interface, so a connector can hold and close the
 * sign-in window without knowing the controller's type.
 */
#include "sync/webview/SignInWebViewOpener.h"

#include "sync/webview/AuthWebViewWindowController.h"

namespace quillfern {

namespace {

class WebViewSignInWindow : public SignInWindow {
 public:
  explicit WebViewSignInWindow(std::unique_ptr<AuthWebViewWindowController> controller)
      : controller_(std::move(controller)) {}
  void close() override { controller_->close(); }

 private:
  std::unique_ptr<AuthWebViewWindowController> controller_;
};

}  // namespace

std::shared_ptr<SignInWindow> openSignInWebView(SignInWindowRequest request,
                                                QuillfernNotificationCenter& hub) {
  auto controller =
      showAuthWebViewWindow(request.url, request.redirectPrefix, request.desktopUserAgent, hub);
  // Has to come before the return, which moves the controller into the wrapper. An empty handler
  // is not passed on.
  if (request.closedByUser) controller->onClosedByUser(std::move(request.closedByUser));
  return std::make_shared<WebViewSignInWindow>(std::move(controller));
}

}  // namespace quillfern
