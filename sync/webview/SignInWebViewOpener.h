// The sign-in web view behind the connectors' `SignInWindowOpener`: a "Login" window on the
// request's page that posts the redirect it catches and tells the request when the user
// closed it. Main thread only, with a QApplication.
#pragma once

#include <memory>

#include "runtime/QuillfernNotificationCenter.h"
#include "sync/SignInWindow.h"

namespace quillfern {

std::shared_ptr<SignInWindow> openSignInWebView(
    SignInWindowRequest request,
    QuillfernNotificationCenter& hub = QuillfernNotificationCenter::shared());

}  // namespace quillfern
