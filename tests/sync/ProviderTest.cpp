// The shared part of every provider, through a small provider that writes one crawl-state row
// per item into a real database: pause and resume, the pass behind the pause, removals racing a
// running pass, the new-account wait and the sign-in receivers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/TaskQueue.h"
#include "storage/SqlStore.h"
#include "sync/AlertManager.h"
#include "sync/ProviderBase.h"
#include "sync/SignInReceivers.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Drives the provider base through a provider whose pass writes kItems rows for each of two
// accounts into an on-disk store. Hooks before a write and before a delete let a test park one
// thread at a chosen point, start a rival call, wait until that call shows itself, and then let
// go, so the overlap is forced. Results are read back from row counts, the pause flag and two
// receivers registered on the hub. Time is a manual clock that moves only when a test moves it.
// The last test needs no provider: it posts straight to the sign-in receivers.
constexpr double kStart = 1'700'000'000.0;
constexpr int kItems = 6;

// A gate the test opens: the pass blocks in it at the item the test chose.
class Stop {
 public:
  // Waiting gives up the mutex, so waitArrived() and release() can get in while the caller is
  // parked here. released_ is never reset: once the gate is open, a later arrival passes straight
  // through.
  void arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // The flag is kept, so this returns at once when the pass got to the gate first; a bare
  // notification would be lost in that case.
  void waitArrived() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

class RowProvider : public ProviderBase {
 public:
  // A pauseLifetime of 0 gives a notice whose expires is 0, while 120 gives one that leaves the
  // alert table 120 seconds later.
  RowProvider(std::shared_ptr<SqlStore> store, std::vector<Uuid> accounts, Environment env,
              std::int64_t pauseLifetime = 0)
      : ProviderBase("Google", std::move(env)),
        store_(std::move(store)),
        accounts_(std::move(accounts)),
        pauseLifetime_(pauseLifetime) {}

  // Runs on the crawling thread after the stop checks and before the upsert. A hook that blocks
  // here therefore holds a write already decided on, which still lands even if a pause is set
  // meanwhile.
  std::function<void(const std::string& account, int item)> beforeWrite;
  // Runs inside the removal's callback, just before the delete, so a hook sees the rows as the
  // removal found them.
  std::function<void()> whileDeleting;

  void pauseCrawling() override { pauseWithNotice(pauseLifetime_); }
  void addAccount(const Uuid&, const std::vector<std::int64_t>&) override {}
  // The source -1 takes the account's rows whatever their source: the pass writes source 1, and
  // the tests expect none left after this call.
  void removeAccount(const Uuid& id) override { remove(id, -1); }
  void removeSource(const Uuid& id, std::int64_t source) override { remove(id, source); }

  using ProviderBase::removalsUnderWay;

  // Counts what the database holds now rather than what was written, so deletions show and a
  // repeated upsert of the same item does not add up.
  int rows(const Uuid& account) {
    return static_cast<int>(
        store_->queryStrings("SELECT id FROM GoogleFile WHERE account = ?", {account.toString()})
            .size());
  }

 protected:
  // Stops are noticed only between items, never in the middle of one. A return from the item loop
  // leaves the account unstamped, so it stays due and the next pass starts it again from item 0.
  void crawlPass() override {
    for (const auto& id : accounts_) {
      if (shouldStop()) return;
      const std::string account = id.toString();
      beginAccountPass();
      if (!syncCrawler().isCrawlDue("doc", account)) continue;
      for (int item = 0; item < kItems; ++item) {
        if (shouldStop() || newAccountArrived()) return;
        if (beforeWrite) beforeWrite(account, item);
        GoogleFileEntry entry;
        // Both accounts use the same ids, file-0 to file-5; rows are still kept apart, as each
        // account is expected to reach six.
        entry.id = "file-" + std::to_string(item);
        entry.account = account;
        entry.name = entry.id;
        entry.source = 1;
        entry.status = 2;
        store_->upsertGoogleFile(entry);
      }
      // Reached only when all the items are written. Stamping earlier would make an interrupted
      // account look finished, and the next pass would skip it.
      syncCrawler().stamp("doc", account);
    }
  }

 private:
  // The delete belongs inside the callback: by then the pause is set and the running pass is over,
  // so no late upsert can put a row back.
  void remove(const Uuid& id, std::int64_t source) {
    removeWhilePaused([&] {
      if (whileDeleting) whileDeleting();
      store_->deleteGoogleAccountItems(id.toString(), source);
    });
  }

