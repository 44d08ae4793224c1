// The settings with which the two local models and their llama.cpp contexts are created: the
// embedding model shipped among the resources, and the chat model downloaded into the user's
// data folder on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct LLMConfig {
  std::uint32_t seed = 0;
  std::uint32_t n_ctx = 0;     // context length, tokens
  std::uint32_t n_batch = 0;   // logical batch, tokens
  std::uint32_t n_ubatch = 0;  // physical micro-batch, tokens
  std::int64_t n_predict = 0;  // most tokens of one answer; 0 for a model that only embeds
  bool embeddings = false;
  std::optional<std::uint32_t> rope_scaling_type;  // llama.cpp enum value; absent: its default
  std::optional<std::uint32_t> pooling_type;       // llama.cpp enum value; absent: its default
  std::optional<std::string> modelPath;            // absent when the file's place is unknown
  // The chat model's file loads only once verified against this SHA-256 digest (a record the
  // downloader leaves beside it); absent: the digest this build downloads it with.
  std::optional<std::string> verifiedDigest;

  // Built once, on first use, and kept for the process (the paths do not follow later changes
  // of the user's folders).
  static const LLMConfig& embeddingModel();
  static const LLMConfig& chatModel();

  bool operator==(const LLMConfig&) const = default;
};

inline constexpr std::string_view kChatModelFileName = "Llama-3.2-3B-Instruct.Q4_K_S.gguf";
inline constexpr std::string_view kEmbeddingModelResource = "bge-base-en-v1.5-q4_k_m";

// `fileName` directly inside the user's data folder ($XDG_DATA_HOME/quillfern): the plain path,
// or with `asFileURL` the absolute file URL (percent-encoded). Absent when there is no folder.
// Does not test that the file exists.
std::optional<std::string> applicationSupportPath(std::string_view fileName, bool asFileURL);

// The file URL of an absolute path ("file://" and the percent-encoded path).
std::string fileURL(std::string_view absolutePath);

// The path of the resource `name` with extension `type`, looked up beside the executable
// (../resources, ../share/quillfern) and in the source tree's resources folder; absent when
// none holds it.
std::optional<std::string> resourcePath(std::string_view name, std::string_view type);

}  // namespace quillfern
