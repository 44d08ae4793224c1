#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/LLMConfig.h"

namespace quillfern {
namespace {

TEST(LLMConfig, TheTwoConfigurations) {
  const auto& chat = LLMConfig::chatModel();
  EXPECT_EQ(chat.seed, 1234u);
  EXPECT_EQ(chat.n_ctx, 4096u);
  EXPECT_EQ(chat.n_batch, 2048u);
  EXPECT_EQ(chat.n_ubatch, 512u);
  EXPECT_EQ(chat.n_predict, 256);
  EXPECT_FALSE(chat.embeddings);
  EXPECT_EQ(chat.rope_scaling_type, 1u);
  EXPECT_EQ(chat.pooling_type, 0u);
  EXPECT_EQ(chat.modelPath, applicationSupportPath(kChatModelFileName, false));

  const auto& embedding = LLMConfig::embeddingModel();
  EXPECT_EQ(embedding.n_ctx, 512u);
  EXPECT_EQ(embedding.n_batch, 512u);
  EXPECT_EQ(embedding.n_predict, 0);
  EXPECT_TRUE(embedding.embeddings);
  EXPECT_FALSE(embedding.rope_scaling_type.has_value());
  EXPECT_FALSE(embedding.pooling_type.has_value());
  // Comparing addresses shows that a second call returns the same object, not an equal copy.
  EXPECT_EQ(&LLMConfig::embeddingModel(), &embedding);
}

TEST(LLMConfig, ApplicationSupportPathForms) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr || data[0] != '/') GTEST_SKIP() << "needs XDG_DATA_HOME (test.sh sets it)";
  const std::string folder = std::string(data) + "/quillfern";
  EXPECT_EQ(applicationSupportPath(kChatModelFileName, false),
            folder + "/Llama-3.2-3B-Instruct.Q4_K_S.gguf");
  EXPECT_EQ(applicationSupportPath(kChatModelFileName, true),
            "file://" + folder + "/Llama-3.2-3B-Instruct.Q4_K_S.gguf");
  EXPECT_EQ(applicationSupportPath("my model.gguf", false), folder + "/my model.gguf");
  // The URL form percent-encodes the file name, so the space becomes %20, while the plain form
  // above keeps it.
  EXPECT_EQ(applicationSupportPath("my model.gguf", true), "file://" + folder + "/my%20model.gguf");
}

TEST(LLMConfig, ChatPathIsComputedOnce) {
  // auto makes a copy here, so the later comparison is against the value from before the change.
  const auto first = LLMConfig::chatModel().modelPath;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/quillfern-elsewhere", 1);
  EXPECT_EQ(LLMConfig::chatModel().modelPath, first);
  // A null pointer means the variable was unset, which differs from set but empty, so that case
  // removes it again.
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quillfern
