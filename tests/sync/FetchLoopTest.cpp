// The shared fetch loop, listing walk and request wait, on scripted sources and a real HTTP
// server: the failing-item rule, the page-token rules, and a wait that a stop cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/CurlSession.h"
#include "sync/FetchLoop.h"
#include "sync/PagedListing.h"
#include "sync/ReplyFault.h"
#include "sync/RequestAndWait.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern {
namespace {

// Pending items in order, each answering with its scripted outcomes in turn (the last
// repeats); `unreadable` and `fetchedOrder` record what the loop did.
struct ScriptedSource {
  explicit ScriptedSource(std::vector<std::string> items,
                          std::map<std::string, std::deque<FetchOutcome>> scripted = {})
      : pending(std::move(items)), outcomes(std::move(scripted)) {}

  std::vector<std::string> pending;
  std::map<std::string, std::deque<FetchOutcome>> outcomes;
  std::vector<std::string> unreadable;
  std::vector<std::string> fetchedOrder;
  std::set<std::string> stuck;  // reported fetched, yet left pending

  FetchLoop::Source source() {
    FetchLoop::Source s;
    s.key = "Test:A:mail";
    s.nextPending = [this](const std::unordered_set<std::string>& tried) {
      for (const auto& id : pending)
        if (!tried.contains(id)) return std::optional<std::string>(id);
      return std::optional<std::string>();
    };
    s.fetch = [this](const std::string& id) {
      fetchedOrder.push_back(id);
      auto& list = outcomes[id];
      const FetchOutcome o = list.empty() ? FetchOutcome::fetched : list.front();
      if (list.size() > 1) list.pop_front();
      if (o == FetchOutcome::fetched && !stuck.contains(id)) std::erase(pending, id);
      return o;
    };
    s.markUnreadable = [this](const std::string& id) {
      unreadable.push_back(id);
      std::erase(pending, id);
    };
    s.stillPending = [this](const std::string& id) {
      return std::find(pending.begin(), pending.end(), id) != pending.end();
    };
    return s;
  }
};

TEST(FetchLoop, AFailingItemIsPassedOverAndTheRestAreFetched) {
  using enum FetchOutcome;
  const struct {
    const char* name;
    std::map<std::string, std::deque<FetchOutcome>> outcomes;
    FetchLoopEnd end;
    std::vector<std::string> order;
    std::vector<std::string> left;
  } kCases[] = {
      {"all fetched", {}, FetchLoopEnd::complete, {"a", "b", "c", "d"}, {}},
      {"a 500 and a 401 are passed over",
       {{"a", {failed}}, {"b", {unauthorized}}},
       FetchLoopEnd::incomplete,
       {"a", "b", "c", "d"},
       {"a", "b"}},
      {"three failures in a row end the source",
       {{"a", {failed}}, {"b", {unauthorized}}, {"c", {failed}}},
       FetchLoopEnd::incomplete,
       {"a", "b", "c"},
       {"a", "b", "c", "d"}},
      {"a success between failures keeps going",
       {{"a", {failed}}, {"b", {failed}}, {"d", {failed}}},
       FetchLoopEnd::incomplete,
       {"a", "b", "c", "d"},
       {"a", "b", "d"}},
      {"a fetch that stops ends the source",
       {{"b", {stop}}},
       FetchLoopEnd::stopped,
       {"a", "b"},
       {"b", "c", "d"}},
      {"a transient fault ends the pass at once",
       {{"b", {transient}}},
       FetchLoopEnd::incomplete,
       {"a", "b"},
       {"b", "c", "d"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource s{{"a", "b", "c", "d"}, c.outcomes};
    FetchLoop loop;
    EXPECT_EQ(loop.run(s.source()), c.end);
    EXPECT_EQ(s.fetchedOrder, c.order);
    EXPECT_EQ(s.pending, c.left);
    EXPECT_TRUE(s.unreadable.empty());
  }
}

TEST(FetchLoop, AnItemFailingInThreePassesIsMarkedUnreadableButNeverForItsToken) {
  ScriptedSource s{{"bad", "token", "good"},
                   {{"bad", {FetchOutcome::failed}}, {"token", {FetchOutcome::unauthorized}}}};
  FetchLoop loop;
  const auto source = s.source();
  EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_EQ(loop.failingPasses(source.key, "bad"), 1);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_TRUE(s.unreadable.empty());
  EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_EQ(s.unreadable, std::vector<std::string>{"bad"});
  EXPECT_EQ(loop.failingPasses(source.key, "bad"), 0);
  for (int pass = 0; pass < 5; ++pass) loop.run(source);
  EXPECT_EQ(s.unreadable, std::vector<std::string>{"bad"});
  EXPECT_EQ(s.pending, std::vector<std::string>{"token"});
  EXPECT_EQ(loop.failingPasses(source.key, "token"), 0);
}

TEST(FetchLoop, TransientFaultsNeverCountTowardUnreadable) {
  ScriptedSource s{{"busy", "after"}, {{"busy", {FetchOutcome::transient}}}};
  FetchLoop loop;
  const auto source = s.source();
  for (int pass = 0; pass < 10; ++pass) EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_TRUE(s.unreadable.empty());
  EXPECT_EQ(loop.failingPasses(source.key, "busy"), 0);
  // The service recovers: the item is fetched in the next pass.
  s.outcomes["busy"] = {FetchOutcome::fetched};
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_TRUE(s.pending.empty());
}

TEST(FetchLoop, ASuccessForgetsFailuresAndAnItemLeftPendingEndsTheSource) {
  ScriptedSource s{{"x"}, {{"x", {FetchOutcome::failed, FetchOutcome::failed}}}};
  FetchLoop loop;
  auto source = s.source();
  loop.run(source);
  loop.run(source);
  EXPECT_EQ(loop.failingPasses(source.key, "x"), 2);
  s.outcomes["x"] = {FetchOutcome::fetched};
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_EQ(loop.failingPasses(source.key, "x"), 0);

  // Reported handled, yet still pending: a failure, and the source ends before "y".
  s.pending = {"stuck", "y"};
  s.stuck = {"stuck"};
  s.fetchedOrder.clear();
  EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_EQ(s.fetchedOrder, std::vector<std::string>{"stuck"});
  EXPECT_EQ(loop.failingPasses(source.key, "stuck"), 1);
}

TEST(FetchLoop, TheStopConditionIsCheckedBeforeEachItem) {
  ScriptedSource s{{"a", "b", "c"}};
  FetchLoop loop;
  auto source = s.source();
  source.shouldStop = [&] { return s.fetchedOrder.size() == 2; };
  EXPECT_EQ(loop.run(source), FetchLoopEnd::stopped);
  EXPECT_EQ(s.pending, std::vector<std::string>{"c"});
}

// The loop's reports to its provider, in order ("waiting:A", "done:A", "refusing:A", ...).
struct ReportLog {
  explicit ReportLog(FetchLoop& loop) {
    FetchLoop::Reports reports;
    reports.itemsWaiting = [this](const std::string& account, bool waiting) {
      lines.push_back((waiting ? "waiting:" : "done:") + account);
    };
    reports.storeRefusing = [this](const std::string& account, bool refusing) {
      lines.push_back((refusing ? "refusing:" : "writing:") + account);
    };
    loop.setReports(reports);
  }
  std::vector<std::string> lines;
};

TEST(FetchLoop, AnItemsOwnFaultCostsOnlyItsAttemptAndItWaitsOnADoublingBackOff) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClock scoped{clock};
  ScriptedSource s{{"a", "stubborn", "b", "c"}, {{"stubborn", {FetchOutcome::itemFault}}}};
  FetchLoop loop;
  ReportLog reports(loop);
  auto source = s.source();
  source.account = "A";

  // The items after it are fetched, and the pass completes.
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_EQ(s.fetchedOrder, (std::vector<std::string>{"a", "stubborn", "b", "c"}));
  EXPECT_EQ(s.pending, std::vector<std::string>{"stubborn"});
  EXPECT_EQ(loop.failingPasses(source.key, "stubborn"), 0);

  // Ten passes half an hour apart: tried when its wait (one pass, doubled at each fault) is
  // over.
  std::vector<int> tried{1};
  for (int pass = 2; pass <= 10; ++pass) {
    clock->advance(1800);
    s.fetchedOrder.clear();
    EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
    if (!s.fetchedOrder.empty()) tried.push_back(pass);
  }
  EXPECT_EQ(tried, (std::vector<int>{1, 2, 4, 8}));
  EXPECT_TRUE(s.unreadable.empty());
  EXPECT_EQ(loop.passesOf(source.key), 10u);
  EXPECT_EQ(loop.itemWaitsForPass(source.key, "stubborn"), 16u);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"waiting:A"});  // once

