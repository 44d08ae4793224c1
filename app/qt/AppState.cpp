/*
 * Brings the assistant window up for a global shortcut, a menu click, a toggle or a direct call.
 * Each showing goes through one method, which records the page, builds or raises the window, asks
 * for the keyboard and then posts the shortcut event. The menu loop is armed for a single
 * reaction, so its handler has to arm it again. Callbacks that may outlive the object hold a weak
 * flag and do nothing once it has expired.
 */
#include "app/qt/AppState.h"

#include <QPointer>
#include <QTimer>
#include <string>

#include "app/AppLog.h"
#include "app/GlobalShortcuts.h"
#include "app/ObservationLoop.h"
#include "app/qt/WindowActivation.h"
#include "core/EventPayloads.h"
#include "runtime/Analytics.h"

namespace quillfern {

AppState::AppState(const WindowCatalogue& catalogue, GlobalShortcuts* shortcuts,
                   LocalModelDownloader* localModelDownloader)
    : catalogue_(catalogue),
      observer1_(makeRegisteredReceiver<MenuClickObserver>()),
      lastOpenedView_(LastOpenedView::shared()),
      localModelDownloader_(localModelDownloader) {
  if (shortcuts != nullptr) {
    std::weak_ptr<bool> alive = alive_;
    const auto bound =
        shortcuts->onKeyUp(triggerAssistantShortcut(), [this, alive](std::uint64_t time) {
          if (alive.lock()) showAssistantWindow(time);
        });
    // A failed binding is only logged: construction goes on, and the window stays reachable by
    // menu click or toggle.
    if (!bound) {
      const auto text =
          GlobalShortcuts::displayText(shortcuts->combination(triggerAssistantShortcut()));
      switch (bound.error()) {
        case ShortcutError::AlreadyTaken:
          appLog("the shortcut " + text + " is held by another program; choose another one");
          break;
        case ShortcutError::UnknownKey:
          appLog("the shortcut " + text + " names a key this keyboard lacks");
          break;
        case ShortcutError::NoModifier:
          appLog("the shortcut " + text + " needs Ctrl, Alt or Super; choose another one");
          break;
        case ShortcutError::NoDisplay:
        case ShortcutError::NotSaved:
          appLog(
              "no global shortcut on this display; bind \"quillfern --toggle-assistant\" "
              "in the desktop's keyboard settings");
          break;
      }
    }
  }
  armMenuClick();
}

AppState::~AppState() {
  *alive_ = false;
  // The pointer is null when no window was built, and deleting null does nothing.
  delete windowController_.data();
}

void AppState::armMenuClick() {
  std::weak_ptr<bool> alive = alive_;
  observe(observer1_, Rearm::Never, [this, alive] {
    if (!alive.lock()) return;
    handleMenuClick();
  });
}

void AppState::showAssistantWindow(std::uint64_t serverTime) {
  // Written before the window is built or raised, so a view that reads it on becoming active finds
  // the new value.
  lastOpenedView_.setPageToNavigateTo(std::string(kAssistantWindow));
  if (windowController_) {
    windowController_->orderFront();
  } else {
    windowController_ =
        new WindowController(catalogue_.buildRendered(kAssistantWindow, nullptr), true);
    windowController_->setWindowTitle(WindowCatalogue::windowTitle(kAssistantWindow));
    // Placed before it is first shown, so it never appears at the desktop's choice first.
    windowController_->placeOnScreen(0.35, 0.5);
    windowController_->orderFront();
    // Placed again once shown, because a window manager may pick its own position while mapping
    // the window.
    windowController_->placeOnScreen(0.35, 0.5);
  }
  activateWithUserTime(*windowController_, serverTime);
  const QPoint at = windowController_->pos();
  appLog("assistant window shown at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
  trackEvent("shortcutInvoked", "");
  postEvent<events::ShortcutFired>(std::string(kAssistantWindow));
  // The post closes a rendered window (the first-run one), and the desktop hands the keyboard
  // to whatever it picks next: once that is done, the assistant asks for it again.
  QPointer<WindowController> shown = windowController_;
  // A zero delay waits for the event loop, and by then the window may be closed or deleted, hence
  // both tests.
  QTimer::singleShot(0, shown, [shown, serverTime] {
    if (shown && shown->isVisible()) activateWithUserTime(*shown, serverTime);
  });
}

void AppState::handleMenuClick() {
  if (windowController_) windowController_->close();
  // The name is read when the reaction runs: if a second click is posted before that, its name
  // decides for both.
  if (observer1_->windowName() == kAssistantWindow) showAssistantWindow();
  armMenuClick();
}

void AppState::toggleAssistantWindow() {
  if (windowController_ && windowController_->isVisible()) {
    windowController_->close();
    appLog("assistant window closed");
    return;
  }
  showAssistantWindow();
}

}  // namespace quillfern
