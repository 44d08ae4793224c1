// TextRank keyword extraction: the text's candidate words (no closed-class words, no
// punctuation, at least two characters) are the nodes of a graph whose edges join words
// that occur within a small window of each other, weighted by how often they do; the
// words' PageRank scores over that graph rank them. A word that many different words
// stand near scores high, which favours a text's topic words over words that are merely
// frequent in one spot.
#pragma once

#include "platform/KeywordExtractor.h"

namespace quillfern::platform {

class TextRankExtractor final : public KeywordExtractor {
 public:
  struct Options {
    std::size_t window = 4;     // words co-occur when at most window - 1 candidates apart
    double damping = 0.85;      // PageRank's damping factor
    int maxIterations = 60;     // the scores settle long before on real text
    double tolerance = 1.0e-6;  // stop when no score moves more than this
    // Only the first this many candidate words are ranked. The graph costs some hundred bytes
    // per candidate, so a text of millions of distinct words would need gigabytes; the first
    // fifty thousand (a hundred pages or so) show what a document is about.
    std::size_t maxCandidates = 50'000;
  };

  TextRankExtractor() = default;
  explicit TextRankExtractor(Options options) : options_(options) {}

  [[nodiscard]] std::vector<std::string> topKeywords(std::string_view text,
                                                     std::size_t count) const override;
  // Parts cut from the text at white space reuse its tokens.
  [[nodiscard]] std::vector<std::vector<std::string>> topKeywordsWithParts(
      std::string_view text, std::size_t count, std::span<const Part> parts) const override;

 private:
  Options options_;
};

}  // namespace quillfern::platform
