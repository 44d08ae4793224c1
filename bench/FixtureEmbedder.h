// What the crawl benches embed with: the tests' fixture model, which stands for the shipped
// model at a fraction of its cost. Printed beside their figures, so that a ratio is read as
// that of this model.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "inference/LLModelHandler.h"
#include "inference/SharedLLMContext.h"
#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::bench {

inline constexpr const char* kFixtureEmbedderNote =
    "embedder: the tests' fixture (bge vocabulary and width, 1 layer, feed-forward 256), where "
    "the shipped bge-base has 12 layers and a feed-forward of 3,072: the ratios are a toy "
    "model's";

// Writes the fixture model to `file`, with the bge vocabulary of `vocabularyFolder`; false,
// with the reason on stderr, when it cannot be made.
inline bool writeFixtureEmbedder(const std::filesystem::path& file,
                                 const std::filesystem::path& vocabularyFolder) {
  auto made = test::makeBertEmbedder(file, test::BertShape{},
                                     vocabularyFolder / "ggml-vocab-bert-bge.gguf");
  if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
  return made.has_value();
}

// The handler a crawl bench indexes through: embeddings from `model` (keywords only without
// one), no chat model, nothing logged.
inline std::shared_ptr<LLModelHandler> embeddingHandler(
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
  return std::make_shared<LLModelHandler>(std::move(indexer), SharedLLMContext::make(models), false,
                                          std::move(vectors), &hub);
}

}  // namespace quillfern::bench
