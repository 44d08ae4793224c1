// Parser throughput on generated files: pages per second for PDF text layers and for
// recognition (one file, and several files side by side), MB/s for DOCX and XLSX. Each figure
// comes with a ratio against a baseline measured in the same run: the bare inflation of the
// package for the Office formats, the text layer for recognition, one file at a time for
// recognition across files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "parsers/AdobePDFParser.h"
#include "parsers/DataParser.h"
#include "parsers/ZipArchive.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;

double secondsOf(auto&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double bestOf(int runs, auto&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, secondsOf(f));
  return best;
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::vector<std::string> out;
    const char* base[] = {"harvest", "lantern", "meadow", "orchard", "river",  "quarter",
                          "report",  "garden",  "winter", "summer",  "market", "bridge",
                          "ledger",  "invoice", "travel", "meeting", "budget", "planning"};
    for (const char* b : base) out.emplace_back(b);
    return out;
  }();
  return w;
}

std::string sentence(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s += words()[rng() % words().size()];
  }
  return s;
}

// Letter-size pages with `lines` lines of 11-point text each.
std::string textPdf(int pages, int lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<test::PdfPage> out;
  for (int p = 0; p < pages; ++p) {
    std::string content;
    for (int l = 0; l < lines; ++l)
      content += test::pdfText(72, 740 - 16 * l, 11, sentence(rng, 9));
    out.push_back({612, 792, content});
  }
  return test::makePdf(out);
}

void BM_PdfTextLayer(benchmark::State& state) {
  const int pages = 200;
  const std::string pdf = textPdf(pages, 40, 1);
  for (auto _ : state) benchmark::DoNotOptimize(AdobePDFParser(pdf).extractText());
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_PdfTextLayer)->Unit(benchmark::kMillisecond);

// A short PDF (under the page limit) whose pages all have a text layer: they are read from it,
// so its pages/s should come close to the layer's own rate rather than recognition's.
void BM_PdfRecognition(benchmark::State& state) {
  const int pages = 4;
  const std::string pdf = textPdf(pages, 30, 2);
  // Baseline: the same pages read from the text layer (by the 11-page rule, through a copy
  // padded to 11 pages, then scaled to 4).
  const std::string eleven = textPdf(11, 30, 2);
  const double layerPerPage = bestOf(3, [&] { AdobePDFParser(eleven).extractText(); }) / 11;
  AdobePDFParser(pdf).extractText();  // loads this thread's recognizer outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(AdobePDFParser(pdf).extractText());
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["layer_pages/s"] = 1.0 / layerPerPage;
}
BENCHMARK(BM_PdfRecognition)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Several files recognized side by side, one recognizer per thread.
void BM_PdfRecognitionAcrossFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int pages = 4;
  std::vector<std::string> pdfs;
  for (int f = 0; f < files; ++f) pdfs.push_back(textPdf(pages, 30, 10 + f));
  const double oneFile = bestOf(1, [&] { AdobePDFParser(pdfs[0]).extractText(); });
  double total = 0;
  for (auto _ : state) {
    total += secondsOf([&] {
      std::vector<std::jthread> threads;
      for (const std::string& pdf : pdfs) {
        threads.emplace_back(
            [&pdf] { benchmark::DoNotOptimize(AdobePDFParser(pdf).extractText()); });
      }
    });
  }
  const double perRound = total / static_cast<double>(state.iterations());
  state.counters["pages/s"] = files * pages / perRound;
  state.counters["speedup_vs_1_file"] = (files * oneFile) / perRound;
}
BENCHMARK(BM_PdfRecognitionAcrossFiles)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

std::string docxFile(int paragraphs) {
  std::mt19937 rng(3);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=\"http://schemas."
      "openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int p = 0; p < paragraphs; ++p) {
    xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>" +
           sentence(rng, 3) + "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> " + sentence(rng, 12) +
           " </w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  return test::makeZip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
}

void BM_Docx(benchmark::State& state) {
  const std::string file = docxFile(40'000);
  const DataParser parser;
  size_t xmlBytes = 0;
  const double inflate = bestOf(3, [&] {
    auto zip = ZipArchive::open(file);
    xmlBytes = zip->read("word/document.xml")->size();
  });
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(file, "docx"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["xml_MB/s"] = benchmark::Counter(static_cast<double>(xmlBytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["inflate_MB/s"] = static_cast<double>(xmlBytes) / 1e6 / inflate;
}
BENCHMARK(BM_Docx)->Unit(benchmark::kMillisecond);

std::string xlsxFile(int rows, std::vector<std::string>& shared) {
  std::mt19937 rng(4);
  for (int i = 0; i < 20'000; ++i) shared.push_back("<t>" + sentence(rng, 2) + "</t>");
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\">";
    for (const char* col : {"A", "B", "C"}) {
      data += std::string("<c r=\"") + col + n + "\" t=\"s\"><v>" + std::to_string(rng() % 20'000) +
              "</v></c>";
    }
    data += "<c r=\"D" + n + "\"><v>" + std::to_string(rng() % 100'000) + "</v></c>";
    data += "<c r=\"E" + n + "\"><v>" + std::to_string((rng() % 10'000) / 7.0) + "</v></c></row>";
  }
  return test::makeXlsx({{"Data", data}}, &shared);
}

void BM_Xlsx(benchmark::State& state) {
  std::vector<std::string> shared;
  const std::string file = xlsxFile(60'000, shared);
  const DataParser parser;
  size_t xmlBytes = 0;
  const double inflate = bestOf(3, [&] {
    auto zip = ZipArchive::open(file);
    xmlBytes =
        zip->read("xl/worksheets/sheet1.xml")->size() + zip->read("xl/sharedStrings.xml")->size();
  });
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(file, "xlsx"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["xml_MB/s"] = benchmark::Counter(static_cast<double>(xmlBytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["inflate_MB/s"] = static_cast<double>(xmlBytes) / 1e6 / inflate;
}
BENCHMARK(BM_Xlsx)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfern

BENCHMARK_MAIN();
