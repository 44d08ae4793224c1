#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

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
  EXPECT_TRUE(rank.topKeywords("the of and , . !", 10).empty());
}

TEST(TextRankExtractor, ReturnsAtMostCountLowerCaseWordsEachOnce) {
  const TextRankExtractor rank;
  const auto all = rank.topKeywords("Budget budget BUDGET review of the Budget", 10);
  EXPECT_EQ(all, (std::vector<std::string>{"budget", "review"}));
  const auto one = rank.topKeywords("alpha beta gamma delta epsilon", 3);
  EXPECT_EQ(one.size(), 3u);
  EXPECT_EQ(std::set<std::string>(one.begin(), one.end()).size(), 3u);
}

TEST(TextRankExtractor, DropsClosedClassWordsPunctuationAndSingleCharacters) {
  const auto words =
      TextRankExtractor{}.topKeywords("I had a x and y with the (cats), 7 dogs!", 20);
  EXPECT_EQ(words, (std::vector<std::string>{"cats", "dogs"}));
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
  options.maxCandidates = 3;
  const auto first = TextRankExtractor(options).topKeywords("apple of banana, cherry durian", 10);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"apple", "banana", "cherry"}));
  // 9-byte words over several 64 KiB slices: a word cut at a slice boundary would show up
  // as two fragments.
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += i % 2 ? "lanterns " : "orchards ";
  const auto words = TextRankExtractor{}.topKeywords(text, 10);
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()),
            (std::set<std::string>{"lanterns", "orchards"}));
}

}  // namespace
}  // namespace quillfern::platform
