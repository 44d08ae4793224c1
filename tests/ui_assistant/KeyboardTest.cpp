// The assistant by keyboard alone and at a glance, offscreen: results and shelf rows reached
// with Tab and the arrow keys and opened with Return, rows that fit the window whatever their
// titles, the line under a question no answer will come for, shelves as tall as their content
// on the side of the query row that keeps it in place, and Esc.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/HistoryView.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/SearchSuggestionsView.h"
#include "ui/assistant/qt/SingleQueryView.h"
#include "ui/theme/FocusRing.h"

namespace quillfern {
namespace {
namespace keyboard_test {

using test::makeResult;

constexpr double kNow = 1'700'000'000.0;

std::vector<SearchResult> results(int n, const std::string& folder = "/home/ana/Documents") {
  std::vector<SearchResult> out;
  for (int i = 0; i < n; ++i) {
    const std::string path = folder + "/plan" + std::to_string(i + 1) + ".docx";
    out.push_back(makeResult(path, "file://" + path, kNow - 3600.0 * (i + 1),
                             "The plan for the next quarter lists hiring and the budget."));
  }
  return out;
}

struct KeyboardFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  ScopedClock pinned{clock};
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  test::EventLog log;
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, nullptr, clock);
  std::unique_ptr<AssistantView> view;

  void SetUp() override {
    drainMainQueue();
    view = std::make_unique<AssistantView>(AssistantView::Options{
        {search, history, log.telemetry(), clock, {}}, opener, [](const std::string&) {}});
    view->resize(700, view->height());
  }
  void TearDown() override {
    view.reset();
    drainMainQueue();
    QApplication::processEvents();
  }
  void settle() {
    for (int pass = 0; pass < 3; ++pass) {
      drainMainQueue();
      QApplication::processEvents();
    }
  }
  void activate(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    settle();
  }
  // A question whose results came and whose answer never will.
  SingleQueryView* askWithoutAnswer(const QString& text, const std::vector<SearchResult>& found) {
    QTest::keyClicks(view->queryField(), text);
    QTest::keyClick(view->queryField(), Qt::Key_Return);
    auto callbacks = search->questions.back().callbacks;
    callbacks.onResults(found);
    callbacks.onSummary(std::nullopt, found);
    settle();
    const auto& conversation = view->model().conversation().currentConversation();
    return view->conversationView()->rows().at(conversation->queries.back().id.toString());
  }
  static std::vector<ClickableLabel*> titles(SingleQueryView* row) {
    std::vector<ClickableLabel*> out;
    for (auto* d : row->findChildren<DetailedResultView*>("detailedResult")) out.push_back(d->title());
    for (auto* p : row->findChildren<ResultPanel*>("resultPanel"))
      for (auto* r : p->rows()) out.push_back(r->title());
    return out;
  }
  static void press(Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
  }
};

TEST_F(KeyboardFixture, ArrowsAndTabReachEveryResultWithItsRingAndReturnOpensIt) {
  activate(*view);
  auto* row = askWithoutAnswer("plan", results(4));
  const auto links = titles(row);
  ASSERT_EQ(links.size(), 4u);  // two detailed rows, two in "More results"
  ASSERT_EQ(QApplication::focusWidget(), view->queryField());

  // Up from the field to the row nearest above it, then on up and back down; the ring and the
  // scrolling follow.
  const struct {
    Qt::Key key;
    int focused;  // index into links, -1 for the query field
  } kSteps[] = {{Qt::Key_Up, 3},   {Qt::Key_Up, 2},   {Qt::Key_Up, 1},  {Qt::Key_Up, 0},
                {Qt::Key_Up, 0},   {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 3},
                {Qt::Key_Down, -1}, {Qt::Key_Up, 3},  {Qt::Key_Up, 2}};
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(i);
    press(kSteps[i].key);
    QWidget* expected = kSteps[i].focused < 0 ? static_cast<QWidget*>(view->queryField())
                                               : links[kSteps[i].focused];
    EXPECT_EQ(QApplication::focusWidget(), expected);
    if (kSteps[i].focused >= 0) {
      EXPECT_EQ(focusRingTarget(), expected);
    }
  }
  // Return on the third result opens it as a click does: revealed, recorded and counted.
  press(Qt::Key_Return);
  EXPECT_EQ(opener->revealed, std::vector<std::string>{"file:///home/ana/Documents/plan3.docx"});
  EXPECT_EQ(search->clicks.size(), 1u);
  EXPECT_EQ(log.events.back(), "resultClick:search_results");
  // Space on the first (a detailed row: revealed, not recorded).
  links[0]->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  EXPECT_EQ(opener->revealed.back(), "file:///home/ana/Documents/plan1.docx");
  EXPECT_EQ(search->clicks.size(), 1u);

