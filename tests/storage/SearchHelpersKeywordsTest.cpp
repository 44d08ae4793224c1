#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "storage/SearchHelpersKeywords.h"

namespace quillfern {
namespace {

// Records each requested count and answers with fixed keywords.
class RecordingExtractor final : public platform::KeywordExtractor {
 public:
  explicit RecordingExtractor(std::vector<std::string> answer = {"alpha"})
      : answer_(std::move(answer)) {}
  // Notes the count before cutting the answer, so counts() shows what was asked for even when
  // fewer keywords come back. The text plays no part in the answer.
  std::vector<std::string> topKeywords(std::string_view, std::size_t count) const override {
    std::lock_guard lock(mutex_);
    counts_.push_back(count);
    auto out = answer_;
    if (out.size() > count) out.resize(count);
    return out;
  }
  // Returns a copy made under the lock, in the order the calls were recorded.
  std::vector<std::size_t> counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  std::vector<std::string> answer_;
  // Both are mutable because topKeywords() is const yet has to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<std::size_t> counts_;
};

// Joins n words with single spaces, so parts(1000) holds 999 spaces and counts as 1000 parts.
std::string parts(std::size_t n) {
  std::string text = "w";
  for (std::size_t i = 1; i < n; ++i) text += " w";
  return text;
}

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The steps lie between 1000 and 1001 parts (10 to 20) and between 9999 and 10000 (20 to 25). A
// thousand spaces enclose 1001 empty parts and so ask for 20. Only a count above zero, such as 7,
// overrides the length.
TEST(DocumentKeywords, AskForMoreKeywordsInLongerTexts) {
  const struct {
    std::string_view name;
    std::string text;
    std::int64_t count;
    std::size_t asked;
  } kCases[] = {
      {"one word", "budget", 0, 10},
      {"1000 parts", parts(1000), 0, 10},
      {"1001 parts", parts(1001), 0, 20},
      {"9999 parts", parts(9999), 0, 20},
      {"10000 parts", parts(10000), 0, 25},
      {"empty parts count too", std::string(1000, ' '), 0, 20},
      {"negative asks by length", parts(1001), -3, 20},
      {"explicit count", parts(10000), 7, 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingExtractor extractor;
    extractDocumentKeywords(c.text, c.count, extractor, *platform::defaultWordTagger());
    // Comparing the whole list also proves that the extractor was asked exactly once.
    EXPECT_EQ(extractor.counts(), std::vector<std::size_t>{c.asked});
  }
}

TEST(DocumentKeywords, EmptyTextGivesNothingAndAsksNothing) {
  RecordingExtractor extractor;
  EXPECT_TRUE(extractDocumentKeywords("", 0, extractor, *platform::defaultWordTagger()).empty());
  EXPECT_TRUE(extractor.counts().empty());
  EXPECT_TRUE(extractDocumentKeywords("").empty());
}

TEST(DocumentKeywords, AddTheLemmasOfTheKeywordsEachOnce) {
  // "budgets" has the lemma "budget", which is already in the answer and must not appear twice;
  // "reports" and "geese" add "report" and "goose", making seven words.
  RecordingExtractor extractor({"budgets", "reports", "geese", "budget", "2024"});
  const auto words =
      extractDocumentKeywords("any text", 0, extractor, *platform::defaultWordTagger());
  EXPECT_EQ(asSet(words), (std::set<std::string>{"budgets", "reports", "geese", "budget", "2024",
                                                 "report", "goose"}));
  // The set above would hide a repeated word, so the sizes are compared too.
  EXPECT_EQ(words.size(), asSet(words).size());
  // The extractor's own keywords keep their order at the front; the order of the lemmas after them
  // is left open.
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 5),
            (std::vector<std::string>{"budgets", "reports", "geese", "budget", "2024"}));
}

TEST(DocumentKeywords, RealExtractorFindsTopicWords) {
  const auto words = extractDocumentKeywords(
      "The quarterly budget review covers the marketing budget and the hiring budget. "
      "Budgets were approved by the finance team.");
  const auto set = asSet(words);
  EXPECT_TRUE(set.count("budget"));
  EXPECT_FALSE(set.count("the"));
  EXPECT_FALSE(set.count("."));
}

// The result holds the list of the whole text first, then one list per piece in order. A piece
// need not occur in the text, and an empty one still keeps its place.
TEST(DocumentKeywords, WithPiecesEachGetsWhatItGetsAlone) {
  const std::string text =
      "The quarterly budget review covers the marketing budget and the hiring budget. "
      "Budgets were approved by the finance team. Geese flew over the reports.";
  const std::vector<std::string_view> pieces = {
      "The quarterly budget review covers the marketing budget and the hiring budget. ",
      "Budgets were approved by the finance team. ", "Geese flew over the reports.",
      "reports of geese elsewhere", ""};
  const auto each = [](std::string_view t, std::span<const std::string_view> ps) {
    std::vector<std::vector<std::string>> out{extractDocumentKeywords(t)};
    for (const auto p : ps) out.push_back(extractDocumentKeywords(p));
    return out;
  };
  EXPECT_EQ(extractDocumentKeywordsWithPieces(text, pieces), each(text, pieces));
  EXPECT_EQ(extractDocumentKeywordsWithPieces("", pieces), each("", pieces));
  // Empty texts ask the extractor nothing through the plain call; here they get nothing
  // whatever it answers.
  RecordingExtractor extractor;
  const std::vector<std::string_view> mixed = {"", "some piece"};
  EXPECT_EQ(extractDocumentKeywordsWithPieces("", mixed, extractor, *platform::defaultWordTagger()),
            (std::vector<std::vector<std::string>>{{}, {}, {"alpha"}}));
}

// Four words still count as a short query, split at spaces with every class of word kept; five
// make a long one, filtered by class. Two-character words count as short, while "did" with three
// stays. Short words are dropped before lemmas are added, which is why "do", the lemma of "did",
// survives although "go" does not.
TEST(QueryKeywords, TableOfQueries) {
  const struct {
    std::string_view name, query;
    bool dropShort, lemmas;
    std::vector<std::string> expected;
  } kCases[] = {
      {"short words all kept when all are short",
       "q3 ok hi yo",
       true,
       true,
       {"q3", "ok", "hi", "yo"}},
      {"short query taken whole", "budget report 2023", true, false, {"budget", "report", "2023"}},
      {"short query drops short words", "my budget of 2023", true, false, {"budget", "2023"}},
      {"short query keeps them without the switch",
       "my budget of 2023",
       false,
       false,
       {"my", "budget", "of", "2023"}},
      {"lemmas follow the words",
       "Budgets reports",
       true,
       true,
       {"Budgets", "reports", "budget", "report"}},
      {"duplicates stay without lemmas", "report report", true, false, {"report", "report"}},
      {"duplicates go with lemmas", "report report", true, true, {"report"}},
      {"long query keeps nouns",
       "find the budget report from march",
       true,
       false,
       {"budget", "report", "march"}},
      {"long query of verbs keeps verbs", "did they go and sing", true, false, {"did", "sing"}},
      {"verbs with lemmas", "did they go and sing", true, true, {"did", "sing", "do"}},
      {"numbers pass in a long query",
       "show me the report for 2023",
       true,
       false,
       {"report", "2023"}},
      {"punctuation passes, then is too short",
       "budget, report and the review",
       false,
       false,
       {"budget", ",", "report", "review"}},
      {"punctuation dropped as a short word",
       "budget, report and the review",
       true,
       false,
       {"budget", "report", "review"}},
      {"the empty query is the empty word", "", true, true, {""}},
      {"empty parts of a short query", "a  b", false, false, {"a", "", "b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractQueryKeywords(c.query, c.dropShort, c.lemmas), c.expected);
  }
}

// Five words make this a long query, and with no noun, verb or number in it the result stays empty
// instead of falling back to the words as typed.
TEST(QueryKeywords, LongQueryOfDroppedClassesGivesNothing) {
  EXPECT_TRUE(extractQueryKeywords("the of a to very", true, true).empty());
}

// Each query also has a longer word, since a query of short words alone would keep them. The "né"
// here is four bytes and three code points, so counting either would wrongly keep it.
TEST(QueryKeywords, ShortWordsCountUserVisibleCharacters) {
  // "né" written with a combining accent is two characters, not three.
  EXPECT_EQ(extractQueryKeywords("ne\xCC\x81 budget", true, false),
            (std::vector<std::string>{"budget"}));
  // This "é" is a single code point, so "café" has four characters and stays.
  EXPECT_EQ(extractQueryKeywords("caf\xC3\xA9 ne\xCC\x81", true, false),
            (std::vector<std::string>{"caf\xC3\xA9"}));
}

}  // namespace
}  // namespace quillfern
