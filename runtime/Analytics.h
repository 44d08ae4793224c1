// Usage events and remote log lines, gated by the setting "analyticsEnabled" (on when
// absent). While it is off, a usage event is replaced by one "userActive" event per 86,401
// seconds and log lines are not sent at all; the daily "appActive" event of the crawler loop
// goes out whatever the setting says. These are the only diagnostics that leave a component:
// nothing is written to a local log.
//
// The free functions act on `Analytics::shared()` (the standard settings, the current clock,
// the shared analytics client). Nothing here reports a failure to its caller.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "runtime/AnalyticsClient.h"
#include "runtime/Clock.h"
#include "runtime/LogLevel.h"
#include "runtime/UserData.h"

namespace quillfern {

class Analytics {
 public:
  static constexpr std::string_view kEnabledKey = "analyticsEnabled";
  static constexpr std::string_view kLastUserLoggedKey = "lastUserLoggedTime";
  static constexpr std::string_view kLastAgentLoggedKey = "lastAgentLoggedTime";
  static constexpr std::int64_t kDailyInterval = 86401;  // seconds

  using Sink = std::function<void(AnalyticsEvent)>;

  // `sink` receives every event that is sent; `clock` null means the current clock.
  Analytics(UserData settings, std::shared_ptr<Clock> clock, Sink sink);

  // Standard settings, current clock, and the shared client (made on the first event).
  static Analytics& shared();

  bool isAnalyticsEnabled() const;
  void trackEvent(std::string_view name, std::string_view text);
  void trackResultClick(std::string_view resultType);
  void trackInferenceUnsupported();
  // Sends `eventName` at most once per 86,401 seconds, tracked under `settingsKey`; does not
  // look at "analyticsEnabled". A stored time in the future holds the event back until the
  // clock is 86,401 seconds past it.
  void trackDailyActive(std::string_view settingsKey, std::string_view eventName);
  void logMessage(LogLevel level, std::string_view message);
  void logDebugMessage(LogLevel level, std::string_view message);
  void logEvent(LogLevel level, std::string_view message, std::string_view eventName);

 private:
  void send(AnalyticsEvent event);

  UserData settings_;
  std::shared_ptr<Clock> clock_;
  Sink sink_;
};

bool isAnalyticsEnabled();
void trackEvent(std::string_view name, std::string_view text);
void trackResultClick(std::string_view resultType);
void trackInferenceUnsupported();
void trackDailyActive(std::string_view settingsKey, std::string_view eventName);
void logMessage(LogLevel level, std::string_view message);
void logDebugMessage(LogLevel level, std::string_view message);

}  // namespace quillfern
