// The Outlook calendar source against the imitation Graph: calendars and their event pages,
// the window of starts asked for, what an event leaves in the tables, and what a failing page
// keeps.
#include <gtest/gtest.h>

#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

// Start and end are set together or not at all: passing nullopt leaves both as FakeEvent has them.
// Each start is 09:00 on 20 June 2024, read in the given zone.
FakeEvent event(std::string id, std::optional<std::string> zone = "UTC") {
  FakeEvent e;
  e.id = std::move(id);
  e.body = "Sprint planning for the " + e.id + " release";
  if (zone) {
    e.start = std::make_pair(std::string("2024-06-20T09:00:00.0000000"), *zone);
    e.end = std::make_pair(std::string("2024-06-20T10:00:00.0000000"), *zone);
  }
  e.organizer = std::make_pair(std::string("Ann"), std::string("ann@contoso.com"));
  return e;
}

class OutlookCalendarCrawlTest : public MicrosoftCrawlFixture {};

TEST_F(OutlookCalendarCrawlTest, EveryCalendarIsListedOnceWithItsPages) {
  make();
  const Uuid id = link({2});
  // cal-1 comes twice in the listing, as a duplicate would. Its three events fill two pages, so
  // crawling it a second time would show as four requests below.
  graph.calendars = {{"cal-1", "Work", {event("e1"), event("e2"), event("e3")}},
                     {"cal-2", "Home", {event("e4", "Pacific Standard Time")}},
                     {"cal-1", "Work", {event("e1"), event("e2"), event("e3")}}};
  pass();
  EXPECT_EQ(eventIds(id), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
  EXPECT_EQ(server.requestsTo("/v1.0/me/calendars/cal-1/events").size(), 2u) << "two pages, once";
  for (const auto& e : eventIds(id)) EXPECT_EQ(status("MicrosoftCalendar", id, e), 2) << e;

  auto row = store->getMicrosoftCalendarEvent(id.toString(), "e1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->summary, "Planning");
  // The start is stored as Graph's text with the zone's name appended, not converted to a number.
  EXPECT_EQ(row->startTime, "2024-06-20T09:00:00.0000000 UTC");
  EXPECT_NEAR(row->modified, quillfern::test::utcSeconds(2024, 1, 15, 10, 23, 45), 1.0);
  // Calendar keywords only for a start that reads (UTC); another zone leaves it without one.
  EXPECT_EQ(
      column("SELECT id FROM CalendarEntryKeywords WHERE account = ? ORDER BY id", id.toString()),
      (std::vector<std::string>{"e1", "e2", "e3"}));
  // column hands back strings, so the number is cast to text here and parsed again for the
  // comparison.
  const auto start = column(
      "SELECT CAST(start AS TEXT) FROM CalendarEntryKeywords WHERE account = ? AND id = 'e1'",
      id.toString());
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(std::stod(start[0]), quillfern::test::utcSeconds(2024, 6, 20, 9, 0, 0));
}

TEST_F(OutlookCalendarCrawlTest, TheWindowReachesTheCrawlAgeBackAndAYearAhead) {
  make();
  link({2}, "ann@contoso.com", false);  // on its first pass
  graph.calendars = {{"cal-1", "Work", {}}};
  settings.setInt("maxCrawlAge", 12);
  pass();  // 2024-06-15 13:00 UTC: 15:00 in Berlin
  pass();
  const auto filters = graph.eventFilters();
  ASSERT_EQ(filters.size(), 2u);
  // With the first pass still open, the window goes back six months, from June 2024 to December
  // 2023, although the setting allows twelve.
  EXPECT_EQ(filters[0],
            "start/dateTime le '2025-06-15T15:00:00' and start/dateTime ge '2023-12-15T15:00:00'");
  // The next pass, an hour later, goes back the full twelve months. Both bounds move with the
  // clock, from 15:00 to 16:00.
  EXPECT_EQ(filters[1],
            "start/dateTime le '2025-06-15T16:00:00' and start/dateTime ge '2023-06-15T16:00:00'");
}

TEST_F(OutlookCalendarCrawlTest, UnchangedEventsStayAndVanishedOnesGoOnlyAfterACompletePass) {
  make();
  const Uuid id = link({2});
  graph.pageSize = 10;
  FakeEvent undated = event("e4");
  undated.lastModifiedDateTime = "";
  graph.calendars = {{"cal-1", "Work", {event("e1"), event("e2")}},
                     {"cal-2", "Home", {event("e3"), undated}}};
  // Row ids stand in for the rows themselves: the same ids after another pass mean the pieces were
  // left alone.
  const auto piecesOf = [&](const char* event) {
    return column(
        "SELECT id FROM Indexing WHERE account = ? AND metadata_id = '" + std::string(event) + "'",
        id.toString());
  };
  pass();
  const auto pieces = piecesOf("e1");
  const auto undatedPieces = piecesOf("e4");
  // Two empty lists would compare equal later, so both events must have pieces first.
  ASSERT_FALSE(pieces.empty());
  ASSERT_FALSE(undatedPieces.empty());
  pass();
  EXPECT_EQ(piecesOf("e1"), pieces)
      << "an unchanged event with seven fraction digits is not rewritten";
  EXPECT_EQ(piecesOf("e4"), undatedPieces) << "nor one that Graph sends without its time";

  // One calendar's page refused: nothing of the account goes.
  graph.calendars[0].events.pop_back();
  // cal-1 now answers in full without e2, while cal-2's only page fails. e2 must still stay,
  // because removal is decided for the account as a whole, not calendar by calendar.
  graph.fault("events:cal-2:0", GraphFault{429,
                                           R"({"error":{"code":"TooManyRequests"}})",
                                           "application/json",
                                           {{"Retry-After", "30"}}});
  pass();
  EXPECT_EQ(eventIds(id), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));

  graph.clearFaults();
  pass();
  // With both calendars read, e2 is the only stored event missing from the listing. Its pieces go
  // with its row.
  EXPECT_EQ(eventIds(id), (std::vector<std::string>{"e1", "e3", "e4"}));
  EXPECT_TRUE(piecesOf("e2").empty());
}

}  // namespace
}  // namespace quillfern::microsoft::test
