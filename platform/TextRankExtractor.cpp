#include "platform/TextRankExtractor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>

#include "platform/ClosedClassWords.h"
#include "platform/UnicodeText.h"
#include "platform/WordTokenizer.h"

namespace quillfern::platform {

namespace {

bool hasLetterOrDigit(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && (u_isalpha(c) || u_isdigit(c))) return true;
  }
  return false;
}

bool isCandidate(const WordToken& token, const std::string& lower) {
  if (token.kind != WordTokenKind::word && token.kind != WordTokenKind::number) return false;
  if (graphemeCount(lower) < 2 || !hasLetterOrDigit(lower)) return false;
  // A keyword is one token of a space-separated keyword text.
  if (lower.find_first_of(" \t\r\n") != std::string::npos) return false;
  return !ClosedClassWords::find(lower).has_value();
}

// The end of the slice that starts at `at`: about 64 KiB on, moved forward to just after a white
// space, where no word can be cut in two; a text without white space is cut on a character
// boundary.
std::size_t sliceEnd(std::string_view text, std::size_t at) {
  constexpr std::size_t kSlice = 64 * 1024;
  if (text.size() - at <= kSlice) return text.size();
  const std::size_t space = text.find_first_of(" \t\r\n", at + kSlice);
  if (space != std::string_view::npos && space - (at + kSlice) < 4096) return space + 1;
  std::size_t end = at + kSlice;
  while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// The distinct words of one text numbered in order of first occurrence, in an open-addressing
// table over the words' own list: a document of a few hundred words costs a few allocations
// in all instead of a hash node per word.
class WordNumbers {
 public:
  WordNumbers() : slots_(256, 0) {}

  // The number of `word`; the next number when it is new.
  std::size_t number(std::string&& word) {
    const std::size_t hash = std::hash<std::string_view>{}(word);
    std::size_t at = slotOf(hash, word);
    if (slots_[at] != 0) return slots_[at] - 1;
    words_.push_back(std::move(word));
    hashes_.push_back(hash);
    slots_[at] = static_cast<std::uint32_t>(words_.size());
    if (words_.size() * 2 > slots_.size()) grow();
    return words_.size() - 1;
  }
  std::vector<std::string>& words() { return words_; }

 private:
  // The slot holding `word`, or the empty one where it belongs.
  std::size_t slotOf(std::size_t hash, std::string_view word) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0 || (hashes_[slot - 1] == hash && words_[slot - 1] == word)) return at;
    }
  }
  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, 0);
    slots_.swap(old);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      std::size_t at = hashes_[i] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<std::string> words_;
  std::vector<std::size_t> hashes_;   // of each word, by number
  std::vector<std::uint32_t> slots_;  // a power of two in size; 0 empty, else number + 1
};

}  // namespace

std::shared_ptr<const KeywordExtractor> defaultKeywordExtractor() {
  static const auto extractor = std::make_shared<const TextRankExtractor>();
  return extractor;
}

std::vector<std::string> TextRankExtractor::topKeywords(std::string_view text,
                                                        std::size_t count) const {
  if (count == 0 || text.empty()) return {};

  // The candidates in text order, as indices into the vocabulary (first occurrence order).
  WordNumbers numbers;
  std::vector<std::size_t> sequence;
  sequence.reserve(std::min(options_.maxCandidates, text.size() / 4 + 1));
  // Tokenized a slice at a time, so that only the part of the text that is ranked is ever
  // tokenized.
  for (std::size_t at = 0; at < text.size() && sequence.size() < options_.maxCandidates;) {
    const std::size_t end = sliceEnd(text, at);
    for (const auto& token : WordTokenizer::tokenize(text.substr(at, end - at))) {
      if (token.kind == WordTokenKind::whitespace || token.kind == WordTokenKind::symbol) continue;
      std::string lower = toLowerText(token.text);
      if (!isCandidate(token, lower)) continue;
      sequence.push_back(numbers.number(std::move(lower)));
      if (sequence.size() == options_.maxCandidates) break;
    }
    at = end;
  }
  std::vector<std::string>& vocabulary = numbers.words();
  const std::size_t n = vocabulary.size();
  if (n == 0) return {};

  // Weighted undirected co-occurrence edges. Each co-occurrence is listed once per direction
  // as (to, from); sorted, equal pairs form runs whose length is the edge's weight, and each
  // word's incoming edges come out in ascending order of their source, the order the scores
  // below are summed in. A sort of one flat list costs far less than a hash map per word.
  const std::size_t window = std::max<std::size_t>(2, options_.window);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  links.reserve(sequence.size() * (window - 1) * 2);
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    for (std::size_t j = i + 1; j < sequence.size() && j < i + window; ++j) {
      const auto a = static_cast<std::uint32_t>(sequence[i]);
      const auto b = static_cast<std::uint32_t>(sequence[j]);
      if (a == b) continue;
      links.emplace_back(b, a);
      links.emplace_back(a, b);
    }
  }
  std::sort(links.begin(), links.end());
  // (to, from, weight) per edge; the weights are whole counts, so their sums are exact in any
  // order.
  struct Edge {
    std::uint32_t to, from;
    double weight;
  };
  std::vector<Edge> edges;
  edges.reserve(links.size());
  std::vector<double> outWeight(n, 0.0);
  for (std::size_t i = 0; i < links.size();) {
    std::size_t j = i + 1;
    while (j < links.size() && links[j] == links[i]) ++j;
    const double w = static_cast<double>(j - i);
    edges.push_back({links[i].first, links[i].second, w});
    outWeight[links[i].second] += w;
    i = j;
  }
  links = {};
  // Incoming edges of word v: entries first[v] .. first[v + 1] of `in`, as (neighbour, share).
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<std::pair<std::size_t, double>> in;
  in.reserve(edges.size());
  for (const auto& e : edges) {
    ++first[e.to + 1];
    in.emplace_back(e.from, e.weight / outWeight[e.from]);
  }
  for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  edges = {};

  const double d = options_.damping;
  std::vector<double> score(n, 1.0);
  std::vector<double> next(n);
  for (int iteration = 0; iteration < options_.maxIterations; ++iteration) {
    double delta = 0.0;
    for (std::size_t v = 0; v < n; ++v) {
      double sum = 0.0;
      for (std::size_t e = first[v]; e < first[v + 1]; ++e)
        sum += in[e].second * score[in[e].first];
      next[v] = (1.0 - d) + d * sum;
      delta = std::max(delta, std::abs(next[v] - score[v]));
    }
    score.swap(next);
    if (delta < options_.tolerance) break;
  }

  // Best first; equal scores keep the order of first occurrence, so results are stable.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  const std::size_t k = std::min(count, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      if (score[a] != score[b]) return score[a] > score[b];
                      return a < b;
                    });
  std::vector<std::string> keywords;
  keywords.reserve(k);
  for (std::size_t i = 0; i < k; ++i) keywords.push_back(std::move(vocabulary[order[i]]));
  return keywords;
}

}  // namespace quillfern::platform
