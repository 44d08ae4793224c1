// The keyword queries against the plain statements that read every row, on random corpora:
// misspellings, repeated and empty tokens, punctuation-only tokens, accents in composed and
// decomposed form, marks joined to spaces, several accounts and sources, deletes, pieces
// written twice, and documents of several rows from an earlier build. The lookup tables
// only choose which rows a query reads, so every result must be the same, in the same order:
// hits of equal match count by fewer edits, then the newer document, then the smaller sum of
// the matched words' places among the document's keywords, then the larger share of its
// keywords they are, then the keyword text, then id and account.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerRanking.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"
#include "tests/fixtures/EarlierKeywordLayout.h"
#include "tests/fixtures/FileSizeCap.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {
namespace keyword_lookup_differential_test {

using Words = std::vector<std::string>;

// The identities of the metadata rows that pass `conditions`, read by plain SQL; those of no
// id or no account are left out, as the search leaves them out.
std::pair<Words, Words> filterCandidates(SqlStore& store, const std::string& conditions,
                                         const SqlValues& values) {
  Words ids, accounts;
  store.queryRows("SELECT id, account FROM DocumentMetadata dm WHERE " + conditions, values,
                  [&](const Statement& r) {
                    if (!r.text(0).empty() && !r.text(1).empty()) {
                      ids.push_back(r.text(0));
                      accounts.push_back(r.text(1));
                    }
                    return true;
                  });
  return {std::move(ids), std::move(accounts)};
}

std::string describe(const KeywordResult& r) {
  std::ostringstream out;
  out << r.id << "|" << r.account << "|" << r.table_id << "|";
  if (r.chunk_id) out << *r.chunk_id;
  out << "|" << r.matches << "|" << r.matchQuality << "|";
  for (const auto& k : r.keywords) out << "[" << k << "]";
  return out.str();
}

Words describe(const std::vector<KeywordResult>& results) {
  Words out;
  for (const auto& r : results) out.push_back(describe(r));
  return out;
}

// A search asked for what the pruning keeps gives that of the whole ranking where it keeps
// anything, and the whole ranking where it keeps nothing, saying which.
void expectPruned(const Words& words, const std::vector<KeywordResult>& all,
                  const std::function<std::vector<KeywordResult>(bool*)>& search) {
  bool pruned = false;
  const auto kept = search(&pruned);
  const auto expected = pruneKeywordResults(words, all);
  EXPECT_EQ(pruned, !expected.empty());
  EXPECT_EQ(describe(kept), describe(expected.empty() ? all : expected));
}

std::string pairs(const std::string& a, const std::string& b, size_t n) {
  std::string s = "(" + a + ", " + b + ") IN (VALUES ";
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "(?, ?)" : ", (?, ?)";
  return s + ")";
}

// The plain statements: every row of the table is read and counted.
class Reference {
 public:
  explicit Reference(SqlStore& store) : store_(store) {}

  std::vector<KeywordResult> documents(const Words& words, const std::string& where = "",
                                       const SqlValues& whereValues = {}) {
    std::vector<KeywordResult> out;
    if (words.empty()) return out;
    const auto e = fuzzyMatchCountExpression(words);
    SqlValues values = e.values;
    values.insert(values.end(), whereValues.begin(), whereValues.end());
    struct Ranked {
      KeywordResult hit;
      int64_t edits = 0;
      int64_t newest = 0;
      int64_t places = 0;  // of each matched word, its first keyword within its tolerance
      std::string text;    // the keyword text
    };
    std::vector<Ranked> ranked;
    // Every row's text by document: a word of any of a document's rows counts for it.
    std::map<std::pair<std::string, std::string>, Words> texts;
    store_.queryRows("SELECT id, account, keywords FROM DocumentKeywords dk " + where, whereValues,
                     [&](const Statement& r) {
                       texts[{r.text(0), r.text(1)}].push_back(r.text(2));
                       return true;
                     });
    store_.queryRows(
        "SELECT id, account, table_id, max(keywords), " + e.text +
            " AS match_count, COUNT(*) AS row_count, (SELECT max(timestamp) FROM "
            "DocumentMetadata m WHERE m.id = dk.id AND m.account = dk.account) "
            "FROM DocumentKeywords dk " +
            where + " GROUP BY id, account HAVING match_count > 0",
        values, [&](const Statement& r) {
          Ranked ranking;
          KeywordResult& hit = ranking.hit;
          hit.id = r.text(0);
          hit.account = r.text(1);
          hit.table_id = r.int32(2);
          const std::string keywords = r.text(3);
          int64_t count = r.int32(4);
          if (r.int32(5) >= 2) {
            count = 0;
            for (const auto& w : words) {
              const auto& rows = texts[{hit.id, hit.account}];
              count += std::any_of(rows.begin(), rows.end(), [&](const std::string& t) {
                return minimumTokenDistance(t, w) <= matchThreshold(w);
              });
            }
          }
          if (hit.id.empty() || hit.account.empty() || count == 0) return true;
          for (const auto& w : words) {
            const auto d = minimumTokenDistance(keywords, w);
            if (d <= matchThreshold(w)) ranking.edits += d;
          }
          ranking.newest = r.isNull(6) ? std::numeric_limits<int64_t>::min() : r.int64(6);
          hit.keywords = splitKeywords(keywords);
          ranking.text = keywords;
          for (const auto& w : words) {
            for (size_t i = 0; i < hit.keywords.size(); ++i) {
              if (minimumTokenDistance(hit.keywords[i], w) <= matchThreshold(w)) {
                ranking.places += static_cast<int64_t>(i);
                break;
              }
            }
          }
          hit.matches = count;
          hit.matchQuality = static_cast<float>(count) / static_cast<float>(words.size());
          ranked.push_back(std::move(ranking));
          return true;
        });
    // More matches, fewer edits, newer, matched words higher, a larger share of the keywords
    // (a smaller keyword count over the same matches), the keyword text, then identity: the
    // descending keys swap sides.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      const double aShare = static_cast<double>(a.hit.matches) / a.hit.keywords.size();
      const double bShare = static_cast<double>(b.hit.matches) / b.hit.keywords.size();
      return std::tie(b.hit.matches, a.edits, b.newest, a.places, bShare, a.text, a.hit.id,
                      a.hit.account) < std::tie(a.hit.matches, b.edits, a.newest, b.places, aShare,
                                                b.text, b.hit.id, b.hit.account);
    });
    for (auto& r : ranked) out.push_back(std::move(r.hit));
    return out;
  }

  // Candidates of the filters, then the recount of each batch of 100.
  std::vector<KeywordResult> filtered(const Words& words, const std::string& conditions,
                                      const SqlValues& values) {
    const auto [ids, accounts] = filterCandidates(store_, conditions, values);
    std::vector<KeywordResult> out;
    if (words.empty()) return out;
    for (size_t start = 0; start < ids.size(); start += 100) {
      const size_t n = std::min<size_t>(100, ids.size() - start);
      SqlValues batch;
      for (size_t i = start; i < start + n; ++i) {
        batch.emplace_back(ids[i]);
        batch.emplace_back(accounts[i]);
      }
      auto hits = documents(words, "WHERE " + pairs("id", "account", n), batch);
      out.insert(out.end(), hits.begin(), hits.end());
    }
    return out;
  }

  std::vector<KeywordResult> chunks(const Words& accounts, const Words& ids, const Words& words) {
    std::vector<KeywordResult> out;
    const auto e = fuzzyMatchCountExpression(words);
    SqlValues values = e.values;
    for (size_t i = 0; i < ids.size(); ++i) {
      values.emplace_back(accounts[i]);
      values.emplace_back(ids[i]);
    }
    store_.queryRows("SELECT id, metadata_id, account, table_id, max(keywords), " + e.text +
                         " AS match_count FROM ChunkKeywords WHERE " +
                         pairs("account", "metadata_id", ids.size()) +
                         " GROUP BY id HAVING match_count > 0 ORDER BY match_count DESC, id",
                     values, [&](const Statement& r) {
                       KeywordResult hit;
                       hit.chunk_id = r.uint64(0);
                       hit.id = r.text(1);
                       hit.account = r.text(2);
                       hit.table_id = r.int32(3);
                       hit.keywords = splitKeywords(r.text(4));
                       hit.matches = r.int32(5);
                       hit.matchQuality =
                           static_cast<float>(hit.matches) / static_cast<float>(words.size());
                       out.push_back(std::move(hit));
                       return true;
                     });
    return out;
  }

 private:
  SqlStore& store_;
};

