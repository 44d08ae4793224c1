#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/EventPayloads.h"
#include "runtime/LLMConfig.h"
#include "runtime/MainQueue.h"
#include "runtime/TaskQueue.h"
#include "search/RealtimeQueryManager.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/ImageFixture.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using Json = nlohmann::json;

struct Answer {
  std::mutex mutex;
  std::vector<SearchResult> results;
  std::optional<SummaryResult> summary;
  std::atomic<int> resultCalls{0};
  std::atomic<int> summaryCalls{0};

  SearchCallbacks callbacks() {
    return {[this](std::vector<SearchResult> r) {
              std::lock_guard lock(mutex);
              results = std::move(r);
              ++resultCalls;
            },
            [](bool, const std::string&) { return true; },
            [this](std::optional<SummaryResult> s, std::optional<std::vector<SearchResult>>) {
              std::lock_guard lock(mutex);
              summary = std::move(s);
              ++summaryCalls;
            }};
  }
};

struct Indexed {
  std::vector<std::string> progress;
  std::vector<std::string> processed;
  std::vector<std::string> failed;
  std::atomic<bool> done{false};
};

class RealtimeQueryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    service_->signIn();
    service_->server.script("/v1/llm", test::ScriptedReply(200, R"({"response":"Spring."})"));
    std::filesystem::create_directories(dir_ / "cache");
    std::filesystem::create_directories(dir_ / "files");
    auto opened = SqlStore::open(dir_ / "quillfern.db");
    ASSERT_TRUE(opened.has_value());
    main_ = *opened;
    SharedLLMContext::Options options;
    options.embeddingConfig = test::tinyEmbeddingConfig();
    options.chatConfig.modelPath = "/nonexistent/chat.gguf";
    options.log = [](LogLevel, std::string_view) {};
    options.hub = &hub_;
    models_ = SharedLLMContext::make(options);
    manager_ = make();
  }
  void TearDown() override {
    manager_.reset();
    drainMainQueue();
  }

  std::unique_ptr<RealtimeQueryManager> make() {
    RealtimeQueryManager::Config config;
    config.sqlStore = main_;
    config.sharedModelContext = models_;
    config.encryptKey = ContentKey::none();
    config.cacheFolder = dir_ / "cache";
    config.parser.emplace(DataParser::inProcess());
    config.settings = service_->settings;
    config.searchConfig.summary.userManager = service_->userManager.get();
    config.searchConfig.summary.session = service_->session;
    config.searchConfig.summary.clock = service_->clock;
    config.searchConfig.summary.trackEvent = [](std::string_view, std::string_view) {};
    config.searchConfig.summary.followupLimit = std::chrono::milliseconds(800);
    config.searchConfig.canWriteAnswers = [] { return true; };
    config.hub = &hub_;
    return std::make_unique<RealtimeQueryManager>(std::move(config));
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / "files" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return fileURL(path.string());
  }
  std::vector<std::string> attachments() {
    return {file("REPORT.PDF",
                 test::makePdf({{612, 792,
                                 test::pdfText(72, 700, 12,
                                               "The zephyr budget for the spring is twelve "
                                               "thousand. Travel is booked in April.")}})),
            file("notes.txt", "Zephyr notes. The review of the zephyr budget is on Friday."),
            file("tool.exe", "MZ")};
  }

  void index(const Uuid& conversation, std::vector<std::string> urls, Indexed& out) {
    manager_->processFiles(
        conversation, std::move(urls), [&](const std::string& url) { out.progress.push_back(url); },
        [&](std::vector<std::string> processed, std::vector<std::string> failed) {
          out.processed = std::move(processed);
          out.failed = std::move(failed);
          out.done = true;
        });
    ASSERT_TRUE(test::eventually([&] { return out.done.load(); }, std::chrono::seconds(120)));
  }

  void ask(const std::string& text, Answer& answer, bool expectSummary = true) {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = text;
    manager_->query(q, std::nullopt, answer.callbacks());
    if (expectSummary) {
      ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                      std::chrono::seconds(60)));
    }
  }

  bool load(const Uuid& conversation) {
    std::promise<bool> loaded;
    manager_->loadConversationIndex(conversation, [&](bool any) { loaded.set_value(any); });
    return loaded.get_future().get();
  }

  test::TempDir dir_;
  std::unique_ptr<test::MakerService> service_;
  QuillfernNotificationCenter hub_;
  std::shared_ptr<SqlStore> main_;
  std::shared_ptr<SharedLLMContext> models_;
  std::unique_ptr<RealtimeQueryManager> manager_;
};

