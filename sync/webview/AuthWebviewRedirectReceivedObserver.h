// The receiver of "auth_webview_redirect": it keeps the redirect address the sign-in web view
// caught (`payload()`, the redirect URL) and flips `stateChanged()` at every accepted post.
// The account hub and the connectors that open the web view each register one of their own.
// Plain C++, so that the hub can hold one without linking the web engine.
#pragma once

#include <memory>

#include "core/EventPayloads.h"

namespace quillfern {

class AuthWebviewRedirectReceivedObserver : public EventReceiver<events::AuthWebviewRedirect> {
 public:
  AuthWebviewRedirectReceivedObserver()
      : EventReceiver<events::AuthWebviewRedirect>(std::string(events::AuthWebviewRedirect::name)) {
  }

  std::string redirectURL() const { return payload(); }
};

}  // namespace quillfern
