// Picks a text's top keywords. The interface lets the keyword code be tested with an
// extractor that records what it was asked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern::platform {

class KeywordExtractor {
 public:
  virtual ~KeywordExtractor() = default;

  // At most `count` single-word keywords of the text, best first, each once, in lower
  // case. Must be safe to call from several threads.
  [[nodiscard]] virtual std::vector<std::string> topKeywords(std::string_view text,
                                                             std::size_t count) const = 0;
};

// The system's extractor (TextRank).
std::shared_ptr<const KeywordExtractor> defaultKeywordExtractor();

}  // namespace quillfern::platform