TEST_F(RealtimeQueryManagerTest, AttachedFilesAnswerTheConversationsQuestionsAlone) {
  // The main store knows the word as well; the conversation must not see it.
  test::Corpus corpus(dir_ / "quillfern.db");
  corpus.add({"D", "Decoy", {"the zephyr budget of the main index is secret"}});

  const auto conversation = Uuid::random();
  const auto urls = attachments();
  Indexed indexed;
  index(conversation, urls, indexed);
  EXPECT_EQ(indexed.progress, urls);
  EXPECT_EQ(indexed.processed, (std::vector<std::string>{urls[0], urls[1]}));
  EXPECT_EQ(indexed.failed, (std::vector<std::string>{urls[2]}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cache" / (conversation.toString() + ".db")));
  EXPECT_TRUE(
      std::filesystem::exists(dir_ / "cache" / (conversation.toString() + "_embeddings.db")));
  EXPECT_EQ(main_->queryStrings("SELECT id FROM RealtimeConversationList"),
            std::vector<std::string>{conversation.toString()});

  Answer answer;
  ask("zephyr budget", answer);
  std::set<std::string> links;
  for (const auto& r : answer.results) links.insert(r.deeplink);
  EXPECT_EQ(links, (std::set<std::string>{urls[0], urls[1]}));
  ASSERT_TRUE(answer.summary.has_value());
  EXPECT_EQ(answer.summary->text, "Spring.");
  const auto sent = service_->server.requestsTo("/v1/llm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("twelve thousand"), std::string::npos);
  EXPECT_EQ(sent[0].body.find("secret"), std::string::npos);
}

TEST_F(RealtimeQueryManagerTest, QuestionsWithoutOpenStoresGetNothingAndReopeningReloads) {
  Answer before;
  ask("zephyr", before, false);
  EXPECT_EQ(before.resultCalls.load(), 1);
  EXPECT_TRUE(before.results.empty());
  EXPECT_EQ(before.summaryCalls.load(), 0);

  const auto conversation = Uuid::random();
  Indexed indexed;
  index(conversation, attachments(), indexed);
  manager_->reset();
  globalTaskPool().waitIdle();
  Answer afterReset;
  ask("zephyr", afterReset, false);
  EXPECT_TRUE(afterReset.results.empty());
  EXPECT_EQ(afterReset.summaryCalls.load(), 0);

  // A later run of the application opens the conversation again from its files.
  manager_ = make();
  EXPECT_TRUE(load(conversation));
  Answer reopened;
  ask("zephyr budget", reopened);
  EXPECT_FALSE(reopened.results.empty());
  EXPECT_FALSE(load(Uuid::random()));  // a conversation without attachments
}

TEST_F(RealtimeQueryManagerTest, AQuestionNeverWaitsOnTheCallersThreadForIndexing) {
  const auto first = Uuid::random();
  Indexed ready;
  index(first, attachments(), ready);

  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> indexing{false};
  Indexed second;
  manager_->processFiles(
      first, {attachments()[1]},
      [&](const std::string&) {
        indexing = true;
        released.wait();
      },
      [&](std::vector<std::string>, std::vector<std::string>) { second.done = true; });
  ASSERT_TRUE(test::eventually([&] { return indexing.load(); }));
  Answer answer;
  auto asked = std::async(std::launch::async, [&] {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "zephyr budget";
    manager_->query(q, std::nullopt, answer.callbacks());
  });
  const bool returned = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_EQ(answer.resultCalls.load(), 0);  // it waits for the indexing, on its own thread
  release.set_value();
  EXPECT_TRUE(returned);
  ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                  std::chrono::seconds(60)));
  EXPECT_TRUE(second.done.load());
  EXPECT_FALSE(answer.results.empty());
}

TEST_F(RealtimeQueryManagerTest, ImagesCountOnlyWhenImagesMayBeCrawled) {
  const auto png = test::renderTextImage(dir_ / "files", "png", {"Quarterly zephyr review"});
  ASSERT_FALSE(png.empty());
  const auto image = file("SCAN.PNG", png);
  const auto conversation = Uuid::random();
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    service_->settings.setBool(RealtimeQueryManager::kCanCrawlImagesKey, allowed);
    Indexed indexed;
    index(conversation, {image}, indexed);
    EXPECT_EQ(indexed.processed.size(), allowed ? 1u : 0u);
    EXPECT_EQ(indexed.failed.size(), allowed ? 0u : 1u);
  }
  Answer answer;
  ask("zephyr review", answer);
  ASSERT_FALSE(answer.results.empty());
  EXPECT_EQ(answer.results[0].deeplink, image);
}

