// The alert table: in-place updates, expiry, what the menu bar shows and its colour, clear
// requests, and alerts arriving through the hub from several threads at once, each applied in
// the order it was posted.
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/TaskQueue.h"
#include "sync/AlertCoding.h"
#include "sync/AlertManager.h"
#include "sync/AlertRaiser.h"
#include "sync/ProviderBase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Exercises an alert table grouped by origin, through direct calls and through events posted to a
// hub. The AlertManagerTest fixture gives the manager a manual clock and a task queue, so tests
// can move time and wait for reactions, while two receivers record table changes and the badge
// colour. Direct calls show in the table as soon as they return; posted events show only after the
// queue has run, so a test that posts must settle before it reads. The last test uses the
// manager's own queue instead and compares the table, round by round, with a model of what two
// threads last posted.
constexpr double kStart = 1'700'000'000.0;

// Every call draws a new random id, so two alerts of one type and origin can still be told apart.
// An expires of 0 means the alert does not run out with time. The badge follows the urgency; a low
// or informational alert needs it set by hand.
AlertDefinition alert(std::string origin, AlertType type, AlertUrgency urgency,
                      std::string text = "text", std::int64_t expires = 0) {
  AlertDefinition a;
  a.id = Uuid::random();
  a.type = type;
  a.urgency = urgency;
  a.originService = std::move(origin);
  a.alertText = std::move(text);
  a.expires = expires;
  a.badgeIcon = urgency == AlertUrgency::medium || urgency == AlertUrgency::high;
  return a;
}

class AlertManagerTest : public ::testing::Test {
 protected:
  // The receivers are declared last in the class, but default member initialisers run before this
  // body, so both exist when they are registered.
  AlertManagerTest() {
    hub_.addObserver(created_, created_->eventName());
    hub_.addObserver(badge_, badge_->eventName());
  }

  // Waits until every reaction scheduled so far (and any they schedule) has run.
  void settle() {
    for (int i = 0; i < 3; ++i) queue_.waitIdle();
  }

  // Searches a copy of the table, so callers may change the manager while looping over the result.
  // An origin that is not in the table gives an empty list, the same as one without alerts.
  std::vector<AlertDefinition> listOf(const std::string& origin) {
    auto table = manager_->alertObjects();
    auto it = table.find(origin);
    return it == table.end() ? std::vector<AlertDefinition>{} : it->second;
  }

  QuillfernNotificationCenter hub_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  TaskQueue queue_{"alert reactions"};
  // Declared after the hub, clock and queue because it uses all three: members are built in this
  // order and destroyed in reverse. The last argument sends the manager's reactions to queue_,
  // which is what settle() waits on.
  std::shared_ptr<AlertManager> manager_ = AlertManager::create(
      {&hub_, clock_, nullptr, [this](Task task) { queue_.post(std::move(task)); }});
  std::shared_ptr<AlertCreationResponseObserver> created_ =
      std::make_shared<AlertCreationResponseObserver>();
  std::shared_ptr<EventReceiver<events::BadgeMenubarIcon>> badge_ =
      makeEventReceiver<events::BadgeMenubarIcon>();
};

TEST_F(AlertManagerTest, ASecondAlertOfOneTypeUpdatesTheFirstInPlace) {
  auto first = alert("ACCOUNT", AlertType::networkError, AlertUrgency::low,
                     "Network error reading from Google", 120);
  manager_->addAlert(first);
  manager_->markAlertSeen(first.id);
  clock_->advance(30);
  auto second = alert("ACCOUNT", AlertType::networkError, AlertUrgency::high, "Second", 600);
  second.clickTarget = "account-window";
  manager_->addAlert(second);

  auto list = listOf("ACCOUNT");
  ASSERT_EQ(list.size(), 1u);
  const auto& stored = list[0];
  // An update keeps the first alert's id, seen count, lifetime and creation time, so the 600 of
  // the second alert is dropped and 120 stays. Text, urgency, badge and click target come from the
  // second, and lastUpdate moves to 30 seconds after the start.
  EXPECT_EQ(stored.id, first.id);
  EXPECT_EQ(stored.seen, 1);
  EXPECT_EQ(stored.expires, 120);
  EXPECT_EQ(stored.ctime, kStart);
  EXPECT_EQ(stored.alertText, "Second");
  EXPECT_EQ(stored.urgency, AlertUrgency::high);
  EXPECT_TRUE(stored.badgeIcon);
  EXPECT_EQ(stored.clickTarget, "account-window");
  EXPECT_EQ(stored.lastUpdate, kStart + 30);
  // Two adds make two changes; marking the alert seen in between announces nothing.
  EXPECT_EQ(created_->changeCount(), 2);
  EXPECT_EQ(created_->payload(), "ACCOUNT");
  EXPECT_EQ(badge_->payload(), "red");

  // Seen once and raised again: the next tidy-up removes it, but never user-action or wip.
  manager_->addAlert(alert("ACCOUNT", AlertType::userActionNeeded, AlertUrgency::high));
  manager_->addAlert(alert("ACCOUNT", AlertType::wip, AlertUrgency::informational));
  // This marks all three alerts, the network error for the second time. The other two are seen as
  // well by now, so it is their type that keeps them in the table.
  for (const auto& a : listOf("ACCOUNT")) manager_->markAlertSeen(a.id);
  manager_->clearSeenAlerts();
  std::set<AlertType> left;
  for (const auto& a : listOf("ACCOUNT")) left.insert(a.type);
  EXPECT_EQ(left, (std::set<AlertType>{AlertType::userActionNeeded, AlertType::wip}));
}

