/*
 * Puts rows into a real store through its own calls and checks what comes back: sealed pieces and
 * their id windows, saved conversations, lists of recent entries, clicks and recently modified
 * documents. Builders make the values; the tests write them through store_ and read them with the
 * loaders, or count rows in SQL where a loader could hide a duplicate. Many times carry fractions
 * because the store takes cut-offs in whole seconds, which decides the rows at the edge. Failure
 * paths are checked as well: rows that cannot be decoded, a dropped table, and rollbacks while a
 * second thread writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/Base64.h"
#include "runtime/Clock.h"
#include "storage/SqlStore.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

class IndexingTable : public test::StoreTest {
 protected:
  // The content carries the id, so a row read back can be tied to the one written. A failed ASSERT
  // here leaves this helper and not the calling test, which goes on with the row missing.
  void add(uint64_t id, const std::string& account, const std::string& item, int64_t source,
           double modified = 0) {
    ASSERT_TRUE(store_->upsertIndexingEntry(
        {id, account, 2, source, item, modified, "sealed-" + std::to_string(id)}));
  }
  // Keeps the order of the entries, so a comparison with a list checks the order as well as the
  // members.
  static std::vector<uint64_t> ids(const std::vector<IndexingEntry>& entries) {
    std::vector<uint64_t> out;
    for (const auto& e : entries) out.push_back(e.index);
    return out;
  }
};

TEST_F(IndexingTable, Windows) {
  // Ids 0 to 20 alternate between two accounts and change document every four ids. The windows
  // below run across both, since they go by id alone.
  for (uint64_t id = 0; id <= 20; ++id)
    add(id, id % 2 ? "A" : "B", "doc" + std::to_string(id / 4), 1);
  // A window covers id - radius to id + radius without the entry itself, clipped to the rows that
  // exist. For id 3 and radius 5 the lower end would be -2, so it starts at 0 and ends at 8; for
  // 20 and radius 2 nothing lies above, which leaves 18 and 19.
  const struct {
    uint64_t id, radius;
    std::vector<uint64_t> neighbours;
  } kCases[] = {
      {3, 5, {0, 1, 2, 4, 5, 6, 7, 8}},
      {10, 5, {5, 6, 7, 8, 9, 11, 12, 13, 14, 15}},
      {0, 1, {1}},
      {20, 2, {18, 19}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    auto w = store_->getIndexWindow(c.id, c.radius);
    // Must hold before the checks below look into the entry.
    ASSERT_TRUE(w.entry);
    EXPECT_EQ(w.entry->index, c.id);
    EXPECT_EQ(w.entry->content, "sealed-" + std::to_string(c.id));
    EXPECT_EQ(w.entry->modified, 0);
    EXPECT_EQ(ids(w.neighbours), c.neighbours);
  }
  EXPECT_FALSE(store_->getIndexWindow(40, 5).entry);
  // A radius that would run past the largest identifier stops there.
  auto far = store_->getIndexWindow(std::numeric_limits<int64_t>::max(),
                                    std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(far.entry);
  // The neighbours are returned although the centre has no row: all 21 stored ids lie below it.
  // Unsigned arithmetic that wrapped at either end would lose some of them.
  EXPECT_EQ(far.neighbours.size(), 21u);
  // Replacing an identifier keeps one row.
  add(3, "A", "other", 2);
  // The second write changes item and source, yet the id alone decides which row is replaced.
  EXPECT_EQ(count("SELECT count(*) FROM Indexing WHERE id = 3"), 1);
  EXPECT_EQ(store_->getIndexWindow(3, 0).entry->metadata_id, "other");
}

TEST_F(IndexingTable, IdsAndDeletes) {
  // Ids 1 and 2 are pieces of one document at different times, 3 is another document from another
  // source, and 4 repeats document and source under another account.
  add(1, "A", "d", 0, 100.0);
  add(2, "A", "d", 0, 200.0);
  add(3, "A", "e", 1, 50.0);
  add(4, "B", "d", 0, 10.0);
  // A cut-off of 0 means no limit by time, so both pieces are returned.
  EXPECT_EQ(store_->indexIdsForDocument("A", "d", 0), (std::vector<uint64_t>{1, 2}));
  // With a cut-off, only pieces modified before it are returned: 100 is before 150, 200 is not.
  EXPECT_EQ(store_->indexIdsForDocument("A", "d", 150.9), (std::vector<uint64_t>{1}));
  // The cut-off counts in whole seconds: 100.5 is 100, and 100 is not before 100.
  EXPECT_EQ(store_->indexIdsForDocument("A", "d", 100.5), (std::vector<uint64_t>{}));
  EXPECT_EQ(store_->indexIdsForDocument("A", "d", 101.0), (std::vector<uint64_t>{1}));
  // A source of -1 stands for any source. 0 is an ordinary source, as the next line shows, so it
  // cannot serve as the wildcard.
  EXPECT_EQ(store_->indexIdsForAccount("A", -1), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(store_->indexIdsForAccount("A", 0), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(store_->deleteIndexingEntries("A", 0));
  EXPECT_EQ(store_->indexIdsForAccount("A", -1), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(store_->deleteIndexingEntries("A", -1));
  EXPECT_TRUE(store_->indexIdsForAccount("A", -1).empty());
  // Deleting from A leaves the row of B, which has the same document id and source.
  EXPECT_EQ(store_->indexIdsForAccount("B", -1), (std::vector<uint64_t>{4}));
  // A store without a database reports a failed write by returning false.
  EXPECT_FALSE(SqlStore::disconnected()->upsertIndexingEntry({1, "A", 2, 0, "d", 0, "x"}));
}

// Takes the questions by value so that their text can be moved into the queries. The conversation
// and its queries get random ids, so two conversations made here never replace one another.
Conversation conversation(double mtime, std::vector<std::string> questions) {
  Conversation c;
  c.id = Uuid::random();
  c.ctime = mtime - 10;
  c.mtime = mtime;
  for (auto& q : questions) {
    SingleQuery s;
    s.id = Uuid::random();
    s.query = std::move(q);
    c.queries.push_back(std::move(s));
  }
  return c;
}

class History : public test::StoreTest {};

TEST_F(History, SaveListLoadTrim) {
  // The times sit on both sides of second 100, and the middle conversation has no question, to
  // show what its list entry says instead.
  const auto old = conversation(99.5, {"first"});
  const auto edge = conversation(100.2, {});
  const auto recent = conversation(604900, {"budget?", "and the report?"});
  for (const auto* c : {&old, &edge, &recent}) ASSERT_TRUE(store_->upsertConversation(*c));

  // 100.7 is cut to 100, so the conversation at 100.2 is listed and the one at 99.5 is not.
  // Compared with the fraction, 100.2 would drop out too.
  auto history = store_->loadConversationHistory(100.7);
  ASSERT_EQ(history.size(), 2u);
  // Without a question the list shows a fixed word; otherwise it shows the last question, not the
  // first. The size check above matters, as indexing a map with a missing id would add an empty
  // entry.
  EXPECT_EQ(history[edge.id].lastQuery, "Conversation");
  EXPECT_EQ(history[recent.id].lastQuery, "and the report?");
  EXPECT_DOUBLE_EQ(history[recent.id].mtime, 604900);
  EXPECT_EQ(store_->loadConversationHistory(0).size(), 3u);

  auto loaded = store_->loadConversation(recent.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, recent.id);
  ASSERT_EQ(loaded->queries.size(), 2u);
  EXPECT_EQ(loaded->queries[0].query, "budget?");
  EXPECT_FALSE(store_->loadConversation(Uuid::random()));

  // Saving again replaces the row.
  auto changed = recent;
  // One question fewer, so that the count of queries tells the new content from the old.
  changed.queries.pop_back();
  ASSERT_TRUE(store_->upsertConversation(changed));
  EXPECT_EQ(count("SELECT count(*) FROM ConversationHistory"), 3);
  EXPECT_EQ(store_->loadConversation(recent.id)->queries.size(), 1u);

  // The keeper trims what is older than 7 days: the cut-off is taken in whole seconds.
  EXPECT_TRUE(store_->deleteConversationsBefore(100.9));
  EXPECT_FALSE(store_->loadConversation(old.id));
  EXPECT_TRUE(store_->loadConversation(edge.id));
  // The sum comes to 604901, one second past the newest conversation, so both remaining rows go.
  EXPECT_TRUE(store_->deleteConversationsBefore(604900.0 + 604800 - 604800 + 1));
  EXPECT_TRUE(store_->loadConversationHistory(0).empty());
}

TEST_F(History, RowsThatDoNotDecodeAreSkipped) {
  const auto good = conversation(500, {"q"});
  ASSERT_TRUE(store_->upsertConversation(good));
  // Valid base64 whose content is not valid JSON, so decoding gets past the first step and fails
  // at the second.
  const std::string notJson = platform::base64Encode(std::vector<uint8_t>{'{', 'x'});
  // Empty text, NULL, text outside the base64 alphabet, base64 of broken JSON, and text with a
  // line break inside. Their time of 600 is above the cut-off used below, so it is the decoding
  // that keeps them out of the list.
  const struct {
    const char* id;
    SqlValue encoded;
  } kRows[] = {{"E1", ""},
               {"E2", nullptr},
               {"E3", "not base64!"},
               {"E4", notJson},
               {"E5", "eyJh\nIjoxfQ=="}};
  for (const auto& r : kRows) {
    // Written with plain SQL, since the store's own write encodes a conversation properly.
    ASSERT_TRUE(store_->execute(
        "INSERT INTO ConversationHistory(id, mtime, encodedHistory) VALUES (?, 600, ?)",
        {r.id, r.encoded}));
  }
  auto history = store_->loadConversationHistory(0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.begin()->first, good.id);
}

TEST_F(History, UnencodableConversationWritesNothing) {
  // JSON has no way to write NaN, so the encoding fails. That has to happen before a row is
  // touched: the call returns false and the table stays empty.
  auto c = conversation(std::numeric_limits<double>::quiet_NaN(), {"q"});
  EXPECT_FALSE(store_->upsertConversation(c));
  EXPECT_EQ(count("SELECT count(*) FROM ConversationHistory"), 0);
}

TEST_F(History, RealtimeConversations) {
  const auto id = Uuid::random();
  EXPECT_TRUE(store_->addRealtimeConversation(id));
  // Adding a known id again succeeds and leaves its single row.
  EXPECT_TRUE(store_->addRealtimeConversation(id));
  EXPECT_EQ(store_->queryStrings("SELECT id FROM RealtimeConversationList"),
            std::vector<std::string>{id.toString()});
}

// Title and link are derived from the id, so entries can be told apart by title alone. The time is
// optional because the store fills in a missing one.
RecentDataEntry entry(std::string id, std::optional<uint64_t> timestamp,
                      RecentDataType type = RecentDataType::modified) {
  RecentDataEntry e;
  e.documentMetadata.identifier = DocumentIdentifier{id, "A"};
  e.documentMetadata.creator = "ann";
  e.documentMetadata.timestamp = timestamp;
  e.documentMetadata.type = DocumentMetadataType::mail;
  e.title = "Title " + id;
  e.deeplink = "https://x/" + id;
  e.tableId = 3;
  e.recentType = type;
  return e;
}

class Recent : public test::StoreTest {
 protected:
  std::vector<std::string> titles(RecentDataType type) {
    std::vector<std::string> out;
    for (const auto& e : store_->loadRecentEntries(type)) out.push_back(e.title);
    return out;
  }
};

TEST_F(Recent, ReplaceEntriesOfOneList) {
  // Holds the clock at a time with a fraction, so the time given to an entry without one can be
  // checked exactly: .75 is cut off, not rounded up.
  ScopedClock clock(std::make_shared<ManualClock>(1'700'000'000.75));
  ASSERT_TRUE(
      store_->replaceRecentEntries({entry("a", 10), entry("b", 30)}, RecentDataType::modified));
  ASSERT_TRUE(store_->replaceRecentEntries({entry("u", 5, RecentDataType::upcoming_appointment)},
                                           RecentDataType::upcoming_appointment));
  // The newest entry comes first: b with 30 before a with 10, the reverse of the order written.
  EXPECT_EQ(titles(RecentDataType::modified), (std::vector<std::string>{"Title b", "Title a"}));

  auto loaded = store_->loadRecentEntries(RecentDataType::modified);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].documentMetadata, entry("b", 30).documentMetadata);
  EXPECT_EQ(loaded[0].deeplink, "https://x/b");
  EXPECT_EQ(loaded[0].tableId, 3);

  // Nothing to write (an empty list, or entries without identity): the old list stays.
  EXPECT_TRUE(store_->replaceRecentEntries({}, RecentDataType::modified));
  auto anonymous = entry("z", 1);
  // Without an identifier the entry cannot be stored. A list of such entries alone counts as
  // nothing to write.
  anonymous.documentMetadata.identifier.reset();
  EXPECT_TRUE(store_->replaceRecentEntries({anonymous}, RecentDataType::modified));
  EXPECT_EQ(titles(RecentDataType::modified).size(), 2u);

  // A new list replaces the old one of its type only; a missing time is now, in seconds.
  ASSERT_TRUE(store_->replaceRecentEntries({entry("c", std::nullopt), anonymous},
                                           RecentDataType::modified));
  loaded = store_->loadRecentEntries(RecentDataType::modified);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].documentMetadata.timestamp, std::optional<uint64_t>(1'700'000'000));
  EXPECT_EQ(titles(RecentDataType::upcoming_appointment), std::vector<std::string>{"Title u"});
  // One row for c and one for the appointment: a and b are gone, and the entry without identity
  // was left out though its neighbour in the list was written.
  EXPECT_EQ(count("SELECT count(*) FROM RecentEntries"), 2);

  // Kinds outside 1 to 4 read back as files.
  ASSERT_TRUE(store_->execute("UPDATE RecentEntries SET document_type = 9"));
  EXPECT_EQ(store_->loadRecentEntries(RecentDataType::modified)[0].documentMetadata.type,
            DocumentMetadataType::file);
}

TEST_F(Recent, FailedWritesKeepTheOldList) {
  ASSERT_TRUE(store_->replaceRecentEntries({entry("a", 10)}, RecentDataType::modified));
  // Without its table the replacement has to fail once it reaches a statement on it.
  ASSERT_TRUE(store_->dropTable("RecentEntries"));
  EXPECT_FALSE(store_->replaceRecentEntries({entry("b", 10)}, RecentDataType::modified));
  // No transaction is left open: other writes still reach the file.
  EXPECT_TRUE(store_->execute("INSERT INTO RealtimeConversationList(id) VALUES ('X')"));
  store_->createTables();
  // A second connection sees only what has been committed. Had the failed replacement left its
  // transaction open, the insert above would be visible to store_ but missing here.
  auto reopened = *SqlStore::open(*store_->databasePath());
  EXPECT_EQ(reopened->queryStrings("SELECT id FROM RealtimeConversationList"),
            std::vector<std::string>{"X"});
}

// The replacement's transaction must not take in statements of other threads: a rolled
// back replacement would otherwise undo them.
TEST_F(Recent, TransactionDoesNotSwallowOtherThreadsWrites) {
  // One entry that has to survive every rollback below.
  ASSERT_TRUE(store_->replaceRecentEntries({entry("a", 10)}, RecentDataType::modified));
  std::atomic<bool> stop = false;
  std::atomic<int> written = 0;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Counts an insert only when the store reported success, so the total is the number of rows
      // that must exist in the end.
      if (store_->execute("INSERT INTO RealtimeConversationList(id) VALUES (?)",
                          {"W" + std::to_string(i)})) {
        ++written;
      }
    }
  });
  // On a loaded machine the writer may not have run at all after 300: the rollbacks go on
  // until it has written a few rows, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 300 || (written.load() < 10 && std::chrono::steady_clock::now() < deadline);
       ++i) {
    ASSERT_TRUE(store_->replaceRecentEntries({}, RecentDataType::modified));  // rolls back
  }
  // The flag has to be set before the join, or the writer would never end; the join has to come
  // before the counts, so that no insert is still under way.
  stop = true;
  writer.join();
  // Guards the next check, which would also hold if the writer had written nothing.
  EXPECT_GT(written.load(), 0);
  // An insert that reported success but was undone by another thread's rollback would make the
  // table smaller than the counter.
  EXPECT_EQ(count("SELECT count(*) FROM RealtimeConversationList"), written.load());
  EXPECT_EQ(titles(RecentDataType::modified).size(), 1u);
}

// The excerpt is set on purpose, to show below that it does not come back.
SearchResult click(std::string link, double modified, bool calendar = false) {
  SearchResult r;
  r.id = Uuid::random();
  r.title = "T " + link;
  r.deeplink = std::move(link);
  r.modified = modified;
  r.isCalendarEntry = calendar;
  r.table_id = 8;
  r.excerpt = "not stored";
  return r;
}

TEST_F(Recent, Clicks) {
  ASSERT_TRUE(store_->addRecentClick(click("a", 100.9)));
  ASSERT_TRUE(store_->addRecentClick(click("a", 200.2)));
  ASSERT_TRUE(store_->addRecentClick(click("b", 150, true)));
  // The link identifies a click: the second one on a replaces the first, so three clicks leave two
  // rows.
  EXPECT_EQ(count("SELECT count(*) FROM RecentClicks"), 2);

  // Zero for both arguments means no lower time and no limit on the number.
  auto clicks = store_->loadRecentClicks(0, 0);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].deeplink, "a");
  EXPECT_DOUBLE_EQ(clicks[0].modified, 200);
  EXPECT_EQ(clicks[0].excerpt, "");
  EXPECT_FALSE(clicks[0].matchQuality);
  EXPECT_TRUE(clicks[1].isCalendarEntry);
  EXPECT_EQ(clicks[1].table_id, 8);
  EXPECT_NE(clicks[0].id, clicks[1].id);

  // Identical rows collapse; since and limit narrow.
  ASSERT_TRUE(store_->execute(
      "INSERT INTO RecentClicks(title, deeplink, timestamp, isCalendarEntry, table_id) "
      "VALUES ('T b', 'b', 150, 1, 8)"));
  EXPECT_EQ(store_->loadRecentClicks(0, 0).size(), 2u);
  // The lower time is exclusive: both rows of b are at 150 and drop out, which leaves a at 200.
  EXPECT_EQ(store_->loadRecentClicks(150, 0).size(), 1u);
  EXPECT_EQ(store_->loadRecentClicks(0, 1).size(), 1u);

  EXPECT_TRUE(store_->deleteRecentClicksBefore(200.9));
  // 200.9 is cut to 200, and a at 200 is not before it. Both rows of b are.
  EXPECT_EQ(store_->loadRecentClicks(0, 0).size(), 1u);
}

TEST_F(Recent, RecentlyModifiedDocuments) {
  const struct {
    const char* id;
    DocumentMetadataType type;
    int64_t timestamp;
  } kDocs[] = {{"f1", DocumentMetadataType::file, 100},
               {"f2", DocumentMetadataType::file, 300},
               {"m1", DocumentMetadataType::mail, 200},
               {"f3", DocumentMetadataType::file, 50}};
  for (const auto& d : kDocs) {
    DocumentMetadata m;
    m.type = d.type;
    ASSERT_TRUE(store_->replaceDocumentMetadata(d.id, "A", d.timestamp, m));
  }
  auto ids = [](const std::vector<DocumentMetadata>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.identifier->id);
    return out;
  };
  // Without a type all kinds are listed, newest first: 300, 200, 100, 50.
  EXPECT_EQ(ids(store_->recentDocumentMetadata(0, 0, std::nullopt)),
            (std::vector<std::string>{"f2", "m1", "f1", "f3"}));
  EXPECT_EQ(ids(store_->recentDocumentMetadata(60, 0, DocumentMetadataType::file)),
            (std::vector<std::string>{"f2", "f1"}));
  // The limit applies after the type filter and the ordering, so it gives the newest file.
  EXPECT_EQ(ids(store_->recentDocumentMetadata(0, 1, DocumentMetadataType::file)),
            (std::vector<std::string>{"f2"}));
  auto first = store_->recentDocumentMetadata(0, 1, std::nullopt)[0];
  // No creator was set when the row was written; it reads back as an empty string and not as a
  // missing value.
  EXPECT_EQ(first.creator, std::optional<std::string>(""));
  EXPECT_EQ(first.timestamp, std::optional<uint64_t>(300));
  ASSERT_TRUE(store_->execute("UPDATE DocumentMetadata SET documentType = 0"));
  EXPECT_EQ(store_->recentDocumentMetadata(0, 1, std::nullopt)[0].type, DocumentMetadataType::file);
}

}  // namespace
}  // namespace quillfern
