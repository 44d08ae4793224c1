// Question-to-results latency: SearchManager::search with answers switched off (filters
// parsed, keyword search, embedding of the question and knn, merging, Indexing rows read
// and opened, re-ranking, results handed over) over 1,000, 10,000 and 100,000 indexed
// pieces, median and 95th percentile of 20 questions. Beside it, in the same run and on the
// same stores: the keyword search alone (KeywordIndexer::searchDocuments) and the vector knn
// alone (EmbeddingsStore::search, k = 30, with the question's vector made beforehand), so that
// what the road adds on top of its two searches shows; and the embedding of one question.
//
// The corpus: Drive documents of four pieces of generated text each, indexed by the real
// keyword indexer, with crawl rows and sealed Indexing rows as a connector writes them. The
// embedder has bge-base's full shape (random weights on the real vocabulary); the stored
// vectors are random unit vectors, since embedding 100,000 pieces with it would take most of
// an hour and random weights give vectors no more meaningful than random ones. Corpora and
// the model are made on first use under the build folder and kept.
// Every question is asked on the machine as it is, with 8 busy processes beside it, and beside
// a real crawl: the local-folders connector, in this process, crawling a folder of documents
// made of Debian's installed documentation (DOCX, PDF, HTML, text) through its parser
// processes into a copy of the same store the questions read, again and again while they are
// asked. The crawl runs once with its thread lowered to background priority, as the
// application's crawler loop does, and once at the priority of the questions, to show what
// the lowering is worth.
// QUILLFERN_BENCH_PIECES (comma-separated piece counts) narrows the corpora.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BusyProcesses.h"
#include "bench/DocumentationCorpus.h"
#include "bench/LocalCrawlSetup.h"
#include "bench/MedianReporter.h"
#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "platform/SqliteVec.h"
#include "runtime/Analytics.h"
#include "runtime/BackgroundPriority.h"
#include "runtime/SealedText.h"
#include "search/LLModelQuestionModels.h"
#include "search/SearchManager.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "sync/LocalProvider.h"
#include "tests/fixtures/GgufModelMaker.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern::bench {
namespace {

constexpr int kWidth = 768;
constexpr int kNeighbours = 30;
constexpr int kPiecesPerDocument = 4;
constexpr int kWordsPerPiece = 34;
constexpr int kVocabulary = 12'000;
constexpr int kQuestions = 20;
constexpr const char* kAccount = "6F1A2B3C-0000-4000-8000-00000000000A";

std::vector<long> pieceCounts() {
  std::vector<long> counts;
  const char* env = std::getenv("QUILLFERN_BENCH_PIECES");
  std::stringstream in(env != nullptr && *env != '\0' ? env : "1000,10000,100000");
  for (std::string part; std::getline(in, part, ',');) counts.push_back(std::stol(part));
  return counts;
}

// A fixed key: the stored pieces are sealed as the application seals them, and a later run
// opens what an earlier one wrote.
ContentKey benchKey() {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return ContentKey(SymmetricKey(std::span<const std::uint8_t>(bytes)));
}

// ---- Text -----------------------------------------------------------------------------------

const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ren", "sto", "va",  "qua", "ter", "bil",
                                  "don", "fer", "gra", "hul", "jo",  "nex", "pra", "tri", "zu",
                                  "an",  "el",  "is",  "or",  "un",  "bra", "cle", "dri"};
const char* const kGlue[] = {"the", "and", "of", "for", "with", "a", "to", "in", "on", "from"};

std::vector<std::string> vocabulary() {
  std::mt19937_64 rng(20241216);
  std::uniform_int_distribution<int> syllables(2, 4);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kSyllables) - 1);
  std::vector<std::string> words;
  while (words.size() < kVocabulary) {
    std::string w;
    const int n = syllables(rng);
    for (int j = 0; j < n; ++j) w += kSyllables[pick(rng)];
    words.push_back(std::move(w));
  }
  return words;
}

// A word index skewed toward the front, as word frequencies are.
std::size_t skewed(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  const double x = u(rng);
  return std::min<std::size_t>(kVocabulary - 1, static_cast<std::size_t>(kVocabulary * x * x * x));
}

