#include "app/qt/AppDelegate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <utility>

#include "app/AppLog.h"
#include "app/AppServices.h"
#include "app/HandOverMessage.h"
#include "app/ObservationLoop.h"
#include "app/OpenedUrlRoute.h"
#include "app/qt/MenubarIcon.h"
#include "platform/MachineHardware.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "sync/NewAccountAuthCallbackObserver.h"
#include "ui/menubar/qt/MenubarPopover.h"

namespace quillfern {
namespace {

constexpr std::string_view kNuxShownKey = "nuxShown";
constexpr std::string_view kNuxShownTimeKey = "nuxShownTime";
constexpr std::string_view kDropboxAppKey = "dropboxAppKey";

}  // namespace

AppDelegate::AppDelegate(std::unique_ptr<LockManager> lockFileManager, Environment environment)
    : lockFileManager_(std::move(lockFileManager)),
      badgeIconObserver_(makeRegisteredReceiver<BadgeIconObserver>()),
      purgeRealtimeRecord_(makeRegisteredReceiver<DeleteRealtimeConversationStorageObserver>()),
      invokeWindowObserver_(makeRegisteredReceiver<InvokeWindowObserver>()),
      environment_(std::move(environment)) {}

AppDelegate::~AppDelegate() {
  *alive_ = false;
  popover_.reset();
  delete nuxWindowController_.data();
}

std::function<void()> AppDelegate::whileAlive(std::function<void()> reaction) const {
  std::weak_ptr<bool> alive = alive_;
  return [alive, reaction = std::move(reaction)] {
    if (alive.lock()) reaction();
  };
}

bool AppDelegate::applicationDidFinishLaunching() {
  // 1. Only one instance: main() took the lock before any store opened, so this holds it.
  if (!lockFileManager_->acquireLock()) return false;
  // 2. The second-instance channel is already listening (main() starts it once locked) and
  //    hands its messages to handleOpenFileNotification.
  // 3. The assistant window's owner, with the global shortcut.
  appState_ = std::make_unique<AppState>(
      *environment_.catalogue, environment_.shortcuts,
      environment_.services != nullptr ? environment_.services->localModelDownloader : nullptr);
  // 4-6. The menu-bar popover (built once, for the life of the process: its alert line keeps
  //      the icon's badge in step with the alerts) and the status icon.
  if (environment_.makePopover) popover_ = environment_.makePopover();
  showStatusItem();
  // 7. The three observation loops.
  armBadgeLoop();
  observe(purgeRealtimeRecord_, Rearm::AtOnce, whileAlive([this] {
            AppServices* services = environment_.services;
            if (services != nullptr && services->purgeConversationStorage) {
              services->purgeConversationStorage(purgeRealtimeRecord_->purgeList());
            }
            purgeRealtimeRecord_->clearPurgeList();
          }));
  observe(invokeWindowObserver_, Rearm::AtOnce,
          whileAlive([this] { renderWindow(invokeWindowObserver_->windowName()); }));
  // 8. Desktop notifications need no permission here: the alert table posts through the
  //    notification service, which answers for itself.
  // 9. The first-run window until the first run is done.
  if (!environment_.settings.getBool(kNuxShownKey).value_or(false)) {
    renderWindow(std::string(kNuxWindow));
  }
  // 10. The crawler loop.
  if (environment_.services != nullptr) environment_.services->startBackgroundWork();
  // 11. Local answers need a processor that runs the models.
  if (!platform::canRunLocalModels()) trackInferenceUnsupported();
  return true;
}

void AppDelegate::showStatusItem() {
  const bool available = environment_.trayAvailable ? environment_.trayAvailable()
                                                    : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) {
    // Said once: the application runs on without an icon, reached through its shortcut.
    appLog(
        "no system tray on this desktop; running without the status icon "
        "(on GNOME, the AppIndicator extension provides one)");
    return;
  }
  statusBarItem_ = std::make_unique<QSystemTrayIcon>();
  statusBarItem_->setToolTip("Quillfern");
  statusBarItem_->setIcon(menubarIcon(""));
  // No menu on the icon: every activation toggles the popover. A double click arrives as a
  // click first, so it is left out rather than toggling twice.
  QObject::connect(statusBarItem_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
                         reason == QSystemTrayIcon::MiddleClick) {
                       showPopover();
                     }
                   });
  statusBarItem_->show();
  appLog("status icon shown");
}

void AppDelegate::armBadgeLoop() {
  observe(badgeIconObserver_, Rearm::AfterReaction, whileAlive([this] {
            // While the popover is open the user is looking at the alerts: the request is
            // dropped, not kept for its closing.
            if (popover_ && popover_->isShown()) return;
            redrawStatusIcon(badgeIconObserver_->iconColor());
          }));
}

void AppDelegate::redrawStatusIcon(const std::string& iconColor) {
  ++statusIconRedraws_;
  if (badgeColor(iconColor)) isMenubarIconBadged_ = true;
  statusIconColor_ = iconColor;
  if (statusBarItem_) statusBarItem_->setIcon(menubarIcon(iconColor));
}

QPixmap AppDelegate::statusIconPixmap(int size) const {
  return menubarIconPixmap(statusIconColor_, size);
}

