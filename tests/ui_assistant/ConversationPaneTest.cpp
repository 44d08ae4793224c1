// The conversation pane as a user meets it, driven through the real widgets offscreen: the
// list follows the newest question, an answer still being written when the next question is
// asked keeps growing in its own row (with its own stop), rows are built only when their
// question changes, the update notice and the download lines, Ctrl+W with the shelf closed,
// and no suggestion spinner in a conversation over attached files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <thread>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/SingleQueryView.h"

namespace quillfern {
namespace {
namespace conversation_pane_test {

// The manual clock starts here and the sources are dated from here, so nothing depends on the real
// time.
constexpr double kNow = 1'700'000'000.0;

// The question number goes into titles and URLs, so two questions never share a source. Titles
// count from 1 and URLs from 0: question 2 starts with "Plan 2.1.docx" at p2-0. The first source
// is dated 86400 before kNow, the fifth 432000.
std::vector<SearchResult> fiveSources(int question) {
  std::vector<SearchResult> out;
  for (int i = 0; i < 5; ++i)
    out.push_back(test::makeResult(
        "Plan " + std::to_string(question) + "." + std::to_string(i + 1) + ".docx",
        "file:///home/ana/Documents/p" + std::to_string(question) + "-" + std::to_string(i),
        kNow - 86400.0 * (i + 1), "The plan lists hiring, the budget and the launch dates."));
  return out;
}

// Every pending layout run, inner ones first, and what the main queue holds.
void settle() {
  // One pass can cause work for the next: a block from the main queue changes the model, widgets
  // are rebuilt, and their layout requests are posted in turn. The null receiver delivers those
  // requests to every object at once.
  for (int pass = 0; pass < 3; ++pass) {
    drainMainQueue();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

struct PaneFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  ScopedClock pinned{clock};
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  std::shared_ptr<test::FakePipeline> pipeline = std::make_shared<test::FakePipeline>();
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(*SqlStore::open(dir / "main.sqlite"), nullptr,
                                                   clock);
  UserData settings{dir / "settings.json"};
  // The files the next check will find. The pop callback swaps them for an empty list, so a batch
  // is handed over once.
  std::vector<std::string> batch;
  std::string downloadStatus;
  // Kept from watchDownloadStatus so that a test can announce a changed download text itself.
  std::function<void()> downloadChanged;
  int updateChecks = 0;
  std::unique_ptr<AssistantView> view;

  void SetUp() override {
    drainMainQueue();
    AssistantModel::Services services{search, history, {}, clock, {}};
    services.attachments = pipeline;
    services.popSubmittedFiles = [this] { return std::exchange(batch, {}); };
    services.notices.settings = settings;
    services.notices.checkForUpdates = [this] { ++updateChecks; };
    services.notices.downloadStatusText = [this] { return downloadStatus; };
    services.notices.watchDownloadStatus = [this](std::function<void()> changed) {
      downloadChanged = std::move(changed);
    };
    view = std::make_unique<AssistantView>(AssistantView::Options{
        std::move(services), std::make_shared<test::RecordingOpener>(),
        [](const std::string&) {}});
    // A fixed width keeps the wrapping of the rows, and with it their heights, independent of the
    // default size.
    view->resize(720, view->height());
    view->show();
    settle();
  }
  void TearDown() override {
    // The view goes before the drain: its callbacks capture this fixture, and work still queued
    // should not find widgets that are about to disappear.
    view.reset();
    drainMainQueue();
  }

  ConversationView* pane() { return view->conversationView(); }
  // Types on top of whatever the field already holds and submits with Return, so the question
  // takes the same way as a user's. The field must be enabled. The newest callbacks are returned
  // as a copy.
  SearchCallbacks ask(const QString& text) {
    QTest::keyClicks(view->queryField(), text);
    QTest::keyClick(view->queryField(), Qt::Key_Return);
    return search->questions.back().callbacks;
  }
  // Finds the row of a question that is already in the conversation's list. One still waiting for
  // results has its row under "999999" instead, and an index or id that is not there throws.
  SingleQueryView* row(std::size_t i) {
    const auto& queries = view->model().conversation().currentConversation()->queries;
    return pane()->rows().at(queries.at(i).id.toString());
  }
  // Whether the row's question line lies inside the visible part of the list.
  bool questionLineInView(QWidget* row) {
    auto* scroll = pane()->scrollArea();
    // The position inside the scrolled content, not on screen, so it can be compared with the
    // scroll bar's value. With a value of 300 and a viewport 400 high, tops from 300 to 680 count
    // as visible.
    const int top = row->mapTo(scroll->widget(), QPoint(0, 0)).y();
    const int value = scroll->verticalScrollBar()->value();
    return top >= value && top + 20 <= value + scroll->viewport()->height();
  }
};

// The question line is checked twice per round, in flight and after its results came, because the
// row moves from the fixed id to the question's own and grows by five sources in between.
TEST_F(PaneFixture, TheListShowsTheNewestQuestion) {
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    auto callbacks = ask(QString("what does plan %1 say?").arg(q + 1));
    settle();
    ASSERT_TRUE(pane()->rows().contains("999999"));
    EXPECT_TRUE(questionLineInView(pane()->rows().at("999999")));
    callbacks.onResults(fiveSources(q));
    settle();
    callbacks.onSummary(std::nullopt, fiveSources(q));  // no answer: the results stay
    settle();
    EXPECT_TRUE(questionLineInView(row(q)));
  }
  // Four questions of five sources do not fit: the list had to move.
  EXPECT_GT(pane()->scrollArea()->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(questionLineInView(row(0)));
}

// The two answers are written in turn, and each piece must end up in its own row. The first row's
// stop must also leave the second row's writing and button alone.
TEST_F(PaneFixture, AFollowUpDuringAStreamingAnswerKeepsBothRowsLive) {
  auto first = ask("what is in the plan?");
  first.onResults(fiveSources(0));
  settle();
  EXPECT_TRUE(first.onPartialSummary(true, "The plan covers hiring"));
  settle();
  auto second = ask("and the budget?");
  second.onResults(fiveSources(1));
  settle();
  EXPECT_TRUE(second.onPartialSummary(true, "The budget caps travel"));
  EXPECT_TRUE(first.onPartialSummary(true, ", the budget"));
  settle();
  ASSERT_NE(row(0)->answerText(), nullptr);
  EXPECT_EQ(row(0)->answerText()->text(), "The plan covers hiring, the budget");
  EXPECT_EQ(row(1)->answerText()->text(), "The budget caps travel");
  // Each row's stop is its own: the first one's leaves the follow-up writing.
  ASSERT_TRUE(row(0)->stopButton()->isEnabled());
  QTest::mouseClick(row(0)->stopButton(), Qt::LeftButton);
  // The stop shows in the return value at once, without a settle.
  EXPECT_FALSE(first.onPartialSummary(true, " and more"));
  EXPECT_TRUE(second.onPartialSummary(true, " at two trips."));
  // The full answer still arrives after a stop. It replaces the pieces, removes the progress and
  // brings the copy button.
  first.onSummary(SummaryResult{Uuid::random(), "The plan covers hiring, the budget.", {}},
                  std::nullopt);
  settle();
  EXPECT_EQ(row(0)->progress(), nullptr);
  EXPECT_NE(row(0)->copyButton(), nullptr);
  EXPECT_EQ(row(0)->answerText()->text(), "The plan covers hiring, the budget.");
  EXPECT_TRUE(row(1)->stopButton()->isEnabled());
  EXPECT_EQ(row(1)->answerText()->text(), "The budget caps travel at two trips.");
}

TEST_F(PaneFixture, TypingAndStreamedPiecesBuildNoOtherRow) {
  for (int q = 0; q < 3; ++q) {
    auto callbacks = ask(QString("question %1").arg(q));
    callbacks.onResults(fiveSources(q));
    drainMainQueue();
    callbacks.onSummary(SummaryResult{Uuid::random(), "An answer.", {}}, std::nullopt);
    settle();
  }
  // Taken once the three answered rows stand, so any later rise means a row was built again.
  const int built = pane()->rowsBuilt();
  const auto* kept = row(0);
  QTest::keyClicks(view->queryField(), "a follow-up being typed");
  settle();
  EXPECT_EQ(pane()->rowsBuilt(), built);
  // The field still holds the typed text, so the question submitted is "a follow-up being typed
  // now".
  auto next = ask(" now");
  next.onResults(fiveSources(9));
  settle();
  next.onPartialSummary(true, "First");  // pending to streaming: that row once
  settle();
  // Counted after the change to streaming, which may rebuild the row. From here on pieces only
  // extend the text of the existing row.
  const int streaming = pane()->rowsBuilt();
  for (int i = 0; i < 5; ++i) next.onPartialSummary(true, " piece");
  settle();
  EXPECT_EQ(pane()->rowsBuilt(), streaming);
  EXPECT_EQ(row(3)->answerText()->text(), "First piece piece piece piece piece");
  // The same widget as before, not an equal one built anew.
  EXPECT_EQ(row(0), kept);
}

TEST_F(PaneFixture, UpdateNoticeAndDownloadLines) {
  // Opens the conversation shelf. With the pane hidden, isVisible would be false for the notice
  // and the lines whatever their state.
  ask("anything");
  settle();
  EXPECT_FALSE(pane()->updateNotice()->isVisible());
  EXPECT_FALSE(pane()->downloadLine()->isVisible());
  EXPECT_FALSE(pane()->downloadNote()->isVisible());
  downloadStatus = "Downloading on-device AI Summary (1.9 GB): 42%";
  ASSERT_TRUE(downloadChanged);
  downloadChanged();
  settle();
  EXPECT_TRUE(pane()->downloadLine()->isVisible());
  EXPECT_EQ(pane()->downloadLine()->text().toStdString(), downloadStatus);
  EXPECT_EQ(pane()->downloadNote()->text(), "All features will be enabled after models are ready");
  downloadStatus.clear();
  downloadChanged();
  settle();
  EXPECT_FALSE(pane()->downloadLine()->isVisible());
  EXPECT_FALSE(pane()->downloadNote()->isVisible());

  // The updater raises the flag from its own thread.
  std::thread([dir = dir.path()] {
    UserData(dir / "settings.json").setBool("flagAppUpdateAvailable", true);
  }).join();
  // The thread has been joined, so the flag is written by now; the settle lets the change reach
  // the pane through the main queue.
  settle();
  ASSERT_TRUE(pane()->updateNotice()->isVisible());
  QTest::mouseClick(pane()->updateButton(), Qt::LeftButton);
  EXPECT_EQ(updateChecks, 1);
  EXPECT_FALSE(view->isVisible());  // the window's presentation is dismissed
  EXPECT_EQ(settings.getBool("flagAppUpdateAvailable"), true);
  // "Update" hid the window but left the flag set, so the notice has to be there when the window
  // is shown again.
  view->show();
  settle();
  EXPECT_TRUE(pane()->updateNotice()->isVisible());
  QTest::mouseClick(pane()->dismissButton(), Qt::LeftButton);
  EXPECT_FALSE(pane()->updateNotice()->isVisible());
  EXPECT_EQ(settings.getBool("flagAppUpdateAvailable"), false);
}

// The shortcut is tried on the query field with the shelf closed and open, then inside a host
// window with the focus outside the view. In the host it is the whole window that must close.
TEST_F(PaneFixture, CtrlWClosesTheWindowWhateverShelfIsOpen) {
  const struct {
    const char* name;
    bool askFirst;  // the conversation shelf open
  } kCases[] = {{"shelf closed", false}, {"shelf open", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    view->show();
    view->activateWindow();
    // Focus and shortcuts depend on the active window, so the key is pressed only once the window
    // system has made it active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    if (c.askFirst) ask("open the shelf");
    settle();
    // Makes sure the case really has the shelf state it is named after.
    EXPECT_EQ(pane()->isVisible(), c.askFirst);
    QTest::keyClick(view->queryField(), Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(view->isVisible());
  }
  // In a window of its own with a bar above it: the key works wherever the window's focus is,
  // outside the view or nowhere (the filter shelf takes it from the query field).
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  auto* bar = new QLineEdit(&host);
  column->addWidget(bar);
  view->setParent(&host);
  column->addWidget(view.get());
  view->show();  // closed above: shown again with its new window
  const struct {
    const char* name;
    std::function<QWidget*()> target;
  } kPlaces[] = {
      {"the host's own field", [&]() -> QWidget* {
         bar->setFocus();
         return bar;
       }},
      {"no focus, filter shelf open", [&]() -> QWidget* {
         view->model().toggleFilterShelf();
         settle();
         // The toggle may leave the focus on some widget; clearing it gives the case without a
         // focus, and the key then goes to the host itself.
         if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
         return &host;
       }},
  };
  for (const auto& place : kPlaces) {
    SCOPED_TRACE(place.name);
    // The previous place closed the host, so it is shown and activated again before the target
    // sets the focus.
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    settle();
    QTest::keyClick(place.target(), Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(host.isVisible());
  }
  // The host deletes its children when it goes out of scope, but the view belongs to the fixture's
  // unique_ptr. Taking it out first prevents a second deletion.
  view->setParent(nullptr);
}

// The cases share one view and their order matters: once the files are attached, the conversation
// stays one over attached files, so the ordinary case has to come first.
TEST_F(PaneFixture, NoSuggestionSpinnerInAConversationOverAttachedFiles) {
  const struct {
    const char* name;
    bool attached;
    const char* typed;
  } kCases[] = {{"ordinary", false, "plan"}, {"attached files", true, "notes"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.attached) {
      batch = {"file:///home/ana/notes.md"};
      view->model().submitRealtimeQuery();
      // Finishes the parsing by hand, with the run's own URLs. The query field is disabled while
      // parsing runs and would not take the typing below.
      pipeline->runs.back().completion(pipeline->runs.back().urls, {});
      settle();
      ASSERT_TRUE(view->model().realtimeConversationOngoing());
    }
    // The clock is manual, so waiting times pass only by advancing it: once before the typing, and
    // once more before the typed text is delivered as due.
    clock->advance(AssistantModel::kSubmitQuietSeconds);
    // Removes what the previous case typed; otherwise the second would search for "plannotes".
    view->queryField()->clear();
    QTest::keyClicks(view->queryField(), c.typed);
    clock->advance(AssistantModel::kDebounceSeconds);
    view->model().deliverDueText();
    settle();
    EXPECT_EQ(view->spinner()->isVisible(), !c.attached);
  }
}

}  // namespace conversation_pane_test
}  // namespace
}  // namespace quillfern
