// The application's global keyboard shortcuts: named combinations that work from any
// application, with a default per name, the user's choice kept in the settings and release
// handlers that follow a newly recorded combination at once.
//
// The choice of a name is the text setting "shortcut_<name>": absent means the default,
// empty means none, anything else a combination in its text form. (A value that cannot be
// read as a combination counts as absent, so a damaged setting falls back to the default.)
//
// Main thread only: the grabber's events are dispatched there, and handlers run there.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/GlobalKeyGrabber.h"
#include "platform/KeyCombination.h"
#include "runtime/UserData.h"

namespace quillfern {

struct ShortcutName {
  std::string name;
  std::optional<platform::KeyCombination> defaultCombination;

  std::string settingsKey() const { return "shortcut_" + name; }
};

// The one shortcut of the application: it brings up the assistant window.
const ShortcutName& triggerAssistantShortcut();

enum class ShortcutError {
  AlreadyTaken,  // another program holds the combination
  UnknownKey,    // this keyboard has no such key
  NoDisplay,     // no display server to grab on (combinations are still stored)
  NotSaved,      // the settings could not be written
  // Neither Ctrl, Alt nor Super: grabbed on the root window it would take the key (Shift
  // alone included) from every application.
  NoModifier,
};

// Whether `combination` holds Ctrl, Alt or Super, as every recorded combination must.
bool hasCommandModifier(const platform::KeyCombination& combination);

class GlobalShortcuts {
 public:
  using Handler = std::function<void(std::uint64_t serverTime)>;

  // `grabber` may be null where no X display can be reached: the combinations can then
  // still be read, shown and recorded, but nothing fires.
  GlobalShortcuts(UserData settings, std::shared_ptr<platform::GlobalKeyGrabber> grabber);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // The combination in force for `name`: the recorded one, else the default.
  std::optional<platform::KeyCombination> combination(const ShortcutName& name) const;
  // The short text shown beside a command ("Super+Shift+K"); empty for none.
  static std::string displayText(const std::optional<platform::KeyCombination>& combination);

  // Calls `handler` each time the name's combination is released after a full press. The
  // first handler of a name grabs its combination; the result says whether that worked
  // (the handler stays registered either way and follows later recordings).
  std::expected<void, ShortcutError> onKeyUp(const ShortcutName& name, Handler handler);

  // Records `combination` (nullopt: none) for `name`. The new combination is grabbed first:
  // when that is refused, the setting and the old grab stay as they were. A combination
  // without a command modifier is refused the same way.
  std::expected<void, ShortcutError> setCombination(
      const ShortcutName& name, std::optional<platform::KeyCombination> combination);

  // While suspended, no combination is grabbed and no handler runs (the recorder needs the
  // keys for itself). Resuming grabs the combinations in force again; a combination another
  // program took meanwhile stays ungrabbed, and the result reports it.
  std::expected<void, ShortcutError> setSuspended(bool suspended);
  bool suspended() const { return suspended_; }

 private:
  struct Entry {
    ShortcutName name;
    std::vector<Handler> handlers;
    std::optional<platform::KeyCombination> grabbed;  // what the grabber holds for it
  };

  std::optional<platform::KeyCombination> stored(const ShortcutName& name) const;
  std::expected<void, ShortcutError> grabFor(Entry& entry,
                                             const std::optional<platform::KeyCombination>& c);
  void release(Entry& entry);
  void onRelease(const platform::ShortcutRelease& release);

  UserData settings_;
  std::shared_ptr<platform::GlobalKeyGrabber> grabber_;
  std::map<std::string, Entry> entries_;  // by name
  bool suspended_ = false;
};

}  // namespace quillfern
