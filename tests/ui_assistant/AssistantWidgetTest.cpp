// The widgets typed into and clicked as a person would, offscreen, over the fake search side;
// the screenshot tests save what the user sees into the build folder, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/MarkdownView.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/SingleQueryView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

using test::makeResult;

// The widgets carry no Q_OBJECT of their own, so they are found by name.
template <typename T>
std::vector<T*> named(QWidget* in, const char* name) {
  // The cast is unchecked: findChildren compares object names of QWidgets and nothing else, so a
  // name passed here must belong to widgets that really are of type T. The search is recursive,
  // which lets a test start from a row and reach panels nested deep inside it.
  std::vector<T*> out;
  for (auto* w : in->findChildren<QWidget*>(name)) out.push_back(static_cast<T*>(w));
  return out;
}

// Gives a test a view over a temporary database, a fake search and a pinned clock. Member order
// matters: `history` is initialised from `dir` and `clock`, so it has to come after both, and
// being destroyed before `dir` it lets go of the database ahead of the folder that holds it.
struct WidgetFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000.0);
  ScopedClock pinned{clock};
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  test::EventLog log;
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
  // Texts handed to the view's copy callback, in order; the tests read this instead of the system
  // clipboard.
  std::vector<std::string> copied;
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(*SqlStore::open(dir / "main.sqlite"), nullptr,
                                                   clock);
  // Tests that put the view into a host window must call setParent(nullptr) before that host dies,
  // because a Qt parent deletes its children and this pointer would then delete the view a second
  // time.
  std::unique_ptr<AssistantView> view;

  void SetUp() override {
    // Work left on the main queue is run off before the view exists, so that it cannot land in the
    // middle of this test.
    drainMainQueue();
    view = std::make_unique<AssistantView>(AssistantView::Options{
        {search, history, log.telemetry(), clock, {}}, opener, [this](const std::string& text) {
          copied.push_back(text);
        }});
    view->resize(700, view->height());
    view->show();
  }
  void TearDown() override {
    // The view goes first and the queue is drained after it, while the fakes, the log and the
    // history are still alive for whatever tasks remain.
    view.reset();
    drainMainQueue();
  }

  // Types a question and presses Return; returns the search side's callbacks for it.
  SearchCallbacks ask(const QString& text) {
    // The callbacks are read right after Return without draining the queue, so the question has to
    // reach the fake search within the key press. The text must not be empty: nothing would be
    // submitted, and back() would give an earlier question's callbacks or, with none asked, be
    // undefined.
    QTest::keyClicks(view->queryField(), text);
    QTest::keyClick(view->queryField(), Qt::Key_Return);
    return search->questions.back().callbacks;
  }
  void settle() {
    // The queue comes first because the model changes it applies are what cause the layout and
    // paint events processed next.
    drainMainQueue();
    QApplication::processEvents();
  }
  SingleQueryView* lastRow() {
    // While the model has a current query, its row is filed under the fixed key "999999";
    // afterwards the newest stored query is found by its own id. A row pointer taken while a
    // question runs should therefore be fetched again once it has finished.
    auto& rows = view->conversationView()->rows();
    const auto& conv = view->model().conversation().currentConversation();
    if (view->model().conversation().currentQuery()) return rows.at("999999");
    return rows.at(conv->queries.back().id.toString());
  }
  // A question whose results fill the conversation shelf's whole height.
  void askAtLength(const QString& text) {
    // No answer text is given (std::nullopt), so the 60 results themselves stay on show and
    // overfill the shelf.
    auto q = ask(text);
    q.onResults(results(60));
    q.onSummary(std::nullopt, results(60));
    settle();
  }
  // Builds n results, and n must be at least 1 because the first one is given a custom icon. Dates
  // step back 30 hours at a time from the pinned now: the first lies 30 hours in the past, the
  // fourth 120 hours, or five days.
  static std::vector<SearchResult> results(int n) {
    std::vector<SearchResult> out;
    for (int i = 0; i < n; ++i)
      out.push_back(makeResult("Quarterly plan " + std::to_string(i + 1) + ".docx",
                               "file:///home/ana/Documents/plan" + std::to_string(i + 1) + ".docx",
                               1'700'000'000.0 - 3600.0 * 30 * (i + 1),
                               "The plan for the next quarter lists hiring, the budget and the "
                               "launch dates. See (https://intranet.example/plan) for details."));
    out[0].displayIcon = SearchResultDisplayIcon::custom("google_drive_logo");
    return out;
  }
};

