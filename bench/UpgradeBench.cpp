// The first start after an upgrade, over the generated corpus of 100,000 documents (four
// pieces each) made into a file of an earlier build: schema 0, no lookup tables, a third of
// the documents ending in capitalised date keywords, 100,000 rows in each of two crawl-state
// tables. Prints, each beside its baseline of the same run:
// - the open as the application makes it (the keyword upgrade left to the background) beside
//   the open that upgrades the file before it returns, which is what the starting thread paid;
// - the build-number migrations and recrawl marks the start-up still runs on that thread;
// - the background upgrade itself;
// - searches asked again and again while the background upgrade runs on a thread of its own
//   (every row read until the lookup tables are made, its first steps) beside the same
//   searches once upgraded, the slowest of them and how many took more than twice as long as
//   the same question once upgraded, and whether the two found the same;
// - the same upgrade and searches for a file of the build before this one, whose document and
//   metadata tables indexed every column.
// QUILLFERN_BENCH_SIZES (one document count) changes the size.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/KeywordCorpus.h"
#include "bench/SettledCopy.h"
#include "storage/SqlStore.h"
#include "storage/SqliteProcessSettings.h"
#include "tests/fixtures/EarlierKeywordTables.h"

namespace quillfern::bench {
namespace {

using Steady = std::chrono::steady_clock;
using Words = std::vector<std::string>;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : "");
    sqlite3_free(error);
    std::exit(1);
  }
}

// The corpus file as an earlier build left it, written to `file`.
void writeEarlierFile(const std::filesystem::path& corpus, const std::filesystem::path& file,
                      long rows) {
  std::filesystem::copy_file(corpus, file, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "BEGIN");
  exec(db,
       "UPDATE DocumentKeywords SET keywords = keywords || ' ' || (1 + rowid % 28) || ' June Jun "
       "2024' WHERE rowid % 3 = 0");
  for (const char* table :
       {"DocumentKeywordRows", "DocumentKeywordTokens", "KeywordVocabulary", "ChunkKeywordRows",
        "DocumentMetadataRows", "CalendarEntryKeywordRows", "DocumentKeywordTimes"})
    exec(db, std::string("DROP TABLE IF EXISTS ") + table);
  const std::string n = std::to_string(rows);
  exec(db,
       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n +
           ") INSERT INTO GoogleFile(id, name, account, source, mimetype, webLink, modified, "
           "sharedBy, status, recrawl) SELECT printf('g%07d', i), 'a file', 'A', 1, 'text/plain', "
           "'', 1700000000, '', CASE WHEN i % 5 = 0 THEN 8 ELSE 2 END, 0 FROM k");
  exec(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n +
               ") INSERT INTO GoogleMail(id, account, threadId, sender, subject, modified, status, "
               "isMailingList, recrawl) SELECT printf('m%07d', i), 'A', 't', 's', 'a subject', "
               "1700000000, 2, 0, 0 FROM k");
  exec(db, "COMMIT");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  exec(db, "PRAGMA user_version = 0");
  sqlite3_close(db);
  settleOnDisk(file);
}

// The corpus file as the build before this one left it, written to `file`: its document and
// metadata tables index every column.
void writeLastLayoutFile(const std::filesystem::path& corpus, const std::filesystem::path& file) {
  std::filesystem::copy_file(corpus, file, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "BEGIN");
  for (const auto& [table, columns] : test::kEarlierKeywordTables) {
    if (std::string(table) == "ChunkKeywords") continue;
    for (const auto& sql : test::remakeAsFullTextStatements(table, columns, ", columnsize=0"))
      exec(db, sql);
  }
  exec(db, "COMMIT");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  settleOnDisk(file);
}

std::shared_ptr<SqlStore> open(const std::filesystem::path& file, SqlStore::EarlierLayout earlier,
                               double& seconds) {
  const auto start = Steady::now();
  auto store = SqlStore::open(file, earlier);
  seconds = secondsSince(start);
  if (!store) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  return *store;
}

Words describe(const std::vector<KeywordResult>& results) {
  Words out;
  for (const auto& r : results) {
    std::string line = r.id + "|" + r.account + "|" + std::to_string(r.matches) + "|";
    for (const auto& k : r.keywords) line += " " + k;
    out.push_back(std::move(line));
  }
  return out;
}