  // It succeeds once its wait is over: the report ends.
  s.outcomes["stubborn"] = {FetchOutcome::fetched};
  clock->advance(FetchLoop::kLongestItemBackOff);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"waiting:A", "done:A"}));
  EXPECT_EQ(loop.itemWaitsForPass(source.key, "stubborn"), 0u);

  // Never longer than a day, however many faults, and not sooner once its passes are many.
  s.pending = {"x"};
  s.outcomes["x"] = {FetchOutcome::itemFault};
  s.fetchedOrder.clear();
  for (int pass = 0; pass < 20; ++pass) {
    clock->advance(FetchLoop::kLongestItemBackOff);
    loop.run(source);
  }
  EXPECT_EQ(s.fetchedOrder.size(), 20u);
  clock->advance(FetchLoop::kLongestItemBackOff - 1);
  loop.run(source);
  EXPECT_EQ(s.fetchedOrder.size(), 20u);

  // An item that is no longer pending (gone from the service) takes its wait with it.
  s.pending.clear();
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_EQ(loop.itemWaitsForPass(source.key, "x"), 0u);
  EXPECT_EQ(reports.lines.back(), "done:A");

  // An item that waited and is then refused for good: given up in its third refused pass, it
  // takes its wait and the report with it, though another item keeps the pass incomplete.
  reports.lines.clear();
  s.pending = {"refused", "token"};
  s.outcomes["refused"] = {FetchOutcome::itemFault, FetchOutcome::failed};
  s.outcomes["token"] = {FetchOutcome::unauthorized};
  for (int pass = 0; pass < 3; ++pass) {
    clock->advance(FetchLoop::kLongestItemBackOff);
    EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  }
  EXPECT_EQ(reports.lines, std::vector<std::string>{"waiting:A"});
  clock->advance(FetchLoop::kLongestItemBackOff);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::incomplete);
  EXPECT_EQ(s.unreadable, std::vector<std::string>{"refused"});
  EXPECT_EQ(loop.itemWaitsForPass(source.key, "refused"), 0u);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"waiting:A", "done:A"}));
}

