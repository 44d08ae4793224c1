// The operating-system side of global shortcuts: key combinations that reach us whichever
// application has the keyboard. An implementation reports each combination once per full
// press, when its key is released (a held key that repeats still counts once).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "platform/KeyCombination.h"

namespace quillfern::platform {

enum class GrabError {
  AlreadyTaken,  // another program holds the combination
  UnknownKey,    // the keyboard has no key for the combination's key name
  NoConnection,  // no display to grab on
};

struct ShortcutRelease {
  KeyCombination combination;
  std::uint64_t serverTime = 0;  // the display server's time of the release (for activation)
};

class GlobalKeyGrabber {
 public:
  virtual ~GlobalKeyGrabber() = default;

  // Starts reporting `combination`. Grabbing one that is already grabbed succeeds.
  virtual std::expected<void, GrabError> grab(const KeyCombination& combination) = 0;
  virtual void ungrab(const KeyCombination& combination) = 0;
  // Called for every reported release, on the thread that dispatches the grabber's events.
  virtual void setReleaseHandler(std::function<void(const ShortcutRelease&)> handler) = 0;
};

}  // namespace quillfern::platform
