// The results a question shows first, against the whole road that reads every matching piece
// (SearchManager::retrieve, the road every result went through before the window's results were
// ordered from their hits): on a store of thousands of documents written in bulk, for
// questions of few and of hundreds of matching documents, with and without filters and an
// embedder, the same results in the same order, the same excerpts where the window shows them,
// and everything else once asked for. Also: every statement a question runs is answered
// without reading a whole table, and a statement that fails fails the question.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "search/SearchManager.h"
#include "storage/StatementWatch.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using test::ScriptedModels;

constexpr std::string_view kOneDriveAccount = "7B2E0C3B-2D4F-4A6B-8C9D-0E1F2A3B4C77";

// Words of falling frequency: the first are held by hundreds of documents, the last by few.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (const char* s :
         {"harbor",   "lantern", "meadow",   "copper",  "violet",    "granite",  "falcon",
          "thistle",  "saffron", "quarry",   "juniper", "marble",    "cobalt",   "willow",
          "ember",    "glacier", "orchard",  "pelican", "tundra",    "walnut",   "zephyr",
          "bramble",  "cinder",  "dune",     "fjord",   "garnet",    "heron",    "indigo",
          "jasmine",  "kestrel", "lagoon",   "mistral", "nectar",    "obsidian", "prairie",
          "quartz",   "raven",   "sequoia",  "topaz",   "umber",     "vesper",   "wren",
          "yarrow",   "alder",   "basalt",   "cypress", "driftwood", "egret",    "flint",
          "gossamer", "hazel",   "ironwood", "jade",    "kelp",      "larch",    "moss"})
      w.emplace_back(s);
    return w;
  }();
  return words;
}

struct Built {
  std::size_t documents = 0;
  std::vector<std::uint64_t> pieces;  // every piece id
};

// `count` documents written in one transaction through the store's own writes, with keyword
// rows given directly (no extraction): Drive files, local files and OneDrive files without a
// web link (which all share one link), some without a crawl row or a title, modified times
// with many ties, and documents of mail and file kinds from two senders.
Built writeCorpus(SqlStore& store, std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto& words = vocabulary();
  // Zipf-like: word k is drawn about 1/(k+1) as often as the first.
  std::vector<double> weights;
  for (std::size_t k = 0; k < words.size(); ++k)
    weights.push_back(1.0 / static_cast<double>(k + 1));
  std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());
  Built built;
  std::uint64_t nextId = 1;
  std::vector<std::function<bool()>> writes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "doc-" + std::to_string(i);
    const int kind = static_cast<int>(i % 10);  // 0-6 Drive, 7-8 local, 9 OneDrive
    const bool local = kind == 7 || kind == 8;
    const bool oneDrive = kind == 9;
    const std::string account = local      ? std::string(kLocalAccountId)
                                : oneDrive ? std::string(kOneDriveAccount)
                                           : std::string(test::kDriveAccount);
    const std::int32_t table = local ? 1 : oneDrive ? 6 : 2;
    // Whole days apart with many ties, a few a fraction of a second after their day.
    const double modified = 1'700'000'000.0 + static_cast<double>(random() % 40) * 86'400.0 +
                            (i % 13 == 0 ? 0.25 : 0.0);
    const std::string title = i % 89 == 5 ? "" : "Title " + std::to_string(i);

    std::set<std::string> held;
    while (held.size() < 6) held.insert(words[draw(random)]);
    const std::vector<std::string> keywords(held.begin(), held.end());
    const std::size_t pieceCount = 2 + random() % 5;
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> pieceKeywords;
    std::vector<IndexingEntry> rows;
    for (std::size_t p = 0; p < pieceCount; ++p) {
      const auto pieceId = nextId++;
      built.pieces.push_back(pieceId);
      std::vector<std::string> own;
      for (const auto& k : keywords)
        if (random() % 3 == 0) own.push_back(k);
      std::string text = "piece " + std::to_string(p) + " of " + id + ":";
      for (const auto& k : own) text += " " + k;
      if (!own.empty()) pieceKeywords.emplace_back(pieceId, own);
      rows.push_back(IndexingEntry{pieceId, account, table, local ? 0 : 1, id, modified,
                                   sealText(text, ContentKey::none()).value()});
    }
    IndexableDocument doc;
    doc.id = id;
    doc.account = local ? std::string(kLocalKeywordAccount) : account;
    doc.source = local ? 0 : 1;
    doc.table_id = table;
    doc.title = title;
    doc.timestamp = modified;
    doc.metadata.type = i % 4 == 0 ? DocumentMetadataType::mail : DocumentMetadataType::file;
    doc.metadata.creator = i % 3 == 0 ? "ann" : "bob";
    doc.metadata.timestamp = static_cast<std::uint64_t>(modified);
    const bool crawlRow = i % 97 != 3;
    writes.push_back([&store, doc, keywords, pieceKeywords, rows, local, oneDrive, crawlRow, id,
                      account, title, modified] {
      if (crawlRow) {
        bool ok = false;
        if (local) {
          ok = store.upsertLocalFile({id, "/home/ann/" + title, 0, "txt", 2, modified, false});
        } else if (oneDrive) {
          ok = store.upsertMicrosoftFile(
              {id, account, title, "docx", "", "", 2, modified, "", false});
        } else {
          ok = store.upsertGoogleFile({id, account, title, 1, "doc", "https://docs.example/d/" + id,
                                       2, modified, "", false});
        }
        if (!ok) return false;
      }
      for (const auto& row : rows)
        if (!store.upsertIndexingEntry(row)) return false;
      return store.writeIndexedDocument(doc, keywords, pieceKeywords,
                                        static_cast<std::int64_t>(modified), doc.metadata);
    });
  }
  const auto kept = store.writeGroup(writes);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), true), static_cast<long>(count));
  built.documents = count;
  return built;
}

