// What WordNet knows of one English word: for each open class (noun, verb, adjective,
// adverb) whether the word has that reading, how many senses it has there, and its base
// form ("geese" -> "goose", "ran" -> "run"). The WordNet library keeps static state and is
// not thread-safe, so every call into it goes through one process-wide lock; answers are
// remembered so that repeated words (most of them) never reach it again.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillfern::platform {

enum class OpenClass { noun = 0, verb = 1, adjective = 2, adverb = 3 };

struct WordNetReading {
  int senses = 0;     // 0: no reading in this class
  std::string lemma;  // base form; set whenever senses > 0
};

struct WordNetEntry {
  std::array<WordNetReading, 4> readings;  // indexed by OpenClass

  const WordNetReading& operator[](OpenClass c) const {
    return readings[static_cast<std::size_t>(c)];
  }
  bool known() const {
    for (const auto& r : readings) {
      if (r.senses > 0) return true;
    }
    return false;
  }
};

class WordNetLexicon {
 public:
  // The one instance; opens the WordNet database on first use.
  static WordNetLexicon& shared();

  // False when the WordNet database could not be opened: every word is then unknown.
  bool available() const { return available_; }

  // The readings of a lower-case word. Unknown words, and words WordNet cannot hold
  // (non-ASCII, very long, with spaces), give an entry without readings.
  WordNetEntry lookup(std::string_view lowerWord);

 private:
  WordNetLexicon();
  WordNetEntry query(const std::string& word);  // lock held

  bool available_ = false;
  std::mutex mutex_;
  std::unordered_map<std::string, WordNetEntry> cache_;  // guarded by mutex_
};

}  // namespace quillfern::platform