const char* const kVocabulary[] = {"report",
                                   "budget",
                                   "quarterly",
                                   "review",
                                   "forecast",
                                   "ssh",
                                   "lzma",
                                   "q3",
                                   "2024",
                                   "12",
                                   "o'brien",
                                   "e-mail",
                                   "c++",
                                   "--",
                                   "...",
                                   "!",
                                   "'",
                                   "café",
                                   "cafe\u0301",
                                   "naïve",
                                   "stra\u00dfe",
                                   "\u65e5\u672c",
                                   "\U0001F44D\U0001F3FD",
                                   "\u212Aelvin",
                                   "kelvin",
                                   "x",
                                   "reprot",
                                   "budgets",
                                   "Report",
                                   "\u00c5ngstr\u00f6m",
                                   "A\u030angstro\u0308m",
                                   "ab",
                                   ""};

class Corpus {
 public:
  explicit Corpus(uint64_t seed) : rng_(seed) {}

  std::string word() {
    std::string w = kVocabulary[pick(std::size(kVocabulary))];
    // A misspelling now and then: a letter changed, dropped or doubled.
    if (!w.empty() && pick(4) == 0 && static_cast<unsigned char>(w[0]) < 0x80) {
      const size_t at = pick(w.size());
      switch (pick(3)) {
        case 0:
          w[at] = static_cast<char>('a' + pick(26));
          break;
        case 1:
          w.erase(at, 1);
          break;
        default:
          w.insert(at, 1, w[at]);
      }
    }
    return w;
  }

  std::string text() {
    std::string t;
    const size_t n = pick(8);
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) t += pick(10) == 0 ? "  " : " ";
      t += word();
    }
    // A combining mark after a space joins them into one character.
    if (pick(15) == 0) t += " \u0301" + word();
    return t;
  }

  Words words() {
    Words w;
    const size_t n = 1 + pick(3);
    for (size_t i = 0; i < n; ++i) w.push_back(word());
    return w;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
};

const char* const kAccounts[] = {"A", "B", "C"};

class KeywordLookupDifferential : public test::StoreTest {
 protected:
  // Opens the store's file again, as the application's next start does.
  void reopen(SqlStore::EarlierLayout earlier = SqlStore::EarlierLayout::RebuiltAtOpen) {
    store_.reset();
    auto reopened = SqlStore::open(dir_->path() / "quillfern.db", earlier);
    ASSERT_TRUE(reopened.has_value());
    store_ = *reopened;
  }

  // As a file of schema 0 is: the keyword tables without a lookup table beside them.
  void dropLookupTables() {
    for (const char* table :
         {"DocumentKeywordRows", "DocumentKeywordTokens", "KeywordVocabulary", "ChunkKeywordRows",
          "DocumentMetadataRows", "CalendarEntryKeywordRows", "DocumentKeywordTimes"})
      ASSERT_TRUE(store_->execute("DROP TABLE " + std::string(table)));
  }

  // The time stamp kept for each document keyword row, and the one its metadata gives.
  Words keptTimes() {
    return store_->queryStrings(
        "SELECT row || ' ' || quote(newest) FROM DocumentKeywordTimes ORDER BY row");
  }
  Words metadataTimes() {
    return store_->queryStrings(
        "SELECT rowid || ' ' || quote((SELECT max(timestamp) FROM DocumentMetadata m WHERE m.id = "
        "dk.id AND m.account = dk.account)) FROM DocumentKeywords dk ORDER BY rowid");
  }