// The back-off counts the source's passes, whatever their frequency; a day bounds it. Runs
// that continue a pass (a listing run page by page) are not passes of their own.
TEST(FetchLoop, AnItemsBackOffCountsItsSourcesPassesUpToADay) {
  const struct {
    const char* name;
    double every;            // seconds between passes
    bool pagedRuns;          // each pass is two runs, the second continuing the first
    std::vector<int> asked;  // the passes of the first 48 that ask the item
  } kCases[] = {
      {"every 30 s", 30, false, {1, 2, 4, 8, 16, 32}},
      {"every 5 min", 300, false, {1, 2, 4, 8, 16, 32}},
      {"every 30 min", 1800, false, {1, 2, 4, 8, 16, 32}},
      {"every 30 min, two runs a pass", 1800, true, {1, 2, 4, 8, 16, 32}},
      // Pass 32 would come 62 hours after the fault in pass 16: a day after it, pass 28 asks.
      {"every 2 h", 7200, false, {1, 2, 4, 8, 16, 28, 40}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped{clock};
    ScriptedSource s{{"stubborn", "other"}, {{"stubborn", {FetchOutcome::itemFault}}}};
    FetchLoop loop;
    auto source = s.source();
    auto more = s.source();
    more.continuesPass = true;
    std::vector<int> asked;
    for (int pass = 1; pass <= 48; ++pass) {
      if (pass > 1) clock->advance(c.every);
      s.fetchedOrder.clear();
      EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
      if (c.pagedRuns) {
        EXPECT_EQ(loop.run(more), FetchLoopEnd::complete);
      }
      if (std::count(s.fetchedOrder.begin(), s.fetchedOrder.end(), "stubborn") > 0)
        asked.push_back(pass);
      // Asked once a pass at most.
      EXPECT_LE(std::count(s.fetchedOrder.begin(), s.fetchedOrder.end(), "stubborn"), 1);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(loop.passesOf(source.key), 48u);
  }
}

TEST(FetchLoop, TheSameFaultOnSeveralItemsInARowIsTheServicesAndEndsThePass) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClock scoped{clock};
  using enum FetchOutcome;
  ScriptedSource s{{"a", "b", "c", "d"},
                   {{"a", {itemFault}}, {"b", {itemFault}}, {"c", {itemFault}}}};
  FetchLoop loop;
  EXPECT_EQ(loop.run(s.source()), FetchLoopEnd::incomplete);
  EXPECT_EQ(s.fetchedOrder, (std::vector<std::string>{"a", "b", "c"}));
  // The next pass asks them again; failing again, they say nothing more of the service and
  // the pass goes on with the rest.
  s.fetchedOrder.clear();
  clock->advance(10);
  EXPECT_EQ(loop.run(s.source()), FetchLoopEnd::complete);
  EXPECT_EQ(s.fetchedOrder, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Then they wait two passes.
  s.fetchedOrder.clear();
  EXPECT_EQ(loop.run(s.source()), FetchLoopEnd::complete);
  EXPECT_TRUE(s.fetchedOrder.empty());
  // Fresh items failing in a row still end the pass.
  s.pending = {"a", "b", "c", "e", "f", "g", "h"};
  s.outcomes["e"] = s.outcomes["f"] = s.outcomes["g"] = {itemFault};
  EXPECT_EQ(loop.run(s.source()), FetchLoopEnd::incomplete);
  EXPECT_EQ(s.fetchedOrder, (std::vector<std::string>{"a", "b", "c", "e", "f", "g"}));
}

TEST(FetchLoop, AStoreThatRefusesWritesEndsThePassAndNothingIsFetchedUntilItsBackOffIsOver) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClock scoped{clock};
  ScriptedSource s{{"a", "b"}, {{"a", {FetchOutcome::storeRefused}}}};
  FetchLoop loop;
  ReportLog reports(loop);
  auto source = s.source();
  source.account = "A";
  EXPECT_EQ(loop.run(source), FetchLoopEnd::stopped);
  EXPECT_EQ(s.fetchedOrder, std::vector<std::string>{"a"});
  // Every source of the provider waits: nothing is fetched again meanwhile.
  auto other = s.source();
  other.key = "Test:B:doc";
  other.account = "B";
  for (int pass = 0; pass < 3; ++pass) {
    clock->advance(FetchLoop::kFirstStoreBackOff / 4);
    EXPECT_EQ(loop.run(source), FetchLoopEnd::stopped);
    EXPECT_EQ(loop.run(other), FetchLoopEnd::stopped);
  }
  EXPECT_EQ(s.fetchedOrder, std::vector<std::string>{"a"});
  // Retried once the wait is over; still refused, the wait doubles; told once.
  clock->advance(FetchLoop::kFirstStoreBackOff / 4 + 1);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::stopped);
  EXPECT_EQ(s.fetchedOrder, (std::vector<std::string>{"a", "a"}));
  clock->advance(FetchLoop::kFirstStoreBackOff + 1);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::stopped);
  EXPECT_EQ(s.fetchedOrder.size(), 2u);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"refusing:A"});
  // The store takes writes again: the report ends and the pass completes.
  s.outcomes["a"] = {FetchOutcome::fetched};
  clock->advance(FetchLoop::kFirstStoreBackOff + 1);
  EXPECT_EQ(loop.run(source), FetchLoopEnd::complete);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"refusing:A", "writing:A"}));
}

