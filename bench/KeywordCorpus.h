// A generated keyword corpus for the benchmarks: documents with about 25 keywords each
// (a few per cent of the words carry accents), their pieces and metadata, written into a
// main database file once (with the store's lookup tables built over them) and reused by
// later runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillfern {
class SqlStore;
}

namespace quillfern::bench {

struct KeywordCorpusShape {
  int documents = 100'000;
  int keywordsPerDocument = 25;  // on average; each document has 20 to 30
  int piecesPerDocument = 4;
  int keywordsPerPiece = 8;
  int vocabulary = 30'000;
  uint64_t seed = 20240601;
};

class KeywordCorpus {
 public:
  // Builds the corpus file for `shape` in `folder` unless it is already there.
  static KeywordCorpus prepare(const std::filesystem::path& folder,
                               const KeywordCorpusShape& shape = {});

  const std::filesystem::path& file() const { return file_; }
  const std::vector<std::string>& vocabulary() const { return vocabulary_; }

  // `count` query words of a middle frequency, the same on every run; with `misspell`, from
  // the third word on every third one is misspelt by one letter, as typed questions are.
  std::vector<std::string> queryWords(size_t count, bool misspell = true) const;
  // `count` of the most frequent words (each in a few per cent of the documents).
  std::vector<std::string> commonWords(size_t count) const;

  // The default folder: $QUILLFERN_BENCH_DIR, else $XDG_CACHE_HOME/quillfern-bench.
  static std::filesystem::path defaultFolder();

 private:
  std::filesystem::path file_;
  std::vector<std::string> vocabulary_;
};

// The baseline every keyword benchmark is measured against: a plain FTS5 MATCH of the same
// words (any of them, each quoted) over the document keyword table.
std::string fts5AnyWordQuery(const std::vector<std::string>& words);
// The ids the baseline query finds.
std::vector<std::string> fts5MatchDocumentIds(SqlStore& store, const std::string& query);

}  // namespace quillfern::bench
