// Where the benches keep what they make once and reuse on later runs (corpora, stores, model
// files): a folder beside the build's libraries.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/SqliteVec.h"
#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::bench {

inline std::filesystem::path dataFolder() {
  auto folder = platform::bundledLibraryDir().parent_path() / "bench-data";
  std::filesystem::create_directories(folder);
  return folder;
}

// A model of the shipped embedder's full shape (random weights, 4-bit k-quants) with the
// vocabulary of `vocabularyFolder`, made once in the data folder; the bench ends when it
// cannot be made.
inline std::filesystem::path bgeBaseModel(const std::filesystem::path& vocabularyFolder) {
  static const auto file = [&] {
    auto path = dataFolder() / "bge-base-shape-q4k.gguf";
    if (!std::filesystem::exists(path)) {
      auto made = test::makeBertEmbedder(path, test::bgeBaseShape(),
                                         vocabularyFolder / "ggml-vocab-bert-bge.gguf");
      if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::exit(1);
      }
    }
    return path;
  }();
  return file;
}

}  // namespace quillfern::bench
