/*
 * Checks keyword extraction in two stages. The first tests pin down which words become candidates,
 * how they are ranked and where the limits cut. The later ones check topKeywordsWithParts, which
 * handles a text and its parts in one call, against eachAlone, which runs topKeywords separately
 * on each; the two must agree exactly. That comparison runs over chosen edge cases and then over
 * generated texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/TextRankExtractor.h"

namespace quillfern::platform {
namespace {

bool contains(const std::vector<std::string>& v, std::string_view w) {
  return std::find(v.begin(), v.end(), w) != v.end();
}

TEST(TextRankExtractor, EmptyTextOrZeroCountGivesNothing) {
  const TextRankExtractor rank;
  EXPECT_TRUE(rank.topKeywords("", 10).empty());
  EXPECT_TRUE(rank.topKeywords("budget report", 0).empty());
  // Text is there, but closed-class words and punctuation leave no candidate to rank.
  EXPECT_TRUE(rank.topKeywords("the of and , . !", 10).empty());
}

TEST(TextRankExtractor, ReturnsAtMostCountLowerCaseWordsEachOnce) {
  const TextRankExtractor rank;
  const auto all = rank.topKeywords("Budget budget BUDGET review of the Budget", 10);
  // The four spellings of "budget" fold into one entry, and "of" and "the" drop out, so two words
  // remain although ten were asked for.
  EXPECT_EQ(all, (std::vector<std::string>{"budget", "review"}));
  const auto one = rank.topKeywords("alpha beta gamma delta epsilon", 3);
  EXPECT_EQ(one.size(), 3u);
  // A set drops repeats, so a size of 3 shows that the three words differ.
  EXPECT_EQ(std::set<std::string>(one.begin(), one.end()).size(), 3u);
}

TEST(TextRankExtractor, DropsClosedClassWordsPunctuationAndSingleCharacters) {
  const auto words =
      TextRankExtractor{}.topKeywords("I had a x and y with the (cats), 7 dogs!", 20);
  // "I", "a", "x", "y" and "7" are single characters; "had", "and", "with" and "the" are
  // closed-class words. The brackets and marks are no part of the words left.
  EXPECT_EQ(words, (std::vector<std::string>{"cats", "dogs"}));
}

// A candidate needs at least two grapheme clusters, not bytes or code points, so an e with a
// combining accent still counts as one. "__" has two clusters but no letter or digit. Lowering
// must work beyond ASCII too.
TEST(TextRankExtractor, CandidatesAreLoweredWordsOfTwoClustersWithALetterOrDigit) {
  const struct {
    const char* text;
    std::vector<std::string> expected;
  } kCases[] = {
      {"Q3", {"q3"}},
      {"x", {}},
      {"__", {}},
      {"a_b", {"a_b"}},
      {"3.5", {"3.5"}},
      {"IBM's", {"ibm's"}},
      {"\xC3\xA9", {}},                              // é, one character
      {"e\xCC\x81", {}},                             // e and a combining accent, one cluster
      {"\xC3\x89T\xC3\x89", {"\xC3\xA9t\xC3\xA9"}},  // ÉTÉ
      {"\xCE\xA9\xCE\xBC", {"\xCF\x89\xCE\xBC"}},    // Ωμ
      {"The", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Asking for 5 would bring any wrongly split pieces to light, as each text gives one word at
    // most.
    EXPECT_EQ(TextRankExtractor{}.topKeywords(c.text, 5), c.expected);
  }
}

TEST(TextRankExtractor, RanksTheConnectedTopicWordFirst) {
  // "budget" stands beside many different words; the others each beside few.
  const std::string text =
      "budget planning meeting. travel budget approved. budget forecast revised. "
      "hiring budget frozen. marketing budget increased. random aside words here.";
  const auto words = TextRankExtractor{}.topKeywords(text, 3);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "budget");
  EXPECT_FALSE(contains(words, "here"));
}

TEST(TextRankExtractor, EqualScoresKeepTextOrder) {
  // A lone word has no neighbours to lend it a score, yet must still be returned.
  EXPECT_EQ(TextRankExtractor{}.topKeywords("solitary", 5), std::vector<std::string>{"solitary"});
  // Four words inside one window all stand beside each other: every score is the same, so
  // the order is the text's, neither alphabetical nor reversed, also when cut short.
  const struct {
    const char* text;
    std::size_t count;
    std::vector<std::string> expected;
  } kCases[] = {
      {"zebra mango apple kiwi", 4, {"zebra", "mango", "apple", "kiwi"}},
      {"kiwi apple mango zebra", 4, {"kiwi", "apple", "mango", "zebra"}},
      {"zebra mango apple kiwi", 2, {"zebra", "mango"}},
      {"mango zebra kiwi apple", 3, {"mango", "zebra", "kiwi"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextRankExtractor{}.topKeywords(c.text, c.count), c.expected);
  }
}

TEST(TextRankExtractor, RanksOnlyTheFirstCandidatesAndCutsNoWord) {
  TextRankExtractor::Options options;
  // Dropped words use up no place: "of" is skipped, so the three candidates are apple, banana and
  // cherry, and durian comes too late.
  options.maxCandidates = 3;
  const auto first = TextRankExtractor(options).topKeywords("apple of banana, cherry durian", 10);
  // Compared as sets, because the ranking among the words doesn't matter here.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"apple", "banana", "cherry"}));
  // 9-byte words over several 64 KiB slices: a word cut at a slice boundary would show up
  // as two fragments.
  std::string text;
  // This makes 180,000 bytes. The first boundary, at 65,536, falls 7 bytes into a word (7281 * 9 =
  // 65,529), so a careless cut would yield "lantern".
  for (int i = 0; i < 20'000; ++i) text += i % 2 ? "lanterns " : "orchards ";
  const auto words = TextRankExtractor{}.topKeywords(text, 10);
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()),
            (std::set<std::string>{"lanterns", "orchards"}));
}

// What topKeywordsWithParts must give: each text's topKeywords on its own.
std::vector<std::vector<std::string>> eachAlone(const TextRankExtractor& rank,
                                                std::string_view text, std::size_t count,
                                                std::span<const KeywordExtractor::Part> parts) {
  // The text's own result comes first, then one for each part in the order given.
  std::vector<std::vector<std::string>> out{rank.topKeywords(text, count)};
  for (const auto& part : parts) out.push_back(rank.topKeywords(part.text, part.count));
  return out;
}

TEST(TextRankExtractor, PartsGetWhatTheyGetAlone) {
  const TextRankExtractor rank;
  TextRankExtractor::Options few;
  // With a cap of 4, the seven-word text stops at "durian", yet the part "grape" on its own still
  // yields its word. The cap must therefore count afresh for each part.
  few.maxCandidates = 4;
  const TextRankExtractor capped(few);
  std::string long_text;
  // About 129,000 bytes, enough to go past one 64 KiB slice.
  for (int i = 0; i < 9'000; ++i) long_text += i % 3 ? "lanterns glow " : "orchards ripen ";
  const struct {
    const char* name;
    const TextRankExtractor* rank;
    std::string text;
    std::vector<std::string> parts;
  } kCases[] = {
      {"pieces cut after sentence ends", &rank,
       "Budget review of travel costs. The travel budget was approved. Hiring is frozen. ",
       {"Budget review of travel costs. ", "The travel budget was approved. ",
        "Hiring is frozen. "}},
      // White space at a part's own end borders it whatever comes next, a mark included.
      {"parts with white space at their own ends", &rank,
       "alpha beta. \xCC\x81gamma delta.  epsilon zeta\r\ntheta",
       {"alpha beta. ", "\xCC\x81gamma delta. ", " epsilon zeta\r", "\ntheta"}},
      {"pieces joined with spaces", &rank, "alpha beta gamma delta epsilon zeta",
       {"alpha beta", "gamma delta", "epsilon zeta"}},
      // Word rules that look past a character: inside a word or number at a cut, the part
      // alone reads differently and must not take the text's tokens.
      {"cuts inside words and numbers", &rank, "e.g. 3.5 U.S.A. don't 1,000 a_b x:y foo.bar",
       {"e.g", "g. 3", "3.5", ".5 U", "U.S.A.", "don't", "1,000", "a_b", "x:y", "bar", "foo"}},
      {"text order elsewhere, repeats and strays", &rank, "red green blue. red green blue. cyan",
       {"cyan", "red green blue.", "red green blue.", "magenta", "", "green"}},
      {"non-ASCII parts and neighbours", &rank,
       "caf\xC3\xA9 menu. na\xC3\xAFve plan \xCC\x81x mark. \xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
       "\xE6\x97\xA5\xE6\x9C\xAC words \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 flag",
       {"caf\xC3\xA9 menu.", "plan", "x mark.", "mark.", "words", "flag"}},
      {"white space of every kind", &rank, "one\ttwo\nthree\r\nfour  five\fsix",
       {"one", "two", "three", "four", "five", "six", "four  five"}},
      {"a capped extractor", &capped, "apple banana cherry durian elder fig grape",
       {"apple banana", "cherry durian elder fig grape", "grape"}},
      {"a text of several slices", &rank, long_text, {"lanterns glow", "orchards ripen"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<KeywordExtractor::Part> parts;
    // The second part asks for 2 words and the others for 10, so a count applied to the wrong part
    // would show.
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      parts.push_back({c.parts[i], i == 1 ? std::size_t{2} : std::size_t{10}});
    EXPECT_EQ(c.rank->topKeywordsWithParts(c.text, 10, parts),
              eachAlone(*c.rank, c.text, 10, parts));
    // Asking nothing of the text itself must not empty the results of its parts.
    EXPECT_EQ(c.rank->topKeywordsWithParts(c.text, 0, parts),
              eachAlone(*c.rank, c.text, 0, parts));
  }
}

TEST(TextRankExtractor, PartsOfGeneratedTextsGetWhatTheyGetAlone) {
  // Words, numbers and marks whose word boundaries depend on their neighbours, strung
  // together at random and cut as the indexer's pieces are: after sentence ends, and as
  // chunks joined with spaces.
  const std::vector<std::string> fragments = {
      "alpha", "Beta", "3.5", "1,000", "e.g.", "don't", "U.S.", "x_y", "a:b", "q3", "it's",
      "2024-01-05", "foo.bar", "(note)", "\"quoted\"", "na\xC3\xAFve", "\xE2\x80\x94",
      "budget\xE2\x80\x99s", "\xCC\x81", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "report", "travel",
      "review", "the", "of", "and", "plan", "costs", "meeting", "notes", "_", "'", ".", ","};
  // The empty separator glues neighbours together, such as "3.5" and "x_y" into "3.5x_y", which
  // gives word boundaries no list would think of. The repeated space makes plain gaps the
  // commonest.
  const std::vector<std::string> separators = {" ", " ", " ", ". ", ", ", "  ", "\n", "\t", ""};
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937 random(7);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const TextRankExtractor rank;
  for (int round = 0; round < 300; ++round) {
    // The rounds cycle through one to six chunks; with one, the part is the whole text.
    std::vector<std::string> chunks(1 + round % 6);
    for (auto& chunk : chunks) {
      const int words = std::uniform_int_distribution<int>(1, 40)(random);
      for (int w = 0; w < words; ++w) chunk += pick(fragments) + pick(separators);
    }
    std::string joined;
    // Each chunk holds at least one fragment, so joined is empty only before the first and no
    // space leads the text.
    for (const auto& chunk : chunks) joined += (joined.empty() ? "" : " ") + chunk;
    std::vector<std::string> cut;
    for (std::size_t start = 0; start < joined.size();) {
      // Looks for a sentence end no sooner than 30 bytes on, so pieces don't get too short. The
      // end moves past the full stop and the space: a match at 34 ends the piece at 36, where the
      // next begins. Put together, the pieces give the text again without gaps; the last takes
      // whatever is left.
      std::size_t end = joined.find(". ", std::min(joined.size(), start + 30));
      end = end == std::string::npos ? joined.size() : end + 2;
      cut.push_back(joined.substr(start, end - start));
      start = end;
    }
    // Both ways of cutting are checked on the same text: the chunks leave the joining spaces out,
    // the sentence pieces keep theirs.
    for (const auto* pieces : {&chunks, &cut}) {
      std::vector<KeywordExtractor::Part> parts;
      for (const auto& piece : *pieces) parts.push_back({piece, 10});
      // Stops at the first mismatch and prints the text, which is needed to follow a generated
      // case.
      ASSERT_EQ(rank.topKeywordsWithParts(joined, 10, parts), eachAlone(rank, joined, 10, parts))
          << joined;
    }
  }
}

}  // namespace
}  // namespace quillfern::platform