  void fill(Corpus& c) {
    uint64_t piece = 1;
    for (int round = 0; round < 3; ++round) {
      for (int d = 0; d < 60; ++d) {
        IndexableDocument doc;
        doc.id = "d" + std::to_string(c.pick(40));
        doc.account = kAccounts[c.pick(3)];
        doc.source = static_cast<int64_t>(c.pick(3));
        doc.table_id = static_cast<int32_t>(1 + c.pick(11));
        ASSERT_TRUE(store_->replaceDocumentKeywords(doc, splitKeywords(c.text())));
        if (c.pick(2) == 0) {
          ASSERT_TRUE(store_->deleteChunkKeywords(doc));
        }
        for (size_t p = c.pick(4); p > 0; --p) {
          const uint64_t id = c.pick(5) == 0 && piece > 1 ? piece - 1 : piece++;
          ASSERT_TRUE(store_->upsertChunkKeywords(id, doc, splitKeywords(c.text())));
        }
        DocumentMetadata m;
        m.type = static_cast<DocumentMetadataType>(1 + c.pick(4));
        m.creator = std::string(c.pick(2) == 0 ? "ann lee" : "bob");
        ASSERT_TRUE(store_->replaceDocumentMetadata(doc.id, doc.account,
                                                    static_cast<int64_t>(c.pick(1000)), m));
      }
      // Deletes of one document, of one source and of a whole account.
      for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(store_->deleteKeywords(kAccounts[c.pick(3)], "d" + std::to_string(c.pick(40)),
                                           c.pick(2) == 0 ? -1 : 1));
      }
      ASSERT_TRUE(
          store_->deleteKeywords(kAccounts[c.pick(3)], "", static_cast<int64_t>(c.pick(3))));
      if (round == 1) {
        ASSERT_TRUE(store_->deleteKeywords("C", "", -1));
      }
    }
  }

  // Ten more rows of documents that may have rows already, written behind the store's back:
  // documents of several rows, as an earlier build could leave them.
  void addRowsBehindTheStore(Corpus& c) {
    for (int k = 0; k < 10; ++k) {
      ASSERT_TRUE(store_->execute(
          "INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) "
          "VALUES (?, ?, 1, 2, ?)",
          {"d" + std::to_string(c.pick(40)), std::string(kAccounts[c.pick(2)]), c.text()}));
    }
    // Piece rows as an earlier build or a damaged file could leave them: second rows of a
    // piece, rows without keywords, and pieces whose id is text.
    for (int k = 0; k < 8; ++k) {
      const SqlValue id = k % 4 == 0 ? SqlValue(std::string("p") + std::to_string(k))
                                     : SqlValue(static_cast<int64_t>(1 + c.pick(60)));
      const SqlValue keywords = k % 3 == 0 ? SqlValue(nullptr) : SqlValue(c.text());
      ASSERT_TRUE(store_->execute(
          "INSERT INTO ChunkKeywords(id, metadata_id, account, table_id, keywords) "
          "VALUES (?, ?, ?, 2, ?)",
          {id, "d" + std::to_string(c.pick(40)), std::string(kAccounts[c.pick(2)]), keywords}));
    }
  }

  void compare(Corpus& c, const char* phase) {
    SCOPED_TRACE(phase);
    Reference reference(*store_);
    for (int q = 0; q < 40; ++q) {
      const Words words = c.words();
      std::string shown;
      for (const auto& w : words) shown += "[" + w + "]";
      SCOPED_TRACE(shown);
      const auto found = store_->matchDocumentKeywords(words);
      ASSERT_EQ(describe(found), describe(reference.documents(words)));
      expectPruned(words, found,
                   [&](bool* pruned) { return store_->matchDocumentKeywords(words, pruned); });

      SearchFilters filters;
      std::string conditions;
      SqlValues values;
      switch (q % 3) {
        case 0:
          filters.types = std::vector<DocumentMetadataType>{DocumentMetadataType::file,
                                                            DocumentMetadataType::mail};
          conditions = "documentType MATCH ?";
          values = {std::string("1 OR 2")};
          break;
        case 1:
          filters.begin = 200.5;
          filters.end = 800;
          conditions = "timestamp <= ? AND timestamp >= ?";
          values = {int64_t{800}, int64_t{200}};
          break;
        default:
          filters.sender = "lee";
          conditions = "creator MATCH ?";
          values = {std::string("\"lee\"")};
      }
      const auto filtered = store_->matchFilteredDocumentKeywords(words, filters);
      EXPECT_EQ(describe(filtered), describe(reference.filtered(words, conditions, values)));
      expectPruned(words, filtered, [&](bool* pruned) {
        return store_->matchFilteredDocumentKeywords(words, filters, pruned);
      });

      // Pieces of the documents found and of a few others, in batches of 7.
      Words ids, accounts;
      for (const auto& r : found) {
        ids.push_back(r.id);
        accounts.push_back(r.account);
      }
      for (int k = 0; k < 5; ++k) {
        ids.push_back("d" + std::to_string(c.pick(40)));
        accounts.push_back(kAccounts[c.pick(3)]);
      }
      for (size_t start = 0; start < ids.size(); start += 7) {
        const size_t n = std::min<size_t>(7, ids.size() - start);
        const Words batchIds(ids.begin() + start, ids.begin() + start + n);
        const Words batchAccounts(accounts.begin() + start, accounts.begin() + start + n);
        DocumentSet seen;
        DocumentHits hits;
        store_->matchChunkKeywords(batchAccounts, batchIds, words, seen, hits);
        // Each document's pieces in the order of the statement that reads every row.
        std::map<std::pair<std::string, std::string>, Words> expected, got;
        for (const auto& r : reference.chunks(batchAccounts, batchIds, words)) {
          expected[{r.id, r.account}].push_back(describe(r));
        }
        for (const auto& [key, list] : hits) got[{key.id, key.account}] = describe(list);
        EXPECT_EQ(got, expected);
      }
    }
  }
};

TEST_F(KeywordLookupDifferential, SameResultsAsReadingEveryRow) {
  for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    fresh();
    Corpus corpus(seed);
    fill(corpus);
    compare(corpus, "written through the store");
    EXPECT_EQ(keptTimes(), metadataTimes());

    // Documents of several rows, as an earlier build could leave them, written behind the
    // store's back; the lookup tables are then built again from the rows, as at the first
    // open of such a file.
    addRowsBehindTheStore(corpus);
    ASSERT_TRUE(store_->rebuildKeywordLookup());
    compare(corpus, "rebuilt");
    EXPECT_EQ(keptTimes(), metadataTimes());
    // Writes after the rebuild keep the tables in step.
    fill(corpus);
    compare(corpus, "written after the rebuild");
    EXPECT_EQ(keptTimes(), metadataTimes());
  }
}

TEST_F(KeywordLookupDifferential, AFileOfAnEarlierBuildGetsItsLookupTablesAtOpen) {
  Corpus corpus(9);
  fill(corpus);
  const auto words = Words{"report", "budget"};
  const auto before = describe(store_->matchDocumentKeywords(words));
  ASSERT_FALSE(before.empty());
  // An earlier build has the keyword tables only.
  for (const char* table :
       {"DocumentKeywordRows", "DocumentKeywordTokens", "KeywordVocabulary", "ChunkKeywordRows",
        "DocumentMetadataRows", "CalendarEntryKeywordRows"}) {
    ASSERT_TRUE(store_->execute("DROP TABLE " + std::string(table)));
  }
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 0"));
  reopen();
  EXPECT_EQ(describe(store_->matchDocumentKeywords(words)), before);
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  compare(corpus, "reopened");
}

// The keyword tables and identity lookups as an earlier build made them, beside their rows.
class KeywordLayoutOfAnEarlierBuild : public KeywordLookupDifferential {
 protected:
  // Every row with its rowid, which the lookup tables name rows by.
  Words snapshot() {
    Words out;
    for (const auto& [table, columns] : test::kEarlierKeywordTables) {
      std::string row = "rowid";
      for (const auto& c : splitKeywords(std::string(columns))) {
        const std::string name = c.back() == ',' ? c.substr(0, c.size() - 1) : c;
        row += " || '|' || quote(" + name + ")";
      }
      for (auto& r : store_->queryStrings("SELECT " + row + " FROM " + table + " ORDER BY rowid"))
        out.push_back(table + (" " + r));
    }
    for (const char* lookup : {"DocumentKeywordRows", "ChunkKeywordRows", "DocumentMetadataRows"}) {
      for (auto& r : store_->queryStrings("SELECT quote(row) || ' ' || quote(account) FROM " +
                                          std::string(lookup) + " ORDER BY row"))
        out.push_back(lookup + (" " + r));
    }
    return out;
  }

  // The statements of the store's tables, which also shows that no other table is left.
  Words statements() {
    return store_->queryStrings("SELECT name || ' ' || sql FROM sqlite_master ORDER BY name");
  }

  // Makes the tables again as an earlier build did, rows and rowids kept.
  void layOutAsAnEarlierBuild() {
    const auto rows = snapshot();
    ASSERT_TRUE(test::layOutAsAnEarlierBuild(*store_));
    ASSERT_EQ(snapshot(), rows);
  }
};

