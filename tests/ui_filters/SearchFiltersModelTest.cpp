// The filter shelf over the real host model: what each edit makes of the query, and what the
// query makes of the controls. The program runs once per time zone (TZ, which Qt and the C
// library follow; ICU is pinned to the same zone), and every case must hold in each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>

#include "core/CrawlAgeWindow.h"
#include "runtime/MainQueue.h"
#include "runtime/UserData.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"
#include "ui/assistant/AssistantModel.h"

namespace quillfern {
namespace {

using DateFilter = SearchFiltersModel::DateFilter;
using test::utcSeconds;

// An unset or empty TZ counts as UTC, so the fixture never hands ICU an empty zone name. The same
// string later tells the Tokyo run from the others.
const char* zone() {
  const char* tz = std::getenv("TZ");
  return tz && *tz ? tz : "UTC";
}

// 2026-06-15 12:00 UTC: the same calendar day in all three zones.
const double kNow = utcSeconds(2026, 6, 15, 12);
constexpr CalendarDay kToday{2026, 6, 15};

// Members are built in the order they are declared, so the locale, the zone and the pinned clock
// are in place before the host model exists. They go in the reverse order, the host before the
// clock it reads.
struct FilterShelf : ::testing::Test {
  std::unique_ptr<test::IcuDefaults> icu = std::make_unique<test::IcuDefaults>("en_US", zone());
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  ScopedClock pinned{clock};
  // The host gets the same clock object the fixture holds, so setting that clock in a test also
  // moves the time an open shelf sees.
  AssistantModel host{{nullptr, nullptr, {}, clock, {}}};
  std::vector<std::string> texts;  // every query text the host held, in turn

  void SetUp() override {
    drainMainQueue();
    host.setOnChanged([this] {
      if (texts.empty() || texts.back() != host.inputQuery()) texts.push_back(host.inputQuery());
    });
  }
  void TearDown() override { drainMainQueue(); }