// A result as the window and an answer read it; its id is a fresh one per build.
std::string describe(const SearchResult& r, bool withExcerpt) {
  std::ostringstream out;
  out << r.title << "|" << r.header << "|" << r.deeplink << "|" << r.modified << "|" << r.table_id
      << "|" << r.isCalendarEntry << "|" << (r.displayIcon ? r.displayIcon->name : "-") << "|"
      << (r.matchQuality ? std::to_string(*r.matchQuality) : "-");
  if (withExcerpt) out << "|" << r.excerpt;
  return out.str();
}

std::vector<std::string> describeAll(const std::vector<SearchResult>& results,
                                     std::size_t withExcerpts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < results.size(); ++i)
    out.push_back(describe(results[i], i < withExcerpts));
  return out;
}

class ShownResultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    auto opened = SqlStore::open(*dir_ / "quillfern.db");
    ASSERT_TRUE(opened.has_value());
    store_ = new std::shared_ptr<SqlStore>(*opened);
    built_ = new Built(writeCorpus(**store_, 3000, 7));
  }
  static void TearDownTestSuite() {
    delete built_;
    delete store_;
    delete dir_;
  }

  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    indexer_ = std::make_shared<KeywordIndexer>(*store_, ContentKey::none());
    models_ = std::make_shared<ScriptedModels>(indexer_);
    SearchManager::Config config;
    config.summary.userManager = service_->userManager.get();
    config.summary.session = service_->session;
    config.contentKey = ContentKey::none();
    config.canWriteAnswers = [] { return false; };
    manager_ = std::make_unique<SearchManager>(*store_, models_, config);
  }

  // Nearest pieces drawn from the whole corpus, nearest first.
  void scriptNearest(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    models_->nearest.clear();
    for (int i = 0; i < 30; ++i) {
      const auto piece = built_->pieces[random() % built_->pieces.size()];
      models_->nearest.push_back({piece, 0.1f + 0.01f * static_cast<float>(i)});
    }
  }

  static test::TempDir* dir_;
  static std::shared_ptr<SqlStore>* store_;
  static Built* built_;
  std::unique_ptr<test::MakerService> service_;
  std::shared_ptr<KeywordIndexer> indexer_;
  std::shared_ptr<ScriptedModels> models_;
  std::unique_ptr<SearchManager> manager_;
};