TEST_F(WidgetFixture, ReturnInAnEmptyFieldDoesNothingAndAQuestionOpensTheShelf) {
  QTest::keyClick(view->queryField(), Qt::Key_Return);
  EXPECT_TRUE(log.events.empty());
  // 60 is the height of the query area alone; the other heights in these tests are built on it.
  EXPECT_EQ(view->height(), 60);
  ask("where is the plan");
  // The conversation shelf opened, as tall as its one question.
  const int shelf = view->conversationView()->height();
  EXPECT_GT(shelf, 0);
  // The shelf is measured without settle() in between, so it must take its wanted height as part
  // of submitting the question.
  EXPECT_EQ(shelf, view->conversationView()->wantedHeight(view->width()));
  EXPECT_EQ(view->height(), 60 + shelf);
  EXPECT_EQ(view->queryField()->text(), "");
  EXPECT_EQ(search->questions[0].query.query, "where is the plan");
  ASSERT_NE(lastRow()->progress(), nullptr);
  EXPECT_EQ(lastRow()->statusText()->text(), "Searching...");
}

// Takes one conversation from a single question to more than the shelf can hold, checking after
// each change that the shelf fits its list. The steps build on each other, and `before` carries
// the last height from one answered question to the next.
TEST_F(WidgetFixture, TheConversationShelfIsAsTallAsItsQuestionsUpToItsFullHeight) {
  auto* pane = view->conversationView();
  QWidget* viewport = pane->scrollArea()->viewport();
  QWidget* feedback = pane->thumbsUpButton()->parentWidget();  // the row under the questions
  int before = 0;
  // Under its full height the shelf ends where its list does: no blank stretch, no scrolling.
  const auto expectTight = [&](const char* step, bool full) {
    SCOPED_TRACE(step);
    settle();
    EXPECT_EQ(view->height(), 60 + pane->height());
    if (full) {
      EXPECT_EQ(pane->height(), AssistantModel::kResultShelfHeight);
      EXPECT_GT(pane->scrollArea()->verticalScrollBar()->maximum(), 0);
      return;
    }
    EXPECT_LT(pane->height(), AssistantModel::kResultShelfHeight);
    // A scroll range of 0 means the whole list fits, so the feedback row's position in the list
    // can be compared with the viewport directly. QRect::bottom() is the last pixel row inside the
    // rectangle, so the difference counts one too many: the limit of 13 allows 12 free pixels
    // below the row.
    EXPECT_EQ(pane->scrollArea()->verticalScrollBar()->maximum(), 0);
    // What lies under the feedback row is the list's own margin.
    EXPECT_LE(viewport->height() - feedback->geometry().bottom(), 13);
  };
  auto budget = ask("budget");
  expectTight("searching", false);
  budget.onResults({});
  budget.onSummary(SummaryResult{Uuid::random(), "No results found", {}},
                   std::vector<SearchResult>{});
  expectTight("answered", false);
  // Each question answered adds its row.
  const auto expectGrown = [&] {
    // Starting from 0, the first call merely asks for an open shelf; later ones ask for strictly
    // more height than after the previous answer.
    EXPECT_GT(pane->height(), before);
    before = pane->height();
  };
  expectGrown();
  // A follow-up that finds nothing and gets no answer says so.
  auto roadmap = ask("roadmap");
  roadmap.onResults({});
  roadmap.onSummary(std::nullopt, std::vector<SearchResult>{});
  expectTight("nothing found", false);
  expectGrown();
  ASSERT_NE(lastRow()->statusText(), nullptr);
  EXPECT_EQ(lastRow()->statusText()->text(), "No results found");
  EXPECT_TRUE(lastRow()->statusText()->isVisible());
  auto meeting = ask("meeting");
  meeting.onResults(results(2));
  meeting.onSummary(std::nullopt, results(2));
  expectTight("two results", false);
  expectGrown();
  askAtLength("plans");
  expectTight("more than the shelf holds", true);
  // A new conversation closes the shelf: the query area alone.
  view->model().startNewConversation();
  settle();
  EXPECT_EQ(view->height(), 60);
}

