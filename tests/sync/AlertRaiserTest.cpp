// Raising alerts: the records posted as "new_alert", the permission-error hold-back on a real
// settings file with a manual clock, and the JSON form of the alert records.
#include <gtest/gtest.h>

#include <vector>

#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/UserData.h"
#include "sync/AlertCoding.h"
#include "sync/AlertRaiser.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// The start is a whole number of seconds, so the cast to an unsigned stamp in the wrong-form test
// loses nothing.
constexpr double kStart = 1'700'000'000.0;
constexpr const char* kAccount = "5D3C37B8-2A57-4C4B-9C0D-6A1F0C2E9B11";
constexpr const char* kOther = "0A5E5F3C-91B2-4E43-8D2A-7B7A3D0C4E22";

class AlertRaiserTest : public ::testing::Test {
 protected:
  // The body runs once every member is initialised, so the hub and the receiver declared further
  // down can already be used here.
  AlertRaiserTest() { hub_.addObserver(received_, received_->eventName()); }

  // The alerts posted so far.
  std::vector<AlertDefinition> posted() const { return collected_->alerts; }

  // Keeps every record in the order posted, which lets a test look at each one by index. The typed
  // receiver beside it serves for its change count.
  struct Collector : QuillfernObserver {
    std::vector<AlertDefinition> alerts;
    void handleEvent(const std::string& name, const std::any& payload) override {
      if (name != events::NewAlert::name) return;
      // The pointer form of any_cast gives null when the payload has another type, so such a post
      // adds nothing to the list and does not throw.
      if (auto* alert = std::any_cast<AlertDefinition>(&payload)) alerts.push_back(*alert);
    }
  };

  // Declaration order matters from here down. The settings need the directory, the collector's
  // initialiser uses the hub, and the raiser takes the settings, the hub and the clock.
  // Destruction runs the other way, so the raiser goes first.
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  // The lambda is called on the spot, so the collector is registered before any test body can
  // raise an alert.
  std::shared_ptr<Collector> collected_ = [this] {
    auto c = std::make_shared<Collector>();
    hub_.addObserver(c, std::string(events::NewAlert::name));
    return c;
  }();
  std::shared_ptr<EventReceiver<events::NewAlert>> received_ =
      makeEventReceiver<events::NewAlert>();
  AlertRaiser raiser_{settings_, hub_, clock_};
};

// Traces a window of 1800 seconds in which the fourth report is the first to be posted. The
// reports at 0, 600 and 1200 make counts of 1, 2 and 3 and are held back; the one at 1799 makes 4.
// At 3700 the window begins at 1900, so that report stands alone and is held back again.
TEST_F(AlertRaiserTest, PermissionErrorsAreHeldBackUntilTheyRecur) {
  const struct {
    double at;  // seconds after the first report
    bool posted;
  } kReports[] = {{0, false},   {600, false}, {1200, false},
                  {1799, true}, {1800, true},  // 1800 - 1800 = 0: the first still counts
                  {3700, false}};              // every earlier stamp is before 1900
  // A running total, since posted() returns all alerts so far. A report that is held back must
  // leave it unchanged.
  std::size_t expected = 0;
  for (const auto& report : kReports) {
    SCOPED_TRACE(report.at);
    clock_->set(kStart + report.at);
    raiser_.raiseUnauthorizedAlert(kAccount, "Google");
    if (report.posted) ++expected;
    EXPECT_EQ(posted().size(), expected);
  }
}

TEST_F(AlertRaiserTest, CountersAreKeptPerOriginAndSurviveARestart) {
  // These go through the general call with their own text, yet they fill the same counter as
  // raiseUnauthorizedAlert, because origin and type are the same.
  for (int i = 0; i < 3; ++i)
    raiser_.raiseServiceAlert(kAccount, "refused", AlertType::permissionError, AlertUrgency::high,
                              120);
  raiser_.raiseUnauthorizedAlert(kOther, "Google");  // another origin: its first
  EXPECT_TRUE(posted().empty());

  // A new process reads the same settings file.
  AlertRaiser restarted(UserData(dir_ / "settings.json"), hub_, clock_);
  // Ten seconds on, the three stored stamps are still inside the window, so the next report is the
  // fourth and is posted. Had the count lived only in the first raiser, it would have been held
  // back.
  clock_->advance(10);
  restarted.raiseUnauthorizedAlert(kAccount, "Google");
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].originService, kAccount);
  // With false as the last argument the call counts without adding a stamp: three from the first
  // raiser and one from the second.
  EXPECT_EQ(restarted.recentAlertCount(kAccount, AlertType::permissionError, 1800, false), 4);
}

