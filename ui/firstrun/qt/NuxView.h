// The first-run window's root: the theme's background under a stack whose root is the welcome
// page (the animated logo, then after 2 s one button and, while the chat model is still being
// fetched during the first run, its status line in grey).
//
// The button leads on in the same window: during the first run ("Get Started") to the
// shortcut page, later ("Next: Add Accounts") to the account manager. On the way it reads the
// launch-at-login registration: registered, it registers again and goes on at once;
// otherwise a prompt asks, and either answer goes on ("Grant and Continue" registers,
// "Continue" unregisters). Only a button closes the prompt: Escape would otherwise count as an
// answer nobody gave.
//
// The page never finishes the first run itself, and never closes its window: as the window's
// root it has nothing to be dismissed to, and a reminder must stay open for its button.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/Clock.h"
#include "runtime/UserData.h"
#include "ui/account/AccountWindowEnvironment.h"
#include "ui/firstrun/qt/KeyboardShortcutView.h"
#include "ui/firstrun/qt/NavigationStack.h"
#include "ui/firstrun/qt/NuxLogo.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

class NuxView : public ThemeBackground {
 public:
  static constexpr const char* kNavigationTitle = "Welcome to Quillfern";
  static constexpr int kMinimumWidth = 850;
  static constexpr int kMinimumHeight = 450;
  static constexpr int kButtonDelayMs = 2000;

  struct Environment {
    UserData settings;             // "nuxShown", "firstLaunchTime", "launchOnLogin"
    std::shared_ptr<Clock> clock;  // null: the process clock
    // Usage events; empty: the application's analytics.
    std::function<void(std::string_view type, std::string_view text)> trackEvent;
    std::function<bool()> launchAtLoginEnabled;  // empty: the application's autostart entry
    std::function<bool(bool)> setLaunchAtLogin;  // likewise
    // The chat model's download status line ("" for none), and a hand for a callback after
    // each change of it; empty: no line.
    std::function<std::string()> downloadStatusText;
    std::function<void(std::function<void()>)> watchDownloadStatus;
    // The shortcut page; its settings and usage events are this page's.
    KeyboardShortcutView::Environment shortcutPage;
    // The account manager of a reminder.
    AccountWindowEnvironment accounts;
  };

  explicit NuxView(Environment environment, QWidget* parent = nullptr);
  ~NuxView() override;

  bool isFirstRun() const;
  NavigationStack* stack() const { return stack_; }
  NuxLogo* logo() const { return logo_; }
  QPushButton* button() const { return button_; }
  QLabel* statusLine() const { return statusLine_; }
  // Runs once, 2 s after the logo's entrance.
  QTimer* buttonTimer() { return &buttonTimer_; }
  // The launch-at-login prompt while it is open; null otherwise.
  QMessageBox* prompt() const { return prompt_; }
  QPushButton* grantButton() const { return grant_; }
  QPushButton* continueButton() const { return continue_; }
  // The entrance asked for the application to be brought forward (the first run only).
  int activationRequests() const { return activationRequests_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void enter();
  void revealButton();
  void buttonPressed();
  void askForLaunchAtLogin();
  void goOn();
  void track(std::string_view type, std::string_view text) const;
  double now() const;

  Environment environment_;
  NavigationStack* stack_ = nullptr;
  QWidget* root_ = nullptr;
  NuxLogo* logo_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QTimer buttonTimer_;
  QMessageBox* prompt_ = nullptr;
  QPushButton* grant_ = nullptr;
  QPushButton* continue_ = nullptr;
  bool entered_ = false;
  bool showButton_ = false;
  bool pushed_ = false;
  std::string localModelDownloadText_;
  int activationRequests_ = 0;
  // The downloader keeps its callbacks for ever; they reach this view only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
