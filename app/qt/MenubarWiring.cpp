#include "app/qt/MenubarWiring.h"

#include <QCoreApplication>

#include "app/AppLog.h"
#include "app/AppServices.h"
#include "app/GlobalShortcuts.h"
#include "app/LastOpenedView.h"
#include "app/qt/SceneOpener.h"
#include "inference/LocalModelDownloader.h"
#include "runtime/UserData.h"
#include "runtime/UserManager.h"
#include "ui/menubar/qt/AboutView.h"

namespace quillfern {

std::unique_ptr<MenubarPopover> makeApplicationPopover(AppServices& services,
                                                       GlobalShortcuts* shortcuts) {
  MenubarView::Environment environment;
  MenubarModel::Environment& menu = environment.menu;
  menu.userManager = &UserManager::shared();
  menu.openWindow = [](const std::string& id) {
    if (auto* scenes = SceneOpener::shared()) scenes->open(id);
  };
  menu.dismissWindow = [](const std::string& id) {
    if (auto* scenes = SceneOpener::shared()) scenes->close(id);
  };
  // The scene that opens next is brought to the front and given the keyboard by its own
  // window; there is no application to activate apart from its windows here.
  menu.activateApplication = [] {};
  // Through Qt's loop, so that the termination steps after it run.
  menu.terminate = [] { QCoreApplication::quit(); };
  menu.setPageToNavigateTo = [](std::optional<std::string> page) {
    LastOpenedView::shared().setPageToNavigateTo(std::move(page));
  };
  if (shortcuts != nullptr) {
    menu.assistantShortcutText = [shortcuts] {
      return GlobalShortcuts::displayText(shortcuts->combination(triggerAssistantShortcut()));
    };
  }
  menu.diagnostic = [](const std::string& line) { appLog(line); };

  environment.alerts.alertManager = services.alertManager;
  if (LocalModelDownloader* downloader = services.localModelDownloader) {
    environment.alerts.downloadStatusText = [downloader] { return downloader->statusText(); };
    environment.watchDownloadStatus = [downloader](std::function<void()> changed) {
      downloader->onStatusChange(std::move(changed));
    };
  }
  return std::make_unique<MenubarPopover>(std::move(environment));
}

std::unique_ptr<QWidget> makeApplicationAboutView(AppServices& services) {
  return std::make_unique<AboutView>(
      AboutView::standardEnvironment(services.autoUpdater.get(), UserData()));
}

}  // namespace quillfern
