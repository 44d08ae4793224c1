#include "app/qt/FirstRunScenes.h"

#include "app/LastOpenedView.h"
#include "ui/firstrun/qt/ManageUserView.h"

namespace quillfern {

std::unique_ptr<QWidget> makeApplicationSignInView() {
  ManageUserView::Environment environment;
  environment.pageToNavigateTo = [] { return LastOpenedView::shared().pageToNavigateTo(); };
  // The activation policy has no counterpart on these desktops: every window of ours already
  // has its taskbar entry.
  return std::make_unique<ManageUserView>(std::move(environment));
}

}  // namespace quillfern
