// Keyword indexing of real text (sentences of Debian's installed documentation, documents of
// about 1.2 KB): KeywordIndexer::indexDocument against a plain FTS5 insert of the same
// documents into a table of a file of its own beside the store (merging as the product's
// keyword tables do), measured in windows as the store grows from empty
// to QUILLFERN_BENCH_DOCUMENTS documents (default 100,000; both tables receive every document,
// so they grow alike). Each window's ratio is split into the keyword extraction indexDocument
// does (timed again alone on the same documents) and the rest, its writing, both in units of
// the FTS5 insert's time. A second table does the same with kGroup documents per transaction,
// as the local crawl writes them (SqlStore::writeGroup, a savepoint per document), against
// the FTS5 inserts grouped the same way, and a third with documents of 50 KB, one
// transaction each; the first, one transaction per document, is what online items cost; its FTS5
// inserts are also timed apart from the indexed documents, and an empty store is measured with each
// side in a process of its own, started afresh. Beside them, keyword extraction alone on one thread
// and on every core, which shows whether parallel indexers still wait for each other; fuzzy search
// of the store so written (real text) beside an FTS5 MATCH of the same words; and searches with a
// sender or a type filter beside the same search unfiltered, with DocumentMetadata's index written
// one document per transaction under this build's merge setting (also without the indexes of its
// rows) and under FTS5's default;
// and filtered searches at the store (senders, types, times, all at once, none, every
// document) beside the same search unfiltered, FTS5 MATCH and the way they were answered
// before, whose results they must equal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocuments.h"
#include "bench/DocumentationCorpus.h"
#include "bench/FreshProcess.h"
#include "bench/KeywordCorpus.h"
#include "core/SearchFilters.h"
#include "platform/MachineHardware.h"
#include "storage/KeywordIndexer.h"
#include "storage/SearchHelpersKeywords.h"
#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

constexpr std::size_t kDocumentBytes = 1200;
constexpr std::size_t kWindow = 500;            // documents per timed window
constexpr std::size_t kGroup = 16;              // documents per transaction in the grouped table
constexpr std::size_t kGrowth = 200;            // documents per transaction while the store grows
constexpr std::size_t kLargeBytes = 50 * 1024;  // the large documents' size
constexpr std::size_t kLargeWindow = 60;        // large documents per timed window

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs f on a thread of its own, as a question's search runs (SearchTask), never on a thread
// that wrote the store. The thread that wrote 100,000 documents is left with a heap (glibc's
// main arena) of some 20,000 free chunks that every allocation of a search walks past: one
// word searched there takes a quarter longer than on a fresh thread, whose heap holds one.
void onThreadOfItsOwn(const std::function<void()>& f) { std::jthread(f).join(); }

// The first column of the first row a statement gives, as an integer; 0 when it gives none.
int64_t firstInteger(SqlStore& store, const std::string& sql) {
  int64_t value = 0;
  store.queryRows(sql, {}, [&](const Statement& r) {
    value = r.int64(0);
    return false;
  });
  return value;
}

