#include "platform/WordNetLexicon.h"

#include <wn.h>

#include <algorithm>
#include <vector>

namespace quillfern::platform {

namespace {

// WordNet's own buffers hold 256 bytes; real words are far shorter.
constexpr std::size_t kMaxWordBytes = 64;
// The cache is emptied rather than grown without end on a crawl of odd tokens.
constexpr std::size_t kMaxCachedWords = 200'000;

constexpr int kPos[4] = {NOUN, VERB, ADJ, ADV};

bool wordNetCanHold(std::string_view w) {
  if (w.empty() || w.size() > kMaxWordBytes) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '\'' || c == '.';
  });
}

int senseCount(const std::string& word, int pos) {
  std::vector<char> buf(word.begin(), word.end());
  buf.push_back('\0');
  IndexPtr index = getindex(buf.data(), pos);
  if (index == nullptr) return 0;
  const int senses = std::max(1, index->sense_cnt);
  free_index(index);
  return senses;
}

}  // namespace

WordNetLexicon& WordNetLexicon::shared() {
  static WordNetLexicon lexicon;
  return lexicon;
}

WordNetLexicon::WordNetLexicon() {
  std::lock_guard lock(mutex_);
  available_ = wninit() == 0;
}

WordNetEntry WordNetLexicon::lookup(std::string_view lowerWord) {
  if (!available_ || !wordNetCanHold(lowerWord)) return {};
  std::string word(lowerWord);
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(word); it != cache_.end()) return it->second;
  if (cache_.size() >= kMaxCachedWords) cache_.clear();
  auto entry = query(word);
  cache_.emplace(std::move(word), entry);
  return entry;
}

WordNetEntry WordNetLexicon::query(const std::string& word) {
  WordNetEntry entry;
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<char> buf(word.begin(), word.end());
    buf.push_back('\0');
    // morphstr gives the first base form of an inflected word and null when the word
    // is its own base form (or unknown); getindex then tells whether it exists at all.
    const char* base = morphstr(buf.data(), kPos[i]);
    std::string lemma = base != nullptr ? std::string(base) : word;
    int senses = senseCount(lemma, kPos[i]);
    if (senses == 0 && base != nullptr) {
      lemma = word;
      senses = senseCount(word, kPos[i]);
    }
    if (senses > 0) {
      // A base form is one word: WordNet's collocations ("run_up") are no lemma of ours.
      if (lemma.find('_') != std::string::npos) lemma = word;
      entry.readings[i] = {senses, std::move(lemma)};
    }
  }
  return entry;
}

}  // namespace quillfern::platform
