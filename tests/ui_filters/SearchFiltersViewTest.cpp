// The filter shelf in the assistant window, typed into and clicked as a person would, offscreen;
// the screenshots save the shelf set into the build folder, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdlib>

#include "runtime/MainQueue.h"
#include "tests/fixtures/ContrastRatio.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/SearchFiltersView.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

using DateFilter = SearchFiltersModel::DateFilter;

const char* zone() {
  const char* tz = std::getenv("TZ");
  return tz && *tz ? tz : "UTC";
}

const QDate kToday(2026, 6, 15);

// Kept apart from the GoogleTest fixture so that the screenshots can build the same window at a
// moment of their own choosing, after the style is set. The temporary folder is declared first and
// so is removed last, after the history that uses a database in it.
struct ViewParts {
  test::TempDir dir;
  test::IcuDefaults icu{"en_US", zone()};
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(test::utcSeconds(2026, 6, 15, 12));
  ScopedClock pinned{clock};
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(*SqlStore::open(dir / "main.sqlite"), nullptr,
                                                   clock);
  std::unique_ptr<AssistantView> view;

  // Tasks left on the main queue by an earlier test are run before the window exists, so they
  // cannot reach it.
  ViewParts() {
    drainMainQueue();
    view = std::make_unique<AssistantView>(
        AssistantView::Options{{search, history, {}, clock, {}},
                               std::make_shared<test::RecordingOpener>(),
                               [](const std::string&) {}});
    view->resize(720, view->height());
    view->show();
    // Qt reports a focus widget only for an active window, and the first test checks which field
    // has the focus once the shelf opens.
    QApplication::setActiveWindow(view.get());
    settle();
  }
  // The window goes first, while the clock, the history and the search it was given are still
  // alive. Tasks it left on the queue then run without it.
  ~ViewParts() {
    view.reset();
    drainMainQueue();
  }
  // The queue is drained before Qt's events are handled, so that repaints, layouts and deletions
  // caused by those tasks are done when this returns.
  static void settle() {
    drainMainQueue();
    QApplication::processEvents();
  }
  // The keys are added to whatever the field already holds, and the button is a toggle, so this
  // expects a closed shelf. Callers check the result for null before they use it.
  SearchFiltersView* open(const QString& query) {
    QTest::keyClicks(view->queryField(), query);
    QTest::mouseClick(view->filterButton(), Qt::LeftButton);
    settle();
    return view->filtersView();
  }
  QString query() const { return view->queryField()->text(); }
};

// One window per test: the parts are built with the fixture object and torn down with it, so no
// SetUp is needed.
struct FilterShelfWidget : ::testing::Test, ViewParts {};

// Clicks eight pixels in from the left edge at half height, not in the middle as QTest does by
// default. A toggle stretched wider than its label may have nothing to click at its centre.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }

// One shelf goes through a chain of edits, and each expected text builds on the one before. Moving
// a step changes every later expectation.
TEST_F(FilterShelfWidget, EditsRewriteTheQueryField) {
  auto* shelf = open("budget");
  ASSERT_NE(shelf, nullptr);
  // As tall as what it holds, which is less than the most a shelf takes.
  EXPECT_EQ(shelf->height(), shelf->sizeHint().height());
  EXPECT_LT(shelf->height(), 200);
  EXPECT_EQ(shelf->heading()->text(), "Filter results by:");
  EXPECT_EQ(QApplication::focusWidget(), shelf->senderField());
  ASSERT_EQ(shelf->typeToggles().size(), 4u);
  for (auto* toggle : shelf->typeToggles()) EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(shelf->datePicker(DateFilter::olderThan)->isEnabled());

  // The quote is dropped from the field as well as from the token, so the field always shows what
  // the query holds.
  QTest::keyClicks(shelf->senderField(), R"(A"da)");
  EXPECT_EQ(shelf->senderField()->text(), "Ada");
  EXPECT_EQ(query(), R"(from:"Ada" budget)");

  click(shelf->typeToggles()[1]);
  EXPECT_FALSE(shelf->typeToggles()[1]->isChecked());
  EXPECT_EQ(query(), R"(from:"Ada" type:"file,message,event" budget)");

  // Switching on enables the picker and starts it at today. The end token is compared only after a
  // day has been picked.
  click(shelf->dateSwitch(DateFilter::olderThan));
  auto* picker = shelf->datePicker(DateFilter::olderThan);
  EXPECT_TRUE(picker->isEnabled());
  EXPECT_EQ(picker->date(), kToday);
  picker->setDate(QDate(2024, 3, 5));  // as the calendar pop-up sets it
  EXPECT_EQ(query(), R"(from:"Ada" type:"file,message,event" end:"05 Mar 2024" budget)");
  // Ten more keys rewrite the query ten times. The picker must keep its day through all of them,
  // although each rewrite makes the controls read the query again.
  QTest::keyClicks(shelf->senderField(), " Lovelace!");
  EXPECT_EQ(picker->date(), QDate(2024, 3, 5));
  EXPECT_EQ(query(), R"(from:"Ada Lovelace!" type:"file,message,event" end:"05 Mar 2024" budget)");

  // The query field's own edits reach the controls.
  view->queryField()->clear();
  // The token arrives one key at a time, so the shelf meets unfinished text such as an open quote
  // on the way. Only the state after the last key is checked: the mail type alone, no sender and
  // no date.
  QTest::keyClicks(view->queryField(), R"(x type:"email")");
  settle();
  EXPECT_EQ(shelf->senderField()->text(), "");
  EXPECT_TRUE(shelf->typeToggles()[1]->isChecked());
  EXPECT_FALSE(shelf->typeToggles()[0]->isChecked());
  EXPECT_FALSE(shelf->dateSwitch(DateFilter::olderThan)->isChecked());

  // This click closes the shelf, so the local pointer must not be used any more. The checks below
  // ask the window for its current shelf instead.
  QTest::mouseClick(view->filterButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(view->filtersView(), nullptr);
  EXPECT_EQ(view->model().filters(), nullptr);
  // Opened again, a new shelf reads the query afresh.
  QTest::mouseClick(view->filterButton(), Qt::LeftButton);
  settle();
  ASSERT_NE(view->filtersView(), nullptr);
  EXPECT_EQ(view->filtersView()->model(), view->model().filters());
  EXPECT_TRUE(view->filtersView()->typeToggles()[1]->isChecked());
  EXPECT_FALSE(view->filtersView()->typeToggles()[2]->isChecked());
}

// The model's date and the picker's date part ways here: the token says 2030 while the picker can
// show no later day than today. Holding the picker back must not count as an edit, or the typed
// token would be overwritten.
TEST_F(FilterShelfWidget, PickersStopAtTodayAndALaterDateKeepsItsToken) {
  auto* shelf = open("");
  ASSERT_NE(shelf, nullptr);
  QTest::keyClicks(view->queryField(), R"(x end:"01 Jan 2030")");
  settle();
  auto* picker = shelf->datePicker(DateFilter::olderThan);
  EXPECT_TRUE(shelf->dateSwitch(DateFilter::olderThan)->isChecked());
  EXPECT_EQ(picker->maximumDate(), kToday);
  EXPECT_EQ(picker->date(), kToday);
  EXPECT_EQ(query(), R"(x end:"01 Jan 2030")");
  // A day past the maximum is held at today, which the picker already shows, so the query has
  // nothing new to take over.
  picker->setDate(QDate(2027, 1, 1));
  EXPECT_EQ(picker->date(), kToday);
  // The sender edit rewrites every token and moves them to the front. The end date comes out as
  // 2030, which shows that it is taken from the query's own date and not from the picker.
  QTest::keyClicks(shelf->senderField(), "Bo");
  EXPECT_EQ(query(), R"(from:"Bo" end:"01 Jan 2030" x)");
  EXPECT_EQ(shelf->datePicker(DateFilter::newerThan)->maximumDate(), kToday);
}

// One process per style: the style is read once per process.
void screenshots(InterfaceStyle style, const char* name) {
  // Has to come before any window is built, since the first widget to ask for the style would
  // settle it for the process. The skip returns from this helper, so nothing is drawn in the wrong
  // style.
  if (!installInterfaceStyleReader([style] { return style; }))
    GTEST_SKIP() << "the style of this process was read already";
  const char* bin = std::getenv("QUILLFERN_TEST_BIN");
  const QString folder = QString(bin ? bin : ".") + "/../screenshots";
  QDir().mkpath(folder);
  // A local object and not a fixture base, because a fixture would have built the window before
  // the style was installed.
  ViewParts parts;
  auto* shelf = parts.open("quarterly budget");
  ASSERT_NE(shelf, nullptr);
  QTest::keyClicks(shelf->senderField(), "Ada Lovelace");
  click(shelf->typeToggles()[2]);
  click(shelf->dateSwitch(DateFilter::olderThan));
  shelf->datePicker(DateFilter::olderThan)->setDate(QDate(2024, 3, 5));
  click(shelf->dateSwitch(DateFilter::newerThan));
  ViewParts::settle();
  const QString file = folder + "/assistant-filters-" + name + ".png";
  // The saved file and both contrast checks use this one picture, so what is measured is what can
  // be looked at afterwards.
  const QImage picture = parts.view->grab().toImage();
  EXPECT_TRUE(picture.save(file)) << file.toStdString();
  test::expectReadableText(*parts.view, picture, file.toStdString());
  // The heading reads on its background as the contrast table wants text to.
  QLabel* heading = shelf->heading();
  // The heading's place is translated into the window's coordinates because the picture shows the
  // whole window. The background is sampled just inside the heading's corner.
  const QRect area(heading->mapTo(parts.view.get(), QPoint(0, 0)), heading->size());
  const QColor background = picture.pixelColor(area.topLeft() + QPoint(2, 1));
  EXPECT_GE(test::inkContrast(picture, area, background), 4.5);
}

TEST(FilterShelfScreenshots, Light) { screenshots(InterfaceStyle::Light, "light"); }
TEST(FilterShelfScreenshots, Dark) { screenshots(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
