// Crawl time of a granted folder of about 1,000 real files: Debian's installed documentation
// (text, markdown and READMEs, gzip'd ones unpacked, its PDFs and PNG images) beside DOCX,
// PPTX, XLSX, PDFs with a text layer, one-page scans and text images made by the parser tests'
// generators and filled with sentences of that documentation. Crawled once by the
// local-folders connector into fresh stores, keyword-only as local files are indexed, beside
// a baseline measured in the same run: the same files only parsed, with as many parser
// threads as the crawl uses. Prints the mix, the ratio and where the crawl's time went.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/DocumentationCorpus.h"
#include "bench/LocalCrawlSetup.h"
#include "bench/RunFigures.h"
#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "parsers/AdobePDFParser.h"
#include "parsers/DataParser.h"
#include "platform/WordNetLexicon.h"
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

using bench::loadAverage;
using bench::secondsSince;
using bench::Steady;

// Real sentences handed out in turn from a seeded starting point, made safe for the formats
// that carry them.
class Sentences {
 public:
  Sentences(const std::vector<std::string>& all, std::uint64_t seed) : all_(all), rng_(seed) {
    at_ = all_.empty() ? 0 : rng_() % all_.size();
  }
  const std::string& next() {
    if (at_ >= all_.size()) at_ = rng_() % all_.size();
    return all_[at_++];
  }
  // As many sentences as make about `bytes` bytes.
  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      if (!out.empty()) out += ' ';
      out += next();
    }
    return out;
  }
  // The first `words` words of the next sentence.
  std::string words(std::size_t words) {
    const std::string& s = next();
    std::size_t end = 0;
    for (std::size_t n = 0; n < words && end != std::string::npos; ++n)
      end = s.find(' ', end == 0 ? 0 : end + 1);
    return end == std::string::npos ? s : s.substr(0, end);
  }
  std::mt19937& rng() { return rng_; }

 private:
  const std::vector<std::string>& all_;
  std::mt19937 rng_;
  std::size_t at_ = 0;
};

// The standard PDF fonts and the text drawn in images know ASCII only.
std::string ascii(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80 && c != '\'' && c != '"') out.push_back(c);
  }
  return out;
}

// Lines of at most `width` characters, cut at spaces.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    i = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The files made from the generators of the parser tests, filled with real sentences.
struct Made {
  const char* kind;
  int count;
  bool recognized;  // read through text recognition
};
constexpr Made kMade[] = {
    {"docx", 200, false}, {"pptx", 100, false}, {"xlsx", 100, false},
    {"pdf", 100, false},  {"scan", 10, true},   {"png", 10, true},
};
// Installed documentation files of each kind, at most.
constexpr std::size_t kInstalledOfKind = 450;

std::string makeFile(const std::string& kind, Sentences& text, const std::filesystem::path& tmp,
                     std::string& extension) {
  if (kind == "docx") {
    extension = "docx";
    std::vector<std::string> paragraphs;
    for (int p = 0; p < 30; ++p)
      paragraphs.push_back("<w:r><w:t>" + test::xmlEscaped(text.text(120)) + "</w:t></w:r>");
    return test::makeDocx(test::wordXml(paragraphs));
  }
  if (kind == "pptx") {
    extension = "pptx";
    std::vector<std::pair<int, std::string>> slides;
    for (int s = 1; s <= 8; ++s)
      slides.emplace_back(s,
                          test::slideXml({"<a:t>" + test::xmlEscaped(text.words(6)) + "</a:t>",
                                          "<a:t>" + test::xmlEscaped(text.text(100)) + "</a:t>"}));
    return test::makePptx(slides);
  }
  if (kind == "xlsx") {
    extension = "xlsx";
    std::vector<std::string> shared;
    std::string rows;
    for (int r = 1; r <= 60; ++r) {
      const std::string n = std::to_string(r);
      shared.push_back("<t>" + test::xmlEscaped(text.words(4)) + "</t>");
      rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
              "</v></c><c r=\"B" + n + "\"><v>" + std::to_string(text.rng()() % 100000) +
              "</v></c></row>";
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
      const auto lines = wrapped(ascii(text.text(kind == "pdf" ? 900 : 300)), 75);
      for (std::size_t l = 0; l < lines.size() && l < 30; ++l)
        content +=
            test::pdfText(72, 740 - 20 * static_cast<double>(l), kind == "pdf" ? 11 : 16, lines[l]);
      out.push_back({612, 792, content});
    }
    return test::makePdf(out);
  }
  extension = "png";
  return test::renderTextImage(tmp, "png", wrapped(ascii(text.text(60)), 30), 40);
}

