// The shelves as a person uses them, offscreen: the window's activation and the close of
// another window, clicks on history, recent-item and suggestion rows; and the screenshots of
// each shelf, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>

#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/ChangelogView.h"
#include "ui/assistant/qt/HistoryView.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/SearchSuggestionsView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

// The fixed present, in seconds, behind every stored time and age here; the expected texts and the
// screenshots depend on it.
constexpr double kNow = 1'700'000'000.0;

// A little of everything the shelves show, in one database.
struct ShelfData {
  // Declared first so that the directory is there before the database opens in it and is removed
  // after the store member is gone.
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  QuillfernNotificationCenter hub;
  // Works on the same store as saveConversation, which writes past it, and on the same hub that
  // the tests post purges to.
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, &hub, clock);

  // Takes an age in seconds, not a time: 1200 means twenty minutes before kNow. The query is
  // stored as ready, like one already answered.
  Uuid saveConversation(const std::string& question, double age) {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = c.mtime = kNow - age;
    SingleQuery q;
    q.id = Uuid::random();
    q.query = question;
    q.status = QueryStatus::ready;
    c.queries.push_back(q);
    EXPECT_TRUE(store->upsertConversation(c));
    return c.id;
  }
  // The conversations run from twenty minutes old to exactly a week, the oldest age the history
  // still lists, and one question is long enough to wrap. The modified and clicked items differ in
  // number, four and two, so a test can tell the tabs apart by their rows.
  void fill() {
    saveConversation("What did the team decide about the spring offsite?", 1200);
    saveConversation(
        "Summarise the budget discussion from last week's planning mails, with the open "
        "questions and who owns each of them",
        3 * 3600);
    saveConversation("hiring plan", 86400 + 50);
    saveConversation("Where is the signed lease?", 3 * 86400);
    saveConversation("launch checklist", 604800);
    std::vector<RecentDataEntry> modified;
    const char* titles[] = {"Quarterly plan.docx", "Budget 2024.xlsx", "Launch review",
                            "Team offsite agenda"};
    const int tables[] = {2, 2, 8, 5};
    for (int i = 0; i < 4; ++i) {
      RecentDataEntry e;
      e.title = titles[i];
      // The index ends the link, so an opened address tells which row was clicked.
      e.deeplink = "https://docs.example/" + std::to_string(i);
      e.tableId = tables[i];
      e.documentMetadata.identifier = DocumentIdentifier{std::to_string(i), "account"};
      // The ages are 14, 21, 28 and 35 hours: for i = 0, 3600 * 2 * 7 is 50400 seconds. Index 0 is
      // the newest, and the click test counts on finding it in the first row.
      e.documentMetadata.timestamp = static_cast<std::uint64_t>(kNow - 3600 * (i + 2) * 7);
      modified.push_back(e);
    }
    EXPECT_TRUE(store->replaceRecentEntries(modified, RecentDataType::modified));
    for (int i = 0; i < 2; ++i) {
      // The clicks lie one and two days back, so index 1 is the second row, and a deletion of
      // everything before kNow takes both.
      SearchResult r =
          test::makeResult(i ? "Re: travel booking" : "Hiring notes.md",
                           "https://mail.example/" + std::to_string(i), kNow - 86400.0 * (i + 1));
      r.table_id = i ? 3 : 1;
      EXPECT_TRUE(store->addRecentClick(r));
    }
  }
};

// ShelfData is a base and not a member, so its clock, store and hub exist before the members below
// that use them, and are destroyed after them.
struct ShelfWidgetFixture : ::testing::Test, ShelfData {
  ScopedClock pinned{clock};
  test::IcuDefaults icu{"en_US", "UTC"};
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  test::EventLog log;
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
  // Read at the moment the view asks, so a test sets it before it activates the window; without a
  // value no page is requested.
  std::optional<std::string> page;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> queue;
  std::unique_ptr<AssistantView> view;

