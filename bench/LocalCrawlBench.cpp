// Crawl throughput of a granted folder: 1,000 generated files of a desktop mix (DOCX, PPTX,
// XLSX, PDFs with a text layer, plain text, a few PNG images and one-page scans), crawled once
// by the local-folders connector into fresh stores, keyword-only as local files are indexed.
// Prints files per second with the crawl's time split into walk, parse (recognition apart),
// keyword work and database writes, beside a baseline measured in the same run: the same files
// only parsed, with as many parser threads as the crawl uses.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "parsers/AdobePDFParser.h"
#include "parsers/DataParser.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "sync/LocalProvider.h"
#include "tests/fixtures/ImageFixture.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

const char* const kWords[] = {"harvest", "lantern", "meadow",  "orchard", "river",  "quarter",
                              "report",  "garden",  "winter",  "summer",  "market", "bridge",
                              "ledger",  "invoice", "travel",  "meeting", "budget", "planning",
                              "copper",  "harbour", "compass", "festival"};

std::string sentence(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What each file of the mix is, so that parse time can be split by kind.
struct Mix {
  const char* kind;
  int count;
  bool recognized;  // read through text recognition
};
constexpr Mix kMix[] = {
    {"docx", 250, false}, {"pptx", 120, false}, {"xlsx", 120, false}, {"pdf", 150, false},
    {"txt", 340, false},  {"png", 10, true},    {"scan", 10, true},
};

std::string makeFile(const std::string& kind, std::mt19937& rng, const std::filesystem::path& tmp,
                     std::string& extension) {
  if (kind == "docx") {
    extension = "docx";
    std::vector<std::string> paragraphs;
    for (int p = 0; p < 30; ++p)
      paragraphs.push_back("<w:r><w:t>" + sentence(rng, 14) + ".</w:t></w:r>");
    return test::makeDocx(test::wordXml(paragraphs));
  }
  if (kind == "pptx") {
    extension = "pptx";
    std::vector<std::pair<int, std::string>> slides;
    for (int s = 1; s <= 8; ++s)
      slides.emplace_back(s, test::slideXml({"<a:t>" + sentence(rng, 6) + "</a:t>",
                                             "<a:t>" + sentence(rng, 12) + "</a:t>"}));
    return test::makePptx(slides);
  }
  if (kind == "xlsx") {
    extension = "xlsx";
    std::vector<std::string> shared;
    std::string rows;
    for (int r = 1; r <= 60; ++r) {
      const std::string n = std::to_string(r);
      shared.push_back("<t>" + sentence(rng, 4) + "</t>");
      rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
              "</v></c><c r=\"B" + n + "\"><v>" + std::to_string(rng() % 100000) + "</v></c></row>";
    }
    return test::makeXlsx({{"Sheet1", rows}}, &shared);
  }
  if (kind == "pdf" || kind == "scan") {
    extension = "pdf";
    // More pages than recognition takes: read from the text layer. A scan is one page, drawn
    // and recognized.
    const int pages = kind == "pdf" ? AdobePDFParser::kRecognizedPageLimit + 2 : 1;
    std::vector<test::PdfPage> out;
    for (int p = 0; p < pages; ++p) {
      std::string content;
      for (int l = 0; l < (kind == "pdf" ? 12 : 8); ++l)
        content += test::pdfText(72, 740 - 20 * l, kind == "pdf" ? 11 : 16, sentence(rng, 8));
      out.push_back({612, 792, content});
    }
    return test::makePdf(out);
  }
  if (kind == "png") {
    extension = "png";
    return test::renderTextImage(tmp, "png", {sentence(rng, 3), sentence(rng, 3)}, 40);
  }
  extension = "txt";
  std::string text;
  for (int p = 0; p < 25; ++p) text += sentence(rng, 15) + ". ";
  return text;
}

struct Corpus {
  std::vector<std::filesystem::path> files;
  std::vector<bool> recognized;
};

Corpus makeCorpus(const std::filesystem::path& root, const std::filesystem::path& tmp) {
  std::mt19937 rng(7);
  Corpus corpus;
  int n = 0;
  for (const auto& mix : kMix) {
    for (int i = 0; i < mix.count; ++i, ++n) {
      // Some nesting, as real folders have.
      const auto folder = root / ("project-" + std::to_string(n % 20)) / (n % 3 ? "notes" : "");
      std::filesystem::create_directories(folder);
      std::string extension;
      const std::string bytes = makeFile(mix.kind, rng, tmp, extension);
      const auto path =
          folder / (std::string(mix.kind) + "-" + std::to_string(i) + "." + extension);
      writeFile(path, bytes);
      corpus.files.push_back(std::filesystem::canonical(path));
      corpus.recognized.push_back(mix.recognized);
    }
  }
  return corpus;
}

// The baseline: every file read and parsed, nothing else, on `threads` threads each with its
// parser process.
double parseOnly(const Corpus& corpus, std::size_t threads) {
  const DataParser parser;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  const auto start = Steady::now();
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < corpus.files.size(); i = next++) {
          std::ifstream in(corpus.files[i], std::ios::binary);
          const std::string bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
          std::string extension = corpus.files[i].extension().string().substr(1);
          if (!parser.parse(bytes, extension)) ++failed;
        }
      });
    }
  }
  const double seconds = secondsSince(start);
  if (failed) std::printf("baseline: %zu files failed to parse\n", failed.load());
  return seconds;
}

