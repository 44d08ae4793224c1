// The sign-in window's root: the theme's background under a stack of the sign-in pages (the
// e-mail page, then the pages of the model's path), with a back button above the e-mail page.
// It owns the window's LoginViewModel, so each new window starts empty.
//
// The window follows the application's routing: each time it appears or becomes active, a
// pending page to navigate to that names another window makes the view dismiss itself (its
// window closes); unset, or naming this window, the window stays and the application is
// asked to show in window switching while it is used.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/firstrun/LoginViewModel.h"
#include "ui/firstrun/qt/NavigationStack.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

class EmailInputView;

class ManageUserView : public ThemeBackground {
 public:
  static constexpr std::string_view kWindowName = "manage-user-window";
  static constexpr int kMinimumSide = 400;

  struct Environment {
    LoginViewModel::Environment login;
    // The application's pending page to navigate to; empty: none is ever pending.
    std::function<std::optional<std::string>()> pageToNavigateTo;
    // Asks for the regular activation policy (a taskbar entry while signing in); empty: none.
    std::function<void()> setActivationPolicyRegular;
  };

  explicit ManageUserView(Environment environment, QWidget* parent = nullptr);
  ~ManageUserView() override;

  LoginViewModel& viewModel() { return *viewModel_; }
  NavigationStack* stack() const { return stack_; }
  EmailInputView* emailPage() const { return emailPage_; }
  // The page of path entry `index`.
  QWidget* pushedPage(int index) const { return stack_->page(index + 1); }
  // How often the regular policy was asked for.
  int regularPolicyRequests() const { return regularPolicyRequests_; }

  // The routing step (the view appeared or became active).
  void route();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void render();
  void dismiss();

  Environment environment_;
  std::unique_ptr<LoginViewModel> viewModel_;
  NavigationStack* stack_ = nullptr;
  EmailInputView* emailPage_ = nullptr;
  std::vector<LoginStep> shown_;  // the steps the stack holds pages for
  int regularPolicyRequests_ = 0;
  bool dismissing_ = false;
};

}  // namespace quillfern
