// Global shortcuts on X11: a passive key grab on the root window of a display connection of
// our own, so the grabs work beside any toolkit and need no window.
//
// Each combination is grabbed four times, with and without Caps Lock and Num Lock, because the
// server matches the modifier state exactly. Detectable auto-repeat is switched on, so a held
// key sends presses only and one release; the release handler runs once per full press (a
// press of the grabbed combination, then the release of its key). The modifiers may be let
// go before the key: the key stays actively grabbed until its release, so that release still
// reaches us.
//
// Not thread-safe: one thread makes every call, and `dispatchEvents()` is that thread's job
// whenever `connectionFd()` is readable (the application watches it from its event loop).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/GlobalKeyGrabber.h"

namespace quillfern::platform {

class X11KeyGrabber final : public GlobalKeyGrabber {
 public:
  // Connects to `display` (empty: $DISPLAY). Fails when there is no X server to reach.
  static std::expected<std::unique_ptr<X11KeyGrabber>, GrabError> connect(
      const std::string& display = {});
  ~X11KeyGrabber() override;
  X11KeyGrabber(const X11KeyGrabber&) = delete;
  X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

  std::expected<void, GrabError> grab(const KeyCombination& combination) override;
  void ungrab(const KeyCombination& combination) override;
  void setReleaseHandler(std::function<void(const ShortcutRelease&)> handler) override;

  // The connection's socket: readable when events may be waiting.
  int connectionFd() const;
  // Handles every event already received, calling the release handler for each completed
  // press; returns how many releases were reported. Never blocks.
  int dispatchEvents();
  // Blocks until an event arrives or `timeoutMs` passes, then dispatches; for callers without
  // an event loop of their own (tests, a helper thread).
  int waitAndDispatch(int timeoutMs);
  // Waits until the server has answered a request of ours, so every event it generated
  // before (from input other clients sent and the server already handled) is received, then
  // dispatches.
  int syncAndDispatch();

 private:
  struct Grab {
    KeyCombination combination;
    unsigned keycode = 0;
    unsigned mask = 0;
  };
  struct Impl;
  explicit X11KeyGrabber(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfern::platform
