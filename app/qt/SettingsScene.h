// The settings window of the scene opener ("settings-window"): the settings view over the
// application's services and its shortcut registry.
#pragma once

#include <QWidget>
#include <memory>

#include "app/GlobalShortcuts.h"
#include "ui/settings/KeyboardShortcutEditorView.h"

namespace quillfern {

struct AppServices;

// The recorder's face of the registry for `name`; `shortcuts` null: nothing is recorded
// (every recording is refused as saving failed).
ShortcutRecorderBinding shortcutRecorderBinding(GlobalShortcuts* shortcuts,
                                                const ShortcutName& name);

// `services` and `shortcuts` outlive every window the opener builds.
std::unique_ptr<QWidget> makeSettingsView(AppServices& services, GlobalShortcuts* shortcuts);

}  // namespace quillfern
