// The vocabulary of the event hub: every event name with the one C++ type its payload has.
//
// The hub carries payloads as std::any, and a receiver accepts only the exact type it was
// built for: a post of "clear_alerts" with a const char*, or of "new_account_auth_callback"
// with an int instead of a 64-bit integer, reaches the receiver and is silently ignored. So
// posters and receivers both go through the types below instead of spelling names and payloads
// by hand:
//
//   postEvent<events::ClearAlerts>(hub, AlertClear{AlertType::wip, "Google"});
//   auto receiver = makeEventReceiver<events::NewAlert>();
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/AlertDefinition.h"
#include "core/Service.h"
#include "runtime/QuillfernEventReceiver.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {

// A request to remove every alert of one type raised under one origin (an account id text or a
// provider name).
struct AlertClear {
  AlertType type = AlertType::wip;
  std::string originService;

  friend bool operator==(const AlertClear&, const AlertClear&) = default;
};

namespace events {

template <class P>
struct Event {
  using Payload = P;
};

// The payload type comes last so that a type with a comma (a pair) needs no parentheses.
#define QUILLFERN_EVENT(Type, text, ...)           \
  struct Type : Event<__VA_ARGS__> {               \
    static constexpr std::string_view name = text; \
  }

// Alerts.
QUILLFERN_EVENT(NewAlert, "new_alert", AlertDefinition);
QUILLFERN_EVENT(ClearAlerts, "clear_alerts", AlertClear);
QUILLFERN_EVENT(AlertCreated, "alert_created", std::string);  // an origin, or "" after removals
QUILLFERN_EVENT(BadgeMenubarIcon, "badge_menubar_icon", std::string);  // "red", "orange", ...

// Windows.
QUILLFERN_EVENT(InvokeWindow, "invoke_window", std::string);
QUILLFERN_EVENT(MenuClick, "menu_click", std::string);
QUILLFERN_EVENT(ShortcutFired, "shortcut_fired", std::string);

// Models.
QUILLFERN_EVENT(NewInferenceModel, "new_inference_model", std::string);
QUILLFERN_EVENT(MissingModel, "missing_model", std::string);  // the model's file name

// Crawler control.
QUILLFERN_EVENT(NetworkConnectivity, "network_connectivity", bool);
QUILLFERN_EVENT(ServiceDeletion, "service_deletion", Service);
QUILLFERN_EVENT(SourceDeletion, "source_deletion", std::pair<Service, std::int64_t>);
QUILLFERN_EVENT(PauseCrawling, "pause_crawling", bool);  // true pauses, false resumes
QUILLFERN_EVENT(PurgeRealtimeConversationStorage, "purge_realtime_conversation_storage",
                std::vector<std::string>);

// Sign-in.
QUILLFERN_EVENT(AuthWebviewRedirect, "auth_webview_redirect", std::string);
QUILLFERN_EVENT(LocalPathSelection, "local_path_selection", bool);
QUILLFERN_EVENT(TeamsAuthFinished, "teams_auth_finished", bool);
QUILLFERN_EVENT(MsAuthFinished, "ms_auth_finished", bool);
QUILLFERN_EVENT(NewAccountAdditionInit, "new_account_addition_init", std::int64_t);  // a code
QUILLFERN_EVENT(NewAccountAuthCallback, "new_account_auth_callback", std::int64_t);

#undef QUILLFERN_EVENT

}  // namespace events

// Posts `E` with a payload of exactly `E::Payload`, whatever the caller passed in.
template <class E>
void postEvent(QuillfernNotificationCenter& hub, typename E::Payload payload) {
  hub.post(std::string(E::name), std::any(std::move(payload)));
}
template <class E>
void postEvent(typename E::Payload payload) {
  postEvent<E>(QuillfernNotificationCenter::shared(), std::move(payload));
}

// A receiver of `E` and nothing else.
template <class E>
using EventReceiver = QuillfernEventReceiver<typename E::Payload>;

template <class E>
std::shared_ptr<EventReceiver<E>> makeEventReceiver() {
  return std::make_shared<EventReceiver<E>>(std::string(E::name));
}

}  // namespace quillfern