  void SetUp() override {
    drainMainQueue();
    // The search is a fake, but its recent items come from the real database, so what a test
    // stores or deletes shows after a reload.
    search->recent = std::make_shared<RecentItems>(store, clock);
    AssistantModel::Services services{search, history, log.telemetry(), clock, {}};
    services.hub = &hub;
    services.popSubmittedFiles = [this] {
      return std::exchange(queue, {}).empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{"x"};
    };
    services.navigation.pageToNavigateTo = [this] { return page; };
    services.navigation.openWindow = [this](const std::string& id) { opened.push_back(id); };
    view = std::make_unique<AssistantView>(
        AssistantView::Options{std::move(services), opener, [](const std::string&) {}});
    // Only the width is set. The height is the view's own and follows its open shelves, and
    // several tests compare it.
    view->resize(700, view->height());
  }
  void TearDown() override {
    // The view goes before the drain, so blocks it left in the queue run without it; the Qt events
    // still pending are handled last.
    view.reset();
    drainMainQueue();
    QApplication::processEvents();
  }
  // The queue comes first: its blocks change the widgets, and the Qt events this brings about are
  // then handled in the same call.
  void settle() {
    drainMainQueue();
    QApplication::processEvents();
  }
  void activate(QWidget& w) {
    w.show();
    w.activateWindow();
    // Activation is up to the window system and arrives later than the call, so the test waits for
    // it before it handles what followed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    settle();
  }
  // Sends the click to the given widget itself, not to whatever lies at that point of the window.
  // Clicking a label thus also tests that its row reacts to a press on the text.
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
};

TEST_F(ShelfWidgetFixture, ActivatingTheWindowFollowsTheRequestAndHidesTheAssistant) {
  page = "account-manager-window";
  activate(*view);
  EXPECT_EQ(opened, std::vector<std::string>{"account-manager-window"});
  EXPECT_FALSE(view->isVisible());  // dismissed
  // The refresh count is the trace of the activation work: it rises by one each time that work
  // runs, and a count that stays the same proves it did not.
  EXPECT_EQ(view->model().triggerChangelogRefresh(), 1);
  // Another window taking the focus: the assistant was hidden already, nothing runs.
  QWidget other;
  activate(other);
  EXPECT_EQ(view->model().triggerChangelogRefresh(), 1);
  // A request for the assistant's own window opens nothing and must not hide it, but the refresh
  // still runs.
  page = "assistant-window";
  activate(*view);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->model().triggerChangelogRefresh(), 2);
  activate(other);  // the assistant becomes inactive: nothing runs
  EXPECT_EQ(view->model().triggerChangelogRefresh(), 2);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ShelfWidgetFixture, ClosingAnotherWindowStartsAnewButAPopupOrMessageBoxDoesNot) {
  activate(*view);
  // The question is submitted and answered, so there is a conversation that could be lost and an
  // id to compare with.
  view->model().setInputQuery("kept");
  view->model().submitQuery();
  search->questions[0].callbacks.onResults({});
  settle();
  const Uuid first = view->model().currentConversationID();

  QMenu menu;
  menu.addAction("one");
  // Menus and message boxes are windows of their own, so their closing looks like that of any
  // other window; it must leave the conversation alone.
  menu.popup(view->mapToGlobal(QPoint(10, 10)));
  settle();
  menu.close();
  QMessageBox box(QMessageBox::Information, "Consent", "Share?", QMessageBox::Ok, view.get());
  // open() returns at once, where exec() would block the test until someone answered the box.
  box.open();
  settle();
  box.close();
  settle();
  EXPECT_EQ(view->model().currentConversationID(), first);

  // A plain top-level widget, neither popup nor message box, is enough to count as another window.
  QWidget about;  // the about window
  about.setWindowTitle("About");
  about.show();
  settle();
  about.close();
  settle();
  EXPECT_NE(view->model().currentConversationID(), first);
  EXPECT_FALSE(view->model().isResultShelfVisible());
  // Starting anew does not discard the old conversation: it is in the history, and only once. The
  // size is asserted because the next line reads the first element.
  ASSERT_EQ(history->listConversations().size(), 1u);
  EXPECT_EQ(history->listConversations()[0].id, first);
}

