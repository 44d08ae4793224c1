/*
 * Specifies the tolerant word match behind keyword search, from the distance function up to SQL. A
 * text is cut into tokens at spaces, and the answer is the smallest edit distance from a token to
 * the word. matchThreshold picks the tolerance from the word, the count expression writes it into
 * SQL, and a registered levenshtein function runs the comparison inside SQLite. The SQL fixture
 * opens its own in-memory database for each test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/FuzzyMatch.h"

namespace quillfern {
namespace {

// Any distance above max is reported as max + 1: cattle against cat needs three edits, but with
// max 0 the answer is 1. The same rule explains max -1, where even an exact match gives 0. So a
// caller must compare the result with max and not read it as the real distance.
TEST(FuzzyMatch, DistanceTable) {
  const struct {
    const char* name;
    std::string text, word;
    int64_t max, expected;
  } kCases[] = {
      {"exact token among others", "budget report", "report", 1, 0},
      {"one deletion within 2", "quarterly review", "quartely", 2, 1},
      {"swap costs two", "reprot", "report", 1, 2},
      {"three edits, max 0", "cattle", "cat", 0, 1},
      {"empty text is one empty token", "", "abc", 0, 1},
      {"case counts", "January 2024", "january", 1, 1},
      {"numbers exact", "2023", "2024", 0, 1},
      {"kitten sitting above max", "kitten", "sitting", 2, 3},
      {"kitten sitting within 3", "kitten", "sitting", 3, 3},
      {"best of several tokens", "repart reports rep", "report", 2, 1},
      {"empty word matches an empty token only", "a  b", "", 0, 0},
      {"empty word, no empty token", "a b", "", 0, 1},
      {"empty word, empty text", "", "", 0, 0},
      {"length filter keeps long tokens out", "internationalization", "nation", 2, 3},
      {"quote is an ordinary character", "o'brien said", "o'brien", 0, 0},
      {"negative max counts nothing", "abc", "abc", -1, 0},
      // Canonical equivalence: precomposed e-acute equals e + combining acute.
      {"composed word, decomposed text", "caf\u0065\u0301 bar", "caf\u00e9", 0, 0},
      {"decomposed word, composed text", "caf\u00e9", "cafe\u0301", 0, 0},
      // A base letter with its accent is one character: dropping the accent is one edit.
      {"accent is one substitution", "cafe", "caf\u00e9", 1, 1},
      {"combining accent on a non-ASCII word", "re\u0301sume\u0301", "r\u00e9sum\u00e9", 0, 0},
      {"emoji family is one character", "a\U0001F468\u200D\U0001F469\u200D\U0001F467", "ab", 1, 1},
      {"CR LF is one character", "ab\r\n", "abc", 1, 1},
      {"space with a combining mark does not split", "ab \u0301cd", "cd", 2, 3},
      {"prepended mark joins the space", "x\u0600 ab", "ab", 1, 2},
      {"ASCII token in a text with accents", "r\u00e9sum\u00e9 report", "report", 0, 0},
      {"accented token against an ASCII word", "caf\u00e9 x", "cafe", 1, 1},
      {"ASCII token against an accented word", "cafe x", "caf\u00e9", 1, 1},
      {"accented token too short to count", "\u00e9 x", "abcdefgh", 2, 3},
      {"singleton decomposition: Angstrom sign", "x \u212Bngstr\u00f6m", "\u00C5ngstr\u00f6m", 0,
       0},
      {"Hangul syllable against its jamo", "\u1112\u1161\u11AB", "\uD55C", 0, 0},
      {"regional indicator pair is one character", "\U0001F1E9\U0001F1EA", "ab", 1, 2},
      {"accented word among ASCII tokens", "plain caf\u00e9 text", "cafe\u0301", 0, 0},
      {"invalid UTF-8 is one replaced character", "ab\xff", "abc", 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Lengths count user-perceived characters, not code points. In "space with a combining mark"
    // the space belongs to its accent, so the text is one token of five characters; it lies three
    // edits from cd, and max 2 gives 3. The emoji family is likewise one character, so a plus the
    // family is one substitution from ab.
    EXPECT_EQ(levenshteinDistance(c.text, c.word, c.max), c.expected);
  }
}

// Words and texts are remembered between calls: any order of calls, on any thread, gives
// the same answers as the first.
TEST(FuzzyMatch, AnswersDoNotDependOnEarlierCalls) {
  const std::vector<std::string> texts = {"budget report", "r\u00e9sum\u00e9 caf\u00e9 plan",
                                          "ab \u0301cd", "", "quarterly  review"};
  std::vector<std::string> words;
  for (int i = 0; i < 12; ++i) words.push_back("word" + std::to_string(i));
  words.insert(words.end(), {"report", "cafe\u0301", "plan", "", "review", "cd"});
  std::vector<int64_t> expected;
  for (const auto& t : texts) {
    for (const auto& w : words) expected.push_back(levenshteinDistance(t, w, 2));
  }
  // Answers are stored text by text, 18 words each: i = 20 is text 1 with word 2. Writing to
  // got[i] keeps that layout in the reversed run too, so both can be compared with the first
  // answers.
  auto run = [&](bool reverse) {
    std::vector<int64_t> got(expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const size_t i = reverse ? expected.size() - 1 - k : k;
      got[i] = levenshteinDistance(texts[i / words.size()], words[i % words.size()], 2);
    }
    return got;
  };
  EXPECT_EQ(run(true), expected);
  std::vector<int64_t> a, b;
  std::thread t1([&] { a = run(false); });
  std::thread t2([&] { b = run(true); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

// Without a cap there is no max + 1: the empty text is one empty token, three insertions from abc,
// and ten substitutions are reported as 10.
TEST(FuzzyMatch, MinimumTokenDistanceHasNoBound) {
  EXPECT_EQ(minimumTokenDistance("kitten", "sitting"), 3);
  EXPECT_EQ(minimumTokenDistance("alpha beta gamma", "gamma"), 0);
  EXPECT_EQ(minimumTokenDistance("", "abc"), 3);
  EXPECT_EQ(minimumTokenDistance("x abcdefghij", "abcdefghij"), 0);
  EXPECT_EQ(minimumTokenDistance("abcdefghij", "zzzzzzzzzz"), 10);
}

// Tolerance grows with the length in characters: none at four, one from five to seven, two at
// eight. A word made of numeric characters alone gets none, since a single edit turns 2023 into
// 2024. The decomposed form of the accented word has eight code points but six characters, so it
// gets one.
TEST(FuzzyMatch, Threshold) {
  const struct {
    const char* name;
    std::string word;
    int32_t expected;
  } kCases[] = {
      {"4 letters", "abcd", 0},
      {"5 letters", "abcde", 1},
      {"7 letters", "abcdefg", 1},
      {"8 letters", "abcdefgh", 2},
      {"8 digits", "20240101", 0},
      {"empty", "", 0},
      {"digits and a letter", "2024a678", 2},
      {"Arabic-Indic digits", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", 0},
      {"Roman numeral and fraction", "\u216B\u00BD\u216B\u00BD\u216B\u00BD", 0},
      {"accented letters count as characters", "re\u0301sume\u0301", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchThreshold(c.word), c.expected);
  }
}

// The word is bound as a value, so the quote in o'brien needs no escaping, while the tolerance is
// written out twice: as the function's max and as the bound the result is compared with. Without
// words the text is empty, which is no SQL expression.
TEST(FuzzyMatch, CountExpressionBindsWordsAndWritesTolerances) {
  const std::vector<std::string> words = {"report", "o'brien", "2024"};
  const auto e = fuzzyMatchCountExpression(words);
  EXPECT_EQ(e.text,
            "SUM(CASE WHEN levenshtein(keywords, ?, 1) <= 1 THEN 1 ELSE 0 END) + "
            "SUM(CASE WHEN levenshtein(keywords, ?, 1) <= 1 THEN 1 ELSE 0 END) + "
            "SUM(CASE WHEN levenshtein(keywords, ?, 0) <= 0 THEN 1 ELSE 0 END)");
  ASSERT_EQ(e.values.size(), 3u);
  EXPECT_EQ(std::get<std::string>(e.values[1]), "o'brien");
  EXPECT_TRUE(fuzzyMatchCountExpression({}).text.empty());
}

class LevenshteinSql : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The function is registered on one connection, so this has to precede any query there that
    // calls it.
    ASSERT_TRUE(registerLevenshtein(db_));
  }
  void TearDown() override { sqlite3_close(db_); }

  // The single value of a one-row query; absent for NULL, "error" when it fails.
  std::optional<std::string> scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "error";
    // Starts as an error, so a failing step and a query without rows both report one.
    std::optional<std::string> out = "error";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
        out.reset();
      } else {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db_ = nullptr;
};

// A wrong number of arguments gives NULL here and not an SQL error, which scalar would show as the
// word error.
TEST_F(LevenshteinSql, Calls) {
  const struct {
    const char* name;
    std::string sql;
    std::optional<std::string> expected;
  } kCases[] = {
      {"tolerance by length", "SELECT levenshtein('quarterly review', 'quartely', 2)", "1"},
      {"above max", "SELECT levenshtein('kitten', 'sitting', 2)", "3"},
      {"numbers exact", "SELECT levenshtein('2023', '2024', 0)", "1"},
      {"empty token", "SELECT levenshtein('a  b', '', 0)", "0"},
      {"combining accent", "SELECT levenshtein('cafe' || char(769), 'caf' || char(233), 0)", "0"},
      {"two arguments", "SELECT levenshtein('a', 'a')", std::nullopt},
      {"four arguments", "SELECT levenshtein('a', 'a', 0, 1)", std::nullopt},
      {"no arguments", "SELECT levenshtein()", std::nullopt},
      {"NULL text", "SELECT levenshtein(NULL, 'a', 0)", std::nullopt},
      {"NULL word", "SELECT levenshtein('a', NULL, 0)", std::nullopt},
      {"NULL max reads as 0", "SELECT levenshtein('ab', 'ac', NULL)", "1"},
      {"integer text is read as text", "SELECT levenshtein(2024, '2024', 0)", "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scalar(c.sql), c.expected);
  }
}

TEST_F(LevenshteinSql, NullNeverSatisfiesTheCount) {
  // NULL <= 0 is NULL in SQL, and CASE treats that as not true, so a row without keywords counts
  // 0.
  EXPECT_EQ(scalar("SELECT CASE WHEN levenshtein(NULL, 'a', 0) <= 0 THEN 1 ELSE 0 END"), "0");
}

}  // namespace
}  // namespace quillfern