test::TempDir* ShownResultsTest::dir_ = nullptr;
std::shared_ptr<SqlStore>* ShownResultsTest::store_ = nullptr;
Built* ShownResultsTest::built_ = nullptr;

struct Question {
  std::string name;
  std::string text;
  SearchFilters filters;
  bool many;  // whether a hundred documents or more match
};

std::vector<Question> questions() {
  SearchFilters mail;
  mail.types = std::vector<DocumentMetadataType>{DocumentMetadataType::mail};
  SearchFilters fromAnn;
  fromAnn.sender = "ann";
  SearchFilters dated;
  dated.begin = 1'700'000'000.0 + 10 * 86'400.0;
  dated.end = 1'700'000'000.0 + 30 * 86'400.0;
  SearchFilters mailFromAnnDated = mail;
  mailFromAnnDated.sender = "ann";
  mailFromAnnDated.begin = dated.begin;
  return {
      {"the commonest word", "harbor", {}, true},
      {"two common words", "harbor lantern", {}, true},
      {"a misspelt common word", "lanturn", {}, true},
      {"a common and a rare word", "meadow kelp", {}, false},
      {"a rare word", "moss", {}, false},
      {"two rare words", "larch moss", {}, false},
      {"no such word", "zzzyzx", {}, false},
      {"a common word, mail only", "harbor", mail, true},
      {"a common word, from a sender", "lantern", fromAnn, true},
      {"a common word, between two days", "copper", dated, true},
      {"a rare word, all filters", "jade", mailFromAnnDated, false},
  };
}

TEST_F(ShownResultsTest, ShowsWhatTheWholeRoadShowsInItsOrder) {
  std::size_t ordered = 0;  // questions that the hits ordered without the whole road
  for (const bool embedding : {true, false}) {
    models_->embedding = embedding;
    for (const auto& q : questions()) {
      SCOPED_TRACE(q.name + (embedding ? ", with an embedder" : ", without one"));
      scriptNearest(std::hash<std::string>{}(q.text));
      const auto whole = manager_->retrieve(q.text, q.filters, /*suggestion=*/false);
      const auto shown = manager_->retrieveShown(q.text, q.filters, /*suggestion=*/false);
      ASSERT_TRUE(shown.has_value()) << shown.error().message;
      if (q.many) {
        EXPECT_GE(whole.queryResults.size(), 100u);
      } else {
        EXPECT_LT(whole.queryResults.size(), 100u);
      }
      // Every result in order; the excerpts of those shown in full.
      EXPECT_EQ(describeAll(shown->queryResults, SearchManager::kShownInFull),
                describeAll(whole.queryResults, SearchManager::kShownInFull));
      // Asked for, the rest is the whole road's, excerpts and the answer's context included.
      const auto completed = shown->complete();
      EXPECT_EQ(describeAll(completed.queryResults, SIZE_MAX),
                describeAll(whole.queryResults, SIZE_MAX));
      EXPECT_EQ(describeAll(completed.expandedContext, SIZE_MAX),
                describeAll(whole.expandedContext, SIZE_MAX));

      const auto [semantic, hits] = manager_->searchHits(q.text, q.filters, false);
      if (manager_->shownInOrder(q.text, semantic, hits)) ++ordered;
    }
  }
  // The large questions were answered from their hits, not by the whole road.
  EXPECT_GE(ordered, 12u);
}

TEST_F(ShownResultsTest, SuggestionsShowWhatTheWholeRoadShows) {
  for (const auto& q : questions()) {
    SCOPED_TRACE(q.name);
    scriptNearest(3);
    const auto whole = manager_->retrieve(q.text, q.filters, /*suggestion=*/true);
    const auto shown = manager_->retrieveShown(q.text, q.filters, /*suggestion=*/true);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(describeAll(shown->queryResults, SearchManager::kShownInFull),
              describeAll(whole.queryResults, SearchManager::kShownInFull));
  }
}

