// The tiny models the inference tests load, made once per test run: the folder lives under
// the run's cache home, so the separate test processes share one copy of each file.
#pragma once

#include <filesystem>

#include "runtime/LLMConfig.h"

namespace quillfern::test {

// A one-layer BERT embedder, 768 wide, with the bge vocabulary.
const std::filesystem::path& tinyEmbedderFile();
// A two-layer Llama with the Llama 3 vocabulary.
const std::filesystem::path& tinyChatModelFile();

// The same Llama with the GPT-2 vocabulary, which adds no begin-of-text token.
const std::filesystem::path& tinyChatModelWithoutBosFile();

// The application's two configurations pointed at those files.
LLMConfig tinyEmbeddingConfig();
LLMConfig tinyChatConfig();

}  // namespace quillfern::test