TEST(FetchLoop, ItemsLeftToTheLoopAreFinishedInOrderAndTheirOutcomesCount) {
  constexpr int kItems = 100;
  const struct {
    const char* name;
    int stopAt;   // this item's index step reports stop (-1: none)
    int stuckAt;  // this item's index step leaves it pending (-1: none)
    FetchLoopEnd end;
  } kCases[] = {
      {"every item finished", -1, -1, FetchLoopEnd::complete},
      {"a stop in an index step ends the source", 40, -1, FetchLoopEnd::stopped},
      {"an item left pending by its index step ends it", -1, 70, FetchLoopEnd::incomplete},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<std::string> pending, fetched, prepared, finished;
    for (int i = 0; i < kItems; ++i) pending.push_back("i" + std::to_string(i));
    std::size_t mostAhead = 0;
    const std::string stop = "i" + std::to_string(c.stopAt);
    const std::string stuck = "i" + std::to_string(c.stuckAt);

    FetchLoop::Source s;
    s.key = "Test:A:doc";
    s.nextPending = [&](const std::unordered_set<std::string>& tried) {
      std::lock_guard lock(m);
      for (const auto& id : pending)
        if (!tried.contains(id)) return std::optional<std::string>(id);
      return std::optional<std::string>();
    };
    s.fetchAhead = [&](const std::string& id) -> FetchedAhead {
      std::lock_guard lock(m);
      fetched.push_back(id);
      mostAhead = std::max(mostAhead, fetched.size() - finished.size());
      return DeferredItem{"text of " + id,
                          [&, id](const std::string& text) {
                            std::lock_guard lock(m);
                            EXPECT_EQ(text, "text of " + id);
                            // Prepared before it is finished.
                            EXPECT_NE(std::find(prepared.begin(), prepared.end(), text),
                                      prepared.end());
                            finished.push_back(id);
                            if (id == stop) return FetchOutcome::stop;
                            if (id != stuck) std::erase(pending, id);
                            return FetchOutcome::fetched;
                          },
                          {}};
    };
    s.prepare = [&](std::span<const std::string_view> texts) {
      std::lock_guard lock(m);
      for (const auto t : texts) prepared.emplace_back(t);
    };
    s.stillPending = [&](const std::string& id) {
      std::lock_guard lock(m);
      return std::find(pending.begin(), pending.end(), id) != pending.end();
    };

    FetchLoop loop;
    EXPECT_EQ(loop.run(s), c.end);
    // Nothing is still under way once the loop is back, and items were finished in order.
    EXPECT_EQ(finished, fetched);
    // At most kItemsAhead left to the loop, and the one just fetched waiting for room.
    EXPECT_LE(mostAhead, FetchLoop::kItemsAhead + 1);
    const int last = c.stopAt >= 0 ? c.stopAt : c.stuckAt;
    if (last >= 0) {
      // The items fetched ahead of the one that ended the source are all it went past.
      EXPECT_LE(fetched.size(), static_cast<std::size_t>(last + 2) + FetchLoop::kItemsAhead);
    } else {
      EXPECT_TRUE(pending.empty());
    }
  }
}

