// Time and peak memory of each hostile shape, parsed the way the application parses it: in a
// process of its own under the parser limits. Each row runs in a fresh child, so its peak RSS
// is that shape's alone, and is printed beside a benign file of the same format and about the
// same size, parsed the same way in the same run, as a ratio. A shape that a limit stopped says
// which.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "parsers/DataParser.h"
#include "parsers/ParserLimits.h"
#include "platform/TextRankExtractor.h"
#include "runtime/SealedText.h"
#include "tests/fixtures/HostileShapes.h"

namespace quillfern {
namespace {

struct Measure {
  double seconds = 0;
  long peakMiB = 0;
  std::string outcome;  // "ok", or the limit or signal that ended it
};

// Runs `work` in a child under the default parser limits (the processor time cut to
// `cpuSeconds`, so that a shape that runs until its limit does not hold the bench for minutes).
Measure inChild(const std::function<void()>& work, unsigned cpuSeconds) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit cpu{cpuSeconds, RLIM_INFINITY};
    setrlimit(RLIMIT_CPU, &cpu);
    rlimit as{ParserLimits::kDefaultAddressSpaceBytes, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &as);
    try {
      work();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMiB = usage.ru_maxrss / 1024;
  if (WIFSIGNALED(status)) {
    m.outcome =
        WTERMSIG(status) == SIGXCPU ? "cpu limit" : "signal " + std::to_string(WTERMSIG(status));
  } else {
    m.outcome = WEXITSTATUS(status) == 0 ? "ok" : "out of memory";
  }
  return m;
}

std::string prose(size_t bytes, bool distinct) {
  static const char* kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",  "quarter",
                                 "report",  "garden",  "winter", "summer",  "market", "bridge"};
  std::mt19937 rng(7);
  std::string out;
  for (size_t n = 0; out.size() < bytes; ++n) {
    out += kWords[rng() % 12];
    if (distinct) out += std::to_string(n);
    out.push_back(' ');
  }
  return out;
}

std::string benignHtml(size_t bytes) {
  std::string out = "<html><body>";
  while (out.size() < bytes) out += "<div><p>" + prose(60, false) + "</p></div>\n";
  return out + "</body></html>";
}

std::string benignXlsx(int rows) {
  const std::vector<std::string> shared{"<t>harvest report</t>", "<t>lantern</t>"};
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c><c r=\"B" + n +
            "\" t=\"s\"><v>1</v></c><c r=\"C" + n + "\"><v>" + n + "</v></c></row>";
  }
  return test::makeXlsx({{"Data", data}}, &shared);
}

struct Row {
  const char* shape;
  std::function<void()> hostile;
  const char* baselineName;
  std::function<void()> baseline;
};

void parseIn(const std::string& bytes, const char* extension) {
  const auto r = DataParser::inProcess().parse(bytes, extension);
  if (!r) _exit(4);
}

}  // namespace
}  // namespace quillfern

int main() {
  using namespace quillfern;
  const unsigned cpu = 20;
  std::printf("nproc %ld; limits %llu MiB address space, %u s processor time (default %u s)\n",
              sysconf(_SC_NPROCESSORS_ONLN),
              static_cast<unsigned long long>(ParserLimits::kDefaultAddressSpaceBytes >> 20), cpu,
              ParserLimits::kDefaultCpuSeconds);
  const std::string stray = test::strayEndTagsHtml(100'000);
  const std::string selfClosed = test::selfClosedDivsHtml(100'000);
  const std::string html = benignHtml(stray.size());
  const std::string formsDrawn = test::makeNestedFormPdf(1, 6, 10);
  const std::string formsLayer = test::makeNestedFormPdf(11, 6, 10);
  std::vector<test::PdfPage> pages;
  for (int i = 0; i < 11; ++i) pages.push_back({612, 792, test::pdfText(72, 700, 12, "report")});
  const std::string pdf1 = test::makePdf({pages[0]});
  const std::string pdf11 = test::makePdf(pages);
  const std::string longString = test::longSharedStringXlsx(1 << 20, 4000);
  const std::string emptyCells = test::emptyCellsXlsx(50 << 20);  // a 200 MiB sheet
  const std::string xlsx = benignXlsx(20'000);
  const std::string png = test::whitePng(10'000, 10'000);
  const std::string smallPng = test::whitePng(1'000, 1'000);
  const std::string distinct = prose(20 << 20, true);
  const std::string ordinary = prose(1 << 20, false);
  auto forged = sealText(std::string(std::size_t{1} << 30, 'a'), ContentKey::none());
  auto piece = sealText(prose(1 << 20, false), ContentKey::none());

  const Row rows[] = {
      {"html <div></x> x100k", [&] { parseIn(stray, "html"); }, "html page, same size",
       [&] { parseIn(html, "html"); }},
      {"html <div/> x100k", [&] { parseIn(selfClosed, "html"); }, "html page, same size",
       [&] { parseIn(html, "html"); }},
      {"pdf nested forms, 1 page", [&] { parseIn(formsDrawn, "pdf"); }, "pdf, 1 page",
       [&] { parseIn(pdf1, "pdf"); }},
      {"pdf nested forms, 11 pages", [&] { parseIn(formsLayer, "pdf"); }, "pdf, 11 pages",
       [&] { parseIn(pdf11, "pdf"); }},
      {"xlsx 1 MiB string x 4000", [&] { parseIn(longString, "xlsx"); }, "xlsx, 20k rows",
       [&] { parseIn(xlsx, "xlsx"); }},
      {"xlsx 200 MiB of <c/>", [&] { parseIn(emptyCells, "xlsx"); }, "xlsx, 20k rows",
       [&] { parseIn(xlsx, "xlsx"); }},
      {"png 10000 x 10000", [&] { parseIn(png, "png"); }, "png 1000 x 1000",
       [&] { parseIn(smallPng, "png"); }},
      {"TextRank 20 MB distinct words",
       [&] { (void)platform::TextRankExtractor{}.topKeywords(distinct, 10); },
       "TextRank 1 MB prose",
       [&] { (void)platform::TextRankExtractor{}.topKeywords(ordinary, 10); }},
      {"openText of a 1 GiB piece", [&] { openText(*forged, ContentKey::none()); },
       "openText of a 1 MiB piece", [&] { openText(*piece, ContentKey::none()); }},
  };
  std::printf("%-30s %9s %9s %-14s | %-26s %9s %9s | %8s %8s\n", "shape", "time s", "peak MiB",
              "outcome", "baseline", "time s", "peak MiB", "time x", "peak x");
  for (const Row& row : rows) {
    const Measure h = inChild(row.hostile, cpu);
    const Measure b = inChild(row.baseline, cpu);
    std::printf("%-30s %9.2f %9ld %-14s | %-26s %9.2f %9ld | %8.2f %8.2f\n", row.shape, h.seconds,
                h.peakMiB, h.outcome.c_str(), row.baselineName, b.seconds, b.peakMiB,
                h.seconds / b.seconds,
                static_cast<double>(h.peakMiB) / static_cast<double>(b.peakMiB));
    std::fflush(stdout);
  }
}
