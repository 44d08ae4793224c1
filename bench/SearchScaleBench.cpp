// A question's search call at the size of a real home folder, on the keyword road: 60 everyday
// questions through SearchManager::search (answers off, no embedding model, as on a machine
// without one) over stores of real text, beside the same run's keyword search alone
// (KeywordIndexer::searchDocuments) for the same questions, and beside the whole road that
// reads, opens and builds every matching piece (SearchManager::retrieve, the road every
// question took before the window's results were ordered from their hits). Each figure is the
// median of three askings of a question; p50, p95 and the worst are taken over the questions.
// Filtered questions (kinds file and mail, as "type:" sets them) are timed beside the same
// questions unfiltered, with the store unchanged between searches and with a write just
// before each (the rows a filter passes are read once per state of the store).
//
// The corpus: documents made of consecutive sentences of the documentation Debian installs
// under /usr/share/doc (gzip'd files unpacked; see DocumentationCorpus), cut into pieces of
// whole sentences of at most 240 characters, indexed by the real keyword indexer, with crawl
// rows and sealed Indexing rows as a connector writes them. Two stores: 10,000 documents of
// about 50 pieces (500,000 pieces) and 100,000 of about 5. They are made on first use under
// the build folder and kept. QUILLFERN_BENCH_SEARCH_DOCS (comma-separated document counts,
// 10000 and 100000) narrows them; QUILLFERN_BENCH_SEARCH_WHOLE=0 leaves the whole road out.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/DocumentationCorpus.h"
#include "platform/SqliteVec.h"
#include "runtime/SealedText.h"
#include "runtime/UserManager.h"
#include "search/SearchManager.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

using Steady = std::chrono::steady_clock;
constexpr const char* kAccount = "6F1A2B3C-0000-4000-8000-00000000000B";
constexpr std::size_t kPieceChars = 240;
constexpr int kAskings = 3;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::filesystem::path dataFolder() {
  auto folder = platform::bundledLibraryDir().parent_path() / "bench-data";
  std::filesystem::create_directories(folder);
  return folder;
}

ContentKey benchKey() {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return ContentKey(SymmetricKey(std::span<const std::uint8_t>(bytes)));
}

std::vector<long> documentCounts() {
  std::vector<long> counts;
  const char* env = std::getenv("QUILLFERN_BENCH_SEARCH_DOCS");
  std::stringstream in(env != nullptr && *env != '\0' ? env : "10000,100000");
  for (std::string part; std::getline(in, part, ',');) counts.push_back(std::stol(part));
  return counts;
}

