// What the crawl benches embed with: the tests' fixture model, which stands for the shipped
// model at a fraction of its cost, or a model of the shipped model's full shape. Printed beside
// their figures, so that a ratio is read as that of its model.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inference/LLModelHandler.h"
#include "inference/SharedLLMContext.h"
#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::bench {

inline constexpr const char* kFixtureEmbedderNote =
    "embedder: the tests' fixture (bge vocabulary and width, 1 layer, feed-forward 256), where "
    "the shipped bge-base has 12 layers and a feed-forward of 3,072: the ratios are a toy "
    "model's";

// The model of the shipped embedder's full shape (bench::bgeBaseModel), as its rows name it.
inline std::string fullShapeEmbedderName() {
  const auto shape = test::bgeBaseShape();
  return "embedder of the shipped model's shape (" + std::to_string(shape.layers) + " layers, " +
         std::to_string(shape.width) + " wide, feed-forward " + std::to_string(shape.feedForward) +
         ", " + ggml_type_name(shape.matrixType) + ", random weights)";
}

// Writes the fixture model to `file`, with the bge vocabulary of `vocabularyFolder`; false,
// with the reason on stderr, when it cannot be made.
inline bool writeFixtureEmbedder(const std::filesystem::path& file,
                                 const std::filesystem::path& vocabularyFolder) {
  auto made = test::makeBertEmbedder(file, test::BertShape{},
                                     vocabularyFolder / "ggml-vocab-bert-bge.gguf");
  if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
  return made.has_value();
}

// The handler a crawl bench indexes through. It keeps the texts it is given to index with
// vectors, so that their embedding alone can be timed beside the crawl that embedded them.
class TextKeepingHandler final : public LLModelHandler {
 public:
  using LLModelHandler::LLModelHandler;

  IndexedText indexItem(std::string_view text, const IndexableDocument& document, bool keywordOnly,
                        std::optional<DocumentKeywordRows>* unwritten = nullptr) override {
    if (!keywordOnly) {
      std::lock_guard lock(textsMutex_);
      texts_.emplace_back(text);
    }
    return LLModelHandler::indexItem(text, document, keywordOnly, unwritten);
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(textsMutex_);
    return texts_;
  }

 private:
  mutable std::mutex textsMutex_;
  std::vector<std::string> texts_;
};

// The handler a crawl bench indexes through: embeddings from `model` (keywords only without
// one), no chat model, nothing logged.
inline std::shared_ptr<TextKeepingHandler> embeddingHandler(
    std::shared_ptr<KeywordIndexer> indexer, std::shared_ptr<EmbeddingsStore> vectors,
    QuillfernNotificationCenter& hub, const std::optional<std::filesystem::path>& model) {
  SharedLLMContext::Options models;
  models.embeddingConfig = LLMConfig::embeddingModel();
  if (model) {
    models.embeddingConfig.modelPath = model->string();
  } else {
    models.embeddingConfig.modelPath.reset();
  }
  models.chatConfig.modelPath.reset();
  models.log = [](LogLevel, std::string_view) {};
  models.hub = &hub;
  return std::make_shared<TextKeepingHandler>(std::move(indexer), SharedLLMContext::make(models),
                                              false, std::move(vectors), &hub);
}

}  // namespace quillfern::bench
