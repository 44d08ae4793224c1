// The interactive part of a Microsoft sign-in, shared by the Microsoft and the Teams provider:
// one sign-in window at a time on the application's authorization page, the redirect it
// catches, and the code redeemed for tokens. A new sign-in replaces the one under way (its
// window closes and its outcome is never reported); a sign-in ends once, with the tokens or
// with the error of the library's shape: a closed window is the user cancelling.
//
// Threads: `start` runs on the main thread, where the window lives; the redirect arrives on
// the thread that posts it (the window's, so the main one) and the outcome on a thread of the
// REST session, or on the caller's when the redirect is refused at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/microsoft/MsalApplication.h"
#include "runtime/MainQueue.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "sync/SignInWindow.h"
#include "sync/webview/AuthWebviewRedirectReceivedObserver.h"

namespace quillfern::microsoft {

class MsalInteractiveSignIn {
 public:
  using Done = MsalApplication::InteractiveDone;

  MsalInteractiveSignIn(QuillfernNotificationCenter& hub, SignInWindowOpener openWindow,
                        MainExecutor toMain);
  ~MsalInteractiveSignIn();
  MsalInteractiveSignIn(const MsalInteractiveSignIn&) = delete;
  MsalInteractiveSignIn& operator=(const MsalInteractiveSignIn&) = delete;

  // Opens the sign-in window for these scopes. On failure (no window could be opened, no
  // random source) nothing is under way and `done` is not called: the error is returned.
  std::expected<void, MsalError> start(std::shared_ptr<const MsalApplication> application,
                                       std::vector<std::string> scopes, Done done);
  bool underWay() const;

 private:
  struct Attempt {
    std::uint64_t number = 0;
    std::shared_ptr<const MsalApplication> application;
    MsalAuthorization authorization;
    std::shared_ptr<SignInWindow> window;
    Done done;
  };
  // Shared with the receiver and the window's callback, which may outlive this object.
  struct State {
    std::mutex mutex;
    std::optional<Attempt> attempt;
    std::uint64_t attempts = 0;
    MainExecutor toMain;

    void closeLater(std::shared_ptr<SignInWindow> window);
    void redirected(const std::string& url);
    void closedByUser(std::uint64_t number);
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> receiver_;
  SignInWindowOpener openWindow_;
};

}  // namespace quillfern::microsoft