TEST_F(KeywordLayoutOfAnEarlierBuild, IsBuiltAgainAtOpen) {
  Corpus corpus(13);
  fill(corpus);
  addRowsBehindTheStore(corpus);
  ASSERT_TRUE(store_->rebuildKeywordLookup());
  const auto rows = snapshot();
  const auto made = statements();
  layOutAsAnEarlierBuild();
  ASSERT_NE(statements(), made);
  reopen();
  EXPECT_EQ(statements(), made);
  EXPECT_EQ(snapshot(), rows);
  compare(corpus, "built again at open");
  fill(corpus);
  compare(corpus, "written after");
}

TEST_F(KeywordLayoutOfAnEarlierBuild, TablesIndexingEveryColumnAreBuiltAgainLater) {
  Corpus corpus(29);
  fill(corpus);
  const auto rows = snapshot();
  const auto made = statements();
  // The columns whose tokens the full-text index of each table holds.
  const auto indexedColumns = [&](const std::string& table) {
    EXPECT_TRUE(store_->execute("CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main, " + table +
                                ", 'col')"));
    auto columns = store_->queryStrings("SELECT DISTINCT col FROM temp.terms ORDER BY col");
    EXPECT_TRUE(store_->execute("DROP TABLE temp.terms"));
    return columns;
  };
  ASSERT_TRUE(test::indexEveryColumnAsTheLastBuild(*store_));
  ASSERT_EQ(snapshot(), rows);
  EXPECT_EQ(indexedColumns("DocumentMetadata"),
            (Words{"account", "creator", "documentType", "id", "timestamp"}));
  reopen(SqlStore::EarlierLayout::LeftForLater);
  EXPECT_EQ(store_->tablesOfEarlierLayout(), (Words{"DocumentKeywords", "DocumentMetadata"}));
  compare(corpus, "left at open");
  ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout());
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_EQ(statements(), made);
  EXPECT_EQ(snapshot(), rows);
  EXPECT_EQ(indexedColumns("DocumentKeywords"), Words{"keywords"});
  EXPECT_EQ(indexedColumns("DocumentMetadata"), (Words{"creator", "documentType"}));
  compare(corpus, "built again");
  fill(corpus);
  compare(corpus, "written after");
}

TEST_F(KeywordLayoutOfAnEarlierBuild, LeftAtOpenIsBuiltLaterWhileSearchesReadTheEarlierTables) {
  Corpus corpus(23);
  fill(corpus);
  const auto rows = snapshot();
  const auto made = statements();
  layOutAsAnEarlierBuild();
  const auto earlier = statements();
  reopen(SqlStore::EarlierLayout::LeftForLater);
  EXPECT_EQ(statements(), earlier);
  EXPECT_EQ(store_->tablesOfEarlierLayout(),
            (Words{"DocumentKeywords", "DocumentMetadata", "ChunkKeywords", "DocumentKeywordRows",
                   "ChunkKeywordRows", "DocumentMetadataRows"}));
  compare(corpus, "left at open");

  // Documents, filtered documents and the pieces of those found, for the same questions.
  std::vector<Words> questions;
  for (int q = 0; q < 20; ++q) questions.push_back(corpus.words());
  const auto search = [&] {
    Words out;
    SearchFilters filters;
    filters.sender = "lee";
    for (const auto& words : questions) {
      const auto found = store_->matchDocumentKeywords(words);
      for (const auto& d : describe(found)) out.push_back(d);
      for (const auto& d : describe(store_->matchFilteredDocumentKeywords(words, filters)))
        out.push_back("filtered " + d);
      Words ids, accounts;
      for (const auto& r : found) {
        ids.push_back(r.id);
        accounts.push_back(r.account);
      }
      DocumentSet seen;
      DocumentHits hits;
      store_->matchChunkKeywordsInBatches(accounts, ids, words, 7, seen, hits);
      for (const auto& r : found) {
        const auto pieces = hits.find(DocumentIdentifier{r.id, r.account});
        if (pieces == hits.end()) continue;
        for (const auto& d : describe(pieces->second)) out.push_back("piece " + d);
      }
    }
    return out;
  };
  const auto before = search();

  // Each table's transaction stays open until this thread has searched.
  std::mutex mutex;
  std::condition_variable changed;
  std::string building;
  bool searched = false;
  std::vector<std::pair<std::string, Words>> during;
  std::thread rebuild;
  bool built = false;
  rebuild = std::thread([&] {
    built = store_->rebuildTablesOfEarlierLayout([&](std::string_view table) {
      std::unique_lock lock(mutex);
      building = table;
      searched = false;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return searched; });
      building.clear();
    });
  });
  for (size_t t = 0; t < 6; ++t) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return !building.empty() && !searched; }))
        << "table " << t;
    const std::string table = building;
    lock.unlock();
    auto found = search();
    lock.lock();
    during.emplace_back(table, std::move(found));
    searched = true;
    changed.notify_all();
  }
  rebuild.join();
  ASSERT_TRUE(built);
  EXPECT_EQ(statements(), made);
  EXPECT_EQ(snapshot(), rows);
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  const auto after = search();
  EXPECT_EQ(after, before);
  for (const auto& [table, found] : during) EXPECT_EQ(found, after) << "while building " << table;
  compare(corpus, "built after the open");
}

TEST_F(KeywordLayoutOfAnEarlierBuild, ARebuildThatCannotBeWrittenLeavesTheFileAsItWasAndUsable) {
  Corpus corpus(17);
  fill(corpus);
  // Documents of long names, so that no table's rebuild fits in a few pages.
  ASSERT_TRUE(test::writeDocumentsOfLongNames(*store_, "B", {{"long"}}));
  const auto made = statements();
  layOutAsAnEarlierBuild();
  const auto rows = snapshot();
  const auto earlier = statements();
  const auto file = dir_->path() / "quillfern.db";
  store_.reset();
  {
    const test::FileSizeCap cap;
    auto opened = SqlStore::open(file);
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
    EXPECT_EQ(statements(), earlier);
    EXPECT_EQ(snapshot(), rows);
    compare(corpus, "opened on a full disk");
  }
  // The store works on the tables as they are, and builds them again at the next open.
  fill(corpus);
  compare(corpus, "written on the earlier layout");
  const auto written = snapshot();
  reopen();
  EXPECT_EQ(statements(), made);
  EXPECT_EQ(snapshot(), written);
  compare(corpus, "built again at the next open");
}

TEST_F(KeywordLookupDifferential, AFileWhoseLookupTablesCannotBeBuiltIsNotOpenedAndKeptAsItWas) {
  // Without its lookup tables no search would find anything, so the open fails instead.
  Corpus corpus(19);
  fill(corpus);
  const auto words = Words{"report", "budget"};
  const auto before = describe(store_->matchDocumentKeywords(words));
  for (const char* table :
       {"DocumentKeywordRows", "DocumentKeywordTokens", "KeywordVocabulary", "ChunkKeywordRows",
        "DocumentMetadataRows", "CalendarEntryKeywordRows"}) {
    ASSERT_TRUE(store_->execute("DROP TABLE " + std::string(table)));
  }
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 0"));
  const auto file = dir_->path() / "quillfern.db";
  store_.reset();
  {
    const test::FileSizeCap cap;
    const auto refused = SqlStore::open(file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), StoreError::UpgradeFailed);
  }
  auto opened = SqlStore::open(file);
  ASSERT_TRUE(opened.has_value());
  store_ = *opened;
  EXPECT_EQ(describe(store_->matchDocumentKeywords(words)), before);
  compare(corpus, "opened with room");
}

