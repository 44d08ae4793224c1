/*
 * Drives the conversation model by hand against a fake search side and a real store, and follows a
 * question from submit to stored conversation. A submit turns the bound input text into the
 * current query; results or an abort move it into the conversation's questions, where pieces and
 * the final answer change it. Leaving goes through interruptConversation, which saves a
 * conversation that has questions and loads the one named by the bound id. Effects of the search
 * callbacks arrive on the main queue, so the tests drain it before they read the model.
 */
#include <gtest/gtest.h>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/ConversationModel.h"

namespace quillfern {
namespace {

using test::FakeSearch;
using test::makeResult;

// The model holds the addresses of conversationId, input and suggestions, so both sides see each
// other's writes: a test sets conversationId to choose what is loaded, and the model clears input
// and may store a different id. These members are declared above model and therefore outlive it.
struct ConversationFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
  test::EventLog log;
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  std::shared_ptr<ConversationHistoryManager> history =
      std::make_shared<ConversationHistoryManager>(store, nullptr, clock);
  Uuid conversationId = Uuid::random();
  std::string input;
  std::vector<SearchResult> suggestions;
  // Numbers the model reports through its count callback; once a second question of a conversation
  // has finished, the last entry is 2.
  std::vector<int> counts;
  int resets = 0;
  // Optional, so that a test can destroy the model and then run callbacks it had given out.
  std::optional<ConversationModel> model;

  void SetUp() override {
    drainMainQueue();
    model.emplace(
        ConversationModel::Bindings{&conversationId, &input, &suggestions,
                                    [this](int n) { counts.push_back(n); }},
        ConversationModel::Services{search, history, log.telemetry(), clock, [this] { ++resets; }});
  }
  // The model still exists here, so queued work finds it and the rest of the fixture alive.
  void TearDown() override { drainMainQueue(); }

