// Word-level tokenization with ICU's word break rules. Every byte of the input belongs to
// exactly one token, in order, so whitespace and punctuation come through as tokens of
// their own; callers pick the kinds they need.
#pragma once

#include <string_view>
#include <vector>

namespace quillfern::platform {

enum class WordTokenKind {
  word,        // letters, kana or ideographs, possibly with digits ("q3", "don't")
  number,      // digits with their separators ("2024", "3.5", "1,000")
  whitespace,  // a run of white space, line breaks included
  symbol,      // one punctuation mark, symbol or other character that is no word
};

struct WordToken {
  std::string_view text;  // a slice of the tokenized text
  WordTokenKind kind;

  friend bool operator==(const WordToken&, const WordToken&) = default;
};

class WordTokenizer {
 public:
  // The tokens of a UTF-8 text. The returned views point into `text`. Blocks, holds no
  // shared state, and may run on several threads at once.
  static std::vector<WordToken> tokenize(std::string_view text);
  // The same tokens, always read by ICU's rule machine, which tokenize reads ASCII text
  // without: what that reading must agree with.
  static std::vector<WordToken> tokenizeByIcu(std::string_view text);
};

}  // namespace quillfern::platform