struct Corpus {
  std::vector<std::filesystem::path> files;
  std::vector<bool> recognized;
  std::map<std::string, std::pair<int, std::uint64_t>> mix;  // kind: files, bytes
};

Corpus makeCorpus(const std::filesystem::path& root, const std::filesystem::path& tmp,
                  const bench::DocumentationCorpus& sentences) {
  Corpus corpus;
  const auto add = [&](const std::string& kind, const std::filesystem::path& path,
                       const std::string& bytes, bool recognized) {
    writeFile(path, bytes);
    corpus.files.push_back(std::filesystem::canonical(path));
    corpus.recognized.push_back(recognized);
    auto& [files, size] = corpus.mix[kind];
    ++files;
    size += bytes.size();
  };
  // The documentation as installed, each package a folder; text files that are not named
  // .txt (READMEs, markdown, NEWS) get the name the crawl takes.
  for (auto& file :
       bench::DocumentationCorpus::installedFiles("/usr/share/doc", kInstalledOfKind)) {
    auto path = root / "doc" / file.relative;
    if (file.kind == "text" && path.extension() != ".txt") path += ".txt";
    add("installed " + file.kind, path, file.bytes, file.kind == "png");
  }
  Sentences text(sentences.sentences(), 7);
  int n = 0;
  for (const auto& made : kMade) {
    for (int i = 0; i < made.count; ++i, ++n) {
      // Some nesting, as real folders have.
      const auto folder = root / ("project-" + std::to_string(n % 20)) / (n % 3 ? "notes" : "");
      std::string extension;
      const std::string bytes = makeFile(made.kind, text, tmp, extension);
      add(std::string("made ") + made.kind,
          folder / (std::string(made.kind) + "-" + std::to_string(i) + "." + extension), bytes,
          made.recognized);
    }
  }
  return corpus;
}

// The baseline: every file read and parsed, nothing else, on `threads` threads each with its
// parser process. `threadEnds`, when given, gets the moment each thread ran out of files.
double parseOnly(const Corpus& corpus, std::size_t threads,
                 std::vector<double>* threadEnds = nullptr) {
  std::mutex endsMutex;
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
        if (threadEnds) {
          const double end = secondsSince(start);
          std::lock_guard lock(endsMutex);
          threadEnds->push_back(end);
        }
      });
    }
  }
  const double seconds = secondsSince(start);
  if (failed) std::printf("baseline: %zu files failed to parse\n", failed.load());
  return seconds;
}

// This process's processor time and that of its children that have ended (the parser
// processes, once their threads end).
double processorSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

