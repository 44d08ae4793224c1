/*
 * Builds the fixed settings for the two local models and works out where their files lie. The
 * embedding model's path comes from a search that tests the disk, so it is absent unless the file
 * is found; the chat model's path is only composed, so it can name a file that does not exist yet.
 * Both results are frozen in function-local statics, whose first initialization C++ makes
 * thread-safe.
 */
#include "runtime/LLMConfig.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/SqliteVec.h"
#include "platform/XdgFolders.h"

namespace quillfern {

std::string fileURL(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : absolutePath) {
    // Plain char may be signed: without the cast a byte such as 0xC3 would be negative and index
    // kHex out of bounds. Encoding goes byte by byte, so a space becomes "%20" and "é" in UTF-8
    // becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

std::optional<std::string> applicationSupportPath(std::string_view fileName, bool asFileURL) {
  auto folder = platform::dataFolder();
  if (!folder) return std::nullopt;
  // `fileName` must be relative: the path operator / discards the folder when its right side is
  // absolute.
  const std::string path = (*folder / std::filesystem::path(fileName)).string();
  return asFileURL ? fileURL(path) : path;
}

std::optional<std::string> resourcePath(std::string_view name, std::string_view type) {
  const std::string file = std::string(name) + "." + std::string(type);
  const auto besideExecutable = platform::bundledLibraryDir().parent_path();
  std::vector<std::filesystem::path> candidates = {
      besideExecutable / "resources" / file,
      besideExecutable / "share" / "quillfern" / file,
      besideExecutable / "share" / "quillfern" / "resources" / file,
      // A build tree: <source>/build/bin/<exe> looks in <source>/resources.
      besideExecutable.parent_path() / "resources" / file,
  };
  // The first hit wins, so the order above is the precedence. With the error_code overload a
  // candidate that cannot be examined is passed over instead of throwing.
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec))
      return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

const LLMConfig& LLMConfig::embeddingModel() {
  static const LLMConfig config{
      .seed = 1234,
      .n_ctx = 512,
      .n_batch = 512,
      .n_ubatch = 512,
      .n_predict = 0,
      .embeddings = true,
      .rope_scaling_type = std::nullopt,
      .pooling_type = std::nullopt,
      .modelPath = resourcePath(kEmbeddingModelResource, "gguf"),
      .verifiedDigest = std::nullopt,
  };
  return config;
}

const LLMConfig& LLMConfig::chatModel() {
  static const LLMConfig config{
      .seed = 1234,
      .n_ctx = 4096,
      .n_batch = 2048,
      .n_ubatch = 512,
      .n_predict = 256,
      .embeddings = false,
      .rope_scaling_type = 1,  // linear
      .pooling_type = 0,       // none
      .modelPath = applicationSupportPath(kChatModelFileName, false),
      .verifiedDigest = std::nullopt,
  };
  return config;
}

}  // namespace quillfern
