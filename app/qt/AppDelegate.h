// The application's delegate: the launch once the services exist (single-instance hand-over,
// the assistant window's owner, the status icon, the three observation loops, the first-run
// window, background work), the routing of opened URLs, the rendered window of window
// requests, and the termination steps. One instance, on the main thread, for the process.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEventReceivers.h"
#include "app/qt/AppState.h"
#include "app/qt/WindowCatalogue.h"
#include "app/qt/WindowController.h"
#include "runtime/LockManager.h"
#include "runtime/UserData.h"

class QSystemTrayIcon;

namespace quillfern {

struct AppServices;
class GlobalShortcuts;
class MenubarPopover;

class AppDelegate {
 public:
  struct Environment {
    AppServices* services = nullptr;       // null: a shell without services (tests)
    GlobalShortcuts* shortcuts = nullptr;  // null: no global shortcut
    const WindowCatalogue* catalogue = nullptr;
    UserData settings;
    // Whether the desktop offers a tray; empty: ask Qt.
    std::function<bool()> trayAvailable;
    // Hands a message to the instance that holds the lock (the second-instance channel).
    std::function<bool(const std::string& message)> sendToFirstInstance;
    // Builds the menu-bar popover at launch; empty: none (a click on the icon does nothing).
    std::function<std::unique_ptr<MenubarPopover>()> makePopover;
  };

  AppDelegate(std::unique_ptr<LockManager> lockFileManager, Environment environment);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch. False when another instance holds the lock: the caller then ends the process.
  bool applicationDidFinishLaunching();
  // URLs the process was asked to open: routed here while this process holds the lock, else
  // handed to the instance that does.
  void applicationOpenURLs(const std::vector<std::string>& urls);
  // A message of the second-instance channel (HandOverMessage's wire text). Anything that does
  // not decode is dropped.
  void handleOpenFileNotification(const std::string& object);
  void handleOpenedURLs(const std::vector<std::string>& urls);
  void applicationWillTerminate();

  // The rendered window: at most one, replaced by the next request.
  void renderWindow(const std::string& name);
  void positionWindow();
  void closeRenderedWindow();
  void observeShortcutFired();
  void observeNewAccountAddition();
  void observeNewAccountAuthCallback();
  // The rendered window's will-close call.
  void windowWillClose();

  // The status icon redrawn with the badge of `iconColor` ("" for none).
  void redrawStatusIcon(const std::string& iconColor);
  // A click on the status icon: the badge goes, and the popover opens, or closes when it is
  // open.
  void showPopover();
  // The status icon as it is drawn now (also without a tray to show it).
  QPixmap statusIconPixmap(int size = 22) const;
  MenubarPopover* popover() const { return popover_.get(); }

  AppState* appState() const { return appState_.get(); }
  WindowController* nuxWindowController() const { return nuxWindowController_.data(); }
  // The identifier the rendered window was built for.
  const std::string& renderedWindowName() const { return renderedWindowName_; }
  bool nuxWindowClosedByUser() const { return nuxWindowClosedByUser_.load(); }
  QSystemTrayIcon* statusBarItem() const { return statusBarItem_.get(); }
  bool isMenubarIconBadged() const { return isMenubarIconBadged_; }
  // How many windows were rendered and how often the status icon was redrawn so far (each
  // reaction of their loops counts once).
  int renderCount() const { return renderCount_; }
  int statusIconRedraws() const { return statusIconRedraws_; }
  LockManager& lockFileManager() { return *lockFileManager_; }
  const std::shared_ptr<BadgeIconObserver>& badgeIconObserver() const { return badgeIconObserver_; }
  const std::shared_ptr<InvokeWindowObserver>& invokeWindowObserver() const {
    return invokeWindowObserver_;
  }
  const std::shared_ptr<DeleteRealtimeConversationStorageObserver>& purgeRealtimeRecord() const {
    return purgeRealtimeRecord_;
  }

 private:
  void showStatusItem();
  void armBadgeLoop();
  // Runs `reaction` on the main thread while this object lives.
  std::function<void()> whileAlive(std::function<void()> reaction) const;

  std::unique_ptr<LockManager> lockFileManager_;
  std::shared_ptr<BadgeIconObserver> badgeIconObserver_;
  std::shared_ptr<DeleteRealtimeConversationStorageObserver> purgeRealtimeRecord_;
  std::shared_ptr<InvokeWindowObserver> invokeWindowObserver_;
  Environment environment_;
  std::unique_ptr<AppState> appState_;
  std::unique_ptr<QSystemTrayIcon> statusBarItem_;
  std::unique_ptr<MenubarPopover> popover_;
  std::string statusIconColor_;  // the colour the icon was last drawn with
  bool isMenubarIconBadged_ = false;
  int renderCount_ = 0;
  int statusIconRedraws_ = 0;
  QPointer<WindowController> nuxWindowController_;
  std::string renderedWindowName_;
  // Read on the posting thread by the account-linking loops.
  std::atomic<bool> nuxWindowClosedByUser_{false};
  bool terminated_ = false;
  // The hub keeps the receivers' callbacks for ever; they reach this object only while it
  // lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
