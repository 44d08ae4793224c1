// The assistant window's conversation control on its model: what an activation runs, how
// batches of handed-over files reach the conversation pane, and how picks from the history
// move the conversation. Real database, fake search side.
#include <gtest/gtest.h>

#include "runtime/MainQueue.h"
#include "runtime/QuillfernEventReceiver.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/AssistantModel.h"

namespace quillfern {
namespace {

// The history manager gets the hub as a raw pointer, so the hub is declared above it: members are
// destroyed in reverse order, and the hub outlives both the history and the model. The callbacks
// handed to the model capture this fixture and write into steps, which lets a test compare the
// exact order of calls.
struct ControlFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  test::EventLog log;
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  QuillfernNotificationCenter hub;
  std::shared_ptr<test::FakePipeline> pipeline = std::make_shared<test::FakePipeline>();
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, &hub, clock);
  // What the model asked of its surroundings, in order.
  std::vector<std::string> steps;
  // What the page callback reports on the next activation; nullopt asks for no window.
  std::optional<std::string> page;
  // Batches waiting to be handed over, oldest first. One pop takes a whole batch, not a single
  // file.
  std::vector<std::vector<std::string>> queue;
  std::unique_ptr<AssistantModel> model;

  void SetUp() override {
    // Work left on the main queue by an earlier test would otherwise run inside this one.
    drainMainQueue();
    search->recent = std::make_shared<RecentItems>(store, clock);
    AssistantModel::Services services{search, history, log.telemetry(), clock, {}};
    services.popSubmittedFiles = [this] {
      steps.push_back("pop");
      // An empty list means nothing was handed over. The pop is recorded before this line, so a
      // check that finds nothing still shows in steps.
      if (queue.empty()) return std::vector<std::string>{};
      auto batch = queue.front();
      queue.erase(queue.begin());
      return batch;
    };
    services.navigation.pageToNavigateTo = [this] {
      steps.push_back("page");
      return page;
    };
    services.navigation.openWindow = [this](const std::string& id) {
      steps.push_back("open:" + id);
    };
    services.navigation.dismiss = [this] { steps.push_back("dismiss"); };
    services.hub = &hub;
    services.attachments = pipeline;  // answers only when told
    model = std::make_unique<AssistantModel>(std::move(services));
    // Drops whatever the construction fetched, so that a test counts only the fetches it causes
    // itself.
    search->recentFetches.clear();
  }
  void TearDown() override {
    // The model goes first, so work still queued runs without it but while the fixture's other
    // members are alive.
    model.reset();
    drainMainQueue();
  }

  // Writes straight to the store instead of going through the history manager. The caller picks
  // mtime, which controls both the order in the list and the age of the conversation; isRealtime
  // is touched only when the conversation is over attached files.
  Uuid storeConversation(const std::string& question, double mtime, bool realtime = false) {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = c.mtime = mtime;
    if (realtime) c.isRealtime = true;
    SingleQuery q;
    q.id = Uuid::random();
    q.query = question;
    q.status = QueryStatus::ready;
    c.queries.push_back(q);
    EXPECT_TRUE(store->upsertConversation(c));
    return c.id;
  }
};

