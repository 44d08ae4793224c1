// Hits of the keyword search and of the vector search, before they become results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfern {

struct KeywordResult {
  std::string id;                         // the item's id in its crawl-state table
  std::optional<std::uint64_t> chunk_id;  // the piece hit; absent for a hit on the whole item
  // The account the keyword rows were written under; "Local" for local-folder files.
  std::string account;
  std::int32_t table_id = 0;
  std::vector<std::string> keywords;  // as stored
  std::int64_t matches = 0;           // how many query words matched
  float matchQuality = 0;             // matches / number of query words
  std::optional<std::int32_t> timestamp;
};

struct SemanticResult {
  std::uint64_t chunk_id = 0;
  float matchQuality = 0;  // the score the vector search returned
};

}  // namespace quillfern
