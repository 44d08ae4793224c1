// The question pipeline's face of the local models, over an indexing handler (the main one or
// a conversation's own): the handler's pieces, scores and answers in the pipeline's terms.
// Holds no state of its own beyond the handler, so several questions may use it at once.
#pragma once

#include <memory>

#include "inference/LLModelHandler.h"
#include "search/QuestionModels.h"

namespace quillfern {

class LLModelQuestionModels : public QuestionModels {
 public:
  explicit LLModelQuestionModels(std::shared_ptr<LLModelHandler> handler);

  // Null for a null handler, so that a manager built without models stays without them.
  static std::shared_ptr<QuestionModels> over(std::shared_ptr<LLModelHandler> handler);

  bool canEmbed() const override;
  std::vector<NearestPiece> semanticSearch(std::string_view question) override;
  std::vector<double> rerank(std::string_view question,
                             const std::vector<std::string>& candidates) override;
  std::expected<std::optional<std::string>, MissingChatModel> generateLocally(
      std::string_view prompt, const AnswerPieceCallback& onPiece) override;
  std::vector<std::string> splitIntoPieces(std::string_view text,
                                           std::size_t maxLength) const override;
  std::shared_ptr<KeywordIndexer> keywordIndexer() const override;

  const std::shared_ptr<LLModelHandler>& handler() const { return handler_; }

 private:
  std::shared_ptr<LLModelHandler> handler_;
};

}  // namespace quillfern
