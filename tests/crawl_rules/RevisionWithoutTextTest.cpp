// The rule every file connector keeps, each against its own imitation service on 127.0.0.1: an
// item is found by the words it holds now. Two files are indexed (a text and a word-processing document); then the
// text is emptied (a revision of 0 bytes) and the document's new revision is one the parser
// refuses.
// Once the next crawl has stored their new states, neither is found by its old words, and
// neither keeps a piece, a keyword row or a vector of its earlier text.
#include <gtest/gtest.h>

#include <fstream>

#include "sync/LocalProvider.h"
#include "tests/crawl_rules/ConnectorFixtures.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {
namespace revision_without_text_test {

using crawl_rules::Adapted;
using crawl_rules::Connector;

// A file connector whose service holds "one.txt" and "two.docx".
class FileConnector : public Connector {
 public:
  // Their contents at this revision (1, 2, ...).
  virtual void put(const std::string& text, const std::string& document, int revision) = 0;
  // Their ids in the connector's table, in that order.
  virtual std::pair<std::string, std::string> ids() = 0;
};

// The words go into the XML as they are, so they must not contain characters such as "<" or "&".
std::string docxOf(const std::string& words) {
  return test::makeDocx(test::wordXml({"<w:r><w:t>" + words + "</w:t></w:r>"}));
}

// Serves as the type the imitation services report, and the connectors below also derive the
// ".docx" ending from it.
constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class DropboxConnector : public crawl_rules::DropboxAdapted<FileConnector> {
 public:
  void put(const std::string& text, const std::string& document, int revision) override {
    dropbox.editFiles([&](std::vector<dropbox::test::FakeFile>& files) {
      // The listing is replaced as a whole, but ids, names and paths stay the same. Only the
      // revision tells the crawl of a change: "rev-one.txt-1" becomes "rev-one.txt-2".
      files.clear();
      for (const auto& [n, content] : {std::pair{"one.txt", text}, std::pair{"two.docx", document}}) {
        dropbox::test::FakeFile f;
        f.id = std::string("id:") + n;
        f.name = n;
        f.pathLower = std::string("/") + n;
        f.rev = std::string("rev-") + n + "-" + std::to_string(revision);
        f.content = content;
        f.size = content.size();
        files.push_back(f);
      }
    });
  }
  std::pair<std::string, std::string> ids() override { return {"id:one.txt", "id:two.docx"}; }
};

class BoxConnector : public crawl_rules::BoxAdapted<FileConnector> {
 public:
  void put(const std::string& text, const std::string& document, int revision) override {
    // The id and name are fixed, while the size, the hash and the version id follow the revision.
    // Without a new version the second crawl could take the file for unchanged.
    const auto item = [&](const char* id, const char* name, const std::string& content) {
      auto json = box::test::fileItem(id, name, static_cast<std::int64_t>(content.size()),
                                      "sha-" + std::to_string(revision));
      json["file_version"]["id"] = "v" + std::to_string(revision);
      return json;
    };
    box.folder("0", {item("f1", "one.txt", text), item("f2", "two.docx", document)});
    // Replaces the text kept under the same id, so that a download matches the version just
    // listed.
    box.content("f1", text);
    box.content("f2", document);
  }
  std::pair<std::string, std::string> ids() override { return {"f1", "f2"}; }
};

class DriveConnector
    : public crawl_rules::FixtureProvided<google::test::GoogleCrawlFixture, FileConnector> {
 public:
  const char* name() const override { return "Google"; }
  bool start() override {
    if (!FixtureProvided::start()) return false;
    linkAccount({1});
    return true;
  }
  std::string table() const override { return "GoogleFile"; }
  void put(const std::string& text, const std::string& document, int revision) override {
    // The revision is the last digit of the day: 1 gives day 11 and 3 gives day 13. This works for
    // one digit only, as 10 would give day 110.
    const std::string modified = "2026-01-1" + std::to_string(revision) + "T09:30:00.000Z";
    for (auto [id, mime, content] : {std::tuple{"d1", "text/plain", text},
                                     std::tuple{"d2", kDocxType, document}}) {
      auto file = google::test::fakeFile(id, mime, content);
      file.name = std::string(id) + (std::string(mime) == "text/plain" ? ".txt" : ".docx");
      file.size = std::to_string(content.size());
      file.modifiedTime = modified;
      // The first revision creates the files and later ones change them under the same ids, so
      // put() has to be called with revision 1 before any other.
      if (revision == 1) {
        google.addFile(file);
      } else {
        google.updateFile(file);
      }
    }
  }
  std::pair<std::string, std::string> ids() override { return {"d1", "d2"}; }
};

class OneDriveConnector
    : public crawl_rules::Adapted<microsoft::test::MicrosoftCrawlFixture, FileConnector> {
 public:
  const char* name() const override { return "Microsoft"; }
  void make(std::shared_ptr<LLModelHandler> handler) override {
    // The fixture's own make() takes no argument, so the handler has to be in this member before
    // it is called.
    embedder = std::move(handler);
    // Named in full because the make() declared here hides the fixture's. The account is linked
    // after the first call only, so another provider made later would find it already linked.
    microsoft::test::MicrosoftCrawlFixture::make();
    if (!linked_) link({1});
    linked_ = true;
  }
  // The qualified name reaches the fixture's member, which this method of the same name hides.
  ProviderBase& provider() override { return *microsoft::test::MicrosoftCrawlFixture::provider; }
  std::string table() const override { return "MicrosoftFile"; }
  void put(const std::string& text, const std::string& document, int revision) override {
    std::vector<microsoft::test::FakeDriveItem> items;
    for (auto [id, mime, content] : {std::tuple{"a", "text/plain", text},
                                     std::tuple{"b", kDocxType, document}}) {
      microsoft::test::FakeDriveItem item;
      item.id = id;
      item.name = std::string(id) + (std::string(mime) == "text/plain" ? ".txt" : ".docx");
      item.mimeType = mime;
      item.content = content;
      // The time and the revision number both move with each put(), while the id and name stay, so
      // the item is seen as changed and not as a new one.
      item.lastModifiedDateTime = "2024-06-1" + std::to_string(revision) + "T10:00:00Z";
      item.revision = revision;
      items.push_back(item);
    }
    graph.drives = {{"d1", "business", items}};
  }
  std::pair<std::string, std::string> ids() override { return {"a", "b"}; }

 private:
  bool linked_ = false;
};

class LocalConnector : public Adapted<test::HubFixture, FileConnector> {
 public:
  const char* name() const override { return "Local"; }
  bool start() override {
    // Only the folder is made here. It must exist before make() chooses it, and put() writes the
    // files into it afterwards.
    std::filesystem::create_directories(dir / "notes");
    return true;
  }
  void finish() override { local.reset(); }
  void make(std::shared_ptr<LLModelHandler> handler) override {
    local = std::make_shared<LocalProvider>(store, std::move(handler), localOptions());
    // A second provider over the same store gets no new selection, as the folder was granted to
    // the first.
    if (granted_) return;
    local->handleLocalPathSelection(std::vector<std::filesystem::path>{dir / "notes"});
    linkLocal(local->dirPaths());
    granted_ = true;
  }
  ProviderBase& provider() override { return *local; }
  std::string table() const override { return "LocalFile"; }
  bool online() const override { return false; }
  // The revision number is not needed, since the files themselves change. Truncating empties a
  // file when the text is "", and binary mode keeps the bytes of the document as they are.
  void put(const std::string& text, const std::string& document, int) override {
    std::ofstream(dir / "notes" / "one.txt", std::ios::binary | std::ios::trunc) << text;
    std::ofstream(dir / "notes" / "two.docx", std::ios::binary | std::ios::trunc) << document;
  }
  std::pair<std::string, std::string> ids() override {
    // The ids of local files are known only from the table, so they are looked up by the end of
    // the name. Before a crawl has stored the files this gives empty strings, which the test
    // asserts against.
    const auto id = [&](const char* name) {
      auto rows = store->queryStrings("SELECT id FROM LocalFile WHERE name LIKE ?",
                                      {std::string("%") + name});
      return rows.empty() ? std::string() : rows.front();
    };
    return {id("one.txt"), id("two.docx")};
  }

