/*
 * Turns a documentation tree into benchmark input. A bounded, sorted listing feeds two paths: one
 * cleans each readable text, cuts it into sentences and pools the distinct ones, from which
 * documents of a chosen size are later strung together; the other returns whole files with their
 * kind and relative path. Both share the same name filter and bounded reader, so a change to
 * either shifts both results.
 */
#include "bench/DocumentationCorpus.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "parsers/HtmlText.h"
#include "parsers/Utf8Text.h"

namespace quillfern::bench {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool wanted(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.starts_with("changelog") || name.starts_with("copyright") ||
      name.starts_with("LICENSE") || name.starts_with("COPYING"))
    return false;
  std::string plain = name;
  // Dropping ".gz" lets "guide.txt.gz" be judged as "guide.txt".
  if (endsWith(plain, ".gz")) plain.resize(plain.size() - 3);
  for (std::string_view ext : {".txt", ".html", ".htm", ".md", ".rst"})
    if (endsWith(plain, ext)) return true;
  for (std::string_view stem : {"README", "NEWS", "FAQ", "TODO", "AUTHORS", "HACKING", "BUGS"})
    if (plain.starts_with(stem)) return true;
  return false;
}

// At most kMaxFileBytes of the file, decompressed when it is gzip'd.
std::string readBounded(const std::filesystem::path& file) {
  std::string out;
  if (endsWith(file.string(), ".gz")) {
    gzFile gz = gzopen(file.c_str(), "rb");
    if (gz == nullptr) return out;
    char buf[64 * 1024];
    while (out.size() < DocumentationCorpus::kMaxFileBytes) {
      const int n = gzread(gz, buf, sizeof buf);
      // End of data and a read error both stop here; whatever was unpacked before an error is
      // kept.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    gzclose(gz);
  } else {
    std::ifstream in(file, std::ios::binary);
    out.resize(DocumentationCorpus::kMaxFileBytes);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // Shrinks to what was really read; a file that could not be opened counts 0 and gives an empty
    // string.
    out.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (out.size() > DocumentationCorpus::kMaxFileBytes)
    out.resize(DocumentationCorpus::kMaxFileBytes);
  return out;
}

// A sentence worth keeping: 6 to 60 words, four in five of them letters only (with
// punctuation at their ends), so that tables, code and lists of names fall away.
bool sentenceLike(std::string_view s) {
  std::size_t words = 0, plain = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    std::string_view w = s.substr(start, i - start);
    while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
    while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
    ++words;
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
          return std::isalpha(static_cast<unsigned char>(c)) || c == '\'' || c == '-';
        }))
      ++plain;
  }
  // Four fifths in whole numbers: 10 words need 8 plain ones, 6 words need 5. The word count is
  // checked first, so front() is never called on an empty view.
  return words >= 6 && words <= 60 && plain * 5 >= words * 4 &&
         std::isupper(static_cast<unsigned char>(s.front()));
}

// Sentences of a text whose white space is already one space between words: cut after ". ",
// "! " or "? " before a capital letter.
void cutSentences(std::string_view text, std::unordered_set<std::string>& seen,
                  std::vector<std::string>& out) {
  std::size_t start = 0;
  // Stopping two short keeps text[i + 2] in range. In "It runs. Then it stops." the cut falls at i
  // = 7 and start moves to 9; the tail has no capital after it and is not taken.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const char c = text[i];
    if ((c != '.' && c != '!' && c != '?') || text[i + 1] != ' ' ||
        !std::isupper(static_cast<unsigned char>(text[i + 2])))
      continue;
    std::string_view sentence = text.substr(start, i + 1 - start);
    start = i + 2;
    // The shape test comes first, so only kept sentences enter the set, which spans all files of
    // one gather.
    if (sentenceLike(sentence) && seen.emplace(sentence).second) out.emplace_back(sentence);
  }
}

