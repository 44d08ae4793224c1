/*
 * Holds the state of the sign-in dialogue and runs its two requests against the session. A setter
 * or navigation call changes a field and notifies the listener before it returns. A request raises
 * its progress flag, notifies, and returns once the session has its two callbacks; the answer
 * comes back through applyOnMain(), which changes the fields on the main queue and notifies again.
 * The pages read the fields and hold no answer themselves.
 */
#include "ui/firstrun/LoginViewModel.h"

#include <utility>

#include "runtime/MainQueue.h"
#include "runtime/UserManager.h"

namespace quillfern {
namespace {

// The session calls back on its own threads, where the model must not be touched (it may be
// going away): only the main queue, where the model lives and dies, looks at `alive`.
void applyOnMain(std::weak_ptr<bool> alive, std::function<void()> apply) {
  postToMain([alive = std::move(alive), apply = std::move(apply)] {
    // The model holds the one strong reference, so lock() fails as soon as its members are
    // destroyed; `apply`, which uses a raw `this`, is then not run.
    if (alive.lock()) apply();
  });
}

}  // namespace

// The initializer for userManager_ reads environment_, since the parameter has been moved from;
// environment_ must stay declared before userManager_.
LoginViewModel::LoginViewModel(Environment environment)
    : environment_(std::move(environment)),
      userManager_(environment_.userManager != nullptr ? *environment_.userManager
                                                       : UserManager::shared()) {}

LoginViewModel::~LoginViewModel() { *alive_ = false; }

void LoginViewModel::notify() const {
  if (changed_) changed_();
}

std::string LoginViewModel::localized(std::string_view english) const {
  return environment_.localize ? environment_.localize(english) : std::string(english);
}

void LoginViewModel::setEmail(std::string email) {
  // Equal text ends here without a notification, so a listener that writes the same text back
  // cannot start a loop.
  if (loginState_.email == email) return;
  loginState_.email = std::move(email);
  notify();
}

void LoginViewModel::setPin(std::string pin) {
  if (loginState_.pin == pin) return;
  loginState_.pin = std::move(pin);
  notify();
}

void LoginViewModel::push(LoginStep step) {
  path_.push_back(step);
  notify();
}

void LoginViewModel::pop() {
  if (path_.empty()) return;
  path_.pop_back();
  notify();
}

void LoginViewModel::requestLogin() {
  loginRequestWIP_ = true;
  // Notified before the session is called, so the listener sees the progress flag ahead of any
  // answer.
  notify();
  std::weak_ptr<bool> alive = alive_;
  userManager_.requestLogin(
      loginState_.email,
      [this, alive](bool) {
        applyOnMain(alive, [this] {
          loginRequestWIP_ = false;
          // On top of whatever is shown by then: the user may have gone back meanwhile.
          path_.push_back(LoginStep::pinEntry);
          notify();
        });
      },
      [this, alive](std::string message) {
        applyOnMain(alive, [this, message = std::move(message)] {
          // A message from the session is shown as it came; the localized text stands in just for
          // an empty one.
          loginRequestErrorString_ = message.empty() ? localized(kServerError) : message;
          showLoginRequestError_ = true;
          loginRequestWIP_ = false;
          notify();
        });
      });
}

void LoginViewModel::verifyPin() {
  pinValidationWIP_ = true;
  notify();
  std::weak_ptr<bool> alive = alive_;
  userManager_.verifyPin(
      loginState_.email, loginState_.pin,
      [this, alive](bool accepted) {
        // A refused PIN arrives here as `accepted` false and gets the fixed text; the second
        // callback brings a message of its own.
        applyOnMain(alive, [this, accepted] {
          if (accepted) {
            pinValidationWIP_ = false;
            loginCompleted_ = true;
          } else {
            pinValidationErrorString_ = localized(kIncorrectPin);
            showPinValidationError_ = true;
            pinValidationWIP_ = false;
          }
          // One notification after all the fields are set, so the listener never sees half an
          // answer.
          notify();
        });
      },
      [this, alive](std::string message) {
        applyOnMain(alive, [this, message = std::move(message)] {
          pinValidationErrorString_ = message.empty() ? localized(kServerError) : message;
          showPinValidationError_ = true;
          pinValidationWIP_ = false;
          notify();
        });
      });
}

}  // namespace quillfern
