/*
 * Tests the tagger that splits text into tokens and gives them a lexical class and a base form.
 * The sentence and thread tests go through describe, which flattens the tagged tokens to short
 * strings. The thread test takes its expected answer on one thread first, then wants the same one
 * from eight threads at work together.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/WordNetLexicon.h"
#include "platform/WordNetTagger.h"

namespace quillfern::platform {
namespace {

using L = LexicalClass;

// "text:class:lemma" for each token that is not white space; lemma "-" when absent.
std::vector<std::string> describe(std::string_view text) {
  // The tagger is made for this call, so threads that call describe share no tagger object.
  std::vector<std::string> out;
  for (const auto& t : WordNetTagger{}.tag(text)) {
    if (t.lexicalClass == L::whitespace) continue;
    out.push_back(std::string(t.text) + ":" +
                  (t.lexicalClass ? std::string(lexicalClassName(*t.lexicalClass)) : "none") + ":" +
                  t.lemma.value_or("-"));
  }
  return out;
}

TEST(WordNetTagger, WordNetIsInstalled) { EXPECT_TRUE(WordNetLexicon::shared().available()); }

// Neighbours decide several cases: "report" is a noun after "the" and a verb after "we", while
// "May" is a noun in "report from May" and "may" a verb in "we may go".
TEST(WordNetTagger, ClassesAndLemmasOfSentences) {
  const struct {
    std::string_view name, text;
    std::vector<std::string> expected;
  } kCases[] = {
      {"closed classes and nouns",
       "Find the budgets of my team",
       {"Find:verb:find", "the:determiner:the", "budgets:noun:budget", "of:preposition:of",
        "my:determiner:my", "team:noun:team"}},
      {"inflected verbs after pronouns and auxiliaries",
       "they ran and we were reviewing reports",
       {"they:pronoun:they", "ran:verb:run", "and:conjunction:and", "we:pronoun:we", "were:verb:be",
        "reviewing:verb:review", "reports:noun:report"}},
      {"the left neighbour picks noun or verb",
       "the report . we report",
       {"the:determiner:the", "report:noun:report", ".:sentenceTerminator:-", "we:pronoun:we",
        "report:verb:report"}},
      {"irregular plurals", "geese", {"geese:noun:goose"}},
      {"adjective before a noun",
       "a quarterly review",
       {"a:determiner:a", "quarterly:adjective:quarterly", "review:noun:review"}},
      {"adverb", "quickly", {"quickly:adverb:quickly"}},
      {"numbers and punctuation have no lemma",
       "2024, (draft) - \"final\"!",
       {"2024:number:-", ",:otherPunctuation:-", "(:openParenthesis:-", "draft:noun:draft",
        "):closeParenthesis:-", "-:dash:-", "\":openQuote:-", "final:adjective:final",
        "\":closeQuote:-", "!:sentenceTerminator:-"}},
      {"unknown words are nouns without a lemma", "zorblax q3", {"zorblax:noun:-", "q3:noun:-"}},
      {"a capitalised modal inside a sentence is the month",
       "report from May",
       {"report:noun:report", "from:preposition:from", "May:noun:may"}},
      {"a modal", "we may go", {"we:pronoun:we", "may:verb:may", "go:verb:go"}},
      {"possessive reads as its stem", "team's", {"team's:noun:team"}},
      {"curly apostrophe contraction", "don\xE2\x80\x99t", {"don\xE2\x80\x99t:verb:do"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.text), c.expected);
  }
}

// Calls tag directly, since describe drops white space: here the double space and the line break
// must come out as tokens too.
TEST(WordNetTagger, KeepsEveryTokenInOrder) {
  const std::string text = "Budget  review,\nQ3 <draft>";
  std::string joined;
  const auto tagged = WordNetTagger{}.tag(text);
  for (const auto& t : tagged) joined += t.text;
  EXPECT_EQ(joined, text);
  EXPECT_TRUE(WordNetTagger{}.tag("").empty());
}

TEST(WordNetTagger, IsSafeOnManyThreads) {
  // WordNet's library keeps static buffers; concurrent taggers must not corrupt answers.
  const std::vector<std::string> expected = describe("geese ran reports analyses");
  std::vector<std::jthread> threads;
  // Each thread writes its own element, once, so the vector needs no lock.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int good = 0;
      for (int i = 0; i < 50; ++i) {
        good += describe("geese ran reports analyses") == expected ? 1 : 0;
        // The numbers differ between threads, 0 to 49 for the first and 100 to 149 for the second,
        // so different words are tagged between the compared calls.
        describe("word" + std::to_string(t * 100 + i) + " sings quietly");
      }
      ok[t] = good;
    });
  }
  // Clearing joins the threads. That must happen before the counts are read, and before ok,
  // declared after threads, is destroyed ahead of them.
  threads.clear();
  for (int good : ok) EXPECT_EQ(good, 50);
}

}  // namespace
}  // namespace quillfern::platform
