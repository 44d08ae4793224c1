// The road of a granted folder, with the real parts: the folder chooser's answer through the
// account hub and account addition, the crawler loop on the manual clock, the parser process,
// the keyword indexer, sealed Indexing rows, and a question through the search pipeline; then
// an edit, a deletion and the removal of the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/EventPayloads.h"
#include "inference/TextChunking.h"
#include "runtime/MainQueue.h"
#include "runtime/SealedText.h"
#include "search/SearchManager.h"
#include "storage/SearchHelpersLinks.h"
#include "sync/AccountAdditionHelper.h"
#include "sync/CrawlerLoop.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/ZipFixture.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

// The question pipeline's face of the indexing handler as it stands for local files: keyword
// search only, no model loaded.
class KeywordOnlyModels : public QuestionModels {
 public:
  explicit KeywordOnlyModels(std::shared_ptr<KeywordIndexer> indexer)
      : indexer_(std::move(indexer)) {}
  bool canEmbed() const override { return false; }
  std::vector<NearestPiece> semanticSearch(std::string_view) override { return {}; }
  std::vector<double> rerank(std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<std::optional<std::string>, MissingChatModel> generateLocally(
      std::string_view, const AnswerPieceCallback&) override {
    return std::optional<std::string>{};
  }
  std::vector<std::string> splitIntoPieces(std::string_view text,
                                           std::size_t maxLength) const override {
    return quillfern::splitIntoPieces(text, maxLength);
  }
  std::shared_ptr<KeywordIndexer> keywordIndexer() const override { return indexer_; }

 private:
  std::shared_ptr<KeywordIndexer> indexer_;
};

using test::SilentNetworkPath;
using test::writeFile;

class LocalRoadTest : public test::HubFixture {
 protected:
  void SetUp() override {
    auto generated = SymmetricKey::generate();
    ASSERT_TRUE(generated);
    key = ContentKey(*generated);

    auto env = hubEnvironment(key);
    auto local = localOptions(picker);
    local.contentKey = key;
    local.parseInProcess = false;  // the parser process, as the application parses
    auth = AuthHandler::create(store, llm, env, std::move(local));

    auto options = loopOptions();
    options.pathSource = std::make_unique<SilentNetworkPath>();  // stays "available"
    loop = std::make_unique<CrawlerLoop>(auth, nullptr, llm, std::move(options));

    SearchManager::Config config;
    config.contentKey = key;
    config.canWriteAnswers = [] { return false; };
    config.clock = clock;
    config.summary.trackEvent = [](std::string_view, std::string_view) {};
    search = std::make_unique<SearchManager>(store, std::make_shared<KeywordOnlyModels>(indexer),
                                             config);
  }
  void TearDown() override {
    loop.reset();
    drainMainQueue();
  }

  // The user adds the folder through the account window's picker.
  void grant(const std::filesystem::path& folder) { grantFolders(auth, *picker, {folder}); }

  void nextCycle() { nextLoopCycle(*loop); }

  std::optional<LocalFileEntry> row(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return store->getLocalFile(LocalProvider::fileIdentity(st.st_dev, st.st_ino));
  }
  std::string openedText(const std::string& id) {
    std::string text;
    for (const auto& content :
         store->queryStrings("SELECT content FROM Indexing WHERE metadata_id = ?", {id})) {
      EXPECT_EQ(content.find("lantern"), std::string::npos) << "stored sealed";
      text += openText(content, key) + " ";
    }
    return text;
  }
  std::vector<SearchResult> ask(const std::string& question) {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = question;
    std::vector<SearchResult> results;
    search->search(q, std::nullopt,
                   {[&](std::vector<SearchResult> r) { results = std::move(r); }, {}, {}, {}});
    return results;
  }
  int rows(const std::string& table) {
    return static_cast<int>(
        store->queryStrings("SELECT count(*) FROM " + table).empty()
            ? 0
            : std::stoi(store->queryStrings("SELECT count(*) FROM " + table).front()));
  }

