#include "platform/TextRankExtractor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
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

bool isBreakingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lowered text of a word or number token when it is a candidate. A token of ASCII alone,
// nearly every one, is read without ICU: a character is a cluster of its own there unless it
// is a CR, and a token with a CR is no candidate anyway.
std::optional<std::string> candidateOf(const WordToken& token) {
  if (token.kind != WordTokenKind::word && token.kind != WordTokenKind::number) return std::nullopt;
  std::string lower;
  if (isAscii(token.text)) {
    lower.assign(token.text);
    bool letterOrDigit = false;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // A keyword is one token of a space-separated keyword text.
      if (isBreakingSpace(c)) return std::nullopt;
      letterOrDigit = letterOrDigit || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    if (lower.size() < 2 || !letterOrDigit) return std::nullopt;
  } else {
    lower = toLowerText(token.text);
    if (graphemeCount(lower) < 2 || !hasLetterOrDigit(lower)) return std::nullopt;
    if (std::any_of(lower.begin(), lower.end(), isBreakingSpace)) return std::nullopt;
  }
  if (ClosedClassWords::find(lower).has_value()) return std::nullopt;
  return lower;
}

// A text is tokenized in slices of about this size.
constexpr std::size_t kSliceBytes = 64 * 1024;

// The end of the slice that starts at `at`: about 64 KiB on, moved forward to just after a white
// space, where no word can be cut in two; a text without white space is cut on a character
// boundary.
std::size_t sliceEnd(std::string_view text, std::size_t at) {
  if (text.size() - at <= kSliceBytes) return text.size();
  const std::size_t space = text.find_first_of(" \t\r\n", at + kSliceBytes);
  if (space != std::string_view::npos && space - (at + kSliceBytes) < 4096) return space + 1;
  std::size_t end = at + kSliceBytes;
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

// A text's candidate words: each distinct word numbered in order of first occurrence, the
// numbers in text order, and the byte offset in the text where each occurrence begins.
struct Candidates {
  std::vector<std::string> words;
  std::vector<std::uint32_t> sequence;
  std::vector<std::size_t> offsets;
  bool whole = true;  // false when the cap cut the text short
};

Candidates candidatesOf(std::string_view text, std::size_t maxCandidates) {
  Candidates out;
  WordNumbers numbers;
  out.sequence.reserve(std::min(maxCandidates, text.size() / 4 + 1));
  out.offsets.reserve(out.sequence.capacity());
  // Tokenized a slice at a time, so that only the part of the text that is ranked is ever
  // tokenized.
  std::size_t at = 0;
  for (; at < text.size() && out.sequence.size() < maxCandidates;) {
    const std::size_t end = sliceEnd(text, at);
    for (const auto& token : WordTokenizer::tokenize(text.substr(at, end - at))) {
      auto lower = candidateOf(token);
      if (!lower) continue;
      out.sequence.push_back(static_cast<std::uint32_t>(numbers.number(std::move(*lower))));
      out.offsets.push_back(static_cast<std::size_t>(token.text.data() - text.data()));
      if (out.sequence.size() == maxCandidates) break;
    }
    at = end;
  }
  out.whole = out.sequence.size() < maxCandidates && at >= text.size();
  out.words = std::move(numbers.words());
  return out;
}

// The numbers of the `count` best words of a sequence whose n distinct words are numbered
// 0 .. n - 1 in order of first occurrence, best first.
std::vector<std::uint32_t> rankedNumbers(std::span<const std::uint32_t> sequence, std::size_t n,
                                         std::size_t count,
                                         const TextRankExtractor::Options& options) {
  if (n == 0 || count == 0) return {};
  // Weighted undirected co-occurrence edges. Each co-occurrence counts once per direction as
  // (to, from); grouped by `to` and each group sorted by `from`, equal pairs form runs whose
  // length is the edge's weight, and each word's incoming edges come out in ascending order
  // of their source, the order the scores below are summed in. Grouping by counts costs far
  // less than sorting the pairs themselves or a hash map per word.
  const std::size_t window = std::max<std::size_t>(2, options.window);
  const auto eachLink = [&](auto&& f) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      for (std::size_t j = i + 1; j < sequence.size() && j < i + window; ++j) {
        const std::uint32_t a = sequence[i];
        const std::uint32_t b = sequence[j];
        if (a == b) continue;
        f(b, a);
        f(a, b);
      }
    }
  };
  // Every link is counted in both directions, so a word has as many incoming entries as
  // outgoing ones: `start` bounds both its group by `to` and its group by `from`.
  std::vector<std::size_t> start(n + 1, 0);
  eachLink([&](std::uint32_t to, std::uint32_t) { ++start[to + 1]; });
  for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
  // Grouped by `from` first (in any order within a group), then dealt out to the groups by
  // `to` in ascending order of `from`: each group comes out sorted, as a sort of it would
  // leave it, in time linear in the links.
  std::vector<std::uint32_t> sources(start[n]);
  {
    std::vector<std::uint32_t> targets(start[n]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    eachLink([&](std::uint32_t to, std::uint32_t from) { targets[fill[from]++] = to; });
    std::copy(start.begin(), start.end() - 1, fill.begin());
    for (std::uint32_t from = 0; from < n; ++from) {
      for (std::size_t e = start[from]; e < start[from + 1]; ++e)
        sources[fill[targets[e]]++] = from;
    }
  }
  // Incoming edges of word v: entries first[v] .. first[v + 1] of `neighbour` and `share`,
  // holding the edge's weight until every weight is known, then its share. The weights are
  // whole counts, so their sums are exact in any order.
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<std::uint32_t> neighbour;
  std::vector<double> share;
  neighbour.reserve(sources.size());
  share.reserve(sources.size());
  std::vector<double> outWeight(n, 0.0);
  for (std::size_t v = 0; v < n; ++v) {
    const auto begin = sources.begin() + static_cast<std::ptrdiff_t>(start[v]);
    const auto end = sources.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    for (auto it = begin; it != end;) {
      auto run = it + 1;
      while (run != end && *run == *it) ++run;
      const double w = static_cast<double>(run - it);
      neighbour.push_back(*it);
      share.push_back(w);
      outWeight[*it] += w;
      it = run;
    }
    first[v + 1] = neighbour.size();
  }
  sources = {};
  for (std::size_t e = 0; e < share.size(); ++e) share[e] = share[e] / outWeight[neighbour[e]];

  const double d = options.damping;
  std::vector<double> score(n, 1.0);
  std::vector<double> next(n);
  // Through plain pointers: every piece of every document runs this loop some thirty times.
  // Each word's sum is a chain of additions that keeps its order, so that the scores are the
  // same to the last bit; one chain alone leaves the processor waiting on each addition, so
  // a word of the first half and one of the second are summed side by side.
  const std::uint32_t* const from = neighbour.data();
  const double* const weight = share.data();
  const std::size_t* const edges = first.data();
  for (int iteration = 0; iteration < options.maxIterations; ++iteration) {
    double delta = 0.0;
    const double* const current = score.data();
    double* const updated = next.data();
    const std::size_t half = (n + 1) / 2;
    const auto settle = [&](std::size_t v, double sum) {
      const double value = (1.0 - d) + d * sum;
      updated[v] = value;
      delta = std::max(delta, std::abs(value - current[v]));
    };
    for (std::size_t v = 0; v < half; ++v) {
      std::size_t a = edges[v];
      const std::size_t aEnd = edges[v + 1];
      double sumA = 0.0;
      if (const std::size_t w = v + half; w < n) {
        std::size_t b = edges[w];
        const std::size_t bEnd = edges[w + 1];
        double sumB = 0.0;
        for (const std::size_t stop = a + std::min(aEnd - a, bEnd - b); a < stop; ++a, ++b) {
          sumA += weight[a] * current[from[a]];
          sumB += weight[b] * current[from[b]];
        }
        for (; b < bEnd; ++b) sumB += weight[b] * current[from[b]];
        settle(w, sumB);
      }
      for (; a < aEnd; ++a) sumA += weight[a] * current[from[a]];
      settle(v, sumA);
    }
    score.swap(next);
    if (delta < options.tolerance) break;
  }

  // Best first; equal scores keep the order of first occurrence, so results are stable.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const std::size_t k = std::min(count, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      if (score[a] != score[b]) return score[a] > score[b];
                      return a < b;
                    });
  order.resize(k);
  return order;
}

