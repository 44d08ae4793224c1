// The crawler loop on the manual clock: cycles 30 seconds apart, the upkeep steps, the pause
// and its lapse, reachability, and the control events served in the order they came.
#include <gtest/gtest.h>

#include "core/EventPayloads.h"
#include "sync/CrawlerLoop.h"
#include "tests/fixtures/Eventually.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

using test::CallLog;
using test::RecordingProvider;

// Reachability the test switches.
class ScriptedPath : public NetworkMonitor::PathSource {
 public:
  // Keeps a pointer into the fixture instead of a callback of its own, so the test can still reach
  // the callback after the loop has taken ownership of this object.
  explicit ScriptedPath(std::function<void(bool)>* update) : update_(update) {}
  // Nothing is reported from here. Reachability changes only when the test calls the stored
  // function, which is empty until start has run.
  void start(std::function<void(bool)> update) override { *update_ = std::move(update); }

 private:
  std::function<void(bool)>* update_;
};

class CrawlerLoopTest : public test::HubFixture {
 protected:
  void SetUp() override {
    auto env = hubEnvironment();
    auth = AuthHandler::create(
        {std::make_shared<RecordingProvider>("Google", log, providerEnvironment()),
         std::make_shared<RecordingProvider>("Slack", log, providerEnvironment())},
        store, llm, env);
    // The last argument runs each task at once on the calling thread, so no queue has to be
    // drained.
    alerts = AlertManager::create({&hub, clock, nullptr, [](Task t) { t(); }});
    loop = makeLoop(auth);
  }

  // Every loop made here shares the one `network` slot, so starting a later loop's path source
  // replaces the callback of an earlier one.
  std::unique_ptr<CrawlerLoop> makeLoop(std::shared_ptr<AuthHandler> hubOfAccounts) {
    auto options = loopOptions();
    options.pathSource = std::make_unique<ScriptedPath>(&network);
    return std::make_unique<CrawlerLoop>(std::move(hubOfAccounts), alerts, llm, std::move(options));
  }

  // The returned copy carries the same id as the registered one, so tests can build the expected
  // log lines from it. Code 1 reaches the Google provider and code 3 the Slack one.
  Service link(std::int64_t code, const std::string& name) {
    Service s;
    s.id = Uuid::random();
    s.serviceDisplayName = name;
    s.serviceCode = code;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(s); });
    return s;
  }

  // Matches whole log lines, not prefixes.
  int count(const std::string& call) {
    const auto calls = log.calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  // Members are destroyed in reverse order, so the loop goes first, while the log, the `network`
  // slot and the accounts it uses still exist.
  CallLog log;
  std::function<void(bool)> network;
  std::shared_ptr<AuthHandler> auth;
  std::shared_ptr<AlertManager> alerts;
  std::unique_ptr<CrawlerLoop> loop;
};

TEST_F(CrawlerLoopTest, CyclesRunThirtySecondsApartOnTheClockAndStopAtTheirWait) {
  link(1, "ann@example.com");
  loop->start();
  // The clock may move only once the loop is waiting on it. An earlier advance would pass before
  // the wait began, and the 30 seconds would be counted from the later time.
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  clock->advance(29.5);
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  EXPECT_EQ(loop->cycles(), 0);
  clock->advance(0.5);
  loop->waitForCycles(1);
  EXPECT_EQ(log.calls(), std::vector<std::string>{"Google:crawl"});

  // The network goes down: the next cycle does its upkeep but crawls nothing.
  network(false);
  ASSERT_TRUE(test::eventually([&] { return !loop->isNetworkAvailable(); }));
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  clock->advance(30);
  loop->waitForCycles(2);
  EXPECT_EQ(count("Google:crawl"), 1);

  // Makes sure that the stop lands inside the wait, which is the case under test.
  ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
  loop->stop();
  EXPECT_EQ(loop->cycles(), 2) << "a stop during the wait runs no further cycle";
}

