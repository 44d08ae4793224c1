// The keyword tables' tolerance for misspellings: the edit distance of a query word to the
// tokens of a stored keyword text, the per-word tolerance, and the SQL match-count
// expression built from them. Characters are user-perceived characters (grapheme
// clusters) compared under canonical equivalence, with case counting.
#pragma once

#include <sqlite3.h>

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
