/*
 * Keeps named key combinations grabbed through the grabber and runs their handlers when a matching
 * release arrives. What should be held comes from the settings through `stored`; what is held now
 * is in each entry's `grabbed`, and `onRelease` matches events against the latter. An entry exists
 * only once `onKeyUp` has registered a handler, so recording a combination for any other name just
 * tests and saves it. Suspending gives up the grabs but keeps entries and handlers, and resuming
 * reads the settings again.
 */
#include "app/GlobalShortcuts.h"

#include <utility>

namespace quillfern {
namespace {

using platform::GrabError;
using platform::KeyCombination;

ShortcutError fromGrabError(GrabError error) {
  switch (error) {
    case GrabError::AlreadyTaken:
      return ShortcutError::AlreadyTaken;
    case GrabError::UnknownKey:
      return ShortcutError::UnknownKey;
    case GrabError::NoConnection:
      return ShortcutError::NoDisplay;
  }
  return ShortcutError::NoDisplay;
}

}  // namespace

const ShortcutName& triggerAssistantShortcut() {
  static const ShortcutName name{
      "triggerAssistant", KeyCombination{platform::kModifierMeta | platform::kModifierShift, "K"}};
  return name;
}

bool hasCommandModifier(const KeyCombination& combination) {
  // Shift is left out on purpose: Shift+K gives 0 here and is refused, while Meta+Shift+K keeps
  // the Meta bit and passes.
  return (combination.modifiers &
          (platform::kModifierCtrl | platform::kModifierAlt | platform::kModifierMeta)) != 0;
}

GlobalShortcuts::GlobalShortcuts(UserData settings,
                                 std::shared_ptr<platform::GlobalKeyGrabber> grabber)
    : settings_(std::move(settings)), grabber_(std::move(grabber)) {
  if (grabber_) {
    // The callback captures `this`, so the object has to stay at one address and must take the
    // callback back before it dies.
    grabber_->setReleaseHandler([this](const platform::ShortcutRelease& r) { onRelease(r); });
  }
}

GlobalShortcuts::~GlobalShortcuts() {
  if (!grabber_) return;
  // The grabber is shared and may outlive this object, so the callback goes first; after that no
  // release can reach the entries being let go.
  grabber_->setReleaseHandler({});
  for (auto& [_, entry] : entries_) release(entry);
}

std::optional<KeyCombination> GlobalShortcuts::stored(const ShortcutName& name) const {
  const auto text = settings_.getString(name.settingsKey());
  if (!text) return name.defaultCombination;
  if (text->empty()) return std::nullopt;
  auto parsed = KeyCombination::parse(*text);
  return parsed ? parsed : name.defaultCombination;
}

std::optional<KeyCombination> GlobalShortcuts::combination(const ShortcutName& name) const {
  return stored(name);
}

std::string GlobalShortcuts::displayText(const std::optional<KeyCombination>& combination) {
  if (!combination) return {};
  // The stored text says "Meta", as Qt does; the keyboard and the help texts say "Super".
  std::string text = combination->text();
  // Replaces just the four letters and leaves the plus sign: "Meta+Shift+K" becomes
  // "Super+Shift+K".
  if (text.starts_with("Meta+")) text.replace(0, 4, "Super");
  return text;
}

std::expected<void, ShortcutError> GlobalShortcuts::grabFor(
    Entry& entry, const std::optional<KeyCombination>& c) {
  // Having no combination, or already holding this one, counts as success, so a second handler for
  // a name does not grab the same keys twice.
  if (!c || (entry.grabbed && *entry.grabbed == *c)) return {};
  if (!grabber_) return std::unexpected(ShortcutError::NoDisplay);
  if (auto grabbed = grabber_->grab(*c); !grabbed) {
    return std::unexpected(fromGrabError(grabbed.error()));
  }
  entry.grabbed = c;
  return {};
}

void GlobalShortcuts::release(Entry& entry) {
  if (entry.grabbed && grabber_) grabber_->ungrab(*entry.grabbed);
  entry.grabbed.reset();
}

std::expected<void, ShortcutError> GlobalShortcuts::onKeyUp(const ShortcutName& name,
                                                            Handler handler) {
  // An existing entry is left untouched, with its handlers and its grab; the new handler joins the
  // end of its list.
  auto [it, _] = entries_.try_emplace(name.name, Entry{name, {}, std::nullopt});
  it->second.handlers.push_back(std::move(handler));
  // Success here means only that the handler is registered; the grab follows when
  // `setSuspended(false)` walks the entries.
  if (suspended_) return {};
  return grabFor(it->second, stored(name));
}

std::expected<void, ShortcutError> GlobalShortcuts::setCombination(
    const ShortcutName& name, std::optional<KeyCombination> combination) {
  if (combination && !hasCommandModifier(*combination)) {
    return std::unexpected(ShortcutError::NoModifier);
  }
  const auto it = entries_.find(name.name);
  // Live: someone listens and grabs are on, so the new combination replaces a held one.
  // Otherwise the grab is only a test that the combination is free, given back at once.
  const bool live = it != entries_.end() && !suspended_;
  const std::optional<KeyCombination> previous = live ? it->second.grabbed : std::nullopt;

  bool grabbedNew = false;
  // Recording the combination already held skips the grab, and `grabbedNew` stays false, so a
  // failed write below does not give up the old grab.
  if (combination && grabber_ && combination != previous) {
    if (auto grabbed = grabber_->grab(*combination); !grabbed) {
      return std::unexpected(fromGrabError(grabbed.error()));
    }
    grabbedNew = true;
  }
  // "None" is written as an empty text rather than removed, since an absent setting would bring
  // the default back.
  const auto written =
      settings_.setString(name.settingsKey(), combination ? combination->text() : std::string());
  if (!written || !live) {
    if (grabbedNew) grabber_->ungrab(*combination);
    if (!written) return std::unexpected(ShortcutError::NotSaved);
    return {};
  }
  // The old combination is let go only after the new one is grabbed and saved, so every earlier
  // failure leaves it working.
  if (previous && previous != combination) grabber_->ungrab(*previous);
  it->second.grabbed = grabber_ ? combination : std::nullopt;
  return {};
}

std::expected<void, ShortcutError> GlobalShortcuts::setSuspended(bool suspended) {
  if (suspended == suspended_) return {};
  suspended_ = suspended;
  std::expected<void, ShortcutError> result;
  for (auto& [_, entry] : entries_) {
    if (suspended) {
      release(entry);
    } else if (auto grabbed = grabFor(entry, stored(entry.name)); !grabbed && result) {
      // Only the first failure is kept, and the loop goes on so that the remaining names still get
      // their grabs.
      result = grabbed;
    }
  }
  return result;
}

void GlobalShortcuts::onRelease(const platform::ShortcutRelease& r) {
  if (suspended_) return;
  for (auto& [_, entry] : entries_) {
    if (!entry.grabbed || *entry.grabbed != r.combination) continue;
    // A handler may register another one; run a copy of the list.
    const auto handlers = entry.handlers;
    for (const auto& handler : handlers) handler(r.serverTime);
  }
}

}  // namespace quillfern
