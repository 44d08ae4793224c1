// The owner of the assistant window that the global shortcut, the menu and opened files bring
// up. The window is built the first time it is shown and afterwards only closed and shown
// again, never rebuilt, so it keeps its place and its contents. Main thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>

#include "app/AppEventReceivers.h"
#include "app/LastOpenedView.h"
#include "app/qt/WindowCatalogue.h"
#include "app/qt/WindowController.h"

namespace quillfern {

class GlobalShortcuts;
class LocalModelDownloader;

class AppState {
 public:
  // Registers the menu-click receiver and arms its loop, and binds the assistant shortcut
  // (`shortcuts` may be null: no global shortcut). `localModelDownloader` is the shared one the
  // views watch (null in a shell without services).
  AppState(const WindowCatalogue& catalogue, GlobalShortcuts* shortcuts,
           LocalModelDownloader* localModelDownloader = nullptr);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Shows the assistant window (built and placed at 35 % of the width and half the height
  // of the screen the first time), announces "shortcut_fired". `serverTime` is the X time of
  // the key release that asked for it, 0 for none.
  void showAssistantWindow(std::uint64_t serverTime = 0);
  // The reaction to "menu_click": closes the assistant window, and shows it again when the
  // click was on it.
  void handleMenuClick();
  // The command-line toggle: closes the assistant window when it is shown, else shows it.
  void toggleAssistantWindow();

  WindowController* windowController() const { return windowController_.data(); }
  const std::shared_ptr<MenuClickObserver>& observer1() const { return observer1_; }
  LastOpenedView& lastOpenedView() const { return lastOpenedView_; }
  LocalModelDownloader* localModelDownloader() const { return localModelDownloader_; }

 private:
  void armMenuClick();

  const WindowCatalogue& catalogue_;
  std::shared_ptr<MenuClickObserver> observer1_;
  QPointer<WindowController> windowController_;
  LastOpenedView& lastOpenedView_;
  LocalModelDownloader* localModelDownloader_;
  // The hub keeps the receiver's callbacks for ever; they reach this object only while it
  // lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