// The page is read first and the files are popped last, whatever the page says. Only a page naming
// another window adds the open and the dismiss between them. The cases share one model, so steps
// is cleared before each activation.
TEST_F(ControlFixture, ActivationFollowsTheRequestedWindowOnlyForAnotherWindow) {
  const struct {
    const char* name;
    std::optional<std::string> page;
    std::vector<std::string> steps;
  } kCases[] = {
      {"account window",
       "account-manager-window",
       {"page", "open:account-manager-window", "dismiss", "pop"}},
      {"assistant window", "assistant-window", {"page", "pop"}},
      {"unset", std::nullopt, {"page", "pop"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    page = c.page;
    model->onWindowActivation(ControlActiveState::key);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(ControlFixture, EachActivationRunsItsStepsAndReloadsRecentItemsInactiveNothing) {
  model->onWindowActivation(ControlActiveState::inactive);
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(search->recentFetches.empty());
  // An inactive window leaves the counter at 0, so the loop below can expect it to equal i.
  EXPECT_EQ(model->triggerChangelogRefresh(), 0);
  for (int i = 1; i <= 2; ++i) {
    steps.clear();
    // Steps and fetches start empty in each round, while the changelog counter runs on: 1 after
    // the key state, 2 after the active state.
    search->recentFetches.clear();
    model->onWindowActivation(i == 1 ? ControlActiveState::key : ControlActiveState::active);
    EXPECT_EQ(steps, (std::vector<std::string>{"page", "pop"}));
    EXPECT_EQ(model->triggerChangelogRefresh(), i);
    EXPECT_EQ(search->recentFetches, std::vector<RecentDataType>{RecentDataType::modified});
  }
}

// Processing requests count batches, not checks. The first submit pops a.txt and b.txt and makes
// the count 1, the activation pops an empty list and leaves it at 1, and c.txt makes it 2.
TEST_F(ControlFixture, OneHandOverCheckedTwiceReachesThePaneOnceAndTwoBatchesTwice) {
  queue.push_back({"file:///tmp/a.txt", "file:///tmp/b.txt"});
  model->submitRealtimeQuery();                           // the queue's change
  model->onWindowActivation(ControlActiveState::active);  // the window came to the front
  EXPECT_EQ(model->conversation().realtimeProcessingRequests(), 1);
  EXPECT_EQ(model->triggerRealtimeQueryProcessing(), 1);
  EXPECT_EQ(model->realtimeQueryURLs(),
            (std::vector<std::string>{"file:///tmp/a.txt", "file:///tmp/b.txt"}));
  EXPECT_TRUE(model->realtimeParsingWIP());
  EXPECT_TRUE(model->realtimeConversationOngoing() == false);  // the empty check, as given
  queue.push_back({"file:///tmp/c.txt"});
  model->submitRealtimeQuery();
  EXPECT_EQ(model->conversation().realtimeProcessingRequests(), 2);
  // A new batch replaces the earlier URLs instead of being added to them.
  EXPECT_EQ(model->realtimeQueryURLs(), std::vector<std::string>{"file:///tmp/c.txt"});
  // Three checks give two events, because the empty one logs nothing.
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"newRealtimeQueryRequest", "newRealtimeQueryRequest"}));
}

// The second submit finds the queue empty while the first batch is still being parsed. It may
// clear the ongoing flag, which brings the suggestions back, but the counters, the parsing state,
// the shelf and its height must stay as they were.
TEST_F(ControlFixture, AnEmptyCheckOnlyEndsTheAttachmentConversationFlag) {
  queue.push_back({"file:///tmp/a.txt"});
  model->submitRealtimeQuery();
  EXPECT_TRUE(model->realtimeConversationOngoing());
  EXPECT_EQ(model->suggestions(), nullptr);  // no suggestion shelf meanwhile
  model->toggleChangelogShelf();
  const int height = model->assistantShelfHeight();
  // Drops the event of the first batch, so the log holds only what the empty check adds.
  log.events.clear();
  model->submitRealtimeQuery();
  EXPECT_FALSE(model->realtimeConversationOngoing());
  EXPECT_NE(model->suggestions(), nullptr);
  EXPECT_EQ(model->triggerRealtimeQueryProcessing(), 1);
  EXPECT_EQ(model->conversation().realtimeProcessingRequests(), 1);
  EXPECT_TRUE(model->realtimeParsingWIP());
  EXPECT_TRUE(model->disableQuestionInput());
  EXPECT_TRUE(model->isChangelogVisible());
  EXPECT_EQ(model->assistantShelfHeight(), height);
  EXPECT_TRUE(log.events.empty());
}

// The pipeline answers only when told, so parsing lasts until the test reports its end. The window
// close in the middle therefore falls within the parsing and must not replace the conversation.
TEST_F(ControlFixture, ABatchClosesTheHistoryOpensTheConversationAndDisablesTheFieldTillSuccess) {
  model->toggleHistoryShelf();
  queue.push_back({"file:///tmp/a.txt"});
  model->submitRealtimeQuery();
  EXPECT_FALSE(model->isHistoryShelfVisible());
  EXPECT_TRUE(model->isResultShelfVisible());
  EXPECT_TRUE(model->resultShelfAnimated());
  EXPECT_EQ(model->assistantShelfHeight(), 560);
  EXPECT_TRUE(model->inputDisabled());
  model->onWindowWillClose();  // parsing runs: the conversation stays
  EXPECT_TRUE(model->isResultShelfVisible());
  model->onRealtimeProcessingFinished(true);
  EXPECT_FALSE(model->inputDisabled());
  EXPECT_FALSE(model->realtimeParsingWIP());
}

// A failure ends the parsing but does not free the field, and neither does another activation. The
// close does, because with the parsing over it is free to start a new conversation.
TEST_F(ControlFixture, AfterAFailedProcessingTheFieldStaysDisabledUntilANewConversation) {
  queue.push_back({"file:///tmp/a.txt"});
  model->submitRealtimeQuery();
  model->onRealtimeProcessingFinished(false);
  EXPECT_TRUE(model->inputDisabled());
  model->onWindowActivation(ControlActiveState::active);
  EXPECT_TRUE(model->inputDisabled());
  model->onWindowWillClose();  // parsing has ended: a new conversation
  EXPECT_FALSE(model->inputDisabled());
  EXPECT_FALSE(model->isResultShelfVisible());
}

// The flag for attached files follows the stored conversation: set after opening the one saved as
// realtime, cleared after opening the ordinary one.
TEST_F(ControlFixture, HistoryPicksOpenTheStoredConversationOrAnEmptyNewOne) {
  const Uuid ordinary = storeConversation("where is the plan", clock->now() - 10);
  const Uuid attached = storeConversation("what do these files say", clock->now() - 20, true);
  model->toggleHistoryShelf();
  ASSERT_NE(model->history(), nullptr);
  ASSERT_EQ(model->history()->sortedConversationHistory().size(), 2u);
  model->history()->pick(attached);
  EXPECT_EQ(model->currentConversationID(), attached);
  EXPECT_TRUE(model->realtimeConversationOngoing());
  EXPECT_FALSE(model->isHistoryShelfVisible());
  EXPECT_TRUE(model->isResultShelfVisible());
  // A pick shows the result shelf without animation, unlike a newly handed-over batch.
  EXPECT_FALSE(model->resultShelfAnimated());

  model->openConversationFromHistory(attached);  // the one shown: nothing
  EXPECT_EQ(model->conversation().currentConversation()->id, attached);

  model->openConversationFromHistory(ordinary);
  EXPECT_FALSE(model->realtimeConversationOngoing());
  ASSERT_TRUE(model->conversation().currentConversation());
  EXPECT_EQ(model->conversation().currentConversation()->queries.at(0).query, "where is the plan");

  // Listed, then gone from the store before the click.
  const Uuid gone = storeConversation("deleted meanwhile", clock->now() - 30);
  model->toggleHistoryShelf();
  // The cut-off lies between the ages: the conversations aged 10 and 20 stay, the one aged 30 is
  // deleted. The open shelf has already listed it, so it can still be picked.
  ASSERT_TRUE(store->deleteConversationsBefore(clock->now() - 25));
  model->history()->pick(gone);
  EXPECT_FALSE(model->realtimeConversationOngoing());
  ASSERT_TRUE(model->conversation().currentConversation());
  EXPECT_TRUE(model->conversation().currentConversation()->queries.empty());
  // The replacement gets an id of its own; the deleted one is not used again.
  EXPECT_NE(model->currentConversationID(), gone);
}

// "budget" and "roadmap" are finished and belong to the conversation's questions, while "meeting"
// is still the current query. That is why the row shows "roadmap" as its last question, and why
// two questions are expected after the pick, not three.
TEST_F(ControlFixture, TheHistoryListsTheConversationOnScreenNewestFirst) {
  storeConversation("an older one", clock->now() - 100);
  for (const char* question : {"budget", "roadmap"}) {
    model->setInputQuery(question);
    model->submitQuery();
    // Empty results finish the question. They take effect on the main queue, so the drain must
    // come before the next submit, which would otherwise abort a question still searching.
    search->questions.back().callbacks.onResults({});
    drainMainQueue();
  }
  model->setInputQuery("meeting");
  model->submitQuery();  // still searching as the shelf opens
  const Uuid shown = model->currentConversationID();
  model->toggleHistoryShelf();
  ASSERT_NE(model->history(), nullptr);
  const auto rows = model->history()->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, shown);
  EXPECT_EQ(rows[0].lastQuery, "roadmap");
  EXPECT_EQ(rows[1].lastQuery, "an older one");
  // Picking it keeps it as it is, with the question in flight.
  model->history()->pick(shown);
  EXPECT_EQ(model->conversation().currentConversation()->queries.size(), 2u);
  ASSERT_TRUE(model->conversation().currentQuery());
  EXPECT_EQ(model->conversation().currentQuery()->query, "meeting");
}

