/*
 * Drives an Analytics object with a settings file in a temporary folder, a clock set by hand and a
 * vector that collects what it sends. While the setting is on or absent, calls go out under their
 * own event names; while it is off, usage calls shrink to one userActive event per day and log
 * lines are dropped. Tests change settings through a separate UserData on the same path, so they
 * also prove that such a change reaches the object between two calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/Analytics.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

class AnalyticsTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : sent_) out.push_back(e.name);
    return out;
  }
  UserData settings() { return UserData(dir_ / "settings.json"); }

  test::TempDir dir_;
  // The start is far from zero on purpose: an absent stored time reads as 0, so the first daily
  // event is overdue by much more than 86,400 s.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000.0);
  std::vector<AnalyticsEvent> sent_;
  // Must stay the last member: its initialiser uses dir_ and clock_, and its callback appends to
  // sent_, so all three have to be built before it and destroyed after it.
  Analytics analytics_{settings(), clock_, [this](AnalyticsEvent e) { sent_.push_back(e); }};
};

TEST_F(AnalyticsTest, AbsentSettingCountsAsOnAndEventsCarryTheirProperty) {
  EXPECT_TRUE(analytics_.isAnalyticsEnabled());
  analytics_.trackEvent("openedSettings", "");
  analytics_.trackResultClick("GoogleMail");
  analytics_.trackInferenceUnsupported();
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0], (AnalyticsEvent{"openedSettings", {{"text", std::string()}}}));
  EXPECT_EQ(sent_[1], (AnalyticsEvent{"resultClick", {{"resultType", std::string("GoogleMail")}}}));
  EXPECT_EQ(sent_[2], (AnalyticsEvent{"inferenceUnsupported", {}}));
}

TEST_F(AnalyticsTest, LogLinesOfEveryLevelAreSentWhileOn) {
  analytics_.logMessage(LogLevel::fatal, "USearch failure detected. Purge All!!!");
  analytics_.logDebugMessage(LogLevel::debug, "crawl took 3 s");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0],
            (AnalyticsEvent{"logMessage",
                            {{"logLevel", std::string("fatal")},
                             {"message", std::string("USearch failure detected. Purge All!!!")}}}));
  EXPECT_EQ(sent_[1], (AnalyticsEvent{"debugMessage",
                                      {{"logLevel", std::string("debug")},
                                       {"message", std::string("crawl took 3 s")}}}));
  EXPECT_LT(LogLevel::debug, LogLevel::fatal);
}

TEST_F(AnalyticsTest, WhileOffUsageBecomesOneUserActivePerDay) {
  ASSERT_TRUE(settings().setBool("analyticsEnabled", false));
  const double start = clock_->now();
  analytics_.trackEvent("search", "q");  // absent stored time reads as 0: sent
  analytics_.trackResultClick("LocalFile");
  EXPECT_EQ(names(), (std::vector<std::string>{"userActive"}));
  EXPECT_EQ(settings().getInt("lastUserLoggedTime"), static_cast<std::int64_t>(start));

  clock_->set(start + 86400);
  analytics_.trackEvent("search", "q");
  EXPECT_EQ(sent_.size(), 1u);  // exactly 86,400 s later: still nothing
  // 86,401 s is more than a day, so the event is due again. The first came from trackEvent and
  // this one from trackResultClick: both count against the same lastUserLoggedTime.
  clock_->set(start + 86401);
  analytics_.trackResultClick("LocalFile");
  EXPECT_EQ(names(), (std::vector<std::string>{"userActive", "userActive"}));
}

TEST_F(AnalyticsTest, WhileOffLogLinesAndTheUnsupportedEventSendNothingAndRecordNothing) {
  ASSERT_TRUE(settings().setBool("analyticsEnabled", false));
  analytics_.trackInferenceUnsupported();
  analytics_.logMessage(LogLevel::error, "x");
  analytics_.logDebugMessage(LogLevel::info, "y");
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(settings().contains("lastUserLoggedTime"));
}

TEST_F(AnalyticsTest, AppActiveGoesOutDailyWhateverTheSetting) {
  ASSERT_TRUE(settings().setBool("analyticsEnabled", false));
  // The 5,761 turns cover seconds 0 to 172,800. The first event goes out at 0, the second at
  // 86,430, the first turn more than a day later; a third would need 172,830, one turn past the
  // end.
  for (int tick = 0; tick < 2 * 2880 + 1; ++tick) {  // two days of 30-second loop turns
    analytics_.trackDailyActive("lastAgentLoggedTime", "appActive");
    clock_->advance(30);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"appActive", "appActive"}));
}

TEST_F(AnalyticsTest, AStoredTimeInTheFutureHoldsTheDailyEventBack) {
  const auto now = clock_->nowSeconds();
  // The difference is negative at first, so nothing is due until a full day after the stored time
  // has passed.
  ASSERT_TRUE(settings().setInt("lastAgentLoggedTime", now + 1000));
  analytics_.trackDailyActive("lastAgentLoggedTime", "appActive");
  clock_->set(static_cast<double>(now + 1000 + 86400));
  analytics_.trackDailyActive("lastAgentLoggedTime", "appActive");
  EXPECT_TRUE(sent_.empty());
  clock_->set(static_cast<double>(now + 1000 + 86401));
  analytics_.trackDailyActive("lastAgentLoggedTime", "appActive");
  EXPECT_EQ(names(), (std::vector<std::string>{"appActive"}));
}

TEST_F(AnalyticsTest, TheSettingTakesEffectWithTheNextCall) {
  analytics_.trackEvent("a", "1");
  ASSERT_TRUE(settings().setBool("analyticsEnabled", false));
  analytics_.trackEvent("b", "2");
  ASSERT_TRUE(settings().setBool("analyticsEnabled", true));
  analytics_.trackEvent("c", "3");
  // The middle call finds no stored time and so becomes userActive, which shows that "a", sent
  // while the setting was on, left nothing behind to hold it back.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "userActive", "c"}));
}

TEST_F(AnalyticsTest, OddlyTypedSettingValues) {
  // A number counts as on unless it is 0. Text and lists read as off, unlike an absent key, which
  // reads as on.
  const struct {
    const char* name;
    nlohmann::json value;
    bool enabled;
  } kCases[] = {{"true", true, true}, {"false", false, false}, {"one", 1, true},
                {"zero", 0, false},   {"text", "yes", false},  {"list", {1}, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(settings().setJson("analyticsEnabled", c.value));
    EXPECT_EQ(analytics_.isAnalyticsEnabled(), c.enabled);
  }
}

}  // namespace
}  // namespace quillfern
