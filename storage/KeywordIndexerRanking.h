// The arithmetic behind the ranking of keyword hits, apart from the records it ranks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/KeywordResult.h"

namespace quillfern {

// The harmonic mean of the counts above zero, computed in 32-bit floats exactly as
// sum((w_j / W) * c_j) with w_j = 1 / c_j and W = sum(w_j), cut toward zero. Rounding in
// 32 bits matters: {3, 4, 6} gives 3 here where 64-bit arithmetic gives 4. No count above
// zero gives 0.
std::int64_t harmonicMeanOfCounts(const std::vector<std::size_t>& counts);

// A query word whose partial-hit count is strictly below the mean is rare.
inline bool isRareQueryWord(std::size_t count, std::int64_t mean) {
  return static_cast<std::int64_t>(count) < mean;
}

// What the pruning of a search's results makes of a result: dropped, kept as an exact hit
// (every query word among its keywords), or kept for holding a rare query word.
enum class PrunedHit : std::uint8_t { dropped, exact, rare };

// The pruning of results from the query words each holds among its keywords: `held` has a
// row of `words` flags for each of `results` (other than 0 for a word held). Exact hits are
// kept (without words, every result); of the others, those holding a word whose count among
// them is rare (isRareQueryWord of the harmonic mean of the counts). The counts do not depend
// on the results' order.
std::vector<PrunedHit> prunedHits(std::span<const std::uint8_t> held, std::size_t results,
                                  std::size_t words);

// Whether `word` is one of the keywords of a stored keyword text, which are its runs between
// single spaces (empty ones too), byte for byte.
bool holdsKeyword(std::string_view keywordText, std::string_view word);

// The exact hits (every query word among a result's keywords) in order, followed by the
// results holding a rare query word: one whose partial-hit count is below the harmonic mean
// of the counts. Results are not changed.
std::vector<KeywordResult> pruneKeywordResults(const std::vector<std::string>& words,
                                               const std::vector<KeywordResult>& results);

// True for an optional '+' or '-' followed by ASCII digits only, within the 64-bit signed
// range: "2023", "+7", "-12"; not "", "+", "3.5", "١٢".
bool readsAsDecimalInteger(std::string_view word);

}  // namespace quillfern
