// The sign-in dialogue with the maker's service: what the user typed, the pages stacked above
// the e-mail page, and the progress and error state of the two requests (the PIN e-mail and
// the PIN check), which run through the session object. The session keeps the session; this
// model only drives the dialogue, and each sign-in window makes a new one.
//
// Main thread only. The session answers on its own threads; every answer is handed to the
// main queue and applied there, and dropped once the model is gone, so a window may close
// while a request runs. Nothing here cancels a request, blocks a button or clears an error:
// a later success leaves an earlier error flagged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

class UserManager;

// A page pushed above the e-mail page.
enum class LoginStep { emailConfirmation, pinEntry };

struct LoginState {
  std::string email;  // as typed: never trimmed or lower-cased
  std::string pin;    // the five boxes joined
  friend bool operator==(const LoginState&, const LoginState&) = default;
};

class LoginViewModel {
 public:
  static constexpr std::string_view kServerError = "Server error - try again later";
  static constexpr std::string_view kIncorrectPin = "Incorrect PIN. Try again";

  struct Environment {
    UserManager* userManager = nullptr;  // null: UserManager::shared()
    // Looks up a fixed text in the string tables; empty: the English as written.
    std::function<std::string(std::string_view english)> localize;
  };

  explicit LoginViewModel(Environment environment);
  ~LoginViewModel();
  LoginViewModel(const LoginViewModel&) = delete;
  LoginViewModel& operator=(const LoginViewModel&) = delete;

  const LoginState& loginState() const { return loginState_; }
  void setEmail(std::string email);
  void setPin(std::string pin);

  // The pages above the e-mail page, the last one on top.
  const std::vector<LoginStep>& path() const { return path_; }
  void push(LoginStep step);
  // Back navigation: the top page goes (nothing at the e-mail page).
  void pop();

  bool loginRequestWIP() const { return loginRequestWIP_; }
  bool showLoginRequestError() const { return showLoginRequestError_; }
  const std::string& loginRequestErrorString() const { return loginRequestErrorString_; }
  bool pinValidationWIP() const { return pinValidationWIP_; }
  bool showPinValidationError() const { return showPinValidationError_; }
  const std::string& pinValidationErrorString() const { return pinValidationErrorString_; }
  // The service took the PIN; set once, never cleared.
  bool loginCompleted() const { return loginCompleted_; }

  // Asks the service to mail a PIN to the address as it is now.
  void requestLogin();
  // Sends the address and the PIN as they are now.
  void verifyPin();

  // Called after every change of the fields above.
  void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  std::string localized(std::string_view english) const;
  void notify() const;

  Environment environment_;
  UserManager& userManager_;
  LoginState loginState_;
  std::vector<LoginStep> path_;
  bool loginRequestWIP_ = false;
  bool showLoginRequestError_ = false;
  std::string loginRequestErrorString_;
  bool pinValidationWIP_ = false;
  bool showPinValidationError_ = false;
  std::string pinValidationErrorString_;
  bool loginCompleted_ = false;
  std::function<void()> changed_;
  // The session's callbacks may outlive the model; they reach it only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