  std::shared_ptr<SqlStore> store_;
  std::vector<Uuid> accounts_;
  std::int64_t pauseLifetime_;
};

class ProviderTest : public ::testing::Test {
 protected:
  // Registered before a test body makes its provider, so the counts start at zero and include the
  // first notice.
  ProviderTest() {
    hub_.addObserver(newAlerts_, newAlerts_->eventName());
    hub_.addObserver(clears_, clears_->eventName());
  }

  std::unique_ptr<RowProvider> makeProvider(std::int64_t pauseLifetime = 0) {
    return std::make_unique<RowProvider>(
        store_, std::vector<Uuid>{a_, b_},
        ProviderBase::Environment{&hub_, &raiser_, clock_, settings_}, pauseLifetime);
  }

  // Members are destroyed in reverse order, so the folder outlives the settings and the fixture's
  // hold on the store, whose files lie in it.
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  // Built from settings_, hub_ and clock_, so it has to stay declared after them.
  AlertRaiser raiser_{settings_, hub_, clock_};
  std::shared_ptr<SqlStore> store_ = *SqlStore::open(dir_ / "quillfern.db");
  Uuid a_ = Uuid::random();
  Uuid b_ = Uuid::random();
  std::shared_ptr<EventReceiver<events::NewAlert>> newAlerts_ =
      makeEventReceiver<events::NewAlert>();
  std::shared_ptr<EventReceiver<events::ClearAlerts>> clears_ =
      makeEventReceiver<events::ClearAlerts>();
};

TEST_F(ProviderTest, PauseAndResumeAreIdempotentAndAPausedCrawlDoesNothing) {
  auto provider = makeProvider();
  EXPECT_EQ(provider->providerName(), "Google");
  provider->resumeCrawling();  // not paused: nothing posted
  EXPECT_EQ(clears_->changeCount(), 0);

  provider->pauseCrawling();
  provider->pauseCrawling();
  ASSERT_EQ(newAlerts_->changeCount(), 1);
  const auto notice = newAlerts_->payload();
  EXPECT_EQ(notice.originService, "Google");
  EXPECT_EQ(notice.alertText, "Service paused");
  EXPECT_EQ(notice.type, AlertType::wip);
  EXPECT_EQ(notice.urgency, AlertUrgency::informational);
  EXPECT_EQ(notice.expires, 0);

  provider->crawl();
  EXPECT_EQ(provider->rows(a_) + provider->rows(b_), 0);
  // The skipped crawl must not stamp either; with a stamp, the crawl after the resume would find
  // the accounts not due and write nothing.
  EXPECT_TRUE(provider->syncCrawler().doc.empty());

  provider->resumeCrawling();
  provider->resumeCrawling();
  ASSERT_EQ(clears_->changeCount(), 1);
  EXPECT_EQ(clears_->payload(), (AlertClear{AlertType::wip, "Google"}));

  provider->crawl();
  EXPECT_EQ(provider->rows(a_), kItems);
  EXPECT_EQ(provider->rows(b_), kItems);
  EXPECT_EQ(provider->syncCrawler().doc.size(), 2u);
}

// The pass is parked at item 3 with items 0 to 2 written. The removal sets the pause and waits;
// once released, the pass writes item 3, sees the stop before item 4 and returns. The delete then
// finds four rows and leaves none.
TEST_F(ProviderTest, ARemovalDuringACrawlLeavesNoRows) {
  auto provider = makeProvider();
  Stop stop;
  bool writtenAfterRemovalBegan = false;
  provider->beforeWrite = [&](const std::string& account, int item) {
    if (account != a_.toString() || item != 3) return;
    stop.arrive();
    // The removal has begun; this write is the one a fixed wait could let through late.
    writtenAfterRemovalBegan = provider->isPaused();
  };
  bool passOverWhenDeleting = false;
  // Four rows prove that the held write landed before the delete began; a removal that did not
  // wait would find three.
  provider->whileDeleting = [&] { passOverWhenDeleting = provider->rows(a_) == 4; };

  std::jthread crawler([&] { provider->crawl(); });
  stop.waitArrived();
  auto removal = std::async(std::launch::async, [&] { provider->removeAccount(a_); });
  // The removal stops new work at once, then waits for the pass.
  while (!provider->isPaused()) std::this_thread::yield();
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before get(): the removal waits for the pass and the pass waits for this gate, so
  // the other order would hang.
  stop.release();
  removal.get();
  crawler.join();

  EXPECT_TRUE(writtenAfterRemovalBegan);
  EXPECT_TRUE(passOverWhenDeleting);
  EXPECT_EQ(provider->rows(a_), 0);
  EXPECT_EQ(provider->rows(b_), 0);  // the pass stopped before reaching it
  EXPECT_FALSE(provider->isPaused());
  ASSERT_EQ(clears_->changeCount(), 1);
  EXPECT_EQ(clears_->payload(), (AlertClear{AlertType::wip, "Google"}));
}

TEST_F(ProviderTest, TwoRemovalsInQuickSuccessionBothHappen) {
  auto provider = makeProvider();
  provider->crawl();
  ASSERT_EQ(provider->rows(a_) + provider->rows(b_), 2 * kItems);
  // The first crawl stamped both accounts and the clock has not moved. Without dropping the stamps
  // the new pass would skip them, never reach the gate, and leave waitArrived() waiting for good.
  for (const auto& id : {a_, b_}) provider->syncCrawler().doc.erase(id.toString());

  Stop stop;
  provider->beforeWrite = [&](const std::string&, int item) {
    if (item == 1) stop.arrive();
  };
  std::jthread crawler([&] { provider->crawl(); });
  stop.waitArrived();
  auto removalA = std::async(std::launch::async, [&] { provider->removeAccount(a_); });
  auto removalB = std::async(std::launch::async, [&] { provider->removeAccount(b_); });
  // Both wait for the parked pass, so they overlap.
  while (provider->removalsUnderWay() < 2) std::this_thread::yield();
  stop.release();
  removalA.get();
  removalB.get();
  crawler.join();

  EXPECT_EQ(provider->rows(a_), 0);
  EXPECT_EQ(provider->rows(b_), 0);
  EXPECT_FALSE(provider->isPaused());
  EXPECT_EQ(clears_->changeCount(), 1);  // the last removal lifts the pause once

  provider->beforeWrite = nullptr;
  provider->crawl();  // crawling goes on afterwards
  // The interrupted pass returned before stamping this account, so it is still due although the
  // clock stands still.
  EXPECT_EQ(provider->rows(a_), kItems);
}

TEST_F(ProviderTest, ARemovalWhileTheUserPausedLeavesThePauseAndItsNotice) {
  auto provider = makeProvider();
  provider->crawl();
  provider->pauseCrawling();
  // Source 1 is the one the pass gives its rows, so this empties the account just as a full
  // removal would.
  provider->removeSource(a_, 1);
  EXPECT_EQ(provider->rows(a_), 0);
  EXPECT_EQ(provider->rows(b_), kItems);
  EXPECT_TRUE(provider->isPaused());
  // The removal ends without a clear, because the user's own pause still stands.
  EXPECT_EQ(clears_->changeCount(), 0);

  // A pause asked for while a removal holds the flag outlasts the removal.
  Stop stop;
  provider->resumeCrawling();
  provider->whileDeleting = [&] { stop.arrive(); };
  std::jthread removal([&] { provider->removeAccount(b_); });
  stop.waitArrived();
  const auto alertsBefore = newAlerts_->changeCount();
  // Has to return while the removal is parked in its delete; if it waited for the removal it would
  // hang, as the release comes afterwards. The flag is already set by then, yet the user's pause
  // still posts its own notice.
  provider->pauseCrawling();
  EXPECT_EQ(newAlerts_->changeCount(), alertsBefore + 1);
  stop.release();
  removal.join();
  EXPECT_TRUE(provider->isPaused());
}

TEST_F(ProviderTest, ThePauseNoticeWithALifetimeLeavesTheTableWhileStillPaused) {
  // Declared before the manager, whose executor holds a reference to it, so that it is destroyed
  // after the manager.
  TaskQueue queue("alerts");
  auto manager =
      AlertManager::create({&hub_, clock_, nullptr, [&](Task t) { queue.post(std::move(t)); }});
  auto provider = makeProvider(120);
  provider->pauseCrawling();
  // The manager hands its work to the queue, so the table is sure to hold the notice only once the
  // queue has run dry.
  queue.waitIdle();
  ASSERT_EQ(manager->alertObjects()["Google"].size(), 1u);
  clock_->advance(119);
  manager->expireAlerts();
  EXPECT_EQ(manager->alertObjects()["Google"].size(), 1u);
  // This makes exactly 120 seconds: the notice is still there at 119 and gone when its lifetime is
  // reached, not one second later.
  clock_->advance(1);
  manager->expireAlerts();
  EXPECT_TRUE(manager->alertObjects()["Google"].empty());
  EXPECT_TRUE(provider->isPaused());
}

TEST_F(ProviderTest, ASignInDuringAPassEndsItAndEveryCallbackIsStamped) {
  auto provider = makeProvider();
  auto other = makeProvider();
  EXPECT_EQ(provider->lastNewAccountAddTime(), 0);

  // The hook runs after the check for item 2, so that item is still written and the check before
  // item 3 ends the pass, giving three rows. The clock moves first, so the sign-in is stamped one
  // second after the crawl's start.
  provider->beforeWrite = [&](const std::string&, int item) {
    if (item != 2) return;
    clock_->advance(1);
    postEvent<events::NewAccountAuthCallback>(hub_, 1);
  };
  provider->crawl();
  EXPECT_EQ(provider->rows(a_), 3);  // items 0 to 2, then the pass made way
  EXPECT_EQ(provider->rows(b_), 0);
  EXPECT_TRUE(provider->syncCrawler().isCrawlDue("doc", a_.toString()));
  EXPECT_EQ(provider->lastNewAccountAddTime(), static_cast<std::int64_t>(kStart) + 1);
  EXPECT_EQ(provider->crawlStartTime(), static_cast<std::int64_t>(kStart));

  // Each event re-arms the wait: later ones stamp again, for every provider.
  clock_->set(kStart + 500);
  postEvent<events::NewAccountAuthCallback>(hub_, 1);
  clock_->set(kStart + 900);
  postEvent<events::NewAccountAuthCallback>(hub_, 1);
  hub_.post("new_account_auth_callback", 1);  // an int payload: not the event's type
  EXPECT_EQ(provider->lastNewAccountAddTime(), static_cast<std::int64_t>(kStart) + 900);
  EXPECT_EQ(other->lastNewAccountAddTime(), static_cast<std::int64_t>(kStart) + 900);

  // A provider gone leaves its waits harmless.
  other.reset();
  postEvent<events::NewAccountAuthCallback>(hub_, 1);
}

// Each receiver starts with a true outcome, takes posts under its own event name and keeps the
// latest boolean. Its changed flag flips with each accepted post, so it tells odd from even, not
// whether something came.
TEST(SignInReceivers, AcceptBooleansOnlyAndFlipOnEachPost) {
  QuillfernNotificationCenter hub;
  auto local = std::make_shared<LocalPathSelectionEvent>();
  auto microsoft = std::make_shared<MicrosoftAuthFinishedEvent>();
  auto teams = std::make_shared<TeamsAuthFinishedEvent>();
  hub.addObserver(local, local->eventName());
  hub.addObserver(microsoft, microsoft->eventName());
  hub.addObserver(teams, teams->eventName());
  EXPECT_TRUE(local->selectionState() && microsoft->selectionState() && teams->selectionState());

  bool seenAtChange = true;
  microsoft->onChange([&] { seenAtChange = microsoft->selectionState(); });
  postEvent<events::MsAuthFinished>(hub, false);
  EXPECT_TRUE(microsoft->stateChanged());
  EXPECT_FALSE(microsoft->selectionState());
  EXPECT_FALSE(seenAtChange);  // the outcome is stored before the change is announced

  // Neither a string that reads "true" nor a post without a payload counts as an outcome.
  hub.post("local_path_selection", std::string("true"));
  hub.post("local_path_selection");
  EXPECT_FALSE(local->stateChanged());
  postEvent<events::LocalPathSelection>(hub, false);
  postEvent<events::LocalPathSelection>(hub, true);
  EXPECT_FALSE(local->stateChanged());  // flipped twice
  EXPECT_TRUE(local->selectionState());
  EXPECT_EQ(teams->changeCount(), 0);
}

}  // namespace
}  // namespace quillfern