// The regular files under `root` that `keep` takes, sorted, at most kMaxFiles of them; no
// link followed, nothing deeper than kMaxDepth.
template <class Keep>
std::vector<std::filesystem::path> listFiles(const std::filesystem::path& root, Keep keep) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Entries directly under the root have depth 0, so files at depth kMaxDepth are still listed
    // but folders there are not entered.
    if (it.depth() >= DocumentationCorpus::kMaxDepth) it.disable_recursion_pending();
    // The link test is needed because is_regular_file follows links.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (keep(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  // Cutting after the sort keeps the same files whatever order the directory returns them in.
  if (files.size() > DocumentationCorpus::kMaxFiles) files.resize(DocumentationCorpus::kMaxFiles);
  return files;
}

bool readableText(const std::string& bytes) {
  // NUL is valid UTF-8, so it needs its own test.
  return !bytes.empty() && bytes.find('\0') == std::string::npos && utf8::isValid(bytes);
}

}  // namespace

DocumentationCorpus DocumentationCorpus::gather(const std::filesystem::path& root) {
  const auto files = listFiles(root, wanted);

  DocumentationCorpus corpus;
  std::unordered_set<std::string> seen;
  for (const auto& file : files) {
    const std::string bytes = readBounded(file);
    if (!readableText(bytes)) continue;
    std::string name = file.filename().string();
    std::string text;
    // Searches inside the name because a packed page still ends in ".gz" here.
    if (name.find(".htm") != std::string::npos) {
      text = HtmlText::documentText(bytes).value_or("");
    } else {
      text = utf8::collapseWhitespace(bytes);
    }
    if (text.empty()) continue;
    ++corpus.files_;
    cutSentences(text, seen, corpus.sentences_);
  }
  return corpus;
}

// The position carries over from one document to the next. A text stops at the first sentence that
// reaches `bytes`: for 100 bytes and 40-byte sentences it grows 40, 81, 122. Without sentences the
// result is empty, whatever `count` is.
std::vector<std::string> DocumentationCorpus::documents(std::size_t count, std::size_t bytes,
                                                        std::uint64_t seed) const {
  std::vector<std::string> out;
  if (sentences_.empty()) return out;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> start(0, sentences_.size() - 1);
  std::size_t at = start(rng);
  out.reserve(count);
  for (std::size_t d = 0; d < count; ++d) {
    std::string text;
    while (text.size() < bytes) {
      if (at >= sentences_.size()) at = start(rng);
      if (!text.empty()) text += ' ';
      text += sentences_[at++];
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<DocumentationCorpus::File> DocumentationCorpus::installedFiles(
    const std::filesystem::path& root, std::size_t maxOfKind) {
  const auto kindOf = [](const std::filesystem::path& file) -> std::string {
    if (wanted(file)) return "text";
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".pdf") return "pdf";
    if (extension == ".png") return "png";
    return "";
  };
  std::vector<File> out;
  std::unordered_map<std::string, std::size_t> taken;
  for (const auto& path : listFiles(root, [&](const auto& p) { return !kindOf(p).empty(); })) {
    const std::string kind = kindOf(path);
    if (taken[kind] >= maxOfKind) continue;
    std::error_code ec;
    // A packed size says nothing about the unpacked one, so only plain files are refused before
    // reading.
    if (!endsWith(path.string(), ".gz") && std::filesystem::file_size(path, ec) > kMaxFileBytes)
      continue;
    File file{std::filesystem::relative(path, root, ec), readBounded(path), kind};
    // A result of exactly the limit may have been cut short, so it is dropped to return whole
    // files only.
    if (ec || file.bytes.empty() || file.bytes.size() >= kMaxFileBytes) continue;
    if (kind == "text" && !readableText(file.bytes)) continue;
    if (endsWith(file.relative.string(), ".gz")) file.relative.replace_extension();
    // Counted after every check, so refused files use up none of the kind's quota.
    ++taken[kind];
    out.push_back(std::move(file));
  }
  return out;
}

}  // namespace quillfern::bench