  // Expects the shelf to be closed, because the toggle would otherwise close it and the assertion
  // would fail. The query is set first, so the new shelf starts from it. A failed assertion leaves
  // only this helper, not the test that called it.
  void open(const std::string& query) {
    host.setInputQuery(query);
    host.toggleFilterShelf();
    ASSERT_NE(host.filters(), nullptr);
    texts.clear();
  }
  // Valid only while the shelf is open: the host returns null once it is closed, so a test must
  // not hold this reference across a toggle.
  SearchFiltersModel& shelf() { return *host.filters(); }
  const std::string& query() { return host.inputQuery(); }
  std::set<int> ticked() { return shelf().selectedSearchTypes(); }
};

const std::set<int> kAll = {0, 1, 2, 3};

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. That is why the unnamed namespace is closed above it and opened again below.
void PrintTo(const CalendarDay& day, std::ostream* out) {
  *out << day.year << '-' << day.month << '-' << day.day;
}

namespace {

// Each row opens a shelf on one query, makes one edit through the shelf and compares the text the
// host then holds. The ticks are read afterwards, so a token that was written but read back
// differently would show up as a changed set.
TEST_F(FilterShelf, EditsRewriteTheTokensAndReadBackUnchanged) {
  const struct Case {
    const char* name;
    std::string before;
    std::function<void(SearchFiltersModel&)> edit;
    std::string after;
    // Rows that leave this out also check that an edit of the sender or a date leaves all four
    // types ticked.
    std::set<int> types = kAll;
  } kCases[] = {
      {"sender", "budget", [](auto& s) { s.setSenderName("Ada"); }, R"(from:"Ada" budget)"},
      {"sender kept as typed, blanks too", "budget", [](auto& s) { s.setSenderName(" Ada Lee "); },
       R"(from:" Ada Lee " budget)"},
      {"a typed quote stays out of the token", "budget",
       [](auto& s) { s.setSenderName(R"(A"da)"); }, R"(from:"Ada" budget)"},
      {"sender emptied", R"(from:"Ada" budget)", [](auto& s) { s.setSenderName(""); }, "budget"},
      {"case alone is no change", R"(from:"ADA" budget)", [](auto& s) { s.setSenderName("ada"); },
       R"(from:"ADA" budget)"},
      {"unticking Mails",
       "budget",
       [](auto& s) { s.setSearchTypeSelected(1, false); },
       R"(type:"file,message,event" budget)",
       {0, 2, 3}},
      {"re-ticking Mails", "budget",
       [](auto& s) {
         // Four ticks are written as no type token at all, so unticking and ticking again must end
         // at the plain text and not at a token that lists every type.
         s.setSearchTypeSelected(1, false);
         s.setSearchTypeSelected(1, true);
       },
       "budget"},
      {"unquoted tokens move behind", "from:ada budget", [](auto& s) { s.setSenderName("Bo"); },
       R"(from:"Bo" from:ada budget)"},
      {"tokens go to the front in order",
       R"(q end:"2 Feb 2024" type:"mail" from:"Bo")",
       [](auto& s) { s.setDateFilterEnabled(DateFilter::newerThan, true); },
       R"(from:"Bo" type:"mail" begin:"15 Jun 2021" end:"02 Feb 2024" q)",
       {1}},
      {"older than", "budget",
       [](auto& s) {
         // The switch comes first because a date set while it is off leaves the query alone, as
         // the last row shows.
         s.setDateFilterEnabled(DateFilter::olderThan, true);
         s.setDate(DateFilter::olderThan, {2024, 3, 5});
       },
       R"(end:"05 Mar 2024" budget)"},
      {"newer than", "budget",
       [](auto& s) {
         // Switching on already writes the default day, 15 Jun 2021 at this clock. The date set
         // next has to replace that token, not add a second one.
         s.setDateFilterEnabled(DateFilter::newerThan, true);
         s.setDate(DateFilter::newerThan, {2024, 3, 5});
       },
       R"(begin:"05 Mar 2024" budget)"},
      {"a date while its switch is off writes nothing", "budget",
       [](auto& s) {
         s.setDate(DateFilter::olderThan, {2024, 3, 5});
       },
       "budget"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    open(c.before);
    c.edit(shelf());
    EXPECT_EQ(query(), c.after);
    EXPECT_EQ(ticked(), c.types);
    host.toggleFilterShelf();  // closed: the next case opens a new shelf
  }
}

// With nothing ticked the shelf writes an empty type token, and reading that token back ticks
// everything. The query therefore ends where it began, after five changes of the ticks for four
// edits.
TEST_F(FilterShelf, TheLastUntickedTypeWritesAnEmptyTokenThenAllTickAgain) {
  open("budget");
  // Each change of the ticks, with the query it met.
  std::vector<std::pair<std::set<int>, std::string>> seen;
  // The listener runs after the ticks change but before the query is rewritten, so each pair holds
  // the new ticks beside the text of the step before. Unticking type 0 is seen as {1, 2, 3} with
  // "budget" still in place.
  shelf().setOnChanged([&] { seen.emplace_back(ticked(), query()); });
  for (int type : {0, 1, 2, 3}) shelf().setSearchTypeSelected(type, false);
  const std::vector<std::pair<std::set<int>, std::string>> expected = {
      {{1, 2, 3}, "budget"},
      {{2, 3}, R"(type:"mail,message,event" budget)"},
      {{3}, R"(type:"message,event" budget)"},
      {{}, R"(type:"event" budget)"},
      {kAll, R"(type:"" budget)"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(query(), "budget");
}

// The shelf is opened on an empty query and the text is set afterwards. The order matters: opening
// on a text with a begin token would replace its date with the default, and the newer-than rows
// would then read another day.
TEST_F(FilterShelf, TypedQueriesSetTheControls) {
  const struct {
    const char* name;
    std::string typed;
    std::set<int> types;
    std::string sender;
    // An empty value means the switch must be off. A month or a year spans its whole length: "Feb
    // 2024" begins on the 1st and ends on the 29th, and "2024" as an end is 31 December.
    std::optional<CalendarDay> newer, older;
  } kCases[] = {
      {"message", R"(budget type:"message")", {2}, "", {}, {}},
      {"email", R"(budget type:"email")", {1}, "", {}, {}},
      {"unknown type ticks none", R"(budget type:"memo")", {}, "", {}, {}},
      {"sender keeps its case", R"(from:"Ada Lee" x)", kAll, "Ada Lee", {}, {}},
      {"older than a day is that day",
       R"(end:"05 Mar 2024" x)",
       kAll,
       "",
       {},
       CalendarDay{2024, 3, 5}},
      {"newer than a day", R"(begin:"5 March 2024" x)", kAll, "", CalendarDay{2024, 3, 5}, {}},
      {"a month", R"(begin:"Feb 2024" end:"Feb 2024" x)", kAll, "", CalendarDay{2024, 2, 1},
       CalendarDay{2024, 2, 29}},
      {"a year", R"(end:"2024" x)", kAll, "", {}, CalendarDay{2024, 12, 31}},
      // In Los Angeles the day after this one is an hour short.
      {"the day summer time starts",
       R"(end:"10 Mar 2024" x)",
       kAll,
       "",
       {},
       CalendarDay{2024, 3, 10}},
      {"a later date keeps its day",
       R"(end:"01 Jan 2030" x)",
       kAll,
       "",
       {},
       CalendarDay{2030, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    open("");
    host.setInputQuery(c.typed);
    EXPECT_EQ(ticked(), c.types);
    EXPECT_EQ(shelf().senderName(), c.sender);
    EXPECT_EQ(shelf().isDateFilterEnabled(DateFilter::newerThan), c.newer.has_value());
    // The date is compared only where one is expected, because a picker whose switch is off still
    // holds a default day.
    if (c.newer) {
      EXPECT_EQ(shelf().date(DateFilter::newerThan), *c.newer);
    }
    EXPECT_EQ(shelf().isDateFilterEnabled(DateFilter::olderThan), c.older.has_value());
    if (c.older) {
      EXPECT_EQ(shelf().date(DateFilter::olderThan), *c.older);
    }
    // What the user typed is what the shelf would write: the text stays as typed.
    EXPECT_EQ(query(), c.typed);
    host.toggleFilterShelf();
  }
}

// Every added letter rewrites all tokens, so the date is written as text and read back ten times.
// A slip of one day per round, from an end day counted wrongly or a zone shift, would add up here
// where a single edit might hide it.
TEST_F(FilterShelf, DatesSurviveRewrites) {
  for (auto filter : {DateFilter::olderThan, DateFilter::newerThan}) {
    SCOPED_TRACE(filter == DateFilter::olderThan ? "older" : "newer");
    const std::string key = filter == DateFilter::olderThan ? "end" : "begin";
    open("budget");
    shelf().setDateFilterEnabled(filter, true);
    shelf().setDate(filter, {2024, 3, 5});
    std::string name;
    for (char c : std::string("Ada Lovela")) {
      name += c;
      shelf().setSenderName(name);
      EXPECT_EQ(shelf().date(filter), (CalendarDay{2024, 3, 5}));
    }
    EXPECT_EQ(query(), "from:\"Ada Lovela\" " + key + ":\"05 Mar 2024\" budget");
    host.toggleFilterShelf();
  }
}

// Opening replaces the day in an existing begin token, here 5 March 2024, with the default. A
// query without such a token stays as it is, and the default is then held only by the picker.
TEST_F(FilterShelf, OpeningPutsTheDefaultIntoABeginToken) {
  // Five years back, 15 June 2021, unless the crawls reach less far.
  open(R"(begin:"05 Mar 2024" x)");
  EXPECT_EQ(query(), R"(begin:"15 Jun 2021" x)");
  EXPECT_TRUE(shelf().isDateFilterEnabled(DateFilter::newerThan));
  host.toggleFilterShelf();

  open("x");
  EXPECT_EQ(query(), "x");
  // Both pickers have a day ready while their switches are off: five years back for newer than,
  // today for older than.
  EXPECT_EQ(shelf().date(DateFilter::newerThan), (CalendarDay{2021, 6, 15}));
  EXPECT_EQ(shelf().date(DateFilter::olderThan), kToday);

  test::TempDir dir;
  UserData settings(dir / "settings.json");
  // The later of the two limits wins. Twelve months before 15 June 2026 is 15 June 2025, which is
  // nearer than the five-year default of 2021.
  settings.setInt("maxCrawlAge", 12);
  std::vector<std::string> written;
  // Built without the host, so that the crawl limit can be supplied. The callbacks capture the
  // settings and the list by reference, so both are declared before the model and outlive it.
  SearchFiltersModel nearer(R"(begin:"05 Mar 2024" x)",
                            {[&](const std::string& text) { written.push_back(text); }, clock,
                             [&] { return crawlCutoffTimestamp(false, settings); }});
  nearer.appear();
  // Comparing the whole list also checks that opening writes exactly once.
  EXPECT_EQ(written, std::vector<std::string>{R"(begin:"15 Jun 2025" x)"});
}

// The shelf stays open while the clock moves, so today must be worked out from the clock at each
// call and not kept from the opening.
TEST_F(FilterShelf, TheLatestPickerDayIsToday) {
  open("x");
  EXPECT_EQ(shelf().today(), kToday);
  // 23:30 UTC is 08:30 on the 16th in Tokyo, nine hours ahead, but 16:30 on the 15th in Los
  // Angeles, seven hours behind in June.
  clock->set(utcSeconds(2026, 6, 15, 23, 30));
  // Past midnight east of UTC, still the 15th west of it.
  const CalendarDay expected =
      std::string(zone()) == "Asia/Tokyo" ? CalendarDay{2026, 6, 16} : kToday;
  EXPECT_EQ(shelf().today(), expected);
}

// The tokens use English month names whatever the user's locale is. Each round both reads a typed
// date and writes new ones under a foreign default, so a formatter or parser that followed the
// locale would fail on "Mar" or "Jan".
TEST_F(FilterShelf, EnglishDatesReadInOtherLocales) {
  for (const char* locale : {"de_DE", "fr_FR", "ja_JP"}) {
    SCOPED_TRACE(locale);
    test::IcuDefaults user(locale, zone());
    open(R"(end:"05 Mar 2024" type:"mail" x)");
    EXPECT_TRUE(shelf().isDateFilterEnabled(DateFilter::olderThan));
    EXPECT_EQ(shelf().date(DateFilter::olderThan), (CalendarDay{2024, 3, 5}));
    // The sender edit rewrites the end token as well, so that date has to pass from English text
    // to a day and back.
    shelf().setSenderName("Bo");
    shelf().setDateFilterEnabled(DateFilter::newerThan, true);
    shelf().setDate(DateFilter::newerThan, {2024, 1, 2});
    EXPECT_EQ(query(), R"(from:"Bo" type:"mail" begin:"02 Jan 2024" end:"05 Mar 2024" x)");
    EXPECT_TRUE(shelf().isDateFilterEnabled(DateFilter::newerThan));
    EXPECT_TRUE(shelf().isDateFilterEnabled(DateFilter::olderThan));
    host.toggleFilterShelf();
  }
}

// The text is put back to "budget" while no shelf is open, so only state left over from the first
// shelf could keep type 0 unticked in the second.
TEST_F(FilterShelf, ClosingDropsTheShelfAndItsState) {
  open("budget");
  shelf().setSearchTypeSelected(0, false);
  host.toggleFilterShelf();
  EXPECT_EQ(host.filters(), nullptr);
  host.setInputQuery("budget");  // no shelf reads it
  EXPECT_EQ(query(), "budget");
  host.toggleFilterShelf();
  EXPECT_EQ(ticked(), kAll);
}

}  // namespace
}  // namespace quillfern