TEST_F(ShelfWidgetFixture, HistoryRowsLightOnHoverAndAClickOpensTheirConversation) {
  // Saved oldest first, so the newer question in the first row shows that the list is sorted. 7200
  // seconds read as 2 hours and 60 as just now.
  const Uuid older = saveConversation("the older question", 7200);
  const Uuid newer = saveConversation("the newer question", 60);
  activate(*view);
  click(view->historyButton());
  settle();
  ASSERT_NE(view->historyView(), nullptr);
  // These rows belong to the history view, which a pick removes; do not use them after the click
  // on a row below.
  const auto& rows = view->historyView()->rows();
  ASSERT_EQ(rows.size(), 2u);
  QTest::mouseMove(rows[0], rows[0]->rect().center());
  EXPECT_TRUE(rows[0]->isHovering());
  EXPECT_TRUE(rows[0]->autoFillBackground());
  EXPECT_EQ(rows[0]->palette().color(QPalette::Window),
            rows[0]->palette().color(QPalette::Highlight));
  // No separate leave event is sent: moving onto the second row must by itself put out the first.
  QTest::mouseMove(rows[1], rows[1]->rect().center());
  EXPECT_FALSE(rows[0]->isHovering());
  EXPECT_FALSE(rows[0]->autoFillBackground());
  EXPECT_EQ(rows[0]->queryText()->text(), "the newer question");
  EXPECT_EQ(rows[0]->timeText()->text(), "Just now");
  EXPECT_EQ(rows[1]->timeText()->text(), "2 hours ago");
  // 60 for the window without a shelf and 200 for the history.
  EXPECT_EQ(view->height(), 260);
  click(rows[1]->timeText());  // either text of the row
  settle();
  EXPECT_EQ(view->model().currentConversationID(), older);
  EXPECT_EQ(view->historyView(), nullptr);
  // The conversation shelf opened, as tall as the conversation picked.
  const int shelf = view->conversationView()->height();
  EXPECT_GT(shelf, 0);
  EXPECT_EQ(shelf, view->conversationView()->wantedHeight(view->width()));
  // The same 60 with a shelf that is not of fixed height but as tall as its conversation wants at
  // this width.
  EXPECT_EQ(view->height(), 60 + shelf);
  (void)newer;
}

TEST_F(ShelfWidgetFixture, HistoryTimesShowWholeAndCentredOnTheirQuestion) {
  saveConversation("Just one line", 30);
  saveConversation(
      "Summarise the budget discussion from last week's planning mails, with the open questions, "
      "who owns each of them and when they are due, so that the team can plan the spring",
      3 * 3600);
  activate(*view);
  click(view->historyButton());
  settle();
  ASSERT_NE(view->historyView(), nullptr);
  const auto& rows = view->historyView()->rows();
  ASSERT_EQ(rows.size(), 2u);
  // Checked first, since the centring below would prove little if both questions took a single
  // line.
  EXPECT_GT(rows[1]->queryText()->height(), rows[1]->queryText()->fontMetrics().height())
      << "the long question wraps";
  for (auto* row : rows) {
    SCOPED_TRACE(row->queryText()->text().toStdString());
    auto* time = row->timeText();
    // No descender cut off: the label is as tall as its text and lies inside its row.
    EXPECT_GE(time->height(), time->fontMetrics().height());
    EXPECT_TRUE(row->rect().contains(time->geometry()));
    EXPECT_TRUE(row->rect().contains(row->queryText()->geometry()));
    const int question = row->queryText()->geometry().center().y();
    // One pixel is allowed because the centre of a rectangle is a whole number, so an even and an
    // odd height cannot always share it.
    EXPECT_NEAR(time->geometry().center().y(), question, 1);
  }
  // The rows follow one another without overlapping.
  EXPECT_GE(rows[1]->y(), rows[0]->y() + rows[0]->height());
}