TEST_F(KeywordLookupDifferential, AnEarlierSchemaLeftAtOpenIsSearchedAlikeAndWaitsForItsUpgrade) {
  // Files of schema 0 (no lookup tables) and 2 (every token of a row listed under it), both
  // with documents of several rows written behind the store's back. Left at open, every row
  // is read until the upgrade; keyword writes are refused meanwhile.
  for (const int64_t version : {0, 2}) {
    SCOPED_TRACE(version);
    fresh();
    Corpus corpus(41 + static_cast<uint64_t>(version));
    fill(corpus);
    addRowsBehindTheStore(corpus);
    ASSERT_TRUE(store_->rebuildKeywordLookup());
    if (version == 0) {
      dropLookupTables();
    } else {
      ASSERT_TRUE(store_->execute(
          "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) SELECT t.value, dk.rowid FROM "
          "DocumentKeywords dk, json_each('[\"' || replace(dk.keywords, ' ', '\",\"') || '\"]') "
          "t WHERE dk.keywords NOT GLOB '*[\"\\]*'"));
    }
    ASSERT_TRUE(store_->execute("PRAGMA user_version = " + std::to_string(version)));
    reopen(SqlStore::EarlierLayout::LeftForLater);
    ASSERT_TRUE(store_->awaitsSchemaUpgrade());
    ASSERT_EQ(store_->tablesOfEarlierLayout().front(), SqlStore::kEarlierSchemaStep);
    compare(corpus, "before the upgrade");

    const auto rows = count("SELECT count(*) FROM DocumentKeywords");
    IndexableDocument doc;
    doc.id = "d1";
    doc.account = "A";
    EXPECT_FALSE(store_->replaceDocumentKeywords(doc, {"budget"}));
    EXPECT_FALSE(store_->upsertChunkKeywords(1, doc, {"budget"}));
    EXPECT_FALSE(store_->deleteKeywords("A", "", -1));
    EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), rows);

    ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout());
    EXPECT_FALSE(store_->awaitsSchemaUpgrade());
    EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
    EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
              Words{std::to_string(SqlStore::kSchemaVersion)});
    EXPECT_EQ(keptTimes(), metadataTimes());
    compare(corpus, "upgraded");
    fill(corpus);
    compare(corpus, "written after the upgrade");
  }
}

TEST_F(KeywordLookupDifferential, AFileListingEveryTokenIsTrimmedAtOpenAndFindsTheSame) {
  // As files of schema 1 and 2 are: every token of a row listed under it (the rows of a
  // document of several rows under the tokens of all of them).
  Corpus corpus(11);
  fill(corpus);
  addRowsBehindTheStore(corpus);
  ASSERT_TRUE(store_->rebuildKeywordLookup());
  std::vector<std::pair<std::string, int64_t>> postings;
  store_->queryRows("SELECT rowid, keywords FROM DocumentKeywords", {}, [&](const Statement& r) {
    const std::string text = r.text(1);
    if (!tokensAreSpaceRuns(text)) return true;
    for (const auto& token : splitKeywords(text)) postings.emplace_back(token, r.int64(0));
    return true;
  });
  for (const auto& [token, row] : postings) {
    ASSERT_TRUE(store_->execute(
        "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) VALUES (?, ?)", {token, row}));
  }
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 2"));
  const auto listed = count("SELECT count(*) FROM DocumentKeywordTokens");
  reopen();
  EXPECT_LT(count("SELECT count(*) FROM DocumentKeywordTokens"), listed);
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  compare(corpus, "trimmed at open");
  fill(corpus);
  compare(corpus, "written after the trim");
}

TEST_F(KeywordLookupDifferential, AFileWithoutTimeStampsIsSearchedAlikeAndGetsThemLaterOrAtOpen) {
  Corpus corpus(29);
  fill(corpus);
  ASSERT_EQ(keptTimes(), metadataTimes());
  // As the previous version left a file: no time stamps kept.
  const auto withoutTimeStamps = [&] {
    ASSERT_TRUE(store_->execute("DROP TABLE DocumentKeywordTimes"));
    ASSERT_TRUE(store_->execute("PRAGMA user_version = 4"));
  };
  withoutTimeStamps();
  reopen(SqlStore::EarlierLayout::LeftForLater);
  EXPECT_EQ(store_->tablesOfEarlierLayout(), Words{"DocumentKeywordTimes"});
  EXPECT_TRUE(keptTimes().empty());
  compare(corpus, "no time stamps kept");
  // Writes meanwhile keep the stamps of the rows they write; the others are read from the
  // metadata.
  fill(corpus);
  compare(corpus, "written before the time stamps are kept");
  Words tables;
  ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout(
      [&](std::string_view table) { tables.emplace_back(table); }));
  EXPECT_EQ(tables, Words{"DocumentKeywordTimes"});
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  EXPECT_EQ(keptTimes(), metadataTimes());
  compare(corpus, "time stamps kept");

  withoutTimeStamps();
  reopen();
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_EQ(keptTimes(), metadataTimes());
  compare(corpus, "time stamps kept at open");
}

// The upgrade of an earlier schema in the background, in steps of a few rows: a file of
// schema 0 (no lookup tables) or 2 (lookup tables built from capitalised month names), with
// documents of several rows and date keywords as earlier builds wrote them. Every search
// finds what the file upgraded at the open finds, whatever step the upgrade has reached,
// and an upgrade cut short leaves the file searchable and ends as that one does.
class EarlierSchemaUpgradeInSteps : public KeywordLookupDifferential {
 protected:
  static constexpr int64_t kRowsPerStep = 3;

  // The file as an earlier build of `version` left it, the store closed.
  void writeEarlierFile(int64_t version, uint64_t seed) {
    fresh();
    Corpus corpus(seed);
    fill(corpus);
    addRowsBehindTheStore(corpus);
    // Date keywords as the locale writes the month names, on a third of the rows; and on
    // some others already in lower case, with a capital elsewhere, which stay as they are.
    for (const char* table : {"DocumentKeywords", "ChunkKeywords"}) {
      ASSERT_TRUE(store_->execute("UPDATE " + std::string(table) +
                                  " SET keywords = keywords || ' ' || (1 + rowid % 28) || CASE "
                                  "rowid % 6 WHEN 0 THEN ' June Jun 2024' WHEN 3 THEN ' March Mar "
                                  "2023' WHEN 1 THEN ' may may 2022 Report' ELSE '' END WHERE "
                                  "keywords IS NOT NULL AND rowid % 6 IN (0, 1, 3)"));
    }
    ASSERT_TRUE(store_->rebuildKeywordLookup());
    if (version == 0) dropLookupTables();
    ASSERT_TRUE(store_->execute("PRAGMA user_version = " + std::to_string(version)));
    store_.reset();
  }

  std::filesystem::path file() const { return dir_->path() / "quillfern.db"; }

