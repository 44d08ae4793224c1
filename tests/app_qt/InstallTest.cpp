// The application as `cmake --install` lays it out, started the way a desktop's menu starts it:
// from the Exec line of its desktop entry, here with a document for the entry's file argument.
// The installed program must find, relative to itself, its parser worker (the document is a
// PDF, which only the worker parses), its run-time libraries (vec0.so for the vectors) and its
// resources (the embedding model in share/quillfern/): the document ends indexed, words and
// vectors, in its conversation's stores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QProcess>
#include <fstream>
#include <sstream>

#include "runtime/AppConfiguration.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/inference/ModelFixtures.h"

namespace quillfern {
namespace {
namespace install_test {

constexpr int kWaitMs = 60000;  // bounds a failing test; an install takes a second or two

struct Ran {
  int status = -1;
  std::string output;
};

Ran runToEnd(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  Ran r;
  if (!process.waitForFinished(kWaitMs)) return r;
  r.output = process.readAll().toStdString();
  r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return r;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of `key` in the [Desktop Entry] group, its string escapes undone.
std::string entryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  std::string line, group;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) group = line;
    if (group != "[Desktop Entry]" || !line.starts_with(key + "=")) continue;
    std::string value;
    const std::string raw = line.substr(key.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char next = raw[++i];
        value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else {
        value += raw[i];
      }
    }
    return value;
  }
  return {};
}

// An Exec value split into its arguments as a desktop does: spaces separate them, double quotes
// group them (a backslash inside takes the next character as it is), and the file list field
// code %F becomes `files`.
QStringList execArguments(const std::string& exec, const QStringList& files) {
  QStringList arguments;
  QString current;
  bool quoted = false, started = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = started = true;
    } else if (c == ' ') {
      if (started) arguments << current;
      current.clear();
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) arguments << current;
  QStringList out;
  for (const auto& a : arguments) {
    if (a == "%F")
      out << files;
    else
      out << QString(a).replace("%%", "%");
  }
  return out;
}

// A count off a store, read as it is on disk; -1 when it cannot be read (yet).
long long countOf(const std::filesystem::path& database, const char* query) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return n;
}

// The conversation stores of the cache folder: "<ID>.db" beside the main database.
std::vector<std::filesystem::path> conversationStores(const std::filesystem::path& cache) {
  std::vector<std::filesystem::path> stores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(cache, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".db") && !name.ends_with("_embeddings.db") && name != "quillfern.db" &&
        name != "quillfern_embeddings.db")
      stores.push_back(entry.path());
  }
  return stores;
}

TEST(Install, TheInstalledAppStartsFromItsDesktopEntryAndIndexesADocument) {
  test::testApplication();
  test::Machine machine;
  const auto prefix = machine.folder() / "prefix with space";
  const auto build = test::binaryFolder().parent_path();
  const Ran installed = runToEnd(QString::fromUtf8(QUILLFERN_CMAKE_COMMAND),
                            {"--install", QString::fromStdString(build.string()), "--prefix",
                             QString::fromStdString(prefix.string())});
  ASSERT_EQ(installed.status, 0) << installed.output;

  const std::string id(kBundleIdentifier);
  const auto entryFile = prefix / "share/applications" / (id + ".desktop");
  for (const auto& file :
       {prefix / "bin/quillfern", prefix / "bin/quillfern-parser-worker", prefix / "lib/vec0.so",
        prefix / "share/icons/hicolor/scalable/apps" / (id + ".svg"), entryFile}) {
    EXPECT_TRUE(std::filesystem::exists(file)) << file << " is not installed";
  }
  bool llama = false;
  for (const auto& entry : std::filesystem::directory_iterator(prefix / "lib"))
    llama = llama || entry.path().filename().string().starts_with("libllama.so");
  EXPECT_TRUE(llama) << "llama.cpp's library is not installed";

  // The desktop's own checker accepts the entry, hints and all.
  const Ran validated =
      runToEnd("desktop-file-validate", {QString::fromStdString(entryFile.string())});
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "") << "desktop-file-validate has remarks";

  const std::string entry = fileText(entryFile);
  EXPECT_EQ(entryValue(entry, "Icon"), id);
  EXPECT_EQ(entryValue(entry, "TryExec"), (prefix / "bin/quillfern").string());

  // The embedding model where an install keeps its resources, and a PDF to open.
  std::filesystem::copy_file(test::tinyEmbedderFile(),
                             prefix / "share/quillfern/bge-base-en-v1.5-q4_k_m.gguf");
  const auto document = machine.folder() / "lighthouse.pdf";
  std::ofstream(document, std::ios::binary)
      << test::makePdf({{.content = test::pdfText(72, 700, 12, "The lighthouse keeper logbook")}});

  const QStringList arguments =
      execArguments(entryValue(entry, "Exec"), {QString::fromStdString(document.string())});
  ASSERT_GE(arguments.size(), 2) << entryValue(entry, "Exec");
  EXPECT_EQ(arguments.front().toStdString(), (prefix / "bin/quillfern").string());
  QProcess app;
  app.setProcessChannelMode(QProcess::MergedChannels);
  auto environment = machine.environment();
  // A desktop's menu starts the program from the user's home, with no build folder in sight.
  app.setWorkingDirectory(QString::fromStdString(machine.folder().string()));
  app.setProcessEnvironment(environment);
  app.start(arguments.front(), arguments.mid(1));
  ASSERT_TRUE(app.waitForStarted(kWaitMs));
  std::string output;
  const auto cache = machine.folder() / "cache/quillfern";
  bool indexed = false;
  QElapsedTimer timer;
  timer.start();
  while (!indexed && timer.elapsed() < kWaitMs && app.state() == QProcess::Running) {
    app.waitForReadyRead(200);
    output += app.readAll().toStdString();
    for (const auto& store : conversationStores(cache)) {
      auto vectors = store;
      vectors.replace_filename(store.stem().string() + "_embeddings.db");
      indexed = countOf(store, "SELECT count(*) FROM Indexing") > 0 &&
                countOf(vectors, "SELECT count(*) FROM Embeddings_rowids") > 0;
    }
  }
  EXPECT_TRUE(indexed) << "the document's words and vectors are not stored\n" << output;
  ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(kWaitMs));
  output += app.readAll().toStdString();
  EXPECT_EQ(app.exitCode(), 0) << output;
  EXPECT_EQ(output.find("cannot load"), std::string::npos) << output;
}

}  // namespace install_test
}  // namespace
}  // namespace quillfern
