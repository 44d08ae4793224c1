// What the question pipeline asks of the local models: the nearest stored pieces of a
// question, cosine scores of result texts against it, and a locally written answer, beside
// the keyword index that the same handler feeds. The indexing handler of the local models
// provides all of it; keeping the pipeline on this narrow face lets it run over the main
// stores and over a conversation's own stores alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/KeywordIndexer.h"

namespace quillfern {

// A stored piece near the question: its running identifier and its cosine distance (0 is the
// same direction).
struct NearestPiece {
  std::uint64_t chunkId = 0;
  float distance = 0;
};

// Called with (more pieces follow, piece) while an answer is generated; false stops it.
using AnswerPieceCallback = std::function<bool(bool, const std::string&)>;

// The chat model file that could not be found or loaded.
struct MissingChatModel {
  std::string modelFileName;
};

class QuestionModels {
 public:
  virtual ~QuestionModels() = default;

  // Whether an embedding model is loaded at all; without one there are no vectors to search
  // or to score by.
  virtual bool canEmbed() const = 0;
  // At most 30 pieces, nearest first; empty when nothing could be searched (no model, the
  // embedding model busy with indexing, shutting down).
  virtual std::vector<NearestPiece> semanticSearch(std::string_view question) = 0;
  // One cosine similarity per candidate, in order; empty when nothing could be scored.
  // Waits while indexing holds the embedding model.
  virtual std::vector<double> rerank(std::string_view question,
                                     const std::vector<std::string>& candidates) = 0;
  // The answer written for `prompt`, absent at once when another answer is being written.
  virtual std::expected<std::optional<std::string>, MissingChatModel> generateLocally(
      std::string_view prompt, const AnswerPieceCallback& onPiece) = 0;
  // Sentence pieces of at most `maxLength` user-perceived characters, as indexing cuts text.
  virtual std::vector<std::string> splitIntoPieces(std::string_view text,
                                                   std::size_t maxLength) const = 0;

  virtual std::shared_ptr<KeywordIndexer> keywordIndexer() const = 0;
};

}  // namespace quillfern