// Whole sentences ("." followed by a space) gathered up to kPieceChars; a longer sentence is
// a piece of its own, cut.
std::vector<std::string> piecesOf(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(". ", at);
    end = end == std::string::npos ? text.size() : end + 2;
    std::string sentence = text.substr(at, end - at);
    at = end;
    if (!current.empty() && current.size() + sentence.size() > kPieceChars) {
      pieces.push_back(std::move(current));
      current.clear();
    }
    current += sentence.size() > kPieceChars ? sentence.substr(0, kPieceChars) : sentence;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// The store of `count` documents of about `bytes` each, made once.
std::filesystem::path corpusFile(const DocumentationCorpus& text, long count, std::size_t bytes) {
  const auto file = dataFolder() / ("search-scale-" + std::to_string(count) + ".db");
  if (std::filesystem::exists(file)) return file;
  const auto building = std::filesystem::path(file.string() + ".building");
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(building.string() + suffix);
  const auto started = Steady::now();
  auto opened = SqlStore::open(building);
  if (!opened) {
    std::fprintf(stderr, "cannot make %s\n", building.c_str());
    std::exit(1);
  }
  auto store = *opened;
  auto indexerOwner = std::make_unique<KeywordIndexer>(store, benchKey());
  const KeywordIndexer& indexer = *indexerOwner;
  const auto documents = text.documents(static_cast<std::size_t>(count), bytes, 17);
  const ContentKey key = benchKey();
  // Keywords are extracted on several threads and written in groups of 200 documents.
  constexpr std::size_t kGroup = 200;
  const unsigned threads = std::max(2u, std::min(6u, std::thread::hardware_concurrency() / 2));
  std::uint64_t nextPiece = 1;
  std::size_t pieceTotal = 0;
  for (std::size_t start = 0; start < documents.size(); start += kGroup) {
    const std::size_t end = std::min(documents.size(), start + kGroup);
    struct Prepared {
      IndexableDocument doc;
      std::vector<IndexablePiece> pieces;
      std::optional<DocumentKeywordRows> rows;
      double modified = 0;
    };
    std::vector<Prepared> group(end - start);
    for (std::size_t i = start; i < end; ++i) {
      auto& p = group[i - start];
      p.modified = 1'600'000'000.0 + static_cast<double>((i * 7919) % 86'400'000);
      p.doc.id = "doc-" + std::to_string(i);
      p.doc.account = kAccount;
      p.doc.source = 1;
      p.doc.table_id = 2;
      p.doc.title = "Document " + std::to_string(i);
      p.doc.timestamp = p.modified;
      p.doc.metadata.type = i % 3 == 0 ? DocumentMetadataType::mail : DocumentMetadataType::file;
      p.doc.metadata.creator = i % 5 == 0 ? "ann@example.com" : "bob@example.com";
      for (auto& piece : piecesOf(documents[i]))
        p.pieces.emplace_back(nextPiece++, std::move(piece));
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (std::size_t k; (k = next++) < group.size();)
          group[k].rows = indexer.documentRows(documents[start + k], group[k].doc, group[k].pieces);
      });
    }
    workers.clear();
    std::vector<std::function<bool()>> writes;
    for (auto& p : group) {
      pieceTotal += p.pieces.size();
      writes.push_back([&] {
        if (!store->upsertGoogleFile({p.doc.id, kAccount, *p.doc.title, 1, "doc",
                                      "https://docs.example/d/" + p.doc.id, 2, p.modified, "",
                                      false}))
          return false;
        for (const auto& [id, piece] : p.pieces) {
          if (!store->upsertIndexingEntry(IndexingEntry{id, kAccount, 2, 1, p.doc.id, p.modified,
                                                        sealText(piece, key).value()}))
            return false;
        }
        return !p.rows || indexer.writeDocumentRows(p.doc, *p.rows);
      });
    }
    store->writeGroup(writes);
    if ((start / kGroup) % 10 == 0)
      std::fprintf(stderr, "\r  %zu of %ld documents indexed", end, count);
  }
  std::fprintf(stderr, "\n");
  // The last connection closed folds the write-ahead log into the file before it is renamed.
  indexerOwner.reset();
  store.reset();
  std::filesystem::rename(building, file);
  std::printf("Built %ld documents, %zu pieces in %.0f s (%u extraction threads)\n", count,
              pieceTotal, msSince(started) / 1000, threads);
  return file;
}