// The median of `runs` searches for each question, summed over the questions, and what they
// found; each question's median in `medians` when given.
double searchSeconds(SqlStore& store, const std::vector<Words>& questions, int runs,
                     std::vector<Words>& found, std::vector<double>* medians = nullptr) {
  double total = 0;
  found.clear();
  if (medians != nullptr) medians->clear();
  for (const auto& words : questions) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      const auto start = Steady::now();
      auto results = store.matchDocumentKeywords(words);
      times.push_back(secondsSince(start));
      if (r == 0) found.push_back(describe(results));
    }
    std::sort(times.begin(), times.end());
    total += times[times.size() / 2];
    if (medians != nullptr) medians->push_back(times[times.size() / 2]);
  }
  return total;
}

// The questions asked again and again on this thread while the upgrade runs on another, as
// a user's questions meet the application's background upgrade: the median of the searches
// that began before it ended, per question, summed; what the first asking of each found.
struct Beside {
  double searchSeconds = 0;
  int searches = 0;
  double upgradeSeconds = 0;
  bool upgraded = false;
  std::vector<std::vector<double>> times;  // per question, every search's

  // The slowest search, and how many took more than twice the question's `after`.
  std::pair<double, int> slowest(const std::vector<double>& after) const {
    double worst = 0;
    int slow = 0;
    for (std::size_t q = 0; q < times.size() && q < after.size(); ++q) {
      for (const double t : times[q]) {
        worst = std::max(worst, t);
        slow += t > 2 * after[q];
      }
    }
    return {worst, slow};
  }
};
Beside searchesBesideUpgrade(SqlStore& store, const std::vector<Words>& questions,
                             std::vector<Words>& found) {
  Beside out;
  std::atomic<bool> done{false};
  const auto start = Steady::now();
  std::thread upgrade([&] {
    out.upgraded = store.rebuildTablesOfEarlierLayout();
    out.upgradeSeconds = secondsSince(start);
    done = true;
  });
  std::vector<std::vector<double>> times(questions.size());
  found.clear();
  do {
    for (std::size_t q = 0; q < questions.size() && !done; ++q) {
      const auto asked = Steady::now();
      auto results = store.matchDocumentKeywords(questions[q]);
      times[q].push_back(secondsSince(asked));
      if (found.size() == q) found.push_back(describe(results));
      ++out.searches;
    }
  } while (!done);
  upgrade.join();
  out.times = times;
  for (auto& t : times) {
    if (t.empty()) continue;
    std::sort(t.begin(), t.end());
    out.searchSeconds += t[t.size() / 2];
  }
  return out;
}