// Follows one answer from its first text through the Stop click to its end. The Copy button must
// be missing while text is arriving and present afterwards, whereas the Stop button exists
// throughout and changes in opacity and enabled state.
TEST_F(WidgetFixture, StreamingShowsStopWithoutCopyAndReadyShowsCopy) {
  auto q = ask("what is due");
  q.onResults(results(3));
  settle();
  EXPECT_TRUE(q.onPartialSummary(true, "**Due**: the plan"));
  settle();
  auto* row = lastRow();
  EXPECT_EQ(row->copyButton(), nullptr);
  ASSERT_NE(row->stopButton(), nullptr);
  EXPECT_TRUE(row->stopButton()->isEnabled());
  EXPECT_EQ(static_cast<QGraphicsOpacityEffect*>(row->stopButton()->graphicsEffect())->opacity(),
            1.0);
  QTest::mouseClick(row->stopButton(), Qt::LeftButton);
  // Each call carries just the new piece of text. This one comes after the Stop click and returns
  // false, yet its "." is kept: the copied text checked below ends in "plan.".
  EXPECT_FALSE(q.onPartialSummary(false, "."));
  settle();
  // The question is no longer the current one, so its row has to be looked up again under its
  // stored id.
  row = lastRow();
  ASSERT_NE(row->copyButton(), nullptr);
  // The stop control keeps its place, invisible and not clickable.
  EXPECT_TRUE(row->stopButton()->isVisible());
  // Opacity 0 leaves isVisible() true, and a visible widget keeps its space in the layout, so the
  // row does not shift when the answer ends. Disabling the button is what stops clicks, since a
  // fully transparent widget would still receive them.
  EXPECT_FALSE(row->stopButton()->isEnabled());
  EXPECT_EQ(static_cast<QGraphicsOpacityEffect*>(row->stopButton()->graphicsEffect())->opacity(),
            0.0);
  QTest::mouseClick(row->copyButton(), Qt::LeftButton);
  EXPECT_EQ(copied, std::vector<std::string>{"**Due**: the plan."});
  // The answer shows its markers as typed.
  auto* answer = row->findChild<QLabel*>("answerText");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->text(), "**Due**: the plan.");
  EXPECT_EQ(answer->textFormat(), Qt::PlainText);
}

