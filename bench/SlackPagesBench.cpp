// The keyword write of a Slack channel's pages: one channel read page after page (each page's
// keywords add to the channel's, its pieces stay) beside the same pages written each as a
// document of its own into a second store. Pages are 100 lines of real sentences from the
// installed documentation, stamped as the connector stamps them, cut into pieces as keyword-only
// indexing cuts them. Prints the median write of pages 1-5, 96-100 and 996-1000 on both sides
// and their ratio, the whole run's writes, and what the channel keeps for its keywords beside
// what its pieces keep.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/DocumentationCorpus.h"
#include "inference/TextChunking.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::size_t kPages = 1000;
constexpr std::size_t kLinesPerPage = 100;
constexpr const char* kAccount = "T0BENCH";

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// A page as the connector indexes it: each message a dated line, joined by "; ".
std::vector<std::string> pages(const bench::DocumentationCorpus& corpus) {
  const auto& sentences = corpus.sentences();
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t p = 0; p < kPages; ++p) {
    std::string text;
    for (std::size_t l = 0; l < kLinesPerPage; ++l, ++at) {
      if (!text.empty()) text += "; ";
      char date[40];
      const long seconds = 1'700'000'000L + static_cast<long>(at) * 60;
      std::snprintf(date, sizeof date, "2023-11-%02ld %02ld:%02ld:00 +0000", 14 + seconds / 86400 % 10,
                    seconds / 3600 % 24, seconds / 60 % 60);
      text += std::string(date) + " " + sentences[at % sentences.size()];
    }
    out.push_back(std::move(text));
  }
  return out;
}

struct Side {
  std::shared_ptr<SqlStore> store;
  std::unique_ptr<KeywordIndexer> indexer;
  std::vector<double> writes;  // ms, by page
  std::uint64_t nextPiece = 1;
};

Side openSide(const std::filesystem::path& file) {
  Side side;
  side.store = *SqlStore::open(file);
  side.indexer = std::make_unique<KeywordIndexer>(side.store, ContentKey::none());
  return side;
}

// Extracts the page's rows (untimed, as the parser threads do) and times their write.
bool writePage(Side& side, const IndexableDocument& document, const std::string& text) {
  std::vector<IndexablePiece> pieces;
  for (auto& piece : selectPieces(splitIntoPieces(text, kPieceLength)))
    pieces.emplace_back(side.nextPiece++, std::move(piece));
  const auto rows = side.indexer->documentRows(text, document, pieces);
  if (!rows) return false;
  const auto start = Steady::now();
  const bool written = side.indexer->writeDocumentRows(document, *rows);
  side.writes.push_back(msSince(start));
  return written;
}

int run() {
  const auto corpus = bench::DocumentationCorpus::gather();
  if (corpus.sentences().empty()) {
    std::printf("no sentences found under /usr/share/doc\n");
    return 1;
  }
  const auto texts = pages(corpus);
  test::TempDir dir;
  Side channel = openSide(dir / "channel.db");
  Side documents = openSide(dir / "documents.db");
  const std::string loadBefore = loadAverage();
  for (std::size_t p = 0; p < kPages; ++p) {
    IndexableDocument page;
    page.account = kAccount;
    page.source = 0;
    page.table_id = 5;
    page.timestamp = 1'700'000'000.0 + static_cast<double>(p) * 6000;
    page.metadata.type = DocumentMetadataType::message;
    // The channel: one document that every page adds to.
    IndexableDocument growing = page;
    growing.id = "C0BENCH";
    growing.addsToEarlier = true;
    // The same page as a document of its own, the channel's other pages beside it.
    IndexableDocument own = page;
    own.id = "page-" + std::to_string(p);
    // The two sides take turns going first, so that neither keeps the warmer cache.
    const bool channelFirst = p % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool ok = (turn == 0) == channelFirst ? writePage(channel, growing, texts[p])
                                                  : writePage(documents, own, texts[p]);
      if (!ok) {
        std::fprintf(stderr, "page %zu was not written\n", p + 1);
        return 1;
      }
    }
  }
  const std::string loadAfter = loadAverage();

  const auto window = [](const std::vector<double>& v, std::size_t last) {
    return median(std::vector<double>(v.begin() + static_cast<long>(last - 5),
                                      v.begin() + static_cast<long>(last)));
  };
  std::printf("Slack channel keyword writes: %zu pages of %zu lines (%zu sentences from %zu "
              "documentation files), keyword-only pieces of %zu characters\n",
              kPages, kLinesPerPage, corpus.sentences().size(), corpus.files(), kPieceLength);
  std::printf("nproc %u, load average before %s, after %s\n",
              std::max(1u, std::thread::hardware_concurrency()), loadBefore.c_str(),
              loadAfter.c_str());
  std::printf("  %-14s %16s %20s %8s\n", "pages", "channel page ms", "own document ms", "ratio");
  for (const std::size_t last : {std::size_t{5}, std::size_t{100}, kPages}) {
    const double c = window(channel.writes, last), d = window(documents.writes, last);
    std::printf("  %4zu-%-9zu %16.2f %20.2f %8.2f\n", last - 4, last, c, d, c / d);
  }
  double channelTotal = 0, documentsTotal = 0;
  for (const double ms : channel.writes) channelTotal += ms;
  for (const double ms : documents.writes) documentsTotal += ms;
  std::printf("  all %zu pages: channel %.2f s, own documents %.2f s, ratio %.2f\n", kPages,
              channelTotal / 1000, documentsTotal / 1000, channelTotal / documentsTotal);
  const auto bytes = [&](const char* sql) {
    const auto v = channel.store->queryStrings(sql);
    return v.empty() ? std::string("?") : v.front();
  };
  std::printf("  the channel keeps %s keyword bytes in %s rows; its pieces keep %s\n",
              bytes("SELECT sum(length(keywords)) FROM DocumentKeywords").c_str(),
              bytes("SELECT count(*) FROM DocumentKeywords").c_str(),
              bytes("SELECT sum(length(keywords)) FROM ChunkKeywords").c_str());
  return 0;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
