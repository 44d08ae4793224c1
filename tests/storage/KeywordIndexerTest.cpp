/*
 * Exercises keyword indexing and search against a real SQLite store. Indexing picks a document's
 * keywords and writes the document row, the piece rows and the metadata row as one unit. A search
 * matches query words against those rows, puts exact hits first, adds holders of rare words, and
 * falls back to number and month demands when there are neither. Fixtures build on each other: the
 * store comes first, the indexer is made from it, and documents must be indexed before they can be
 * found. The pruning tests work on hand-made results and need no store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "storage/KeywordIndexer.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

using Words = std::vector<std::string>;

bool has(const Words& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Keeps the order of the results, so comparing the list also checks the ranking; tests that do not
// care about order sort it first.
Words ids(const std::vector<KeywordResult>& results) {
  Words out;
  for (const auto& r : results) out.push_back(r.id);
  return out;
}

class KeywordIndexerTest : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    indexer_ = std::make_unique<KeywordIndexer>(store_, ContentKey::none());
  }

  static IndexableDocument document(std::string id, std::optional<std::string> title = {},
                                    DocumentMetadataType type = DocumentMetadataType::file) {
    IndexableDocument d;
    d.id = std::move(id);
    // The account is the same for every document made here and is half of the key under which
    // searchChunks files its hits.
    d.account = "ACCOUNT";
    d.source = 1;
    d.table_id = 2;
    d.title = std::move(title);
    d.metadata.type = type;
    return d;
  }

  // Indexes `content` as one piece with the identifier `piece`.
  Words index(const IndexableDocument& d, const std::string& content, std::uint64_t piece = 0) {
    // Piece 0 stands for the next free number. Those start at 1000, clear of the small numbers
    // that tests choose themselves. Content and piece are the same text, so the piece holds every
    // word of the content.
    return indexer_->indexDocument(content, d, {{piece == 0 ? next_++ : piece, content}});
  }

  std::string storedKeywords(const std::string& id) {
    std::string text = "<none>";
    store_->queryRows("SELECT keywords FROM DocumentKeywords WHERE id = ?", {id},
                      [&](const Statement& r) {
                        text = r.text(0);
                        return false;
                      });
    return text;
  }

  std::unique_ptr<KeywordIndexer> indexer_;
  std::uint64_t next_ = 1000;
};

TEST_F(KeywordIndexerTest, NothingIsWrittenWithoutPiecesOrContent) {
  auto d = document("D1", "Budget");
  ASSERT_FALSE(index(d, "budget review").empty());
  const auto before = storedKeywords("D1");
  // New keyword text is set so that a write would show in the stored row. Empty content stops
  // indexing even though a piece and this text are given.
  d.keywordText = "other words";
  EXPECT_TRUE(indexer_->indexDocument("new content", d, {}).empty());
  EXPECT_TRUE(indexer_->indexDocument("", d, {{1, "piece"}}).empty());
  EXPECT_EQ(storedKeywords("D1"), before) << "rows stored earlier stay";
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 1);
}

TEST_F(KeywordIndexerTest, NoKeywordsWritesNothing) {
  // Stop words and punctuation leave no keyword, and then the metadata row is left out too.
  EXPECT_TRUE(index(document("D1"), "the of and , .").empty());
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata"), 0);
}

TEST_F(KeywordIndexerTest, KeywordTextReplacesContentAndTitle) {
  auto d = document("D1", "Zeppelin");
  // The angle brackets act as separators and leave an empty word when the text is split.
  d.keywordText = "Orchard <Harvest>";
  const auto words = index(d, "submarine telescope");
  EXPECT_TRUE(has(words, "orchard"));
  EXPECT_TRUE(has(words, "harvest"));
  EXPECT_TRUE(has(words, "")) << "the keyword text's own words keep empty pieces";
  EXPECT_FALSE(has(words, "submarine"));
  EXPECT_FALSE(has(words, "zeppelin"));
}

TEST_F(KeywordIndexerTest, TitleWordsJoinTheContentKeywords) {
  const auto words = index(document("D1", "Q3 <Budget> Review"), "forecast spreadsheet");
  for (auto w : {"q3", "budget", "review", "", "forecast", "spreadsheet"}) {
    EXPECT_TRUE(has(words, w)) << w;
  }
  // Equal sizes mean that no keyword is listed twice, the empty one included.
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size());
  EXPECT_EQ(storedKeywords("D1").find(' ') != std::string::npos, true);
}

TEST_F(KeywordIndexerTest, DateKeywordsInTheUsersZone) {
  const struct {
    std::string_view name;
    const char* zone;
    std::optional<double> timestamp;
    Words dates;
    std::int64_t stored;
  } kCases[] = {
      {"March 2024 in UTC", "UTC", 1709294400.7, {"1", "march", "mar", "2024"}, 1709294400},
      {"zero is a time", "UTC", 0.0, {"1", "january", "jan", "1970"}, 0},
      {"zero west of UTC", "America/Los_Angeles", 0.0, {"31", "december", "dec", "1969"}, 0},
      {"no time, no dates", "UTC", std::nullopt, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Date words follow ICU's default locale and zone, so these have to be pinned before the
    // document is indexed.
    test::IcuDefaults pinned("en_US", c.zone);
    auto d = document("D1");
    d.timestamp = c.timestamp;
    const auto words = index(d, "glacier");
    ASSERT_GE(words.size(), c.dates.size());
    // Date words are the last of the list. Time 0 in Los Angeles is still 31 December 1969,
    // although the stored number is 0: the zone changes the words, not the timestamp.
    EXPECT_EQ(Words(words.end() - static_cast<std::ptrdiff_t>(c.dates.size()), words.end()),
              c.dates);
    EXPECT_EQ(count("SELECT timestamp FROM DocumentMetadata WHERE id = 'D1'"), c.stored);
  }
}

TEST_F(KeywordIndexerTest, PiecesKeepOnlyDocumentKeywordsAndGetTheDates) {
  test::IcuDefaults pinned("en_US", "UTC");
  auto d = document("D1");
  d.timestamp = 1709294400;
  const std::string content = "budget review forecast";
  // zebra stands in a piece but not in the content, so it is no keyword of the document. Piece 1
  // loses the word, and piece 2, made of nothing else, gets no row even though the document has
  // date words.
  const auto words = indexer_->indexDocument(
      content, d, {{1, "budget review zebra"}, {2, "zebra"}, {3, "forecast"}});
  ASSERT_TRUE(has(words, "budget"));
  ASSERT_FALSE(has(words, "zebra"));
  std::map<std::int64_t, std::string> pieces;
  store_->queryRows("SELECT id, keywords FROM ChunkKeywords WHERE metadata_id = 'D1'", {},
                    [&](const Statement& r) {
                      pieces[r.int64(0)] = r.text(1);
                      return true;
                    });
  ASSERT_EQ(pieces.size(), 2u) << "the piece without document keywords has no row";
  // The date words, 1 march mar 2024, are exactly 16 characters and stand last.
  EXPECT_EQ(pieces[1].substr(pieces[1].size() - 16), "1 march mar 2024");
  EXPECT_TRUE(pieces[1].find("budget") != std::string::npos);
  EXPECT_TRUE(pieces[1].find("zebra") == std::string::npos);
  EXPECT_EQ(pieces[3], "forecast 1 march mar 2024");

  // Indexing again replaces the piece rows instead of adding to them.
  indexer_->indexDocument(content, d, {{4, "forecast"}});
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords WHERE metadata_id = 'D1'"), 1);
}

// Date keywords are stored in lower case, as every other keyword and every query word, so a
// month name answers whatever its case; a file of an earlier build, which stored them as the
// locale writes them, has them lowered at its first open.
TEST_F(KeywordIndexerTest, MonthNamesMatchInAnyCase) {
  test::IcuDefaults pinned("en_US", "UTC");
  auto june = document("june-doc");
  june.timestamp = 1717243200;  // 1 June 2024, noon UTC
  auto march = document("march-doc");
  march.timestamp = 1677672000;  // 1 March 2023
  // Both documents have the same content, so a query can tell them apart by their date words
  // alone.
  ASSERT_FALSE(index(june, "glacier survey").empty());
  ASSERT_FALSE(index(march, "glacier survey").empty());
  EXPECT_TRUE(storedKeywords("june-doc").ends_with(" 1 june jun 2024"));

  const char* const kQueries[] = {"june", "June", "jun", "JUN", "2024", "June 2024"};
  const auto check = [&](std::string_view when) {
    for (const char* query : kQueries) {
      SCOPED_TRACE(std::string(when) + ": " + query);
      EXPECT_EQ(ids(indexer_->searchDocuments(query, {})), Words{"june-doc"});
    }
  };
  check("this build");

  // As an earlier build left the file: capitalised month names, its lookup tables built from
  // them, and its schema number. A capital elsewhere in a row is not a date and stays.
  for (const char* table : {"DocumentKeywords", "ChunkKeywords"}) {
    // The spaces around the names limit the replacement to whole words. The added Survey is the
    // control: a conversion that lowered the entire row would change it.
    ASSERT_TRUE(store_->execute(
        "UPDATE " + std::string(table) +
        " SET keywords = 'Survey ' || replace(replace(keywords, ' june jun ', ' June Jun '), "
        "' march mar ', ' March Mar ')"));
  }
  ASSERT_TRUE(store_->rebuildKeywordLookup());
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 3"));
  ASSERT_TRUE(storedKeywords("june-doc").ends_with(" 1 June Jun 2024"));
  // june has four letters and so no tolerance, and case counts as an edit: June is one edit away
  // and is not found.
  EXPECT_TRUE(ids(indexer_->searchDocuments("june", {})).empty()) << "the fault being mended";

  // The path is taken while the store still exists; then indexer and store are both let go, so
  // that the open below is a new one that converts the file.
  const auto file = *store_->databasePath();
  indexer_.reset();
  store_.reset();
  auto reopened = SqlStore::open(file);
  ASSERT_TRUE(reopened.has_value());
  store_ = *reopened;
  indexer_ = std::make_unique<KeywordIndexer>(store_, ContentKey::none());
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  EXPECT_TRUE(storedKeywords("june-doc").starts_with("Survey "));
  EXPECT_TRUE(storedKeywords("june-doc").ends_with(" 1 june jun 2024"));
  // GLOB respects case, unlike LIKE. No capital J or M may be left, and Survey contains neither.
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords WHERE keywords GLOB '*[JM]*'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords WHERE keywords GLOB 'Survey *'"),
            count("SELECT count(*) FROM ChunkKeywords"));
  check("an earlier build's file");
}

// Two indexings of one document at once must each write a whole version: never the piece
// rows of both.
TEST_F(KeywordIndexerTest, ConcurrentIndexingOfOneDocumentKeepsOneVersion) {
  const auto d = document("D1");
  const std::string text = "budget review forecast quarterly figures";
  std::vector<IndexablePiece> first, second;
  // The two sets of piece numbers do not overlap, so a mixture of both versions would show up as a
  // different list.
  for (std::uint64_t i = 1; i <= 6; ++i) first.emplace_back(i, text);
  for (std::uint64_t i = 11; i <= 16; ++i) second.emplace_back(i, text);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    {
      // The threads are joined at the end of this block, before the rows are read.
      std::jthread a([&] { indexer_->indexDocument(text, d, first); });
      std::jthread b([&] { indexer_->indexDocument(text, d, second); });
    }
    const auto pieces = store_->queryStrings(
        "SELECT group_concat(id) FROM (SELECT id FROM ChunkKeywords ORDER BY id)");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0] == "1,2,3,4,5,6" || pieces[0] == "11,12,13,14,15,16") << pieces[0];
    EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata"), 1);
  }
}

TEST_F(KeywordIndexerTest, AFailedDocumentRowStopsEverything) {
  // Without the table the document row cannot be written, and neither pieces nor metadata may then
  // appear on their own.
  ASSERT_TRUE(store_->dropTable("DocumentKeywords"));
  EXPECT_TRUE(index(document("D1"), "budget review", 5).empty());
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata"), 0);
}

// Any row that cannot be written undoes the others: the document keeps what it had, and
// indexing reports that nothing was written.
TEST_F(KeywordIndexerTest, AFailedPieceOrMetadataRowUndoesTheDocument) {
  for (const char* table : {"ChunkKeywords", "DocumentMetadata"}) {
    SCOPED_TRACE(table);
    // The round drops a table, so each one starts with a new store, and the indexer has to be made
    // again for it.
    fresh();
    indexer_ = std::make_unique<KeywordIndexer>(store_, ContentKey::none());
    ASSERT_FALSE(index(document("D1"), "harvest orchard", 5).empty());
    ASSERT_TRUE(store_->dropTable(table));
    EXPECT_TRUE(index(document("D1"), "budget review", 6).empty());
    EXPECT_EQ(storedKeywords("D1").find("budget"), std::string::npos);
    EXPECT_NE(storedKeywords("D1").find("orchard"), std::string::npos);
  }
}

TEST_F(KeywordIndexerTest, MetadataHasThePreparedCreatorAndWholeSeconds) {
  const struct {
    std::string_view name;
    std::optional<std::string> creator;
    std::optional<double> timestamp;
    std::string storedCreator;
    std::int64_t storedTime;
  } kCases[] = {
      {"creator prepared", "Ann Lee <ANN@x.org> \"Boss\"", 12.9, "ann lee  ann@x.org   boss ", 12},
      {"no creator, no time", std::nullopt, std::nullopt, "", 0},
      {"cut toward zero", "x", -3.7, "x", -3},
      {"not a number", "x", std::numeric_limits<double>::quiet_NaN(), "x", 0},
      // Times beyond the 64-bit range stop at its ends instead of being undefined to convert.
      {"far future", "x", 1e300, "x", std::numeric_limits<std::int64_t>::max()},
      {"minus infinity", "x", -std::numeric_limits<double>::infinity(), "x",
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = document("D1", {}, DocumentMetadataType::mail);
    d.metadata.creator = c.creator;
    d.timestamp = c.timestamp;
    // Written directly, without indexing. Angle brackets and quotes each become a space and
    // letters are lowered, so the closing bracket, the space and the quote leave three spaces
    // before boss. D1 is written again for each case, and its one row is replaced.
    EXPECT_TRUE(indexer_->writeDocumentMetadata(d));
    std::string creator;
    std::int64_t time = -1;
    std::int64_t type = 0;
    store_->queryRows("SELECT creator, timestamp, documentType FROM DocumentMetadata", {},
                      [&](const Statement& r) {
                        creator = r.text(0);
                        time = r.int64(1);
                        type = r.int64(2);
                        return false;
                      });
    EXPECT_EQ(creator, c.storedCreator);
    EXPECT_EQ(time, c.storedTime);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(count("SELECT count(*) FROM DocumentMetadata"), 1);
  }
}

// A small corpus whose documents each have fewer candidate words than the keyword count,
// so that every word of a document is one of its keywords.
class KeywordSearchTest : public KeywordIndexerTest {
 protected:
  void add(const std::string& id, const std::string& text,
           DocumentMetadataType type = DocumentMetadataType::file,
           std::optional<std::string> creator = {}) {
    auto d = document(id, {}, type);
    d.metadata.creator = creator;
    // Time 1000 is sixteen minutes into 1970 in UTC. All documents added here share it, so their
    // date words do not set them apart, and the filter test uses it as its boundary.
    d.timestamp = 1000;
    ASSERT_FALSE(index(d, text).empty()) << id;
  }
  std::vector<KeywordResult> search(std::string_view query, const SearchFilters& filters = {}) {
    return indexer_->searchDocuments(query, filters);
  }
};

TEST_F(KeywordSearchTest, SpellingToleranceFindsAMisspeltWord) {
  add("q", "quarterly finance");
  add("r", "harvest orchard");
  // quartely has eight letters, so two edits are allowed, and one is enough to reach quarterly.
  // quartzite shares the beginning but needs more than two.
  EXPECT_EQ(ids(search("quartely")), Words{"q"});
  EXPECT_EQ(ids(search("quarterly")), Words{"q"});
  EXPECT_TRUE(search("quartzite volcano").empty());
}

// Stored keywords are lower case; query words are lower-cased the same way before they are
// matched, so capitals cost no edit.
TEST_F(KeywordSearchTest, CapitalsInTheQueryCostNoEdit) {
  add("z", "lzma archive");
  add("s", "ssh tunnel");
  add("r", "quarterly report");
  const struct {
    const char* query;
    Words ids;
  } kCases[] = {
      {"LZMA", {"z"}},       // four letters: no tolerance at all
      {"SSH", {"s"}},        //
      {"Reprt", {"r"}},      // five letters, one typo: the whole budget of one edit
      {"ÉCLAIR", {}},        // lower-cased through Unicode, not only ASCII
      {"QUARTERLY", {"r"}},  //
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(search(c.query)), c.ids);
  }
  add("e", "éclair pastry");
  EXPECT_EQ(ids(search("ÉCLAIR")), Words{"e"});
}

TEST_F(KeywordSearchTest, ExactHitsThenHoldersOfARareWord) {
  // Exact holders do not count as partial hits: alpha is in six documents but counted five times.
  // The mean is 3 / (1/5 + 1/5 + 1) = 2.14, cut to 2. The ab documents hold no rare word and drop
  // out.
  add("exact", "alpha beta gamma");
  for (int i = 1; i <= 4; ++i)
    add("ab" + std::to_string(i), "alpha beta ocean" + std::string(i, 'x'));
  add("ab5", "alpha beta");
  add("g", "gamma forest");
  add("other", "river mountain");
  // Partial hits per word: alpha 5, beta 5, gamma 1; their harmonic mean is 2, so gamma
  // is rare and its holder follows the exact hit.
  EXPECT_EQ(ids(search("alpha beta gamma")), (Words{"exact", "g"}));
}

TEST_F(KeywordSearchTest, WithoutExactOrRareHitsNumbersAndMonthsAreDemands) {
  // x1 and x2 each hold one demand together with budget, and one is enough. x3 holds both demands
  // but not budget, and x4 holds budget but no demand, so both are left out.
  add("x1", "budget march");
  add("x2", "budget 2023");
  add("x3", "march 2023");
  add("x4", "budget notes");
  // Partial hits: budget 3, march 2, 2023 2: mean 2, nothing rare, nothing exact. The
  // demands are 2023 and march, and budget must be there too.
  auto found = ids(search("budget march 2023"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Words{"x1", "x2"}));
}

TEST_F(KeywordSearchTest, WithoutDemandsTheUnprunedHitsComeBack) {
  // No document holds both words. Pruning alone would therefore return nothing, and the search
  // gives back the hits from before it.
  add("a", "budget planning");
  add("b", "hiring forecast");
  add("c", "budget notes");
  add("d", "forecast travel");
  // budget 2, forecast 2: nothing exact, nothing rare, no numbers: every hit.
  auto found = ids(search("budget forecast"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Words{"a", "b", "c", "d"}));
}

TEST_F(KeywordSearchTest, FiltersNarrowTheCandidates) {
  add("file", "budget spreadsheet", DocumentMetadataType::file, "Ann Lee");
  add("mail", "budget letter", DocumentMetadataType::mail, "Bob <bob@x.org>");
  auto sorted = [](Words w) {
    std::sort(w.begin(), w.end());
    return w;
  };
  SearchFilters mailOnly;
  mailOnly.types = std::vector{DocumentMetadataType::mail};
  EXPECT_EQ(ids(search("budget", mailOnly)), Words{"mail"});
  SearchFilters noKinds;
  noKinds.types = std::vector<DocumentMetadataType>{};
  EXPECT_EQ(sorted(ids(search("budget", noKinds))), (Words{"file", "mail"}))
      << "an empty list of types is no filter";
  SearchFilters sender;
  // Sender words may come in another order than in the stored creator: lee ann finds Ann Lee.
  sender.sender = "lee ann";
  EXPECT_EQ(ids(search("budget", sender)), Words{"file"});
  SearchFilters emptySender;
  emptySender.sender = "";
  EXPECT_TRUE(search("budget", emptySender).empty()) << "an empty sender still filters";
  SearchFilters before;
  // Both documents are at 1000: an end of 999.5 excludes them, and a begin of 1000 still includes
  // them.
  before.end = 999.5;
  EXPECT_TRUE(search("budget", before).empty());
  SearchFilters from;
  from.begin = 1000;
  EXPECT_EQ(sorted(ids(search("budget", from))), (Words{"file", "mail"}));
}

TEST_F(KeywordSearchTest, TheEmptyQueryMatchesOnlyEmptyTokens) {
  add("plain", "budget review");
  ASSERT_FALSE(index(document("titled", "Q3 <Budget> Review"), "forecast").empty());
  // An empty query becomes one empty word with no tolerance, so it matches the empty keyword that
  // the brackets in the title left behind.
  EXPECT_EQ(ids(search("")), Words{"titled"});
}

TEST_F(KeywordSearchTest, ChunksOfTheFoundDocuments) {
  auto d = document("D1");
  ASSERT_FALSE(indexer_
                   ->indexDocument("budget review forecast", d,
                                   {{11, "budget review"}, {12, "forecast"}, {13, "review"}})
                   .empty());
  add("D2", "budget notes");
  const auto documents = search("budget");
  ASSERT_EQ(documents.size(), 2u);
  // Chunks are looked for within the documents given and grouped by document id and account.
  // budget stands in piece 11 but not in 12 or 13, so D1 has one hit.
  const auto chunks = indexer_->searchChunks("budget", documents);
  ASSERT_EQ(chunks.size(), 1u + 1u);
  const auto& hits = chunks.at({"D1", "ACCOUNT"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chunk_id, std::optional<std::uint64_t>(11));
  EXPECT_EQ(hits[0].id, "D1");
  // Without documents there is nothing to look in, even for a word that pieces hold.
  EXPECT_TRUE(indexer_->searchChunks("budget", {}).empty());
  EXPECT_TRUE(indexer_->searchChunks("zeppelin", documents).empty());
}

KeywordResult hit(std::string id, Words keywords) {
  KeywordResult r;
  r.id = std::move(id);
  r.account = "A";
  r.keywords = std::move(keywords);
  r.matches = 1;
  r.matchQuality = 0.5f;
  return r;
}

// A result is exact when it holds every query word; the rest are counted per word, and holders of
// a rare word follow. With counts 2, 10, 10 the mean is 3 / 0.7 = 4.28, cut to 4, so the word a is
// rare. e comes first although a1 stands before it in the input, and a1 and a2 keep their order.
TEST(PruneKeywordResults, ExactHitsThenRareWordHolders) {
  const struct {
    std::string_view name;
    Words query;
    std::vector<KeywordResult> results;
    Words kept;
  } kCases[] = {
      {"no results", {"a"}, {}, {}},
      {"counts 5, 5, 1: the count-1 word is rare",
       {"alpha", "beta", "gamma"},
       {hit("e", {"alpha", "beta", "gamma"}), hit("1", {"alpha", "beta"}),
        hit("2", {"alpha", "beta"}), hit("3", {"alpha", "beta"}), hit("4", {"alpha", "beta"}),
        hit("5", {"alpha", "beta"}), hit("g", {"gamma"})},
       {"e", "g"}},
      {"counts 2 and 3: mean 2, nothing rare",
       {"a", "b"},
       {hit("1", {"a"}), hit("2", {"a"}), hit("3", {"b"}), hit("4", {"b"}), hit("5", {"b"})},
       {}},
      {"counts 1 and 10: mean 1, nothing rare",
       {"a", "b"},
       {hit("1", {"a"}), hit("2", {"b"}), hit("3", {"b"}), hit("4", {"b"}), hit("5", {"b"}),
        hit("6", {"b"}), hit("7", {"b"}), hit("8", {"b"}), hit("9", {"b"}), hit("10", {"b"}),
        hit("11", {"b"})},
       {}},
      {"counts 3, 4, 6: the 32-bit mean is 3, so 3 is not rare",
       {"a", "b", "c"},
       {hit("1", {"a"}), hit("2", {"a"}), hit("3", {"a"}), hit("4", {"b"}), hit("5", {"b"}),
        hit("6", {"b"}), hit("7", {"b"}), hit("8", {"c"}), hit("9", {"c"}), hit("10", {"c"}),
        hit("11", {"c"}), hit("12", {"c"}), hit("13", {"c"})},
       {}},
      {"counts 2, 10, 10: mean 4; rare holders keep their order after the exact hits",
       {"a", "b", "c"},
       {hit("1", {"b", "c"}), hit("2", {"b", "c"}), hit("3", {"b", "c"}), hit("4", {"b", "c"}),
        hit("5", {"b", "c"}), hit("a1", {"a"}), hit("6", {"b", "c"}), hit("7", {"b", "c"}),
        hit("8", {"b", "c"}), hit("e", {"a", "b", "c"}), hit("9", {"b", "c"}), hit("a2", {"a"}),
        hit("10", {"b", "c"})},
       {"e", "a1", "a2"}},
      {"a fuzzy-only hit holds no word", {"quartely"}, {hit("q", {"quarterly"})}, {}},
      {"a repeated query word has two positions",
       {"a", "a", "b"},
       {hit("1", {"a"}), hit("2", {"a"}), hit("3", {"b"}), hit("4", {"b"}), hit("5", {"b"}),
        hit("6", {"b"}), hit("7", {"b"}), hit("8", {"b"})},
       {}},
      {"no query words: every result is exact", {}, {hit("1", {"x"}), hit("2", {})}, {"1", "2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Words are compared without tolerance here, so quartely is held by no result and nothing is
    // kept. A repeated word counts per position: a, a, b has the counts 2, 2, 6 and the mean 2.57,
    // cut to 2. With no query words there is nothing a result could lack, so each is exact.
    EXPECT_EQ(ids(pruneKeywordResults(c.query, c.results)), c.kept);
  }
}

TEST(PruneKeywordResults, LeavesTheResultsUnchanged) {
  auto r = hit("1", {"a"});
  r.matches = 7;
  r.matchQuality = 0.25f;
  const auto out = pruneKeywordResults({"a"}, {r});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].matches, 7);
  EXPECT_EQ(out[0].matchQuality, 0.25f);
}

class ApplyExclusions : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    // applyExclusions is called on an indexer, hence the store; no document is indexed, and the
    // results are made by hand.
    indexer_ = std::make_unique<KeywordIndexer>(store_, ContentKey::none());
  }
  std::unique_ptr<KeywordIndexer> indexer_;
};

// A demand is a query word that reads as an integer or is in the month list. With demands present,
// a result stays when it holds at least one of them and all the other words: for budget 2023
// march, budget-march passes without 2023, while march-only fails for lack of budget.
TEST_F(ApplyExclusions, NumbersAndMonthNamesAreDemands) {
  const std::vector<KeywordResult> results = {
      hit("budget-2023", {"Budget", "2023"}), hit("budget-march", {"budget", "MARCH"}),
      hit("march-only", {"march", "notes"}),  hit("budget-only", {"budget"}),
      hit("2023-other", {"2023", "travel"}),
  };
  const struct {
    std::string_view name;
    Words words;
    Words kept;
  } kCases[] = {
      {"budget 2023 march", {"budget", "2023", "march"}, {"budget-2023", "budget-march"}},
      {"no demands: unchanged",
       {"budget", "notes"},
       {"budget-2023", "budget-march", "march-only", "budget-only", "2023-other"}},
      {"only demands", {"2023"}, {"budget-2023", "2023-other"}},
      {"month names match the query word exactly",
       {"March", "budget"},
       {"budget-2023", "budget-march", "march-only", "budget-only", "2023-other"}},
      {"abbreviated month", {"mar", "budget"}, {}},
      {"signed numbers count", {"+2023"}, {}},
      {"the empty word is no number",
       {"", "budget"},
       {"budget-2023", "budget-march", "march-only", "budget-only", "2023-other"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Case matters on one side: the result keyword MARCH satisfies march, but the query word March
    // is not in the lower-case list and so is no demand. +2023 is a demand, yet no result holds
    // that very word, so nothing is kept.
    EXPECT_EQ(ids(indexer_->applyExclusions(c.words, results)), c.kept);
  }
}

TEST_F(ApplyExclusions, MonthListIsEnglish) {
  // Entry 14 is entry 2 shortened, and either width in a query makes a demand.
  ASSERT_EQ(indexer_->monthList().size(), 24u);
  EXPECT_EQ(indexer_->monthList()[2], "march");
  EXPECT_EQ(indexer_->monthList()[14], "mar");
}

TEST(KeywordQueryWords, FallBackToTheSplitQuery) {
  EXPECT_EQ(keywordQueryWords(""), Words{""});
  // Stop words alone would leave nothing to search for, so the split query is used instead,
  // lower-cased. An ordinary word such as Budgets gives both itself and its base form.
  EXPECT_EQ(keywordQueryWords("the of a to very"), (Words{"the", "of", "a", "to", "very"}));
  EXPECT_EQ(keywordQueryWords("Budgets"), (Words{"budgets", "budget"}));
  EXPECT_EQ(keywordQueryWords("OF A TO"), (Words{"of", "a", "to"}));
}

}  // namespace
}  // namespace quillfern
