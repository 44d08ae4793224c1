// The English word tagger: ICU word tokens; closed-class lists first; then WordNet's open
// classes, choosing among a word's readings by its neighbour on the left ("the report" is a
// noun, "we report" a verb) and otherwise by the reading with the most senses. Words that
// neither knows are taken as nouns (names, product words, misspellings: what users search
// for), without a lemma.
#pragma once

#include "platform/WordTagger.h"

namespace quillfern::platform {

class WordNetTagger final : public WordTagger {
 public:
  [[nodiscard]] std::vector<TaggedToken> tag(std::string_view text) const override;
};

}  // namespace quillfern::platform