  std::shared_ptr<test::ScriptedPicker> picker = std::make_shared<test::ScriptedPicker>();
  ContentKey key;
  std::shared_ptr<AuthHandler> auth;
  std::unique_ptr<CrawlerLoop> loop;
  std::unique_ptr<SearchManager> search;
};

TEST_F(LocalRoadTest, AGrantedFolderBecomesSearchableFollowsEditsAndLeavesNothingWhenRemoved) {
  const auto folder = dir / "Granted";
  std::filesystem::create_directories(folder / "reports");
  writeFile(folder / "reports" / "lanterns.docx",
            test::makeDocx(
                test::wordXml({"<w:r><w:t>The lantern festival budget is approved.</w:t></w:r>"})));
  writeFile(folder / "harbour.pdf",
            test::makePdf(
                {{612, 792, test::pdfText(72, 700, 14, "Harbour lantern maintenance schedule")}}));
  writeFile(folder / "notes.txt", "Remember the copper lantern polish.");
  const std::string root = std::filesystem::canonical(folder).string();

  // The user adds the folder: the account is recorded with it.
  ASSERT_NO_FATAL_FAILURE(grant(folder));
  ASSERT_EQ(registry.loadServices().size(), 1u);

  loop->start();
  nextCycle();
  const std::filesystem::path files[] = {folder / "reports" / "lanterns.docx",
                                         folder / "harbour.pdf", folder / "notes.txt"};
  const char* words[] = {"festival", "Harbour", "copper"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto r = row(files[i]);
    ASSERT_TRUE(r) << files[i];
    EXPECT_EQ(r->status, LocalProvider::kIndexed) << files[i];
    EXPECT_NE(openedText(r->id).find(words[i]), std::string::npos) << files[i];
  }
  EXPECT_EQ(registry.localService()->isInitialCrawlFinished, true);

  auto results = ask("lantern");
  ASSERT_EQ(results.size(), 3u);
  std::set<std::string> links;
  for (const auto& r : results) links.insert(r.deeplink);
  EXPECT_EQ(links, (std::set<std::string>{links::fileUrl(root + "/reports/lanterns.docx"),
                                          links::fileUrl(root + "/harbour.pdf"),
                                          links::fileUrl(root + "/notes.txt")}));

  // An edit is indexed again at the next due crawl; until then nothing changes.
  writeFile(folder / "notes.txt", "Remember the brass compass instead.");
  std::filesystem::last_write_time(
      folder / "notes.txt",
      std::filesystem::last_write_time(folder / "notes.txt") + std::chrono::seconds(2));
  clock->advance(1800);
  nextCycle();
  const auto notes = row(folder / "notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->status, LocalProvider::kIndexed);
  EXPECT_NE(openedText(notes->id).find("compass"), std::string::npos);
  EXPECT_EQ(openedText(notes->id).find("copper"), std::string::npos);
  EXPECT_EQ(ask("compass").size(), 1u);
  EXPECT_EQ(ask("copper").size(), 0u);

  // A deleted file's rows go at the end of the next complete crawl.
  const std::string pdfId = row(folder / "harbour.pdf")->id;
  std::filesystem::remove(folder / "harbour.pdf");
  clock->advance(1800);
  nextCycle();
  EXPECT_FALSE(store->getLocalFile(pdfId));
  EXPECT_TRUE(
      store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {pdfId}).empty());
  EXPECT_TRUE(
      store->queryStrings("SELECT id FROM ChunkKeywords WHERE metadata_id = ?", {pdfId}).empty());
  EXPECT_EQ(ask("lantern").size(), 1u);

  // Removing the folder from the account leaves no row behind.
  postEvent<events::SourceDeletion>(hub, {*registry.localService(), 0});
  loop->waitForRequests();
  for (const char* table : {"LocalFile", "Indexing", "DocumentKeywords", "ChunkKeywords"})
    EXPECT_EQ(rows(table), 0) << table;
  EXPECT_TRUE(settings.getAccessPaths().empty());
  EXPECT_TRUE(ask("lantern").empty());
}

TEST_F(LocalRoadTest, ANewFileOrANewFolderIsSearchableAfterTheNextCycle) {
  const auto folder = dir / "Granted";
  std::filesystem::create_directories(folder);
  writeFile(folder / "first.txt", "The first lantern of the evening.");
  ASSERT_NO_FATAL_FAILURE(grant(folder));

  loop->start();
  nextCycle();
  ASSERT_EQ(ask("lantern").size(), 1u);

  // One cycle later, thirty seconds on the clock, the new file is found.
  writeFile(folder / "second.txt", "A walrus dozes by the lantern.");
  nextCycle();
  EXPECT_EQ(ask("walrus").size(), 1u);

  // So is a folder granted between two cycles.
  const auto other = dir / "Other";
  std::filesystem::create_directories(other);
  writeFile(other / "third.txt", "The quince tree blossoms early.");
  auth->localProvider()->handleLocalPathSelection(std::vector<std::filesystem::path>{other});
  auto account = *registry.localService();
  for (const auto& path : auth->localProvider()->dirPaths())
    account.userConfiguredSources.push_back(path);
  registry.editServices(
      [&](std::vector<Service>& list) { list = mergeService(list, account, true); });
  nextCycle();
  EXPECT_EQ(ask("quince").size(), 1u);
  EXPECT_EQ(ask("lantern").size(), 2u);
}

}  // namespace
}  // namespace quillfern
