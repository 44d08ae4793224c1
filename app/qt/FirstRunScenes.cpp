/*
 * Fills each view's environment with callbacks into long-lived application objects, then moves it
 * into a new view. The callbacks run when the view calls them, so page, download status and
 * shortcut are read at that moment, not copied here. The first-run view also hands over a function
 * of its own, which the downloader is given to call on status changes.
 */
#include "app/qt/FirstRunScenes.h"

#include "app/AppServices.h"
#include "app/GlobalShortcuts.h"
#include "app/LastOpenedView.h"
#include "inference/LocalModelDownloader.h"
#include "ui/firstrun/qt/ManageUserView.h"
#include "ui/firstrun/qt/NuxView.h"

namespace quillfern {

std::unique_ptr<QWidget> makeApplicationSignInView() {
  ManageUserView::Environment environment;
  environment.pageToNavigateTo = [] { return LastOpenedView::shared().pageToNavigateTo(); };
  // The activation policy has no counterpart on these desktops: every window of ours already
  // has its taskbar entry.
  return std::make_unique<ManageUserView>(std::move(environment));
}

std::unique_ptr<QWidget> makeApplicationNuxView(AppServices& services, GlobalShortcuts* shortcuts) {
  NuxView::Environment environment;
  // Both lambdas keep this raw pointer, so the downloader must outlive them; without one, neither
  // callback is set.
  if (LocalModelDownloader* downloader = services.localModelDownloader) {
    environment.downloadStatusText = [downloader] { return downloader->statusText(); };
    environment.watchDownloadStatus = [downloader](std::function<void()> changed) {
      downloader->onStatusChange(std::move(changed));
    };
  }
  if (shortcuts != nullptr) {
    environment.shortcutPage.assistantShortcutText = [shortcuts] {
      return GlobalShortcuts::displayText(shortcuts->combination(triggerAssistantShortcut()));
    };
  }
  environment.accounts.authHandler = services.authHandler;
  return std::make_unique<NuxView>(std::move(environment));
}

}  // namespace quillfern