TEST_F(AlertRaiserTest, AResetHoldsTheNextThreeBackAgain) {
  for (int i = 0; i < 4; ++i) raiser_.raiseUnauthorizedAlert(kAccount, "Google");
  ASSERT_EQ(posted().size(), 1u);
  // Makes the four stamps five seconds old, which puts them outside the window of 0 used next.
  clock_->advance(5);
  // Counting also stores the shortened list. Otherwise the four old stamps would still lie within
  // 1800 seconds and the very next report would be posted.
  EXPECT_EQ(raiser_.recentAlertCount(kAccount, AlertType::permissionError, 0, false), 0);
  for (int i = 0; i < 3; ++i) raiser_.raiseUnauthorizedAlert(kAccount, "Google");
  EXPECT_EQ(posted().size(), 1u);
  raiser_.raiseUnauthorizedAlert(kAccount, "Google");
  EXPECT_EQ(posted().size(), 2u);
}

TEST_F(AlertRaiserTest, ACounterOfTheWrongFormCountsAsEmptyAndIsReplaced) {
  const std::string key = AlertRaiser::counterKey(kAccount, AlertType::permissionError);
  EXPECT_EQ(key, std::string("alert_count_") + kAccount + "_permissionError");
  // In turn: no array at all, an array with one usable stamp beside a string, a negative number
  // and a fraction.
  const Json kBad[] = {Json("1700000000"), Json::array({1700000000, "x"}), Json::array({-5}),
                       Json::array({1.5})};
  for (const auto& bad : kBad) {
    SCOPED_TRACE(bad.dump());
    ASSERT_TRUE(settings_.setJson(key, bad));
    // The result is 1 for the stamp added by this call. In the second case a count of 2 would mean
    // that the usable element had been kept from a list that is bad as a whole.
    EXPECT_EQ(raiser_.recentAlertCount(kAccount, AlertType::permissionError, 1800, true), 1);
    EXPECT_EQ(settings_.getJson(key), Json::array({static_cast<std::uint64_t>(kStart)}));
  }
}

