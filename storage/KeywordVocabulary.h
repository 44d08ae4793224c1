// The distinct keyword tokens of the document keyword table, kept in memory so that a query
// word is matched against each spelling once instead of against every stored row. It may
// hold tokens no row has any longer: a lookup only narrows the rows to read, and the match
// count is always taken from the rows themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillfern {

class KeywordVocabulary {
 public:
  // Adds a token (no space in it); a token already present is left alone.
  void add(std::string_view token);
  void clear();
  std::size_t size() const { return all_.size(); }

  // Every token within `max` edits of `word` as levenshtein counts them.
  std::vector<std::string> matching(std::string_view word, int64_t max) const;

 private:
  // Tokens of plain ASCII (one byte per character) by byte length, the others by their
  // number of user-perceived characters. The edit distance is never below the difference
  // in length, so a lookup reads only the buckets near the word's length.
  std::vector<std::vector<std::string>> plain_;
  std::vector<std::vector<std::string>> other_;
  std::unordered_set<std::string> all_;
};

}  // namespace quillfern