// The keyword road: no embedding model, the keyword index of the store.
class KeywordOnlyModels : public QuestionModels {
 public:
  explicit KeywordOnlyModels(std::shared_ptr<KeywordIndexer> indexer)
      : indexer_(std::move(indexer)) {}
  bool canEmbed() const override { return false; }
  std::vector<NearestPiece> semanticSearch(std::string_view) override { return {}; }
  std::vector<double> rerank(std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<std::optional<std::string>, MissingChatModel> generateLocally(
      std::string_view, const AnswerPieceCallback&) override {
    return std::optional<std::string>{};
  }
  std::vector<std::string> splitIntoPieces(std::string_view, std::size_t) const override {
    return {};
  }
  std::shared_ptr<KeywordIndexer> keywordIndexer() const override { return indexer_; }

 private:
  std::shared_ptr<KeywordIndexer> indexer_;
};

UserManager& offlineUser() {
  static UserManager manager([] {
    UserManager::Config config;
    config.settings = UserData(dataFolder() / "search-scale-settings.json");
    return config;
  }());
  return manager;
}

// Everyday questions about what an installed system's documentation holds.
const std::vector<std::string> kQuestions = {
    "debian software",
    "install package",
    "configuration file",
    "copyright license",
    "error message",
    "user manual",
    "network settings",
    "command line",
    "source code",
    "python module",
    "security update",
    "kernel driver",
    "font size",
    "default value",
    "mailing list",
    "bug report",
    "shared library",
    "file system",
    "environment variable",
    "version history",
    "web server",
    "database backup",
    "password",
    "keyboard shortcut",
    "compression format",
    "character encoding",
    "regular expression",
    "time zone",
    "printer setup",
    "upgrade",
    "documentation",
    "example script",
    "memory usage",
    "disk space",
    "graphical interface",
    "startup options",
    "log files",
    "permission denied",
    "terminal",
    "text editor",
    "unicode",
    "locale",
    "perl",
    "ssl certificate",
    "build dependencies",
    "release notes",
    "maintainer",
    "free software foundation",
    "public domain",
    "warranty",
    "tutorial",
    "performance",
    "plugin",
    "api reference",
    "thread safety",
    "image format",
    "audio",
    "video player",
    "how to configure the proxy",
    "what changed in the latest version",
};

struct Spread {
  double p50 = 0, p95 = 0, worst = 0;
};

Spread spread(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.95), ms.back()};
}

