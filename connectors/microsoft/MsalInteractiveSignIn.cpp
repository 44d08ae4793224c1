/*
 * Runs one interactive sign-in at a time: `start` records an attempt and opens its window, and the
 * attempt ends with a matching redirect, the user closing the window, a newer `start` or
 * destruction. Whichever comes first takes the attempt out of the shared state under the mutex, so
 * a later one finds nothing to end. Opening the window, redeeming the code and calling `done`
 * happen with the mutex released.
 */
#include "connectors/microsoft/MsalInteractiveSignIn.h"

#include "runtime/RedirectPrefix.h"

namespace quillfern::microsoft {

MsalInteractiveSignIn::MsalInteractiveSignIn(QuillfernNotificationCenter& hub,
                                             SignInWindowOpener openWindow, MainExecutor toMain)
    : receiver_(std::make_shared<AuthWebviewRedirectReceivedObserver>()),
      openWindow_(std::move(openWindow)) {
  state_->toMain = std::move(toMain);
  // The callback holds weak references only: a strong `receiver` inside the receiver's own
  // callback would keep it alive for good, and an event that comes after destruction finds no
  // state and is dropped.
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<AuthWebviewRedirectReceivedObserver> receiver = receiver_;
  receiver_->onChange([weak, receiver] {
    auto state = weak.lock();
    auto r = receiver.lock();
    if (state && r) state->redirected(r->redirectURL());
  });
  hub.addObserver(receiver_, receiver_->eventName());
}

// A sign-in still under way ends here without its `done` being called.
MsalInteractiveSignIn::~MsalInteractiveSignIn() {
  std::optional<Attempt> ending;
  {
    std::lock_guard lock(state_->mutex);
    ending.swap(state_->attempt);
  }
  if (ending && ending->window) state_->closeLater(std::move(ending->window));
}

void MsalInteractiveSignIn::State::closeLater(std::shared_ptr<SignInWindow> window) {
  // Never inside the window's own callbacks (its navigation check, its close event): the
  // main queue closes it and lets it go once those have returned.
  auto task = [window = std::move(window)] { window->close(); };
  if (toMain) {
    toMain(std::move(task));
  } else {
    postToMain(std::move(task));
  }
}

bool MsalInteractiveSignIn::underWay() const {
  std::lock_guard lock(state_->mutex);
  return state_->attempt.has_value();
}

std::expected<void, MsalError> MsalInteractiveSignIn::start(
    std::shared_ptr<const MsalApplication> application, std::vector<std::string> scopes,
    Done done) {
  std::optional<Attempt> replaced;
  std::uint64_t number = 0;
  {
    // The window's close callback carries this number. When attempt 2 replaces attempt 1, a late
    // close of the first window arrives with 1, does not match 2 and leaves the new sign-in alone.
    std::lock_guard lock(state_->mutex);
    replaced.swap(state_->attempt);
    number = ++state_->attempts;
  }
  if (replaced && replaced->window) state_->closeLater(std::move(replaced->window));
  // The earlier sign-in has ended by now, even when a check below makes this one fail.
  if (!application) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "no application"));
  }
  if (!openWindow_) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "no sign-in window"));
  }
  auto authorization = application->beginAuthorization(scopes);
  if (!authorization) return std::unexpected(authorization.error());

  SignInWindowRequest request;
  request.url = authorization->url;
  request.redirectPrefix = application->redirectUri();
  std::weak_ptr<State> weak = state_;
  request.closedByUser = [weak, number] {
    if (auto state = weak.lock()) state->closedByUser(number);
  };
  {
    // In place before the window opens: whatever it reports finds the attempt.
    std::lock_guard lock(state_->mutex);
    state_->attempt = Attempt{number, application, *authorization, nullptr, std::move(done)};
  }
  // Called without the lock: a window that reports its closing from inside the opener reaches
  // `closedByUser`, which takes the same mutex and would deadlock.
  auto window = openWindow_(std::move(request));
  std::shared_ptr<SignInWindow> unused;
  {
    std::lock_guard lock(state_->mutex);
    const bool current = state_->attempt && state_->attempt->number == number;
    if (!window) {
      if (current) state_->attempt.reset();
      return std::unexpected(
          MsalError::msal(MsalError::kInternal, "the sign-in window did not open"));
    }
    if (current) {
      state_->attempt->window = std::move(window);
    } else {
      unused = std::move(window);  // ended while opening: nothing left to show
    }
  }
  if (unused) state_->closeLater(std::move(unused));
  return {};
}

void MsalInteractiveSignIn::State::redirected(const std::string& url) {
  std::optional<Attempt> attempt;
  {
    std::lock_guard lock(mutex);
    // Other sign-ins share the window's event: only our redirect address ends ours.
    if (!this->attempt) return;
    const auto prefix = RedirectPrefix::parse(this->attempt->application->redirectUri());
    if (!prefix || !prefix->matches(url)) return;
    attempt.swap(this->attempt);  // one redirect per sign-in
  }
  if (attempt->window) closeLater(std::move(attempt->window));
  // Outside the lock, since a refused redirect calls `done` on this thread, and a `done` that
  // starts another sign-in needs the mutex.
  attempt->application->completeAuthorization(attempt->authorization, url,
                                              std::move(attempt->done));
}

void MsalInteractiveSignIn::State::closedByUser(std::uint64_t number) {
  std::optional<Attempt> attempt;
  {
    std::lock_guard lock(mutex);
    if (!this->attempt || this->attempt->number != number) return;
    attempt.swap(this->attempt);
  }
  // The handle goes on the main queue too: this runs inside the window's close event.
  if (attempt->window) closeLater(std::move(attempt->window));
  attempt->done(
      std::unexpected(MsalError::msal(MsalError::kUserCanceled, "the sign-in window was closed")));
}

}  // namespace quillfern::microsoft
