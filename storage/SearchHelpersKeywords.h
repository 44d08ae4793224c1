// The two keyword extractors of the search code: the keywords stored for a document (or a
// piece of one) and the words of a question worth matching against them. Both hold no
// state and never fail: an empty text gives an empty list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeywordExtractor.h"
#include "platform/WordTagger.h"

namespace quillfern {

// How many keywords a text of this many space-separated parts gets: longer texts get more.
std::int64_t documentKeywordCount(std::string_view text);

// The text's top keywords (TextRank) together with their lemmas, each once. A count of 0 or
// less asks for documentKeywordCount(text). Keywords come first, in rank order, then the
// lemmas that are not keywords themselves.
std::vector<std::string> extractDocumentKeywords(std::string_view text, std::int64_t count = 0);
std::vector<std::string> extractDocumentKeywords(std::string_view text, std::int64_t count,
                                                 const platform::KeywordExtractor& extractor,
                                                 const platform::WordTagger& tagger);

// extractDocumentKeywords of the text (first) and of each piece (after it, in order), as a
// call for each would give them; the extractor may read pieces cut from the text only once.
std::vector<std::vector<std::string>> extractDocumentKeywordsWithPieces(
    std::string_view text, std::span<const std::string_view> pieces);
std::vector<std::vector<std::string>> extractDocumentKeywordsWithPieces(
    std::string_view text, std::span<const std::string_view> pieces,
    const platform::KeywordExtractor& extractor, const platform::WordTagger& tagger);

// The words of a query worth matching. Short queries (fewer than five space-separated
// parts) are taken whole; longer ones keep their nouns and adjectives (or, lacking those,
// their verbs) and tokens without vowels such as numbers. `dropShortWords` removes words
// under three characters unless that would leave none; `addLemmas` adds each word's lemma
// (then words come first in query order, followed by the new lemmas).
std::vector<std::string> extractQueryKeywords(std::string_view query, bool dropShortWords,
                                              bool addLemmas);
std::vector<std::string> extractQueryKeywords(std::string_view query, bool dropShortWords,
                                              bool addLemmas, const platform::WordTagger& tagger);

}  // namespace quillfern
