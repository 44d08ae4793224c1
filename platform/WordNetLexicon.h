// What WordNet knows of one English word: for each open class (noun, verb, adjective,
// adverb) whether the word has that reading, how many senses it has there, and its base
// form ("geese" -> "goose", "ran" -> "run").
//
// The WordNet library answers from its dictionary files with a binary search of seeks and
// reads per lookup, under static state that is not thread-safe; on real text nearly all of
// keyword extraction went into it, one thread at a time. Here the dictionary's index and
// exception lists (a few MB) are read into memory once and never change afterwards, so any
// number of threads look words up at once without a lock. The answers are the library's own:
// the same exception lists, suffix rules, hyphen handling and spelling variants (its tests
// compare both over the dictionary).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WordKeyTable.h"

namespace quillfern::platform {

enum class OpenClass { noun = 0, verb = 1, adjective = 2, adverb = 3 };

struct WordNetReading {
  int senses = 0;     // 0: no reading in this class
  std::string lemma;  // base form; set whenever senses > 0

  bool operator==(const WordNetReading&) const = default;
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
  bool operator==(const WordNetEntry&) const = default;
};

class WordNetLexicon {
 public:
  // The one instance; reads the dictionary on first use.
  static WordNetLexicon& shared();

  // The folder the WordNet library reads: $WNSEARCHDIR, else $WNHOME/dict, else the
  // system's dictionary.
  static std::filesystem::path dictionaryFolder();

  // Reads the index and exception files of `folder`; a lexicon without them knows no word.
  explicit WordNetLexicon(const std::filesystem::path& folder);
  WordNetLexicon(const WordNetLexicon&) = delete;
  WordNetLexicon& operator=(const WordNetLexicon&) = delete;

  // False when the dictionary could not be read: every word is then unknown.
  bool available() const { return available_; }

  // The readings of a lower-case word. Unknown words, and words WordNet cannot hold
  // (non-ASCII, very long, with spaces), give an entry without readings. Safe on any thread.
  WordNetEntry lookup(std::string_view lowerWord) const;

  // The library's morphstr(word, class) on its first call: the first base form of an
  // inflected word, none when the word is its own base form or unknown.
  std::optional<std::string> baseForm(std::string_view word, OpenClass c) const;
  // The library's getindex(word, class): the sense count of the first of the word's spellings
  // (as given, hyphens and underscores swapped or dropped, periods dropped) in the index,
  // none when no spelling is there.
  std::optional<int> indexedSenses(std::string_view word, OpenClass c) const;

 private:
  struct Part {
    std::string index;                     // the index file's bytes
    std::string exceptions;                // the exception list's bytes
    WordKeyTable<int> senses;              // index word -> sense count
    WordKeyTable<std::string_view> bases;  // inflection -> first base
  };

  bool loadPart(const std::filesystem::path& folder, std::string_view name, Part& part);
  const Part& part(OpenClass c) const { return parts_[static_cast<std::size_t>(c)]; }
  bool isDefined(std::string_view word, OpenClass c) const;
  std::optional<std::string_view> exception(std::string_view word, OpenClass c) const;
  std::optional<std::string> morphWord(std::string_view word, OpenClass c) const;

  WordNetEntry computeEntry(std::string_view lowerWord) const;

  bool available_ = false;
  std::array<Part, 4> parts_;  // by OpenClass; fixed after construction
  // Tells this lexicon's entries apart in the per-thread memo of lookups, even from those of
  // an earlier lexicon at the same address.
  std::uint64_t serial_ = 0;
};

}  // namespace quillfern::platform
