/*
 * Adapts one shared handler to the interface the question pipeline uses. Calls go straight
 * through, and only the results of semanticSearch and generateLocally are rebuilt in the
 * pipeline's own types. The methods use the handler without testing it, so over() turns a null one
 * away before an object exists.
 */
#include "search/LLModelQuestionModels.h"

#include "inference/TextChunking.h"

namespace quillfern {

LLModelQuestionModels::LLModelQuestionModels(std::shared_ptr<LLModelHandler> handler)
    : handler_(std::move(handler)) {}

std::shared_ptr<QuestionModels> LLModelQuestionModels::over(
    std::shared_ptr<LLModelHandler> handler) {
  if (!handler) return nullptr;
  return std::make_shared<LLModelQuestionModels>(std::move(handler));
}

bool LLModelQuestionModels::canEmbed() const {
  // The embedding model is fixed when the handler is built: present now, present for good.
  return handler_->embContext() != nullptr;
}

std::vector<NearestPiece> LLModelQuestionModels::semanticSearch(std::string_view question) {
  std::vector<NearestPiece> nearest;
  // Keeps the handler's order, since callers are promised the nearest piece first.
  for (const auto& [id, distance] : handler_->semanticSearch(question)) {
    nearest.push_back({id, distance});
  }
  return nearest;
}

std::vector<double> LLModelQuestionModels::rerank(std::string_view question,
                                                  const std::vector<std::string>& candidates) {
  return handler_->rerank(question, candidates);
}

std::expected<std::optional<std::string>, MissingChatModel> LLModelQuestionModels::generateLocally(
    std::string_view prompt, const AnswerPieceCallback& onPiece) {
  auto generated = handler_->generateLocally(prompt, onPiece);
  // Only the file name survives from the handler's error. An absent answer is not an error and
  // passes below as an empty optional.
  if (!generated) return std::unexpected(MissingChatModel{generated.error().modelFileName});
  return std::move(*generated);
}

std::vector<std::string> LLModelQuestionModels::splitIntoPieces(std::string_view text,
                                                                std::size_t maxLength) const {
  // The namespace qualifier is needed: inside the class the bare name finds this method, which
  // would call itself without end.
  return quillfern::splitIntoPieces(text, maxLength);
}

std::shared_ptr<KeywordIndexer> LLModelQuestionModels::keywordIndexer() const {
  return handler_->keywordIndexer();
}

}  // namespace quillfern