std::string kindOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.starts_with("scan-")) return "scan";
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The crawl's pass as its timeline tells it: what came before the first parse, how busy the
// parser threads were from the first parse to the last, and what came after.
void printTimeline(LocalCrawlTimings& timings, std::size_t threads, double crawl,
                   const std::vector<double>& baselineEnds, double baselineTime) {
  std::lock_guard lock(timings.mutex);
  const auto s = [](std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; };
  const auto& files = timings.timeline;
  std::int64_t firstBegan = -1, lastPrepared = 0, lastWritten = 0;
  std::int64_t busyParse = 0, busyPrepare = 0;
  for (const auto& f : files) {
    if (f.began < 0 || f.prepared < 0) continue;
    if (firstBegan < 0 || f.began < firstBegan) firstBegan = f.began;
    lastPrepared = std::max(lastPrepared, f.prepared);
    lastWritten = std::max(lastWritten, f.written);
    busyParse += f.parsed - f.began;
    busyPrepare += f.prepared - f.parsed;
  }
  if (firstBegan < 0) return;
  // Each thread's files in order: the gap between two files is the thread waiting for its
  // next one (for room, while the rows not yet written are at their bound); after its last
  // file, the tail.
  std::map<int, std::vector<const LocalCrawlTimings::FileMoments*>> byThread;
  for (const auto& f : files)
    if (f.thread >= 0 && f.prepared >= 0) byThread[f.thread].push_back(&f);
  // Buckets of the pass: thread-seconds parsing, preparing, waiting, done; writer busy.
  constexpr int kBuckets = 12;
  const std::int64_t width = std::max<std::int64_t>(1, timings.passEnded / kBuckets + 1);
  struct Bucket {
    double parse = 0, prepare = 0, wait = 0, writer = 0;
  };
  std::vector<Bucket> buckets(kBuckets);
  const auto spread = [&](std::int64_t from, std::int64_t to, double Bucket::*field) {
    for (int b = 0; b < kBuckets && from < to; ++b) {
      const std::int64_t lo = b * width, hi = lo + width;
      const std::int64_t overlap = std::min(to, hi) - std::max(from, lo);
      if (overlap > 0) buckets[b].*field += static_cast<double>(overlap) / 1e9;
    }
  };
  std::int64_t waiting = 0, tail = 0, head = 0;
  std::vector<double> ends;
  for (auto& [thread, list] : byThread) {
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->began < b->began; });
    std::int64_t free = -1;
    for (const auto* f : list) {
      if (free < 0) {
        head += f->began - firstBegan;
      } else {
        waiting += f->began - free;
        spread(free, f->began, &Bucket::wait);
      }
      spread(f->began, f->parsed, &Bucket::parse);
      spread(f->parsed, f->prepared, &Bucket::prepare);
      free = f->prepared;
    }
    tail += lastPrepared - free;
    ends.push_back(s(free));
  }
  // Threads that never took a file idled the whole time.
  const std::int64_t window = lastPrepared - firstBegan;
  const std::int64_t unused =
      static_cast<std::int64_t>(threads - std::min(threads, byThread.size())) * window;
  std::sort(ends.begin(), ends.end());
  std::int64_t writer = 0, writerAfter = 0;
  for (const auto& g : timings.groupSpans) {
    writer += g.ended - g.began;
    writerAfter += std::max<std::int64_t>(0, g.ended - std::max(g.began, lastPrepared));
    spread(g.began, g.ended, &Bucket::writer);
  }
  std::printf("timeline of the pass (%.2f s; the bench's crawl %.2f s):\n", s(timings.passEnded),
              crawl);
  std::printf("  before the walk %.3f s, walk %.3f s, first parse %.3f s\n", s(timings.walkBegan),
              s(timings.walkEnded - timings.walkBegan), s(firstBegan));
  std::printf("  parses from %.3f to %.3f s (%.2f s); last write ended %.3f s, pass ended %.3f s\n",
              s(firstBegan), s(lastPrepared), s(window), s(lastWritten), s(timings.passEnded));
  std::printf(
      "  parser threads over that span: %.2f thread-s; parsing %.2f, keywords and sealing %.2f, "
      "idle %.2f (first file late %.2f, waiting for their next file %.2f, after their last file "
      "%.2f, never used %.2f)\n",
      s(window * static_cast<std::int64_t>(threads)), s(busyParse), s(busyPrepare),
      s(window * static_cast<std::int64_t>(threads) - busyParse - busyPrepare), s(head), s(waiting),
      s(tail), s(unused));
  if (!ends.empty())
    std::printf("  threads ran out of files from %.3f to %.3f s\n", ends.front(), ends.back());
  std::printf(
      "  writer: %zu groups, %.2f s busy (%.2f s of processor time), of which %.3f s after the "
      "last parse\n",
      timings.groupSpans.size(), s(writer), s(timings.writesCpu), s(writerAfter));
  std::printf("  by %.2f s (parser threads parsing/keywords/waiting, writer busy):\n", s(width));
  for (int b = 0; b < kBuckets && b * width < timings.passEnded; ++b) {
    const double w = s(width);
    std::printf("    %5.2f  %4.1f %4.1f %4.1f  writer %3.0f%%\n", s(b * width),
                buckets[b].parse / w, buckets[b].prepare / w, buckets[b].wait / w,
                100 * buckets[b].writer / w);
  }
  if (std::getenv("QUILLFERN_BENCH_DEBUG")) {
    for (std::size_t g = 0; g < timings.groupSpans.size() && g < 8; ++g)
      std::printf("    group %zu: %.3f-%.3f %zu files\n", g, s(timings.groupSpans[g].began),
                  s(timings.groupSpans[g].ended), timings.groupSpans[g].files);
    for (auto& [thread, list] : byThread)
      for (std::size_t i = 0; i < list.size() && i < 5; ++i)
        std::printf("    thread %d: %s %llu bytes %.3f %.3f %.3f written %.3f\n", thread,
                    kindOf(list[i]->path).c_str(), static_cast<unsigned long long>(list[i]->size),
                    s(list[i]->began), s(list[i]->parsed), s(list[i]->prepared),
                    s(list[i]->written));
  }
  if (!baselineEnds.empty()) {
    auto sorted = baselineEnds;
    std::sort(sorted.begin(), sorted.end());
    double idle = 0;
    for (const double e : sorted) idle += baselineTime - e;
    std::printf(
        "  parse-only (after the crawl): threads ran out of files from %.3f to %.3f s (idle %.2f "
        "thread-s at the end)\n",
        sorted.front(), sorted.back(), idle);
  }
  // What each kind costs, and the slowest files with when they began.
  std::map<std::string, std::pair<int, std::int64_t>> kinds;
  for (const auto& f : files)
    if (f.prepared >= 0) {
      auto& [n, nanos] = kinds[kindOf(f.path)];
      ++n;
      nanos += f.parsed - f.began;
    }
  std::printf("  parse by kind:");
  for (const auto& [kind, k] : kinds)
    std::printf(" %s %d/%.2fs", kind.c_str(), k.first, s(k.second));
  std::printf("\n");
  std::vector<const LocalCrawlTimings::FileMoments*> slow;
  for (const auto& f : files)
    if (f.prepared >= 0) slow.push_back(&f);
  std::sort(slow.begin(), slow.end(),
            [](auto* a, auto* b) { return a->parsed - a->began > b->parsed - b->began; });
  std::printf("  slowest:");
  for (std::size_t i = 0; i < slow.size() && i < 6; ++i)
    std::printf(" %s %.2fs@%.2f", kindOf(slow[i]->path).c_str(),
                s(slow[i]->parsed - slow[i]->began), s(slow[i]->began));
  std::printf("\n");
}