TEST_F(ShelfWidgetFixture, AnEmptyHistoryShowsNoText) {
  view->show();
  click(view->historyButton());
  settle();
  ASSERT_NE(view->historyView(), nullptr);
  EXPECT_TRUE(view->historyView()->rows().empty());
  // The search is for any label, so a placeholder of whatever wording would fail. The recent-items
  // shelf differs: when empty it does show a text.
  EXPECT_TRUE(view->historyView()->widget()->findChildren<QLabel*>().isEmpty());
}

TEST_F(ShelfWidgetFixture, RecentItemsOpenByThemselvesAndCountClicksByTab) {
  // Stored before the view is shown, because the shelf loads when it comes on screen and opens by
  // itself only if it finds modified items.
  fill();
  view->show();
  settle();
  // On screen it loaded, found modified items and opened with nothing else open.
  EXPECT_TRUE(view->model().isChangelogVisible());
  auto* shelf = view->changelogView();
  EXPECT_EQ(shelf->height(), 200);
  EXPECT_EQ(shelf->heading()->text(), "Recently modified");
  ASSERT_EQ(shelf->rows().size(), 4u);
  // The first click is made on the modified tab and the next row click on the opened one, so the
  // two logged events must carry different sources.
  click(shelf->rows()[0]->title());
  click(shelf->openedButton());
  settle();
  EXPECT_EQ(shelf->heading()->text(), "Recently opened");
  ASSERT_EQ(shelf->rows().size(), 2u);
  click(shelf->rows()[1]->title());
  EXPECT_EQ(log.events, (std::vector<std::string>{"resultClick:recently_modified",
                                                  "resultClick:recently_clicked"}));
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"https://docs.example/0", "https://mail.example/1"}));
  // Closed, a purge still reloads it: the deleted clicks go.
  click(view->changelogButton());
  settle();
  EXPECT_EQ(shelf->height(), 0);
  // The rows are deleted straight in the store; the purge posted next is what makes the closed
  // shelf read it again.
  ASSERT_TRUE(store->deleteRecentClicksBefore(kNow));
  hub.post(ChangelogModel::kPurgeEvent, std::vector<std::string>{});
  settle();
  EXPECT_TRUE(shelf->rows().empty());
  ASSERT_NE(shelf->emptyText(), nullptr);
  EXPECT_EQ(shelf->emptyText()->text(), "No results yet");
}

TEST_F(ShelfWidgetFixture, ASuggestionClickCountsAndLeavesTheQueryAsTyped) {
  view->show();
  // Real key events, so the text passes through the field and its binding to the model before the
  // debounce.
  QTest::keyClicks(view->queryField(), "budget");
  clock->advance(AssistantModel::kDebounceSeconds);
  // Moving the clock only makes the text due; this call delivers it, and the fake then holds the
  // one request.
  view->model().deliverDueText();
  ASSERT_EQ(search->suggestions.size(), 1u);
  std::vector<SearchResult> ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back(
        test::makeResult("Budget " + std::to_string(i), "https://b.example/" + std::to_string(i)));
  search->suggestions[0].second(ten);
  settle();
  ASSERT_NE(view->suggestionsView(), nullptr);
  EXPECT_EQ(view->suggestionsView()->height(), 200);
  // Ten results arrived and four are shown, each in its place: the third row opens the link that
  // ends in 2.
  ASSERT_EQ(view->suggestionsView()->rows().size(), 4u);
  click(view->suggestionsView()->rows()[2]->title());
  EXPECT_EQ(log.events, std::vector<std::string>{"resultClick:search_suggestions"});
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://b.example/2"});
  // A suggestion opens its document and does not complete the query.
  EXPECT_EQ(view->queryField()->text(), "budget");
}