  // Opened as the application opens it, the upgrade left to come in small steps.
  void openLeftForLater() {
    reopen(SqlStore::EarlierLayout::LeftForLater);
    ASSERT_TRUE(store_->awaitsSchemaUpgrade());
    store_->setRowsPerUpgradeStep(kRowsPerStep);
  }

  // What every kind of keyword search finds: documents, filtered documents, the pieces of the
  // documents found and their recount in batches, for words of the corpus and of dates.
  Words search() {
    Words out;
    const std::vector<Words> questions = {{"june"},          {"jun", "2024"}, {"march", "budget"},
                                          {"may", "report"}, {"2023"},        {"reprot", "forcast"},
                                          {"review"},        {"angstrom"}};
    for (const auto& words : questions) {
      const auto found = store_->matchDocumentKeywords(words);
      for (const auto& d : describe(found)) out.push_back(d);
      SearchFilters byTime;
      byTime.begin = 200;
      byTime.end = 800;
      SearchFilters bySender;
      bySender.sender = "lee";
      for (const auto& d : describe(store_->matchFilteredDocumentKeywords(words, byTime)))
        out.push_back("by time " + d);
      for (const auto& d : describe(store_->matchFilteredDocumentKeywords(words, bySender)))
        out.push_back("by sender " + d);
      Words ids, accounts;
      for (const auto& r : found) {
        ids.push_back(r.id);
        accounts.push_back(r.account);
      }
      DocumentSet seen;
      DocumentHits hits;
      store_->matchChunkKeywordsInBatches(accounts, ids, words, 7, seen, hits);
      for (const auto& r : found) {
        const auto pieces = hits.find(DocumentIdentifier{r.id, r.account});
        if (pieces == hits.end()) continue;
        for (const auto& d : describe(pieces->second)) out.push_back("piece " + d);
      }
      std::vector<KeywordResult> recounted;
      store_->recountDocumentMatchesInBatches(ids, accounts, words, 5, recounted);
      for (const auto& d : describe(recounted)) out.push_back("recounted " + d);
    }
    return out;
  }

  // The keyword rows, their lookup tables and the schema, as stored.
  Words stored() {
    Words out;
    for (const char* sql :
         {"SELECT rowid || ' ' || quote(keywords) FROM DocumentKeywords ORDER BY rowid",
          "SELECT rowid || ' ' || quote(keywords) FROM ChunkKeywords ORDER BY rowid",
          "SELECT quote(account) || quote(id) || row || quote(source) FROM DocumentKeywordRows "
          "ORDER BY 1",
          "SELECT quote(token) || row FROM DocumentKeywordTokens ORDER BY 1",
          "SELECT token FROM KeywordVocabulary ORDER BY 1",
          "SELECT quote(account) || quote(metadata_id) || row FROM ChunkKeywordRows ORDER BY 1",
          "SELECT quote(account) || quote(id) || row FROM DocumentMetadataRows ORDER BY 1",
          "SELECT row || ' ' || quote(newest) FROM DocumentKeywordTimes ORDER BY row",
          "PRAGMA user_version"}) {
      for (auto& row : store_->queryStrings(sql)) out.push_back(std::move(row));
    }
    return out;
  }

  // The same file upgraded at the open: what its searches find and what it stores.
  struct Upgraded {
    Words found;
    Words rows;
  };
  Upgraded upgradedAtOpen() {
    const auto copy = dir_->path() / "upgraded-at-open.db";
    std::filesystem::copy_file(file(), copy);
    auto opened = SqlStore::open(copy);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return {};
    std::swap(store_, *opened);
    Upgraded upgraded{search(), stored()};
    std::swap(store_, *opened);
    return upgraded;
  }

  // The steps the upgrade of the file takes, counted on a copy.
  int countSteps() {
    const auto copy = dir_->path() / "counted.db";
    std::filesystem::copy_file(file(), copy, std::filesystem::copy_options::overwrite_existing);
    auto opened = SqlStore::open(copy, SqlStore::EarlierLayout::LeftForLater);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return 0;
    (*opened)->setRowsPerUpgradeStep(kRowsPerStep);
    int steps = 0;
    EXPECT_TRUE((*opened)->rebuildTablesOfEarlierLayout([&](std::string_view table) {
      if (table == SqlStore::kEarlierSchemaStep) ++steps;
    }));
    return steps;
  }

  test::IcuDefaults pinned_{"en_US", "UTC"};
};

TEST_F(EarlierSchemaUpgradeInSteps, EverySearchFindsWhatTheUpgradedFileFindsAtEveryStep) {
  for (const int64_t version : {0, 2}) {
    SCOPED_TRACE(version);
    writeEarlierFile(version, 71 + static_cast<uint64_t>(version));
    const auto upgraded = upgradedAtOpen();
    ASSERT_FALSE(upgraded.found.empty());
    openLeftForLater();
    EXPECT_EQ(search(), upgraded.found) << "before the upgrade";

    // Searched inside each step's transaction: each sees what the steps before it committed.
    std::vector<Words> during;
    ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout([&](std::string_view table) {
      if (table == SqlStore::kEarlierSchemaStep) during.push_back(search());
    }));
    EXPECT_FALSE(store_->awaitsSchemaUpgrade());
    EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
    // Many steps, so that documents of several rows and the rows of one step lie across them.
    EXPECT_GT(during.size(), 40u);
    for (size_t step = 0; step < during.size(); ++step)
      EXPECT_EQ(during[step], upgraded.found) << "during step " << step;
    EXPECT_EQ(search(), upgraded.found) << "after the upgrade";
    EXPECT_EQ(stored(), upgraded.rows);
  }
}

TEST_F(EarlierSchemaUpgradeInSteps, ASearchOfEveryRowGroupsRowsByTheirStoredValues) {
  // Rows as an earlier build or a damaged file could leave them: identities stored as an
  // integer, a whole real, text and a blob of the same character, or missing; a row without
  // keywords; documents of several rows; metadata of such identities. Before the upgrade a
  // search groups rows, and finds their time stamps, by the values as stored (7 and 7.0 are
  // one, '7' and x'37' others), and ranks documents of equal matches by those stamps.
  fresh();
  const char* const rows[][4] = {
      {"7", "'A'", "1", "'zephyr'"},     {"7.0", "'A'", "6", "'quince'"},
      {"'7'", "'A'", "2", "'zephyr'"},   {"x'37'", "'A'", "4", "'zephyr'"},
      {"7.0", "'B'", "3", "'zephyr'"},   {"'z1'", "'A'", "5", "'zephyr'"},
      {"'z1'", "'A'", "8", "'quince'"},  {"'z2'", "'A'", "9", "NULL"},
      {"NULL", "'A'", "10", "'zephyr'"}, {"''", "'A'", "11", "'zephyr'"},
      {"'z3'", "'A'", "7", "'zephyr'"},
  };
  for (const auto& [id, account, table, keywords] : rows) {
    ASSERT_TRUE(store_->execute(
        std::string("INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) "
                    "VALUES (") +
        id + ", " + account + ", 1, " + table + ", " + keywords + ")"));
  }
  const char* const metadata[][3] = {
      {"x'37'", "'A'", "600"}, {"7", "'A'", "300"},   {"7.0", "'A'", "500"},  {"'7'", "'A'", "400"},
      {"7", "'B'", "100"},     {"'z1'", "'A'", "50"}, {"'z2'", "'A'", "900"},
  };
  for (const auto& [id, account, timestamp] : metadata) {
    ASSERT_TRUE(store_->execute(
        std::string("INSERT INTO DocumentMetadata(id, account, documentType, creator, "
                    "timestamp) VALUES (") +
        id + ", " + account + ", 1, 'bob', " + timestamp + ")"));
  }
  dropLookupTables();
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 0"));
  store_.reset();
  openLeftForLater();
  const Words zephyr = {"zephyr"};
  EXPECT_EQ(describe(store_->matchDocumentKeywords(zephyr)),
            (Words{"7|A|4||1|1|[zephyr]", "7|A|1||1|1|[zephyr]", "7|A|2||1|1|[zephyr]",
                   "7.0|B|3||1|1|[zephyr]", "z1|A|5||1|1|[zephyr]", "z3|A|7||1|1|[zephyr]"}));
  // A document of several rows is found by the words of any of them.
  const Words quince = {"quince"};
  EXPECT_EQ(describe(store_->matchDocumentKeywords(quince)),
            (Words{"7|A|1||1|1|[zephyr]", "z1|A|5||1|1|[zephyr]"}));
}