// About 230 characters: sentences of content words held together by short ones.
std::string pieceText(const std::vector<std::string>& words, std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> glue(0, std::size(kGlue) - 1);
  std::string text;
  for (int i = 0; i < kWordsPerPiece; ++i) {
    if (i % 9 == 0) {
      if (i != 0) text += ". ";
      std::string w = words[skewed(rng)];
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      text += w;
      continue;
    }
    text += ' ';
    text += (i % 3 == 1) ? std::string(kGlue[glue(rng)]) : words[skewed(rng)];
  }
  return text + ".";
}

// ---- Corpus ---------------------------------------------------------------------------------

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Random unit vectors for identifiers 1..count, in one transaction of a connection of our own.
void loadVectors(const std::filesystem::path& file, long count) {
  (void)platform::registerSqliteVec();
  {
    EmbeddingsStore create(file);
    create.recreateTable();
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Embeddings(id, embedding) VALUES (?, ?)", -1, &ins, nullptr);
  std::mt19937 rng(static_cast<unsigned>(count));
  std::normal_distribution<float> normal;
  std::vector<float> v(kWidth);
  for (long i = 1; i <= count; ++i) {
    double norm = 0;
    for (auto& x : v) {
      x = normal(rng);
      norm += double(x) * x;
    }
    const auto scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (auto& x : v) x *= scale;
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_blob(ins, 2, v.data(), kWidth * sizeof(float), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) {
      std::fprintf(stderr, "vector insert: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

struct Corpus {
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<KeywordIndexer> indexer;
  std::shared_ptr<EmbeddingsStore> vectors;
  std::vector<std::string> questions;
  double buildSeconds = 0;  // 0: reused from an earlier run
};

// Questions of three content words taken from pieces spread over the corpus: things that
// are there to be found, as most typed questions are.
std::vector<std::string> questionsFor(long pieces, const std::vector<std::string>& words) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(pieces) * 31 + 5);
  std::vector<std::string> out;
  for (int q = 0; q < kQuestions; ++q) {
    std::string text;
    for (int w = 0; w < 3; ++w) {
      if (w != 0) text += ' ';
      // Middle frequencies: neither the few words in every document nor one-off ones.
      std::uniform_int_distribution<std::size_t> middle(200, 3000);
      text += words[middle(rng)];
    }
    out.push_back(std::move(text));
  }
  return out;
}

Corpus& corpus(long pieces) {
  static std::map<long, Corpus> corpora;
  if (auto it = corpora.find(pieces); it != corpora.end()) return it->second;

  const auto folder = dataFolder() / ("question-" + std::to_string(pieces));
  const auto done = folder / "complete";
  Corpus c;
  const auto words = vocabulary();
  if (!std::filesystem::exists(done)) {
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto store = SqlStore::open(folder / "quillfern.db");
    if (!store) {
      std::fprintf(stderr, "cannot create the corpus store\n");
      std::exit(1);
    }
    KeywordIndexer indexer(*store, benchKey());
    std::mt19937_64 rng(static_cast<std::uint64_t>(pieces));
    std::uint64_t next = 1;
    const long documents = pieces / kPiecesPerDocument;
    for (long d = 0; d < documents; ++d) {
      const std::string id = "doc-" + std::to_string(d);
      const double modified = 1'600'000'000.0 + static_cast<double>(d) * 600.0;
      (*store)->upsertGoogleFile({id, kAccount, "Document " + std::to_string(d), 1,
                                  "application/vnd.google-apps.document",
                                  "https://docs.example/d/" + id, 2, modified, "", false});
      std::vector<IndexablePiece> pairs;
      std::string joined;
      for (int p = 0; p < kPiecesPerDocument; ++p) {
        auto text = pieceText(words, rng);
        const std::uint64_t pieceId = next++;
        (*store)->upsertIndexingEntry(IndexingEntry{pieceId, kAccount, 2, 1, id, modified,
                                                    sealText(text, benchKey()).value()});
        if (!joined.empty()) joined += ' ';
        joined += text;
        pairs.emplace_back(pieceId, std::move(text));
      }
      IndexableDocument doc;
      doc.id = id;
      doc.account = kAccount;
      doc.source = 1;
      doc.table_id = 2;
      doc.title = "Document " + std::to_string(d);
      doc.timestamp = modified;
      doc.metadata.type = DocumentMetadataType::file;
      indexer.indexDocument(joined, doc, pairs);
      if (d % 2500 == 2499) std::fprintf(stderr, "  %ld of %ld documents\n", d + 1, documents);
    }
    loadVectors(folder / "quillfern_embeddings.db", static_cast<long>(next - 1));
    std::FILE* f = std::fopen(done.c_str(), "w");
    if (f != nullptr) std::fclose(f);
    c.buildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  c.store = *SqlStore::open(folder / "quillfern.db");
  c.indexer = std::make_shared<KeywordIndexer>(c.store, benchKey());
  c.vectors = std::make_shared<EmbeddingsStore>(folder / "quillfern_embeddings.db");
  c.questions = questionsFor(pieces, words);
  return corpora.emplace(pieces, std::move(c)).first->second;
}

// ---- Models and the road --------------------------------------------------------------------

std::shared_ptr<SharedLLMContext> models() {
  static auto shared = [] {
    SharedLLMContext::Options options;
    options.embeddingConfig.modelPath = bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR).string();
    options.chatConfig.modelPath.reset();  // no answers are written
    options.log = [](LogLevel, std::string_view message) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    };
    return SharedLLMContext::make(options);
  }();
  return shared;
}

UserManager& offlineUser() {
  static UserManager manager([] {
    UserManager::Config config;
    config.settings = UserData(dataFolder() / "question-settings.json");
    return config;
  }());
  return manager;
}

// The real models, timed: how much of a question goes to the semantic search (embedding and
// knn) and to re-ranking (one embedding per result, run below 16 results).
class TimedModels : public LLModelQuestionModels {
 public:
  using LLModelQuestionModels::LLModelQuestionModels;
  std::vector<NearestPiece> semanticSearch(std::string_view question) override {
    const auto started = std::chrono::steady_clock::now();
    auto out = LLModelQuestionModels::semanticSearch(question);
    semanticMs += elapsedMs(started);
    return out;
  }
  std::vector<double> rerank(std::string_view question,
                             const std::vector<std::string>& candidates) override {
    const auto started = std::chrono::steady_clock::now();
    auto out = LLModelQuestionModels::rerank(question, candidates);
    rerankMs += elapsedMs(started);
    reranked += candidates.size();
    return out;
  }
  static double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
  }
  double semanticMs = 0;
  double rerankMs = 0;
  std::size_t reranked = 0;
};

// One question's figures.
struct Asked {
  std::size_t results = 0;
  std::size_t reranked = 0;  // candidates scored by the embedder
  double semanticMs = 0;
  double rerankMs = 0;
  double totalMs = 0;
  // Processor time of the asking thread: the rest of the total it spent waiting, for a
  // processor, a lock or the decode's other threads.
  double onCpuMs = 0;
  // The store could not be searched: a quick failure, counted apart from the answers.
  bool failed = false;
};

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Road {
  std::shared_ptr<LLModelHandler> handler;
  std::shared_ptr<TimedModels> models;
  std::unique_ptr<SearchManager> manager;
  std::vector<std::vector<float>> questionVectors;  // for the knn alone
};

// The road over a store and the handler that feeds it, as the application builds it.
Road makeRoad(std::shared_ptr<SqlStore> store, std::shared_ptr<KeywordIndexer> indexer,
              std::shared_ptr<EmbeddingsStore> vectors) {
  Road r;
  r.handler = std::make_shared<LLModelHandler>(std::move(indexer), models(),
                                               /*resetEmbeddings=*/false, std::move(vectors));
  SearchManager::Config config;
  config.summary.userManager = &offlineUser();
  config.summary.trackEvent = [](std::string_view, std::string_view) {};
  config.contentKey = benchKey();
  config.canWriteAnswers = [] { return false; };
  r.models = std::make_shared<TimedModels>(r.handler);
  r.manager = std::make_unique<SearchManager>(std::move(store), r.models, config);
  return r;
}

Road& road(long pieces) {
  static std::map<long, Road> roads;
  if (auto it = roads.find(pieces); it != roads.end()) return it->second;
  auto& c = corpus(pieces);
  Road r = makeRoad(c.store, c.indexer, c.vectors);
  for (const auto& q : c.questions) {
    auto vectors = r.handler->embContext()->embed(q, {});
    r.questionVectors.push_back(vectors.empty() ? std::vector<float>(kWidth, 0.0f)
                                                : std::vector<float>(vectors.front()));
  }
  return roads.emplace(pieces, std::move(r)).first->second;
}

// ---- A crawl beside -------------------------------------------------------------------------

constexpr std::size_t kCrawlFiles = 400;

// Lines of at most `width` bytes, cut at spaces; a PDF's text strings here take ASCII only.
std::vector<std::string> asciiLines(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) continue;
    if (ch == ' ' && lines.back().size() >= width) {
      lines.emplace_back();
      continue;
    }
    lines.back() += ch;
  }
  return lines;
}

