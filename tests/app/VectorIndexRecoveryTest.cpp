/*
 * Checks that a stored setting makes a start mark all indexed rows for another crawl. Each value
 * gets a store, settings and event list of its own; recoverVectorIndex then runs twice, as two
 * starts would. Its result, the recrawl column of every table and the events sent must agree: 1
 * triggers the recovery, while absent, 0 and 2 do nothing.
 */
#include <gtest/gtest.h>

#include "app/VectorIndexRecovery.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

TEST(VectorIndexRecoveryTest, OnlyTheValueOneFlagsEveryTableAtEveryStart) {
  const struct {
    const char* name;
    std::optional<std::int64_t> value;
    bool recovers;
  } kCases[] = {{"absent", std::nullopt, false}, {"0", 0, false}, {"1", 1, true}, {"2", 2, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeLegacyMainDatabase(dir / "quillfern.db", 160);
    auto store = *SqlStore::open(dir / "quillfern.db");
    UserData settings(dir / "settings.json");
    if (c.value) settings.setInt(kVectorIndexSafeKey, *c.value);
    std::vector<AnalyticsEvent> sent;
    Analytics analytics(settings, nullptr, [&](AnalyticsEvent e) { sent.push_back(e); });

    // Two starts: the setting is never reset, so the second does the same again.
    for (int start = 0; start < 2; ++start) {
      // Marks left by the first start would let the second pass without doing anything, so they
      // are cleared each time.
      for (const auto table : StoreUtils::allTables) {
        store->execute("UPDATE " + std::string(table) + " SET recrawl = 0");
      }
      EXPECT_EQ(recoverVectorIndex(settings, *store, analytics), c.recovers);
      std::int64_t rows = 0, flagged = 0;
      for (const auto table : StoreUtils::allTables) {
        const std::string t(table);
        store->queryRows("SELECT count(*), sum(recrawl = 1) FROM " + t, {},
                         [&](const Statement& r) {
                           rows += r.int64(0);
                           flagged += r.int64(1);
                           return false;
                         });
      }
      // Without rows the next check would compare 0 with 0 and prove nothing.
      EXPECT_GT(rows, 0);
      EXPECT_EQ(flagged, c.recovers ? rows : 0);
    }
    EXPECT_EQ(settings.getInt(kVectorIndexSafeKey), c.value);
    // One event for each of the two starts, since the setting stays at 1.
    ASSERT_EQ(sent.size(), c.recovers ? 2u : 0u);
    for (const auto& e : sent) {
      EXPECT_EQ(e.name, "debugMessage");
      EXPECT_EQ(e.properties.at("logLevel"), AnalyticsValue(std::string("fatal")));
      EXPECT_EQ(e.properties.at("message"),
                AnalyticsValue(std::string("USearch failure detected. Purge All!!!")));
    }
  }
}

}  // namespace
}  // namespace quillfern
