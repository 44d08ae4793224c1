/*
 * Checks the functions that turn a question and its search results into plain layout values, and
 * those that act on a click, without creating a widget. question() builds the input; the layout
 * functions decide from its status, answer and number of results what a row shows, and
 * cleanExcerpt() prepares the text under a detailed result. Most tests run a table of named cases
 * through one loop, with SCOPED_TRACE naming the case that failed. Clicks go to a recording opener
 * and to callbacks, so a test can compare what was opened with what was counted.
 */
#include <gtest/gtest.h>

#include "runtime/Clock.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/CleanExcerpt.h"
#include "ui/assistant/ResultLayouts.h"

namespace quillfern {
namespace {

using test::makeResult;

// An absent answer leaves the summary unset, while an empty string creates a summary with no text;
// the pending case relies on that difference.
SingleQuery question(std::optional<QueryStatus> status, std::size_t results,
                     std::optional<std::string> answer = std::nullopt) {
  SingleQuery q;
  q.id = Uuid::random();
  q.query = "**what** is due";
  q.status = status;
  // Set for every status, so a case that expects no status text proves the layout left the message
  // out.
  q.statusMessage = "msg";
  // Titles follow the position, r0, r1 and so on, so a test can tell which result landed in which
  // row.
  for (std::size_t i = 0; i < results; ++i)
    q.searchResults.push_back(
        makeResult("r" + std::to_string(i), "https://x.example/" + std::to_string(i)));
  if (answer) q.summary = SummaryResult{Uuid::random(), *answer, {}};
  return q;
}

// A missing status behaves as ready. Copy needs a finished answer, stop shows only while
// streaming, and progress covers loading and pending. Results alone do not decide the body: with
// two results and no answer, loading gives the summary body, failed gives the results and aborted
// gives none.
TEST(QuestionRow, PerStatus) {
  using B = QuestionRowLayout::Body;
  const struct {
    const char* name;
    SingleQuery q;
    // The table fills these by position, so their order must match the three booleans in each
    // case.
    bool copy, stop, progress;
    std::optional<std::string> status;
    B body;
  } kCases[] = {
      {"no status is ready", question(std::nullopt, 1, "a"), true, false, false, {}, B::summary},
      {"ready without answer",
       question(QueryStatus::ready, 1),
       false,
       false,
       false,
       {},
       B::results},
      {"loading, no results", question(QueryStatus::loading, 0), false, false, true, "msg",
       B::none},
      {"loading with results", question(QueryStatus::loading, 2), false, false, true, "msg",
       B::summary},
      {"pending", question(QueryStatus::summaryPending, 2, ""), false, false, true, "msg",
       B::summary},
      {"streaming",
       question(QueryStatus::summaryStreaming, 2, "part"),
       false,
       true,
       false,
       {},
       B::summary},
      {"aborted", question(QueryStatus::aborted, 2), false, false, false, "msg", B::none},
      {"failed", question(QueryStatus::failed, 0), false, false, false, "msg", B::none},
      {"no answer over results", question(QueryStatus::failed, 2), false, false, false, "msg",
       B::results},
      {"no results", question(QueryStatus::noResults, 0), false, false, false, "msg", B::none},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto row = layoutQuestionRow(c.q);
    EXPECT_FALSE(row.empty);
    EXPECT_EQ(row.questionText, "**what** is due");
    EXPECT_EQ(row.showCopy, c.copy);
    EXPECT_EQ(row.stopVisible, c.stop);
    EXPECT_EQ(row.showProgress, c.progress);
    EXPECT_EQ(row.statusText, c.status);
    EXPECT_EQ(row.body, c.body);
  }
  // A follow-up question yields an empty row even though this one has two results and an answer.
  const auto followup = layoutQuestionRow(question(QueryStatus::followupQuestion, 2, "a"));
  EXPECT_TRUE(followup.empty);
  EXPECT_EQ(followup.questionText, "");
  EXPECT_EQ(followup.body, B::none);
  // Copying hands over the answer with its Markdown marks intact, and an empty string when there
  // is no answer.
  EXPECT_EQ(copyText(question(QueryStatus::ready, 0, "- **raw** _md_")), "- **raw** _md_");
  EXPECT_EQ(copyText(question(QueryStatus::ready, 0)), "");
}

TEST(ResultList, LayoutByCount) {
  // Up to two results all get a detailed row, and no panel is made.
  for (std::size_t n : {0u, 1u, 2u}) {
    SCOPED_TRACE(n);
    const auto layout = layoutSearchResults(question(QueryStatus::ready, n));
    EXPECT_EQ(layout.detailed.size(), n);
    EXPECT_FALSE(layout.more);
  }
  // Four results split into two detailed rows, r0 and r1, and a panel holding r2 and r3.
  const auto three = layoutSearchResults(question(QueryStatus::ready, 4));
  ASSERT_EQ(three.detailed.size(), 2u);
  ASSERT_TRUE(three.more);
  EXPECT_EQ(three.more->heading, "More results");
  ASSERT_EQ(three.more->rows.size(), 2u);
  // The index counts from the start of the whole result list, not of the panel, so the panel's
  // first row is 2.
  EXPECT_EQ(three.more->rows[0].idx, 2u);
  EXPECT_EQ(three.more->rows[0].result.title, "r2");
  EXPECT_EQ(three.more->rows[1].idx, 3u);
  EXPECT_EQ(ResultPanelLayout::kMaxHeight, 800);

  // Under an answer the results are not split: all three become source rows, numbered from 0.
  const auto summary = layoutSummary(question(QueryStatus::ready, 3, "* item\n**bold**"));
  EXPECT_EQ(summary.answerText, "* item\n**bold**");
  ASSERT_TRUE(summary.sources);
  EXPECT_EQ(summary.sources->heading, "Sources");
  ASSERT_EQ(summary.sources->rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(summary.sources->rows[i].idx, i);
    EXPECT_EQ(summary.sources->rows[i].resultType, SingleResultSource::searchResults);
  }
  EXPECT_FALSE(layoutSummary(question(QueryStatus::ready, 0, "a")).sources);
}

// An https address is dropped together with parentheses that held nothing else, while the blanks
// around it stay, which is why some outputs have two in a row. Plain http is left alone, and so is
// https with a single character after the slashes.
TEST(CleanExcerpt, Cases) {
  const std::string x800(800, 'x');
  // One character over the limit. The dots count towards it: 797 kept characters plus 3 make 800.
  const std::string x801(801, 'x');
  const struct {
    const char* name;
    std::string in, out;
  } kCases[] = {
      {"800 kept", x800, x800},
      {"801 cut", x801, std::string(797, 'x') + "..."},
      {"parenthesised address leaves no bracket", "(https://example.org/a)", ""},
      {"parenthesised address in a sentence", "the plan (https://example.org/a). Next",
       "the plan . Next"},
      {"words before the address keep their brackets", "(see https://example.org/a)",
       "(see )"},
      {"Markdown link keeps its words", "read [the plan](https://example.org/a) now",
       "read [the plan] now"},
      {"brackets of the address itself go with it", "w https://example.org/A_(b) z", "w  z"},
      {"a closer that opened inside the address", "x (https://example.org/A_(b)) y", "x  y"},
      {"blanks inside parentheses", "( https://example.org/a )", ""},
      {"question mark takes the next word", "see https://example.org/a? please now", "see  now"},
      {"one character after slashes kept", "a https://b c", "a https://b c"},
      {"http stays", "x http://example.org y", "x http://example.org y"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanExcerpt(c.in, 800), c.out);
  }
  // A family emoji of seven code points counts as one character.
  const std::string emoji =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  EXPECT_EQ(graphemeCount(emoji), 1u);
  // The limit counts graphemes, not bytes: 1 emoji and 799 letters make 800 and stay whole, though
  // they take 817 bytes. One more letter below makes 801, so 796 letters and three dots follow the
  // emoji.
  EXPECT_EQ(cleanExcerpt(emoji + std::string(799, 'a'), 800), emoji + std::string(799, 'a'));
  EXPECT_EQ(cleanExcerpt(emoji + std::string(800, 'a'), 800),
            emoji + std::string(796, 'a') + "...");

  // The line shows when the stored excerpt has a character, even if cleaning empties it.
  SingleQuery q = question(QueryStatus::ready, 0);
  // question() added no results here, so these two become detailed[0] and detailed[1].
  q.searchResults.push_back(makeResult("t", "https://t.example", 0, "( https://example.org/a )"));
  q.searchResults.push_back(makeResult("u", "https://u.example", 0, ""));
  const auto layout = layoutSearchResults(q);
  ASSERT_TRUE(layout.detailed[0].excerpt);
  EXPECT_EQ(*layout.detailed[0].excerpt, "");
  EXPECT_FALSE(layout.detailed[1].excerpt);
}

TEST(ResultRow, IconsAndDates) {
  // Date labels are relative to the current time, so the clock is pinned; otherwise "Today" would
  // depend on when the test runs.
  ScopedClock pinned(std::make_shared<ManualClock>(1'700'000'000.0));
  auto plain = makeResult("a", "https://a.example", 1'700'000'000.0 + 100);
  auto row = layoutResultRow(0, plain, SingleResultSource::searchResults);
  EXPECT_TRUE(row.iconIsSymbol);
  EXPECT_EQ(row.iconName, "doc.fill");
  EXPECT_EQ(row.dateLabel, "");  // future
  // A modification time of zero means no date, so the label is empty rather than a day in 1970.
  plain.modified = 0;
  EXPECT_EQ(layoutResultRow(0, plain, SingleResultSource::searchResults).dateLabel, "");
  plain.modified = 1'700'000'000.0 - 60;
  EXPECT_EQ(layoutResultRow(0, plain, SingleResultSource::searchResults).dateLabel, "Today");
  // A custom icon is passed on by name and not as a symbol; a system icon, tried next, is a
  // symbol.
  plain.displayIcon = SearchResultDisplayIcon::custom("google_drive_logo");
  row = layoutResultRow(0, plain, SingleResultSource::searchResults);
  EXPECT_FALSE(row.iconIsSymbol);
  EXPECT_EQ(row.iconName, "google_drive_logo");
  plain.displayIcon = SearchResultDisplayIcon::system("calendar");
  row = layoutResultRow(0, plain, SingleResultSource::searchResults);
  EXPECT_TRUE(row.iconIsSymbol);
  EXPECT_EQ(row.iconName, "calendar");
}

// A file link is revealed, and a link with another scheme is opened. Either way the click is
// recorded once and the event carries the raw name of the list it came from. A link that is empty
// or not a URL does none of this, so failed clicks are not counted.
TEST(ResultRow, ClicksOpenRecordAndCountByList) {
  const struct {
    const char* name;
    std::string link;
    SingleResultSource source;
    // The expected calls, by position: links revealed, links opened, then event names. The escaped
    // %20 in the first case must reach the opener undecoded.
    std::vector<std::string> revealed, opened, events;
    std::size_t clicks;
  } kCases[] = {
      {"file revealed",
       "file:///home/u/a%20b.txt",
       SingleResultSource::searchResults,
       {"file:///home/u/a%20b.txt"},
       {},
       {"resultClick:search_results"},
       1},
      {"web opened",
       "https://drive.example/d/1",
       SingleResultSource::searchSuggestions,
       {},
       {"https://drive.example/d/1"},
       {"resultClick:search_suggestions"},
       1},
      {"app link opened",
       "slack://channel?id=1",
       SingleResultSource::recentlyModified,
       {},
       {"slack://channel?id=1"},
       {"resultClick:recently_modified"},
       1},
      {"empty link", "", SingleResultSource::recentlyClicked, {}, {}, {}, 0},
      {"not a URL", "has blanks in it", SingleResultSource::searchResults, {}, {}, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The opener, the log and the click list are new for each case, so the counts never add up
    // across the table.
    test::RecordingOpener opener;
    test::EventLog log;
    std::vector<SearchResult> clicks;
    const auto row = layoutResultRow(1, makeResult("t", c.link), c.source);
    openResultRow(
        row, opener,
        {[&](const SearchResult& r) { clicks.push_back(r); }, log.telemetry().trackResultClick});
    EXPECT_EQ(opener.revealed, c.revealed);
    EXPECT_EQ(opener.opened, c.opened);
    EXPECT_EQ(log.events, c.events);
    EXPECT_EQ(clicks.size(), c.clicks);
  }
  // A detailed row opens and records nothing.
  test::RecordingOpener opener;
  // This call takes only the layout and the opener, with no callbacks through which a click could
  // be recorded.
  DetailedResultLayout detailed;
  detailed.result = makeResult("t", "file:///tmp/x");
  EXPECT_TRUE(openDetailedResult(detailed, opener));
  EXPECT_EQ(opener.revealed, std::vector<std::string>{"file:///tmp/x"});
}

// Every value, unknown included, must survive the trip to its raw string and back.
TEST(SingleResultSource, RawValues) {
  for (auto s : {SingleResultSource::searchResults, SingleResultSource::searchSuggestions,
                 SingleResultSource::recentlyModified, SingleResultSource::recentlyClicked,
                 SingleResultSource::unknown})
    EXPECT_EQ(singleResultSourceFromRaw(rawValue(s)), s);
  // The round trip would pass with any spelling, so one string is checked literally; these names
  // also end up in the click events.
  EXPECT_EQ(rawValue(SingleResultSource::recentlyClicked), "recently_clicked");
  // Matching is case-sensitive, and an unrecognised string gives no value instead of falling back
  // to unknown.
  EXPECT_FALSE(singleResultSourceFromRaw("Search_Results"));
}

}  // namespace
}  // namespace quillfern
