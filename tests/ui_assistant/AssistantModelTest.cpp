/*
 * Drives AssistantModel without any widgets. Text set in the field waits for the manual clock and
 * deliverDueText(), then reaches a FakeSearch that keeps every question and suggestion request
 * with its callbacks until the test answers. Answers are followed by a drain of the main queue
 * before the model is read. Conversations go to a real history over a temporary database. The
 * expected heights are sums: 60 for the query area, 500 for the results, 200 for an unmeasured
 * lower shelf and 70 for the account notice.
 */
#include <gtest/gtest.h>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/AssistantModel.h"

namespace quillfern {
namespace {

using test::EventLog;
using test::FakeSearch;

// The order of the members matters. The database lies in dir, history uses the store, and the
// telemetry lambdas point into log, so the model comes last and is destroyed before all of them.
struct AssistantFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
  EventLog log;
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, nullptr, clock);
  AssistantModel model{{search, history, log.telemetry(), clock, {}}};

  void SetUp() override { drainMainQueue(); }
  void TearDown() override { drainMainQueue(); }

  // Only changes the field. No suggestions are asked for until the text falls due and
  // deliverDueText() runs.
  void type(const std::string& text) { model.setInputQuery(text); }
  // Stands in for the timer: moves the clock, then hands over text that has become due. Tests that
  // must look at the moment in between advance the clock directly.
  void wait(double seconds) {
    clock->advance(seconds);
    model.deliverDueText();
  }
};

// Walks through the sums: 60 alone, 560 with results, 760 with one lower shelf as well, and 130
// with the notice. Opening the filter shelf takes the focus from the input field, and closing it
// gives the focus back.
TEST_F(AssistantFixture, HeightsFollowTheShelves) {
  EXPECT_EQ(model.assistantShelfHeight(), 60);
  type("q");
  model.submitQuery();
  EXPECT_EQ(model.assistantShelfHeight(), 560);
  model.toggleHistoryShelf();
  EXPECT_EQ(model.assistantShelfHeight(), 760);
  model.toggleFilterShelf();  // closes history: still one lower shelf
  EXPECT_EQ(model.assistantShelfHeight(), 760);
  EXPECT_FALSE(model.isHistoryShelfVisible());
  EXPECT_FALSE(model.focusOnInputField());
  model.toggleFilterShelf();
  EXPECT_TRUE(model.focusOnInputField());
  EXPECT_EQ(model.assistantShelfHeight(), 560);
  model.startNewConversation();
  EXPECT_EQ(model.assistantShelfHeight(), 60);
  model.setShowMissingAccountsMessage(true);
  EXPECT_EQ(model.assistantShelfHeight(), 130);
}