// The plan's lines that read a whole table. Searches of a full-text index, of an index and by
// rowid are not; the schema's own tables and a row of constants are no table of the store.
std::vector<std::string> fullScans(sqlite3* db, std::string_view sql) {
  std::vector<std::string> scans;
  sqlite3_stmt* plan = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + std::string(sql);
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
    sqlite3_finalize(plan);
    return {"could not be explained: " + std::string(sqlite3_errmsg(db))};
  }
  while (sqlite3_step(plan) == SQLITE_ROW) {
    const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    if (!detail.starts_with("SCAN ")) continue;
    if (detail.find("VIRTUAL TABLE INDEX") != std::string::npos) {
      // A full-text table's own scan shows no constraint after the index number.
      if (!detail.ends_with(":")) continue;
    }
    if (detail.starts_with("SCAN CONSTANT ROW") || detail.ends_with(" CONSTANT ROWS") ||
        detail.starts_with("SCAN sqlite_") || detail.find("(subquery") != std::string::npos ||
        detail.starts_with("SCAN json_each"))
      continue;
    scans.push_back(detail);
  }
  sqlite3_finalize(plan);
  return scans;
}

TEST_F(ShownResultsTest, NoStatementOfAQuestionReadsAWholeTable) {
  std::map<std::string, std::vector<std::string>> scanned;  // statement -> its full scans
  std::size_t statements = 0;
  StatementWatch watch([&](sqlite3* db, std::string_view sql) {
    if (sql.starts_with("BEGIN") || sql.starts_with("COMMIT") || sql.starts_with("PRAGMA") ||
        sql.starts_with("EXPLAIN"))
      return;
    ++statements;
    if (auto scans = fullScans(db, sql); !scans.empty()) scanned[std::string(sql)] = scans;
  });
  for (const bool embedding : {true, false}) {
    models_->embedding = embedding;
    scriptNearest(11);
    for (const auto& q : questions()) {
      auto shown = manager_->retrieveShown(q.text, q.filters, false);
      ASSERT_TRUE(shown.has_value());
      shown->complete();
    }
  }
  EXPECT_GT(statements, 100u);
  for (const auto& [sql, scans] : scanned) {
    std::string lines;
    for (const auto& s : scans) lines += "\n  " + s;
    ADD_FAILURE() << sql << lines;
  }
}

TEST_F(ShownResultsTest, AStatementThatFailsFailsTheQuestion) {
  // A store of its own whose keyword lookup is gone, as a damaged page or a full disk leaves a
  // statement failing.
  test::TempDir dir;
  auto opened = SqlStore::open(dir / "broken.db");
  ASSERT_TRUE(opened.has_value());
  auto store = *opened;
  writeCorpus(*store, 50, 3);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "broken.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE DocumentKeywordTokens", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  auto models = std::make_shared<ScriptedModels>(indexer);
  models->embedding = false;
  SearchManager::Config config;
  config.summary.userManager = service_->userManager.get();
  config.summary.session = service_->session;
  config.contentKey = ContentKey::none();
  config.canWriteAnswers = [] { return false; };
  SearchManager manager(store, models, config);

  const auto shown = manager.retrieveShown("harbor", {}, false);
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().message.find("no such table"), std::string::npos)
      << shown.error().message;

  std::vector<std::string> calls;
  SearchCallbacks callbacks;
  callbacks.onResults = [&](std::vector<SearchResult>) { calls.push_back("results"); };
  callbacks.onSummary = [&](std::optional<SummaryResult>,
                            std::optional<std::vector<SearchResult>>) {
    calls.push_back("summary");
  };
  callbacks.onFailed = [&](std::string message) { calls.push_back("failed: " + message); };
  SingleQuery query;
  query.id = Uuid::random();
  query.query = "harbor";
  manager.search(query, std::nullopt, callbacks);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("failed: ")) << calls[0];
}

}  // namespace
}  // namespace quillfern
