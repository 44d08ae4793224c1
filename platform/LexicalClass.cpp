/*
 * Turns a word class into a fixed label spelled like its enumerator. The labels are string
 * literals, so the returned view stays valid for the whole run.
 */
#include "platform/LexicalClass.h"

namespace quillfern::platform {

std::string_view lexicalClassName(LexicalClass c) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a class is added without a label.
  switch (c) {
    case LexicalClass::noun:
      return "noun";
    case LexicalClass::verb:
      return "verb";
    case LexicalClass::adjective:
      return "adjective";
    case LexicalClass::adverb:
      return "adverb";
    case LexicalClass::pronoun:
      return "pronoun";
    case LexicalClass::determiner:
      return "determiner";
    case LexicalClass::particle:
      return "particle";
    case LexicalClass::preposition:
      return "preposition";
    case LexicalClass::number:
      return "number";
    case LexicalClass::conjunction:
      return "conjunction";
    case LexicalClass::interjection:
      return "interjection";
    case LexicalClass::otherWord:
      return "otherWord";
    case LexicalClass::sentenceTerminator:
      return "sentenceTerminator";
    case LexicalClass::openQuote:
      return "openQuote";
    case LexicalClass::closeQuote:
      return "closeQuote";
    case LexicalClass::openParenthesis:
      return "openParenthesis";
    case LexicalClass::closeParenthesis:
      return "closeParenthesis";
    case LexicalClass::wordJoiner:
      return "wordJoiner";
    case LexicalClass::dash:
      return "dash";
    case LexicalClass::otherPunctuation:
      return "otherPunctuation";
    case LexicalClass::whitespace:
      return "whitespace";
  }
  // Reached only by a value that matches no enumerator, such as an out-of-range integer cast to
  // the type.
  return "unknown";
}

}  // namespace quillfern::platform
