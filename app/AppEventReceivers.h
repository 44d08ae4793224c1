// The application shell's event receivers: one per event name it reacts to, each keeping the
// payload of the last accepted post and a change counter (a flag that flips, for the two
// receivers whose state is a truth value). A post is accepted only with exactly the payload
// type below; an `int` where a 64-bit integer is expected, or a `const char*` where a
// `std::string` is, is ignored.
//
// Receivers live for the whole process: the hub holds them. Their reactions go through the
// observation loop (ObservationLoop.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/QuillfernEventReceiver.h"

namespace quillfern {

// "menu_click": the window the menu-bar popover asked for.
class MenuClickObserver final : public QuillfernEventReceiver<std::string> {
 public:
  MenuClickObserver() : QuillfernEventReceiver("menu_click") {}
  std::string windowName() const { return payload(); }
};

// "shortcut_fired": the global shortcut brought up a window.
class ShortcutObserver final : public QuillfernEventReceiver<std::string> {
 public:
  ShortcutObserver() : QuillfernEventReceiver("shortcut_fired") {}
  std::string windowName() const { return payload(); }
};

// "invoke_window": a window request from anywhere in the system.
class InvokeWindowObserver final : public QuillfernEventReceiver<std::string> {
 public:
  InvokeWindowObserver() : QuillfernEventReceiver("invoke_window") {}
  std::string windowName() const { return payload(); }
};

// "badge_menubar_icon": the colour of the status icon's badge ("" for none).
class BadgeIconObserver final : public QuillfernEventReceiver<std::string> {
 public:
  BadgeIconObserver() : QuillfernEventReceiver("badge_menubar_icon") {}
  std::string iconColor() const { return payload(); }
};

// "new_account_addition_init": linking of an account began (the account's source kind).
class NewAccountAdditionObserver final : public QuillfernEventReceiver<std::int64_t> {
 public:
  NewAccountAdditionObserver() : QuillfernEventReceiver("new_account_addition_init") {}
  std::int64_t accountSource() const { return payload(); }
};

// "new_account_auth_callback" has one receiver class for the whole program, the account hub's
// (sync/NewAccountAuthCallbackObserver.h).

// "purge_realtime_conversation_storage": conversation identifiers whose attachment stores go
// (the posters send the empty list: every conversation no longer in the history). The list
// can be emptied after a purge without that counting as a change.
class DeleteRealtimeConversationStorageObserver final
    : public QuillfernEventReceiver<std::vector<std::string>> {
 public:
  DeleteRealtimeConversationStorageObserver()
      : QuillfernEventReceiver("purge_realtime_conversation_storage") {}

  std::vector<std::string> purgeList() const {
    std::lock_guard lock(listMutex_);
    return purgeList_;
  }
  void clearPurgeList() {
    std::lock_guard lock(listMutex_);
    purgeList_.clear();
  }

 protected:
  void store(const std::vector<std::string>& value) override {
    std::lock_guard lock(listMutex_);
    purgeList_ = value;
  }

 private:
  mutable std::mutex listMutex_;
  std::vector<std::string> purgeList_;
};

// Builds a receiver and registers it on the process-wide hub under its event name.
template <class Receiver>
std::shared_ptr<Receiver> makeRegisteredReceiver();

}  // namespace quillfern

#include "runtime/QuillfernNotificationCenter.h"

template <class Receiver>
std::shared_ptr<Receiver> quillfern::makeRegisteredReceiver() {
  auto receiver = std::make_shared<Receiver>();
  QuillfernNotificationCenter::shared().addObserver(receiver, receiver->eventName());
  return receiver;
}