TEST_F(CrawlerLoopTest, APauseHoldsForTwoHoursThenLapsesAndResumesTheProviders) {
  link(1, "ann@example.com");
  const double now = clock->now();
  const struct {
    const char* name;
    std::optional<double> pausedAt;
    bool allowed;
  } kCases[] = {
      {"exactly 7200 s ago", now - 7200, false},
      {"7200.5 s ago", now - 7200.5, true},
      {"no pause time", std::nullopt, true},
  };
  // Both settings are written anew for each case because a lapse clears `crawlingPaused`. The
  // limit is strict: an age of exactly 7200 s still holds, 7200.5 s has lapsed, and a pause
  // without a time counts as lapsed.
  for (const auto& c : kCases) {
    settings.setBool("crawlingPaused", true);
    if (c.pausedAt) {
      settings.setDouble("crawlPauseTime", *c.pausedAt);
    } else {
      settings.remove("crawlPauseTime");
    }
    bool ended = false;
    EXPECT_EQ(loop->isCrawlingAllowed(&ended), c.allowed) << c.name;
    EXPECT_EQ(ended, c.allowed) << c.name;
    EXPECT_EQ(settings.getBool("crawlingPaused"), !c.allowed) << c.name;
  }

  // A pause that lapses while the network is down still ends; only the crawl waits.
  settings.setBool("crawlingPaused", true);
  settings.setDouble("crawlPauseTime", now - 7300);
  network(false);
  ASSERT_TRUE(test::eventually([&] { return !loop->isNetworkAvailable(); }));
  loop->runCycle();
  // A single resume, although two cases above also ended a pause: isCrawlingAllowed only clears
  // the setting, and the cycle resumes the providers. Slack has no account here and is not called.
  EXPECT_EQ(log.calls(), std::vector<std::string>{"Google:resume"});
  EXPECT_EQ(settings.getBool("crawlingPaused"), false);
  network(true);
  ASSERT_TRUE(test::eventually([&] { return loop->isNetworkAvailable(); }));
  loop->runCycle();
  EXPECT_EQ(count("Google:crawl"), 1);
}

TEST_F(CrawlerLoopTest, ControlEventsAreServedOneByOneInTheirOrder) {
  const Service google = link(1, "ann@example.com");
  const Service slack = link(3, "team");
  loop->start();

  postEvent<events::PauseCrawling>(hub, true);
  hub.post("pause_crawling", std::string("yes"));  // not a boolean: nothing
  postEvent<events::PauseCrawling>(hub, false);
  // Two removals before the first is served: both are served, each with its own account.
  postEvent<events::ServiceDeletion>(hub, google);
  postEvent<events::ServiceDeletion>(hub, slack);
  // Each source removal is bracketed by its own pause and resume of the provider, even when two
  // follow each other. Account removals are not.
  postEvent<events::SourceDeletion>(hub, {slack, 1});
  postEvent<events::SourceDeletion>(hub, {slack, 2});
  loop->waitForRequests();

  const std::string g = google.idText(), s = slack.idText();
  EXPECT_EQ(log.calls(), (std::vector<std::string>{
                             "Google:pause", "Slack:pause", "Google:resume", "Slack:resume",
                             "Google:removeAccount:" + g, "Slack:removeAccount:" + s, "Slack:pause",
                             "Slack:removeSource:" + s + ":1", "Slack:resume", "Slack:pause",
                             "Slack:removeSource:" + s + ":2", "Slack:resume"}));
}

TEST_F(CrawlerLoopTest, UpkeepRemindsOfTheFirstRunAndReleasesAnIdleChatModel) {
  auto reminders = makeEventReceiver<events::InvokeWindow>();
  hub.addObserver(reminders, reminders->eventName());
  const double day = 86'400;

  loop->runCycle();  // no account, never shown
  EXPECT_EQ(reminders->changeCount(), 1);
  EXPECT_EQ(reminders->payload(), "nux-window");
  // The clock stands still in this test, so ages are made by moving the stored time back. At 71
  // days no reminder is sent, at 73 days one is.
  settings.setDouble("nuxShownTime", clock->now() - 71 * day);
  loop->runCycle();
  EXPECT_EQ(reminders->changeCount(), 1);
  settings.setDouble("nuxShownTime", clock->now() - 73 * day);
  loop->runCycle();
  EXPECT_EQ(reminders->changeCount(), 2);
  EXPECT_EQ(eventsNamed("appActive").size(), 1u) << "once a day";

  const auto now = static_cast<std::int64_t>(clock->now());
  // An idle time of exactly 600 s keeps the model. At 601 s it is released, which shows as a timer
  // of 0.
  llm->setReleaseTimer(now - 600);
  loop->runCycle();
  EXPECT_EQ(llm->releaseTimer(), now - 600);
  llm->setReleaseTimer(now - 601);
  loop->runCycle();
  EXPECT_EQ(llm->releaseTimer(), 0);
}

TEST_F(CrawlerLoopTest, WithoutAHubNothingIsCrawledOrServed) {
  link(1, "ann@example.com");
  auto bare = makeLoop(nullptr);
  bare->start();
  postEvent<events::PauseCrawling>(hub, true);
  bare->runCycle();
  // Has to return without a hub too, or the test would hang here.
  bare->waitForRequests();
  EXPECT_TRUE(log.calls().empty());
}

}  // namespace
}  // namespace quillfern
