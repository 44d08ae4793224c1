/*
 * Two tables pin down how cleanText and collapseWhitespace normalise UTF-8 text, each row pairing
 * raw input with its exact output. The functions differ on line breaks: cleanText may keep a break
 * as a newline, while collapseWhitespace turns breaks into plain spaces.
 */
#include <gtest/gtest.h>

#include "runtime/TextCleanup.h"

namespace quillfern {
namespace {

TEST(TextCleanup, CleanTextCases) {
  const struct {
    const char* name;
    // Some literals are split after a hex escape because the escape swallows each hex digit that
    // follows: "\x8C" joined to "b" would be read as one oversized value.
    std::string in, out;
  } kCases[] = {
      {"empty stays empty", "", ""},
      {"zero width non-joiner becomes a space",
       "a\xE2\x80\x8C"
       "b",
       "a b"},
      {"blank lines dropped, spaces collapsed", "a\n\nb  c", "a\nb c"},
      {"break with spaces around becomes a space", "  a  \n b", "a b"},
      {"tabs collapse too", "a\t\tb", "a b"},
      {"crlf is two separators", "a\r\nb", "a\nb"},
      {"two-space line keeps one space between breaks", "a\n  \nb", "a\n \nb"},
      {"only spaces", "   ", ""},
      {"no-break space is a separator",
       "a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},
      {"paragraph separator breaks lines",
       "a\xE2\x80\xA9"
       "b",
       "a\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanText(c.in), c.out);
  }
}

TEST(TextCleanup, CollapseWhitespaceCases) {
  const struct {
    const char* name;
    std::string in, out;
  } kCases[] = {
      {"empty", "", ""},
      {"runs and breaks", "  Team\n\n sync \t today  ", "Team sync today"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "a b"},
      {"invalid utf-8 kept", "a \xFF b", "a \xFF b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collapseWhitespace(c.in), c.out);
  }
}

}  // namespace
}  // namespace quillfern