TEST_F(AlertManagerTest, AlertsExpireWhenWholeSecondsReachTheirLifetime) {
  manager_->addAlert(alert("A", AlertType::networkError, AlertUrgency::low, "t", 120));
  manager_->addAlert(alert("A", AlertType::userActionNeeded, AlertUrgency::high, "t", 0));
  const auto before = created_->changeCount();

  // 119 whole seconds have passed, one short of the lifetime of 120, so nothing goes and no change
  // is announced. The next 0.1 completes the 120th second.
  clock_->advance(119.9);
  manager_->expireAlerts();
  EXPECT_EQ(listOf("A").size(), 2u);
  EXPECT_EQ(created_->changeCount(), before);

  clock_->advance(0.1);
  manager_->expireAlerts();
  ASSERT_EQ(listOf("A").size(), 1u);
  EXPECT_EQ(listOf("A")[0].type, AlertType::userActionNeeded);
  EXPECT_EQ(created_->changeCount(), before + 1);
  EXPECT_EQ(created_->payload(), "");

  // Ten million seconds later the alert with lifetime 0 is still there.
  clock_->advance(1e7);
  manager_->expireAlerts();
  EXPECT_EQ(listOf("A").size(), 1u);
}

// Levels are taken from the most urgent down, each one whole, until more than three alerts are
// shown. Two high and two medium make four, so the low one is left out; five low alerts form a
// single level and all appear.
TEST_F(AlertManagerTest, ActiveAlertsTakeWholeUrgencyLevelsUntilMoreThanThree) {
  using U = AlertUrgency;
  using T = AlertType;
  const struct {
    const char* name;
    std::vector<AlertDefinition> alerts;
    std::vector<U> shown;  // urgencies of the result, sorted
    // The most urgent alert shown decides: red when there is a high one, even beside medium ones,
    // orange when medium is the top, and blue for a low alert that carries a badge.
    std::string colour;
  } kCases[] = {
      {"five low alerts",
       {alert("1", T::networkError, U::low), alert("2", T::networkError, U::low),
        alert("3", T::networkError, U::low), alert("4", T::networkError, U::low),
        alert("5", T::networkError, U::low)},
       {U::low, U::low, U::low, U::low, U::low},
       ""},
      {"high and medium make four; low is left out",
       {alert("1", T::networkError, U::high), alert("2", T::readFailure, U::high),
        alert("3", T::networkError, U::medium), alert("4", T::readFailure, U::medium),
        alert("5", T::networkError, U::low)},
       {U::medium, U::medium, U::high, U::high},
       "red"},
      {"user action and informational",
       {alert("1", T::userActionNeeded, U::medium), alert("2", T::actionDone, U::informational)},
       {U::informational, U::medium},
       "orange"},
      {"a low alert with a badge",
       {[] {
         auto a = alert("1", T::networkError, U::low);
         a.badgeIcon = true;
         return a;
       }()},
       {U::low},
       "blue"},
      {"nothing", {}, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case keeps alerts of earlier cases out. Its scheduler drops every
    // task, so the alerts have to reach the table within addAlert itself.
    auto manager = AlertManager::create({&hub_, clock_, nullptr, [](Task) {}});
    for (const auto& a : c.alerts) manager->addAlert(a);
    auto shown = manager->activeAlerts();
    std::vector<U> urgencies;
    for (const auto& a : shown) urgencies.push_back(a.urgency);
    // Sorted by enum value, lowest urgency first, to match the table; the order in which
    // activeAlerts returns them is not checked.
    std::sort(urgencies.begin(), urgencies.end());
    EXPECT_EQ(urgencies, c.shown);
    // The colour is checked both as last posted to the hub and as computed directly from the shown
    // list.
    EXPECT_EQ(badge_->payload(), c.colour);
    EXPECT_EQ(AlertManager::badgeColor(shown), c.colour);
  }
}

TEST_F(AlertManagerTest, AClearRequestRemovesOnlyThatTypeOfThatOrigin) {
  manager_->addAlert(alert("Google", AlertType::wip, AlertUrgency::informational));
  manager_->addAlert(alert("Google", AlertType::networkError, AlertUrgency::low));
  manager_->addAlert(alert("Local", AlertType::wip, AlertUrgency::informational));
  const auto before = created_->changeCount();

  manager_->clearAlerts(AlertType::wip, "Google");
  ASSERT_EQ(listOf("Google").size(), 1u);
  EXPECT_EQ(listOf("Google")[0].type, AlertType::networkError);
  EXPECT_EQ(listOf("Local").size(), 1u);
  EXPECT_EQ(created_->changeCount(), before + 1);
  EXPECT_EQ(created_->payload(), "");

  // Neither call finds anything to remove: the first type is already gone and the second origin
  // never existed. A clear without effect must not announce a change.
  manager_->clearAlerts(AlertType::wip, "Google");
  manager_->clearAlerts(AlertType::wip, "nobody");
  EXPECT_EQ(created_->changeCount(), before + 1);
}

TEST_F(AlertManagerTest, EventsReachTheTableOnItsQueue) {
  auto raised =
      alert("Dropbox", AlertType::wip, AlertUrgency::informational, "Service paused", 120);
  // Posting only schedules the work on queue_, so the table may be read only after settle().
  postEvent<events::NewAlert>(hub_, raised);
  settle();
  ASSERT_EQ(listOf("Dropbox").size(), 1u);
  EXPECT_EQ(listOf("Dropbox")[0].alertText, "Service paused");

  postEvent<events::ClearAlerts>(hub_, {AlertType::wip, "Dropbox"});
  settle();
  EXPECT_TRUE(listOf("Dropbox").empty());
}

TEST_F(AlertManagerTest, AlertsFromFourThreadsLeaveAConsistentTable) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  const AlertType kTypes[] = {AlertType::wip, AlertType::readFailure, AlertType::networkError,
                              AlertType::actionDone};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Five origins and four types give 20 slots, and 300 steps take each thread through every
        // slot 15 times. The threads therefore keep updating one another's alerts, which is where
        // a duplicate type could slip in.
        auto a = alert("origin-" + std::to_string(i % 5), kTypes[(i + t) % 4],
                       static_cast<AlertUrgency>(1 + i % 4),
                       "thread " + std::to_string(t) + " alert " + std::to_string(i), 60);
        postEvent<events::NewAlert>(hub_, a);
        // Six times per thread, at steps 0, 50 and so on up to 250, the alert just posted is
        // cleared again, so removals mix with the updates.
        if (i % 50 == 0) postEvent<events::ClearAlerts>(hub_, {a.type, a.originService});
      }
    });
  }
  // The menu bar reads and tidies meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      for (const auto& a : manager_->activeAlerts()) manager_->markAlertSeen(a.id);
      manager_->expireAlerts();
    }
  });
  // All posting ends with these joins. Settling earlier could leave events that arrive after the
  // wait.
  for (auto& thread : threads) thread.join();
  settle();

  for (const auto& [origin, list] : manager_->alertObjects()) {
    std::set<AlertType> types;
    for (const auto& a : list) {
      EXPECT_EQ(a.originService, origin);
      EXPECT_TRUE(a.ctime && a.lastUpdate);
      // insert reports false in second when the type was already in the set, meaning two entries
      // where an update in place was due.
      EXPECT_TRUE(types.insert(a.type).second) << "two alerts of one type in " << origin;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(a.alertText.rfind("thread ", 0), 0u) << a.alertText;
    }
  }
  // The newest alert is never left unapplied.
  auto final = alert("final", AlertType::actionDone, AlertUrgency::low, "last one");
  postEvent<events::NewAlert>(hub_, final);
  settle();
  ASSERT_EQ(listOf("final").size(), 1u);
  // No thread used this origin, so the alert is a new entry and keeps its own id; an update in
  // place would have kept an older one.
  EXPECT_EQ(listOf("final")[0].id, final.id);
}

