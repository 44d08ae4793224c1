#include "tests/inference/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::test {
namespace {

std::filesystem::path modelFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base =
      cache && *cache ? std::filesystem::path(cache) : std::filesystem::temp_directory_path();
  return base / "quillfern-test-models";
}

template <class Make>
std::filesystem::path madeOnce(const char* name, Make make) {
  const auto file = modelFolder() / name;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // Deterministic content, written aside and renamed: concurrent makers agree.
    auto made = make(file);
    if (!made) ADD_FAILURE() << made.error();
  }
  return file;
}

}  // namespace

const std::filesystem::path& tinyEmbedderFile() {
  static const auto file = madeOnce("tiny-bert-768.gguf",
                                    [](const auto& f) { return makeBertEmbedder(f, BertShape{}); });
  return file;
}

const std::filesystem::path& tinyChatModelFile() {
  static const auto file =
      madeOnce("tiny-llama.gguf", [](const auto& f) { return makeLlamaChat(f, LlamaShape{}); });
  return file;
}

const std::filesystem::path& tinyChatModelWithoutBosFile() {
  static const auto file = madeOnce("tiny-llama-gpt2-vocab.gguf", [](const auto& f) {
    return makeLlamaChat(f, LlamaShape{}, vocabDir() / "ggml-vocab-gpt-2.gguf");
  });
  return file;
}

LLMConfig tinyEmbeddingConfig() {
  LLMConfig config = LLMConfig::embeddingModel();
  config.modelPath = tinyEmbedderFile().string();
  return config;
}

LLMConfig tinyChatConfig() {
  LLMConfig config = LLMConfig::chatModel();
  config.modelPath = tinyChatModelFile().string();
  return config;
}

}  // namespace quillfern::test