// A folder of a desktop mix made of real sentences: text, HTML, DOCX and short PDFs with a
// text layer, about 3 KB of text each.
std::vector<std::filesystem::path> writeCrawlFolder(const std::filesystem::path& root) {
  const auto texts = DocumentationCorpus::gather().documents(kCrawlFiles, 3000, 47);
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto folder = root / ("folder-" + std::to_string(i % 12));
    std::filesystem::create_directories(folder);
    const std::string name = "document-" + std::to_string(i);
    std::filesystem::path path;
    std::string bytes;
    switch (i % 8) {
      case 0:
      case 1:
      case 2:
        path = folder / (name + ".txt");
        bytes = texts[i];
        break;
      case 3:
      case 4:
        path = folder / (name + ".html");
        bytes = "<html><head><title>" + name + "</title></head><body><p>" +
                test::xmlEscaped(texts[i]) + "</p></body></html>";
        break;
      case 5:
      case 6: {
        path = folder / (name + ".docx");
        std::vector<std::string> paragraphs;
        for (const auto& line : asciiLines(texts[i], 300))
          paragraphs.push_back("<w:r><w:t>" + test::xmlEscaped(line) + "</w:t></w:r>");
        bytes = test::makeDocx(test::wordXml(paragraphs));
        break;
      }
      default: {
        path = folder / (name + ".pdf");
        std::vector<test::PdfPage> pages(3);
        const auto lines = asciiLines(texts[i], 80);
        for (std::size_t l = 0; l < lines.size(); ++l) {
          pages[std::min<std::size_t>(2, l / 12)].content +=
              test::pdfText(72, 740 - 20.0 * static_cast<double>(l % 12), 11, lines[l]);
        }
        bytes = test::makePdf(pages);
        break;
      }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    files.push_back(path);
  }
  return files;
}