// A provider with nothing to crawl: only its pause, its resume and their notice.
class PausingProvider : public ProviderBase {
 public:
  PausingProvider(std::string name, Environment env) : ProviderBase(std::move(name), env) {}
  void addAccount(const Uuid&, const std::vector<std::int64_t>&) override {}
  void removeAccount(const Uuid&) override {}

 protected:
  void crawlPass() override {}
};

// Two providers, each driven by a thread of its own: pauses and resumes (the "Service paused"
// notice and its clear) and an alert raised, raised again with a new text and cleared for one
// of its accounts, in a random order each round, while the menu bar reads the table. After
// every round the table holds exactly what the last posts of each thread left.
TEST(AlertOrderTest, EveryRoundEndsAsTheLastPostsLeftIt) {
  constexpr int kRounds = 200;
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  QuillfernNotificationCenter hub;
  auto clock = std::make_shared<ManualClock>(kStart);
  AlertRaiser raiser(settings, hub, clock);
  // The process's own queue for alert events, as the application has it.
  auto manager = AlertManager::create({&hub, clock, nullptr, {}});

  // The expected end state for one provider and its account. During a round only that side's
  // thread touches it, and the main thread reads it after the join, so it needs no lock.
  struct Side {
    std::unique_ptr<PausingProvider> provider;
    std::string account = Uuid::random().toString();
    bool paused = false;                 // as last posted
    std::optional<std::string> problem;  // the text last raised, or nothing after a clear
  };
  // The environments carry the addresses of hub and raiser, so the sides are declared after both
  // and destroyed before them. Their state carries over between rounds, as the table does: a round
  // that neither pauses nor resumes must leave the notice as it was.
  Side sides[2];
  sides[0].provider = std::make_unique<PausingProvider>(
      "Dropbox", ProviderBase::Environment{&hub, &raiser, clock, settings});
  sides[1].provider = std::make_unique<PausingProvider>(
      "Box", ProviderBase::Environment{&hub, &raiser, clock, settings});

  // Makes one to six random posts for one side and notes after each what the table should finally
  // hold. The notes follow posting order, so they match the table only if events are applied in
  // that same order.
  const auto drive = [&](Side& side, int round, int seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const int steps = 1 + static_cast<int>(random() % 6);
    for (int step = 0; step < steps; ++step) {
      switch (random() % 4) {
        case 0:
          side.provider->pauseCrawling();
          side.paused = true;
          break;
        case 1:
          side.provider->resumeCrawling();
          side.paused = false;
          break;
        case 2: {
          // Round and step make each text of a side unique, for example "Read failure 12.3", so an
          // older text left in the table is recognised as wrong.
          const std::string text =
              "Read failure " + std::to_string(round) + "." + std::to_string(step);
          raiser.raiseServiceAlert(side.account, text, AlertType::readFailure, AlertUrgency::low,
                                   0);
          side.problem = text;
          break;
        }
        default:
          postEvent<events::ClearAlerts>(hub, {AlertType::readFailure, side.account});
          side.problem.reset();
      }
    }
  };

  // Returns a copy of the alert, or nothing when the origin or the type is absent.
  const auto find = [](const AlertManager::AlertTable& table, const std::string& origin,
                       AlertType type) -> std::optional<AlertDefinition> {
    auto list = table.find(origin);
    if (list == table.end()) return std::nullopt;
    for (const auto& a : list->second)
      if (a.type == type) return a;
    return std::nullopt;
  };

  std::atomic<bool> reading{true};
  std::thread menubar([&] {
    while (reading) {
      for (const auto& [origin, list] : manager->alertObjects())
        for (const auto& a : list) EXPECT_EQ(a.originService, origin);
      // Marking changes only the seen state, and nothing here calls clearSeenAlerts, so this
      // reader cannot remove an alert the rounds expect.
      for (const auto& a : manager->activeAlerts()) manager->markAlertSeen(a.id);
    }
  });

  int wrongRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Holds both threads until each has arrived, so that their posts overlap. A latch counts down
    // only once, hence a new one per round.
    std::latch start(2);
    std::thread first([&] {
      start.arrive_and_wait();
      // Round 3 uses seeds 6 and 7, so no two drives share a seed, and a rerun repeats the same
      // steps even though the threads interleave differently.
      drive(sides[0], round, 2 * round);
    });
    std::thread second([&] {
      start.arrive_and_wait();
      drive(sides[1], round, 2 * round + 1);
    });
    first.join();
    second.join();
    // Both threads are joined first, so everything they posted is already handed over when this
    // wait begins. Waiting before the joins could miss late posts.
    manager->waitUntilApplied();

    const auto table = manager->alertObjects();
    bool right = true;
    for (const auto& side : sides) {
      // The pause notice is filed under the provider's name, the read failure under the account
      // id, so each side owns two separate origins.
      const auto notice = find(table, side.provider->providerName(), AlertType::wip);
      const auto problem = find(table, side.account, AlertType::readFailure);
      // The presence checks come before the text checks, so the expected text is dereferenced only
      // when both sides of the comparison hold one.
      right = right && notice.has_value() == side.paused &&
              (!notice || notice->alertText == "Service paused") &&
              problem.has_value() == side.problem.has_value() &&
              (!problem || problem->alertText == *side.problem);
    }
    // Mismatches are counted, not asserted: an ASSERT would return while menubar is still
    // joinable, and destroying a joinable thread ends the process.
    if (!right) ++wrongRounds;
  }
  // The reader loops until this flag falls, so it must be cleared before the join.
  reading = false;
  menubar.join();
  EXPECT_EQ(wrongRounds, 0) << "of " << kRounds << " rounds";
}

}  // namespace
}  // namespace quillfern