TEST_F(EarlierSchemaUpgradeInSteps, AnUpgradeCutShortKeepsTheFileSearchableAndEndsAlike) {
  // Cut at the first step, in the building of the lookup tables, in the lowering of the rows
  // and at the last step but one; by a quit (the next start goes on) or a full disk (the
  // next try of the same start goes on).
  enum class Cut { quit, fullDisk };
  writeEarlierFile(0, 83);
  const auto earlier = dir_->path() / "earlier.db";
  std::filesystem::copy_file(file(), earlier);
  const auto upgraded = upgradedAtOpen();
  const int steps = countSteps();
  ASSERT_GT(steps, 40);
  for (const Cut cut : {Cut::quit, Cut::fullDisk}) {
    for (const int at : {1, steps / 3, 2 * steps / 3, steps - 1}) {
      SCOPED_TRACE(std::string(cut == Cut::quit ? "quit" : "full disk") + " at step " +
                   std::to_string(at));
      store_.reset();
      std::filesystem::copy_file(earlier, file(),
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(file().string() + "-wal");
      std::filesystem::remove(file().string() + "-shm");
      openLeftForLater();
      std::stop_source stop;
      std::unique_ptr<test::FileSizeCap> cap;
      int step = 0;
      const bool built = store_->rebuildTablesOfEarlierLayout(
          [&](std::string_view) {
            if (++step != at) return;
            if (cut == Cut::quit) {
              stop.request_stop();
            } else {
              cap = std::make_unique<test::FileSizeCap>();
            }
          },
          stop.get_token());
      cap.reset();
      ASSERT_FALSE(built);
      EXPECT_TRUE(store_->awaitsSchemaUpgrade());
      EXPECT_EQ(search(), upgraded.found) << "cut short";
      IndexableDocument doc;
      doc.id = "d1";
      doc.account = "A";
      EXPECT_FALSE(store_->replaceDocumentKeywords(doc, {"budget"}));
      if (cut == Cut::quit) openLeftForLater();
      EXPECT_EQ(search(), upgraded.found) << "before the next try";
      // The next try builds the lookup tables anew from its second step on.
      int retried = 0;
      Words duringRetry;
      ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout([&](std::string_view) {
        if (++retried == 3) duringRetry = search();
      }));
      EXPECT_EQ(duringRetry, upgraded.found) << "during the next try";
      EXPECT_EQ(search(), upgraded.found) << "upgraded";
      EXPECT_EQ(stored(), upgraded.rows);
    }
  }
}

// Filtered searches against the way they were answered before: the filters' candidates read
// from DocumentMetadata in their order, duplicates kept, then each batch of 100 of them
// recounted from its documents' own rows; and against the statements that read every row.
class FilteredKeywordSearch : public KeywordLookupDifferential {
 protected:
  using T = DocumentMetadataType;

  // 360 documents of three accounts, every 17th without metadata, a word of twelve of them
  // ("zanzibar"), senders of half, a tenth and one per cent of them, times spread over 0 to
  // 999. Among their metadata rows, written behind the store's back, second rows of some of
  // them and rows without an id or an account, which no batch counts; then documents of
  // several keyword rows; the lookup tables built again from the rows.
  void fillDocuments(Corpus& c) {
    const auto metadataRow = [&](const SqlValue& id, const SqlValue& account, int64_t type,
                                 const std::string& creator, int64_t time) {
      ASSERT_TRUE(store_->execute(
          "INSERT INTO DocumentMetadata(id, account, documentType, creator, timestamp) VALUES "
          "(?, ?, ?, ?, ?)",
          {id, account, type, creator, time}));
    };
    for (int d = 0; d < 360; ++d) {
      IndexableDocument doc;
      doc.id = "f" + std::to_string(d);
      doc.account = kAccounts[d % 3];
      doc.source = 1;
      doc.table_id = 1 + d % 11;
      std::string text = c.text();
      if (d % 60 == 11 || d % 60 == 40) text += " zanzibar";
      ASSERT_TRUE(store_->replaceDocumentKeywords(doc, splitKeywords(text)));
      if (d % 17 == 0) continue;
      DocumentMetadata m;
      m.type = static_cast<T>(1 + d % 4);
      m.creator = std::string(d % 2 == 0    ? "ann lee"
                              : d % 10 == 1 ? "carl berg"
                              : d % 90 == 3 ? "zoe quist"
                                            : "bob");
      ASSERT_TRUE(store_->replaceDocumentMetadata(doc.id, doc.account, (d * 7919) % 1000, m));
      // A row of no identity: its empty id, its empty account or both, as text or NULL.
      if (d % 3 == 1) {
        const SqlValue none = d % 2 == 0 ? SqlValue(std::string()) : SqlValue(nullptr);
        const bool withId = d % 9 == 4, withAccount = d % 9 == 7;
        metadataRow(withId ? SqlValue(doc.id) : none,
                    withAccount ? SqlValue(std::string("A")) : none, 1 + (d / 3) % 4,
                    d % 4 == 1 ? "ann lee" : "carl berg", (d * 13) % 1000);
      }
      // A second row of an earlier document, of another type, sender and time.
      if (d % 13 == 5) {
        const int earlier = d / 2;
        metadataRow("f" + std::to_string(earlier), std::string(kAccounts[earlier % 3]),
                    1 + (earlier + 1) % 4, earlier % 3 == 0 ? "ann lee" : "carl berg",
                    (earlier * 31) % 1000);
      }
    }
    addRowsBehindTheStore(c);
    ASSERT_TRUE(store_->rebuildKeywordLookup());
  }

