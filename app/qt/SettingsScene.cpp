/*
 * Joins the settings window to the shortcut registry. The recorder gets three callbacks, to read,
 * record and suspend, and each copes with a null registry. Registry errors are translated into the
 * recorder's own refusals, so the view need not know the registry's error type.
 */
#include "app/qt/SettingsScene.h"

#include "app/AppServices.h"
#include "ui/settings/SettingsView.h"

namespace quillfern {
namespace {

ShortcutRefusal refusalFor(ShortcutError error) {
  switch (error) {
    case ShortcutError::AlreadyTaken:
      return ShortcutRefusal::takenByAnotherProgram;
    case ShortcutError::UnknownKey:
      return ShortcutRefusal::unknownKey;
    case ShortcutError::NoDisplay:
      return ShortcutRefusal::noDisplay;
    case ShortcutError::NotSaved:
      return ShortcutRefusal::notSaved;
    case ShortcutError::NoModifier:
      return ShortcutRefusal::noModifier;
  }
  // Reached only when the value matches no case above; it is then reported as a failed save.
  return ShortcutRefusal::notSaved;
}

}  // namespace

ShortcutRecorderBinding shortcutRecorderBinding(GlobalShortcuts* shortcuts,
                                                const ShortcutName& name) {
  ShortcutRecorderBinding binding;
  // The name is captured by value because the callback may run after the caller's reference has
  // ended; the registry is held as a raw pointer and must live on. Without a registry the default
  // combination is shown.
  binding.combination = [shortcuts, name] {
    return shortcuts != nullptr ? shortcuts->combination(name) : name.defaultCombination;
  };
  binding.record = [shortcuts, name](const std::optional<platform::KeyCombination>& c)
      -> std::expected<void, ShortcutRefusal> {
    if (shortcuts == nullptr) return std::unexpected(ShortcutRefusal::notSaved);
    // An empty optional is passed on like any combination. If the registry answers AlreadyTaken,
    // for example, the recorder receives takenByAnotherProgram.
    if (auto recorded = shortcuts->setCombination(name, c); !recorded) {
      return std::unexpected(refusalFor(recorded.error()));
    }
    return {};
  };
  binding.setSuspended = [shortcuts](bool suspended) {
    // A combination another program took while we were suspended stays ungrabbed; the
    // start-up report covers that case, the recorder has nothing to show for it.
    if (shortcuts != nullptr) (void)shortcuts->setSuspended(suspended);
  };
  return binding;
}

std::unique_ptr<QWidget> makeSettingsView(AppServices& services, GlobalShortcuts* shortcuts) {
  // These values are matched by position, so their order must follow the members of
  // SettingsView::Services.
  SettingsView::Services s{UserData(),
                           services.conversationHistoryManager,
                           shortcutRecorderBinding(shortcuts, triggerAssistantShortcut()),
                           {},
                           nullptr};
  return std::make_unique<SettingsView>(std::move(s));
}

}  // namespace quillfern
