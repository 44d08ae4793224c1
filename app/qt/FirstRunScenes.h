// The first-run and sign-in windows as the application renders them: their views wired to
// the application's routing object, session and services.
#pragma once

#include <QWidget>
#include <memory>

namespace quillfern {

struct AppServices;
class GlobalShortcuts;

// The content of "manage-user-window": a new sign-in dialogue each time.
std::unique_ptr<QWidget> makeApplicationSignInView();

// The content of "nux-window": the welcome page over the application's settings, autostart
// entry, chat-model download and account hub; the shortcut page shows the assistant's
// shortcut from `shortcuts` (null: none).
std::unique_ptr<QWidget> makeApplicationNuxView(AppServices& services, GlobalShortcuts* shortcuts);

}  // namespace quillfern