// Without a written answer the first two of the four results become detailed rows and the other
// two go into the compact panel. The two kinds react differently to a click on the title: a
// compact row opens its target and records the click, a detailed row reveals the file.
TEST_F(WidgetFixture, ResultRowsOpenRecordAndTheirIconAndDateAreInert) {
  auto q = ask("plan");
  auto list = results(4);
  // Index 2 is the first result to land in the compact panel, so this deep link belongs to the row
  // clicked below.
  list[2].deeplink = "https://docs.example/d/3";
  q.onResults(list);
  q.onSummary(std::nullopt, list);  // no answer written: the result list stays
  settle();
  auto* row = lastRow();
  auto panels = named<ResultPanel>(row, "resultPanel");
  ASSERT_EQ(panels.size(), 1u);  // "More results"
  auto* panel = panels[0];
  EXPECT_LE(panel->height(), 800);
  EXPECT_EQ(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  ASSERT_EQ(panel->rows().size(), 2u);
  auto* compact = panel->rows()[0];
  // idx counts within the whole result list, not within the panel: the panel's first row carries
  // 2.
  EXPECT_EQ(compact->layout().idx, 2u);
  QTest::mouseClick(compact->icon(), Qt::LeftButton);
  QTest::mouseClick(compact->date(), Qt::LeftButton);
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_TRUE(search->clicks.empty());
  QTest::mouseClick(compact->title(), Qt::LeftButton);
  // The deep link is opened in preference to the file address that the result also has.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://docs.example/d/3"});
  ASSERT_EQ(search->clicks.size(), 1u);
  EXPECT_EQ(log.events.back(), "resultClick:search_results");
  // A detailed row reveals its file and records nothing.
  auto details = named<DetailedResultView>(row, "detailedResult");
  ASSERT_EQ(details.size(), 2u);
  QTest::mouseClick(details[0]->title(), Qt::LeftButton);
  EXPECT_EQ(opener->revealed, std::vector<std::string>{"file:///home/ana/Documents/plan1.docx"});
  // Still 1, the count left by the compact row's click.
  EXPECT_EQ(search->clicks.size(), 1u);
}

// With a written answer all 60 results go into the panel, starting at index 0, unlike the case
// without an answer, where the first two are shown in detail. Passing std::nullopt as the
// summary's results keeps those delivered by onResults.
TEST_F(WidgetFixture, ManyResultsScrollInsideAPanelOfAtMost800) {
  auto q = ask("plan");
  q.onResults(results(60));
  q.onSummary(SummaryResult{Uuid::random(), "Sixty plans.", {}}, std::nullopt);
  settle();
  auto panels = named<ResultPanel>(lastRow(), "resultPanel");
  ASSERT_EQ(panels.size(), 1u);
  // Sixty rows need more than the cap, so the height is exactly 800 here, where the four-result
  // test can ask for no more than an upper bound.
  EXPECT_EQ(panels[0]->height(), 800);
  EXPECT_EQ(panels[0]->rows().size(), 60u);
  EXPECT_EQ(panels[0]->rows()[0]->layout().idx, 0u);
}

TEST_F(WidgetFixture, QuestionMarkdownDoesNotFollowLinks) {
  MarkdownView md("see [the plan](https://example.org/plan) <b>raw</b> [x](javascript:alert(1))");
  EXPECT_FALSE(md.openLinks());
  const auto html = markdownToHtml("<b>raw</b> [x](javascript:alert(1)) [f](file:///etc/passwd)");
  // The searches cover the whole output, not just link targets, so a refused address must not
  // survive as visible text either.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
  EXPECT_EQ(html.find("file:"), std::string::npos);
}

TEST_F(WidgetFixture, TheHostWindowFollowsTheHeightAndStaysOnScreen) {
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  view->setParent(&host);
  column->addWidget(view.get());
  host.resize(700, 60);
  const QRect available = host.screen()->availableGeometry();
  // The host starts with its top about 100 pixels above the bottom edge. Growing from 60 to 560
  // cannot fit below that point, so the host has to move up, and its x must stay as it was.
  host.move(available.x() + 40, available.bottom() - 100);
  host.show();
  QApplication::processEvents();
  askAtLength("grow");
  EXPECT_EQ(host.height(), 560);
  EXPECT_EQ(host.x(), available.x() + 40);
  // On a screen shorter than 560 the host cannot fit at all; the larger of the two heights then
  // allows it to start at the top and run past the bottom.
  EXPECT_LE(host.y() + host.height(), available.y() + std::max(available.height(), 560));
  // Takes the view back before `host` goes out of scope and deletes its children; the fixture
  // still owns it.
  view->setParent(nullptr);
}

// Runs a host window through the heights its content can take. After each step its position is
// worked out afresh from the place it was put, not from where the previous step left it, so a
// window pushed up by tall content must come back down.
TEST_F(WidgetFixture, TheHostWindowIsAsTallAsItsContentAndReturnsToWhereItWasPut) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // A host with a bar above the view, as the application's floating window has one; this
  // one is tall, so that the offscreen screen is too short for the fullest content.
  constexpr int kBar = 130;
  // The last of the taller steps, 260 high, must fit at the original place: 300 down, 130 of bar
  // and 260 of content make 690.
  ASSERT_GE(available.height(), 300 + kBar + 260);
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(&host);
  bar->setFixedHeight(kBar);
  column->addWidget(bar);
  view->setParent(&host);
  column->addWidget(view.get(), 1);
  // 90 is less than the 190 that the bar and the query area need together, so the host has to be
  // given its right height as soon as it is shown.
  host.resize(700, 90);
  QPoint put(available.x() + 40, available.y() + 300);
  host.move(put);
  host.show();
  settle();
  // Where the host must be for content of this height: at the place it was put, moved up
  // only as far as the screen's bottom edge needs.
  const auto expectFitted = [&](int content) {
    // (The offscreen platform draws a frame of its own around windows.)
    const int frame = host.frameGeometry().height() - host.height();
    EXPECT_EQ(view->height(), content);
    EXPECT_EQ(host.height(), kBar + content) << "no band above or below the content";
    // bottom() is the last row inside the rectangle, hence the + 1. With a screen from 0 to 800,
    // no frame and content of 560, the lowest possible top is 800 - 130 - 560 = 110; the host was
    // put at 300, so it must sit at 110. The outer max keeps it from leaving through the top.
    EXPECT_EQ(host.pos(), QPoint(put.x(), std::max(available.y(),
                                                   std::min(put.y(), available.bottom() + 1 -
                                                                         frame - kBar - content))));
    EXPECT_TRUE(available.contains(host.frameGeometry()));
    EXPECT_EQ(view->mapTo(&host, QPoint(0, 0)).y(), kBar);
  };
  // The most the content gets.
  const int room = available.height() - kBar - (host.frameGeometry().height() - host.height());
  // The steps run in order, each on the state the last one left. The full conversation makes 560,
  // and either extra shelf adds 200, giving 760 or whatever the screen has room for. A new
  // conversation leaves the recent items open, so 60 + 200 = 260 remain until they are toggled
  // off.
  const struct {
    const char* name;
    std::function<void()> change;
    int content;
  } kSteps[] = {
      {"shown", [] {}, 60},
      {"a question", [&] { askAtLength("grow"); }, 560},
      {"history shelf: the conversation gives up what the screen lacks",
       [&] { view->model().toggleHistoryShelf(); }, std::min(760, room)},
      {"history shelf closed", [&] { view->model().toggleHistoryShelf(); }, 560},
      {"recent items", [&] { view->model().toggleChangelogShelf(); }, std::min(760, room)},
      {"a new conversation: back where it was put", [&] { view->model().startNewConversation(); },
       260},
      {"recent items closed", [&] { view->model().toggleChangelogShelf(); }, 60},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.change();
    settle();
    expectFitted(step.content);
  }
  // If the screen had room for 760, std::min would not have picked `room` in any step and the
  // squeezed case would have gone untested.
  EXPECT_LT(room, 760) << "the screen was too short for the fullest content";
  // Moved by hand, the host keeps the user's place as its own.
  put = QPoint(available.x() + 60, available.y() + 50);
  // `put` changes together with the window because expectFitted measures from it: the host must
  // now return to this place and no longer to the first one.
  host.move(put);
  settle();
  askAtLength("again");
  expectFitted(560);
  view->model().toggleHistoryShelf();
  settle();
  expectFitted(std::min(760, room));
  // The history shelf is open at this point and closes along with the conversation, since the
  // expected height is the bare 60; the recent items above stayed open in the same situation.
  view->model().startNewConversation();
  settle();
  expectFitted(60);
  view->setParent(nullptr);
}

