// The word classes that the word tagger gives a token. Callers decide which classes carry
// meaning for them (keyword extraction keeps nouns and adjectives, drops determiners, ...).
#pragma once

#include <string_view>

namespace quillfern::platform {

enum class LexicalClass {
  noun,
  verb,
  adjective,
  adverb,
  pronoun,
  determiner,
  particle,
  preposition,
  number,
  conjunction,
  interjection,
  otherWord,
  sentenceTerminator,
  openQuote,
  closeQuote,
  openParenthesis,
  closeParenthesis,
  wordJoiner,
  dash,
  otherPunctuation,
  whitespace,
};

// A short English name ("noun", "whitespace"), for test messages and diagnostics.
std::string_view lexicalClassName(LexicalClass c);

}  // namespace quillfern::platform