double medianMs(const std::function<void()>& f) {
  std::vector<double> times;
  for (int i = 0; i < 21; ++i) times.push_back(seconds(f) * 1000);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Senders as mail and shared files name them, a few writing most of the documents.
constexpr const char* kFirstNames[] = {
    "Ann",   "Bram", "Carla", "Dmitri", "Elena", "Farid", "Grace", "Hiro", "Ines", "Jonas",
    "Kemal", "Lena", "Marco", "Nadia",  "Oskar", "Priya", "Quinn", "Rosa", "Sven", "Tomas"};
constexpr const char* kLastNames[] = {"Lee",    "Novak",  "Okafor",   "Berg",   "Costa",
                                      "Dahl",   "Evans",  "Fischer",  "Garcia", "Haas",
                                      "Ito",    "Jensen", "Kowalski", "Larsen", "Moreau",
                                      "Nilsen", "Ortiz",  "Petrov",   "Quist",  "Rossi"};
constexpr std::size_t kSenders = std::size(kFirstNames) * std::size(kLastNames);
constexpr int64_t kFirstTime = 1709294400;  // the time every document is written with

std::string senderOf(std::size_t i) {
  return std::string(kFirstNames[i % std::size(kFirstNames)]) + " " +
         kLastNames[i / std::size(kFirstNames) % std::size(kLastNames)];
}

// Pieces of about 256 bytes, as the indexing handler hands them over.
std::vector<IndexablePiece> cutPieces(const std::string& text, std::uint64_t& nextId) {
  return bench::cutPieces(text, nextId, 256);
}

// The FTS5 tables every figure is measured against, in a file of their own beside the store
// (so that neither shares the other's page cache or log), merging as the product's keyword
// tables merge (SqlStore::mergeSegmentsLessOften): sixteen segments at a time, at once only
// at sixty-four.
std::shared_ptr<SqlStore> openBaseline(const std::filesystem::path& folder) {
  auto opened = SqlStore::open(folder / "baseline.db");
  if (!opened) return nullptr;
  for (const std::string table : {"BaselineText", "BaselineAlone"}) {
    if (!(*opened)->createTable("CREATE VIRTUAL TABLE IF NOT EXISTS " + table +
                                " USING fts5(content)") ||
        !(*opened)->execute("INSERT INTO " + table + "(" + table +
                            ", rank) VALUES ('automerge', 16)") ||
        !(*opened)->execute("INSERT INTO " + table + "(" + table +
                            ", rank) VALUES ('crisismerge', 64)"))
      return nullptr;
  }
  return *opened;
}

struct Store {
  std::filesystem::path folder;
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<SqlStore> fts;  // openBaseline's
  std::unique_ptr<KeywordIndexer> indexer;
  std::uint64_t nextPiece = 0;
  std::uint64_t nextDocument = 0;
  std::mt19937_64 rng{17};

  // QUILLFERN_BENCH_KEEP_STORE keeps the store written, for profiling its searches alone.
  ~Store() {
    indexer.reset();
    store.reset();
    fts.reset();
    if (std::getenv("QUILLFERN_BENCH_KEEP_STORE") != nullptr) {
      std::fprintf(stderr, "store kept in %s\n", folder.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  static std::string titleOf(const std::string& text) {
    return text.substr(0, std::min<std::size_t>(40, text.find(' ', 30)));
  }
  IndexableDocument describe(const std::string& text) {
    IndexableDocument d;
    d.id = "doc-" + std::to_string(++nextDocument);
    d.account = "Local";
    d.source = 0;
    d.table_id = 1;
    d.title = titleOf(text);
    d.timestamp = static_cast<double>(kFirstTime);
    // The sender drawn skewed (the square of a uniform draw), so that the first ones write
    // a few per cent of the documents each; files half the documents, then mail, messages and
    // calendar entries.
    std::uniform_int_distribution<std::size_t> draw(0, 999);
    const std::size_t sender = draw(rng);
    d.metadata.creator = senderOf(sender * sender * kSenders / 1'000'000);
    const std::size_t n = draw(rng);
    d.metadata.type = n < 500   ? DocumentMetadataType::file
                      : n < 800 ? DocumentMetadataType::mail
                      : n < 950 ? DocumentMetadataType::message
                                : DocumentMetadataType::calendar;
    return d;
  }
  void index(const std::string& text) {
    indexer->indexDocument(text, describe(text), cutPieces(text, nextPiece));
  }
  // As the local crawl does: the rows extracted first, then written in one group.
  void indexGroup(std::span<const std::string> texts) {
    std::vector<std::pair<IndexableDocument, DocumentKeywordRows>> rows;
    for (const auto& text : texts) {
      auto d = describe(text);
      if (auto r = indexer->documentRows(text, d, cutPieces(text, nextPiece)))
        rows.emplace_back(std::move(d), std::move(*r));
    }
    std::vector<std::function<bool()>> writes;
    for (const auto& [d, r] : rows)
      writes.emplace_back([&] { return indexer->writeDocumentRows(d, r); });
    store->writeGroup(writes);
  }
  // The keyword extraction indexDocument does for the same document (content, title and
  // pieces), without the store: what is left of indexDocument's time is the writing.
  static void extractOnly(const std::string& text) {
    std::uint64_t unused = 0;
    const auto pieces = cutPieces(text, unused);
    std::vector<std::string_view> pieceTexts;
    for (const auto& piece : pieces) pieceTexts.emplace_back(piece.second);
    (void)extractDocumentKeywordsWithPieces(text, pieceTexts);
    (void)extractDocumentKeywords(titleOf(text));
  }
  void baseline(const std::string& text, const char* table = "BaselineText") {
    fts->execute(std::string("INSERT INTO ") + table + "(content) VALUES (?)", {text});
  }
  void baselineGroup(std::span<const std::string> texts, const char* table = "BaselineText") {
    const std::string insert = std::string("INSERT INTO ") + table + "(content) VALUES (?)";
    std::vector<std::function<bool()>> writes;
    for (const auto& text : texts)
      writes.emplace_back([&] { return fts->execute(insert, {text}); });
    fts->writeGroup(writes);
  }
};

// The environment variable that makes this program one side of an empty-store round: the
// file of documents, the round and the side ("index" or "insert").
constexpr const char* kApartVariable = "QUILLFERN_BENCH_APART";

// Writes the texts to `file`, each as its length and its bytes; false when it cannot.
bool writeTexts(const std::filesystem::path& file, std::span<const std::string> texts) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (const auto& t : texts) {
    const std::uint64_t n = t.size();
    ok = ok && std::fwrite(&n, sizeof n, 1, f) == 1 && std::fwrite(t.data(), 1, n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

std::optional<std::vector<std::string>> readTexts(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  std::uint64_t n = 0;
  bool ok = true;
  while (ok && std::fread(&n, sizeof n, 1, f) == 1) {
    ok = n <= (64u << 20);
    if (ok) {
      std::string t(n, '\0');
      ok = std::fread(t.data(), 1, n, f) == n;
      texts.push_back(std::move(t));
    }
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  return texts;
}

constexpr int kApartRounds = 8;
constexpr std::size_t kApartWarmUp = 200;  // documents each side handles before it is timed

// A fresh store in a folder of this process's own, with the FTS5 table beside it.
std::unique_ptr<Store> freshStore(const std::string& name) {
  auto c = std::make_unique<Store>();
  c->folder = KeywordCorpus::defaultFolder() / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(c->folder);
  std::filesystem::create_directories(c->folder);
  auto opened = SqlStore::open(c->folder / "quillfern.db");
  if (!opened) return nullptr;
  c->store = *opened;
  c->fts = openBaseline(c->folder);
  if (!c->fts) return nullptr;
  c->indexer = std::make_unique<KeywordIndexer>(c->store, ContentKey::none());
  return c;
}

// One side of an empty-store round, in a process of its own: `value` is the file of texts (the
// warm-up's, then every round's), the round and the side. The side first handles the warm-up's
// documents in a store it then drops (the lexicon loaded and its memo filled, as in an
// application that has indexed before), then its round's documents in a fresh store, one
// transaction each, timed. Prints the seconds.
int apartSide(std::string_view value) {
  const auto colon = value.rfind(':');
  const auto before = value.rfind(':', colon - 1);
  if (colon == std::string_view::npos || before == std::string_view::npos) return 2;
  const std::filesystem::path file(std::string(value.substr(0, before)));
  const int round = std::atoi(std::string(value.substr(before + 1, colon - before - 1)).c_str());
  const bool indexed = value.substr(colon + 1) == "index";
  const auto texts = readTexts(file);
  if (!texts || texts->size() < kApartWarmUp + (round + 1) * kWindow) return 3;
  {
    auto warm = freshStore("apart-warm");
    if (!warm) return 4;
    for (std::size_t i = 0; i < kApartWarmUp; ++i)
      indexed ? warm->index((*texts)[i]) : warm->baseline((*texts)[i]);
  }
  auto c = freshStore("apart");
  if (!c) return 4;
  const std::span<const std::string> window(texts->data() + kApartWarmUp + round * kWindow,
                                            kWindow);
  const double took = seconds([&] {
    for (const auto& d : window) indexed ? c->index(d) : c->baseline(d);
  });
  std::printf("%.9f\n", took);
  return 0;
}

std::size_t largestStore() {
  const char* env = std::getenv("QUILLFERN_BENCH_DOCUMENTS");
  const long n = env != nullptr ? std::atol(env) : 100'000;
  return static_cast<std::size_t>(std::max(1000L, n));
}

}  // namespace
}  // namespace quillfern::bench

int main() {
  using namespace quillfern;
  using namespace quillfern::bench;
  // The heap as the application keeps it.
  platform::keepFreedMemoryForReuse();
  if (const char* apart = std::getenv(kApartVariable)) return apartSide(apart);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("cores %u, load average %.2f %.2f %.2f (a shared machine: other work runs)\n", cores,
              load[0], load[1], load[2]);

  const auto corpus = DocumentationCorpus::gather();
  std::printf("corpus: %zu sentences from %zu files of /usr/share/doc\n", corpus.sentences().size(),
              corpus.files());
  if (corpus.sentences().size() < 1000) {
    std::fprintf(stderr, "too few sentences in /usr/share/doc for a benchmark\n");
    return 1;
  }

  // Extraction alone: the same documents on one thread and split over every core.
  {
    const auto docs = corpus.documents(2000, kDocumentBytes, 11);
    (void)extractDocumentKeywords(docs.front());  // dictionary and tagger loaded untimed
    const double one = seconds([&] {
      for (const auto& d : docs) (void)extractDocumentKeywords(d);
    });
    const auto otherDocs = corpus.documents(2000, kDocumentBytes, 12);
    const double all = seconds([&] {
      std::vector<std::jthread> threads;
      for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&, t] {
          for (std::size_t i = t; i < otherDocs.size(); i += cores)
            (void)extractDocumentKeywords(otherDocs[i]);
        });
    });
    std::printf("\nkeyword extraction: 1 thread %.0f docs/s, %u threads %.0f docs/s, x%.2f\n",
                docs.size() / one, cores, otherDocs.size() / all, one / all);
  }

  // An empty store, one document per transaction, each side in a process of its own started
  // afresh: the same window of documents indexed into a fresh store in one and inserted into a
  // fresh FTS5 table in another, in turns by round and alternating which goes first. Apart,
  // neither meets the heap the other left, which moves an insert timed in turns with an
  // indexed document (see BaselineAlone below), nor the heap of this process.
  {
    const auto texts = corpus.documents(kApartWarmUp + kApartRounds * kWindow, kDocumentBytes, 5);
    const auto file = KeywordCorpus::defaultFolder() / ("apart-" + std::to_string(getpid()));
    std::filesystem::create_directories(file.parent_path());
    if (!writeTexts(file, texts)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    // Each side prints its window's seconds.
    const auto rounds = alternateRounds(kApartRounds, [&](int r, bool indexed) {
      return numberFromFreshProcess(kApartVariable, file.string() + ":" + std::to_string(r) + ":" +
                                                        (indexed ? "index" : "insert"));
    });
    std::filesystem::remove(file);
    if (!rounds) {
      std::fprintf(stderr, "a round in a process of its own failed\n");
      return 1;
    }
    const double perDocument = 1e6 / static_cast<double>(kWindow);  // µs a document
    std::printf(
        "\nempty store, one transaction per document, each in a process of its own (%d rounds "
        "of %zu documents): indexDocument %.1f us, FTS5 insert %.1f us a document (medians), "
        "ratio %.2fx (rounds %.2f-%.2fx; aim <= 3x)\n",
        kApartRounds, kWindow, rounds->ours * perDocument, rounds->fts * perDocument,
        rounds->ratio, rounds->lowest, rounds->highest);
  }

  const std::size_t largest = largestStore();
  Store s;
  s.folder = KeywordCorpus::defaultFolder() / ("keywords-" + std::to_string(getpid()));
  std::filesystem::create_directories(s.folder);
  auto opened = SqlStore::open(s.folder / "quillfern.db");
  if (!opened) {
    std::fprintf(stderr, "cannot create a store in %s\n", s.folder.c_str());
    return 1;
  }
  s.store = *opened;
  // BaselineAlone takes the same inserts timed on their own, a window after the turns: an FTS5
  // insert right after an indexed document meets the heap that document's work left (glibc's
  // bins), and its time moves with how this build allocates, so the turns' yardstick is shown
  // beside one that does not move with it.
  s.fts = openBaseline(s.folder);
  if (!s.fts) {
    std::fprintf(stderr, "cannot create the baseline in %s\n", s.folder.c_str());
    return 1;
  }
  s.indexer = std::make_unique<KeywordIndexer>(s.store, ContentKey::none());

  const auto docs = corpus.documents(largest + kWindow, kDocumentBytes, 3);
  std::vector<std::size_t> checkpoints;
  for (std::size_t c : {std::size_t{0}, std::size_t{1'000}, std::size_t{10'000},
                        std::size_t{30'000}, std::size_t{100'000}, std::size_t{300'000}})
    if (c < largest) checkpoints.push_back(c);
  checkpoints.push_back(largest);

  struct Row {
    std::size_t size;
    double index, fts, extraction, ftsAlone;
    std::size_t documents = kWindow;
  };
  std::vector<Row> single, grouped, large;
  const auto largeDocs = corpus.documents(checkpoints.size() * kLargeWindow, kLargeBytes, 9);
  std::size_t at = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (std::size_t checkpoint : checkpoints) {
    // Grow both tables alike to the checkpoint, untimed, in large groups: the same rows as
    // one document at a time would write, in a fraction of the time.
    while (at < checkpoint) {
      const std::span<const std::string> part(docs.data() + at, std::min(kGrowth, checkpoint - at));
      s.indexGroup(part);
      s.baselineGroup(part);
      s.baselineGroup(part, "BaselineAlone");
      at += part.size();
    }
    const std::span<const std::string> window(docs.data() + at, kWindow);
    // The two take turns, a document each, so that both meet the file as it stands: timed one
    // after the other, the first pays for growing a new file and the second finds it grown.
    Row one{checkpoint, 0, 0, 0, 0};
    for (const auto& d : window) {
      one.index += seconds([&] { s.index(d); });
      one.fts += seconds([&] { s.baseline(d); });
    }
    one.ftsAlone = seconds([&] {
      for (const auto& d : window) s.baseline(d, "BaselineAlone");
    });
    one.extraction = seconds([&] {
      for (const auto& d : window) Store::extractOnly(d);
    });
    Row many{checkpoint, 0, 0, one.extraction, 0};
    for (std::size_t i = 0; i < kWindow; i += kGroup) {
      const auto group = window.subspan(i, std::min(kGroup, kWindow - i));
      many.index += seconds([&] { s.indexGroup(group); });
      many.fts += seconds([&] { s.baselineGroup(group); });
    }
    many.ftsAlone = seconds([&] {
      for (std::size_t i = 0; i < kWindow; i += kGroup)
        s.baselineGroup(window.subspan(i, std::min(kGroup, kWindow - i)), "BaselineAlone");
    });
    // Large documents, one transaction each, in turns as above; then deleted again, with
    // their FTS5 rows, so that the store keeps the same documents (and the searches below the
    // same words) whatever this table adds.
    const std::span<const std::string> largeWindow(largeDocs.data() + large.size() * kLargeWindow,
                                                   kLargeWindow);
    const auto firstLarge = s.nextDocument + 1;
    const auto lastBaseline = firstInteger(*s.fts, "SELECT max(rowid) FROM BaselineText");
    const auto lastAlone = firstInteger(*s.fts, "SELECT max(rowid) FROM BaselineAlone");
    Row big{checkpoint, 0, 0, 0, 0, kLargeWindow};
    for (const auto& d : largeWindow) {
      big.index += seconds([&] { s.index(d); });
      big.fts += seconds([&] { s.baseline(d); });
    }
    big.ftsAlone = seconds([&] {
      for (const auto& d : largeWindow) s.baseline(d, "BaselineAlone");
    });
    for (auto n = firstLarge; n <= s.nextDocument; ++n) {
      if (!s.store->deleteKeywords("Local", "doc-" + std::to_string(n), -1)) {
        std::fprintf(stderr, "cannot delete a large document\n");
        return 1;
      }
    }
    s.fts->execute("DELETE FROM BaselineText WHERE rowid > ?", {lastBaseline});
    s.fts->execute("DELETE FROM BaselineAlone WHERE rowid > ?", {lastAlone});
    big.extraction = seconds([&] {
      for (const auto& d : largeWindow) Store::extractOnly(d);
    });
    at += kWindow;
    single.push_back(one);
    grouped.push_back(many);
    large.push_back(big);
    std::fprintf(stderr, "  %zu documents\n", checkpoint);
  }
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const auto print = [&](const char* title, const std::vector<Row>& rows) {
    std::printf(
        "\n%s\nstore size (docs)  indexDocument (docs/s)  FTS5 insert (docs/s)  "
        "ratio (index/FTS5 time)  of it extraction  of it writing  FTS5 alone (docs/s)  "
        "ratio to it\n",
        title);
    double worst = 0, worstAlone = 0;
    for (const auto& r : rows) {
      worst = std::max(worst, r.index / r.fts);
      worstAlone = std::max(worstAlone, r.index / r.ftsAlone);
      const auto n = static_cast<double>(r.documents);
      std::printf("%17zu  %22.1f  %20.1f  %22.2fx  %16.2fx  %13.2fx  %19.1f  %10.2fx\n", r.size,
                  n / r.index, n / r.fts, r.index / r.fts, r.extraction / r.fts,
                  std::max(0.0, r.index - r.extraction) / r.fts, n / r.ftsAlone,
                  r.index / r.ftsAlone);
    }
    std::printf(
        "worst ratio %.2fx, %.2fx to the inserts alone (aim <= 3x, flat from empty to %zu "
        "documents)\n",
        worst, worstAlone, largest);
  };
  print("one transaction per document (online items)", single);
  char title[96];
  std::snprintf(title, sizeof title,
                "%zu documents per transaction, a savepoint each (the local crawl)", kGroup);
  print(title, grouped);
  std::snprintf(title, sizeof title, "documents of %zu KB, one transaction each (%zu a window)",
                kLargeBytes / 1024, kLargeWindow);
  print(title, large);
  std::printf("%.0f s in all\n", total);

  // Search of the store just written, real text of about 100,000 documents: fuzzy search of
  // one to three words of a middle frequency (one of them misspelt in the last query)
  // against a plain FTS5 MATCH of the same words over the same keyword table, each on a
  // thread of its own (see onThreadOfItsOwn).
  std::vector<std::string> picked;
  {
    const auto documents = firstInteger(*s.store, "SELECT count(*) FROM DocumentKeywords");
    // Words of letters alone, every 97th of the vocabulary, found in 0.2 to 2 % of the
    // documents.
    {
      std::vector<std::string> sample;
      int64_t i = 0;
      s.store->queryRows(
          "SELECT token FROM KeywordVocabulary ORDER BY token", {}, [&](const Statement& r) {
            const std::string t = r.text(0);
            if (i++ % 97 == 0 && t.size() >= 5 &&
                std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
              sample.push_back(t);
            return true;
          });
      for (const auto& t : sample) {
        const auto found =
            static_cast<int64_t>(fts5MatchDocumentIds(*s.store, fts5AnyWordQuery({t})).size());
        if (found * 500 >= documents && found * 50 <= documents) picked.push_back(t);
        if (picked.size() == 3) break;
      }
    }
    if (picked.size() == 3) {
      std::string misspelt = picked[2];
      misspelt[misspelt.size() / 2] = misspelt[misspelt.size() / 2] == 'e' ? 'a' : 'e';
      const std::vector<std::pair<const char*, std::vector<std::string>>> queries = {
          {"1 word", {picked[0]}},
          {"2 words", {picked[0], picked[1]}},
          {"3 words", {picked[0], picked[1], picked[2]}},
          {"3, 1 misspelt", {picked[0], picked[1], misspelt}}};
      std::printf(
          "\nsearch of %lld documents of real text: median of 21 (ms)\n%-14s  %8s  %6s  %8s  %6s  "
          "%7s\n",
          static_cast<long long>(documents), "query", "fuzzy", "hits", "fts5", "hits", "ratio");
      const auto measure = [&](const std::vector<std::string>& words, std::size_t& hits,
                               std::size_t& ftsHits) {
        const double fuzzy = medianMs([&] { hits = s.store->matchDocumentKeywords(words).size(); });
        const auto query = fts5AnyWordQuery(words);
        const double fts =
            medianMs([&] { ftsHits = fts5MatchDocumentIds(*s.store, query).size(); });
        return std::pair{fuzzy, fts};
      };
      for (const auto& [name, words] : queries) {
        std::size_t hits = 0, ftsHits = 0;
        std::pair<double, double> t;
        onThreadOfItsOwn([&] { t = measure(words, hits, ftsHits); });
        std::printf("%-14s  %8.2f  %6zu  %8.2f  %6zu  %6.1fx\n", name, t.first, hits, t.second,
                    ftsHits, t.first / t.second);
      }
      std::size_t hits = 0, ftsHits = 0;
      const auto [fuzzy, fts] = measure(queries[0].second, hits, ftsHits);
      std::printf("%-14s  %8.2f  %6zu  %8.2f  %6zu  %6.1fx  on the thread that wrote the store\n",
                  queries[0].first, fuzzy, hits, fts, ftsHits, fuzzy / fts);
    } else {
      std::printf("\nsearch: too few words of a middle frequency in this store\n");
    }
  }

  // Filtered searches (KeywordIndexer::searchDocuments, as a question runs them) beside the
  // same search unfiltered. The filters read DocumentMetadata's full-text index, whose shape
  // depends on how it was written: the growth above wrote it in large transactions, so it is
  // written again here one document per transaction, as crawls write it, under this build's
  // merge setting and under FTS5's default (rows and rowids kept), and once more after an
  // 'optimize' of it into one segment.
  if (picked.size() == 3) {
    const auto count = [&](const std::string& sql) { return firstInteger(*s.store, sql); };
    struct MetadataRow {
      int64_t rowid;
      std::string id, account;
      int64_t type;
      std::string creator;
      int64_t timestamp;
    };
    std::vector<MetadataRow> rows;
    s.store->queryRows(
        "SELECT rowid, id, account, documentType, creator, timestamp FROM DocumentMetadata "
        "ORDER BY rowid",
        {}, [&](const Statement& r) {
          rows.push_back({r.int64(0), r.text(1), r.text(2), r.int64(3), r.text(4), r.int64(5)});
          return true;
        });
    // Written again with times ten minutes apart (some two years in all), newest last, so that
    // a time filter has something to choose; the keyword rows keep the time they were written
    // with, which only orders hits of equal counts.
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].timestamp = kFirstTime + static_cast<int64_t>(i) * 600;
    const auto schema = SqlStore::schema();
    const auto metadataSchema =
        *std::find_if(schema.begin(), schema.end(), [](std::string_view sql) {
          return sql.find("DocumentMetadata USING") != std::string_view::npos;
        });
    const auto rewrite = [&](int merge, bool rowIndexes = true) {
      // Dropped by statement, not by dropTable, so that the lookup rows stay as they are. The
      // indexes of the metadata's rows go with it and are made again before the writing,
      // which they slow.
      if (!s.store->execute("DROP TABLE DocumentMetadata") || !s.store->execute(metadataSchema) ||
          !s.store->execute("INSERT INTO DocumentMetadata(DocumentMetadata, rank) VALUES "
                            "('automerge', ?)",
                            {int64_t{merge}}))
        return -1.0;
      if (rowIndexes) {
        for (const auto& index : SqlStore::metadataIndexes())
          if (!s.store->execute(index.create)) return -1.0;
      }
      return seconds([&] {
        for (const auto& r : rows)
          s.store->execute(
              "INSERT INTO DocumentMetadata(rowid, id, account, documentType, creator, "
              "timestamp) VALUES (?, ?, ?, ?, ?, ?)",
              {r.rowid, r.id, r.account, r.type, r.creator, r.timestamp});
      });
    };
    const std::string words = picked[0] + " " + picked[1];
    SearchFilters bySender;
    bySender.sender = senderOf(0);
    SearchFilters byType;
    byType.types = std::vector{DocumentMetadataType::message};
    const std::vector<std::pair<const char*, SearchFilters>> searches = {
        {"unfiltered", {}}, {"sender", bySender}, {"type", byType}};
    std::printf(
        "\nfiltered search of \"%s\" (sender \"%s\", type message), %zu documents: median of 21 "
        "(ms), the metadata match alone in brackets\n%-34s  %2s  %8s  %11s  %6s  %14s  %14s  %s\n",
        words.c_str(), senderOf(0).c_str(), rows.size(), "metadata index", "am", "segments",
        "writing (s)", "none", "sender", "type", "hits");
    // Beside each, the metadata match alone that the filter runs before the keyword rows.
    const auto matchAlone = [&](const std::string& where, const std::string& query) {
      std::size_t n = 0;
      return medianMs([&] {
        n = 0;
        s.store->queryRows("SELECT id, account FROM DocumentMetadata WHERE " + where, {query},
                           [&](const Statement&) {
                             ++n;
                             return true;
                           });
      });
    };
    const auto measure = [&](const char* name, double writing) {
      std::vector<double> medians;
      std::vector<std::size_t> hits;
      for (const auto& [label, filters] : searches) {
        std::size_t found = 0;
        onThreadOfItsOwn([&] {
          medians.push_back(
              medianMs([&] { found = s.indexer->searchDocuments(words, filters).size(); }));
        });
        hits.push_back(found);
      }
      double senderMatch = 0, typeMatch = 0;
      onThreadOfItsOwn([&] {
        senderMatch = matchAlone(
            "creator MATCH ?", "\"" + std::string(kFirstNames[0]) + "\" \"" + kLastNames[0] + "\"");
        typeMatch = matchAlone("documentType MATCH ?",
                               std::to_string(rawValue(DocumentMetadataType::message)));
      });
      // The setting as the table holds it (FTS5 keeps no row for its default).
      const auto merge = count(
          "SELECT coalesce((SELECT v FROM DocumentMetadata_config WHERE k = 'automerge'), 4)");
      std::printf(
          "%-34s  %2lld  %8lld  %11.2f  %6.2f  %6.2f (%5.2f)  %6.2f (%5.2f)  %zu/%zu/%zu\n", name,
          static_cast<long long>(merge),
          static_cast<long long>(count("SELECT count(DISTINCT segid) FROM DocumentMetadata_idx")),
          writing, medians[0], medians[1], senderMatch, medians[2], typeMatch, hits[0], hits[1],
          hits[2]);
    };
    measure("merging 16 at a time (this build)", rewrite(16));
    measure("the same, no indexes of its rows", rewrite(16, false));
    measure("merging 4 at a time (FTS5 default)", rewrite(4));
    const double optimize = seconds([&] {
      s.store->execute("INSERT INTO DocumentMetadata(DocumentMetadata) VALUES ('optimize')");
    });
    measure("the latter after 'optimize'", optimize);
    // The store goes on with this build's setting.
    rewrite(16);

    // Filtered searches at the store (matchFilteredDocumentKeywords) beside the same search
    // unfiltered and beside FTS5 MATCH of its words on the keyword table, with the way filtered
    // searches were answered before as a second baseline: the candidates read from
    // DocumentMetadata, then the keyword rows of each batch of 100 of them recounted. Both
    // must give the same results.
    const std::vector<std::string> pair = {picked[0], picked[1]};
    const int64_t newest = kFirstTime + static_cast<int64_t>(rows.size()) * 600;
    const int64_t day = 86400;
    struct Filtered {
      const char* name;
      SearchFilters filters;
      std::string where;  // the same on DocumentMetadata, for the earlier way
      SqlValues values;
    };
    const auto typeQuery = [](std::initializer_list<DocumentMetadataType> types) {
      std::string q;
      for (const auto t : types) q += (q.empty() ? "" : " OR ") + std::to_string(rawValue(t));
      return q;
    };
    const auto senderMatch = [](const std::string& sender) {
      const auto space = sender.find(' ');
      return "\"" + sender.substr(0, space) + "\" \"" + sender.substr(space + 1) + "\"";
    };
    std::vector<Filtered> filtered;
    {
      Filtered f{"sender (a frequent one)", {}, "creator MATCH ?", {senderMatch(senderOf(0))}};
      f.filters.sender = senderOf(0);
      filtered.push_back(f);
      f = {"sender (a rare one)", {}, "creator MATCH ?", {senderMatch(senderOf(kSenders - 1))}};
      f.filters.sender = senderOf(kSenders - 1);
      filtered.push_back(f);
      f = {
          "type message", {}, "documentType MATCH ?", {typeQuery({DocumentMetadataType::message})}};
      f.filters.types = std::vector{DocumentMetadataType::message};
      filtered.push_back(f);
      f = {"types file and mail",
           {},
           "documentType MATCH ?",
           {typeQuery({DocumentMetadataType::file, DocumentMetadataType::mail})}};
      f.filters.types = std::vector{DocumentMetadataType::file, DocumentMetadataType::mail};
      filtered.push_back(f);
      f = {"the last 90 days", {}, "timestamp >= ?", {newest - 90 * day}};
      f.filters.begin = static_cast<double>(newest - 90 * day);
      filtered.push_back(f);
      f = {"a year, a year ago",
           {},
           "timestamp <= ? AND timestamp >= ?",
           {newest - 365 * day, newest - 730 * day}};
      f.filters.begin = static_cast<double>(newest - 730 * day);
      f.filters.end = static_cast<double>(newest - 365 * day);
      filtered.push_back(f);
      f = {"all at once",
           {},
           "creator MATCH ? AND documentType MATCH ? AND timestamp >= ?",
           {senderMatch(senderOf(0)), typeQuery({DocumentMetadataType::file}), newest - 365 * day}};
      f.filters.sender = senderOf(0);
      f.filters.types = std::vector{DocumentMetadataType::file};
      f.filters.begin = static_cast<double>(newest - 365 * day);
      filtered.push_back(f);
      f = {"passes nothing", {}, "timestamp >= ?", {newest + day}};
      f.filters.begin = static_cast<double>(newest + day);
      filtered.push_back(f);
      f = {"passes everything", {}, "timestamp >= ?", {int64_t{0}}};
      f.filters.begin = 0.0;
      filtered.push_back(f);
    }
    const auto earlierWay = [&](const Filtered& f, std::size_t& candidates) {
      std::vector<std::string> ids, accounts;
      s.store->queryRows("SELECT id, account FROM DocumentMetadata dm WHERE " + f.where, f.values,
                         [&](const Statement& r) {
                           if (!r.text(0).empty() && !r.text(1).empty()) {
                             ids.push_back(r.text(0));
                             accounts.push_back(r.text(1));
                           }
                           return true;
                         });
      candidates = ids.size();
      std::vector<KeywordResult> out;
      s.store->recountDocumentMatchesInBatches(ids, accounts, pair, 100, out);
      return out;
    };
    const auto same = [](const std::vector<KeywordResult>& a, const std::vector<KeywordResult>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.account == y.account && x.table_id == y.table_id &&
               x.matches == y.matches && x.matchQuality == y.matchQuality &&
               x.keywords == y.keywords;
      });
    };
    double unfiltered = 0, fts = 0;
    std::size_t unfilteredHits = 0;
    onThreadOfItsOwn([&] {
      unfiltered = medianMs([&] { unfilteredHits = s.store->matchDocumentKeywords(pair).size(); });
      const auto query = fts5AnyWordQuery(pair);
      fts = medianMs([&] { fts5MatchDocumentIds(*s.store, query); });
    });
    std::printf(
        "\nfiltered search of \"%s %s\" at the store, %zu documents: median of 21 (ms); "
        "unfiltered %.2f ms (%zu hits), FTS5 MATCH %.2f ms\n%-24s  %10s  %6s  %8s  %8s  %11s  "
        "%9s  %7s  %s\n",
        pair[0].c_str(), pair[1].c_str(), rows.size(), unfiltered, unfilteredHits, fts, "filter",
        "candidates", "hits", "filtered", "earlier", "/unfiltered", "/earlier", "/FTS5", "same");
    for (const auto& f : filtered) {
      std::size_t candidates = 0, hits = 0;
      double now = 0, before = 0;
      bool alike = false;
      onThreadOfItsOwn([&] {
        now = medianMs(
            [&] { hits = s.store->matchFilteredDocumentKeywords(pair, f.filters).size(); });
        before = medianMs([&] { earlierWay(f, candidates); });
        alike = same(s.store->matchFilteredDocumentKeywords(pair, f.filters),
                     earlierWay(f, candidates));
      });
      std::printf("%-24s  %10zu  %6zu  %8.2f  %8.2f  %10.2fx  %8.2fx  %6.2fx  %s\n", f.name,
                  candidates, hits, now, before, now / unfiltered, now / before, now / fts,
                  alike ? "yes" : "NO");
    }
  }

  // What a document costs the write-ahead log, which is most of the writing: pages written per
  // document by each, with the automatic checkpoint held off so that the log only grows.
  {
    const auto extra = corpus.documents(200, kDocumentBytes, 7);
    for (auto* db : {s.store.get(), s.fts.get()}) {
      firstInteger(*db, "PRAGMA wal_autocheckpoint=0");
      firstInteger(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const double frameBytes = static_cast<double>(firstInteger(*s.store, "PRAGMA page_size") + 24);
    const auto logBytes = [&](const char* file) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(s.folder / file, ec);
      return ec ? 0.0 : static_cast<double>(n);
    };
    const double start = logBytes("quillfern.db-wal");
    for (std::size_t i = 0; i < 100; ++i) s.index(extra[i]);
    const double indexed = logBytes("quillfern.db-wal");
    const double ftsStart = logBytes("baseline.db-wal");
    for (std::size_t i = 100; i < 200; ++i) s.baseline(extra[i]);
    const double inserted = logBytes("baseline.db-wal");
    const double indexPages = (indexed - start) / frameBytes / 100;
    const double insertPages = (inserted - ftsStart) / frameBytes / 100;
    std::printf(
        "pages written to the log per document: indexDocument %.1f, FTS5 insert %.1f (x%.2f)\n",
        indexPages, insertPages, insertPages > 0 ? indexPages / insertPages : 0.0);
  }

  // The first open by this build of a file an earlier build wrote: the piece table, FTS5 in
  // the previous build, is built again as a plain table (rows and rowids kept). Beside it an
  // open of the same file once it is this build's layout.
  {
    const std::string columns = "id, metadata_id, account, table_id, keywords";
    for (const std::string& sql :
         {"CREATE TABLE kept AS SELECT rowid AS r, " + columns + " FROM ChunkKeywords",
          std::string("DROP TABLE ChunkKeywords"),
          "CREATE VIRTUAL TABLE ChunkKeywords USING fts5(" + columns + ", columnsize=0)",
          "INSERT INTO ChunkKeywords(rowid, " + columns + ") SELECT r, " + columns +
              " FROM kept ORDER BY r",
          std::string("DROP TABLE kept")}) {
      if (!s.store->execute(sql)) {
        std::fprintf(stderr, "cannot lay the store out as the previous build did\n");
        return 1;
      }
    }
    const auto count = [&](const char* sql) { return firstInteger(*s.store, sql); };
    const auto documents = count("SELECT count(*) FROM DocumentKeywords");
    const auto pieces = count("SELECT count(*) FROM ChunkKeywords");
    s.indexer.reset();
    s.store.reset();
    const auto reopen = [&] {
      return seconds([&] {
        auto again = SqlStore::open(s.folder / "quillfern.db");
        if (!again) std::fprintf(stderr, "cannot open the store again\n");
      });
    };
    const double rebuilt = reopen();
    const double current = reopen();
    std::printf(
        "open of a file of the previous layout (%lld documents, %lld pieces): %.2f s, rebuilding "
        "the piece table; of this build's layout %.3f s\n",
        static_cast<long long>(documents), static_cast<long long>(pieces), rebuilt, current);
  }
  getloadavg(load, 3);
  std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
