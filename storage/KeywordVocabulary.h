// The distinct keyword tokens of the document keyword table, kept in memory so that a query
// word is matched against each spelling once instead of against every stored row. It may
// hold tokens no row has any longer: a lookup only narrows the rows to read, and the match
// count is always taken from the rows themselves. It must never lack a token a row holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillfern {

class KeywordVocabulary {
 public:
  // Adds a token (no space in it); a token already present is left alone.
  void add(std::string_view token);
  // Forgets a token; one that is not present is left alone.
  void remove(const std::string& token);
  void clear();
  std::size_t size() const { return all_.size(); }
  bool contains(const std::string& token) const { return all_.contains(token); }

  // Every token within `max` edits of `word` as levenshtein counts them.
  std::vector<std::string> matching(std::string_view word, int64_t max) const;

 private:
  // Where a token sits: its list of buckets, its bucket and its place in it.
  struct Place {
    bool plain = true;
    std::size_t length = 0;
    std::size_t index = 0;
  };
  using Buckets = std::vector<std::vector<std::string>>;
  Buckets& bucketsOf(const Place& place) { return place.plain ? plain_ : other_; }

  // Tokens of plain ASCII (one byte per character) by byte length, the others by their
  // number of user-perceived characters. The edit distance is never below the difference
  // in length, so a lookup reads only the buckets near the word's length. Order within a
  // bucket means nothing, so a removal moves the bucket's last token into the gap.
  Buckets plain_;
  Buckets other_;
  // Beside each plain token, its byteMask (the bytes it holds, byte b setting bit b % 64):
  // a byte of the word that a token lacks, or the other way round, costs an edit of its
  // own, so most tokens of a bucket are ruled out without computing their distance.
  std::vector<std::vector<uint64_t>> plainMasks_;
  std::unordered_map<std::string, Place> all_;
};

}  // namespace quillfern