// `before` runs ahead of each asking, outside its time.
template <class F, class B = void (*)()>
double medianMs(F&& f, B before = [] {}) {
  std::vector<double> ms;
  for (int i = 0; i < kAskings; ++i) {
    before();
    const auto started = Steady::now();
    f();
    ms.push_back(msSince(started));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void printRow(const char* name, const Spread& s, const Spread& baseline) {
  std::printf("  %-38s p50 %8.1f  p95 %8.1f  worst %8.1f ms   (x%.1f / x%.1f of keyword search)\n",
              name, s.p50, s.p95, s.worst, baseline.p50 > 0 ? s.p50 / baseline.p50 : 0,
              baseline.p95 > 0 ? s.p95 / baseline.p95 : 0);
}

void run(const DocumentationCorpus& text, long count) {
  const std::size_t bytes = count >= 100'000 ? 1'200 : 12'000;
  const auto file = corpusFile(text, count, bytes);
  auto opened = SqlStore::open(file);
  if (!opened) std::exit(1);
  auto store = *opened;
  auto indexer = std::make_shared<KeywordIndexer>(store, benchKey());
  auto models = std::make_shared<KeywordOnlyModels>(indexer);
  SearchManager::Config config;
  config.summary.userManager = &offlineUser();
  config.contentKey = benchKey();
  config.canWriteAnswers = [] { return false; };
  SearchManager manager(store, models, config);

  SearchFilters kinds;
  kinds.types =
      std::vector<DocumentMetadataType>{DocumentMetadataType::file, DocumentMetadataType::mail};
  // Warm the page cache and the statements once.
  for (const auto& q : kQuestions) indexer->searchDocuments(q, {});

  std::vector<double> keyword, question, keywordFiltered, questionFiltered, whole;
  // The same searches with the store written just before each (a row of no search), as a
  // crawl beside writes: the rows the filters pass are then read again every time, not kept
  // from the last search of the same filters, and the read connection's pages are read anew.
  std::vector<double> keywordChanged, questionChanged, keywordFilteredChanged,
      questionFilteredChanged;
  int changes = 0;
  const auto change = [&] {
    store->execute("INSERT OR REPLACE INTO RealtimeConversationList(id) VALUES (?)",
                   {"search-scale-bench-" + std::to_string(++changes % 2)});
  };
  std::vector<std::size_t> matched;
  // QUILLFERN_BENCH_SEARCH_WHOLE=0 leaves the whole road out.
  const char* wholeEnv = std::getenv("QUILLFERN_BENCH_SEARCH_WHOLE");
  const std::size_t wholeQuestions =
      wholeEnv != nullptr && std::string(wholeEnv) == "0" ? 0 : count >= 100'000 ? 10 : 20;
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    const auto& q = kQuestions[i];
    std::size_t found = 0;
    keyword.push_back(medianMs([&] { found = indexer->searchDocuments(q, {}).size(); }));
    matched.push_back(found);
    question.push_back(medianMs([&] {
      SingleQuery asked;
      asked.id = Uuid::random();
      asked.query = q;
      SearchCallbacks callbacks;
      callbacks.onResults = [](std::vector<SearchResult>) {};
      callbacks.onSummary = [](std::optional<SummaryResult>,
                               std::optional<std::vector<SearchResult>>) {};
      callbacks.onFailed = [&](std::string message) {
        std::fprintf(stderr, "failed: %s\n", message.c_str());
      };
      manager.search(asked, std::nullopt, std::move(callbacks));
    }));
    keywordFiltered.push_back(medianMs([&] { indexer->searchDocuments(q, kinds); }));
    questionFiltered.push_back(medianMs([&] { (void)manager.retrieveShown(q, kinds, false); }));
    keywordChanged.push_back(medianMs([&] { indexer->searchDocuments(q, {}); }, change));
    questionChanged.push_back(
        medianMs([&] { (void)manager.retrieveShown(q, {}, false); }, change));
    keywordFilteredChanged.push_back(medianMs([&] { indexer->searchDocuments(q, kinds); }, change));
    questionFilteredChanged.push_back(
        medianMs([&] { (void)manager.retrieveShown(q, kinds, false); }, change));
    if (i < wholeQuestions) {
      const auto started = Steady::now();
      (void)manager.retrieve(q, {}, false);
      whole.push_back(msSince(started));
    }
  }
  std::sort(matched.begin(), matched.end());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf(
      "\n%ld documents (%s), %zu questions; matching documents per question: median %zu, "
      "most %zu; nproc %ld, load %.1f %.1f %.1f\n",
      count, file.filename().c_str(), kQuestions.size(), matched[matched.size() / 2],
      matched.back(), sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
  const auto base = spread(keyword);
  printRow("keyword search alone", base, base);
  printRow("question (SearchManager::search)", spread(question), base);
  printRow("keyword search alone, kinds file+mail", spread(keywordFiltered), base);
  printRow("question, kinds file+mail", spread(questionFiltered), base);
  std::printf("  filtered question / unfiltered: p50 x%.2f, p95 x%.2f\n",
              spread(questionFiltered).p50 / spread(question).p50,
              spread(questionFiltered).p95 / spread(question).p95);
  std::printf("  the store written before each search:\n");
  printRow("keyword search alone", spread(keywordChanged), base);
  printRow("question (retrieveShown)", spread(questionChanged), base);
  printRow("keyword search alone, kinds file+mail", spread(keywordFilteredChanged), base);
  printRow("question, kinds file+mail", spread(questionFilteredChanged), base);
  std::printf("  filtered question / unfiltered: p50 x%.2f, p95 x%.2f\n",
              spread(questionFilteredChanged).p50 / spread(questionChanged).p50,
              spread(questionFilteredChanged).p95 / spread(questionChanged).p95);
  // The whole road asked once per question, for the first questions only: it reads every
  // matching piece.
  std::vector<double> sameQuestions(question.begin(),
                                    question.begin() + static_cast<long>(whole.size()));
  std::printf(
      "  first %zu questions: whole road (every piece read) p50 %.1f p95 %.1f worst %.1f "
      "ms; the question p50 %.1f p95 %.1f worst %.1f ms\n",
      whole.size(), spread(whole).p50, spread(whole).p95, spread(whole).worst,
      spread(sameQuestions).p50, spread(sameQuestions).p95, spread(sameQuestions).worst);
}

}  // namespace
}  // namespace quillfern::bench

int main() {
  using namespace quillfern::bench;
  const auto text = DocumentationCorpus::gather();
  std::printf("Documentation corpus: %zu distinct sentences from %zu files\n",
              text.sentences().size(), text.files());
  for (const long count : documentCounts()) run(text, count);
  return 0;
}