// Where `part` lies in `text` with white space (or an end) on both sides of each of its
// ends, inside or outside it, trying `from` (the end of the previous part) and the byte after
// it first; npos when it does not. A part that ends in white space may be followed by
// anything: a token that spans that end is white space (or white space with marks), never a
// candidate; pieces cut after sentence ends are such parts.
std::size_t placeOf(std::string_view text, std::string_view part, std::size_t from) {
  const auto bordered = [&](std::size_t at) {
    const std::size_t end = at + part.size();
    return (at == 0 || isBreakingSpace(text[at - 1]) || isBreakingSpace(part.front())) &&
           (end == text.size() || isBreakingSpace(text[end]) || isBreakingSpace(part.back()));
  };
  for (std::size_t at : {from, from + 1}) {
    if (at <= text.size() && text.substr(at, part.size()) == part && bordered(at)) return at;
  }
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    if (bordered(at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::shared_ptr<const KeywordExtractor> defaultKeywordExtractor() {
  static const auto extractor = std::make_shared<const TextRankExtractor>();
  return extractor;
}

std::vector<std::string> TextRankExtractor::topKeywords(std::string_view text,
                                                        std::size_t count) const {
  if (count == 0 || text.empty()) return {};
  Candidates candidates = candidatesOf(text, options_.maxCandidates);
  std::vector<std::string> keywords;
  for (const auto number :
       rankedNumbers(candidates.sequence, candidates.words.size(), count, options_))
    keywords.push_back(std::move(candidates.words[number]));
  return keywords;
}

std::vector<std::vector<std::string>> TextRankExtractor::topKeywordsWithParts(
    std::string_view text, std::size_t count, std::span<const Part> parts) const {
  std::vector<std::vector<std::string>> out;
  out.reserve(parts.size() + 1);
  // A text read in one slice, and whole: a part of pure ASCII with white space on both sides
  // then has the same word tokens inside it as the text has there (no word boundary rule
  // looks across white space, and ASCII has no combining marks or dictionary words), so its
  // candidates are the text's between its ends. Any other part is read on its own.
  const bool shared = !text.empty() && text.size() <= kSliceBytes;
  Candidates whole;
  if (shared) whole = candidatesOf(text, options_.maxCandidates);
  if (!shared) {
    out.push_back(topKeywords(text, count));
  } else if (count == 0) {
    out.emplace_back();
  } else {
    std::vector<std::string>& keywords = out.emplace_back();
    for (const auto number : rankedNumbers(whole.sequence, whole.words.size(), count, options_))
      keywords.push_back(whole.words[number]);
  }
  // A part's own numbers of the text's words, by first occurrence in the part.
  std::vector<std::uint32_t> local(whole.words.size(), UINT32_MAX);
  std::vector<std::uint32_t> global;
  std::vector<std::uint32_t> sequence;
  std::size_t from = 0;
  for (const auto& part : parts) {
    const std::size_t at = shared && whole.whole && part.count > 0 && !part.text.empty() &&
                                   isAscii(part.text)
                               ? placeOf(text, part.text, from)
                               : std::string_view::npos;
    if (at == std::string_view::npos) {
      out.push_back(topKeywords(part.text, part.count));
      continue;
    }
    from = at + part.text.size();
    const auto begin = std::lower_bound(whole.offsets.begin(), whole.offsets.end(), at);
    const auto end = std::lower_bound(begin, whole.offsets.end(), from);
    global.clear();
    sequence.clear();
    for (auto i = static_cast<std::size_t>(begin - whole.offsets.begin());
         i < static_cast<std::size_t>(end - whole.offsets.begin()) &&
         sequence.size() < options_.maxCandidates;
         ++i) {
      const std::uint32_t word = whole.sequence[i];
      if (local[word] == UINT32_MAX) {
        local[word] = static_cast<std::uint32_t>(global.size());
        global.push_back(word);
      }
      sequence.push_back(local[word]);
    }
    std::vector<std::string>& keywords = out.emplace_back();
    for (const auto number : rankedNumbers(sequence, global.size(), part.count, options_))
      keywords.push_back(whole.words[global[number]]);
    for (const auto word : global) local[word] = UINT32_MAX;
  }
  return out;
}

}  // namespace quillfern::platform
