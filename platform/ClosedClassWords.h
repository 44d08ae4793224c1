// The English words of closed classes (determiners, pronouns, prepositions, conjunctions,
// particles, interjections, common adverbs) and the auxiliary and modal verbs. WordNet
// holds only nouns, verbs, adjectives and adverbs, and would call "can" or "will" a noun;
// these lists decide such words before WordNet is asked.
#pragma once

#include <optional>
#include <string_view>

#include "platform/LexicalClass.h"

namespace quillfern::platform {

struct ClosedClassWord {
  LexicalClass lexicalClass;
  std::string_view lemma;  // "be" for "was"; the word itself for most
  bool auxiliary;          // an auxiliary or modal verb ("is", "can", "may")
};

class ClosedClassWords {
 public:
  // Looks up a lower-case word; absent for open-class words.
  static std::optional<ClosedClassWord> find(std::string_view lowerWord);
};

}  // namespace quillfern::platform
