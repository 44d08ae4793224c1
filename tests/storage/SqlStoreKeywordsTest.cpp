/*
 * Covers the keyword side of the store: writing keyword, metadata and calendar rows, deleting them
 * by account, document or source, and matching words against them. Rows go in through the store's
 * write calls, and the match calls turn them into hits with a count of matches and a quality,
 * which are compared as "id/account" strings. Tables of cases call fresh() before each case where
 * a case changes the rows. Failing writes and deletes have to leave the rows as they were, which a
 * capped file and dropped tables bring about. The last tests follow a document that grows by
 * pages, where the rows depend on the pieces stored with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/SqlStore.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

using Words = std::vector<std::string>;

// Builds the text a keyword row is expected to hold: single spaces between words, none at the
// ends. {"channel", "2023"} gives 12 characters.
std::string joinKeywordsForTest(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The defaults suit tests that do not care about source or table. Delete tests pass the source,
// because it decides which rows go.
IndexableDocument doc(std::string id, std::string account, int64_t source = 1,
                      int32_t tableId = 2) {
  IndexableDocument d;
  d.id = std::move(id);
  d.account = std::move(account);
  d.source = source;
  d.table_id = tableId;
  return d;
}

// A creator left out stays unset, which is not the same as an empty one.
DocumentMetadata meta(DocumentMetadataType type, std::optional<std::string> creator = {}) {
  DocumentMetadata m;
  m.type = type;
  m.creator = std::move(creator);
  return m;
}

// "id/account" of each hit, in order.
std::vector<std::string> keys(const std::vector<KeywordResult>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.id + "/" + h.account);
  return out;
}

// For checks where the order does not matter. A document returned twice would not show here; keys
// keeps both order and repeats.
std::set<std::string> keySet(const std::vector<KeywordResult>& hits) {
  auto k = keys(hits);
  return {k.begin(), k.end()};
}

class SqlStoreKeywords : public test::StoreTest {};

TEST_F(SqlStoreKeywords, ReplaceKeepsOneRowWhileChunkUpsertAdds) {
  const auto d = doc("d1", "A");
  EXPECT_TRUE(store_->replaceDocumentKeywords(d, {"alpha", "beta"}));
  EXPECT_TRUE(store_->replaceDocumentKeywords(d, {"gamma"}));
  // The replacement deletes the old row first, so one row remains and it holds only the new words.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 1);
  EXPECT_EQ(store_->queryStrings("SELECT keywords FROM DocumentKeywords"), Words{"gamma"});

  EXPECT_TRUE(store_->upsertChunkKeywords(7, d, {"x", "y"}));
  EXPECT_TRUE(store_->upsertChunkKeywords(7, d, {"x", "y"}));
  // The same piece written twice for the same document gives two rows. MatchChunks relies on this
  // for its doubled count.
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords WHERE id = 7 AND metadata_id = 'd1'"), 2);
  // Goes by document and takes no piece id, so both rows of piece 7 are removed together.
  EXPECT_TRUE(store_->deleteChunkKeywords(d));
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords"), 0);

  EXPECT_TRUE(store_->replaceDocumentMetadata("d1", "A", 100, meta(DocumentMetadataType::mail)));
  EXPECT_TRUE(
      store_->replaceDocumentMetadata("d1", "A", 200, meta(DocumentMetadataType::file, "ann")));
  EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata"), 1);
  // The query's first value serves as the result, so this checks two things at once: the remaining
  // row has the new kind, stored as 1 for a file, and the new time.
  EXPECT_EQ(count("SELECT timestamp FROM DocumentMetadata WHERE documentType = 1"), 200);

  auto calendar = doc("e1", "A", 3, 8);
  calendar.start = 10;
  EXPECT_TRUE(store_->replaceCalendarKeywords(calendar, "standup  daily"));
  EXPECT_TRUE(store_->replaceCalendarKeywords(calendar, "standup weekly"));
  EXPECT_EQ(count("SELECT count(*) FROM CalendarEntryKeywords"), 1);
  // The sum is 10 only if start was stored as 10 and end as 0; a NULL in either column would make
  // the whole sum NULL.
  EXPECT_EQ(count("SELECT start + end FROM CalendarEntryKeywords"), 10);
}

TEST_F(SqlStoreKeywords, WritesFailOnAMissingTable) {
  ASSERT_TRUE(store_->dropTable("DocumentKeywords"));
  EXPECT_FALSE(store_->replaceDocumentKeywords(doc("d1", "A"), {"alpha"}));
  // Without a database, writes and deletes return false, while a match returns an empty list and
  // so cannot be told from a search without hits.
  auto none = SqlStore::disconnected();
  EXPECT_FALSE(none->upsertChunkKeywords(1, doc("d1", "A"), {"a"}));
  EXPECT_FALSE(none->deleteKeywords("A", "", -1));
  EXPECT_TRUE(none->matchDocumentKeywords(Words{"alpha"}).empty());
}

// A write that fails halfway, as on a full disk, leaves the rows as they were: the file is
// capped just above its size, so the old row can still be deleted while the new one, far
// larger, cannot be written.
class FullDisk : public SqlStoreKeywords {
 protected:
  // Has to run after the old row is written, since the cap is measured from the present size. The
  // 60 spare pages leave room for the delete and for a small write afterwards. With pages of 4096
  // bytes that is 245,760 bytes, while the words of manyWords joined by spaces come to 1,088,889.
  void cap() {
    const int64_t pages = count("PRAGMA page_count");
    ASSERT_GT(pages, 0);
    store_->queryRows("PRAGMA max_page_count = " + std::to_string(pages + 60), {},
                      [](const Statement&) { return false; });
  }
  static Words manyWords() {
    Words w;
    for (int i = 0; i < 150'000; ++i) w.push_back("w" + std::to_string(i));
    return w;
  }
  // Puts all rows into one string, so that a case can state its expectation as text. A row too
  // many shows up as an extra part after a comma.
  std::string stored(const std::string& sql) {
    auto rows = store_->queryStrings(sql);
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
};

TEST_F(FullDisk, FailedWritesKeepTheOldRows) {
  const Words big = manyWords();
  const std::string bigText = joinKeywordsForTest(big);
  const auto d = doc("d1", "A");
  // Each case first writes a small row, then tries to replace it with one that does not fit under
  // the cap. The query shows whether the old row came back.
  const struct {
    const char* name;
    std::function<void(SqlStore&)> before;
    std::function<bool(SqlStore&)> write;
    std::string query, expected;
  } kCases[] = {
      {"document keywords",
       [&](SqlStore& s) { ASSERT_TRUE(s.replaceDocumentKeywords(d, {"old"})); },
       [&](SqlStore& s) { return s.replaceDocumentKeywords(d, big); },
       "SELECT keywords FROM DocumentKeywords", "old"},
      {"calendar keywords", [&](SqlStore& s) { ASSERT_TRUE(s.replaceCalendarKeywords(d, "old")); },
       [&](SqlStore& s) { return s.replaceCalendarKeywords(d, bigText); },
       "SELECT keywords FROM CalendarEntryKeywords", "old"},
      {"metadata",
       [&](SqlStore& s) {
         ASSERT_TRUE(
             s.replaceDocumentMetadata("d1", "A", 1, meta(DocumentMetadataType::mail, "ann")));
       },
       [&](SqlStore& s) {
         // For metadata the creator is the field made too large; the new time of 2 must not be
         // left behind either.
         return s.replaceDocumentMetadata("d1", "A", 2, meta(DocumentMetadataType::mail, bigText));
       },
       "SELECT creator || ':' || timestamp FROM DocumentMetadata", "ann:1"},
      {"indexed document",
       [&](SqlStore& s) {
         ASSERT_TRUE(s.writeIndexedDocument(d, {"old"}, {{1, {"old"}}}, 1,
                                            meta(DocumentMetadataType::file)));
       },
       [&](SqlStore& s) {
         // The document's own keywords and piece 2 are small and would fit; piece 3 is the part
         // that does not. Everything belongs to one write, so the small parts must be undone too,
         // and the old piece and metadata have to return.
         return s.writeIndexedDocument(d, {"new"}, {{2, {"new"}}, {3, big}}, 2,
                                       meta(DocumentMetadataType::file));
       },
       "SELECT 'doc ' || keywords FROM DocumentKeywords UNION ALL "
       "SELECT 'piece ' || id || ' ' || keywords FROM ChunkKeywords UNION ALL "
       "SELECT 'meta ' || timestamp FROM DocumentMetadata",
       "doc old,piece 1 old,meta 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cap belongs to the open database, so the next case needs a new one before it can write
    // its old row.
    fresh();
    c.before(*store_);
    cap();
    EXPECT_FALSE(c.write(*store_));
    EXPECT_EQ(stored(c.query), c.expected);
    // The connection is left without an open transaction: a small write still goes through.
    EXPECT_TRUE(store_->replaceDocumentKeywords(doc("d9", "A"), {"small"}));
  }
}

// Two accounts, two sources: d1 (source 1) and d2 (source 2) under A, d1 under B.
class KeywordDeletes : public SqlStoreKeywords {
 protected:
  void SetUp() override {
    // The base has to run first, because it provides the store that fill writes to.
    SqlStoreKeywords::SetUp();
    fill();
  }
  void fill() {
    // Puts each of the three documents into all four tables. The metadata call is given no source,
    // so a delete by source has to find its metadata rows through the ids of the matching
    // documents.
    for (const auto& d : {doc("d1", "A", 1), doc("d2", "A", 2), doc("d1", "B", 1)}) {
      ASSERT_TRUE(store_->replaceDocumentKeywords(d, {"k"}));
      ASSERT_TRUE(store_->upsertChunkKeywords(1, d, {"k"}));
      ASSERT_TRUE(store_->replaceDocumentMetadata(d.id, d.account, 1, meta({})));
      ASSERT_TRUE(store_->replaceCalendarKeywords(d, "k"));
    }
  }

  // The documents left in each table, as "id/account".
  std::vector<std::string> left(const std::string& table, const std::string& idColumn) {
    std::vector<std::string> out;
    // Table and column names cannot be bound as parameters, hence the joined text. Sorting by both
    // columns gives a fixed order to compare with, and returning true asks for the next row.
    store_->queryRows("SELECT " + idColumn + ", account FROM " + table + " ORDER BY 1, 2", {},
                      [&](const Statement& r) {
                        out.push_back(r.text(0) + "/" + r.text(1));
                        return true;
                      });
    return out;
  }
};

TEST_F(KeywordDeletes, Cases) {
  // An empty id stands for the whole account and -1 for any source. The source is tested on the
  // document's keyword row but not on its pieces and metadata: with d1 and source 2, the row of d1
  // under A stays because its source is 1, while its piece and metadata rows go.
  const struct {
    const char* name;
    std::string account, id;
    int64_t source;
    Words documents, chunks, metadata;
  } kCases[] = {
      {"whole account", "A", "", -1, {"d1/B"}, {"d1/B"}, {"d1/B"}},
      {"one document, any source",
       "A",
       "d1",
       -1,
       {"d1/B", "d2/A"},
       {"d1/B", "d2/A"},
       {"d1/B", "d2/A"}},
      {"one document, other source keeps its keyword row",
       "A",
       "d1",
       2,
       {"d1/A", "d1/B", "d2/A"},
       {"d1/B", "d2/A"},
       {"d1/B", "d2/A"}},
      {"one document, its source",
       "A",
       "d2",
       2,
       {"d1/A", "d1/B"},
       {"d1/A", "d1/B"},
       {"d1/A", "d1/B"}},
      {"one source: only its documents' rows",
       "A",
       "",
       2,
       {"d1/A", "d1/B"},
       {"d1/A", "d1/B"},
       {"d1/A", "d1/B"}},
      {"unknown account",
       "C",
       "",
       -1,
       {"d1/A", "d1/B", "d2/A"},
       {"d1/A", "d1/B", "d2/A"},
       {"d1/A", "d1/B", "d2/A"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous case deleted rows, so each case starts again from a new store with the same
    // three documents.
    fresh();
    fill();
    EXPECT_TRUE(store_->deleteKeywords(c.account, c.id, c.source));
    EXPECT_EQ(left("DocumentKeywords", "id"), c.documents);
    EXPECT_EQ(left("ChunkKeywords", "metadata_id"), c.chunks);
    EXPECT_EQ(left("DocumentMetadata", "id"), c.metadata);
  }
}

TEST_F(KeywordDeletes, AFailingStatementDeletesNothing) {
  // The dropped table makes one statement of the delete fail. Rows already deleted from the other
  // tables have to come back, so the whole delete must be one transaction.
  const struct {
    const char* name;
    std::string dropped, account, id;
    int64_t source;
  } kCases[] = {
      // The source's ids are read, then its rows would go table by table.
      {"one source, pieces cannot go", "ChunkKeywords", "A", "", 2},
      {"one source, metadata cannot go", "DocumentMetadata", "A", "", 2},
      {"one document, metadata cannot go", "DocumentMetadata", "A", "d1", -1},
      {"whole account, document rows cannot go", "DocumentKeywords", "A", "", -1},
  };
  const Words all{"d1/A", "d1/B", "d2/A"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh();
    fill();
    ASSERT_TRUE(store_->dropTable(c.dropped));
    EXPECT_FALSE(store_->deleteKeywords(c.account, c.id, c.source));
    for (const auto& [table, column] : {std::pair{"DocumentKeywords", "id"},
                                        {"ChunkKeywords", "metadata_id"},
                                        {"DocumentMetadata", "id"}}) {
      // The dropped table cannot be read, so only the other two are compared. The comparison is by
      // text, as c.dropped is a std::string.
      if (table != c.dropped) {
        EXPECT_EQ(left(table, column), all) << table;
      }
    }
  }
}

TEST_F(KeywordDeletes, CalendarKeywords) {
  // The steps build on each other: the source takes d2, the id takes d1 under A but not the d1
  // under B, and the last call clears the other account.
  EXPECT_TRUE(store_->deleteCalendarKeywords("A", "", 2));
  EXPECT_EQ(left("CalendarEntryKeywords", "id"), (Words{"d1/A", "d1/B"}));
  EXPECT_TRUE(store_->deleteCalendarKeywords("A", "d1", -1));
  EXPECT_EQ(left("CalendarEntryKeywords", "id"), (Words{"d1/B"}));
  EXPECT_TRUE(store_->deleteCalendarKeywords("B", "", -1));
  EXPECT_TRUE(left("CalendarEntryKeywords", "id").empty());
}

TEST_F(SqlStoreKeywords, MatchDocuments) {
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("q", "A"), {"quarterly", "budget", "report"}));
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("r", "A"), {"budget", "meeting"}));
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("s", "A"), {"holiday", "plans"}));
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("o", "A"), {"o'brien", "notes"}));
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("", "A"), {"budget"}));  // no id: skipped

  EXPECT_TRUE(store_->matchDocumentKeywords(Words{}).empty());

  // A misspelt word within its tolerance still counts; the best match comes first.
  auto hits = store_->matchDocumentKeywords(Words{"budget", "quartely"});
  // q has both words, one through the misspelling, which gives 2 of 2 and a quality of 1.0. r has
  // one of two, 0.5. The row without an id also holds "budget" but does not appear.
  ASSERT_EQ(keys(hits), (Words{"q/A", "r/A"}));
  EXPECT_EQ(hits[0].matches, 2);
  EXPECT_FLOAT_EQ(hits[0].matchQuality, 1.0f);
  EXPECT_FLOAT_EQ(hits[1].matchQuality, 0.5f);
  EXPECT_EQ(hits[0].keywords, (Words{"quarterly", "budget", "report"}));
  EXPECT_EQ(hits[0].table_id, 2);
  // A hit on a whole document names no piece, and its time is left unset as well.
  EXPECT_FALSE(hits[0].chunk_id.has_value());
  EXPECT_FALSE(hits[0].timestamp.has_value());

  // The apostrophe must reach the search as part of the word and not end a quoted string in the
  // SQL.
  EXPECT_EQ(keys(store_->matchDocumentKeywords(Words{"o'brien"})), Words{"o/A"});
  // Short words are exact: "plan" is one edit from "plans" but allows none.
  EXPECT_TRUE(store_->matchDocumentKeywords(Words{"plan"}).empty());
}

TEST_F(SqlStoreKeywords, DocumentInTwoRowsCountsAWordOnce) {
  // Two rows for one document: only a direct insert makes them (replace deletes first).
  for (int i = 0; i < 2; ++i) {
    // The two rows are identical, so counting by row would give each word twice.
    ASSERT_TRUE(
        store_->execute("INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {"d", "A", int32_t{1}, int32_t{2}, "budget report"}));
  }
  // Rows written behind the store's back are found once the lookup tables are built from
  // them, as at the first open of an earlier build's file.
  ASSERT_TRUE(store_->rebuildKeywordLookup());
  auto hits = store_->matchDocumentKeywords(Words{"budget", "report", "missing"});
  ASSERT_EQ(hits.size(), 1u);
  // "budget" and "report" are each in two rows but count once, so the result is 2 and not 4. The
  // quality divides by all words asked for, including the one not found: 2 of 3.
  EXPECT_EQ(hits[0].matches, 2);
  EXPECT_FLOAT_EQ(hits[0].matchQuality, 2.0f / 3.0f);
  // A word listed twice counts twice.
  hits = store_->matchDocumentKeywords(Words{"budget", "budget"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].matches, 2);
}

// Documents of every kind with creators and times, all holding the keyword "budget".
class FilteredMatch : public SqlStoreKeywords {
 protected:
  // The times are 1000 apart, so the bounds in the cases can fall on a document or between two.
  // One document is under another account, since these searches are not limited to an account.
  void SetUp() override {
    SqlStoreKeywords::SetUp();
    add("file1", "A", DocumentMetadataType::file, "ann lee", 1000);
    add("mail1", "A", DocumentMetadataType::mail, "lee ann ann.lee@example.com", 2000);
    add("msg1", "A", DocumentMetadataType::message, "bob stone", 3000);
    add("cal1", "A", DocumentMetadataType::calendar, "", 4000);
    add("mail2", "B", DocumentMetadataType::mail, "ann smith", 5000);
  }
  // Writes the keywords and the metadata under the same id and account, because the filters join
  // the two by that pair.
  void add(const std::string& id, const std::string& account, DocumentMetadataType type,
           const std::string& creator, int64_t timestamp) {
    ASSERT_TRUE(store_->replaceDocumentKeywords(doc(id, account), {"budget", "plan"}));
    ASSERT_TRUE(store_->replaceDocumentMetadata(id, account, timestamp, meta(type, creator)));
  }
  std::set<std::string> match(const SearchFilters& f, const Words& words = {"budget"}) {
    return keySet(store_->matchFilteredDocumentKeywords(words, f));
  }
};

TEST_F(FilteredMatch, Filters) {
  using T = DocumentMetadataType;
  // The filter fields are sender, types, begin and end. Both bounds are inclusive and cut to whole
  // seconds: a begin of 3000.7 becomes 3000 and still takes msg1, an end of 2000.9 becomes 2000
  // and still takes mail1. An empty type list filters nothing, but an empty or blank sender
  // matches no document. "ann OR bob" is taken as three plain words, all of which the creator
  // would need.
  const struct {
    const char* name;
    SearchFilters filters;
    std::set<std::string> expected;
  } kCases[] = {
      {"no filter", {}, {"file1/A", "mail1/A", "msg1/A", "cal1/A", "mail2/B"}},
      {"file and mail",
       {std::nullopt, std::vector{T::file, T::mail}, {}, {}},
       {"file1/A", "mail1/A", "mail2/B"}},
      {"one type", {std::nullopt, std::vector{T::message}, {}, {}}, {"msg1/A"}},
      {"empty type list sets nothing",
       {std::nullopt, std::vector<T>{}, {}, {}},
       {"file1/A", "mail1/A", "msg1/A", "cal1/A", "mail2/B"}},
      {"sender of two words, any order", {"ann lee", {}, {}, {}}, {"file1/A", "mail1/A"}},
      {"sender in other case", {"LEE Ann", {}, {}, {}}, {"file1/A", "mail1/A"}},
      {"sender as e-mail address", {"ann.lee@example.com", {}, {}, {}}, {"mail1/A"}},
      {"sender with a quote", {"o\"neil", {}, {}, {}}, {}},
      {"sender with query syntax", {"ann OR bob", {}, {}, {}}, {}},
      {"empty sender", {"", {}, {}, {}}, {}},
      {"blank sender", {"  ", {}, {}, {}}, {}},
      {"begin at a whole second",
       {std::nullopt, std::nullopt, 3000.7, {}},
       {"msg1/A", "cal1/A", "mail2/B"}},
      {"end at a whole second", {std::nullopt, std::nullopt, {}, 2000.9}, {"file1/A", "mail1/A"}},
      {"begin and end", {std::nullopt, std::nullopt, 2000.0, 3000.0}, {"mail1/A", "msg1/A"}},
      {"all at once", {"ann", std::vector{T::mail}, 1500.0, 6000.0}, {"mail1/A", "mail2/B"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match(c.filters), c.expected);
  }
  // Without words there is nothing to match, even when no filter is set; the call does not fall
  // back to listing all documents.
  EXPECT_TRUE(store_->matchFilteredDocumentKeywords(Words{}, {}).empty());
  EXPECT_TRUE(match({}, {"nothing"}).empty());
}

TEST_F(FilteredMatch, CandidatesAreTakenAsPairs) {
  // "file1" under account B has no metadata; only the pairs of the candidates count.
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("file1", "B"), {"budget"}));
  SearchFilters f;
  f.types = std::vector{DocumentMetadataType::file, DocumentMetadataType::mail};
  EXPECT_EQ(match(f), (std::set<std::string>{"file1/A", "mail1/A", "mail2/B"}));
}

TEST_F(FilteredMatch, AnEarlierFilesIndexesMergeLessOftenOnceWrittenAndKeepTheirRows) {
  // Each index's settings, as "automerge/crisismerge".
  const auto settings = [&] {
    // Reads the table in which FTS5 keeps an index's settings, so it shows what is stored in the
    // file and not what the store believes it set.
    std::string out;
    for (const std::string table : {"DocumentKeywords", "DocumentMetadata"}) {
      // No row: FTS5's default.
      const auto value = [&](const char* key) {
        // count gives a negative number when the query has no row, which tells an unset value from
        // a stored one.
        const auto v = count("SELECT v FROM " + table + "_config WHERE k = '" + key + "'");
        return v < 0 ? std::string("default") : std::to_string(v);
      };
      out += table + " " + value("automerge") + "/" + value("crisismerge") + "; ";
    }
    return out;
  };
  const std::string merged = "DocumentKeywords 16/64; DocumentMetadata 16/64; ";
  EXPECT_EQ(settings(), merged);
  // As earlier builds left them: FTS5's defaults, or the metadata's merge count alone.
  for (const char* sql :
       {"DELETE FROM DocumentKeywords_config WHERE k IN ('automerge', 'crisismerge')",
        "DELETE FROM DocumentMetadata_config WHERE k = 'crisismerge'"})
    ASSERT_TRUE(store_->execute(sql));
  auto reopened = SqlStore::open(*dir_ / "quillfern.db");
  ASSERT_TRUE(reopened.has_value());
  // The later writes must go through the new connection, as the settings are applied by the first
  // write after an open.
  store_ = *reopened;
  // Opening the file changes nothing yet: the deleted settings are still missing.
  EXPECT_EQ(settings(), "DocumentKeywords default/default; DocumentMetadata 16/default; ");
  // This writes to both tables, so one call is enough to bring both indexes to the merged
  // settings.
  add("mail3", "A", DocumentMetadataType::mail, "ann lee", 6000);
  EXPECT_EQ(settings(), merged);
  // The rows written before the settings changed are still found together with the new one.
  EXPECT_EQ(match({"ann lee", {}, {}, {}}),
            (std::set<std::string>{"file1/A", "mail1/A", "mail3/A"}));
  // Tables made again start from the defaults and get the settings at their first write.
  for (const char* table : {"DocumentMetadata", "DocumentKeywords"}) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(store_->dropTable(table));
    store_->createTables();
    add("mail4", "A", DocumentMetadataType::mail, "ann lee", 7000);
    EXPECT_EQ(settings(), merged);
  }
}

TEST_F(SqlStoreKeywords, MatchChunks) {
  const auto a = doc("d1", "A");
  const auto b = doc("d2", "A");
  const auto c = doc("d3", "A");
  ASSERT_TRUE(store_->upsertChunkKeywords(1, a, {"budget", "report"}));
  ASSERT_TRUE(store_->upsertChunkKeywords(2, a, {"holiday"}));
  ASSERT_TRUE(store_->upsertChunkKeywords(3, b, {"budget"}));
  ASSERT_TRUE(store_->upsertChunkKeywords(3, b, {"budget"}));  // one piece, two rows
  ASSERT_TRUE(store_->upsertChunkKeywords(4, c, {"nothing"}));

  DocumentSet seen;
  DocumentHits hits;
  const Words ids = {"d1", "d2", "d3"}, accounts = {"A", "A", "A"};
  // This call takes the accounts first and then the ids, the other way round from
  // recountDocumentMatchesInBatches and indexIdsByDocument. Both are lists of strings, so the
  // compiler would not catch a swap. A batch size of 2 splits the three documents into d1 with d2,
  // and d3 alone.
  store_->matchChunkKeywordsInBatches(accounts, ids, Words{"budget", "report"}, 2, seen, hits);
  // Only documents with a matching piece are recorded; d3 was searched but has none of the words.
  EXPECT_EQ(seen.size(), 2u);
  ASSERT_EQ(hits.count({"d1", "A"}), 1u);
  ASSERT_EQ(hits.count({"d2", "A"}), 1u);
  // Looks with count because operator[] would add an empty entry for d3. The later use of
  // operator[] is sound, as both keys have just been checked.
  EXPECT_EQ(hits.count({"d3", "A"}), 0u);
  const auto& d1 = hits[{"d1", "A"}];
  ASSERT_EQ(d1.size(), 1u);
  // Piece 2 of d1 holds neither word and gives no hit, so piece 1 stands alone with both.
  EXPECT_EQ(d1[0].chunk_id, 1u);
  EXPECT_EQ(d1[0].id, "d1");
  EXPECT_EQ(d1[0].matches, 2);
  // No recount for pieces: the doubled row counts twice.
  const auto& d2 = hits[{"d2", "A"}];
  ASSERT_EQ(d2.size(), 1u);
  EXPECT_EQ(d2[0].matches, 2);
  // Piece 3 holds one of the two words, but its two rows bring the count to 2 and the quality to 2
  // of 2.
  EXPECT_FLOAT_EQ(d2[0].matchQuality, 1.0f);

  // Unequal lists run nothing.
  DocumentSet seen2;
  DocumentHits hits2;
  // One account for three ids cannot be paired up, so no batch runs and the results stay empty.
  store_->matchChunkKeywordsInBatches(Words{"A"}, ids, Words{"budget"}, 100, seen2, hits2);
  EXPECT_TRUE(hits2.empty());
}

TEST_F(SqlStoreKeywords, RecountBatches) {
  // 250 documents; odd ones match both words, even ones one. Each batch is ordered on its
  // own, so the order shows where the batches begin.
  Words ids, accounts;
  for (int i = 0; i < 250; ++i) {
    // Starting at 1000 gives all ids the same length, so sorting them as text and as numbers
    // agrees.
    const std::string id = "d" + std::to_string(1000 + i);
    ids.push_back(id);
    accounts.push_back("A");
    ASSERT_TRUE(store_->replaceDocumentKeywords(
        doc(id, "A"), i % 2 == 1 ? Words{"budget", "report"} : Words{"budget"}));
  }
  std::vector<KeywordResult> results;
  // 250 documents in batches of 100 make batches of 100, 100 and 50, each appended to the results
  // in turn.
  store_->recountDocumentMatchesInBatches(ids, accounts, Words{"budget", "report"}, 100, results);
  ASSERT_EQ(results.size(), 250u);
  // Within a batch the documents with two matches come first: results 0 to 49 are the odd ones of
  // the first hundred, 50 to 99 the even ones. If all results were ordered together, the first 125
  // would be odd documents from every batch, and the sets would differ.
  for (const auto& [begin, end] : {std::pair{0, 100}, {100, 200}, {200, 250}}) {
    std::set<std::string> got, want;
    for (int i = begin; i < end; ++i) {
      got.insert(results[i].id);
      want.insert(ids[i]);
    }
    EXPECT_EQ(got, want) << "batch from " << begin;
    EXPECT_EQ(results[begin].matches, 2);
    EXPECT_EQ(results[end - 1].matches, 1);
  }
  results.clear();
  // Lists of unequal length and empty lists both add nothing. The results are cleared first
  // because the call appends to what is there.
  store_->recountDocumentMatchesInBatches(ids, Words{"A"}, Words{"budget"}, 100, results);
  store_->recountDocumentMatchesInBatches({}, {}, Words{"budget"}, 100, results);
  EXPECT_TRUE(results.empty());
}

TEST_F(SqlStoreKeywords, IndexIdsByDocument) {
  // Both ids occur under both accounts, so that asking for two pairs can be told from asking for
  // two ids and two accounts.
  const struct {
    int64_t id;
    const char* metadataId;
    const char* account;
  } kRows[] = {{1, "d1", "A"}, {2, "d1", "A"}, {3, "d2", "A"}, {4, "d1", "B"}, {5, "d2", "B"}};
  for (const auto& r : kRows) {
    ASSERT_TRUE(
        store_->execute("INSERT INTO Indexing(id, account, table_id, source, metadata_id, content) "
                        "VALUES (?, ?, 2, 1, ?, 'x')",
                        {r.id, r.account, r.metadataId}));
  }
  DocumentSet seen;
  DocumentPieceIds pieces;
  // Asks for d1 under A and d2 under B. Taking every combination of the lists would also bring in
  // ids 3 and 4.
  store_->indexIdsByDocument(Words{"d1", "d2"}, Words{"A", "B"}, 100, seen, pieces);
  EXPECT_EQ(seen, (DocumentSet{{"d1", "A"}, {"d2", "B"}}));
  auto d1 = pieces[(DocumentIdentifier{"d1", "A"})];
  // The order of a document's pieces is not part of the check, so they are sorted first.
  std::sort(d1.begin(), d1.end());
  EXPECT_EQ(d1, (std::vector<uint64_t>{1, 2}));
  // The parentheses around the key are needed: the macro would otherwise split its arguments at
  // the comma inside the braces.
  EXPECT_EQ(pieces[(DocumentIdentifier{"d2", "B"})], (std::vector<uint64_t>{5}));
}

// A document that grows page by page (a channel): each page's keywords go into a row of its
// own, tied to the page's pieces, so that a page's write leaves the earlier rows untouched;
// every word of every stored page finds the document, and the rows go with their pieces.
TEST_F(SqlStoreKeywords, AGrowingDocumentKeepsEachStoredPagesWordsAndNoMore) {
  // Words far apart, so that each is found only as itself.
  const Words kPageWords = {"orchard", "lantern", "zebra",   "quartz",  "marmalade",
                            "harbour", "violin",  "granite", "pelican", "saffron"};
  auto channel = doc("C1", "A");
  // With this flag a write adds a row beside the earlier ones; without it the document's keyword
  // row would be replaced.
  channel.addsToEarlier = true;
  const auto pageKeywords = [&](size_t page) {
    // One word of the page's own shows which pages are found; the two shared words show that a
    // word in many rows counts once.
    return Words{kPageWords[page], "channel", "2023"};
  };
  const auto rows = [&] {
    // The rowid is part of the text, so a row deleted and written again with the same words would
    // still be noticed.
    return store_->queryStrings(
        "SELECT rowid || ' ' || keywords FROM DocumentKeywords WHERE id = 'C1' ORDER BY rowid");
  };
  std::vector<std::string> written;
  for (size_t page = 0; page < kPageWords.size(); ++page) {
    // Two pieces a page; the first holds the page's own word.
    const uint64_t first = 10 * (page + 1);
    ASSERT_TRUE(store_->writeIndexedDocument(
        channel, pageKeywords(page),
        {{first, {kPageWords[page], "2023"}}, {first + 1, {"channel", "2023"}}},
        1'700'000'000 + static_cast<int64_t>(page), meta(DocumentMetadataType::message)));
    auto now = rows();
    // Stops the test if a row is missing, since the comparison below reads as many rows from now
    // as written holds.
    ASSERT_EQ(now.size(), page + 1);
    // The earlier rows are as they were: same rowid, same text.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), now.begin()));
    written = std::move(now);
  }
  // One metadata row, the newest page's.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata WHERE id = 'C1'"), 1);

  // Gives the number of matches for the channel, or 0 when it is not among the hits. The 0 is an
  // int64_t because a lambda's returns must agree in type.
  const auto finds = [&](const Words& words) {
    for (const auto& hit : store_->matchDocumentKeywords(words))
      if (hit.id == "C1") return hit.matches;
    return int64_t{0};
  };
  // "channel" is in all ten rows and "violin" in one, yet the last case gives 2: a document's
  // matches count distinct words over all its rows.
  const struct {
    const char* name;
    Words words;
    int64_t matches;
  } kStored[] = {
      {"first page", {"orchard"}, 1},
      {"last page", {"saffron"}, 1},
      {"a page between", {"granite"}, 1},
      {"words of two pages count both", {"orchard", "saffron"}, 2},
      {"a word of every page counts once", {"channel", "violin"}, 2},
  };
  for (const auto& c : kStored) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finds(c.words), c.matches);
  }
  EXPECT_EQ(keys(store_->matchDocumentKeywords(Words{"zebra"})), std::vector<std::string>{"C1/A"});

  // The first six pages' pieces go (as messages past the crawl window do), and one piece of
  // the seventh: its other piece still holds its row.
  std::vector<uint64_t> dropped;
  for (uint64_t page = 0; page < 6; ++page)
    dropped.insert(dropped.end(), {10 * (page + 1), 10 * (page + 1) + 1});
  // Piece 70 is the first of page 6, the one listed with the page's own word. The page's row must
  // stay all the same, because piece 71 is still tied to it.
  dropped.push_back(70);
  ASSERT_TRUE(store_->deletePieceKeywords("A", dropped));
  // Ten pages less the six that lost both pieces.
  EXPECT_EQ(rows().size(), 4u);
  for (size_t page = 0; page < kPageWords.size(); ++page) {
    SCOPED_TRACE(kPageWords[page]);
    EXPECT_EQ(finds({kPageWords[page]}), page < 6 ? 0 : 1);
  }
  // The shared word was in the deleted rows too, but the four remaining ones still hold it.
  EXPECT_EQ(finds({"channel"}), 1);
  // What the document keeps for its keywords is what its stored pages gave, and a word no
  // stored row holds leaves the vocabulary.
  std::size_t storedLength = 0;
  // Pages 6 to 9 remain with rows of 19, 20, 20 and 20 characters, 79 in all; "violin channel
  // 2023", for example, has 19. A larger sum would mean that words of dropped pages were kept.
  for (size_t page = 6; page < kPageWords.size(); ++page)
    storedLength += joinKeywordsForTest(pageKeywords(page)).size();
  EXPECT_EQ(count("SELECT sum(length(keywords)) FROM DocumentKeywords WHERE id = 'C1'"),
            static_cast<int64_t>(storedLength));
  // "orchard" was in the row of page 0 alone, so it leaves the vocabulary with that row. "saffron"
  // belongs to the last page and stays.
  EXPECT_EQ(count("SELECT count(*) FROM KeywordVocabulary WHERE token = 'orchard'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM KeywordVocabulary WHERE token = 'saffron'"), 1);

  // The channel's removal takes every row and tie.
  ASSERT_TRUE(store_->deleteKeywords("A", "C1", -1));
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 0);
  // The ties to the pieces and the lookup rows live in tables of their own and would be left
  // behind if only the keyword rows were deleted.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywordPieces"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywordRows"), 0);
}

// A page's row takes no time stamp of its own: the document's newest time is read from its
// metadata, and a plain document's rows are stamped as before.
TEST_F(SqlStoreKeywords, AGrowingDocumentsRowsReadTheirTimeFromTheMetadata) {
  auto channel = doc("C1", "A");
  channel.addsToEarlier = true;
  ASSERT_TRUE(store_->writeIndexedDocument(channel, {"orchard"}, {{1, {"orchard"}}}, 100,
                                           meta(DocumentMetadataType::message)));
  ASSERT_TRUE(store_->writeIndexedDocument(doc("d1", "A"), {"orchard"}, {{2, {"orchard"}}}, 100,
                                           meta(DocumentMetadataType::file)));
  // The one stamp belongs to d1. The channel has a keyword row as well, but none for its time.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywordTimes"), 1);
  // The channel's newer page makes it the newer of two equal hits.
  ASSERT_TRUE(store_->writeIndexedDocument(channel, {"violin"}, {{3, {"violin"}}}, 200,
                                           meta(DocumentMetadataType::message)));
  // Both documents match the one word fully, so time decides. The channel's "orchard" row dates
  // from 100, the same as d1, but its metadata now says 200, which puts it first. A stamp kept
  // with the row would have left the two level.
  EXPECT_EQ(keys(store_->matchDocumentKeywords(Words{"orchard"})),
            (std::vector<std::string>{"C1/A", "d1/A"}));
  ASSERT_TRUE(store_->writeIndexedDocument(doc("d1", "A"), {"orchard"}, {{4, {"orchard"}}}, 300,
                                           meta(DocumentMetadataType::file)));
  // Rewriting d1 at 300 moves it ahead of the channel at 200, so a plain document's stamp follows
  // its latest write.
  EXPECT_EQ(keys(store_->matchDocumentKeywords(Words{"orchard"})),
            (std::vector<std::string>{"d1/A", "C1/A"}));
}

}  // namespace
}  // namespace quillfern
