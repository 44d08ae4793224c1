#include "ui/menubar/MenubarModel.h"

#include <utility>

#include "core/EventPayloads.h"
#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"
#include "runtime/UserManager.h"

namespace quillfern {

MenubarModel::MenubarModel(Environment environment)
    : environment_(std::move(environment)),
      userManager_(environment_.userManager != nullptr ? *environment_.userManager
                                                       : UserManager::shared()),
      assistantKeyboardShortcutObserver_(makeEventReceiver<events::ShortcutFired>()) {
  QuillfernNotificationCenter& hub =
      environment_.hub != nullptr ? *environment_.hub : QuillfernNotificationCenter::shared();
  std::weak_ptr<bool> alive = alive_;
  // Only a change counts (a String payload); the value itself is not used.
  assistantKeyboardShortcutObserver_->onChange([this, alive] {
    postToMain([this, alive] {
      if (alive.lock()) dismissOpenWindow();
    });
  });
  hub.addObserver(assistantKeyboardShortcutObserver_,
                  assistantKeyboardShortcutObserver_->eventName());
  loggedIn_ = userManager_.isLoggedIn();
  userManager_.addChangeListener([this, alive] {
    // On the main thread; the listener also hears changes of the account lock.
    if (!alive.lock()) return;
    const bool now = userManager_.isLoggedIn();
    if (now == loggedIn_) return;
    loggedIn_ = now;
    refreshLoginItem(now);
  });
}

MenubarModel::~MenubarModel() { *alive_ = false; }

void MenubarModel::track(std::string_view type, std::string_view text) const {
  if (environment_.trackEvent) {
    environment_.trackEvent(type, text);
  } else {
    trackEvent(type, text);
  }
}

void MenubarModel::notify() const {
  if (changed_) changed_();
}

void MenubarModel::setLoginFields(bool loggedIn) {
  if (loggedIn) {
    loginButtonText_ = "Logout " + environment_.settings.getString("userEmailAddress").value_or("");
    loginButtonTarget_ = std::string(kLogoutUser);
  } else {
    loginButtonText_ = "Login";
    loginButtonTarget_ = std::string(kManageUserWindow);
  }
}

MenuDefinition MenubarModel::loginRow() const {
  return {Uuid::random(), loginButtonText_, loginButtonTarget_, false};
}

void MenubarModel::buildMenuItems() {
  // Signed out, the fields keep what they hold (the session's last change set them).
  if (userManager_.isLoggedIn()) setLoginFields(true);
  assistantShortcut_ =
      environment_.assistantShortcutText ? environment_.assistantShortcutText() : std::string();
  menuItems_ = {
      {Uuid::random(), "Assistant", std::string(kAssistantWindow), true},
      {Uuid::random(), "Manage accounts", std::string(kAccountManagerWindow), false},
      loginRow(),
      {Uuid::random(), "Settings", std::string(kSettingsWindow), false},
      {Uuid::random(), "About Quillfern", std::string(kAboutWindow), false},
      {Uuid::random(), "Quit", std::string(kQuit), false},
  };
  ++menubarOpenedCounter_;
  notify();
  if (opened_) opened_();
}

void MenubarModel::refreshLoginItem(bool loggedIn) {
  setLoginFields(loggedIn);
  if (menuItems_.size() < 3) return;
  menuItems_[2] = loginRow();
  notify();
}

void MenubarModel::popoverClosed() {
  ++menubarClosedCounter_;
  if (closed_) closed_();
}

void MenubarModel::setHoverItem(const Uuid& id) {
  if (hoverItem_ == id) return;
  hoverItem_ = id;
  notify();
}

void MenubarModel::clickRow(std::size_t index) {
  if (index >= menuItems_.size()) return;
  // A copy: the routing may rebuild the rows.
  const std::string target = menuItems_[index].clickTarget;
  handleMenuClick(target);
  if (target == kSettingsWindow && environment_.openWindow) environment_.openWindow(target);
}

void MenubarModel::dismissOpenWindow() {
  if (currentOpenWindow_.empty()) return;
  if (environment_.dismissWindow) environment_.dismissWindow(currentOpenWindow_);
  currentOpenWindow_.clear();
}

void MenubarModel::handleMenuClick(const std::string& target) {
  if (target.empty()) return;
  track("menubarClick", target);
  if (target == kQuit) {
    track("userQuit", "");
    if (environment_.terminate) environment_.terminate();
    return;
  }
  QuillfernNotificationCenter& hub =
      environment_.hub != nullptr ? *environment_.hub : QuillfernNotificationCenter::shared();
  if (target == kManageUserWindow) {
    // The sign-in view closes itself while a page other than its own is pending (every
    // shortcut leaves "assistant-window" there); cleared, it stays. Storing its own name
    // instead would send the next assistant activation to it.
    if (environment_.setPageToNavigateTo) environment_.setPageToNavigateTo(std::nullopt);
    postEvent<events::InvokeWindow>(hub, target);
    return;
  }
  if (target == kLogoutUser) {
    // The handlers run on the session's queue: they hold only the diagnostic sink.
    auto diagnostic = environment_.diagnostic;
    // The row itself changes when the session reports the sign-out.
    userManager_.logout(
        [diagnostic](bool status) {
          if (diagnostic) diagnostic("Logout status " + std::string(status ? "true" : "false"));
        },
        [diagnostic](const std::string& message) {
          if (diagnostic) diagnostic("Error logging out " + message);
        });
    return;
  }
  if (target == kSettingsWindow) return;  // the row's link opens the scene itself
  dismissOpenWindow();
  if (environment_.setPageToNavigateTo) environment_.setPageToNavigateTo(target);
  postEvent<events::MenuClick>(hub, target);
  if (environment_.activateApplication) environment_.activateApplication();
  if (target != kAssistantWindow && environment_.openWindow) environment_.openWindow(target);
  currentOpenWindow_ = target;
}

}  // namespace quillfern
