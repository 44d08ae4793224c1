// Picks a text's top keywords. The interface lets the keyword code be tested with an
// extractor that records what it was asked.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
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

  struct Part {
    std::string_view text;
    std::size_t count;
  };
  // topKeywords of `text` first, then of each part, as if each were asked for alone. Parts
  // are usually pieces of `text`, whose words an extractor may then read only once.
  [[nodiscard]] virtual std::vector<std::vector<std::string>> topKeywordsWithParts(
      std::string_view text, std::size_t count, std::span<const Part> parts) const {
    std::vector<std::vector<std::string>> out;
    out.reserve(parts.size() + 1);
    out.push_back(topKeywords(text, count));
    for (const auto& part : parts) out.push_back(topKeywords(part.text, part.count));
    return out;
  }
};

// The system's extractor (TextRank).
std::shared_ptr<const KeywordExtractor> defaultKeywordExtractor();

}  // namespace quillfern::platform