  // Tab walks the window in the order it shows: the results top to bottom, then the query
  // row's field and its buttons; no stop is invisible or a bare text.
  view->queryField()->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> path;
  for (int i = 0; i < 12; ++i) {
    press(Qt::Key_Tab);
    path.push_back(QApplication::focusWidget());
    EXPECT_TRUE(path.back()->isVisible()) << path.back()->metaObject()->className();
    EXPECT_FALSE(path.back()->inherits("QAbstractScrollArea"))
        << path.back()->metaObject()->className();
  }
  std::vector<QWidget*> reached;
  for (auto* w : path)
    if (std::find(links.begin(), links.end(), w) != links.end() &&
        std::find(reached.begin(), reached.end(), w) == reached.end())
      reached.push_back(w);
  EXPECT_EQ(reached, std::vector<QWidget*>(links.begin(), links.end()));
  const auto at = [&](QWidget* w) { return std::find(path.begin(), path.end(), w) - path.begin(); };
  EXPECT_LT(at(view->sendButton()), at(view->filterButton()));
  EXPECT_LT(at(view->filterButton()), at(view->historyButton()));
  EXPECT_LT(at(view->historyButton()), at(links[0]));
  // Every icon button says what it does.
  for (auto* b : {view->sendButton(), view->filterButton(), view->historyButton(),
                  view->changelogButton()}) {
    EXPECT_FALSE(b->toolTip().isEmpty());
    EXPECT_EQ(b->accessibleName(), b->toolTip());
  }
}

TEST_F(KeyboardFixture, RowsOfLongPathsFitTheWindowWithTheirDates) {
  activate(*view);
  const std::string folder =
      "/home/firstname.lastname/Documents/Shared with the operations team/Linux administration "
      "handbooks/2026/night shift";
  auto found = results(4, folder);
  found[0].excerpt = "See " + std::string(300, 'x') + " and the rest of the handbook.";
  auto* row = askWithoutAnswer("handbooks", found);
  const QRect window = view->rect();
  const auto links = titles(row);
  ASSERT_EQ(links.size(), 4u);
  for (auto* link : links) {
    SCOPED_TRACE(link->text().toStdString());
    // The title is cut in the middle to what its row leaves it, and says the whole in its
    // tooltip; the date to its right stays whole inside the window.
    EXPECT_NE(link->shownText(), link->text());
    EXPECT_TRUE(link->shownText().contains(QChar(0x2026)));
    EXPECT_EQ(link->toolTip(), link->text());
    QWidget* line = link->parentWidget();
    QLabel* date = nullptr;
    for (auto* label : line->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (label != link && !label->text().isEmpty() && label->text() != link->text() &&
          label->wordWrap() == false && label->pixmap().isNull())
        date = label;
    ASSERT_NE(date, nullptr);
    const QRect title(link->mapTo(view.get(), QPoint(0, 0)), link->size());
    const QRect shown(date->mapTo(view.get(), QPoint(0, 0)), date->size());
    EXPECT_LE(title.right(), shown.left());
    EXPECT_TRUE(window.contains(shown)) << shown.x() << "+" << shown.width();
    EXPECT_GE(date->width(), date->sizeHint().width());
  }
  // The excerpt with a long run wraps inside the window too.
  auto* detail = row->findChildren<DetailedResultView*>("detailedResult").front();
  ASSERT_NE(detail->excerpt(), nullptr);
  EXPECT_LE(detail->mapTo(view.get(), QPoint(detail->width(), 0)).x(), window.width());
  EXPECT_GT(detail->excerpt()->height(), 3 * detail->excerpt()->fontMetrics().height());
}

TEST_F(KeyboardFixture, AQuestionWithoutAnAnswerSaysSoAndFeedbackWaitsForAnAnswer) {
  activate(*view);
  auto* pane = view->conversationView();
  auto* row = askWithoutAnswer("plan", results(3));
  ASSERT_NE(row->statusText(), nullptr);
  EXPECT_EQ(row->statusText()->text().toStdString(), ConversationModel::kNoAnswerMessage);
  EXPECT_TRUE(row->statusText()->isVisible());
  EXPECT_EQ(titles(row).size(), 3u) << "the results stay under the line";
  EXPECT_FALSE(pane->thumbsUpButton()->parentWidget()->isVisible());
  // Nothing found: the search side's stand-in is no answer to judge either.
  QTest::keyClicks(view->queryField(), "nothing");
  QTest::keyClick(view->queryField(), Qt::Key_Return);
  auto none = search->questions.back().callbacks;
  none.onResults({});
  none.onSummary(SummaryResult{Uuid::random(), "No results found", {}},
                 std::vector<SearchResult>{});
  settle();
  EXPECT_FALSE(pane->thumbsUpButton()->parentWidget()->isVisible());
  // A written answer brings the row.
  QTest::keyClicks(view->queryField(), "answered");
  QTest::keyClick(view->queryField(), Qt::Key_Return);
  auto answered = search->questions.back().callbacks;
  answered.onResults(results(2));
  answered.onSummary(SummaryResult{Uuid::random(), "Two plans.", {}}, std::nullopt);
  settle();
  EXPECT_TRUE(pane->thumbsUpButton()->parentWidget()->isVisible());
  EXPECT_TRUE(pane->thumbsUpButton()->isVisible());
}

TEST_F(KeyboardFixture, EscAndCtrlWCloseTheWindowAndTheRingFollowsTheKeyboardOnly) {
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  view->setParent(&host);
  column->addWidget(view.get());
  for (const auto& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
    SCOPED_TRACE(key.toString().toStdString());
    activate(host);
    // A click puts no ring; Tab does.
    QTest::mouseClick(view->historyButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(focusRingTarget(), nullptr);
    view->queryField()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->sendButton());
    EXPECT_EQ(focusRingTarget(), view->sendButton());
    QTest::keySequence(&host, key);
    settle();
    EXPECT_FALSE(host.isVisible());
  }
  view->setParent(nullptr);
}

TEST_F(KeyboardFixture, ShelvesTakeTheirContentsHeightAndAnEmptyHistorySaysSo) {
  activate(*view);
  QTest::mouseClick(view->historyButton(), Qt::LeftButton);
  settle();
  ASSERT_NE(view->historyView(), nullptr);
  ASSERT_NE(view->historyView()->emptyNote(), nullptr);
  EXPECT_TRUE(view->historyView()->emptyNote()->isVisible());
  EXPECT_TRUE(view->historyView()->emptyNote()->text().startsWith("No history yet"));
  const int emptyShelf = view->height() - 60;
  EXPECT_GE(emptyShelf, AssistantModel::kLeastShelfHeight);
  EXPECT_LT(emptyShelf, 100) << "one line, not 200 px of nothing";
  QTest::mouseClick(view->historyButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(view->height(), 60);

  // Two suggestions: a shelf of two rows, reached from the field with Down.
  QTest::keyClicks(view->queryField(), "pla");
  view->model().onDebouncedText("pla");
  ASSERT_FALSE(search->suggestions.empty());
  search->suggestions.back().second(results(2));
  settle();
  ASSERT_TRUE(view->model().isSearchSuggestionsAvailable());
  auto* shelf = view->suggestionsView();
  ASSERT_EQ(shelf->rows().size(), 2u);
  EXPECT_EQ(view->height(), 60 + std::max(shelf->wantedHeight(), AssistantModel::kLeastShelfHeight));
  EXPECT_LT(view->height(), 60 + AssistantModel::kShelfHeight);
  const QRect second(shelf->rows()[1]->mapTo(view.get(), QPoint(0, 0)), shelf->rows()[1]->size());
  EXPECT_TRUE(view->rect().contains(second)) << "every row shows";
  press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), shelf->rows()[0]->title());
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(opener->revealed, std::vector<std::string>{"file:///home/ana/Documents/plan2.docx"});
  EXPECT_EQ(view->queryField()->text(), "pla") << "the query stays as typed";
}