 private:
  std::shared_ptr<LocalProvider> local;
  bool granted_ = false;
};

// The numbers follow the names in caseName and the range 0 to 4; any number above 3 gives the
// local connector.
std::unique_ptr<FileConnector> connector(int n) {
  switch (n) {
    case 0:
      return std::make_unique<DriveConnector>();
    case 1:
      return std::make_unique<DropboxConnector>();
    case 2:
      return std::make_unique<OneDriveConnector>();
    case 3:
      return std::make_unique<BoxConnector>();
    default:
      return std::make_unique<LocalConnector>();
  }
}

std::int64_t countOf(SqlStore& store, const std::string& sql, const SqlValues& values = {}) {
  // The initial -1 also serves the status queries: a row that is gone gives -1, which equals
  // neither of the expected states.
  std::int64_t n = -1;
  store.queryRows(sql, values, [&](const Statement& r) {
    n = r.int64(0);
    return false;
  });
  return n;
}

class RevisionWithoutTextTest : public ::testing::TestWithParam<int> {};

TEST_P(RevisionWithoutTextTest, AnEmptiedOrRefusedRevisionIsFoundByNoneOfItsEarlierWords) {
  auto c = connector(GetParam());
  SCOPED_TRACE(c->name());
  if (!c->start()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  auto& store = c->sqlStore();
  // The provider is made before the files are put in place, so the local folder is still empty
  // when it is chosen and the first pass has to find both files.
  c->make(c->startHandler(true));
  c->put("The zebra crossed the harbour at dawn.", docxOf("Quartz ledger of the lighthouse"), 1);
  c->pass();
  const auto found = [&](const char* word) {
    return c->keywordIndexer().searchDocuments(word, {}).size();
  };
  // Each word must be found first, or finding nothing after the second crawl would prove nothing.
  ASSERT_EQ(found("zebra"), 1u);
  ASSERT_EQ(found("quartz"), 1u);
  // The ids are read once, after the first crawl. They hold for the later checks because put()
  // changes the contents and keeps the ids.
  const auto [text, refused] = c->ids();
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(refused.empty());

  // The text becomes 0 bytes long. The other content begins with "PK" as a zip archive does but is
  // none, so the document cannot be opened.
  c->put("", "PK not a zip archive", 2);
  c->pass();
  EXPECT_EQ(found("zebra"), 0u);
  EXPECT_EQ(found("quartz"), 0u);
  EXPECT_EQ(found("harbour"), 0u);
  for (const auto& id : {text, refused}) {
    SCOPED_TRACE(id);
    // The rows are counted directly as well, because a search that finds nothing does not show
    // that the old rows are gone.
    EXPECT_EQ(countOf(store, "SELECT count(*) FROM Indexing WHERE metadata_id = ?", {id}), 0);
    EXPECT_EQ(countOf(store, "SELECT count(*) FROM DocumentKeywordRows WHERE id = ?", {id}), 0);
    EXPECT_EQ(countOf(store, "SELECT count(*) FROM ChunkKeywordRows WHERE metadata_id = ?", {id}),
              0);
  }
  // The new states are stored: without text, and unreadable.
  EXPECT_EQ(countOf(store, "SELECT status FROM " + c->table() + " WHERE id = ?", {text}), 8);
  EXPECT_EQ(countOf(store, "SELECT status FROM " + c->table() + " WHERE id = ?", {refused}), 3);
  // No vector is left of a piece that is gone.
  if (c->online()) {
    // The whole table is counted, not one item's rows: these two files are all there is, and
    // neither has text now.
    const auto pieces = countOf(store, "SELECT count(*) FROM Indexing");
    EXPECT_EQ(pieces, 0);
    // Stays -1 if the statement cannot be prepared or gives no row, so a failed query does not
    // pass for an empty table.
    std::int64_t vectors = -1;
    c->vectorStore().withConnection([&](sqlite3* db) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT count(*) FROM Embeddings_rowids", -1, &stmt, nullptr);
      // The statement is null when preparing it failed, so it is tested before the step.
      // Finalizing a null statement does nothing.
      if (stmt && sqlite3_step(stmt) == SQLITE_ROW) vectors = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
      return true;
    });
    EXPECT_EQ(vectors, 0);
  }

  // Words again: found by them.
  c->put("A walrus on the pier.", docxOf("Orchard almanac"), 3);
  // Neither state may be final: a file that was empty or unreadable has to be indexed again once a
  // new revision has words.
  c->pass();
  EXPECT_EQ(found("walrus"), 1u);
  EXPECT_EQ(found("orchard"), 1u);
  // The words of the first revision must not come back with the third.
  EXPECT_EQ(found("zebra"), 0u);
  c->finish();
}

std::string caseName(const ::testing::TestParamInfo<int>& info) {
  const char* names[] = {"GoogleDrive", "Dropbox", "OneDrive", "Box", "Local"};
  return names[info.param];
}

// The range gives 0 to 4, one case for each name in the list above.
INSTANTIATE_TEST_SUITE_P(EveryFileConnector, RevisionWithoutTextTest, ::testing::Range(0, 5),
                         caseName);

}  // namespace revision_without_text_test
}  // namespace
}  // namespace quillfern
