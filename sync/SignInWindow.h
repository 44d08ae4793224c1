// The sign-in web view as the connectors that sign in inside it see it, without the web
// engine: they ask the application for a window on an authorization page and hear of its
// end. A server redirect to the prefix is posted as "auth_webview_redirect" by the window
// itself; the connector watches that event and closes the window when it has what it needs.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillfern {

struct SignInWindowRequest {
  std::string url;             // the authorization page
  std::string redirectPrefix;  // where the sign-in ends
  bool desktopUserAgent = false;
  // The user closed the window; main thread. Not called for `SignInWindow::close`.
  std::function<void()> closedByUser;
};

class SignInWindow {
 public:
  virtual ~SignInWindow() = default;
  // Closes the window without calling `closedByUser`. Main thread.
  virtual void close() = 0;
};

// Opens a window on the main thread; null when none can be opened. The window stays open
// while its handle lives or until it is closed.
using SignInWindowOpener = std::function<std::shared_ptr<SignInWindow>(SignInWindowRequest)>;

}  // namespace quillfern