int run() {
  test::TempDir dir;
  const auto sentences = bench::DocumentationCorpus::gather();
  if (sentences.sentences().empty()) {
    std::printf("no sentences found under /usr/share/doc\n");
    return 1;
  }
  const Corpus corpus = makeCorpus(dir / "Granted", dir.path(), sentences);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%zu files (sentences: %zu from %zu documentation files):\n", corpus.files.size(),
              sentences.sentences().size(), sentences.files());
  for (const auto& [kind, mix] : corpus.mix)
    std::printf("  %-16s %4d files %8.2f MB\n", kind.c_str(), mix.first, mix.second / 1e6);

  // Warm the page cache and start every parser process once, outside the timings. The
  // baseline is measured before and after the crawl, so that a change of the machine's load
  // during the run shows.
  parseOnly(corpus, threads);
  const std::string loadBefore = loadAverage();
  const double cpuBefore = processorSeconds();
  const double before = parseOnly(corpus, threads);
  const double baselineCpu = processorSeconds() - cpuBefore;

  UserData settings(dir / "settings.json");
  settings.setBool("canCrawlImages", true);
  QuillfernNotificationCenter hub;
  Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
  ServiceRegistry registry(settings, hub, analytics);
  AlertRaiser raiser(settings, hub, nullptr);
  auto store = *SqlStore::open(dir / "quillfern.db");
  auto indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  auto llm = bench::keywordOnlyHandler(indexer, hub, dir / "quillfern_embeddings.db");

  auto timings = std::make_shared<LocalCrawlTimings>();
  LocalProvider::Options options;
  options.environment = {&hub, &raiser, nullptr, settings};
  options.registry = &registry;
  options.analytics = &analytics;
  options.contentKey = ContentKey(*SymmetricKey::generate());
  options.parseThreads = threads;
  options.timings = timings;
  auto owned = std::make_unique<LocalProvider>(store, llm, std::move(options));
  LocalProvider& provider = *owned;
  provider.handleLocalPathSelection(std::vector<std::filesystem::path>{dir / "Granted"});
  bench::linkLocalAccount(registry, provider);

  const std::string loadCrawl = loadAverage();
  const double cpuCrawl = processorSeconds();
  const auto start = Steady::now();
  provider.crawl();
  const double crawl = secondsSince(start);
  const std::string loadAfter = loadAverage();
  // Its parser processes are counted once they end, with the provider's threads.
  owned.reset();
  const double crawlCpu = processorSeconds() - cpuCrawl;
  std::vector<double> baselineEnds;
  const double after = parseOnly(corpus, threads, &baselineEnds);
  const double baseline = (before + after) / 2;

  const auto indexed =
      store->queryStrings("SELECT id FROM LocalFile WHERE status = ?", {std::int32_t{2}}).size();
  // An image without text ends at "no text"; every other state is a file the crawl missed.
  const auto done =
      indexed +
      store->queryStrings("SELECT id FROM LocalFile WHERE status = ?", {std::int32_t{8}}).size();
  for (const auto& line : store->queryStrings(
           "SELECT mimetype || ' status ' || status || ': ' || count(*) FROM LocalFile "
           "WHERE status != 2 GROUP BY mimetype, status"))
    std::printf("not indexed: %s\n", line.c_str());
  std::int64_t recognition = 0;
  std::size_t recognizedFiles = 0;
  {
    std::lock_guard lock(timings->mutex);
    for (const auto& [path, nanos] : timings->parsed) {
      for (std::size_t i = 0; i < corpus.files.size(); ++i) {
        if (corpus.recognized[i] && corpus.files[i] == path) {
          recognition += nanos;
          ++recognizedFiles;
        }
      }
    }
  }
  const auto seconds = [](std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; };
  const std::size_t files = corpus.files.size();

  std::printf("no embedder: local files are indexed by keywords only\n");
  std::printf("nproc %zu, %zu files, %zu indexed (status 2), %zu parser threads\n", threads, files,
              indexed, threads);
  std::printf("load average before the baseline %s, before the crawl %s, after it %s\n",
              loadBefore.c_str(), loadCrawl.c_str(), loadAfter.c_str());
  std::printf("crawl:          %7.2f s  %7.1f files/s\n", crawl, files / crawl);
  std::printf("baseline parse: %7.2f s  %7.1f files/s   (before %.2f s, after %.2f s)\n", baseline,
              files / baseline, before, after);
  std::printf("crawl/baseline time ratio %.2f (aim: at most 1.30)\n", crawl / baseline);
  std::printf(
      "processor time (this process and its parser processes): crawl %.2f s, baseline before "
      "it %.2f s, ratio %.2f\n",
      crawlCpu, baselineCpu, crawlCpu / baselineCpu);
  std::printf(
      "crawler thread: walk %.2f s, waiting for parses %.2f s, database writes %.2f s in %lld "
      "transactions (%.1f files each)\n",
      seconds(timings->walk), seconds(timings->waitForParse), seconds(timings->writes),
      static_cast<long long>(timings->groups.load()),
      timings->groups ? static_cast<double>(timings->files) / timings->groups : 0.0);
  std::printf(
      "parser threads: parse %.2f s in all, of which recognition %.2f s (%zu files); "
      "keyword extraction and sealing %.2f s\n",
      seconds(timings->parse), seconds(recognition), recognizedFiles, seconds(timings->keywords));
  printTimeline(*timings, threads, crawl, baselineEnds, after);
  {
    // Loaded once for the process at the first keyword extraction, which the crawl does; the
    // baseline never extracts keywords.
    const auto start = Steady::now();
    const platform::WordNetLexicon lexicon(platform::WordNetLexicon::dictionaryFolder());
    std::printf("  the dictionary that keyword extraction loads at its first use: %.3f s%s\n",
                secondsSince(start), lexicon.available() ? "" : " (not found)");
  }
  return done == files ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
