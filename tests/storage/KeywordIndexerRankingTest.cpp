/*
 * Checks the arithmetic that decides which query words are rare, and the test for whole numbers.
 * The mean of the partial hit counts is worked out in 32-bit floats and cut to an integer, and a
 * word is rare when its own count lies strictly below it.
 */
#include <gtest/gtest.h>

#include "storage/KeywordIndexerRanking.h"

namespace quillfern {
namespace {

TEST(HarmonicMean, OfPartialHitCountsIn32BitFloats) {
  const struct {
    std::vector<std::size_t> counts;
    std::int64_t mean;
  } kCases[] = {
      {{5, 5, 1}, 2},
      {{2, 3}, 2},
      {{1, 10}, 1},
      {{2, 10, 10}, 4},
      {{}, 0},
      {{0, 0}, 0},
      {{0, 7}, 7},  // zero counts are left out
      {{7}, 7},
      // 32-bit rounding puts these below the whole number that 64-bit arithmetic reaches.
      {{3, 4, 6}, 3},
      {{5, 5, 5}, 4},
      {{9, 18}, 11},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.counts));
    // The mean is the number of non-zero counts over the sum of their reciprocals: {5, 5, 1} gives
    // 3 / 1.4 = 2.14, cut to 2. With no such count the answer is 0.
    EXPECT_EQ(harmonicMeanOfCounts(c.counts), c.mean);
  }
}

TEST(HarmonicMean, RareWordsAreStrictlyBelowTheMean) {
  EXPECT_TRUE(isRareQueryWord(1, harmonicMeanOfCounts({5, 5, 1})));
  EXPECT_FALSE(isRareQueryWord(5, harmonicMeanOfCounts({5, 5, 1})));
  EXPECT_FALSE(isRareQueryWord(2, harmonicMeanOfCounts({2, 3})));
  EXPECT_TRUE(isRareQueryWord(2, harmonicMeanOfCounts({2, 10, 10})));
  // In 64-bit arithmetic the mean of {3, 4, 6} would be 4 and 3 would be rare.
  EXPECT_FALSE(isRareQueryWord(3, harmonicMeanOfCounts({3, 4, 6})));
}

// The number must fit 64 signed bits and fill the whole word: one beyond either end of the range,
// a leading space or a second sign refuses it.
TEST(DecimalInteger, SignDigitsAndRange) {
  const struct {
    std::string_view word;
    bool integer;
  } kCases[] = {
      {"2023", true},
      {"+7", true},
      {"-12", true},
      {"007", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"3.5", false},
      {"1,000", false},
      {"q3", false},
      {" 12", false},
      {"+-1", false},
      {"\xD9\xA1\xD9\xA2", false},  // Arabic-Indic digits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(readsAsDecimalInteger(c.word), c.integer);
  }
}

}  // namespace
}  // namespace quillfern
