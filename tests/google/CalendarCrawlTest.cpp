// The Calendar source against the imitation Calendar: the event text, the times and the
// window, the display names, and the upkeep of stored events across passes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/google/GoogleCrawlFixture.h"

namespace quillfern::google::test {
namespace {

using nlohmann::json;
using quillfern::test::utcSeconds;

// Checks the calendar part of the Google crawl at two levels: the provider's text, time and window
// functions called directly, and whole passes run against a fake server. For a pass, a test fills
// the calendars, links an account with source 3 and crawls, then reads back the stored rows,
// pieces and keyword rows. Later passes follow a change of events or a queued fault, which has to
// be in place before the crawl it is meant for. The rule behind the later tests is that an event
// may be removed after a complete listing, not after a broken one.
constexpr const char* kTeam = "team.plan#b12@group.example.com";
// Both ids hold a '#', so the checks on isHolidayCalendar also show that this sign alone does not
// make a holiday calendar.
constexpr const char* kHolidays = "en.usa#holiday@group.v.calendar.google.com";

std::string event(const std::string& id, const std::string& summary,
                  const std::string& updated = "2026-03-01T10:00:00.000Z") {
  return json{{"id", id},
              {"summary", summary},
              {"updated", updated},
              {"htmlLink", "https://calendar.example/" + id},
              {"start", {{"dateTime", "2027-01-15T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
              {"end", {{"dateTime", "2027-01-15T09:15:00+01:00"}, {"timeZone", "Europe/Berlin"}}}}
      .dump();
}

// A reply that cannot be decoded fails the test but returns an empty event, so the caller runs on;
// ASSERT cannot be used in a function that returns a value.
GoogleEventResponse decoded(const std::string& text) {
  auto e = decodeGoogleReply<GoogleEventResponse>(text);
  EXPECT_TRUE(e) << e.error().message();
  return e ? *e : GoogleEventResponse{};
}

class CalendarCrawlTest : public GoogleCrawlFixture {
 protected:
  std::optional<GoogleEventEntry> row(const std::string& id) {
    return store->getGoogleCalendarEvent(kAccount, id);
  }
  std::int64_t calendarKeywordRows(const std::string& id) {
    return count("SELECT count(*) FROM CalendarEntryKeywords WHERE id = ?", {id});
  }
};

TEST_F(CalendarCrawlTest, TheEventTextNamesTheMeetingItsTimesAndFewAttendees) {
  const auto standup = decoded(R"({"id":"e1","summary":"Standup","description":"Daily sync",
    "start":{"dateTime":"2024-01-15T09:00:00+01:00","timeZone":"Europe/Berlin"},
    "end":{"dateTime":"2024-01-15T09:15:00+01:00","timeZone":"Europe/Berlin"},
    "attendees":[{"displayName":"Ann","email":"ann@example.com","organizer":true},
                 {"email":"Bob"}]})");
  const auto d = GoogleProvider::describeEvent(standup, false);
  // Ann appears by display name and Bob by the email field, the one he has. A space follows each
  // attendee, so the expected text ends in one.
  EXPECT_EQ(d.text,
            "Meeting summary: Standup, starting at 2024-01-15T09:00:00+01:00 Europe/Berlin and "
            "ending 2024-01-15T09:15:00+01:00 Europe/Berlin, Daily sync Attendees: Ann Bob ");
  EXPECT_EQ(d.owner, "Ann");

  json six = json::parse(R"({"id":"e2","location":"Room 4","attendees":[]})");
  for (int i = 0; i < 6; ++i)
    six["attendees"].push_back({{"displayName", "P" + std::to_string(i)}, {"organizer", i == 0}});
  const auto many = GoogleProvider::describeEvent(decoded(six.dump()), false);
  // Six attendees are too many to name, and the owner stays empty although P0 is the organizer.
  // Missing summary and times leave their places blank, hence the two spaces after "starting at".
  EXPECT_EQ(many.text, "Meeting summary: , starting at  and ending , located at Room 4.");
  EXPECT_EQ(many.owner, "");
  const auto holiday = GoogleProvider::describeEvent(standup, true);
  EXPECT_EQ(holiday.text.find("Attendees"), std::string::npos);
  EXPECT_EQ(holiday.owner, "");

  const auto allDay =
      decoded(R"({"id":"e3","start":{"date":"2024-01-15"},"end":{"date":"2024-01-16"}})");
  const auto day = GoogleProvider::describeEvent(allDay, false);
  EXPECT_EQ(day.startText, "2024-01-15");
  // A bare date is read as midnight UTC, not midnight on the user's clock. The end date is the day
  // after the event's last day.
  EXPECT_EQ(GoogleProvider::parseEventTime(day.startText), utcSeconds(2024, 1, 15));
  EXPECT_EQ(GoogleProvider::parseEventTime(day.endText), utcSeconds(2024, 1, 16));
}

TEST_F(CalendarCrawlTest, EventTimesNamesAndWindows) {
  // 09:00 in Berlin is taken as 09:00 on the user's clock (Los Angeles, UTC-8 in January).
  EXPECT_EQ(GoogleProvider::parseEventTime("2024-01-15T09:00:00+01:00 Europe/Berlin"),
            utcSeconds(2024, 1, 15, 17));
  EXPECT_EQ(GoogleProvider::parseEventTime("2024-01-15T09:00:00+01:00 Optional(\"Europe/Berlin\")"),
            utcSeconds(2024, 1, 15, 17));
  // A time ending in Z is taken as the UTC moment it names, so no move to the user's clock: 09:00
  // stays 09:00.
  EXPECT_EQ(GoogleProvider::parseEventTime("2024-01-15T09:00:00Z"), utcSeconds(2024, 1, 15, 9));
  EXPECT_EQ(GoogleProvider::parseEventTime(""), std::nullopt);
  EXPECT_EQ(GoogleProvider::parseEventTime("soon"), std::nullopt);
  // A well-formed date, yet too far ahead to be accepted.
  EXPECT_EQ(GoogleProvider::parseEventTime("3000-01-01"), std::nullopt);

  // The part from '@' on is dropped, dots and '#' become spaces, and the digits of "b12" go.
  EXPECT_EQ(GoogleProvider::calendarDisplayName(kTeam), "team plan b");
  EXPECT_EQ(GoogleProvider::calendarDisplayName("plain.id"), "plain id");

  clock->set(utcSeconds(2024, 7, 16, 3));  // 15 July, 20:00 in the zone
  settings.setInt("maxCrawlAge", 2);
  auto& provider = makeProvider();
  EXPECT_TRUE(provider.isHolidayCalendar(kHolidays));
  EXPECT_FALSE(provider.isHolidayCalendar(kTeam));
  // Months counted on the user's calendar, times written in UTC.
  using Window = std::pair<std::string, std::string>;
  // With maxCrawlAge at 2 the window opens two months back and closes twelve months ahead.
  EXPECT_EQ(provider.calendarTimeWindow(false, false),
            Window("2024-05-16T03:00:00Z", "2025-07-16T03:00:00Z"));
  EXPECT_EQ(provider.calendarTimeWindow(true, false).first, "2023-07-16T03:00:00Z");
  // Six months back is 15 January, 20:00 in the zone. Winter time is UTC-8 and July is UTC-7, so
  // the UTC hour moves from 03:00 to 04:00.
  EXPECT_EQ(provider.calendarTimeWindow(false, true).first, "2024-01-16T04:00:00Z");
}

TEST_F(CalendarCrawlTest, EventsAreIndexedAndKeptUntilTheyVanish) {
  google.addCalendar(kTeam);
  google.addCalendar(kHolidays);
  google.setEvents(kTeam, {event("a", "Planning"), event("b", "Review")});
  google.setEvents(kHolidays, {event("h", "New Year")});
  linkAccount({3});
  makeProvider().crawl();

  const auto params = google.eventParameters(kTeam);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].find("orderBy")->second, "startTime");
  EXPECT_EQ(params[0].find("singleEvents")->second, "true");
  EXPECT_EQ(params[0].find("timeMin")->second.back(), 'Z');
  ASSERT_TRUE(row("a"));
  EXPECT_EQ(row("a")->status, GoogleProvider::kIndexed);
  EXPECT_EQ(row("a")->webLink, "https://calendar.example/a");
  EXPECT_EQ(row("a")->startTime, "2027-01-15T09:00:00+01:00 Europe/Berlin");
  EXPECT_DOUBLE_EQ(row("a")->modified, utcSeconds(2026, 3, 1, 10));
  EXPECT_FALSE(pieces("a").empty());
  EXPECT_EQ(calendarKeywordRows("a"), 1);
  EXPECT_TRUE(row("h"));

  // Unchanged: no write. Updated: indexed again under new pieces.
  const auto rowid = count("SELECT rowid FROM GoogleCalendar WHERE id = 'a'");
  const auto oldPieces = pieces("b");
  google.setEvents(kTeam,
                   {event("a", "Planning"), event("b", "Review", "2026-03-02T10:00:00.000Z")});
  crawlAgain();
  // A row deleted and inserted anew would be given another rowid; the same one shows that "a" was
  // left alone.
  EXPECT_EQ(count("SELECT rowid FROM GoogleCalendar WHERE id = 'a'"), rowid);
  const auto newPieces = pieces("b");
  ASSERT_FALSE(newPieces.empty());
  EXPECT_GT(newPieces.front().first, oldPieces.back().first);

  // A refused events page, or a refused calendar list, removes nothing; a 401 marks the
  // account for a new sign-in.
  google.setEvents(kTeam, {event("a", "Planning")});
  // Refused again after the pass's refresh.
  google.fault(google.eventsPath(kTeam) + "?", {Fault::http(401), Fault::http(401)});
  crawlAgain();
  // The server no longer has "b", but the refused page leaves the pass without proof of that, so
  // the row stays.
  EXPECT_TRUE(row("b"));
  EXPECT_EQ(account()->serviceStatus, 1);
  google.fault(GoogleProvider::kCalendarListPath, {Fault::http(500)});
  crawlAgain();
  EXPECT_TRUE(row("b"));

  // A complete pass removes the vanished event with its pieces and calendar keywords.
  crawlAgain();
  // The queued faults are used up, so this listing is the first complete one without "b".
  EXPECT_FALSE(row("b"));
  EXPECT_TRUE(pieces("b").empty());
  EXPECT_EQ(calendarKeywordRows("b"), 0);
  EXPECT_TRUE(row("a"));
  EXPECT_TRUE(row("h"));
}

TEST_F(CalendarCrawlTest, ACalendarStoppedByANewSignInKeepsEveryEvent) {
  google.addCalendar(kTeam);
  google.addCalendar(kHolidays);
  google.setEvents(kTeam, {event("a", "Planning")});
  google.setEvents(kHolidays, {event("h", "New Year")});
  linkAccount({3});
  makeProvider().crawl();
  ASSERT_TRUE(row("a") && row("h"));

  // During the next (later) pass a new account signs in while the first calendar is read.
  google.setEvents(kTeam, {});
  google.server.on(google.eventsPath(kTeam),
                   [this](const httplib::Request&, httplib::Response& res) {
                     // The clock moves on before the post, so that the sign-in falls after the
                     // start of the running pass.
                     clock->advance(1);
                     postEvent<events::NewAccountAuthCallback>(hub, 1);
                     res.set_content(R"({"items":[]})", "application/json");
                   });
  crawlAgain();
  EXPECT_TRUE(google.eventParameters(kHolidays).size() == 1);  // not listed again
  // The reply listed no events, which in a complete pass would remove "a". The pass was cut short,
  // so the empty list does not count.
  EXPECT_TRUE(row("a"));
  EXPECT_TRUE(row("h"));
}

}  // namespace
}  // namespace quillfern::google::test
