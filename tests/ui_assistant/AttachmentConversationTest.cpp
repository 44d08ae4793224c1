// Conversations over attached files in the pane: a batch becomes a new conversation whose files
// are indexed with progress, a stored conversation reloads its index instead, and questions go
// to the conversation's own stores. The pipeline answers from another thread, as the real one.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/AssistantModel.h"

namespace quillfern {
namespace {

// Runs the model over a fake pipeline, with a real history store in a temporary folder. `hub` is
// declared before `history` and `model`, which are both given its address, so it outlives them.
struct AttachmentFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  std::shared_ptr<test::FakePipeline> pipeline = std::make_shared<test::FakePipeline>();
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  QuillfernNotificationCenter hub;
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, &hub, clock);
  std::vector<std::vector<std::string>> queue;
  std::unique_ptr<AssistantModel> model;

  void SetUp() override {
    drainMainQueue();
    AssistantModel::Services services{search, history, {}, clock};
    services.popSubmittedFiles = [this] {
      // Hands over the first batch and empties the whole queue, so batches waiting behind it are
      // dropped; with nothing queued the result is an empty list. The conditional expression
      // yields a copy, so nothing refers to the exchanged vector once it is gone.
      return queue.empty() ? std::vector<std::string>{} : std::exchange(queue, {}).front();
    };
    services.attachments = pipeline;
    services.hub = &hub;
    model = std::make_unique<AssistantModel>(std::move(services));
  }
  void TearDown() override {
    // The model is destroyed before the queue is drained, so leftover reports run without it but
    // while the stores and fakes still exist.
    model.reset();
    drainMainQueue();
  }
  ConversationModel& pane() { return model->conversation(); }
  // Runs `call` on a thread of its own and applies what it posted.
  static void fromWorker(const std::function<void()>& call) {
    // The thread is joined before the queue is drained: everything the call posted is then
    // waiting, and the test reads the model without racing the worker.
    std::thread worker(call);
    worker.join();
    drainMainQueue();
  }
  // Writes straight to the store, so the conversation exists only as a saved one until a test
  // opens it. For an ordinary conversation isRealtime stays unset instead of being set to false.
  Uuid storeConversation(bool realtime) {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = c.mtime = clock->now() - 60;
    if (realtime) c.isRealtime = true;
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "what do they say";
    c.queries.push_back(q);
    EXPECT_TRUE(store->upsertConversation(c));
    return c.id;
  }
};

// Only the last part of the address is shown, and it is decoded once: "100%25%20done.txt" becomes
// "100% done.txt". The name must be split off before decoding, or "a%2Fb.txt" would be cut down to
// "b.txt".
TEST_F(AttachmentFixture, TheProgressLineNamesEachFileAsTheUserKnowsIt) {
  const struct {
    const char* url;
    const char* shown;
  } kCases[] = {
      {"file:///home/ana/Quarterly%20plan.pdf", "Processing file Quarterly plan.pdf"},
      {"file:///tmp/r%C3%A9sum%C3%A9.txt", "Processing file r\u00e9sum\u00e9.txt"},
      {"file:///tmp/100%25%20done.txt", "Processing file 100% done.txt"},
      {"file:///tmp/odd%2.txt", "Processing file odd%2.txt"},  // a broken escape stays
      {"file:///tmp/a%2Fb.txt", "Processing file a/b.txt"},    // one name, slash and all
  };
  std::vector<std::string> urls;
  for (const auto& c : kCases) urls.push_back(c.url);
  queue.push_back(urls);
  model->submitRealtimeQuery();
  ASSERT_EQ(pipeline->runs.size(), 1u);
  for (const auto& c : kCases) {
    fromWorker([&] { pipeline->runs[0].progress(c.url); });
    EXPECT_EQ(pane().conversationStatus(), c.shown);
  }
}

// Follows a batch from submission to its first question. Input stays disabled from the progress
// reports until the completion call, and the question asked afterwards must reach the pipeline
// while the fake search sees nothing.
TEST_F(AttachmentFixture, ABatchIsIndexedWithProgressAndQuestionsGoToItsStores) {
  queue.push_back({"file:///tmp/a.txt", "file:///tmp/b.txt"});
  model->submitRealtimeQuery();
  ASSERT_EQ(pipeline->runs.size(), 1u);
  const auto& run = pipeline->runs[0];
  EXPECT_EQ(run.urls, (std::vector<std::string>{"file:///tmp/a.txt", "file:///tmp/b.txt"}));
  ASSERT_TRUE(pane().currentConversation());
  EXPECT_EQ(pane().currentConversation()->isRealtime, true);
  EXPECT_EQ(run.conversation, model->currentConversationID());
  EXPECT_TRUE(pane().isRealtimeConversation());
  EXPECT_TRUE(pane().processingRealtimeConversationWip());
  fromWorker([&] { run.progress("file:///tmp/a.txt"); });
  EXPECT_EQ(pane().conversationStatus(), "Processing file a.txt");
  fromWorker([&] { run.progress("file:///tmp/b.txt"); });
  EXPECT_EQ(pane().conversationStatus(), "Processing file b.txt");
  EXPECT_TRUE(model->inputDisabled());
  // The first list holds the files that were processed, the second those that failed.
  fromWorker([&] { run.completion({"file:///tmp/a.txt", "file:///tmp/b.txt"}, {}); });
  EXPECT_EQ(pane().conversationStatus(), "Processed 2 files. Ready");
  EXPECT_FALSE(pane().processingRealtimeConversationWip());
  EXPECT_FALSE(model->inputDisabled());
  EXPECT_FALSE(model->realtimeParsingWIP());

  model->setInputQuery("what do they say");
  model->submitQuery();
  ASSERT_EQ(pipeline->queries.size(), 1u);
  EXPECT_TRUE(search->questions.empty());
  EXPECT_EQ(pipeline->queries[0].query.query, "what do they say");
}