void AppDelegate::showPopover() {
  // Never set back: every opening after the first badge redraws the plain icon.
  if (isMenubarIconBadged_) redrawStatusIcon("");
  if (!popover_) return;
  if (popover_->isShown()) {
    popover_->dismiss();
    return;
  }
  // Trays over D-Bus rarely say where the icon is; the pointer is where the click was on
  // X11, and stale on Wayland after a click on the panel.
  const QRect tray = statusBarItem_ ? statusBarItem_->geometry() : QRect();
  const bool x11 = QGuiApplication::platformName() == "xcb";
  const QPoint pointer = QCursor::pos();
  QScreen* screen = tray.isValid() ? QGuiApplication::screenAt(tray.center())
                                   : QGuiApplication::screenAt(pointer);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  popover_->openAt(MenubarPopover::placement(
      popover_->size(), tray, x11, x11 ? std::optional(pointer) : std::nullopt, available));
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
  if (lockFileManager_->acquireLock()) {
    handleOpenedURLs(urls);
    return;
  }
  if (!environment_.sendToFirstInstance) return;
  const std::string message = HandOverMessage{false, urls}.encode();
  if (!environment_.sendToFirstInstance(message)) {
    appLog("the running instance could not be reached");
  }
}

void AppDelegate::handleOpenFileNotification(const std::string& object) {
  const auto message = HandOverMessage::decode(object);
  if (!message) return;
  if (message->toggleAssistant) {
    if (appState_) appState_->toggleAssistantWindow();
    return;
  }
  handleOpenedURLs(message->urls);
}

void AppDelegate::handleOpenedURLs(const std::vector<std::string>& urls) {
  AppServices* services = environment_.services;
  const std::string appKey = environment_.settings.getString(kDropboxAppKey).value_or("");
  // No Dropbox redirect handler is registered: its sign-in returns through a loopback
  // receiver, so a "db-" URL is a file like any other.
  switch (routeOpenedURLs(urls, appKey, false)) {
    case OpenedUrlRoute::Nothing:
      return;
    case OpenedUrlRoute::GoogleSignIn:
      if (services != nullptr && services->handleAuthRedirect) {
        services->handleAuthRedirect(urls.front(), "Google");
      } else {
        appLog("a Google sign-in redirect arrived, but no sign-in is waiting for it");
      }
      return;
    case OpenedUrlRoute::DropboxSignIn:
      return;
    case OpenedUrlRoute::AttachFiles:
      break;
  }
  if (!appState_) return;
  if (services != nullptr) services->submitFiles(urls);
  appLog("attached one batch of " + std::to_string(urls.size()) +
         (urls.size() == 1 ? " file" : " files"));
  appState_->showAssistantWindow();
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  // The lock goes last: a new instance must not open the databases while the crawler (and
  // the parser processes of its threads) still write or read them.
  if (environment_.services != nullptr) environment_.services->shutDown();
  lockFileManager_->releaseLock();
  appLog("lock released");
}

void AppDelegate::renderWindow(const std::string& name) {
  if (nuxWindowController_) {
    WindowController* old = nuxWindowController_.data();
    old->close();  // the will-close call below runs
    old->deleteLater();
  }
  std::string resolved;
  if (!WindowCatalogue::isRendered(name) || name == kNuxWindow) {
    (void)environment_.settings.setDouble(kNuxShownTimeKey, currentClock()->now());
  }
  auto view = environment_.catalogue->buildRendered(name, &resolved);
  auto* controller = new WindowController(std::move(view), true);
  controller->setWindowTitle(WindowCatalogue::windowTitle(resolved));
  nuxWindowController_ = controller;
  renderedWindowName_ = resolved;
  ++renderCount_;
  nuxWindowClosedByUser_ = false;
  controller->setWillClose(whileAlive([this, controller] {
    if (nuxWindowController_.data() == controller) windowWillClose();
  }));
  controller->orderFront();
  positionWindow();
  observeNewAccountAddition();
  observeNewAccountAuthCallback();
  observeShortcutFired();
  appLog("window rendered: " + resolved);
}

void AppDelegate::positionWindow() {
  // Centred: a window whose top edge sat at half the height ran off a short screen.
  if (nuxWindowController_) nuxWindowController_->placeCentred();
}

void AppDelegate::closeRenderedWindow() {
  if (!nuxWindowController_) return;
  WindowController* old = nuxWindowController_.data();
  old->close();
  nuxWindowController_ = nullptr;
  old->deleteLater();
  appLog("window closed: " + renderedWindowName_);
}

void AppDelegate::windowWillClose() {
  // Any close counts (the user's, a shortcut's, a replacement's); a replacement clears it
  // again for its new window. (The activation policy has no counterpart here.)
  nuxWindowClosedByUser_ = true;
}

void AppDelegate::observeShortcutFired() {
  observe(makeRegisteredReceiver<ShortcutObserver>(), Rearm::Never,
          whileAlive([this] { closeRenderedWindow(); }));
}

void AppDelegate::observeNewAccountAddition() {
  auto receiver = makeRegisteredReceiver<NewAccountAdditionObserver>();
  std::weak_ptr<bool> alive = alive_;
  armOnce(*receiver, [this, alive] {
    // On the posting thread: the flag is atomic, the window is touched on the main thread.
    if (!alive.lock() || nuxWindowClosedByUser_) return;
    postToMain(whileAlive([this] {
      if (nuxWindowController_) nuxWindowController_->orderOut();
      observeNewAccountAddition();
    }));
  });
}

void AppDelegate::observeNewAccountAuthCallback() {
  auto receiver = makeRegisteredReceiver<NewAccountAuthCallbackObserver>();
  std::weak_ptr<bool> alive = alive_;
  armOnce(*receiver, [this, alive] {
    if (!alive.lock() || nuxWindowClosedByUser_) return;
    postToMain(whileAlive([this] {
      if (nuxWindowController_) nuxWindowController_->orderFront();
      observeNewAccountAuthCallback();
    }));
  });
}

}  // namespace quillfern