// Three closes in a row: with the filter shelf open the conversation stays, with it closed the
// conversation is saved and replaced, and the last close leaves an empty one behind. The save
// count therefore ends at 1.
TEST_F(ControlFixture, WindowCloseStartsAnewUnlessParsingOrFiltersAndSavesOnce) {
  model->setInputQuery("kept");
  model->submitQuery();
  search->questions[0].callbacks.onResults({});
  drainMainQueue();
  const Uuid first = model->currentConversationID();
  // Every save announces a purge.
  auto saves = std::make_shared<QuillfernEventReceiver<std::vector<std::string>>>(
      ConversationHistoryManager::kPurgeEvent);
  // Registered after the question has finished, so the count covers the closes alone.
  hub.addObserver(saves, ConversationHistoryManager::kPurgeEvent);
  model->toggleFilterShelf();
  model->onWindowWillClose();
  EXPECT_EQ(model->currentConversationID(), first);
  model->toggleFilterShelf();
  model->onWindowWillClose();
  EXPECT_NE(model->currentConversationID(), first);
  model->onWindowWillClose();  // an empty conversation is not saved
  EXPECT_EQ(saves->changeCount(), 1);
  ASSERT_EQ(history->listConversations().size(), 1u);
  EXPECT_EQ(history->listConversations()[0].id, first);
}

}  // namespace
}  // namespace quillfern