int run() {
  test::TempDir dir;
  std::printf("generating 1000 files...\n");
  const Corpus corpus = makeCorpus(dir / "Granted", dir.path());
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());

  // Warm the page cache and start every parser process once, outside both timings.
  parseOnly(corpus, threads);
  const double baseline = parseOnly(corpus, threads);

  UserData settings(dir / "settings.json");
  settings.setBool("canCrawlImages", true);
  QuillfernNotificationCenter hub;
  Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
  ServiceRegistry registry(settings, hub, analytics);
  AlertRaiser raiser(settings, hub, nullptr);
  auto store = *SqlStore::open(dir / "quillfern.db");
  auto indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  SharedLLMContext::Options models;
  models.embeddingConfig.modelPath.reset();
  models.chatConfig.modelPath.reset();
  models.log = [](LogLevel, std::string_view) {};
  models.hub = &hub;
  auto llm = std::make_shared<LLModelHandler>(
      indexer, SharedLLMContext::make(models), false,
      std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db"), &hub);

  auto timings = std::make_shared<LocalCrawlTimings>();
  LocalProvider::Options options;
  options.environment = {&hub, &raiser, nullptr, settings};
  options.registry = &registry;
  options.analytics = &analytics;
  options.contentKey = ContentKey(*SymmetricKey::generate());
  options.parseThreads = threads;
  options.timings = timings;
  LocalProvider provider(store, llm, std::move(options));
  provider.handleLocalPathSelection(std::vector<std::filesystem::path>{dir / "Granted"});
  Service local;
  local.id = *Uuid::parse(std::string(kLocalAccountId));
  local.serviceDisplayName = "Local";
  local.serviceCode = 0;
  local.userConfiguredSources = provider.dirPaths();
  registry.saveServices({local});

  const auto start = Steady::now();
  provider.crawl();
  const double crawl = secondsSince(start);

  const auto indexed =
      store->queryStrings("SELECT id FROM LocalFile WHERE status = ?", {std::int32_t{2}}).size();
  for (const auto& line : store->queryStrings(
           "SELECT mimetype || ' status ' || status || ': ' || count(*) FROM LocalFile "
           "WHERE status != 2 GROUP BY mimetype, status"))
    std::printf("not indexed: %s\n", line.c_str());
  std::int64_t recognition = 0;
  {
    std::lock_guard lock(timings->mutex);
    for (const auto& [path, nanos] : timings->parsed) {
      for (std::size_t i = 0; i < corpus.files.size(); ++i) {
        if (corpus.recognized[i] && corpus.files[i] == path) recognition += nanos;
      }
    }
  }
  const auto seconds = [](std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; };
  const std::size_t files = corpus.files.size();

  std::printf("nproc %zu, %zu files, %zu indexed (status 2), %zu parser threads\n", threads, files,
              indexed, threads);
  std::printf("crawl:          %7.2f s  %7.1f files/s\n", crawl, files / crawl);
  std::printf("baseline parse: %7.2f s  %7.1f files/s   crawl/baseline time ratio %.2f\n", baseline,
              files / baseline, crawl / baseline);
  std::printf(
      "crawler thread: walk %.2f s, waiting for parses %.2f s, keywords %.2f s, "
      "database writes %.2f s\n",
      seconds(timings->walk), seconds(timings->waitForParse), seconds(timings->keywords),
      seconds(timings->writes));
  std::printf("parser threads: parse %.2f s in all, of which recognition %.2f s (%d files)\n",
              seconds(timings->parse), seconds(recognition), 20);
  std::printf("aim: 45 files/s on 8 cores; measured %.1f files/s on %zu\n", files / crawl, threads);
  return indexed == files ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