TEST_F(KeyboardFixture, AShelfOpensWithoutMovingTheButtonThatOpenedIt) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  view->setParent(&host);
  column->addWidget(view.get());
  host.resize(700, 60);
  for (int i = 0; i < 3; ++i) store->upsertConversation([&] {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = c.mtime = kNow - 60 * (i + 1);
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "an earlier question " + std::to_string(i);
    q.status = QueryStatus::ready;
    c.queries.push_back(q);
    return c;
  }());
  const struct {
    const char* name;
    int fromBottom;  // the room the screen leaves under the window as it is put
  } kPlaces[] = {{"high on the screen: grows down", 600}, {"low on the screen: grows up", 30}};
  for (const auto& place : kPlaces) {
    SCOPED_TRACE(place.name);
    host.move(available.x() + 40, available.bottom() - place.fromBottom - 60);
    activate(host);
    const QPoint button = view->historyButton()->mapToGlobal(QPoint(0, 0));
    const QRect before = host.geometry();
    QTest::mouseClick(view->historyButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->model().isHistoryShelfVisible());
    ASSERT_NE(view->historyView(), nullptr);
    EXPECT_EQ(view->historyView()->rows().size(), 3u);
    EXPECT_GT(host.height(), before.height());
    EXPECT_EQ(view->historyButton()->mapToGlobal(QPoint(0, 0)), button);
    EXPECT_TRUE(available.contains(host.frameGeometry()));
    // The same place again: the button, which closes the shelf.
    QTest::mouseClick(view->historyButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->model().isHistoryShelfVisible());
    EXPECT_EQ(host.geometry(), before);
    host.hide();
  }
  view->setParent(nullptr);
}

TEST_F(KeyboardFixture, TheNewestQuestionsLineStaysInViewWhenItsResultsFillTheList) {
  activate(*view);
  auto* pane = view->conversationView();
  for (const char* question : {"first plans", "second plans", "third plans"}) {
    SCOPED_TRACE(question);
    auto* row = askWithoutAnswer(question, results(40));
    settle();
    QScrollBar* bar = pane->scrollArea()->verticalScrollBar();
    const int visible = pane->scrollArea()->viewport()->height();
    EXPECT_GE(row->y(), bar->value()) << "the question's line is not scrolled past";
    EXPECT_LT(row->y() + 20, bar->value() + visible);
  }
}

}  // namespace keyboard_test
}  // namespace
}  // namespace quillfern
