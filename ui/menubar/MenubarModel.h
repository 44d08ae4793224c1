// The state and decisions of the menu-bar popover: its six rows (rebuilt with new
// identifiers each time the popover opens), the login row that follows the session, the row
// the pointer crossed last, and the one routing operation that every click goes through
// (rows and the alert line alike). It also remembers the window it opened itself and
// dismisses it again when the global shortcut fires.
//
// Plain C++: the popover's widgets draw it and forward clicks; everything that reaches the
// application (its windows, the page to navigate to, quitting) comes in as functions.
// Main thread only; the session and the hub's receiver hand their changes to the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/QuillfernEventReceiver.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "runtime/Uuid.h"

namespace quillfern {

class UserManager;

// One row of the popover.
struct MenuDefinition {
  Uuid id;  // new each time the row is built
  std::string title;
  std::string clickTarget;     // a window identifier or an action word
  bool showsShortcut = false;  // the Assistant row, beside the assistant's shortcut
};

class MenubarModel {
 public:
  static constexpr std::string_view kAssistantWindow = "assistant-window";
  static constexpr std::string_view kAccountManagerWindow = "account-manager-window";
  static constexpr std::string_view kManageUserWindow = "manage-user-window";
  static constexpr std::string_view kSettingsWindow = "settings-window";
  static constexpr std::string_view kAboutWindow = "about-window";
  static constexpr std::string_view kQuit = "quit";
  static constexpr std::string_view kLogoutUser = "logout-user";

  struct Environment {
    UserManager* userManager = nullptr;          // null: UserManager::shared()
    UserData settings;                           // "userEmailAddress"
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    // Usage events; empty: the application's analytics.
    std::function<void(std::string_view type, std::string_view text)> trackEvent;
    // The application's scenes by identifier.
    std::function<void(const std::string& id)> openWindow;
    std::function<void(const std::string& id)> dismissWindow;
    std::function<void()> activateApplication;
    std::function<void()> terminate;
    // LastOpenedView's page to navigate to (nullopt clears it).
    std::function<void(std::optional<std::string>)> setPageToNavigateTo;
    // The display form of the assistant's shortcut; "" for none.
    std::function<std::string()> assistantShortcutText;
    // Local diagnostic lines; empty: dropped.
    std::function<void(const std::string&)> diagnostic;
  };

  explicit MenubarModel(Environment environment);
  ~MenubarModel();
  MenubarModel(const MenubarModel&) = delete;
  MenubarModel& operator=(const MenubarModel&) = delete;

  // Each time the popover opens: the login row from the session, six new rows, the shortcut
  // as recorded now, and one more opening.
  void buildMenuItems();
  // The session changed: the login fields follow, and so does the third row once the rows
  // exist (before the first opening there is nothing to replace).
  void refreshLoginItem(bool loggedIn);
  // The one routing of clicks; an empty target does nothing.
  void handleMenuClick(const std::string& target);
  // A click on a row: the routing, and for the Settings row the Settings scene itself.
  void clickRow(std::size_t index);
  // "shortcut_fired": the window this popover opened goes.
  void dismissOpenWindow();
  // Each time the popover closes: one more closing.
  void popoverClosed();

  // The pointer entered or left a row: that row is lit, whichever it was.
  void setHoverItem(const Uuid& id);
  const Uuid& hoverItem() const { return hoverItem_; }

  const std::vector<MenuDefinition>& menuItems() const { return menuItems_; }
  const std::string& assistantShortcut() const { return assistantShortcut_; }
  const std::string& currentOpenWindow() const { return currentOpenWindow_; }
  const std::string& loginButtonText() const { return loginButtonText_; }
  const std::string& loginButtonTarget() const { return loginButtonTarget_; }
  int menubarOpenedCounter() const { return menubarOpenedCounter_; }
  int menubarClosedCounter() const { return menubarClosedCounter_; }

  // Called after every change the popover shows (rows, highlight, shortcut).
  void onChange(std::function<void()> listener) { changed_ = std::move(listener); }
  // Called after each change of the opening and closing counters (the alert line's cue).
  void onOpened(std::function<void()> listener) { opened_ = std::move(listener); }
  void onClosed(std::function<void()> listener) { closed_ = std::move(listener); }

 private:
  void track(std::string_view type, std::string_view text) const;
  void notify() const;
  void setLoginFields(bool loggedIn);
  MenuDefinition loginRow() const;

  Environment environment_;
  UserManager& userManager_;
  std::shared_ptr<QuillfernEventReceiver<std::string>> assistantKeyboardShortcutObserver_;
  Uuid hoverItem_ = Uuid::random();  // matches no row
  std::string currentOpenWindow_;
  std::string assistantShortcut_;
  int menubarOpenedCounter_ = 0;
  int menubarClosedCounter_ = 0;
  std::string loginButtonText_ = "Login";
  std::string loginButtonTarget_ = std::string(kManageUserWindow);
  bool loggedIn_ = false;  // as last seen, so only real changes refresh the row
  std::vector<MenuDefinition> menuItems_;
  std::function<void()> changed_;
  std::function<void()> opened_;
  std::function<void()> closed_;
  // The hub and the session keep their callbacks for ever; they reach this object only
  // while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
