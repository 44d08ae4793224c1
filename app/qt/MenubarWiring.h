// The menu bar's reach into the application: the popover's rows open the application's
// scenes, follow the session and the assistant's shortcut, and quit; its alert line reads the
// alert table and the model download; the about window asks the updater. Built once at
// launch from the services.
#pragma once

#include <memory>

#include "ui/menubar/qt/MenubarPopover.h"

class QWidget;

namespace quillfern {

struct AppServices;
class GlobalShortcuts;

// The popover for the application (`shortcuts` may be null: no shortcut shown).
std::unique_ptr<MenubarPopover> makeApplicationPopover(AppServices& services,
                                                       GlobalShortcuts* shortcuts);

// The about window's view, over the application's updater.
std::unique_ptr<QWidget> makeApplicationAboutView(AppServices& services);

}  // namespace quillfern
