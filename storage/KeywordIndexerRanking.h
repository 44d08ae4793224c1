// The arithmetic behind the ranking of keyword hits, apart from the records it ranks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// True for an optional '+' or '-' followed by ASCII digits only, within the 64-bit signed
// range: "2023", "+7", "-12"; not "", "+", "3.5", "١٢".
bool readsAsDecimalInteger(std::string_view word);

}  // namespace quillfern