  struct Case {
    const char* name;
    SearchFilters filters;
    std::string where;  // the same filters on DocumentMetadata
    SqlValues values;
  };
  static std::vector<Case> cases() {
    const auto with = [](const char* name, std::string where, SqlValues values,
                         const std::function<void(SearchFilters&)>& set) {
      Case c{name, {}, std::move(where), std::move(values)};
      set(c.filters);
      return c;
    };
    return {
        with("a frequent sender", "creator MATCH ?", {std::string("\"ann\" \"lee\"")},
             [](auto& f) { f.sender = "Ann Lee"; }),
        with("a sender of a tenth", "creator MATCH ?", {std::string("\"carl\"")},
             [](auto& f) { f.sender = "carl"; }),
        with("a rare sender", "creator MATCH ?", {std::string("\"zoe\"")},
             [](auto& f) { f.sender = "zoe"; }),
        with("one type", "documentType MATCH ?", {std::string("3")},
             [](auto& f) { f.types = std::vector{T::message}; }),
        with("two types", "documentType MATCH ?", {std::string("1 OR 2")},
             [](auto& f) {
               f.types = std::vector{T::file, T::mail};
             }),
        with("begin and end", "timestamp <= ? AND timestamp >= ?", {int64_t{800}, int64_t{200}},
             [](auto& f) {
               f.begin = 200.5;
               f.end = 800.9;
             }),
        with("begin", "timestamp >= ?", {int64_t{900}}, [](auto& f) { f.begin = 900; }),
        with("end", "timestamp <= ?", {int64_t{99}}, [](auto& f) { f.end = 99; }),
        with("all at once",
             "creator MATCH ? AND documentType MATCH ? AND timestamp <= ? AND timestamp >= ?",
             {std::string("\"ann\""), std::string("2 OR 1"), int64_t{900}, int64_t{100}},
             [](auto& f) {
               f.sender = "ann";
               f.types = std::vector{T::mail, T::file};
               f.begin = 100;
               f.end = 900;
             }),
        with("a sender of nobody", "creator MATCH ?", {std::string("\"nobody\"")},
             [](auto& f) { f.sender = "nobody"; }),
        with("a time after every document", "timestamp >= ?", {int64_t{5000}},
             [](auto& f) { f.begin = 5000; }),
        with("a time before every document", "timestamp >= ?", {int64_t{-5000}},
             [](auto& f) { f.begin = -5000; }),
        with("every type", "documentType MATCH ?", {std::string("1 OR 2 OR 3 OR 4")},
             [](auto& f) {
               f.types = std::vector{T::file, T::mail, T::message, T::calendar};
             }),
        with("a time that is no number", "1", {},
             [](auto& f) { f.end = std::numeric_limits<double>::quiet_NaN(); }),
    };
  }
  static std::vector<Words> questions() {
    return {{"report"},   {"reprot"},       {"zanzibar"},
            {"zanzibra"}, {"budget", "q3"}, {"review", "forcast", "zanzibar"},
            {"missing"}};
  }

  // The way they were answered before.
  std::vector<KeywordResult> earlier(const Words& words, const Case& c) {
    const auto [ids, accounts] = filterCandidates(*store_, c.where, c.values);
    std::vector<KeywordResult> out;
    store_->recountDocumentMatchesInBatches(ids, accounts, words, 100, out);
    return out;
  }

  // Every case's results, each checked against the earlier way and the reference.
  std::map<std::string, Words> searchAll(const char* phase) {
    SCOPED_TRACE(phase);
    Reference reference(*store_);
    std::map<std::string, Words> found;
    for (const auto& c : cases()) {
      for (const auto& words : questions()) {
        SCOPED_TRACE(std::string(c.name) + " / " + words[0]);
        const auto all = store_->matchFilteredDocumentKeywords(words, c.filters);
        const auto results = describe(all);
        expectPruned(words, all, [&](bool* pruned) {
          return store_->matchFilteredDocumentKeywords(words, c.filters, pruned);
        });
        EXPECT_EQ(results, describe(earlier(words, c)));
        EXPECT_EQ(results, describe(reference.filtered(words, c.where, c.values)));
        found[std::string(c.name) + " / " + words[0]] = results;
      }
    }
    return found;
  }
};

TEST_F(FilteredKeywordSearch, GivesWhatTheRecountOfEachBatchOfItsCandidatesGave) {
  Corpus corpus(31);
  fillDocuments(corpus);
  const auto found = searchAll("this build's layout");
  // The table holds searches that find something, in batches after the first, more than once.
  EXPECT_FALSE(found.at("a frequent sender / report").empty());
  EXPECT_FALSE(found.at("a rare sender / report").empty());
  EXPECT_FALSE(found.at("a sender of a tenth / zanzibar").empty());
  EXPECT_TRUE(found.at("a sender of nobody / report").empty());
  EXPECT_TRUE(found.at("a time after every document / report").empty());
  const auto everything = found.at("a time before every document / reprot");
  EXPECT_GT(everything.size(), std::set<std::string>(everything.begin(), everything.end()).size());

  // A file still to have the metadata's indexes (by time, of no identity): its candidates are
  // read from the rows.
  for (const auto& index : SqlStore::metadataIndexes())
    ASSERT_TRUE(store_->execute("DROP INDEX " + std::string(index.name)));
  reopen(SqlStore::EarlierLayout::LeftForLater);
  ASSERT_EQ(store_->tablesOfEarlierLayout().size(), 2u);
  EXPECT_EQ(searchAll("without the metadata's indexes"), found);
  ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout());
  EXPECT_EQ(searchAll("with them made"), found);

  // A file of an earlier schema, left at open: every row is read until its upgrade.
  dropLookupTables();
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 0"));
  reopen(SqlStore::EarlierLayout::LeftForLater);
  ASSERT_TRUE(store_->awaitsSchemaUpgrade());
  EXPECT_EQ(searchAll("an earlier schema"), found);
  ASSERT_TRUE(store_->rebuildTablesOfEarlierLayout());
  ASSERT_FALSE(store_->awaitsSchemaUpgrade());
  EXPECT_EQ(searchAll("upgraded"), found);
}

TEST_F(FilteredKeywordSearch, AskedAgainSeesEveryWriteBetween) {
  Corpus corpus(37);
  fillDocuments(corpus);
  const Words words{"report"};
  int round = 0;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Twice with the store as it is, then after writes that change which rows pass and where.
    const auto before = describe(earlier(words, c));
    EXPECT_EQ(describe(store_->matchFilteredDocumentKeywords(words, c.filters)), before);
    EXPECT_EQ(describe(store_->matchFilteredDocumentKeywords(words, c.filters)), before);
    ++round;
    for (int d = round % 7; d < 360; d += 7) {
      DocumentMetadata m;
      m.type = static_cast<T>(1 + (d + round) % 4);
      m.creator = std::string(d % 3 == 0 ? "ann lee" : "zoe quist");
      ASSERT_TRUE(store_->replaceDocumentMetadata("f" + std::to_string(d), kAccounts[d % 3],
                                                  (d * 31 + round * 101) % 1000, m));
    }
    ASSERT_TRUE(store_->deleteKeywords(kAccounts[round % 3], "f" + std::to_string(round * 3), -1));
    const auto after = describe(earlier(words, c));
    EXPECT_EQ(describe(store_->matchFilteredDocumentKeywords(words, c.filters)), after);
  }
}

}  // namespace keyword_lookup_differential_test
}  // namespace
}  // namespace quillfern
