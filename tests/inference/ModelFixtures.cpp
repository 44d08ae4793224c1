/*
 * Makes small GGUF model files on first demand and returns their paths, along with configurations
 * that point at them. Each path sits in a function-local static, so one process looks for or makes
 * a given file once, while separate processes meet through the file on disk. The chat
 * configuration goes a step further: it hashes the finished file and records that digest as
 * verified, so the file has to be in place before the digest is taken.
 */
#include "tests/inference/ModelFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "inference/ModelVerification.h"
#include "platform/Sha256.h"
#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::test {
namespace {

// An empty XDG_CACHE_HOME counts as unset; taken as it stands, it would give a folder relative to
// the working directory.
std::filesystem::path modelFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base =
      cache && *cache ? std::filesystem::path(cache) : std::filesystem::temp_directory_path();
  return base / "quillfern-test-models";
}

// `make` receives the path to write to and returns a result that tests false on failure and then
// carries an error text.
template <class Make>
std::filesystem::path madeOnce(const char* name, Make make) {
  const auto file = modelFolder() / name;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // Made aside and linked into place: the first file made stays, so its identity (which
    // the chat model's verified record holds) never changes under another test.
    std::filesystem::create_directories(modelFolder(), ec);
    // The process id keeps two test processes that make the same file at once from writing into
    // each other's copy.
    const std::filesystem::path aside = file.string() + ".made-" + std::to_string(::getpid());
    auto made = make(aside);
    if (!made) ADD_FAILURE() << made.error();
    std::error_code linkError;
    // A hard link, unlike a rename, fails when the name already exists. If two processes race, the
    // second link fails, the first file stays and both return the same path, which is why
    // linkError is not looked at.
    std::filesystem::create_hard_link(aside, file, linkError);
    std::filesystem::remove(aside, ec);
  }
  return file;
}

std::string fileDigest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  platform::Sha256 digest;
  std::vector<char> buffer(1 << 20);
  // The last block is usually short: read() then fails although bytes arrived, so gcount()
  // decides. A file of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB, and the fourth read, with a count
  // of 0, ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  return platform::toHex(digest.finish());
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
  // The file as the downloader leaves it: checked, with its record beside it.
  static const std::string digest = fileDigest(tinyChatModelFile());
  // The digest is computed once per process, but the record is written on every call.
  EXPECT_TRUE(recordVerifiedModel(tinyChatModelFile(), digest));
  LLMConfig config = LLMConfig::chatModel();
  config.modelPath = tinyChatModelFile().string();
  config.verifiedDigest = digest;
  return config;
}

}  // namespace quillfern::test