TEST_F(AttachmentFixture, FailedFilesAreNotCountedAndLeavingStopsTheReports) {
  queue.push_back({"file:///a", "file:///b", "file:///c"});
  model->submitRealtimeQuery();
  // A copy, because the second batch below adds to `runs` and may move its elements.
  auto run = pipeline->runs.at(0);
  fromWorker([&] { run.completion({"file:///a", "file:///c"}, {"file:///b"}); });
  // Three files went in and one failed, so the line counts 2.
  EXPECT_EQ(pane().conversationStatus(), "Processed 2 files. Ready");

  queue.push_back({"file:///d"});
  model->startNewConversation();
  EXPECT_EQ(pipeline->resets, 1);
  model->submitRealtimeQuery();
  auto second = pipeline->runs.at(1);
  model->onRealtimeProcessingFinished(false);  // (as if) the window moved on
  model->startNewConversation();
  // A report arriving after the conversation was left: it must neither bring the attachment
  // conversation back nor write to the status line.
  fromWorker([&] { second.progress("file:///d"); });
  EXPECT_FALSE(pane().isRealtimeConversation());
  EXPECT_EQ(pane().conversationStatus(), "");
}

TEST_F(AttachmentFixture, FilesWhileAStoredConversationShowsReloadItsIndexInstead) {
  const Uuid ordinary = storeConversation(false);
  model->openConversationFromHistory(ordinary);
  // Opening an ordinary conversation loads no index by itself; the files submitted next are what
  // triggers it.
  EXPECT_TRUE(pipeline->loads.empty());
  queue.push_back({"file:///tmp/a.txt"});
  model->submitRealtimeQuery();
  EXPECT_TRUE(pipeline->runs.empty());  // the files are not parsed
  ASSERT_EQ(pipeline->loads.size(), 1u);
  EXPECT_EQ(pipeline->loads[0].first, ordinary);
  fromWorker([&] { pipeline->loads[0].second(false); });  // an ordinary one has no vectors
  EXPECT_EQ(pane().conversationStatus(), "Unable to restore conversation");
  // After a failed reload the input stays disabled, unlike after a successful batch.
  EXPECT_TRUE(model->inputDisabled());
}

// Here opening the conversation is enough to start the reload, with no files submitted. The pane
// counts as processing until the pipeline reports true, and the stored question is still there
// afterwards.
TEST_F(AttachmentFixture, AnAttachmentConversationFromTheHistoryIsRestored) {
  const Uuid attached = storeConversation(true);
  model->openConversationFromHistory(attached);
  EXPECT_TRUE(model->realtimeConversationOngoing());
  ASSERT_EQ(pipeline->loads.size(), 1u);
  EXPECT_TRUE(pane().processingRealtimeConversationWip());
  fromWorker([&] { pipeline->loads[0].second(true); });
  EXPECT_EQ(pane().conversationStatus(), "Conversation restored. Ready");
  EXPECT_FALSE(pane().processingRealtimeConversationWip());
  ASSERT_TRUE(pane().currentConversation());
  EXPECT_EQ(pane().currentConversation()->queries.size(), 1u);
}

TEST(AttachmentPane, NoStoredConversationAndNoFilesReportsFalse) {
  drainMainQueue();
  Uuid id = Uuid::random();
  std::string input;
  std::vector<SearchResult> suggestions;
  std::vector<std::string> urls;
  std::vector<bool> reports;
  // The pane is given the addresses of the locals above, so it is declared last and destroyed
  // before them. The history is null and no files are listed, which leaves it nothing to restore
  // and nothing to index.
  ConversationModel pane(
      {&id, &input, &suggestions, {}, &urls, [&](bool ok) { reports.push_back(ok); }},
      {nullptr, nullptr, {}, nullptr, {}, std::make_shared<test::FakePipeline>()});
  pane.triggerRealtimeQueryProcessing();
  EXPECT_EQ(pane.conversationStatus(), "No input files to process.");
  EXPECT_FALSE(pane.currentConversation());
  // Exactly one report, and it arrives without draining the queue, so the pane must give it within
  // the call.
  EXPECT_EQ(reports, std::vector<bool>{false});
}

}  // namespace
}  // namespace quillfern
