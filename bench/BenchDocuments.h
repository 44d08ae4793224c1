// What the indexing benches hand the indexer: pieces cut as the indexing handler cuts them, and
// the description of a document of generated text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/KeywordIndexer.h"

namespace quillfern::bench {

// Pieces of about `bytes` bytes cut after sentence ends, numbered on from `nextId`.
inline std::vector<IndexablePiece> cutPieces(const std::string& text, std::uint64_t& nextId,
                                             std::size_t bytes = 400) {
  std::vector<IndexablePiece> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(". ", std::min(text.size(), start + bytes));
    end = end == std::string::npos ? text.size() : end + 2;
    pieces.emplace_back(++nextId, text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// A file of one account with the same title, time and creator as every other.
inline IndexableDocument generatedDocument(std::string id) {
  IndexableDocument d;
  d.id = std::move(id);
  d.account = "6F1A2B3C-0000-4000-8000-000000000001";
  d.source = 1;
  d.table_id = 2;
  d.title = "Quarterly budget review";
  d.timestamp = 1709294400.0;
  d.metadata.creator = "Ann Lee";
  return d;
}

}  // namespace quillfern::bench
