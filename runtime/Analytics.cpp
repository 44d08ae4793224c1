/*
 * Turns usage calls and log lines into AnalyticsEvent values and hands them to a sink. The
 * tracking and logging methods test the setting first, except trackDailyActive, which paces itself
 * by a time kept in the settings and supplies the replacement event while analytics is off. The
 * free functions forward to one shared instance, whose sink puts events on the shared client's
 * queue, so callers do not wait for an upload.
 */
#include "runtime/Analytics.h"

namespace quillfern {

Analytics::Analytics(UserData settings, std::shared_ptr<Clock> clock, Sink sink)
    : settings_(std::move(settings)), clock_(std::move(clock)), sink_(std::move(sink)) {}

Analytics& Analytics::shared() {
  // Leaked on purpose, like the client it feeds.
  static auto* analytics = new Analytics(
      UserData(), nullptr, [](AnalyticsEvent e) { sharedAnalyticsClient().track(std::move(e)); });
  return *analytics;
}

void Analytics::send(AnalyticsEvent event) {
  if (sink_) sink_(std::move(event));
}

bool Analytics::isAnalyticsEnabled() const {
  // Absence is tested first because an empty result from getBool cannot tell a missing key, which
  // reads as on, from a value of another kind.
  if (!settings_.contains(kEnabledKey)) return true;
  if (auto flag = settings_.getBool(kEnabledKey)) return *flag;
  // Numbers read as Booleans the usual way; any other kind reads as off, the cautious side.
  if (auto number = settings_.getDouble(kEnabledKey)) return *number != 0;
  return false;
}

void Analytics::trackEvent(std::string_view name, std::string_view text) {
  // While the setting is off, neither the name nor the text is passed on. trackResultClick uses
  // the same stored time, so a click soon after a tracked event adds no second "userActive".
  if (!isAnalyticsEnabled()) {
    trackDailyActive(kLastUserLoggedKey, "userActive");
    return;
  }
  send({std::string(name), {{"text", std::string(text)}}});
}

void Analytics::trackResultClick(std::string_view resultType) {
  if (!isAnalyticsEnabled()) {
    trackDailyActive(kLastUserLoggedKey, "userActive");
    return;
  }
  send({"resultClick", {{"resultType", std::string(resultType)}}});
}

void Analytics::trackInferenceUnsupported() {
  if (!isAnalyticsEnabled()) return;
  send({"inferenceUnsupported", {}});
}

void Analytics::trackDailyActive(std::string_view settingsKey, std::string_view eventName) {
  const std::int64_t now = (clock_ ? clock_ : currentClock())->nowSeconds();
  // With nothing stored, last is 0 and the event is due at once on a present-day clock. With last
  // = 1000000, a call at 1086400 gives the bound 999999 and is held back; at 1086401 the bound is
  // 1000000, which last no longer exceeds, and the event goes out.
  const std::int64_t last = settings_.getInt(settingsKey).value_or(0);
  // Written as a comparison of the stored time with a bound, so no extreme stored value can
  // overflow the subtraction.
  if (last > now - kDailyInterval) return;
  send({std::string(eventName), {}});
  (void)settings_.setInt(settingsKey, now);
}

void Analytics::logMessage(LogLevel level, std::string_view message) {
  logEvent(level, message, "logMessage");
}

void Analytics::logDebugMessage(LogLevel level, std::string_view message) {
  logEvent(level, message, "debugMessage");
}

void Analytics::logEvent(LogLevel level, std::string_view message, std::string_view eventName) {
  if (!isAnalyticsEnabled()) return;
  send({std::string(eventName),
        {{"logLevel", std::string(logLevelName(level))}, {"message", std::string(message)}}});
}

bool isAnalyticsEnabled() { return Analytics::shared().isAnalyticsEnabled(); }
void trackEvent(std::string_view name, std::string_view text) {
  Analytics::shared().trackEvent(name, text);
}
void trackResultClick(std::string_view resultType) {
  Analytics::shared().trackResultClick(resultType);
}
void trackInferenceUnsupported() { Analytics::shared().trackInferenceUnsupported(); }
void trackDailyActive(std::string_view settingsKey, std::string_view eventName) {
  Analytics::shared().trackDailyActive(settingsKey, eventName);
}
void logMessage(LogLevel level, std::string_view message) {
  Analytics::shared().logMessage(level, message);
}
void logDebugMessage(LogLevel level, std::string_view message) {
  Analytics::shared().logDebugMessage(level, message);
}

}  // namespace quillfern