TEST(FetchLoop, StagedItemsWriteTogetherAndSettleInOrder) {
  // Each letter an item: S staged with rows, V staged with rows and vectors written ahead of
  // them, E staged without rows (its step ended early), F finished alone. Writes of the items
  // marked in `refused`, and vectors of those in `refusedAhead`, are not kept.
  const struct {
    const char* name;
    std::string items;
    std::set<int> refused;
    std::set<int> refusedAhead;
    std::vector<std::vector<int>> groups;       // the items of each writeTogether call
    std::vector<std::vector<int>> aheadGroups;  // of each aheadTogether call
  } kCases[] = {
      {"all staged, one group", "SSSS", {}, {}, {{0, 1, 2, 3}}, {}},
      {"one refused write settles alone", "SSSS", {2}, {}, {{0, 1, 2, 3}}, {}},
      {"an item finished alone splits the group", "SSFSS", {}, {}, {{0, 1}, {3, 4}}, {}},
      {"items without rows write nothing", "ESEF", {}, {}, {{1}}, {}},
      {"nothing staged, no group", "FF", {}, {}, {}, {}},
      {"vectors first, in a group of their own", "VSVV", {}, {}, {{0, 1, 2, 3}}, {{0, 2, 3}}},
      {"refused vectors: their item's rows are not written", "VVS", {}, {1}, {{0, 2}}, {{0, 1}}},
      {"rows refused after their vectors", "VV", {0}, {}, {{0, 1}}, {{0, 1}}},
      {"an item finished alone splits the vectors' group", "VFV", {}, {}, {{0}, {2}}, {{0}, {2}}},
  };
  for (const auto& c : kCases) {
    for (const bool aheadJoined : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (aheadJoined ? "" : ", vectors each alone"));
      // "a<i>", "w<i>", "s<i>:<kept>", "f<i>" in the order they ran
      std::vector<std::string> events;
      std::vector<std::vector<int>> groups, aheadGroups;
      std::vector<int> inGroup, inAheadGroup;
      std::vector<DeferredItem> items;
      for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
        DeferredItem item;
        item.text = "t" + std::to_string(i);
        const char kind = c.items[i];
        item.finish = [&, i](const std::string&) {
          events.push_back("f" + std::to_string(i));
          return FetchOutcome::fetched;
        };
        if (kind != 'F') {
          item.stage = [&, i, kind](const std::string& text) {
            EXPECT_EQ(text, "t" + std::to_string(i));
            StagedWrite w;
            if (kind == 'S' || kind == 'V') {
              w.write = [&, i] {
                events.push_back("w" + std::to_string(i));
                inGroup.push_back(i);
                return !c.refused.contains(i);
              };
            }
            if (kind == 'V') {
              w.ahead = [&, i] {
                events.push_back("a" + std::to_string(i));
                inAheadGroup.push_back(i);
                return !c.refusedAhead.contains(i);
              };
            }
            w.settle = [&, i](bool kept) {
              events.push_back("s" + std::to_string(i) + ":" + (kept ? "1" : "0"));
              return kept ? FetchOutcome::fetched : FetchOutcome::stop;
            };
            return w;
          };
        }
        items.push_back(std::move(item));
      }
      const auto joined = [](std::vector<int>& in, std::vector<std::vector<int>>& out) {
        return [&](std::span<const std::function<bool()>> writes) {
          std::vector<bool> kept;
          for (const auto& w : writes) kept.push_back(w());
          out.push_back(std::exchange(in, {}));
          return kept;
        };
      };
      const auto outcomes = finishItems(
          items, joined(inGroup, groups),
          aheadJoined ? WriteTogether(joined(inAheadGroup, aheadGroups)) : WriteTogether());

      EXPECT_EQ(groups, c.groups);
      EXPECT_EQ(aheadGroups, aheadJoined ? c.aheadGroups : std::vector<std::vector<int>>{});
      ASSERT_EQ(outcomes.size(), c.items.size());
      std::vector<std::string> settled;  // settle and finish events: one per item, in order
      for (const auto& e : events)
        if (e[0] == 's' || e[0] == 'f') settled.push_back(e);
      ASSERT_EQ(settled.size(), c.items.size());
      for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
        const std::string n = std::to_string(i);
        const char kind = c.items[i];
        const bool written = (kind == 'S' || kind == 'V') && !c.refused.contains(i) &&
                             !(kind == 'V' && c.refusedAhead.contains(i));
        if (kind == 'F') {
          EXPECT_EQ(settled[i], "f" + n);
        } else {
          EXPECT_EQ(settled[i], "s" + n + ":" + (written ? "1" : "0"));
        }
        EXPECT_EQ(outcomes[i], kind == 'F' || written ? FetchOutcome::fetched : FetchOutcome::stop);
        // An item's vectors go in before its rows.
        const auto at = [&](const std::string& e) {
          return std::find(events.begin(), events.end(), e) - events.begin();
        };
        if (kind == 'V') {
          EXPECT_LT(at("a" + n), at("w" + n));
        }
      }
      // Each item's step and text are let go once it is settled.
      for (auto& item : items) EXPECT_TRUE(!item.stage && !item.finish && item.text.empty());
    }
  }

  // Without a way to write together, staged items are finished alone.
  int finished = 0;
  std::vector<DeferredItem> items(3);
  for (auto& item : items) {
    item.finish = [&](const std::string&) {
      ++finished;
      return FetchOutcome::fetched;
    };
    item.stage = [](const std::string&) -> StagedWrite {
      ADD_FAILURE() << "staged without a group";
      return {};
    };
  }
  finishItems(items, {});
  EXPECT_EQ(finished, 3);
}

