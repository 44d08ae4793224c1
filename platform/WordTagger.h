// Tags the tokens of a text with a word class and a lemma. The interface lets the keyword
// code be tested with a tagger whose answers a test fixes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LexicalClass.h"

namespace quillfern::platform {

struct TaggedToken {
  std::string_view text;                     // a slice of the tagged text, case as written
  std::optional<LexicalClass> lexicalClass;  // absent when no class fits (control characters)
  std::optional<std::string> lemma;          // lower-case base form; absent for numbers,
                                             // punctuation, white space and unknown words
};

class WordTagger {
 public:
  virtual ~WordTagger() = default;

  // Every token of the text in order (ICU word boundaries): words, numbers, white space and
  // punctuation. The views point into `text`. Must be safe to call from several threads.
  [[nodiscard]] virtual std::vector<TaggedToken> tag(std::string_view text) const = 0;
};

// The system's tagger for English: closed-class lists and WordNet.
std::shared_ptr<const WordTagger> defaultWordTagger();

}  // namespace quillfern::platform