TEST_F(AlertRaiserTest, RaisedAlertsCarryTheirTypeUrgencyAndBadge) {
  raiser_.raiseNetworkErrorAlert(kAccount, "Google");
  raiser_.raiseUserActionAlert(kAccount, "Microsoft 365");
  // One alert for each urgency, in rising order, so they land at indexes 2 to 5 after the two
  // alerts above.
  for (auto urgency :
       {AlertUrgency::informational, AlertUrgency::low, AlertUrgency::medium, AlertUrgency::high})
    raiser_.raiseServiceAlert("Google", "Crawling", AlertType::wip, urgency, 0);

  auto alerts = posted();
  ASSERT_EQ(alerts.size(), 6u);
  EXPECT_EQ(alerts[0].alertText, "Network error reading from Google");
  EXPECT_EQ(alerts[0].type, AlertType::networkError);
  EXPECT_EQ(alerts[0].urgency, AlertUrgency::low);
  EXPECT_EQ(alerts[0].expires, 120);
  EXPECT_FALSE(alerts[0].badgeIcon);
  EXPECT_EQ(alerts[1].alertText, "User action needed for Microsoft 365");
  EXPECT_EQ(alerts[1].type, AlertType::userActionNeeded);
  EXPECT_EQ(alerts[1].expires, 0);
  EXPECT_TRUE(alerts[1].badgeIcon);
  // The badge starts at medium urgency for alerts raised this way.
  const bool kBadges[] = {false, false, true, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(alerts[2 + i].badgeIcon, kBadges[i]) << i;
  for (const auto& alert : alerts) {
    EXPECT_FALSE(alert.osNotification);
    EXPECT_FALSE(alert.alertTitle || alert.clickTarget || alert.ctime || alert.lastUpdate);
    EXPECT_EQ(alert.seen, 0);
    EXPECT_FALSE(alert.id.isNil());
  }
  // Two alerts with the same text, origin and type still get different ids.
  EXPECT_NE(alerts[2].id, alerts[3].id);
  // The typed receiver of the shared vocabulary accepted every one of them.
  EXPECT_EQ(received_->changeCount(), 6);
}

TEST(AlertCoding, RecordsRoundTripAndTypesNeedExactlyOneKnownKey) {
  AlertDefinition alert;
  alert.id = Uuid::random();
  alert.type = AlertType::permissionError;
  alert.urgency = AlertUrgency::medium;
  alert.originService = kAccount;
  alert.expires = 120;
  alert.badgeIcon = true;
  alert.alertText = "Unauthorized";
  alert.ctime = 1.5;
  Json json = *JsonCodec<AlertDefinition>::write(alert, "");
  // A type is written as an object whose single key is its name, with an empty object as the
  // value.
  EXPECT_EQ(json["type"], Json::parse(R"({"permissionError": {}})"));
  EXPECT_EQ(json["urgency"], 3);
  // Optional fields without a value are left out of the object.
  EXPECT_FALSE(json.contains("alertTitle") || json.contains("lastUpdate"));
  EXPECT_EQ(JsonCodec<AlertDefinition>::read(json, ""), alert);

  AlertClear clear{AlertType::wip, "Google"};
  EXPECT_EQ(*JsonCodec<AlertClear>::write(clear, ""),
            Json::parse(R"({"type": {"wip": {}}, "originService": "Google"})"));

  // Only known names are counted. An extra unknown key does no harm, while two known keys or none
  // give the same error.
  const struct {
    const char* json;
    std::optional<AlertType> type;
  } kTypes[] = {{R"({"wip": {}, "other": 1})", AlertType::wip},
                {R"({"wip": {}, "actionDone": {}})", std::nullopt},
                {R"({})", std::nullopt},
                {R"({"unknown": {}})", std::nullopt}};
  for (const auto& c : kTypes) {
    SCOPED_TRACE(c.json);
    auto read = JsonCodec<AlertType>::read(Json::parse(c.json), "type");
    if (c.type) {
      EXPECT_EQ(read, *c.type);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().description, "Invalid number of keys found, expected one.");
    }
  }
  // Medium is written as 3, and the values just outside 1 to 4 are refused.
  EXPECT_FALSE(JsonCodec<AlertUrgency>::read(Json(5), "urgency"));
  EXPECT_FALSE(JsonCodec<AlertUrgency>::read(Json(0), "urgency"));
}

TEST(EventVocabulary, PayloadsOfTheWrongTypeNeverReachAReceiver) {
  QuillfernNotificationCenter hub;
  auto clears = makeEventReceiver<events::ClearAlerts>();
  auto callbacks = makeEventReceiver<events::NewAccountAuthCallback>();
  hub.addObserver(clears, clears->eventName());
  hub.addObserver(callbacks, callbacks->eventName());
  // What a hand-written post is tempted to send.
  hub.post("clear_alerts", "Google");
  // The literal is an int, and any_cast does not convert between integer types, so a receiver of
  // 64-bit values ignores it.
  hub.post("new_account_auth_callback", 1);
  EXPECT_EQ(clears->changeCount() + callbacks->changeCount(), 0);
  // The typed posts convert whatever the caller wrote.
  postEvent<events::ClearAlerts>(hub, {AlertType::wip, "Google"});
  // The same literal arrives here, because postEvent names the event and so the payload type it is
  // converted to.
  postEvent<events::NewAccountAuthCallback>(hub, 1);
  EXPECT_EQ(clears->payload(), (AlertClear{AlertType::wip, "Google"}));
  EXPECT_EQ(callbacks->payload(), 1);
}

}  // namespace
}  // namespace quillfern