  // Submits the text and returns a copy of the newest question's callbacks, with which the test
  // plays the search side. The copy stays tied to its question when later ones are asked.
  SearchCallbacks ask(const std::string& text) {
    input = text;
    model->triggerSearch();
    return search->questions.back().callbacks;
  }
  // Needs a current conversation. A question still waiting for its results is not in this list but
  // in currentQuery.
  const std::vector<SingleQuery>& queries() { return model->currentConversation()->queries; }
};

// The first question has no results yet when the second is submitted, so it is set aside as
// aborted at index 0 and the second becomes the current query. Had results arrived, it would have
// gone on, as the next test shows.
TEST_F(ConversationFixture, SubmitWhileSearchingAbortsTheEarlierQuestion) {
  ask("first");
  ASSERT_TRUE(model->currentQuery());
  EXPECT_EQ(model->currentQuery()->statusMessage, "Searching...");
  // The text has moved into the question, which leaves the bound field empty for the next one.
  EXPECT_EQ(input, "");
  ask("second");
  ASSERT_EQ(queries().size(), 1u);
  EXPECT_EQ(queries()[0].query, "first");
  EXPECT_EQ(queries()[0].status, QueryStatus::aborted);
  EXPECT_EQ(queries()[0].statusMessage, "Aborted");
  EXPECT_EQ(model->currentQuery()->query, "second");
  EXPECT_EQ(model->currentQuery()->status, QueryStatus::loading);
  EXPECT_EQ(model->currentQuery()->statusMessage, "Searching...");
  // The first question's late results change nothing.
  search->questions[0].callbacks.onResults({makeResult("late", "https://late.example")});
  drainMainQueue();
  EXPECT_EQ(queries().size(), 1u);
  EXPECT_TRUE(model->currentQuery());
}

// Once its results are in, a question is not aborted by the next submit. Its callbacks stay bound
// to it, so pieces and answer must reach index 0 while the follow-up is still the current query.
TEST_F(ConversationFixture, AnAnswerStillComingWhenTheNextIsAskedLandsOnItsOwnQuestion) {
  const struct {
    const char* name;
    bool streaming;  // a piece written before the follow-up, or still pending
  } kCases[] = {{"pending", false}, {"streaming", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An id the store does not know gives each case an empty conversation, so index 0 is the
    // case's own first question.
    conversationId = Uuid::random();
    model->interruptConversation();
    auto first = ask("first");
    first.onResults({makeResult("a", "https://a.example")});
    drainMainQueue();
    if (c.streaming) {
      EXPECT_TRUE(first.onPartialSummary(true, "Half "));
      drainMainQueue();
    }
    const auto before = queries()[0].status;
    auto second = ask("second");
    // The follow-up is in flight, the first keeps its state until its own answer comes.
    EXPECT_EQ(queries()[0].status, before);
    ASSERT_TRUE(model->currentQuery());
    EXPECT_TRUE(first.onPartialSummary(true, "and "));
    // The flag false marks the last piece and turns the question ready. With "Half " written
    // before the follow-up the text becomes "Half and done.", otherwise "and done.".
    EXPECT_TRUE(first.onPartialSummary(false, "done."));
    drainMainQueue();
    EXPECT_EQ(queries()[0].summary->text, c.streaming ? "Half and done." : "and done.");
    EXPECT_EQ(queries()[0].status, QueryStatus::ready);
    // The final answer replaces the collected pieces instead of being added to them.
    first.onSummary(SummaryResult{Uuid::random(), "The whole answer.", {}}, std::nullopt);
    drainMainQueue();
    EXPECT_EQ(queries()[0].summary->text, "The whole answer.");
    // Nothing of it reached the follow-up.
    ASSERT_TRUE(model->currentQuery());
    EXPECT_EQ(model->currentQuery()->query, "second");
    EXPECT_EQ(model->currentQuery()->status, QueryStatus::loading);
    second.onResults({makeResult("b", "https://b.example")});
    drainMainQueue();
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_EQ(queries()[1].status, QueryStatus::summaryPending);
    EXPECT_EQ(queries()[0].summary->text, "The whole answer.");
  }
}

// Two pieces add up to one text, and the last one makes the question ready even before onSummary
// is called.
TEST_F(ConversationFixture, ResultsPiecesAndAnswerWalkTheQuestionThroughItsStates) {
  auto q = ask("plan");
  q.onResults({makeResult("a", "https://a.example"), makeResult("b", "https://b.example")});
  drainMainQueue();
  EXPECT_TRUE(q.onPartialSummary(true, "The plan "));
  EXPECT_TRUE(q.onPartialSummary(false, "is set."));
  drainMainQueue();
  EXPECT_EQ(queries().back().status, QueryStatus::ready);
  EXPECT_EQ(queries().back().summary->text, "The plan is set.");
  // No answer but a new list: the text collected so far is dropped, and the results a and b give
  // way to c.
  q.onSummary(std::nullopt, std::vector<SearchResult>{makeResult("c", "https://c.example")});
  drainMainQueue();
  EXPECT_FALSE(queries().back().summary);
  ASSERT_EQ(queries().back().searchResults.size(), 1u);
  EXPECT_EQ(queries().back().searchResults[0].title, "c");

  auto none = ask("nothing");
  // An empty list finishes the question by itself; no onSummary has to follow.
  none.onResults({});
  drainMainQueue();
  EXPECT_EQ(queries().back().status, QueryStatus::noResults);
  EXPECT_EQ(queries().back().statusMessage, "No results found");
  // Both questions belong to the same conversation, hence 2.
  EXPECT_EQ(counts.back(), 2);
}

// What decides is whether results are left at the end. An empty replacement and no replacement
// both end in noResults when nothing was found, while a list that stays makes the question ready
// without a summary. The cases add to one conversation, so each reads the last question.
TEST_F(ConversationFixture, AQuestionEndingWithNeitherAnswerNorResultsSaysNothingWasFound) {
  const std::vector<SearchResult> some{makeResult("a", "https://a.example")};
  const struct {
    const char* name;
    std::vector<SearchResult> found;                   // what onResults brought
    std::optional<std::vector<SearchResult>> replaced;  // what onSummary brought instead
    QueryStatus status;
    const char* message;
  } kCases[] = {
      {"nothing found, no answer from the history", {}, std::vector<SearchResult>{},
       QueryStatus::noResults, "No results found"},
      {"nothing found, nothing given at the end", {}, std::nullopt, QueryStatus::noResults,
       "No results found"},
      {"results, no answer written", some, some, QueryStatus::ready, "Loading summary"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto q = ask("roadmap");
    q.onResults(c.found);
    // Queued right behind the results, with no drain between: the end must find the results
    // already applied.
    q.onSummary(std::nullopt, c.replaced);
    drainMainQueue();
    EXPECT_EQ(queries().back().query, "roadmap");
    EXPECT_EQ(queries().back().status, c.status);
    EXPECT_EQ(queries().back().statusMessage, c.message);
    EXPECT_FALSE(queries().back().summary);
  }
}

// The value returned by onPartialSummary tells the writer whether to go on. The stop is kept per
// question id, so ending one answer must leave the return value of the other at true.
TEST_F(ConversationFixture, EachStopEndsTheWritingOfItsOwnQuestionOnly) {
  auto first = ask("plan");
  first.onResults({makeResult("a", "https://a.example")});
  drainMainQueue();
  // Still queued when the follow-up is asked; it must land on the first question all the same.
  EXPECT_TRUE(first.onPartialSummary(true, "x"));
  auto second = ask("again");
  second.onResults({makeResult("b", "https://b.example")});
  drainMainQueue();
  EXPECT_TRUE(second.onPartialSummary(true, "z"));
  // The first question's stop, pressed while the follow-up is written too.
  model->stopSummaryStream(queries()[0].id);
  EXPECT_FALSE(first.onPartialSummary(true, "y"));
  EXPECT_TRUE(second.onPartialSummary(true, "z"));
  drainMainQueue();
  EXPECT_EQ(queries()[0].summary->text, "xy");  // the piece already written still shows
  EXPECT_EQ(queries()[1].summary->text, "zz");
  // The second stop works like the first, and neither of them carries over to the question asked
  // next.
  model->stopSummaryStream(queries()[1].id);
  EXPECT_FALSE(second.onPartialSummary(true, "w"));
  // A new question writes on.
  auto third = ask("once more");
  third.onResults({makeResult("c", "https://c.example")});
  drainMainQueue();
  EXPECT_TRUE(third.onPartialSummary(true, "v"));
}

// The model saves what it is leaving before it loads the conversation named by conversationId.
// Without a conversation, or with one that has no questions, nothing is written.
TEST_F(ConversationFixture, LeavingSavesOnlyAConversationWithQuestionsOnce) {
  model->interruptConversation();  // no conversation yet
  EXPECT_TRUE(history->listConversations().empty());
  ask("kept").onResults({});
  drainMainQueue();
  const Uuid shown = model->currentConversation()->id;
  EXPECT_EQ(conversationId, shown);
  conversationId = Uuid::random();
  model->interruptConversation();
  auto stored = history->listConversations();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, shown);
  // One reset for each of the two interruptions so far, the first of them without a conversation
  // to leave.
  EXPECT_EQ(resets, 2);
  // The new, empty conversation is not saved when it is left in turn.
  conversationId = Uuid::random();
  model->interruptConversation();
  EXPECT_EQ(history->listConversations().size(), 1u);
  // A stored one is loaded by its id.
  conversationId = shown;
  // The id was saved further up, so this time the stored conversation comes back with its one
  // question instead of a new one.
  model->interruptConversation();
  ASSERT_TRUE(model->currentConversation());
  EXPECT_EQ(model->currentConversation()->id, shown);
  EXPECT_EQ(queries().size(), 1u);
}

// An id the store does not know is not adopted. The new conversation gets its own id, which is
// written back through the binding so that both sides agree.
TEST_F(ConversationFixture, UnknownHistoryIdGivesANewConversationAndChangesTheId) {
  const Uuid unknown = Uuid::random();
  conversationId = unknown;
  model->interruptConversation();
  ASSERT_TRUE(model->currentConversation());
  EXPECT_NE(model->currentConversation()->id, unknown);
  EXPECT_EQ(conversationId, model->currentConversation()->id);
  EXPECT_TRUE(queries().empty());
}

// Loading the same conversation again does not revive its callbacks: they belong to the run that
// was left, not to the id. A piece is refused with false, and a full answer is dropped.
TEST_F(ConversationFixture, PiecesAfterLeavingChangeNothing) {
  auto q = ask("plan");
  q.onResults({makeResult("a", "https://a.example")});
  drainMainQueue();
  const Uuid left = model->currentConversation()->id;
  conversationId = left;  // left and loaded again: still not the same question run
  model->interruptConversation();
  EXPECT_FALSE(q.onPartialSummary(true, "late"));
  q.onSummary(SummaryResult{Uuid::random(), "late", {}}, std::nullopt);
  drainMainQueue();
  ASSERT_EQ(queries().size(), 1u);
  // The results had come, so a summary exists, but it is empty because no piece was accepted.
  EXPECT_EQ(queries()[0].summary->text, "");
  EXPECT_EQ(queries()[0].status, QueryStatus::aborted);
  // And a pane that is gone takes no call at all.
  auto last = ask("gone");
  model.reset();
  EXPECT_FALSE(last.onPartialSummary(true, "x"));
  last.onResults({});
  drainMainQueue();
}

// The pieces value sets how far the question "left" gets before its conversation is left. Whatever
// had not reached its last piece comes back aborted, with the text written so far; an answered
// question keeps its ready state.
TEST_F(ConversationFixture, AQuestionLeftUnansweredIsAbortedWhenItsConversationIsLoadedAgain) {
  const struct {
    const char* name;
    int pieces;  // -1: no results yet; 0: results, no piece; 1: one piece; 2: the last piece
    QueryStatus reloaded;
    const char* message;
  } kCases[] = {
      {"results pending", -1, QueryStatus::aborted, "Aborted"},
      {"summary pending", 0, QueryStatus::aborted, "Aborted"},
      {"streaming", 1, QueryStatus::aborted, "Aborted"},
      {"answered", 2, QueryStatus::ready, "Loading summary"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    conversationId = Uuid::random();
    model->interruptConversation();
    // A finished question at index 0 puts "left" at index 1 and shows that loading does not abort
    // a finished one.
    ask("before").onResults({});
    drainMainQueue();
    auto q = ask("left");
    if (c.pieces >= 0) q.onResults({makeResult("a", "https://a.example")});
    drainMainQueue();
    // The flag is true for one piece, meaning more would follow, and false for 2, which makes this
    // piece the last.
    if (c.pieces >= 1) { EXPECT_TRUE(q.onPartialSummary(c.pieces == 1, "Half")); }
    drainMainQueue();
    const Uuid left = model->currentConversation()->id;
    conversationId = left;
    model->interruptConversation();
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_EQ(queries()[1].query, "left");
    EXPECT_EQ(queries()[1].status, c.reloaded);
    EXPECT_EQ(queries()[1].statusMessage, c.message);
    EXPECT_EQ(queries()[0].status, QueryStatus::noResults);
    // What was written before the leaving stays readable.
    if (c.pieces >= 1) { EXPECT_EQ(queries()[1].summary->text, "Half"); }
    // The late answer lands nowhere, and the stored copy is aborted too.
    q.onSummary(SummaryResult{Uuid::random(), "late", {}}, std::nullopt);
    drainMainQueue();
    EXPECT_EQ(queries()[1].status, c.reloaded);
    // An answered question has no abort to look for in the store.
    if (c.pieces == 2) continue;
    // Left and loaded by its id again: the aborted state must still be there after another trip.
    model->interruptConversation();
    conversationId = left;
    model->interruptConversation();
    EXPECT_EQ(queries()[1].status, QueryStatus::aborted);
  }
}

// The handle is optional. Asking the second question aborts the first, which is scrolled to by its
// own id, and the last target is the new question.
TEST_F(ConversationFixture, ScrollsOnlyWithAHandle) {
  ask("no handle");  // must not fail
  std::vector<std::string> targets;
  model->setScrollHandle([&](const std::string& id) { targets.push_back(id); });
  ask("with handle");
  ASSERT_EQ(targets.size(), 3u);  // the set-aside question, then it and the new one
  EXPECT_EQ(targets[0], queries()[0].id.toString());
  // A question in flight is addressed by this fixed id and not by its own.
  EXPECT_EQ(targets.back(), "999999");
}

// The settings, the status text and the counters are captured by reference, so they are declared
// before the pane and outlive it.
TEST_F(ConversationFixture, UpdateNoticeFollowsItsSettingAndDownloadLineItsStatus) {
  UserData settings(dir / "settings.json");
  settings.setBool("flagAppUpdateAvailable", true);
  std::string status;
  std::function<void()> statusChanged;
  int dismissed = 0, checks = 0;
  ConversationModel::Services services{search, history, log.telemetry(), clock, {}};
  services.notices = {settings, [&] { ++checks; }, [&] { ++dismissed; }, [&] { return status; },
                      [&](std::function<void()> changed) { statusChanged = std::move(changed); }};
  ConversationModel pane({&conversationId, &input, &suggestions, {}}, services);
  EXPECT_TRUE(pane.newAppUpdateAvailable());
  EXPECT_EQ(pane.localModelDownloadText(), "");

  // "Update" hides the window and asks for a check; the notice stays.
  pane.updateApplication();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(pane.newAppUpdateAvailable());
  EXPECT_EQ(settings.getBool("flagAppUpdateAvailable"), true);
  // "Dismiss" clears the setting; the updater raising it again brings the notice back.
  pane.dismissUpdateNotice();
  EXPECT_FALSE(pane.newAppUpdateAvailable());
  EXPECT_EQ(settings.getBool("flagAppUpdateAvailable"), false);
  // A second UserData over the same file raises the flag again. The pane hears of it on the main
  // queue, so the drain has to come before the check.
  UserData(dir / "settings.json").setBool("flagAppUpdateAvailable", true);
  drainMainQueue();
  EXPECT_TRUE(pane.newAppUpdateAvailable());

  ASSERT_TRUE(statusChanged);
  // The callback carries no text. The string is changed first, then the pane is told to read it
  // again.
  status = "Downloading on-device AI Summary: 12%";
  statusChanged();
  EXPECT_EQ(pane.localModelDownloadText(), status);
  status.clear();
  statusChanged();
  EXPECT_EQ(pane.localModelDownloadText(), "");
}

}  // namespace
}  // namespace quillfern