TEST_F(WidgetFixture, TheViewLeavesTheApplicationsThemeAlone) {
  // Set once at start-up; a window opened before the assistant looks as one opened after.
  QApplication::setPalette(QPalette(Qt::darkCyan));
  const QPalette before = QApplication::palette();
  AssistantView another({{search, history, log.telemetry(), clock, {}}, opener, {}});
  another.show();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::palette(), before);
  // The palette belongs to the whole process, so the default is put back for tests that run after
  // this one.
  QApplication::setPalette(QPalette());
}

TEST(WindowPlacement, GrowsDownAndMovesUpOnlyToStayInside) {
  const QRect screen(0, 0, 1920, 1080);
  // Three cases: 100 + 760 fits within 1080 and nothing moves; 500 + 760 = 1260 is 180 too low, so
  // the top goes from 500 to 320; a height of 2000 would need a top of -920, which is held at the
  // screen's top edge.
  EXPECT_EQ(placeWithin(screen, {600, 100}, {700, 760}), QPoint(600, 100));
  EXPECT_EQ(placeWithin(screen, {600, 500}, {700, 760}), QPoint(600, 320));
  EXPECT_EQ(placeWithin(screen, {600, 500}, {700, 2000}), QPoint(600, 0));
}

namespace assistant_screenshots {

// Some pixel of the theme's text colour inside `area`: the rows were drawn, not an empty pane.
bool showsText(const QImage& picture, const QRect& area) {
  const QColor text = toQColor(themeTextColor());
  // Clipping keeps pixelColor within the picture. If the area lies wholly outside it, the
  // rectangle is empty, the loops do not run and the answer is false.
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // The three channel differences are added up and must stay below 30, which leaves room for
      // smoothed glyph edges: being off by 9 in each channel (27) still counts, by 10 (30) does
      // not.
      if (std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
              std::abs(c.blue() - text.blue()) <
          30)
        return true;
    }
  return false;
}

