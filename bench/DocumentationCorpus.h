// Real English sentences for the benchmarks, taken at run time from the documentation Debian
// installs under /usr/share/doc (plain, gzip'd and HTML files; change logs and licence files,
// which repeat the same lines across packages, are left out). Generated text of a small
// vocabulary keeps every per-word cache warm and overstates indexing speed several times;
// these sentences have the spread of words real documents have.
//
// Everything is read within bounds: at most kMaxFiles files, kMaxFileBytes of each (after
// decompression), nothing deeper than kMaxDepth folders, and no links followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillfern::bench {

class DocumentationCorpus {
 public:
  static constexpr std::size_t kMaxFiles = 4000;
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  static constexpr int kMaxDepth = 6;

  // The distinct sentences of the documentation under `root`, in a fixed order (sorted
  // paths), each of 6 to 60 words, mostly words of letters.
  static DocumentationCorpus gather(const std::filesystem::path& root = "/usr/share/doc");

  const std::vector<std::string>& sentences() const { return sentences_; }
  std::size_t files() const { return files_; }

  // `count` documents of about `bytes` bytes each, made of consecutive sentences; when the
  // sentences run out they are taken again from a different starting point, so documents
  // repeat sentences but rarely whole texts.
  std::vector<std::string> documents(std::size_t count, std::size_t bytes,
                                     std::uint64_t seed = 1) const;

  // An installed documentation file as a user's folder would hold it.
  struct File {
    std::filesystem::path relative;  // below the root; ".gz" dropped once unpacked
    std::string bytes;               // unpacked when gzip'd
    std::string kind;                // "text", "pdf" or "png"
  };
  // The text files of `gather` (valid UTF-8, no NUL byte) and every PDF and PNG image under
  // `root`, in sorted order, within the same bounds, and at most `maxOfKind` of each kind.
  static std::vector<File> installedFiles(const std::filesystem::path& root, std::size_t maxOfKind);

 private:
  std::vector<std::string> sentences_;
  std::size_t files_ = 0;
};

}  // namespace quillfern::bench