// One process per style (ctest runs each test alone): the style is read once per process.
void screenshots(InterfaceStyle style, const char* name) {
  if (!installInterfaceStyleReader([style] { return style; }))
    GTEST_SKIP() << "the style of this process was read already";
  applyApplicationTheme();  // as the application does at start-up
  // Without the variable the pictures go to a screenshots folder beside the current directory.
  const char* bin = std::getenv("QUILLFERN_TEST_BIN");
  const QString folder = QString(bin ? bin : ".") + "/../screenshots";
  QDir().mkpath(folder);
  test::IcuDefaults icu("en_US", "UTC");
  ShelfData data;
  ScopedClock pinned(data.clock);
  data.fill();
  auto search = std::make_shared<test::FakeSearch>();
  search->recent = std::make_shared<RecentItems>(data.store, data.clock);
  auto opener = std::make_shared<test::RecordingOpener>();
  auto pipeline = std::make_shared<test::FakePipeline>();
  // Filled by a step before it submits and emptied when the model takes the files, so each
  // attachment state must fill it again.
  std::vector<std::string> batch;
  // Takes one picture: builds a new view, lets it load, runs drive to reach the state, settles
  // again, then saves the picture and checks its text for contrast. The view ends with the call,
  // but database, clock and fakes are shared, so a clock advanced or a request recorded in one
  // state is still there in the next.
  auto shoot = [&](const std::string& state, auto&& drive) {
    drainMainQueue();
    AssistantModel::Services services{search, data.history, {}, data.clock, {}};
    services.hub = &data.hub;
    services.attachments = pipeline;
    services.popSubmittedFiles = [&] { return std::exchange(batch, {}); };
    AssistantView view({std::move(services), opener, [](const std::string&) {}});
    view.resize(720, view.height());
    view.show();
    drainMainQueue();
    QApplication::processEvents();
    drive(view);
    drainMainQueue();
    QApplication::processEvents();
    const QString file =
        folder + "/assistant-" + QString::fromStdString(state) + "-" + name + ".png";
    const QImage picture = view.grab().toImage();
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    test::expectReadableText(view, picture, file.toStdString());
  };
  shoot("history", [](AssistantView& view) {
    view.model().toggleChangelogShelf();  // opened by itself: out of the way
    view.historyButton()->click();
  });
  // Nothing to drive: the shelf opens by itself on the modified tab.
  shoot("recent-modified", [](AssistantView&) {});
  shoot("recent-opened",
        [](AssistantView& view) { view.changelogView()->openedButton()->click(); });
  shoot("suggestions", [&](AssistantView& view) {
    QTest::keyClicks(view.queryField(), "plan");
    data.clock->advance(AssistantModel::kDebounceSeconds);
    view.model().deliverDueText();
    std::vector<SearchResult> list;
    const char* titles[] = {"Quarterly plan.docx", "Plan review notes", "Launch plan",
                            "Hiring plan 2024", "Plan archive"};
    for (int i = 0; i < 5; ++i) {
      // The factor spreads the results over 1, 5, 9, 13 and 17 days, so the rows show different
      // ages.
      auto r = test::makeResult(titles[i], "https://plan.example/" + std::to_string(i),
                                kNow - 86400.0 * (i * 4 + 1));
      // The first and third rows get icons of their own, one custom and one from the system; the
      // others keep what makeResult gave them.
      if (i == 0) r.displayIcon = SearchResultDisplayIcon::custom("google_drive_logo");
      if (i == 2) r.displayIcon = SearchResultDisplayIcon::system("calendar");
      list.push_back(r);
    }
    // The answer belongs to the newest request; the drain that shoot makes after this step brings
    // it to the shelf.
    search->suggestions.back().second(list);
  });
  shoot("attachment-status", [&](AssistantView& view) {
    batch = {"file:///home/ana/Documents/Quarterly%20plan.pdf", "file:///home/ana/notes.md"};
    view.model().submitRealtimeQuery();
    // Progress is reported for the first file and the run is not completed, which holds the shelf
    // in its working state for the picture.
    pipeline->runs.back().progress("file:///home/ana/Documents/Quarterly%20plan.pdf");
  });
  {
    // The registry is built on the settings and the analytics, so they are declared before it and
    // outlive it; the views that point to the registry live only inside notice.
    UserData settings(data.dir / "settings.json");
    Analytics analytics(settings, data.clock, [](AnalyticsEvent) {});
    ServiceRegistry registry(settings, data.hub, analytics);
    // Like shoot, but with the account registry and without attachments. Nothing is driven; the
    // check runs after the picture is taken and gets both view and picture.
    auto notice = [&](const std::string& state, auto&& check) {
      drainMainQueue();
      AssistantModel::Services services{search, data.history, {}, data.clock};
      services.hub = &data.hub;
      services.registry = &registry;
      AssistantView view({std::move(services), opener, [](const std::string&) {}});
      view.resize(720, view.height());
      view.show();
      view.model().toggleChangelogShelf();  // only the notice
      drainMainQueue();
      QApplication::processEvents();
      const QString file =
          folder + "/assistant-notice-" + QString::fromStdString(state) + "-" + name + ".png";
      const QImage picture = view.grab().toImage();
      EXPECT_TRUE(picture.save(file));
      test::expectReadableText(view, picture, file.toStdString());
      check(view, picture);
    };
    // No account yet: the field takes no input and looks it, filled flat under the invitation,
    // where a field that takes input shows the window's gradient through.
    notice("invitation", [](AssistantView& view, const QImage& picture) {
      QLineEdit* field = view.queryField();
      EXPECT_FALSE(field->isEnabled());
      // Two points in the same column near the right end: one 4 pixels in at half height, the
      // other 3 pixels above the field. Both are mapped to the view, since the picture is of the
      // whole view.
      const QPoint inside = field->mapTo(&view, QPoint(field->width() - 4, field->height() / 2));
      const QPoint above = field->mapTo(&view, QPoint(field->width() - 4, -3));
      const QColor fill = picture.pixelColor(inside), window = picture.pixelColor(above);
      // Only the size of the difference counts, so the check holds whether the fill is lighter or
      // darker than the window, in either style. Lightness runs from 0 to 255, and a step of 6 or
      // less is taken as looking the same.
      EXPECT_GT(std::abs(fill.lightness() - window.lightness()), 6)
          << "the disabled field looks like the window: " << fill.name().toStdString() << " on "
          << window.name().toStdString();
    });
    Service pending;
    pending.id = Uuid::random();
    pending.serviceDisplayName = "ada.lovelace@mail.org";
    pending.serviceCode = 1;
    Service second = pending;
    // The copy needs its own id, or both accounts would be the same one to anything that looks
    // them up by id.
    second.id = Uuid::random();
    second.serviceDisplayName = "ada@work.example";
    // Saved before the view is built, so it starts out with accounts and its field takes input,
    // unlike in the invitation.
    registry.saveServices({pending, second});
    notice("indexing", [](AssistantView& view, const QImage&) {
      EXPECT_TRUE(view.queryField()->isEnabled());
    });
  }
  shoot("attachment-ready", [&](AssistantView& view) {
    batch = {"file:///home/ana/Documents/Quarterly%20plan.pdf", "file:///home/ana/notes.md"};
    view.model().submitRealtimeQuery();
    // Completing the run with its own list of files takes the shelf past the working state
    // pictured earlier.
    pipeline->runs.back().completion(pipeline->runs.back().urls, {});
  });
}

// The name ends each file name, as in assistant-history-light.png, so the pictures of the two
// styles do not overwrite each other.
TEST(ShelfScreenshots, Light) { screenshots(InterfaceStyle::Light, "light"); }
TEST(ShelfScreenshots, Dark) { screenshots(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
