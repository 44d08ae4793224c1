/*
 * Runs a RealtimeQueryManager against real SQLite files, real documents and a scripted answer
 * service, and checks how attached files are indexed, asked about, reopened and purged. Files go
 * in through processFiles, which builds a pair of databases per conversation in the cache folder;
 * questions then go through query, whose results and summary come back by callback. Those
 * callbacks arrive on other threads or through the main queue, so the tests collect them in small
 * structs with atomic flags and wait on the flags. Several tests hold one callback open on
 * purpose, to prove what the manager does meanwhile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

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
namespace realtime_query_manager_test {

// Collects what one question delivers. Each counter is raised after its value is stored, so a test
// that has seen summaryCalls reach 1 can read summary, and the results delivered before it,
// without taking the mutex.
struct Answer {
  std::mutex mutex;
  std::vector<SearchResult> results;
  std::optional<SummaryResult> summary;
  std::atomic<int> resultCalls{0};
  std::atomic<int> summaryCalls{0};

  // The lambdas capture this, so the Answer must stay in place until the question has made its
  // last call. A test that returned early would leave them writing into a dead object.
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
            },
            {}};
  }
};

// Receives the outcome of one processFiles call. The completion callback sets done after both
// lists are moved in, so a thread that reads done as true also sees the finished vectors; setting
// it earlier would let a test read them half written.
struct Indexed {
  std::vector<std::string> progress;
  std::vector<std::string> processed;
  std::vector<std::string> failed;
  std::atomic<bool> done{false};
};

class RealtimeQueryManagerTest : public ::testing::Test {
 protected:
  // Order matters here: the service must be signed in and the store opened before make() copies
  // them into the manager's configuration. GTEST_SKIP leaves SetUp at once and the test body does
  // not run, so the members below it may still be empty in TearDown.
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
    // The chat model path leads nowhere, so the answer text the tests compare, "Spring.", can come
    // only from the reply scripted for /v1/llm above.
    options.chatConfig.modelPath = "/nonexistent/chat.gguf";
    options.log = [](LogLevel, std::string_view) {};
    // The models and the manager get the address of the same hub, which therefore has to outlive
    // both.
    options.hub = &hub_;
    models_ = SharedLLMContext::make(options);
    manager_ = make();
  }
  // The manager goes first and the queue is drained afterwards, so that work already posted to the
  // main queue still runs while the fixture's members exist. After a skipped SetUp the pointer is
  // empty and resetting it does nothing.
  void TearDown() override {
    manager_.reset();
    drainMainQueue();
  }

  // Builds a manager over the fixture's existing store, models and cache folder. Calling it a
  // second time therefore acts like a restart: whatever the new manager knows about a conversation
  // has to come from disk.
  std::unique_ptr<RealtimeQueryManager> make() {
    RealtimeQueryManager::Config config;
    // The main store keeps the list of conversations that have attachments, while the indexed
    // contents go to separate databases in cacheFolder.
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

  // Writes the bytes and returns the file's URL. The temporary stream closes at the end of its
  // statement, so the contents are on disk before anyone sees the URL. An existing file of that
  // name is truncated first.
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / "files" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return fileURL(path.string());
  }
  // The tests rely on these positions: 0 is a PDF whose extension is in capitals, 1 a plain text
  // file and 2 a program file that indexing must refuse. A braced list is evaluated from left to
  // right, so the files are also written in this order.
  std::vector<std::string> attachments() {
    return {file("REPORT.PDF",
                 test::makePdf({{612, 792,
                                 test::pdfText(72, 700, 12,
                                               "The zephyr budget for the spring is twelve "
                                               "thousand. Travel is booked in April.")}})),
            file("notes.txt", "Zephyr notes. The review of the zephyr budget is on Friday."),
            file("tool.exe", "MZ")};
  }

  // Indexes the files and blocks until the completion callback has run. The callbacks write into
  // out by reference from another thread, so out has to live at least that long.
  void index(const Uuid& conversation, std::vector<std::string> urls, Indexed& out) {
    manager_->processFiles(
        conversation, std::move(urls), [&](const std::string& url) { out.progress.push_back(url); },
        [&](std::vector<std::string> processed, std::vector<std::string> failed) {
          out.processed = std::move(processed);
          out.failed = std::move(failed);
          out.done = true;
        });
    // A failed ASSERT in a helper leaves the helper alone, not the test, so after a timeout the
    // calling test goes on and fails on its own checks as well.
    ASSERT_TRUE(test::eventually([&] { return out.done.load(); }, std::chrono::seconds(120)));
  }

  // Asks one question under a fresh id. With expectSummary the call returns once the summary has
  // arrived; without it the call returns straight after query, for questions that must get no
  // summary.
  void ask(const std::string& text, Answer& answer, bool expectSummary = true) {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = text;
    manager_->query(q, std::nullopt, answer.callbacks());
    if (expectSummary) {
      // Waiting has to pump the main queue, because the test's own thread is the one that runs it.
      // A plain sleep here would keep callbacks posted to that queue from running.
      ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                      std::chrono::seconds(60)));
    }
  }

  // Turns the callback of loadConversationIndex into a return value by blocking on a future. The
  // result tells whether the conversation had anything to load.
  bool load(const Uuid& conversation) {
    std::promise<bool> loaded;
    manager_->loadConversationIndex(conversation, [&](bool any) { loaded.set_value(any); });
    return loaded.get_future().get();
  }

  // Members are destroyed in reverse order, so the folder goes last, after the manager, the models
  // and the store that have files in it. The hub likewise stands before the two members that hold
  // its address.
  test::TempDir dir_;
  std::unique_ptr<test::MakerService> service_;
  QuillfernNotificationCenter hub_;
  std::shared_ptr<SqlStore> main_;
  std::shared_ptr<SharedLLMContext> models_;
  std::unique_ptr<RealtimeQueryManager> manager_;
};

// Lists a conversation's files by name prefix, which catches both databases and their journal
// files. A directory is read in no particular order, hence the sort before the names are compared
// with a fixed list.
std::vector<std::string> filesOf(const std::filesystem::path& folder, const Uuid& conversation) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(conversation.toString())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RealtimeQueryManagerTest, AttachedFilesAnswerTheConversationsQuestionsAlone) {
  // The main store knows the word as well; the conversation must not see it.
  test::Corpus corpus(dir_ / "quillfern.db");
  corpus.add({"D", "Decoy", {"the zephyr budget of the main index is secret"}});

  const auto conversation = Uuid::random();
  const auto urls = attachments();
  Indexed indexed;
  index(conversation, urls, indexed);
  // Progress is reported for all three files in the order given, including the one that is refused
  // afterwards.
  EXPECT_EQ(indexed.progress, urls);
  EXPECT_EQ(indexed.processed, (std::vector<std::string>{urls[0], urls[1]}));
  EXPECT_EQ(indexed.failed, (std::vector<std::string>{urls[2]}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cache" / (conversation.toString() + ".db")));
  EXPECT_TRUE(
      std::filesystem::exists(dir_ / "cache" / (conversation.toString() + "_embeddings.db")));
  EXPECT_EQ(main_->queryStrings("SELECT id FROM RealtimeConversationList"),
            std::vector<std::string>{conversation.toString()});
  // A file is known by its device and inode: an inode alone repeats across file systems.
  auto opened = SqlStore::open(dir_ / "cache" / (conversation.toString() + ".db"));
  ASSERT_TRUE(opened.has_value());
  // The path is looked up through stat rather than by name, which checks both the key under which
  // the row was stored and the full path kept in it.
  for (const auto* name : {"REPORT.PDF", "notes.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "files" / name).c_str(), &st), 0);
    const auto row = (*opened)->getLocalFile(localFileIdentity(st.st_dev, st.st_ino));
    ASSERT_TRUE(row.has_value()) << name;
    EXPECT_EQ(row->name, (dir_ / "files" / name).string());
  }

  Answer answer;
  ask("zephyr budget", answer);
  // A set, because neither the ranking of the two files nor the number of hits per file matters
  // here, just that both are found and the decoy is not.
  std::set<std::string> links;
  for (const auto& r : answer.results) links.insert(r.deeplink);
  EXPECT_EQ(links, (std::set<std::string>{urls[0], urls[1]}));
  ASSERT_TRUE(answer.summary.has_value());
  EXPECT_EQ(answer.summary->text, "Spring.");
  const auto sent = service_->server.requestsTo("/v1/llm");
  ASSERT_EQ(sent.size(), 1u);
  // Looks into the request body itself: the text of the PDF must have reached the prompt, and the
  // decoy's word "secret" must not have, even though the decoy matches the question too.
  EXPECT_NE(sent[0].body.find("twelve thousand"), std::string::npos);
  EXPECT_EQ(sent[0].body.find("secret"), std::string::npos);
}

// Three states are passed through in turn: nothing opened yet, opened and then reset, and reopened
// by a new manager. In the first two a question still gets its results callback, with an empty
// list, but no summary.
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
  // reset() queues its work instead of finishing it before it returns, so the test waits for idle;
  // otherwise the next question could still find the stores open.
  manager_->waitIdle();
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

// One indexing run is held open inside its progress callback while a question is put from a second
// thread. The call to query must return at once, yet the answer must not come before the indexing
// is over.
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
  // Asking through std::async turns a blocked query into a failed check after ten seconds instead
  // of a hung test.
  auto asked = std::async(std::launch::async, [&] {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "zephyr budget";
    manager_->query(q, std::nullopt, answer.callbacks());
  });
  const bool returned = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_EQ(answer.resultCalls.load(), 0);  // it waits for the indexing, on its own thread
  // Released before the check of returned, because the future from std::async joins its thread
  // when destroyed. Were the indexing still held, a blocked query could keep the test from ending.
  release.set_value();
  EXPECT_TRUE(returned);
  ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                  std::chrono::seconds(60)));
  // The answer has arrived by now, so the indexing that stood before it in line must have
  // completed.
  EXPECT_TRUE(second.done.load());
  EXPECT_FALSE(answer.results.empty());
}

// The same image goes into the same conversation twice, first with the setting off and then on. A
// refusal must therefore not be remembered, and the setting must be read when files are processed,
// since the manager was built before either value was written.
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

// Tells megabytes from bytes by a small file: 1,790 bytes pass a setting of 50 only if 50 means
// megabytes. The other side is one byte too many, 52,428,801 bytes against 50 and 1,048,577
// against 1.
TEST_F(RealtimeQueryManagerTest, TheSizeLimitIsInMegabytesAsTheSettingsWindowWritesIt) {
  constexpr std::uintmax_t kMegabyte = 1'048'576;
  // The sentence repeated to 1,790 bytes: a small text file.
  std::string text;
  while (text.size() < 1'790) text += "The zephyr budget is reviewed on Friday. ";
  // The sentence is 41 bytes long, so the loop stops at 44 copies, or 1,804 bytes, and this cuts
  // the text to the exact size.
  text.resize(1'790);
  struct Case {
    std::optional<std::int64_t> setting;  // megabytes; absent: never set
    std::uintmax_t size;                  // 0: the text above
    bool accepted;
  } const cases[] = {
      {50, 0, true},
      {std::nullopt, 0, true},
      {50, 50 * kMegabyte + 1, false},
      {1, kMegabyte + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting.value_or(-1)) + " MB, " + std::to_string(c.size));
    if (c.setting) {
      service_->settings.setInt(RealtimeQueryManager::kMaxFileSizeKey, *c.setting);
    } else {
      // The key is removed rather than set to some value, so that the value left by the case
      // before does not stand in for a setting that was never written.
      service_->settings.remove(std::string(RealtimeQueryManager::kMaxFileSizeKey));
    }
    // Writing the text anew also undoes the enlarged size that an earlier case may have given the
    // same file.
    auto url = file("attached.txt", text);
    // Sparse: a file far beyond the limit costs no disk, and is refused by its size alone.
    if (c.size != 0) std::filesystem::resize_file(dir_ / "files" / "attached.txt", c.size);
    Indexed indexed;
    index(Uuid::random(), {url}, indexed);
    EXPECT_EQ(indexed.processed.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(indexed.failed.size(), c.accepted ? 0u : 1u);
  }
}

// The results callback is blocked so that the question keeps hold of the attachments while further
// requests pile up behind it. If those requests each occupied a thread of the shared pool while
// waiting, the unrelated task posted below would not get to run.
TEST_F(RealtimeQueryManagerTest, AttachmentWorkWaitingForAnAnswerLeavesTheSharedPoolFree) {
  const auto conversation = Uuid::random();
  Indexed indexed;
  index(conversation, {attachments()[1]}, indexed);

  // The question holds the attachments until its answer ends; here it stops at its results.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> holding{false};
  Answer answer;
  auto callbacks = answer.callbacks();
  // The original callback is copied into inner before the member is overwritten, so the answer is
  // still recorded once the wait is over.
  callbacks.onResults = [&, inner = callbacks.onResults](std::vector<SearchResult> results) {
    holding = true;
    released.wait();
    inner(std::move(results));
  };
  SingleQuery q;
  q.id = Uuid::random();
  q.query = "zephyr budget";
  manager_->query(q, std::nullopt, std::move(callbacks));
  ASSERT_TRUE(test::eventually([&] { return holding.load(); }));

  // More waiting requests than the pool has threads.
  std::atomic<int> finished{0};
  // Three rounds of three calls make nine requests. reset() takes no callback, so six completions
  // are counted at the end, two per round.
  for (int i = 0; i < 3; ++i) {
    manager_->processFiles(conversation, {}, {},
                           [&](std::vector<std::string>, std::vector<std::string>) { ++finished; });
    manager_->loadConversationIndex(conversation, [&](bool) { ++finished; });
    manager_->reset();
  }
  std::atomic<bool> poolRan{false};
  // This task stands for any other user of the pool. It has to run while the question is still
  // held, which the count of 0 finished requests below confirms.
  postGlobal(TaskPriority::utility, [&] { poolRan = true; });
  const bool ran = test::eventually([&] { return poolRan.load(); }, std::chrono::seconds(10));
  EXPECT_EQ(finished.load(), 0);
  // The question is let go before the outcome is checked, so a failed expectation does not leave
  // threads blocked on the future.
  release.set_value();
  EXPECT_TRUE(ran);
  ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                  std::chrono::seconds(60)));
  manager_->waitIdle();
  EXPECT_EQ(finished.load(), 6);
}

TEST_F(RealtimeQueryManagerTest, ARateLimitReplyIsHandledBeforeTheAnswerLetsTheManagerGo) {
  // A large body takes a while to read; the question's search manager is dropped the moment
  // the answer is handed over, so nothing may read the manager after that.
  const double until = service_->clock->now() + 3600;
  // The message field carries the end of the lock as whole seconds, one hour after the fixture's
  // clock, and the detail field pads the body by 3 MiB.
  const std::string body = R"({"message":")" + std::to_string(static_cast<std::int64_t>(until)) +
                           R"(","detail":")" + std::string(3 * 1024 * 1024, 'x') + R"("})";
  service_->server.script("/v1/llm", test::ScriptedReply(429, body));
  const auto conversation = Uuid::random();
  Indexed indexed;
  index(conversation, {attachments()[1]}, indexed);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Clears the lock left by the round before. Without this, rounds two and three would find the
    // account locked already and prove nothing about their own reply.
    service_->userManager->setAccountLockExpiryTime(0);
    Answer answer;
    auto callbacks = answer.callbacks();
    callbacks.onSummary = [&, inner = callbacks.onSummary](
                              std::optional<SummaryResult> summary,
                              std::optional<std::vector<SearchResult>> results) {
      // An empty file list and empty callbacks are valid input. The call is made from inside the
      // summary callback, before the answer is recorded, so the drop falls as early as it can.
      manager_->processFiles(conversation, {}, {}, {});  // drops the search manager
      inner(std::move(summary), std::move(results));
    };
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "zephyr budget";
    manager_->query(q, std::nullopt, std::move(callbacks));
    ASSERT_TRUE(drainMainQueueUntil([&] { return answer.summaryCalls.load() == 1; },
                                    std::chrono::seconds(60)));
    manager_->waitIdle();
    EXPECT_TRUE(service_->userManager->isAccountLocked());  // the 429 was read
  }
}

// Sets up four conversations that differ in one respect each, purges once, and then checks files
// and list rows separately, since either could be cleaned without the other.
TEST_F(RealtimeQueryManagerTest, PurgeRemovesExactlyTheOrphanedStores) {
  const auto kept = Uuid::random();      // still in the history
  const auto orphan = Uuid::random();    // left the history
  const auto halfGone = Uuid::random();  // its relational file already went
  const auto open = Uuid::random();      // not saved yet, but open in the window
  // The order of this list counts: the conversation indexed last is the one that stays open, and
  // that has to be the one named open.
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
  // A crash leaves the journal files beside both databases; they hold what was written last.
  for (const auto& id : {orphan, halfGone}) {
    for (const char* name : {".db-wal", ".db-shm", "_embeddings.db-wal", "_embeddings.db-shm"}) {
      std::ofstream(cache / (id.toString() + name), std::ios::binary) << "zephyr budget";
    }
  }
  // A list row that names no conversation must not name files either.
  ASSERT_TRUE(main_->execute("INSERT INTO RealtimeConversationList(id) VALUES (?)",
                             {std::string("../quillfern")}));
  // A precondition for the rest: if another conversation were open, the unsaved one would count as
  // an orphan and be removed rightly.
  ASSERT_EQ(manager_->openConversation(), open);

  manager_->purgeConversationStorage(std::nullopt);

  const auto exists = [&](const Uuid& id, const char* suffix) {
    return std::filesystem::exists(cache / (id.toString() + suffix));
  };
  EXPECT_TRUE(exists(kept, ".db") && exists(kept, "_embeddings.db"));
  EXPECT_EQ(filesOf(cache, orphan), std::vector<std::string>{});
  // Removal stops at the first database that is missing; its journal files go all the same.
  EXPECT_EQ(filesOf(cache, halfGone),
            (std::vector<std::string>{halfGone.toString() + "_embeddings.db",
                                      halfGone.toString() + "_embeddings.db-shm",
                                      halfGone.toString() + "_embeddings.db-wal"}));
  EXPECT_TRUE(exists(open, ".db") && exists(open, "_embeddings.db"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "quillfern.db"));
  auto listed = main_->queryStrings("SELECT id FROM RealtimeConversationList ORDER BY id");
  // The ids are random, so the expected pair is sorted to match the ORDER BY of the query. The
  // rows of both orphans and the malformed one must be gone.
  std::vector<std::string> expected{kept.toString(), open.toString()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace realtime_query_manager_test
}  // namespace
}  // namespace quillfern
