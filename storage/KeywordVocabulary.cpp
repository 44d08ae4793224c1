#include "storage/KeywordVocabulary.h"

#include <algorithm>

#include "platform/UnicodeText.h"
#include "storage/FuzzyMatch.h"

namespace quillfern {
namespace {

// Plain as the distance function takes it: no byte above 0x7F and no carriage return, which
// joins a following line feed into one character.
bool isPlain(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || u == '\r';
  });
}

std::size_t characters(std::string_view s) {
  return isPlain(s) ? s.size() : platform::graphemeCount(s);
}

}  // namespace

void KeywordVocabulary::add(std::string_view token) {
  auto [it, inserted] = all_.try_emplace(std::string(token));
  if (!inserted) return;
  Place& place = it->second;
  place.plain = isPlain(token);
  place.length = place.plain ? token.size() : platform::graphemeCount(token);
  Buckets& buckets = bucketsOf(place);
  if (buckets.size() <= place.length) buckets.resize(place.length + 1);
  place.index = buckets[place.length].size();
  buckets[place.length].push_back(it->first);
  if (place.plain) {
    if (plainMasks_.size() <= place.length) plainMasks_.resize(place.length + 1);
    plainMasks_[place.length].push_back(byteMask(token));
  }
}

void KeywordVocabulary::remove(const std::string& token) {
  const auto it = all_.find(token);
  if (it == all_.end()) return;
  const Place place = it->second;
  auto& bucket = bucketsOf(place)[place.length];
  if (place.index + 1 != bucket.size()) {
    bucket[place.index] = std::move(bucket.back());
    all_.find(bucket[place.index])->second.index = place.index;
  }
  bucket.pop_back();
  if (place.plain) {
    auto& masks = plainMasks_[place.length];
    masks[place.index] = masks.back();
    masks.pop_back();
  }
  all_.erase(it);
}

void KeywordVocabulary::clear() {
  plain_.clear();
  other_.clear();
  plainMasks_.clear();
  all_.clear();
}

std::vector<std::string> KeywordVocabulary::matching(std::string_view word, int64_t max) const {
  std::vector<std::string> out;
  if (max < 0) return out;
  const bool plainWord = isPlain(word);
  const auto n = static_cast<int64_t>(characters(word));
  const uint64_t wordMask = plainWord ? byteMask(word) : 0;
  const auto scan = [&](const std::vector<std::vector<std::string>>& buckets, int64_t margin) {
    const int64_t low = std::max<int64_t>(0, n - max - margin);
    const int64_t high =
        std::min<int64_t>(static_cast<int64_t>(buckets.size()) - 1, n + max + margin);
    // Both plain: the bytes are the characters, so their masks bound the distance.
    const bool masked = plainWord && &buckets == &plain_;
    for (int64_t length = low; length <= high; ++length) {
      const auto& bucket = buckets[static_cast<std::size_t>(length)];
      for (std::size_t i = 0; i < bucket.size(); ++i) {
        if (masked && maskBound(plainMasks_[static_cast<std::size_t>(length)][i], wordMask) > max)
          continue;
        if (levenshteinDistance(bucket[i], word, max) <= max) out.push_back(bucket[i]);
      }
    }
  };
  // Between plain texts the distance 0 is byte equality.
  if (plainWord && max == 0) {
    if (all_.contains(std::string(word))) out.emplace_back(word);
  } else {
    // Character counts of a mixed pair come from two different routines; a margin of one
    // keeps a count that differs by normalisation from ruling a token out.
    scan(plain_, plainWord ? 0 : 1);
  }
  scan(other_, 1);
  return out;
}

}  // namespace quillfern
