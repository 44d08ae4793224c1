// Whether keyword search puts the file a question is about among the first five, on a folder of
// about 500 real files: Debian's installed documentation (HTML pages as their text), every
// fourth file written as a DOCX the way word processors escape their text. All files carry one
// modification time, as an installed tree does, so the date keywords are the same everywhere.
// The folder is crawled by the local-folders connector into a fresh store; then the folder is
// moved aside and a copy put in its place (new inodes, same paths, files and times) and crawled
// into another; and a copy under another folder name into a third (a file's path is its title,
// so that name is among its keywords, and can tip a tie on the share of them a question
// holds). Each question is asked of each through the keyword indexer. Prints, for each store, how
// many questions find their file in the first five; how many result lists each copy reorders; and
// how many documents keep XML reference names (apos, quot, amp, lt, gt) as keywords. Not a speed
// figure: run it before and after a change of the ranking on the same machine.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/DocumentationCorpus.h"
#include "bench/LocalCrawlSetup.h"
#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "parsers/HtmlText.h"
#include "runtime/Analytics.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"
#include "sync/AlertRaiser.h"
#include "sync/LocalProvider.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

struct Question {
  const char* text;
  const char* expected;  // the documentation file, relative to /usr/share/doc
};

// Written from the files' contents before any figure was taken, and not tuned after.
constexpr Question kQuestions[] = {
    {"how to make a certificate request", "openssl/HOWTO/certificates.txt.gz"},
    {"xz file format", "liblzma-dev/xz-file-format.txt.gz"},
    {"png library manual", "libpng16-16/libpng-manual.txt.gz"},
    {"jpeg quantization tables wizard", "libjpeg62-turbo-dev/wizard.txt.gz"},
    {"spawn a child process", "nodejs/api/child_process.html"},
    {"dns lookup resolve hostname", "nodejs/api/dns.html"},
    {"zlib compression streams", "nodejs/api/zlib.html"},
    {"readline interface input lines", "nodejs/api/readline.html"},
    {"timers setTimeout setInterval", "nodejs/api/timers.html"},
    {"punycode encoding", "nodejs/api/punycode.html"},
    {"cluster worker processes", "nodejs/api/cluster.html"},
    {"url parsing", "nodejs/api/url.html"},
    {"http2 session stream", "nodejs/api/http2.html"},
    {"webassembly system interface", "nodejs/api/wasi.html"},
    {"pip freeze requirements", "python3-pip/html/cli/pip_freeze.rst"},
    {"uninstall packages", "python3-pip/html/reference/pip_uninstall.rst"},
    {"pip authentication credentials keyring", "python3-pip/html/topics/authentication.md"},
    {"https certificates pip", "python3-pip/html/topics/https-certificates.md"},
    {"pip hash archives", "python3-pip/man/commands/hash.rst"},
    {"helgrind thread error detector", "valgrind/html/hg-manual.html"},
    {"massif heap profiler", "valgrind/html/ms-manual.html"},
    {"callgrind profile format", "valgrind/html/cl-format.html"},
    {"valgrind on android", "valgrind/html/dist.readme-android.html"},
    {"modems with agetty", "util-linux/modems-with-agetty.txt"},
    {"compiling util-linux", "util-linux/howto-compilation.txt"},
    {"deprecated utilities", "util-linux/deprecated.txt"},
    {"systemd coding style", "systemd/CODING_STYLE.md.gz"},
    {"persistent journal logs", "systemd/README.logs"},
    {"load secret of an item", "libsecret-1/method.Item.load_secret.html"},
    {"libsecret python examples", "libsecret-1/libsecret-python-examples.html"},
    {"libxslt tutorial", "libxslt1-dev/html/tutorial/libxslttutorial.html"},
    {"xslt frequently asked questions", "libxslt1-dev/html/FAQ.html"},
    {"distributed builds customs library", "make/README.customs.gz"},
    {"manual page database", "man-db/README.md.gz"},
    {"mawk awk interpreter", "mawk/README"},
    {"openssh port bug reporting", "openssh-client/README"},
    {"perf report sort", "linux-perf/tips.txt"},
    {"debian python policy", "python3/python-policy.html"},
    {"postgresql clusters", "postgresql-common/README.md.gz"},
    {"public suffix list domains", "publicsuffix/README.Debian"},
    {"poppler encoding files", "poppler-data/README"},
    {"zipfile binary transfer", "unzip/BUGS"},
    {"setuptools roadmap", "python3-setuptools/roadmap.rst"},
    {"self-signed ssl certificates", "ssl-cert/README"},
    {"tcl tk defaults policy", "tcl/README.Debian"},
};

