// Filter tokens in questions, dates in filters, and comparing filter records.
#include <gtest/gtest.h>

#include "core/CalendarMath.h"
#include "core/RegularExpression.h"
#include "core/SearchFilterParser.h"
#include "tests/fixtures/IcuDefaults.h"

namespace quillfern {
namespace {

using test::utcSeconds;
using Types = std::vector<DocumentMetadataType>;
constexpr auto kFile = DocumentMetadataType::file;
constexpr auto kMail = DocumentMetadataType::mail;
constexpr auto kMessage = DocumentMetadataType::message;
constexpr auto kCalendar = DocumentMetadataType::calendar;

// Tests start with US English and UTC as the ICU defaults, so dates and letter case don't depend
// on the machine. A test that needs another locale or zone declares its own IcuDefaults in the
// scope that needs it.
class SearchFilterParserTest : public ::testing::Test {
 protected:
  test::IcuDefaults icu_{"en_US", "UTC"};
};

// Each row gives a query and all that should come out of it. For an optional column, {} means
// absent, which differs from a present but empty value: Types{} is a type token that named no
// known kind, and "" is a sender token with nothing between its quotes.
TEST_F(SearchFilterParserTest, QuestionsAndTheirFilters) {
  const struct {
    const char* name;
    std::string query;
    // What is left once complete tokens are cut out and the ends trimmed. Spaces inside are not
    // collapsed, so a token between two words leaves the space from each side.
    std::string text;
    std::optional<std::string> sender;
    std::optional<Types> types;
    // Seconds since 1970 in UTC. The end is the first moment after the named period: "Mar 2024" as
    // an end gives 1 April, and "2024" gives 1 January 2025.
    std::optional<double> begin, end;
  } kCases[] = {
      {"all four",
       R"(find the budget from:"Ann Lee" type:"mail, file" begin:"1 Mar 2024" end:"Mar 2024")",
       "find the budget", "ann lee", Types{kMail, kFile}, utcSeconds(2024, 3, 1),
       utcSeconds(2024, 4, 1)},
      {"token between words leaves both spaces", R"(a from:"x" b)", "a  b", "x", {}, {}, {}},
      {"type words, case and unknowns",
       R"(type:"event,Message,foo")",
       "",
       {},
       Types{kCalendar, kMessage},
       {},
       {}},
      {"repeated kinds kept",
       R"(q type:"email,mail,,file")",
       "q",
       {},
       Types{kMail, kMail, kFile},
       {},
       {}},
      {"unknown type gives an empty list", R"(q type:"foo")", "q", {}, Types{}, {}, {}},
      {"empty type gives an empty list", R"(q type:"")", "q", {}, Types{}, {}, {}},
      {"no type token leaves types absent", "just words", "just words", {}, {}, {}, {}},
      {"empty sender is present", R"(q from:"")", "q", "", {}, {}, {}},
      {"leftmost sender wins", R"(from:"first" q from:"second")", "q", "first", {}, {}, {}},
      {"leftmost type wins even when empty", R"(type:"foo" type:"mail")", "", {}, Types{}, {}, {}},
      {"leftmost readable begin wins",
       R"(begin:"bad" begin:"2024" q)",
       "q",
       {},
       {},
       utcSeconds(2024, 1, 1),
       {}},
      {"unreadable begin sets nothing but is removed", R"(q begin:"someday")", "q", {}, {}, {}, {}},
      {"end of a day", R"(end:"5 Mar 2024")", "", {}, {}, {}, utcSeconds(2024, 3, 6)},
      {"end of a year", R"(end:"2024")", "", {}, {}, {}, utcSeconds(2025, 1, 1)},
      {"end of a month across a year",
       R"(end:"December 2023")",
       "",
       {},
       {},
       {},
       utcSeconds(2024, 1, 1)},
      {"capitalised keyword is no token", R"(From:"x" q)", R"(From:"x" q)", {}, {}, {}, {}},
      {"unquoted value is no token", "from:x q", "from:x q", {}, {}, {}, {}},
      {"a quote ends the value", R"(from:"a"b" q)", R"(b" q)", "a", {}, {}, {}},
      {"line breaks trimmed", "\n\t q from:\"x\" \n", "q", "x", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // With false the sender is lower-cased, which is why "Ann Lee" in the first row is expected as
    // "ann lee".
    ParsedQuery parsed = parseSearchFilters(c.query, false);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.filters.sender, c.sender);
    // Order and repeats count here. In "email,mail,,file" the first two words both give mail and
    // the empty word adds nothing, so the list is mail, mail, file.
    EXPECT_EQ(parsed.filters.types, c.types);
    EXPECT_EQ(parsed.filters.begin, c.begin);
    EXPECT_EQ(parsed.filters.end, c.end);
  }
}

TEST_F(SearchFilterParserTest, SenderCaseIsKeptOnRequest) {
  EXPECT_EQ(parseSearchFilters(R"(q from:"Ann Lee")", true).filters.sender, "Ann Lee");
  // Lower-casing has to reach beyond ASCII: É becomes é.
  EXPECT_EQ(parseSearchFilters(R"(q from:"ÉLODIE")", false).filters.sender, "élodie");
}

TEST_F(SearchFilterParserTest, EndDatesMoveInTheUsersCalendarZone) {
  // The date is read at 00:00 UTC; a month is added in the user's zone, which crosses the
  // change to summer time there and so ends an hour earlier in UTC terms.
  test::IcuDefaults berlin{"en_US", "Europe/Berlin"};
  EXPECT_EQ(parseFilterDate("Mar 2024", false), utcSeconds(2024, 3, 1));
  // 1 March 00:00 UTC is 01:00 in Berlin. One month later is 1 April 01:00 there, by then two
  // hours ahead of UTC, hence 23:00 UTC on 31 March.
  EXPECT_EQ(parseFilterDate("Mar 2024", true), utcSeconds(2024, 3, 31, 23));
  // A one-day step in early March crosses no clock change, so the end stays at midnight UTC.
  EXPECT_EQ(parseFilterDate("5 Mar 2024", true), utcSeconds(2024, 3, 6));
}

// Each text is read both as a begin and as an end. Two-digit years fall in this century (24 is
// 2024), a day that doesn't exist is refused instead of rolling over into March, and text after a
// complete date makes the whole value unreadable.
TEST_F(SearchFilterParserTest, DateFormats) {
  const struct {
    const char* text;
    std::optional<double> begin, end;
  } kCases[] = {
      {"5 Mar 2024", utcSeconds(2024, 3, 5), utcSeconds(2024, 3, 6)},
      {"05 March 2024", utcSeconds(2024, 3, 5), utcSeconds(2024, 3, 6)},
      {"5 Mar 24", utcSeconds(2024, 3, 5), utcSeconds(2024, 3, 6)},
      {"March 5 2024", utcSeconds(2024, 3, 5), utcSeconds(2024, 3, 6)},
      {"Mar 05 24", utcSeconds(2024, 3, 5), utcSeconds(2024, 3, 6)},
      {"29 Feb 2024", utcSeconds(2024, 2, 29), utcSeconds(2024, 3, 1)},
      {"Mar 2024", utcSeconds(2024, 3, 1), utcSeconds(2024, 4, 1)},
      {"February 24", utcSeconds(2024, 2, 1), utcSeconds(2024, 3, 1)},
      {"2024", utcSeconds(2024, 1, 1), utcSeconds(2025, 1, 1)},
      {"24", utcSeconds(2024, 1, 1), utcSeconds(2025, 1, 1)},
      {"yesterday", std::nullopt, std::nullopt},
      {"30 Feb 2024", std::nullopt, std::nullopt},
      {"5 Mar 2024 extra", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFilterDate(c.text, false), c.begin);
    EXPECT_EQ(parseFilterDate(c.text, true), c.end);
  }
}

TEST_F(SearchFilterParserTest, EnglishDatesReadInEveryLocale) {
  const struct {
    const char* locale;
    const char* text;
    std::optional<double> begin;
  } kCases[] = {
      {"de_DE", "05 Mar 2024", utcSeconds(2024, 3, 5)},
      {"de_DE", "5 März 2024", utcSeconds(2024, 3, 5)},  // the user's own still reads first
      {"fr_FR", "05 Mar 2024", utcSeconds(2024, 3, 5)},
      {"ja_JP", "05 Mar 2024", utcSeconds(2024, 3, 5)},
      {"ja_JP", "March 2024", utcSeconds(2024, 3, 1)},
      {"de_DE", "5 Mxr 2024", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.text);
    // The default locale changes from row to row within one process, so the parser has to follow
    // the locale in force at the call and must not hold on to formats built for an earlier one.
    test::IcuDefaults user{c.locale, "UTC"};
    EXPECT_EQ(parseFilterDate(c.text, false), c.begin);
  }
}

TEST_F(SearchFilterParserTest, CalendarDaysAndEnglishFormats) {
  const struct {
    CalendarDay day;
    double start;
  } kDays[] = {
      {{1970, 1, 1}, 0.0},
      {{2024, 2, 29}, utcSeconds(2024, 2, 29)},
      {{2024, 3, 10}, utcSeconds(2024, 3, 10)},
      {{1969, 12, 31}, -86400.0},
      {{1600, 3, 1}, utcSeconds(1600, 3, 1)},
  };
  for (const auto& c : kDays) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(utcDayStart(c.day), c.start);
    EXPECT_TRUE(utcCalendarDay(c.start) == c.day);
    // Half a second before the next midnight is still the same day. In the 1969 row this is -0.5,
    // which must round down to 31 December and not towards zero into 1970.
    EXPECT_TRUE(utcCalendarDay(c.start + 86399.5) == c.day);
  }
  test::IcuDefaults tokyo{"de_DE", "Asia/Tokyo"};
  // 23:30 UTC on the 5th is the 6th in Tokyo.
  EXPECT_TRUE(localCalendarDay(utcSeconds(2024, 3, 5, 23, 30)) == (CalendarDay{2024, 3, 6}));
  // Tokyo is nine hours ahead of UTC, so its 6 March begins at 15:00 UTC on the 5th.
  EXPECT_EQ(localDayStart({2024, 3, 6}), utcSeconds(2024, 3, 5, 15));
  // A locale passed in overrides the German default for month names, while the day still comes
  // from the default zone. The next call passes none and gets "März".
  EXPECT_EQ(formatDate(utcSeconds(2024, 3, 5, 23, 30), "dd MMM yyyy", "en_US"), "06 Mar 2024");
  EXPECT_EQ(formatDate(utcSeconds(2024, 3, 5, 23, 30), "dd MMMM yyyy"), "06 März 2024");
}

// Here a value needs no closing quote to be stripped. Keywords still match in lower case only, and
// a keyword with no value after it, such as "end:", stays in the text.
TEST_F(SearchFilterParserTest, StrippingHalfTypedTokens) {
  const struct {
    const char* text;
    const char* stripped;
  } kCases[] = {
      {"budget from:x", "budget"},
      {"budget from:\"Ann", "budget"},
      {"budget From:x", "budget From:x"},
      {"type:mail budget end:", "budget end:"},
      {"  plain  ", "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stripSearchFilterTokens(c.text), c.stripped);
  }
  // The suggestions path: complete tokens out first, then half-typed ones.
  ParsedQuery parsed = parseSearchFilters(R"(from:"ann" budget type:ma)", false);
  // The parser removes from:"ann" but leaves type:ma, which has no quotes; stripping then takes
  // that out, leaving "budget".
  EXPECT_EQ(stripSearchFilterTokens(parsed.text), "budget");
}

// Senders compare without regard to case, and types compare as sets: mail, file, mail equals file,
// mail.
TEST(SearchFilters, Equality) {
  SearchFilters a{"ANN", Types{kMail, kFile, kMail}, std::nullopt, 5.0};
  SearchFilters b{"ann", Types{kFile, kMail}, std::nullopt, 5.0};
  EXPECT_TRUE(searchFiltersEqual(a, b));
  SearchFilters c = b;
  // A begin of 0.0 is a real time, the start of 1970, and must not equal an absent begin.
  c.begin = 0.0;
  EXPECT_FALSE(searchFiltersEqual(a, c));
  c = b;
  c.types = Types{kFile};
  EXPECT_FALSE(searchFiltersEqual(a, c));
  c = b;
  // Absent types mean no type filter was given, so they differ from a list.
  c.types.reset();
  EXPECT_FALSE(searchFiltersEqual(a, c));
  c = b;
  c.sender.reset();
  EXPECT_FALSE(searchFiltersEqual(a, c));
  EXPECT_TRUE(searchFiltersEqual(SearchFilters{}, SearchFilters{}));
}

TEST(RegularExpression, CompilesMatchesAndReportsErrors) {
  auto bad = makeRegularExpression("(unclosed");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().description, "U_REGEX_MISMATCHED_PAREN");

  // Group 1 is the word, group 2 the optional dash with its digits, and group 3 the digits alone.
  auto words = makeRegularExpression(R"((\w+)(-(\d+))?)");
  ASSERT_TRUE(words.has_value());
  // The é takes two bytes, so the first match ends at 6, the space is byte 6 and the second match
  // begins at 7. It also shows that \w takes in accented letters.
  auto matches = words->findAll("héllo ab-12");
  ASSERT_TRUE(matches.has_value());
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].groups[1], "héllo");
  EXPECT_EQ((*matches)[0].groups[3], std::nullopt);  // took no part
  EXPECT_EQ((*matches)[0].end, 6u);                  // UTF-8 bytes
  EXPECT_EQ((*matches)[1].begin, 7u);
  EXPECT_EQ((*matches)[1].groups[3], "12");

  auto insensitive = makeRegularExpression("from:", RegexOptions{.caseInsensitive = true});
  ASSERT_TRUE(insensitive.has_value());
  EXPECT_EQ(*insensitive->replaceAll("FROM:x From:y", ""), "x y");

  // A long run that would exhaust a recursive engine's stack yields matches, not a crash.
  auto quoted = makeRegularExpression(R"re("([^"]*)")re");
  std::string longValue = "\"" + std::string(200000, 'a') + "\"";
  auto long_matches = quoted->findAll(longValue);
  ASSERT_TRUE(long_matches.has_value());
  EXPECT_EQ(long_matches->size(), 1u);
}

}  // namespace
}  // namespace quillfern