int run() {
  long documents = 100'000;
  if (const char* env = std::getenv("QUILLFERN_BENCH_SIZES"); env != nullptr && *env != '\0')
    documents = std::stol(env);
  KeywordCorpusShape shape;
  shape.documents = static_cast<int>(documents);
  const auto corpus = KeywordCorpus::prepare(KeywordCorpus::defaultFolder(), shape);
  const auto folder = KeywordCorpus::defaultFolder() / ("upgrade-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto atOpen = folder / "at-open.db";
  const auto later = folder / "later.db";
  writeEarlierFile(corpus.file(), atOpen, documents);
  copySettled(atOpen, later);

  double upgradedAtOpen = 0, leftForLater = 0;
  { auto store = open(atOpen, SqlStore::EarlierLayout::RebuiltAtOpen, upgradedAtOpen); }
  auto store = open(later, SqlStore::EarlierLayout::LeftForLater, leftForLater);
  // What the start-up's upgrade task runs on the starting thread for a build before 96.
  const auto migrationsStart = Steady::now();
  (void)store->runMigrations(46, 160);
  for (const auto table : {"GoogleFile", "GoogleMail"}) store->flagRecrawl(table, "");
  const double migrations = secondsSince(migrationsStart);

  std::vector<Words> questions = {
      corpus.queryWords(1, false), corpus.queryWords(3, true), {"june", "2024"}};
  std::vector<Words> during, after;
  const auto beside = searchesBesideUpgrade(*store, questions, during);
  const double searchDuring = beside.searchSeconds;
  const bool upgraded = beside.upgraded;
  const double upgrade = beside.upgradeSeconds;
  std::vector<double> afterMedians;
  const double searchAfter = searchSeconds(*store, questions, 5, after, &afterMedians);
  const auto [slowest, slow] = beside.slowest(afterMedians);
  // Searches that began before the upgrade ended may not all have asked every question.
  during.resize(std::min(during.size(), after.size()));
  const std::vector<Words> afterOfDuring(after.begin(),
                                         after.begin() + static_cast<long>(during.size()));

  std::printf(
      "First start after an upgrade: %ld documents of schema 0, %ld rows in each of two "
      "crawl-state tables\n",
      documents, documents);
  std::printf("  open, upgrade left to the background  %8.3f s\n", leftForLater);
  std::printf("  open that upgrades first (before)     %8.3f s   ratio %.4f\n", upgradedAtOpen,
              leftForLater / upgradedAtOpen);
  std::printf("  migrations 46..160 and recrawl marks  %8.3f s   (still on the starting thread)\n",
              migrations);
  std::printf("  background upgrade                    %8.3f s   %s\n", upgrade,
              upgraded ? "done" : "FAILED");
  std::printf("  %zu questions beside the upgrade (%d searches) %8.3f s   ratio to after %.1f\n",
              questions.size(), beside.searches, searchDuring, searchDuring / searchAfter);
  std::printf("  the same searches after it            %8.3f s\n", searchAfter);
  std::printf("  slowest search beside the upgrade     %8.3f s   %d of %d over twice after\n",
              slowest, slow, beside.searches);
  std::printf("  same results during and after         %s\n",
              during == afterOfDuring ? "yes" : "NO");
  store.reset();

  // A file of the build before this one: only its document and metadata tables are built again.
  const auto lastFile = folder / "last.db";
  {
    // Brought to this build's layout first, whatever build made the corpus file.
    double unused = 0;
    { auto current = open(corpus.file(), SqlStore::EarlierLayout::RebuiltAtOpen, unused); }
    writeLastLayoutFile(corpus.file(), lastFile);
  }
  double lastOpen = 0;
  auto last = open(lastFile, SqlStore::EarlierLayout::LeftForLater, lastOpen);
  std::string steps;
  for (const auto& step : last->tablesOfEarlierLayout()) steps += " " + step;
  std::vector<Words> lastDuring, lastAfter;
  const auto lastBeside = searchesBesideUpgrade(*last, questions, lastDuring);
  const double lastSearchDuring = lastBeside.searchSeconds;
  const bool lastUpgraded = lastBeside.upgraded;
  const double lastUpgrade = lastBeside.upgradeSeconds;
  const double lastSearchAfter = searchSeconds(*last, questions, 5, lastAfter);
  lastDuring.resize(std::min(lastDuring.size(), lastAfter.size()));
  const std::vector<Words> lastAfterOfDuring(
      lastAfter.begin(), lastAfter.begin() + static_cast<long>(lastDuring.size()));
  std::printf("A file of the last build (its keyword tables indexing every column):%s\n",
              steps.c_str());
  std::printf("  open, upgrade left to the background  %8.3f s\n", lastOpen);
  std::printf("  background upgrade                    %8.3f s   %s\n", lastUpgrade,
              lastUpgraded ? "done" : "FAILED");
  std::printf("  %zu questions beside the upgrade (%d searches) %8.3f s   ratio to after %.2f\n",
              questions.size(), lastBeside.searches, lastSearchDuring,
              lastSearchDuring / lastSearchAfter);
  std::printf("  same results during and after         %s\n",
              lastDuring == lastAfterOfDuring ? "yes" : "NO");
  last.reset();
  std::filesystem::remove_all(folder);
  return upgraded && during == afterOfDuring && lastUpgraded && lastDuring == lastAfterOfDuring ? 0
                                                                                                : 1;
}

}  // namespace
}  // namespace quillfern::bench

int main() {
  // As the application starts.
  quillfern::applySqliteProcessSettings();
  return quillfern::bench::run();
}