TEST(PagedListing, PageTokensTimeOutsAndFailures) {
  using enum PageRead;
  const struct {
    const char* name;
    std::vector<ListingPage> pages;
    ListingEnd end;
    std::vector<std::string> asked;
  } kCases[] = {
      {"three pages",
       {{page, "p2"}, {page, "p3"}, {page, ""}},
       ListingEnd::complete,
       {"", "p2", "p3"}},
      {"a failed page", {{page, "p2"}, {failed, ""}}, ListingEnd::failed, {"", "p2"}},
      {"a repeated token",
       {{page, "p2"}, {page, "p3"}, {page, "p2"}},
       ListingEnd::endless,
       {"", "p2", "p3"}},
      {"a time-out is asked again",
       {{page, "p2"}, {timedOut, ""}, {page, ""}},
       ListingEnd::complete,
       {"", "p2", "p2"}},
      {"three time-outs fail",
       {{page, "p2"}, {timedOut, ""}, {timedOut, ""}, {timedOut, ""}},
       ListingEnd::timedOut,
       {"", "p2", "p2", "p2"}},
      {"tries count per page",
       {{timedOut, ""}, {timedOut, ""}, {page, "p2"}, {timedOut, ""}, {timedOut, ""}, {page, ""}},
       ListingEnd::complete,
       {"", "", "", "p2", "p2", "p2"}},
      {"a page with the last page's items",
       {{page, "o10", {"a", "b"}}, {page, "o20", {"a", "b"}}},
       ListingEnd::endless,
       {"", "o10"}},
      {"a last page with the items of the one before",
       {{page, "o10", {"a", "b"}}, {page, "", {"a", "b"}}},
       ListingEnd::endless,
       {"", "o10"}},
      {"pages without ids are not compared",
       {{page, "p2"}, {page, "p3"}, {page, ""}},
       ListingEnd::complete,
       {"", "p2", "p3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const auto end = PagedListing::run([&](const std::string& token) {
      asked.push_back(token);
      return asked.size() <= c.pages.size() ? c.pages[asked.size() - 1] : ListingPage{};
    });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(PagedListing, AListingThatNeverEndsStopsAtThePageLimit) {
  int asked = 0;
  const auto end = PagedListing::run([&](const std::string&) {
    ++asked;
    return ListingPage{PageRead::page, "p" + std::to_string(asked), {std::to_string(asked)}};
  });
  EXPECT_EQ(end, ListingEnd::endless);
  EXPECT_EQ(asked, PagedListing::kMostPages);
}

class RequestAndWaitTest : public ::testing::Test {
 protected:
  Network::Request request(const std::string& path, std::chrono::milliseconds timeout) {
    NetworkBuilder b(CurlSession::shared());
    b.url = server.baseURL();
    auto r = b.build().request(path, RequestMethod::get);
    r.timeout = timeout;
    return r;
  }
  test::RecordingHttpServer server;
};

TEST_F(RequestAndWaitTest, RepliesTimeOutsAndStops) {
  server.script("/ok", test::ScriptedReply(503, "{}"));
  server.script("/slow", test::ScriptedReply(200, "late").after(std::chrono::seconds(20)));

  auto ok = requestAndWait(request("/ok", std::chrono::seconds(10)));
  ASSERT_TRUE(ok.reply);
  EXPECT_EQ(ok.status(), 503);
  EXPECT_FALSE(ok.succeeded());
  EXPECT_FALSE(ok.timedOut);

  auto late = requestAndWait(request("/slow", std::chrono::milliseconds(300)));
  EXPECT_FALSE(late.reply);
  EXPECT_TRUE(late.timedOut);

  std::atomic<bool> stop{false};
  std::jthread stopper([&] {
    server.waitForRequests(3, std::chrono::seconds(10));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto stopped =
      requestAndWait(request("/slow", std::chrono::seconds(20)), [&] { return stop.load(); });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  server.interruptDelays();
}

TEST_F(RequestAndWaitTest, MisbehavingBodiesAreTransientOrTooLargeAndASlowSteadyOneArrives) {
  using namespace std::chrono_literals;
  // A stall limit of three seconds stands in for the minute of the real session: long beside
  // the pauses of the steady body, even on a loaded machine.
  auto quick = std::make_shared<CurlSession>(CurlSession::Options{.stallTime = 3s});
  const std::string body(400, 'x');
  server.script("/cut", test::ScriptedReply(200, body).cut());
  server.script("/endless", test::ScriptedReply(200, body).endless());
  server.script("/steady", test::ScriptedReply(200, body).trickle(20, 50ms));
  server.script("/stalled", test::ScriptedReply(200, body).trickle(10, 1h));
  const auto ask = [&](const std::string& path, std::shared_ptr<URLSessionProtocol> session) {
    NetworkBuilder b(std::move(session));
    b.url = server.baseURL();
    auto r = b.build().request(path, RequestMethod::get);
    r.maxReplyBytes = 64 * 1024;
    return requestAndWait(r);
  };
  EXPECT_EQ(faultOf(ask("/cut", CurlSession::shared())), ReplyFault::transient);
  const auto endless = ask("/endless", CurlSession::shared());
  EXPECT_EQ(faultOf(endless), ReplyFault::tooLarge)
      << (endless.reply ? "a reply" : endless.reply.error().description());
  const auto steady = ask("/steady", quick);
  ASSERT_TRUE(steady.reply) << steady.reply.error().description();
  EXPECT_EQ(steady.reply->body, body);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(faultOf(ask("/stalled", quick)), ReplyFault::transient);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(RequestAndWaitTest, ARefusedAddressIsAFailureNotATimeOut) {
  NetworkBuilder b(CurlSession::shared());
  b.url = "http://127.0.0.1:1";
  auto r = b.build().request("/", RequestMethod::get);
  r.timeout = std::chrono::seconds(5);
  auto got = requestAndWait(r);
  EXPECT_FALSE(got.reply);
  EXPECT_FALSE(got.timedOut);
  EXPECT_FALSE(got.stopped);
}

}  // namespace
}  // namespace quillfern
