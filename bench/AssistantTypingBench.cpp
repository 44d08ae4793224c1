// Typing in the assistant window and a streamed answer piece, with 0, 5 and 20 answered
// questions of 30 sources each above the field. Each key is measured from the key press until
// the window has handled every event it caused (layout and paint included), on the offscreen
// platform. The empty pane is the baseline of the same run; the aim is under 16 ms per key
// with 20 answered questions.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/MedianReporter.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/theme/QtTheme.h"

namespace quillfern::bench {
namespace {

constexpr int kSources = 30;

const char* const kTitles[] = {"Quarterly plan.docx",      "Budget 2024.xlsx",
                               "Launch checklist",         "Hiring notes.md",
                               "Team offsite agenda",      "Re: vendor contract renewal",
                               "Customer interview notes", "Roadmap review slides"};
const char* const kExcerpts[] = {
    "The plan for the next quarter lists hiring, the budget and the launch dates; owners sign "
    "off by Friday (https://intranet.example/plan).",
    "Travel is capped at two trips per person; the offsite moves to the second week of May "
    "because the venue was double-booked.",
    "Action items: confirm the pricing page copy, hand the press kit to the agency, and book "
    "the webinar slot for the announcement."};
const char* const kAnswer =
    "The quarterly plan covers three things: hiring two engineers for the platform team, the "
    "2024 budget with travel capped at two trips per person, and the launch on 12 March, with "
    "the pricing page, the press kit and the webinar as the last open items. ";

std::vector<SearchResult> sources(int question) {
  std::vector<SearchResult> out;
  for (int i = 0; i < kSources; ++i) {
    // Question 1 starts at the second title, "Budget 2024.xlsx (1)", under .../q1/0, so
    // neighbouring questions differ in titles and paths. Dates run from 1 day (i = 0) to 88 days
    // (i = 29) before a fixed time, which keeps the data the same in every run.
    out.push_back(test::makeResult(
        std::string(kTitles[(i + question) % 8]) + " (" + std::to_string(i + 1) + ")",
        "file:///home/ana/Documents/q" + std::to_string(question) + "/" + std::to_string(i),
        1'700'000'000.0 - 86400.0 * (i * 3 + 1), kExcerpts[i % 3]));
  }
  return out;
}

void settle() {
  // Queued tasks run first because they may change widgets; the layout and paint events that
  // follow are then handled by processEvents.
  drainMainQueue();
  QApplication::processEvents();
}

// An assistant view on fake search and a real history store in a temporary folder. `dir` is
// declared first so that it is destroyed last, after the members that use the database in it.
struct Pane {
  test::TempDir dir;
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  std::shared_ptr<ConversationHistoryManager> history = std::make_shared<ConversationHistoryManager>(
      *SqlStore::open(dir / "main.sqlite"), nullptr, nullptr);
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
  std::unique_ptr<AssistantView> view;

  explicit Pane(int answered) {
    // Runs whatever is still queued before this view exists, so that it isn't charged to the new
    // pane.
    drainMainQueue();
    view = std::make_unique<AssistantView>(AssistantView::Options{
        {search, history, {}, nullptr, {}}, opener, [](const std::string&) {}});
    view->resize(720, view->height());
    view->show();
    for (int q = 0; q < answered; ++q) {
      auto callbacks = ask("what does the plan say about item " + std::to_string(q + 1) + "?");
      callbacks.onResults(sources(q));
      // Lets work queued by the results finish before the summary arrives.
      drainMainQueue();
      callbacks.onSummary(SummaryResult{Uuid::random(), kAnswer, {}}, std::nullopt);
      settle();
    }
  }
  ~Pane() {
    // The view goes first, then the queue is drained while the search, history and folder still
    // exist, so leftover tasks don't reach the next pane.
    view.reset();
    drainMainQueue();
  }
  SearchCallbacks ask(const std::string& text) {
    QTest::keyClicks(view->queryField(), QString::fromStdString(text));
    QTest::keyClick(view->queryField(), Qt::Key_Return);
    // Takes the newest question the fake recorded, so the Return press must have submitted it by
    // the time keyClick returns; nothing is drained in between.
    return search->questions.back().callbacks;
  }
};

double elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

void BM_TypeOneKey(benchmark::State& state) {
  Pane pane(static_cast<int>(state.range(0)));
  int typed = 0;
  for (auto _ : state) {
    // Clearing at every 40th key keeps the field under 40 characters, so its own length doesn't
    // swamp the effect of the answered questions. It is settled before the clock starts and stays
    // out of the measurement.
    if (++typed % 40 == 0) {
      pane.view->queryField()->clear();
      settle();
    }
    const auto started = std::chrono::steady_clock::now();
    QTest::keyClick(pane.view->queryField(), static_cast<char>('a' + typed % 26));
    settle();
    // SetIterationTime expects seconds: 12 ms is passed as 0.012.
    state.SetIterationTime(elapsedMs(started) / 1000.0);
  }
}

void BM_StreamedPiece(benchmark::State& state) {
  Pane pane(static_cast<int>(state.range(0)));
  auto callbacks = pane.ask("and what is still open?");
  // Results arrive but no onSummary follows, so every timed piece goes to a question whose answer
  // is still unfinished.
  callbacks.onResults(sources(99));
  settle();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    callbacks.onPartialSummary(true, "the press kit and the webinar slot; ");
    settle();
    state.SetIterationTime(elapsedMs(started) / 1000.0);
  }
}

std::string runName(const char* bench, long answered) {
  // Must match the name the library builds from the registration in main, such as
  // "BM_TypeOneKey/5/iterations:60/repeats:5/manual_time". Changing the iterations, repetitions or
  // manual timing there means changing this string too, or the summary looks up names that no run
  // has.
  return std::string(bench) + "/" + std::to_string(answered) + "/iterations:60/repeats:5/manual_time";
}

}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  // Qt picks its platform plugin when the QApplication is constructed, so this has to come before
  // it; the final 1 overrides a value already in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  quillfern::applyApplicationTheme();
  for (auto* bench : {&BM_TypeOneKey, &BM_StreamedPiece}) {
    // Both functions have the same pointer type, so the name is chosen by comparing addresses; a
    // third bench in the list would need its own case here. Statistics are taken over the five
    // repetitions, each contributing its mean of 60 iterations, so "p95" describes repetition
    // means and not single keys.
    benchmark::RegisterBenchmark(bench == &BM_TypeOneKey ? "BM_TypeOneKey" : "BM_StreamedPiece",
                                 bench)
        ->Arg(0)
        ->Arg(5)
        ->Arg(20)
        ->Iterations(60)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("p95", percentile95);
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nnproc %u\n", std::thread::hardware_concurrency());
  for (const char* bench : {"BM_TypeOneKey", "BM_StreamedPiece"}) {
    // The empty pane's median divides the others: 2 ms empty and 5 ms with 20 questions prints
    // x2.50. A zero base prints x0.00 instead of dividing.
    const double base = reporter.aggregate("median", runName(bench, 0));
    for (long answered : {5L, 20L}) {
      const double m = reporter.aggregate("median", runName(bench, answered));
      const double p = reporter.aggregate("p95", runName(bench, answered));
      std::printf("%s with %ld answered questions of %d sources: median %.2f ms, p95 %.2f ms; "
                  "empty pane %.2f ms (x%.2f)%s\n",
                  bench, answered, kSources, m, p, base, base > 0 ? m / base : 0.0,
                  std::string(bench) == "BM_TypeOneKey" ? " (aim under 16 ms)" : "");
    }
  }
  benchmark::Shutdown();
  // The 16 ms aim is only printed; a slower result doesn't change the exit code.
  return 0;
}