// The local-folders connector crawling `folder` into `store` pass after pass, each pass
// finding every file changed, until destroyed. Its thread takes background priority when
// `lowered`, as the application's crawler loop does.
class CrawlBeside {
 public:
  CrawlBeside(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> handler,
              const std::filesystem::path& scratch, std::vector<std::filesystem::path> files,
              const std::filesystem::path& folder, bool lowered)
      : settings_(scratch / "crawl-settings.json"),
        analytics_(settings_, nullptr, [](AnalyticsEvent) {}),
        registry_(settings_, hub_, analytics_),
        raiser_(settings_, hub_, nullptr),
        files_(std::move(files)) {
    LocalProvider::Options options;
    options.environment = {&hub_, &raiser_, nullptr, settings_};
    options.registry = &registry_;
    options.analytics = &analytics_;
    options.contentKey = benchKey();
    options.parseThreads = std::max(1u, std::thread::hardware_concurrency());
    provider_ =
        std::make_unique<LocalProvider>(std::move(store), std::move(handler), std::move(options));
    provider_->handleLocalPathSelection(std::vector<std::filesystem::path>{folder});
    bench::linkLocalAccount(registry_, *provider_);
    thread_ = std::jthread([this, lowered](std::stop_token stop) {
      if (lowered && !lowerThreadToBackground())
        std::fprintf(stderr, "the crawl's thread kept its priority\n");
      for (int pass = 1; !stop.stop_requested(); ++pass) {
        provider_->crawl();
        passes_ = pass;
        // Every file changed for the next pass.
        const auto later = std::filesystem::file_time_type::clock::now();
        std::error_code ec;
        for (const auto& f : files_) std::filesystem::last_write_time(f, later, ec);
      }
    });
  }
  ~CrawlBeside() {
    thread_.request_stop();
    provider_->shutDown();
    thread_.join();
  }
  CrawlBeside(const CrawlBeside&) = delete;
  CrawlBeside& operator=(const CrawlBeside&) = delete;

