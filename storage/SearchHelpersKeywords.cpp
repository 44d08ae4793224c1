/*
 * Turns texts and questions into word lists that can be matched against each other. A document's
 * text goes to the keyword extractor, while a question is split at spaces or sifted by word class.
 * Both can then pass through withLemmas, so that different forms of a word meet in a shared lemma.
 * The overloads without an extractor or tagger hand the platform's defaults to the ones that do
 * the work.
 */
#include "storage/SearchHelpersKeywords.h"

#include <algorithm>
#include <unordered_set>

#include "platform/LexicalClass.h"
#include "platform/UnicodeText.h"

namespace quillfern {

namespace {

using platform::LexicalClass;

std::string joinWithSpaces(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// The words followed by the lemmas of the tagged joined words that are new, each once.
std::vector<std::string> withLemmas(std::vector<std::string> words,
                                    const platform::WordTagger& tagger) {
  // One set covers words and lemmas together, so a lemma equal to a listed word is not added
  // again: "cats" and "cat", both with the lemma "cat", give just those two.
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(words.size() * 2);
  // Words are copied rather than moved, because joinWithSpaces still reads them below.
  for (auto& w : words) {
    if (seen.insert(w).second) out.push_back(w);
  }
  const std::string joined = joinWithSpaces(words);
  for (auto& token : tagger.tag(joined)) {
    if (!token.lemma) continue;
    if (seen.insert(*token.lemma).second) out.push_back(std::move(*token.lemma));
  }
  return out;
}

bool hasVowel(std::string_view word) {
  // Lowered first so that capitals count: "US" has a vowel, while "by" has none since "y" is not
  // in the set.
  const std::string lower = platform::toLowerText(word);
  return lower.find_first_of("aeiou") != std::string::npos;
}

// The words of a long query by word class.
std::vector<std::string> lexicalWords(std::string_view query, const platform::WordTagger& tagger) {
  std::vector<std::string> main;
  std::vector<std::string> verbs;
  for (const auto& token : tagger.tag(query)) {
    if (!token.lexicalClass) continue;
    switch (*token.lexicalClass) {
      case LexicalClass::noun:
      case LexicalClass::adjective:
        main.emplace_back(token.text);
        break;
      case LexicalClass::verb:
        verbs.emplace_back(token.text);
        break;
      case LexicalClass::determiner:
      case LexicalClass::preposition:
      case LexicalClass::adverb:
      case LexicalClass::whitespace:
      case LexicalClass::sentenceTerminator:
        break;
      default:
        // Pronouns, conjunctions and particles are spelt with vowels and go; numbers,
        // punctuation and codes such as "q3" stay.
        if (!hasVowel(token.text)) main.emplace_back(token.text);
        break;
    }
  }
  // A single noun, adjective or vowelless token is enough to leave out the verbs; with no verbs
  // either, the list is empty.
  return main.empty() ? verbs : main;
}

}  // namespace

std::int64_t documentKeywordCount(std::string_view text) {
  // Counts spaces, not words, so a run of spaces adds a part for each and an empty text is one
  // part. A text with 999 spaces has 1000 parts and gets 10 keywords, one with 1000 spaces gets
  // 20, and one with 9999 gets 25.
  const auto parts = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
  if (parts <= 1000) return 10;
  if (parts <= 9999) return 20;
  return 25;
}

std::vector<std::string> extractDocumentKeywords(std::string_view text, std::int64_t count) {
  return extractDocumentKeywords(text, count, *platform::defaultKeywordExtractor(),
                                 *platform::defaultWordTagger());
}

std::vector<std::string> extractDocumentKeywords(std::string_view text, std::int64_t count,
                                                 const platform::KeywordExtractor& extractor,
                                                 const platform::WordTagger& tagger) {
  // Settled before the cast below, where a negative count would become a huge unsigned one.
  if (count <= 0) count = documentKeywordCount(text);
  if (text.empty()) return {};
  auto keywords = extractor.topKeywords(text, static_cast<std::size_t>(count));
  if (keywords.empty()) return {};
  return withLemmas(std::move(keywords), tagger);
}

std::vector<std::vector<std::string>> extractDocumentKeywordsWithPieces(
    std::string_view text, std::span<const std::string_view> pieces) {
  return extractDocumentKeywordsWithPieces(text, pieces, *platform::defaultKeywordExtractor(),
                                           *platform::defaultWordTagger());
}

std::vector<std::vector<std::string>> extractDocumentKeywordsWithPieces(
    std::string_view text, std::span<const std::string_view> pieces,
    const platform::KeywordExtractor& extractor, const platform::WordTagger& tagger) {
  std::vector<platform::KeywordExtractor::Part> parts;
  parts.reserve(pieces.size());
  for (const auto piece : pieces)
    parts.push_back({piece, static_cast<std::size_t>(documentKeywordCount(piece))});
  auto all = extractor.topKeywordsWithParts(
      text, static_cast<std::size_t>(documentKeywordCount(text)), parts);
  // List 0 belongs to the text and list i to pieces[i - 1], so the extractor must return no more
  // than pieces.size() + 1 lists.
  for (std::size_t i = 0; i < all.size(); ++i) {
    // An empty text has no keywords whatever the extractor says, as extractDocumentKeywords.
    if ((i == 0 ? text : pieces[i - 1]).empty()) all[i].clear();
    if (!all[i].empty()) all[i] = withLemmas(std::move(all[i]), tagger);
  }
  return all;
}

std::vector<std::string> extractQueryKeywords(std::string_view query, bool dropShortWords,
                                              bool addLemmas) {
  return extractQueryKeywords(query, dropShortWords, addLemmas, *platform::defaultWordTagger());
}

std::vector<std::string> extractQueryKeywords(std::string_view query, bool dropShortWords,
                                              bool addLemmas, const platform::WordTagger& tagger) {
  const auto parts = platform::splitAtSpaces(query);
  std::vector<std::string> words;
  if (parts.size() < 5) {
    words.assign(parts.begin(), parts.end());
  } else {
    words = lexicalWords(query, tagger);
  }
  if (dropShortWords) {
    std::vector<std::string> kept;
    for (const auto& w : words) {
      // Length is counted in graphemes, not bytes: "né" takes three bytes or more in UTF-8 but is
      // two characters, so it is dropped.
      if (platform::graphemeCount(w) >= 3) kept.push_back(w);
    }
    // When every word is short, as in "go to", the words stay as they were instead of leaving
    // nothing to match.
    if (!kept.empty()) words = std::move(kept);
  }
  // Repeated words survive here; only withLemmas removes them. It runs after the length filter, so
  // a lemma under three characters can still be added.
  if (!addLemmas) return words;
  return withLemmas(std::move(words), tagger);
}

}  // namespace quillfern