// The shelf's height is its content held between kLeastShelfHeight and kShelfHeight, and it opens
// below whenever that height fits. A height of 120 fits into a room of exactly 120, but with 119
// it moves above. Content of 900 is first cut to kShelfHeight.
TEST_F(AssistantFixture, ALowerShelfTakesItsContentsHeightOnTheSideWithRoom) {
  model.toggleHistoryShelf();
  EXPECT_EQ(model.assistantShelfHeight(), 260) << "200 until the shelf is measured";
  const struct {
    const char* name;
    std::optional<int> content;
    int roomBelow;
    int height;  // of the shelf
    bool above;
  } kCases[] = {
      {"one line, room below", 24, 500, AssistantModel::kLeastShelfHeight, false},
      {"a few rows, room below", 120, 120, 120, false},
      {"a few rows, too little room below", 120, 119, 120, true},
      {"more than it holds, no room", 900, 0, AssistantModel::kShelfHeight, true},
      {"not measured", std::nullopt, 300, AssistantModel::kShelfHeight, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both inputs are set again for every row, so no measurement carries over from the row before.
    // An absent value returns the shelf to its unmeasured height.
    model.setLowerShelfContentHeight(c.content);
    model.placeLowerShelf(c.roomBelow);
    EXPECT_EQ(model.lowerShelfHeight(), c.height);
    EXPECT_EQ(model.assistantShelfHeight(), 60 + c.height);
    EXPECT_EQ(model.lowerShelfAbove(), c.above);
  }
  // Closed, no shelf stands over the query area.
  model.toggleHistoryShelf();
  EXPECT_FALSE(model.lowerShelfAbove());
  EXPECT_EQ(model.assistantShelfHeight(), 60);
}

// A submitted question would log two events and grow the window to 560. An empty field must leave
// the log, the search and the height untouched.
TEST_F(AssistantFixture, EmptyReturnDoesNothing) {
  model.submitQuery();
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(search->questions.empty());
  EXPECT_FALSE(model.isResultShelfVisible());
  EXPECT_EQ(model.assistantShelfHeight(), 60);
}

TEST_F(AssistantFixture, SubmitClosesLowerShelvesAndSendsTheEvent) {
  model.toggleChangelogShelf();
  EXPECT_EQ(model.assistantShelfHeight(), 260);
  type("where is the plan");
  model.submitQuery();
  EXPECT_FALSE(model.isChangelogVisible());
  EXPECT_TRUE(model.isResultShelfVisible());
  EXPECT_TRUE(model.resultShelfAnimated());
  EXPECT_EQ(model.assistantShelfHeight(), 560);
  EXPECT_EQ(model.inputQuery(), "");
  ASSERT_EQ(search->questions.size(), 1u);
  EXPECT_EQ(search->questions[0].query.query, "where is the plan");
  // The whole log is compared, so this also shows that opening the changelog shelf sends no event
  // of its own, and that triggerSearch comes first.
  EXPECT_EQ(log.events, (std::vector<std::string>{"triggerSearch", "newAssistantRequest"}));
}

// The text is typed at 0 s and would fall due at 0.5 s, but the submit at 0.3 s empties the field.
// The later waits reach 0.6 s and 1.6 s, and neither may ask for suggestions for "budget".
TEST_F(AssistantFixture, TypedAndSubmittedWithinTheDebounceIsDropped) {
  type("budget");
  clock->advance(0.3);
  EXPECT_FALSE(model.deliverDueText());  // not due yet
  model.submitQuery();
  wait(0.3);  // "" from the emptied field falls due, 0.5 s after the submit
  wait(1.0);
  EXPECT_TRUE(search->suggestions.empty());
  EXPECT_EQ(model.partialQuery(), "");
  EXPECT_FALSE(model.searchSuggestionsWIP());
}

TEST_F(AssistantFixture, TextTwoSecondsAfterSubmitSuggestsWithSpinnerUntilAnswered) {
  type("one");
  model.submitQuery();
  // Moves the clock without delivering anything. The first delivery comes after "budget 2024" has
  // stood in the field for 0.5 s.
  clock->advance(2.0);
  type("budget 2024");
  wait(0.5);
  ASSERT_EQ(search->suggestions.size(), 1u);
  EXPECT_EQ(search->suggestions[0].first, "budget 2024");
  EXPECT_TRUE(model.searchSuggestionsWIP());
  // Answers the kept request as the search side would. The spinner and the shelf are checked after
  // the drain.
  search->suggestions[0].second({test::makeResult("Budget", "https://example.org/b")});
  drainMainQueue();
  EXPECT_FALSE(model.searchSuggestionsWIP());
  EXPECT_TRUE(model.isSearchSuggestionsAvailable());
  // 60 for the query area, 500 for the results of "one" and 200 for the suggestions.
  EXPECT_EQ(model.assistantShelfHeight(), 760);
  // The next question starts from the suggestions.
  type("budget 2024?");
  // Submitted before the changed text falls due, so the question takes along the suggestions
  // fetched for "budget 2024". It is the second question, after "one".
  model.submitQuery();
  ASSERT_EQ(search->questions.size(), 2u);
  ASSERT_EQ(search->questions[1].query.searchResults.size(), 1u);
  EXPECT_EQ(search->questions[1].query.searchResults[0].title, "Budget");
}

// Suggestions that arrive late must not push out a filter shelf the user has opened. The height
// stays at 60 plus that one shelf of 200.
TEST_F(AssistantFixture, SuggestionsWhileFilterShelfIsOpenAreTurnedBack) {
  model.toggleFilterShelf();
  model.onSuggestionsAvailable(true, {test::makeResult("A", "https://a.example")});
  EXPECT_FALSE(model.isSearchSuggestionsAvailable());
  EXPECT_TRUE(model.isFilterShelfVisible());
  EXPECT_EQ(model.assistantShelfHeight(), 260);
}

TEST_F(AssistantFixture, ChangelogOpensByItselfOnlyWhenNothingIsOpenAndNotClosedByUser) {
  // The shelf itself reports on each load what the store holds.
  RecentDataEntry entry;
  entry.title = "Spring budget";
  entry.deeplink = "https://docs.example/budget";
  entry.documentMetadata.identifier = DocumentIdentifier{"budget", "account"};
  ASSERT_TRUE(store->replaceRecentEntries({entry}, RecentDataType::modified));
  // Set only now, because the fake returns no recent items as long as it has no RecentItems.
  search->recent = std::make_shared<RecentItems>(store, clock);
  type("q");
  model.submitQuery();
  model.onChangelogContent(true);
  EXPECT_FALSE(model.isChangelogVisible());  // the conversation shelf is open
  // Closes the conversation shelf, so the same report that was turned down above may now open the
  // changelog.
  model.startNewConversation();
  model.onChangelogContent(true);
  EXPECT_TRUE(model.isChangelogVisible());
  model.toggleChangelogShelf();  // the user closes it
  // The content is still there and no other shelf is open, so only the user's own closing keeps it
  // shut.
  model.onChangelogContent(true);
  EXPECT_FALSE(model.isChangelogVisible());
}

TEST_F(AssistantFixture, HistoryPickAndWindowCloseMoveTheConversation) {
  type("kept");
  model.submitQuery();
  // Even an answer without results leaves a conversation worth keeping: it is reopened below with
  // its one question.
  search->questions[0].callbacks.onResults({});
  drainMainQueue();
  const Uuid first = model.currentConversationID();
  model.onWindowWillClose();  // saves it and begins anew
  EXPECT_NE(model.currentConversationID(), first);
  EXPECT_FALSE(model.isResultShelfVisible());
  model.toggleHistoryShelf();
  model.openConversationFromHistory(first);
  EXPECT_EQ(model.currentConversationID(), first);
  EXPECT_FALSE(model.isHistoryShelfVisible());
  EXPECT_TRUE(model.isResultShelfVisible());
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(model.conversation().currentConversation());
  EXPECT_EQ(model.conversation().currentConversation()->queries.size(), 1u);
  model.openConversationFromHistory(first);  // the one shown: nothing happens
  EXPECT_EQ(model.conversation().currentConversation()->queries.size(), 1u);
  // Closing the window normally begins a new conversation, as above. With this shelf open the same
  // call must leave the current one in place.
  model.toggleFilterShelf();
  model.onWindowWillClose();  // kept while the filter shelf is open
  EXPECT_EQ(model.currentConversationID(), first);
}

TEST_F(AssistantFixture, FieldMessageFollowsTheQuestionCount) {
  EXPECT_EQ(model.searchFieldMessage(), "Search for something");
  type("q");
  model.submitQuery();
  // Refers into the vector of questions, so it must not be used after another submit, which may
  // move the elements.
  auto& q = search->questions[0];
  q.callbacks.onResults({});
  drainMainQueue();
  EXPECT_EQ(model.searchFieldMessage(), "Ask a follow up");
}

}  // namespace
}  // namespace quillfern