// Until every layout has run and the rows are on screen.
void laidOut() {
  // One pass is not enough, as a layout that runs can post further work to the queue or ask its
  // parent for another layout. The number of passes is fixed, so the function ends even if
  // something keeps posting.
  for (int pass = 0; pass < 4; ++pass) {
    drainMainQueue();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

}  // namespace assistant_screenshots

// One process per style (ctest runs each test alone): the style is read once per process.
void screenshots(InterfaceStyle style, const char* name) {
  // Comes before the theme is applied and any widget is made, because the reader is refused once
  // the style has been read. Skipping then avoids saving pictures in one style under the other's
  // name.
  if (!installInterfaceStyleReader([style] { return style; }))
    GTEST_SKIP() << "the style of this process was read already";
  applyApplicationTheme();  // as the application does at start-up
  const char* bin = std::getenv("QUILLFERN_TEST_BIN");
  // The pictures go into a folder beside the one named by the variable; without the variable, the
  // current directory takes its place.
  const QString folder = QString(bin ? bin : ".") + "/../screenshots";
  QDir().mkpath(folder);
  test::TempDir dir;
  auto clock = std::make_shared<ManualClock>(1'700'000'000.0);
  ScopedClock pinned(clock);
  auto search = std::make_shared<test::FakeSearch>();
  auto history = std::make_shared<ConversationHistoryManager>(*SqlStore::open(dir / "m.sqlite"),
                                                              nullptr, clock);
  auto opener = std::make_shared<test::RecordingOpener>();
  UserData settings(dir / "settings.json");
  ConversationModel::Notices notices;  // none but in the notices' own picture
  // Makes one picture: a new view, `drive` to bring it into the wanted state, layouts, then the
  // grab and its checks. The search and history are shared by all pictures. `notices` is captured
  // by reference and copied into the services on each call, so what is set later reaches later
  // pictures alone.
  auto shoot = [&](const std::string& state, auto&& drive) {
    drainMainQueue();
    AssistantModel::Services services{search, history, {}, clock, {}};
    services.notices = notices;
    AssistantView view({std::move(services), opener, [](const std::string&) {}});
    view.resize(720, view.height());
    view.show();
    drive(view);
    assistant_screenshots::laidOut();
    const QString file =
        folder + "/assistant-" + QString::fromStdString(state) + "-" + name + ".png";
    const QImage picture = view.grab().toImage();
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    test::expectReadableText(view, picture, file.toStdString());
    if (state != "empty") {
      // The list's rectangle is mapped into the view's coordinates because the picture is of the
      // whole view. The "empty" state is left out, having no question and so no row to find.
      auto* list = view.conversationView()->scrollArea();
      EXPECT_TRUE(assistant_screenshots::showsText(
          picture, QRect(list->mapTo(&view, QPoint(0, 0)), list->size())))
          << file.toStdString() << " shows no row";
    }
  };
  auto ask = [&](AssistantView& view, const char* text) {
    QTest::keyClicks(view.queryField(), text);
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    return search->questions.back().callbacks;
  };
  std::vector<SearchResult> list;
  const char* titles[] = {"Quarterly plan.docx", "Budget 2024.xlsx", "Launch checklist",
                          "Hiring notes.md", "Team offsite agenda"};
  // The dates lie 2, 11, 20, 29 and 38 days before the pinned now, so the rows show a spread of
  // ages; the second and third results also cover the two kinds of special icon.
  for (int i = 0; i < 5; ++i) {
    auto r = makeResult(titles[i], "file:///home/ana/Documents/" + std::to_string(i),
                        1'700'000'000.0 - 86400.0 * (i * 9 + 2),
                        "The plan for the next quarter lists hiring, the budget and the launch "
                        "dates; owners sign off by Friday (https://intranet.example/plan).");
    if (i == 1) r.displayIcon = SearchResultDisplayIcon::custom("google_drive_logo");
    if (i == 2) r.displayIcon = SearchResultDisplayIcon::system("calendar");
    list.push_back(r);
  }
  shoot("empty", [](AssistantView&) {});
  shoot("results", [&](AssistantView& view) {
    auto q = ask(view, "what is in the quarterly plan?");
    q.onResults(list);
    q.onSummary(std::nullopt, list);
  });
  shoot("streaming", [&](AssistantView& view) {
    auto q = ask(view, "what is in the **quarterly plan**?");
    q.onResults(list);
    drainMainQueue();
    // No closing call follows, so the picture catches the row in the middle of its answer.
    q.onPartialSummary(true, "The quarterly plan covers three things:\n- hiring two engineers\n");
  });
  shoot("answered", [&](AssistantView& view) {
    auto q = ask(view, "what is in the **quarterly plan**?");
    q.onResults(list);
    drainMainQueue();
    q.onSummary(SummaryResult{Uuid::random(),
                              "The quarterly plan covers three things:\n- hiring two engineers\n"
                              "- the 2024 budget\n- the launch on **12 March**.",
                              {}},
                std::nullopt);
  });
  // Four questions of five sources: the list has moved to the newest.
  shoot("four-questions", [&](AssistantView& view) {
    const char* questions[] = {"what is in the quarterly plan?", "who owns the budget?",
                               "when is the launch?", "what did the offsite agenda say?"};
    for (const char* text : questions) {
      auto q = ask(view, text);
      q.onResults(list);
      drainMainQueue();
      q.onSummary(std::nullopt, list);
      // Each question is laid out before the next is asked, so the list has its real height by the
      // time it must scroll to the newest row.
      assistant_screenshots::laidOut();
    }
    EXPECT_GT(view.conversationView()->scrollArea()->verticalScrollBar()->value(), 0);
  });
  // A follow-up asked while the first answer is still being written: both rows write on.
  shoot("follow-up-while-streaming", [&](AssistantView& view) {
    auto first = ask(view, "what is in the quarterly plan?");
    first.onResults(list);
    drainMainQueue();
    first.onPartialSummary(true, "The quarterly plan covers hiring two engineers");
    drainMainQueue();
    auto second = ask(view, "and the budget?");
    second.onResults(list);
    drainMainQueue();
    // The first question's callbacks are used again after the second was asked: this piece has to
    // join the first row's text and not the newer one's.
    first.onPartialSummary(true, ", the 2024 budget and the launch on 12 March.");
    second.onPartialSummary(true, "The 2024 budget caps travel at two trips per person");
  });
  // A new version announced while the local model is still being fetched.
  settings.setBool("flagAppUpdateAvailable", true);
  // Set after the other pictures were taken, so the notices appear in the next one only.
  notices.settings = settings;
  notices.downloadStatusText = [] {
    return std::string("Downloading on-device AI Summary (1.9 GB): 42%");
  };
  shoot("update-and-download", [&](AssistantView& view) {
    auto q = ask(view, "what is in the quarterly plan?");
    q.onResults(list);
    q.onSummary(std::nullopt, list);
  });
}

TEST(AssistantScreenshots, Light) { screenshots(InterfaceStyle::Light, "light"); }
TEST(AssistantScreenshots, Dark) { screenshots(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
