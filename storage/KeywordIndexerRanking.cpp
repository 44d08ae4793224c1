/*
 * Sorts keyword hits into exact, rare and dropped ones, and holds two independent text checks.
 * pruneKeywordResults turns each result into a row of flags, one per query word; prunedHits
 * classifies the rows, taking its threshold from harmonicMeanOfCounts; the kept results are then
 * copied out by kind. The functions share no state and leave their inputs unchanged.
 */
#include "storage/KeywordIndexerRanking.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillfern {

std::int64_t harmonicMeanOfCounts(const std::vector<std::size_t>& counts) {
  float total = 0.0f;  // W
  for (auto c : counts) {
    if (c > 0) total += 1.0f / static_cast<float>(c);
  }
  // Zero here means that no count was above zero; the loop below then skips every count and the
  // result is 0.
  if (total == 0.0f) total = 1.0f;
  float mean = 0.0f;
  for (auto c : counts) {
    if (c == 0) continue;
    const float weight = 1.0f / static_cast<float>(c);
    mean += (weight / total) * static_cast<float>(c);
  }
  return static_cast<std::int64_t>(std::trunc(mean));
}

std::vector<PrunedHit> prunedHits(std::span<const std::uint8_t> held, std::size_t results,
                                  std::size_t words) {
  std::vector<PrunedHit> kinds(results, PrunedHit::dropped);
  std::vector<std::size_t> counts(words, 0);
  for (std::size_t a = 0; a < results; ++a) {
    const auto row = held.subspan(a * words, words);
    if (std::all_of(row.begin(), row.end(), [](std::uint8_t h) { return h != 0; })) {
      kinds[a] = PrunedHit::exact;
      continue;
    }
    for (std::size_t j = 0; j < words; ++j) counts[j] += row[j] != 0;
  }
  const auto mean = harmonicMeanOfCounts(counts);
  std::vector<bool> rare(words);
  // With counts {2, 10} the weights sum to 0.6 and the mean is 3.33, cut to 3, so only the first
  // word is rare; with {2, 2} the mean is 2 and neither is. A count of 0 may pass as rare without
  // effect, since no partial hit holds that word.
  for (std::size_t j = 0; j < words; ++j) rare[j] = isRareQueryWord(counts[j], mean);
  for (std::size_t a = 0; a < results; ++a) {
    if (kinds[a] == PrunedHit::exact) continue;
    for (std::size_t j = 0; j < words; ++j) {
      if (rare[j] && held[a * words + j] != 0) {
        kinds[a] = PrunedHit::rare;
        break;
      }
    }
  }
  return kinds;
}

bool holdsKeyword(std::string_view keywordText, std::string_view word) {
  for (std::size_t at = keywordText.find(word); at != std::string_view::npos;
       at = keywordText.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    // In "mayor may" the word "may" is found at 0, refused because 'o' follows, then accepted at
    // 6, where the text ends.
    if ((at == 0 || keywordText[at - 1] == ' ') &&
        (end == keywordText.size() || keywordText[end] == ' '))
      return true;
  }
  return false;
}

std::vector<KeywordResult> pruneKeywordResults(const std::vector<std::string>& words,
                                               const std::vector<KeywordResult>& results) {
  std::vector<std::uint8_t> held;
  held.reserve(results.size() * words.size());
  for (const auto& r : results) {
    for (const auto& w : words)
      held.push_back(std::find(r.keywords.begin(), r.keywords.end(), w) != r.keywords.end());
  }
  const auto kinds = prunedHits(held, results.size(), words.size());
  std::vector<KeywordResult> out;
  // One pass per kind puts exact hits first and keeps the incoming order within each kind.
  for (const auto kind : {PrunedHit::exact, PrunedHit::rare}) {
    for (std::size_t a = 0; a < results.size(); ++a) {
      if (kinds[a] == kind) out.push_back(results[a]);
    }
  }
  return out;
}

bool readsAsDecimalInteger(std::string_view word) {
  if (word.empty()) return false;
  std::string_view digits = word;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes the sign itself only for '-'; parsing "-digits" also admits INT64_MIN.
  std::int64_t value = 0;
  const char* first = negative ? word.data() : digits.data();
  const char* last = word.data() + word.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // Digits alone are not enough: "9223372036854775808" overflows and gives false through ec, while
  // the same digits after '-' still fit.
  return ec == std::errc() && end == last;
}

}  // namespace quillfern