constexpr std::int64_t kInstalled = 1717243200;  // 1 June 2024, noon UTC

std::string docx(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      paragraphs.push_back("<w:r><w:t xml:space=\"preserve\">" + test::xmlEscaped(line, true) +
                           "</w:t></w:r>");
    start = end + 1;
  }
  return test::makeDocx(test::wordXml(paragraphs));
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const timespec times[2] = {{kInstalled, 0}, {kInstalled, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The folder: every third documentation file (the many release notes of one package left
// out, so that no package makes most of it) and every file a question expects. Returns the
// file each expected one was written as, relative to the folder.
std::map<std::string, std::string> makeFolder(const std::filesystem::path& folder) {
  std::set<std::string> expected;
  for (const auto& q : kQuestions) expected.insert(q.expected);
  std::map<std::string, std::string> written;
  std::size_t n = 0, kept = 0, docxs = 0;
  for (const auto& file : bench::DocumentationCorpus::installedFiles(
           "/usr/share/doc", bench::DocumentationCorpus::kMaxFiles)) {
    if (file.kind != "text") continue;
    std::string relative = file.relative.string();
    if (relative.find("/RelNotes/") != std::string::npos) continue;
    const bool wantedHere = expected.contains(relative) || (expected.contains(relative + ".gz"));
    if (n++ % 3 != 0 && !wantedHere) continue;
    std::string text = file.bytes;
    const auto ext = file.relative.extension().string();
    if (ext == ".html" || ext == ".htm") {
      auto plain = HtmlText::documentText(file.bytes);
      if (!plain) continue;
      text = std::move(*plain);
    }
    std::filesystem::path name = file.relative;
    name += (kept++ % 4 == 1) ? ".docx" : ".txt";
    if (name.extension() == ".docx") {
      writeFile(folder / name, docx(text));
      ++docxs;
    } else {
      writeFile(folder / name, text);
    }
    for (const auto& e : {relative, relative + ".gz"})
      if (expected.contains(e)) written[e] = name.string();
  }
  std::printf("folder: %zu files (%zu DOCX), %zu of %zu expected files\n", kept, docxs,
              written.size(), expected.size());
  for (const auto& e : expected) {
    if (!written.contains(e)) std::printf("  not installed here or not read: %s\n", e.c_str());
  }
  return written;
}

struct Crawled {
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<KeywordIndexer> indexer;
  std::map<std::string, std::string> nameOf;      // row id: path relative to the folder
  std::map<std::string, std::string> keywordsOf;  // path relative to the folder: its keywords
};

Crawled crawl(const std::filesystem::path& state, const std::filesystem::path& folder) {
  std::filesystem::create_directories(state);
  UserData settings(state / "settings.json");
  QuillfernNotificationCenter hub;
  Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
  ServiceRegistry registry(settings, hub, analytics);
  AlertRaiser raiser(settings, hub, nullptr);
  Crawled out;
  out.store = *SqlStore::open(state / "quillfern.db");
  out.indexer = std::make_shared<KeywordIndexer>(out.store, ContentKey::none());
  auto llm = bench::keywordOnlyHandler(out.indexer, hub, state / "quillfern_embeddings.db");
  LocalProvider::Options options;
  options.environment = {&hub, &raiser, nullptr, settings};
  options.registry = &registry;
  options.analytics = &analytics;
  options.contentKey = ContentKey::none();
  {
    LocalProvider provider(out.store, llm, std::move(options));
    provider.handleLocalPathSelection(std::vector<std::filesystem::path>{folder});
    bench::linkLocalAccount(registry, provider);
    provider.crawl();
  }
  const std::string root = std::filesystem::canonical(folder).string() + "/";
  out.store->queryRows("SELECT id, name FROM LocalFile", {}, [&](const Statement& r) {
    std::string name = r.text(1);
    if (name.starts_with(root)) name.erase(0, root.size());
    out.nameOf[r.text(0)] = name;
    return true;
  });
  out.store->queryRows("SELECT id, keywords FROM DocumentKeywords", {}, [&](const Statement& r) {
    // The title words name the folder (in lower case), as a word and within the path.
    std::string folderName = folder.filename().string();
    std::transform(folderName.begin(), folderName.end(), folderName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string keywords;
    for (auto word : splitKeywords(r.text(1))) {
      if (word == folderName) word = "<folder>";
      const std::string segment = "/" + folderName + "/";
      if (const auto at = word.find(segment); at != std::string::npos)
        word.replace(at, segment.size(), "/<folder>/");
      if (!keywords.empty()) keywords += ' ';
      keywords += word;
    }
    out.keywordsOf[out.nameOf[r.text(0)]] = keywords;
    return true;
  });
  return out;
}

std::vector<std::string> ask(const Crawled& c, const char* question) {
  std::vector<std::string> names;
  for (const auto& hit : c.indexer->searchDocuments(question, SearchFilters{}))
    names.push_back(c.nameOf.contains(hit.id) ? c.nameOf.at(hit.id) : "?");
  return names;
}

// A copy of a folder with the modification time of the installed files (the copy itself is
// written now).
void copyWithTimes(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) {
    const timespec times[2] = {{kInstalled, 0}, {kInstalled, 0}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
  }
}

struct Comparison {
  std::size_t reordered = 0;
  std::size_t amongEquals = 0;  // of those, reordered only among documents of the same keywords
};

int run() {
  const test::TempDir dir;
  const auto folder = dir / "Documentation";
  const auto written = makeFolder(folder);
  const auto renamed = dir / "Copy";
  copyWithTimes(folder, renamed);
  const Crawled first = crawl(dir / "state-first", folder);
  // The same paths with new inodes, which are the files' identities.
  const auto aside = dir / "Original";
  std::filesystem::rename(folder, aside);
  copyWithTimes(aside, folder);
  const Crawled inPlace = crawl(dir / "state-in-place", folder);
  const Crawled elsewhere = crawl(dir / "state-renamed", renamed);
  std::size_t sharedIds = 0;
  for (const auto& [id, name] : inPlace.nameOf) sharedIds += first.nameOf.contains(id);
  std::printf("indexed: %zu files, copy in place %zu (%zu row ids in common), renamed copy %zu\n",
              first.nameOf.size(), inPlace.nameOf.size(), sharedIds, elsewhere.nameOf.size());

  const Crawled* const stores[] = {&first, &inPlace, &elsewhere};
  std::size_t inFirstFive[3] = {0, 0, 0};
  Comparison copies[2];
  std::size_t asked = 0;
  for (const auto& q : kQuestions) {
    if (!written.contains(q.expected)) continue;
    ++asked;
    const std::string& target = written.at(q.expected);
    std::vector<std::string> lists[3];
    int rank[3] = {-1, -1, -1};
    for (int s = 0; s < 3; ++s) {
      lists[s] = ask(*stores[s], q.text);
      const auto at = std::find(lists[s].begin(), lists[s].end(), target);
      if (at != lists[s].end()) rank[s] = static_cast<int>(at - lists[s].begin()) + 1;
      if (rank[s] >= 1 && rank[s] <= 5) ++inFirstFive[s];
    }
    for (int c = 0; c < 2; ++c) {
      const auto& a = lists[0];
      const auto& b = lists[c + 1];
      if (a == b) continue;
      ++copies[c].reordered;
      // Whether the copy only swaps documents whose keywords are the same text (one file
      // installed by several packages), which nothing but their identities can order. The
      // renamed copy's keywords hold its own folder name, which can also change which of a
      // text's words a file keeps once: the comparison is then only near.
      std::vector<std::string> ka, kb;
      for (const auto& name : a) ka.push_back(first.keywordsOf.at(name));
      for (const auto& name : b) kb.push_back(stores[c + 1]->keywordsOf.at(name));
      if (ka == kb) ++copies[c].amongEquals;
    }
    std::printf("  %-42s rank %3d (copy in place %3d, renamed %3d) of %4zu hits\n", q.text, rank[0],
                rank[1], rank[2], lists[0].size());
  }
  std::printf(
      "questions whose file is in the first five: %zu of %zu (copy in place: %zu, renamed copy: "
      "%zu)\n",
      inFirstFive[0], asked, inFirstFive[1], inFirstFive[2]);
  std::printf(
      "result lists the copy in place reorders: %zu of %zu (%zu only among documents of the same "
      "keywords)\n",
      copies[0].reordered, asked, copies[0].amongEquals);
  std::printf(
      "result lists the renamed copy reorders: %zu of %zu (%zu only among documents of the same "
      "keywords but for the folder name)\n",
      copies[1].reordered, asked, copies[1].amongEquals);

  for (const char* name : {"apos", "quot", "amp", "lt", "gt"}) {
    std::size_t holding = 0;
    first.store->queryRows("SELECT keywords FROM DocumentKeywords", {}, [&](const Statement& r) {
      const auto words = splitKeywords(r.text(0));
      holding += std::find(words.begin(), words.end(), name) != words.end();
      return true;
    });
    std::printf("documents with the keyword %-4s: %zu\n", name, holding);
  }
  for (const char* q : {"june", "June", "June 2024"})
    std::printf("\"%s\" finds %zu documents\n", q, ask(first, q).size());
  return 0;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
