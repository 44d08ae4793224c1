/*
 * Tests the tokenizer against ICU, then the lower-casing and grapheme helpers. A small table fixes
 * the tokens of known texts; two large tests then build texts, systematically and from seeded
 * random numbers, and ask readsAsIcu whether tokenize and tokenizeByIcu give equal tokens. Both
 * pass it a failure counter that ends the test after 30 differences.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/UnicodeText.h"
#include "platform/WordTokenizer.h"

namespace quillfern::platform {
namespace {

using K = WordTokenKind;

// Copies the token texts into strings, so the result can be compared with the tables and does not
// depend on the input staying alive.
std::vector<std::pair<std::string, K>> tokens(std::string_view text) {
  std::vector<std::pair<std::string, K>> out;
  for (const auto& t : WordTokenizer::tokenize(text)) out.emplace_back(std::string(t.text), t.kind);
  return out;
}

// Whether `text` tokenizes as ICU reads it whole; a difference is reported, and false once 30
// of them have been, so that a test stops.
bool readsAsIcu(const std::string& text, int& failures) {
  const auto icu = WordTokenizer::tokenizeByIcu(text);
  if (WordTokenizer::tokenize(text) == icu) return true;
  std::string shown;
  for (const auto& t : icu) shown += "[" + std::string(t.text) + "]" + std::to_string(int(t.kind));
  // ADD_FAILURE records the difference without leaving the function, so the caller decides when to
  // stop: the 29th difference still returns true, the 30th false.
  ADD_FAILURE() << "text \"" << text << "\": ICU reads " << shown;
  return ++failures < 30;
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

// ASCII text is read without ICU's rule machine; every text of the characters that its rules
// treat apart, in every order up to a few characters and at random beyond, must come out as
// ICU reads it.
TEST(WordTokenizer, AsciiTextIsReadAsIcuReadsIt) {
  // These are 23 characters, so the strings of one to four of them number 23 + 529 + 12,167 +
  // 279,841 = 292,560.
  const std::string alphabet = "aZ09_@.,;:'\" \t\r\n\v\f-!/\x01\x7F";
  std::size_t compared = 0;
  int failures = 0;
  const auto same = [&](const std::string& text) {
    ++compared;
    return readsAsIcu(text, failures);
  };
  // Every string of up to `longest` characters of an alphabet.
  const auto everyString = [&](const std::string& letters, int longest) {
    // Holds the strings of the previous length, starting from the empty one. With the letters "ab"
    // the first round compares a and b, the second aa, ab, ba and bb.
    std::vector<std::string> level{""};
    for (int length = 1; length <= longest; ++length) {
      std::vector<std::string> longer;
      for (const auto& prefix : level) {
        for (const char c : letters) {
          longer.push_back(prefix + c);
          if (!same(longer.back())) return false;
        }
      }
      level = std::move(longer);
    }
    return true;
  };
  std::string ascii;
  // Where char is signed, stepping past 127 gives a negative value and ends the loop, so ascii
  // holds the characters 1 to 127 without the null.
  for (char c = 1; c > 0; ++c) ascii += c;
  // The full set goes to length two, 127 + 16,129 = 16,256 strings; length four would mean over
  // 260 million. The || skips the second run once the first has given up.
  if (!everyString(ascii, 2) || !everyString(alphabet, 4)) return;
  // A fixed seed repeats the same texts on the next run, so a reported difference can be
  // reproduced.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> length(5, 40);
  for (const std::string* letters : std::array<const std::string*, 2>{&alphabet, &ascii}) {
    std::uniform_int_distribution<std::size_t> pick(0, letters->size() - 1);
    for (int i = 0; i < 20000; ++i) {
      std::string text;
      for (std::size_t n = length(rng); text.size() < n;) text += (*letters)[pick(rng)];
      if (!same(text)) return;
    }
  }
  for (const std::string text :
       {"Don't stop: e.g. 3.14, 1,000,000; x_1 __init__ v2.0.1 U.S.A. a'b'c 1'2'3 ok...",
        "line one\r\nline two\n\n\ttabbed  spaced_out 12_34 _ 4th"})
    same(text);
  // A full run compares 16,256 + 292,560 + 40,000 + 2 = 348,818 texts; the bound catches loops
  // that end without doing their work.
  EXPECT_GT(compared, 100000u);
}

// Text with other characters is read by ICU only around them, between places where its
// rules break whatever surrounds them: random texts of ASCII and of characters its rules treat
// apart (marks, format characters, spaces of other scripts, apostrophes and digits of other
// scripts, scripts read by dictionary, pictographs joined and flags) must come out as ICU
// reads them whole.
TEST(WordTokenizer, TextOfOtherCharactersIsReadAsIcuReadsIt) {
  // The space stands three times among the 36 pieces, so about one piece in twelve is a space. The
  // null is built with a count, because a literal holding just \0 would convert to an empty
  // string.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           "_",
                                           "@",
                                           ".",
                                           ",",
                                           ";",
                                           ":",
                                           "'",
                                           "\"",
                                           " ",
                                           " ",
                                           " ",
                                           "\t",
                                           "\r",
                                           "\n",
                                           "-",
                                           "x",
                                           "q3",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xCC\x81",
                                           "\xC2\xA0",
                                           "\xC2\xAD",
                                           "\xE2\x80\x8D",
                                           "\xE2\x80\x99",
                                           "\xE3\x80\x80",
                                           "\xD9\xA3",
                                           "\xE6\x97\xA5\xE6\x9C\xAC",
                                           "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
                                           "\xF0\x9F\x91\x8D",
                                           "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
                                           "\xE2\x80\x94",
                                           "\xEF\xBC\x8E",
                                           std::string(1, '\0')};
  std::mt19937 rng(9);
  std::uniform_int_distribution<std::size_t> length(1, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  int failures = 0;
  const auto same = [&](const std::string& text) { return readsAsIcu(text, failures); };
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    if (!same(text)) return;
  }
  std::string report(20000, ' ');
  // Writes "word." over five of every seven characters, which leaves two spaces between words. The
  // last step, at 19,999, has one character left to replace and lengthens the text to 20,004.
  for (std::size_t i = 0; i < report.size(); i += 7) report.replace(i, 5, "word.");
  // The literal with 000 is in two parts because a hex escape takes in all hex digits that follow
  // it, and \x99000 would not fit in a char.
  for (const std::string& text : std::vector<std::string>{
           report + "caf\xC3\xA9 " + report, " \xCC\x81x y", "don\xE2\x80\x99t stop",
           "3\xE2\x80\x99"
           "000 and 4,5",
           "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2 ok"})
    same(text);
}

// Invalid UTF-8 has to pass through unchanged: the joined tokens equal the input, with no byte
// dropped or substituted.
TEST(WordTokenizer, CoversEveryByteEvenOfMalformedText) {
  const std::string text = "ok \xFF\xFE bad \xC3 end";
  std::string joined;
  for (const auto& t : WordTokenizer::tokenize(text)) joined += t.text;
  EXPECT_EQ(joined, text);
}

// Counts are of grapheme clusters, not bytes: "e\xCC\x81t\xC3\xA9" has six bytes and counts 3, and
// "\r\n" counts 1.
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

// The count is an upper limit, so asking for 5 of "ab" gives "ab". In "a\r\nb" a count of 2
// returns three bytes, as \r\n stays whole.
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