  int passes() const { return passes_; }

 private:
  UserData settings_;
  QuillfernNotificationCenter hub_;
  Analytics analytics_;
  ServiceRegistry registry_;
  AlertRaiser raiser_;
  std::vector<std::filesystem::path> files_;
  std::unique_ptr<LocalProvider> provider_;
  std::atomic<int> passes_{0};
  std::jthread thread_;  // last: stopped before the members it uses go
};

// The questions of a size asked beside a crawl, over a copy of its main store (the crawl's
// rows stay out of the corpus that later runs reuse); the vectors are shared, since local
// files are indexed for keywords only.
struct CrawlRoad {
  test::TempDir scratch;
  std::shared_ptr<SqlStore> store;
  Road road;
  std::unique_ptr<CrawlBeside> crawl;
};

std::vector<std::filesystem::path>& crawlFiles(const std::filesystem::path& root) {
  static auto files = writeCrawlFolder(root);
  return files;
}

std::unique_ptr<CrawlRoad> crawlRoad(long pieces, bool lowered) {
  auto& c = corpus(pieces);
  auto out = std::make_unique<CrawlRoad>();
  const auto folder = dataFolder() / ("question-" + std::to_string(pieces));
  std::filesystem::copy_file(folder / "quillfern.db", out->scratch / "quillfern.db");
  out->store = *SqlStore::open(out->scratch / "quillfern.db");
  auto indexer = std::make_shared<KeywordIndexer>(out->store, benchKey());
  out->road = makeRoad(out->store, indexer, c.vectors);
  static test::TempDir documents;
  const auto root = documents / "Documents";
  auto& files = crawlFiles(root);
  out->crawl = std::make_unique<CrawlBeside>(out->store, out->road.handler, out->scratch.path(),
                                             files, root, lowered);
  return out;
}

// What the questions of a size found and cost, for the summary, by (pieces, what ran beside:
// a count of busy processes, or kCrawl / kLoweredCrawl).
constexpr long kCrawl = -1;
constexpr long kLoweredCrawl = -2;
std::map<std::pair<long, long>, std::vector<Asked>> asked;
// The one-minute load average as each run's last question ended, and the passes the crawl
// had finished by then.
std::map<std::pair<long, long>, double> loadAfter;
std::map<std::pair<long, long>, int> passesAfter;

void noteLoad(std::pair<long, long> run) {
  double load[1] = {0};
  getloadavg(load, 1);
  loadAfter[run] = load[0];
}

Asked ask(Road& r, const std::string& text) {
  SingleQuery q;
  q.id = Uuid::random();
  q.query = text;
  Asked a;
  r.models->semanticMs = r.models->rerankMs = 0;
  r.models->reranked = 0;
  const auto started = std::chrono::steady_clock::now();
  const double cpuStarted = threadCpuMs();
  r.manager->search(q, std::nullopt,
                    {[&](std::vector<SearchResult> results) { a.results = results.size(); },
                     nullptr, nullptr, [&](std::string message) {
                       std::fprintf(stderr, "the search failed: %s\n", message.c_str());
                       a.failed = true;
                     }});
  a.totalMs = TimedModels::elapsedMs(started);
  a.onCpuMs = threadCpuMs() - cpuStarted;
  a.semanticMs = r.models->semanticMs;
  a.rerankMs = r.models->rerankMs;
  a.reranked = r.models->reranked;
  return a;
}