TEST_F(RealtimeQueryManagerTest, AFileBeyondTheSizeLimitIsRefusedUnread) {
  service_->settings.setInt(RealtimeQueryManager::kMaxFileSizeKey, 16);
  const auto small = file("small.txt", "zephyr in short");
  const auto large = file("large.txt", std::string(64, 'z'));
  Indexed indexed;
  index(Uuid::random(), {small, large}, indexed);
  EXPECT_EQ(indexed.processed, std::vector<std::string>{small});
  EXPECT_EQ(indexed.failed, std::vector<std::string>{large});
}

TEST_F(RealtimeQueryManagerTest, PurgeRemovesExactlyTheOrphanedStores) {
  const auto kept = Uuid::random();      // still in the history
  const auto orphan = Uuid::random();    // left the history
  const auto halfGone = Uuid::random();  // its relational file already went
  const auto open = Uuid::random();      // not saved yet, but open in the window
  for (const auto& id : {kept, orphan, halfGone, open}) {
    Indexed indexed;
    index(id, {attachments()[1]}, indexed);
  }
  Conversation saved;
  saved.id = kept;
  saved.mtime = 1'700'000'000;
  ASSERT_TRUE(main_->upsertConversation(saved));
  const auto cache = dir_ / "cache";
  std::filesystem::remove(cache / (halfGone.toString() + ".db"));
  // A list row that names no conversation must not name files either.
  ASSERT_TRUE(main_->execute("INSERT INTO RealtimeConversationList(id) VALUES (?)",
                             {std::string("../quillfern")}));
  ASSERT_EQ(manager_->openConversation(), open);

  manager_->purgeConversationStorage(std::nullopt);

  const auto exists = [&](const Uuid& id, const char* suffix) {
    return std::filesystem::exists(cache / (id.toString() + suffix));
  };
  EXPECT_TRUE(exists(kept, ".db") && exists(kept, "_embeddings.db"));
  EXPECT_FALSE(exists(orphan, ".db") || exists(orphan, "_embeddings.db"));
  EXPECT_TRUE(exists(halfGone, "_embeddings.db"));  // removal stops at the first failure
  EXPECT_TRUE(exists(open, ".db") && exists(open, "_embeddings.db"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "quillfern.db"));
  auto listed = main_->queryStrings("SELECT id FROM RealtimeConversationList ORDER BY id");
  std::vector<std::string> expected{kept.toString(), open.toString()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace quillfern
