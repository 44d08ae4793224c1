#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UnicodeText.h"
#include "platform/WordTokenizer.h"

namespace quillfern::platform {
namespace {

using K = WordTokenKind;

std::vector<std::pair<std::string, K>> tokens(std::string_view text) {
  std::vector<std::pair<std::string, K>> out;
  for (const auto& t : WordTokenizer::tokenize(text)) out.emplace_back(std::string(t.text), t.kind);
  return out;
}

TEST(WordTokenizer, SplitsWordsNumbersSpaceAndPunctuation) {
  const struct {
    std::string_view name, text;
    std::vector<std::pair<std::string, K>> expected;
  } kCases[] = {
      {"empty", "", {}},
      {"words and space",
       "budget  report",
       {{"budget", K::word}, {"  ", K::whitespace}, {"report", K::word}}},
      {"punctuation is its own token",
       "Hi, you.",
       {{"Hi", K::word},
        {",", K::symbol},
        {" ", K::whitespace},
        {"you", K::word},
        {".", K::symbol}}},
      {"numbers keep their separators",
       "3.5 1,000 2024",
       {{"3.5", K::number},
        {" ", K::whitespace},
        {"1,000", K::number},
        {" ", K::whitespace},
        {"2024", K::number}}},
      {"apostrophes stay inside words", "don't", {{"don't", K::word}}},
      {"letters with digits are a word", "q3", {{"q3", K::word}}},
      {"angle brackets split",
       "<Budget>",
       {{"<", K::symbol}, {"Budget", K::word}, {">", K::symbol}}},
      {"non-latin words",
       "Ünïcödé café",
       {{"Ünïcödé", K::word}, {" ", K::whitespace}, {"café", K::word}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens(c.text), c.expected);
  }
}

TEST(WordTokenizer, CoversEveryByteEvenOfMalformedText) {
  const std::string text = "ok \xFF\xFE bad \xC3 end";
  std::string joined;
  for (const auto& t : WordTokenizer::tokenize(text)) joined += t.text;
  EXPECT_EQ(joined, text);
}

TEST(UnicodeText, LowerCaseAndGraphemes) {
  EXPECT_EQ(toLowerText("Budget REPORT"), "budget report");
  EXPECT_EQ(toLowerText("ÉTÉ İstanbul"), "été i̇stanbul");  // no Turkish tailoring
  const struct {
    std::string_view text;
    std::size_t count;
  } kCases[] = {{"", 0}, {"abc", 3}, {"e\xCC\x81t\xC3\xA9", 3}, {"\r\n", 1}, {"👍🏽x", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(graphemeCount(c.text), c.count);
  }
}

TEST(UnicodeText, GraphemePrefixNeverSplitsACluster) {
  const struct {
    std::string_view text;
    std::size_t count;
    std::string_view prefix;
  } kCases[] = {{"abcdef", 3, "abc"},
                {"ab", 5, "ab"},
                {"abc", 0, ""},
                {"e\xCC\x81t\xC3\xA9", 1, "e\xCC\x81"},
                {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx", 1, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
                {"a\r\nb", 2, "a\r\n"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(graphemePrefix(c.text, c.count), c.prefix);
  }
}

}  // namespace
}  // namespace quillfern::platform
