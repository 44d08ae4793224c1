// The keyword tables' tolerance for misspellings: the edit distance of a query word to the
// tokens of a stored keyword text, the per-word tolerance, and the SQL match-count
// expression built from them. Characters are user-perceived characters (grapheme
// clusters) compared under canonical equivalence, with case counting.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/SqlValue.h"

namespace quillfern {

// 0 for a word made only of number characters (any script, fractions, Roman numerals)
// and for the empty word; otherwise 0 up to 4 characters, 1 for 5 to 7, 2 from 8 on.
int32_t matchThreshold(std::string_view word);

// The smallest distance of `word` to a token of `text` (split at single spaces, empty
// tokens kept) when that is at most `max`, and max + 1 otherwise.
int64_t levenshteinDistance(std::string_view text, std::string_view word, int64_t max);

// The smallest distance of `word` to any token of `text`, without a bound.
int64_t minimumTokenDistance(std::string_view text, std::string_view word);

// Whether the tokens levenshtein compares in `text` are its runs of bytes between spaces;
// false when a space is joined to a neighbouring mark into one character, which makes a
// token of several such runs.
bool tokensAreSpaceRuns(std::string_view text);

// Which characters occur, folded into 64 bits (an ASCII character c sets bit c % 64, as
// does the one-unit character of the same value). Every character of one text whose bit
// the other text lacks needs an edit of its own, so the larger of the two counts is a
// lower bound of the distance; folding only lowers the counts, so the bound holds.
inline uint64_t charBit(unsigned char c) { return uint64_t{1} << (c & 63); }
inline constexpr uint64_t kNoCharacterMask = ~uint64_t{0};  // unknown: gives no bound

// The mask of a text whose bytes are its characters (no byte above 0x7F, no carriage return).
inline uint64_t byteMask(std::string_view text) {
  uint64_t mask = 0;
  for (const char c : text) mask |= charBit(static_cast<unsigned char>(c));
  return mask;
}

// Inline bit count: without a CPU baseline that has the instruction, std::popcount becomes
// a library call on this hot path.
inline int64_t maskBitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
}

// The lower bound of the distance between two texts of these masks.
inline int64_t maskBound(uint64_t a, uint64_t b) {
  if (a == kNoCharacterMask || b == kNoCharacterMask) return 0;
  return std::max(maskBitCount(a & ~b), maskBitCount(b & ~a));
}

// The SQL function levenshtein(text, word, max): NULL with other than three arguments or a
// NULL text or word. Holds no state of its own; safe on any connection and thread.
void levenshteinSQLFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers levenshtein on `db`: three arguments, UTF-8, deterministic.
bool registerLevenshtein(sqlite3* db);

// The match count of a row group for `words`: one term per word, each counting the rows
// whose keyword text is within the word's tolerance. Words are placeholders; the
// tolerance is written as a literal. Empty text when there are no words.
struct SqlExpression {
  std::string text;
  SqlValues values;
};
SqlExpression fuzzyMatchCountExpression(std::span<const std::string> words);

}  // namespace quillfern