void BM_QuestionToResults(benchmark::State& state) {
  const long pieces = state.range(0);
  const long busyCount = state.range(1);
  auto& c = corpus(pieces);
  auto& r = road(pieces);
  static std::map<long, int> turn;
  const BusyProcesses busy(static_cast<int>(busyCount));
  for (auto _ : state) {
    const auto& text = c.questions[static_cast<std::size_t>(turn[pieces]++ % kQuestions)];
    asked[{pieces, busyCount}].push_back(ask(r, text));
  }
  noteLoad({pieces, busyCount});
}

// The crawl of the current run, kept across its repetitions; main ends the last one.
std::unique_ptr<CrawlRoad> beside;
std::pair<long, bool> besideRun{0, false};

void BM_QuestionBesideCrawl(benchmark::State& state) {
  const long pieces = state.range(0);
  const bool lowered = state.range(1) != 0;
  if (!beside || besideRun != std::pair{pieces, lowered}) {
    beside.reset();
    beside = crawlRoad(pieces, lowered);
    besideRun = {pieces, lowered};
    // Into its stride: the parser processes started and the first files written.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  const auto& questions = corpus(pieces).questions;
  static std::map<std::pair<long, bool>, int> turn;
  for (auto _ : state) {
    const auto& text = questions[static_cast<std::size_t>(turn[{pieces, lowered}]++ % kQuestions)];
    asked[{pieces, lowered ? kLoweredCrawl : kCrawl}].push_back(ask(beside->road, text));
  }
  passesAfter[{pieces, lowered ? kLoweredCrawl : kCrawl}] = beside->crawl->passes();
  noteLoad({pieces, lowered ? kLoweredCrawl : kCrawl});
}

void BM_KeywordSearch(benchmark::State& state) {
  const long pieces = state.range(0);
  auto& c = corpus(pieces);
  static std::map<long, int> turn;
  for (auto _ : state) {
    const auto& text = c.questions[static_cast<std::size_t>(turn[pieces]++ % kQuestions)];
    benchmark::DoNotOptimize(c.indexer->searchDocuments(text, {}));
  }
}

void BM_VectorKnn(benchmark::State& state) {
  const long pieces = state.range(0);
  auto& c = corpus(pieces);
  auto& r = road(pieces);
  static std::map<long, int> turn;
  for (auto _ : state) {
    const auto& v = r.questionVectors[static_cast<std::size_t>(turn[pieces]++ % kQuestions)];
    benchmark::DoNotOptimize(c.vectors->search(v, kNeighbours));
  }
}

void BM_QuestionEmbedding(benchmark::State& state) {
  // Alone: the crawl of the runs before would otherwise still be going.
  beside.reset();
  auto& r = road(pieceCounts().front());
  const auto& questions = corpus(pieceCounts().front()).questions;
  int turn = 0;
  for (auto _ : state) {
    std::lock_guard lock(models()->embeddingModelLock());
    benchmark::DoNotOptimize(r.handler->embContext()->embed(questions[turn++ % kQuestions], {}));
  }
}

std::string runName(const char* bench, long pieces) {
  return std::string(bench) + "/" + std::to_string(pieces) + "/iterations:1/repeats:20";
}

}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  benchmark::Initialize(&argc, argv);
  const auto counts = pieceCounts();
  std::map<long, double> built;
  for (long n : counts) {
    std::fprintf(stderr, "corpus of %ld pieces\n", n);
    built[n] = corpus(n).buildSeconds;
  }
  for (long n : counts) {
    for (const char* name : {"BM_QuestionToResults", "BM_KeywordSearch", "BM_VectorKnn"}) {
      auto* fn = std::string(name) == "BM_QuestionToResults" ? BM_QuestionToResults
                 : std::string(name) == "BM_KeywordSearch"   ? BM_KeywordSearch
                                                             : BM_VectorKnn;
      auto* b = benchmark::RegisterBenchmark(name, fn);
      if (fn == BM_QuestionToResults) {
        b->Args({n, 0})->Args({n, 8});
      } else {
        b->Arg(n);
      }
      b->Iterations(1)
          ->Repetitions(20)
          ->ComputeStatistics("p95", percentile95)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (long n : counts) {
    benchmark::RegisterBenchmark("BM_QuestionBesideCrawl", BM_QuestionBesideCrawl)
        ->Args({n, 1})
        ->Args({n, 0})
        ->Iterations(1)
        ->Repetitions(20)
        ->ComputeStatistics("p95", percentile95)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_QuestionEmbedding", BM_QuestionEmbedding)
      ->Iterations(1)
      ->Repetitions(20)
      ->ComputeStatistics("p95", percentile95)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beside.reset();

  std::printf("\nnproc %u\n", std::thread::hardware_concurrency());
  const std::string embedRun = "BM_QuestionEmbedding/iterations:1/repeats:20";
  std::printf("question embedding (bge-base shape): median %.2f ms, p95 %.2f ms\n",
              reporter.aggregate("median", embedRun), reporter.aggregate("p95", embedRun));
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f (a shared machine: other work runs beside)\n", load[0],
              load[1], load[2]);
  for (long n : counts) {
    for (long mode : {0L, 8L, kLoweredCrawl, kCrawl}) {
      const auto& all = asked[{n, mode}];
      if (all.empty()) continue;
      const auto k = runName("BM_KeywordSearch", n);
      const auto v = runName("BM_VectorKnn", n);
      const double km = reporter.aggregate("median", k), kp = reporter.aggregate("p95", k);
      const double vm = reporter.aggregate("median", v), vp = reporter.aggregate("p95", v);
      std::vector<double> total;
      std::vector<std::size_t> found;
      std::vector<double> semantic;
      std::vector<double> rerank;
      std::vector<double> rest;
      std::vector<double> offCpu;
      std::size_t failed = 0;
      for (const auto& x : all) {
        failed += x.failed ? 1 : 0;
        total.push_back(x.totalMs);
        offCpu.push_back(x.totalMs - x.onCpuMs);
        rest.push_back(x.totalMs - x.semanticMs - x.rerankMs);
        found.push_back(x.results);
        semantic.push_back(x.semanticMs);
        if (x.reranked > 0) rerank.push_back(x.rerankMs / static_cast<double>(x.reranked));
      }
      std::sort(total.begin(), total.end());
      std::sort(found.begin(), found.end());
      std::sort(semantic.begin(), semantic.end());
      std::sort(rerank.begin(), rerank.end());
      std::sort(rest.begin(), rest.end());
      std::sort(offCpu.begin(), offCpu.end());
      const auto mid = [](const auto& v) { return v.empty() ? decltype(v[0]){} : v[v.size() / 2]; };
      std::string what;
      if (mode == kCrawl) {
        what = "a crawl at the questions' priority beside (" +
               std::to_string(passesAfter[{n, mode}]) + " passes of " +
               std::to_string(kCrawlFiles) + " files done)";
      } else if (mode == kLoweredCrawl) {
        what = "a crawl at background priority beside (" + std::to_string(passesAfter[{n, mode}]) +
               " passes of " + std::to_string(kCrawlFiles) + " files done)";
      } else {
        what = std::to_string(mode) + " busy processes beside";
      }
      const double qm = mid(total);
      std::printf(
          "%ld pieces, %s, load average %.2f: question to results median %.1f ms, p95 %.1f "
          "ms (aim 150 / 300 at 100000)\n  keyword search alone %.2f / %.2f ms, knn alone %.2f / "
          "%.2f ms (quiet; question / (keyword + knn) medians x%.1f)\n  inside the road: "
          "semantic search (embedding + knn) median %.1f ms; re-ranked %zu of %zu questions, "
          "%.1f ms per scored result (median); the rest (keyword search, merging, rows, "
          "results) median %.1f ms, p95 %.1f ms; the asking thread off a processor median "
          "%.1f ms, p95 %.1f ms; median results %zu; failed searches %zu%s\n",
          n, what.c_str(), loadAfter[{n, mode}], qm, percentile95(total), km, kp, vm, vp,
          (km + vm) > 0 ? qm / (km + vm) : 0.0, mid(semantic), rerank.size(), all.size(),
          mid(rerank), mid(rest), percentile95(rest), mid(offCpu), percentile95(offCpu), mid(found), failed,
          built[n] > 0
              ? ("; corpus built in " + std::to_string(static_cast<int>(built[n])) + " s").c_str()
              : "");
    }
  }
  benchmark::Shutdown();
  return 0;
}
