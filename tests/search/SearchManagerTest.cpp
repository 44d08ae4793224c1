/*
 * Puts whole questions and typed suggestions through a real SearchManager over a small store, with
 * scripted models and a scripted server, and checks which callbacks came, in what order, and what
 * was sent. The fixture builds service, corpus, models and manager in that sequence, since each
 * later one takes something from the earlier ones. Questions go through ask(), which returns once
 * the search task has finished, so a test can then read the recorded callbacks. Suggestions arrive
 * through the main queue instead, so those tests drain it until their callbacks have run.
 */
#include <gtest/gtest.h>

#include "search/SearchManager.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using test::Corpus;
using test::ScriptedModels;
using test::ScriptedReply;

// The callbacks of one question, in the order they came.
struct Road {
  // Held by each callback while it records. The tests read the fields without it, after ask() has
  // returned.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<SearchResult> results;
  std::optional<SummaryResult> summary;
  std::optional<std::vector<SearchResult>> summaryResults;
  // Set last in the summary callback, so once it is true the summary and its results are already
  // stored.
  std::atomic<bool> done{false};

  // The lambdas keep a pointer to this Road, so it must outlive the search that was given them.
  SearchCallbacks callbacks() {
    return {[this](std::vector<SearchResult> r) {
              std::lock_guard lock(mutex);
              // The label needs the size before the next line moves the vector away; the summary
              // callback likewise reads its text first.
              calls.push_back("results:" + std::to_string(r.size()));
              results = std::move(r);
            },
            [this](bool more, const std::string& text) {
              std::lock_guard lock(mutex);
              // A plus marks a partial text that has more to come: the fallback notice is recorded
              // as "partial+:", the local answer after it as "partial:".
              calls.push_back(std::string(more ? "partial+:" : "partial:") + text);
              return true;
            },
            [this](std::optional<SummaryResult> s, std::optional<std::vector<SearchResult>> r) {
              std::lock_guard lock(mutex);
              calls.push_back(s ? "summary:" + s->text : "summary:none");
              summary = std::move(s);
              summaryResults = std::move(r);
              done = true;
            },
            {}};
  }
};

class SearchManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, so the members left null are not
    // touched.
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    service_->signIn();
    corpus_ = std::make_unique<Corpus>(dir_ / "quillfern.db");
    models_ = std::make_shared<ScriptedModels>(corpus_->indexer);
    corpus_->add({"A", "Budget plan", {"the budget plan for the spring", "travel and hotels"}});
    corpus_->add({"B", "Garden", {"garden planting guide for tomatoes"}});
    manager_ = make(true);
  }

  // The config holds a plain pointer to the service's user manager, so a manager made here must be
  // gone before service_ is.
  std::unique_ptr<SearchManager> make(bool canWriteAnswers) {
    SearchManager::Config config;
    config.summary.userManager = service_->userManager.get();
    config.summary.session = service_->session;
    config.summary.clock = service_->clock;
    config.summary.trackEvent = [](std::string_view, std::string_view) {};
    config.summary.followupLimit = std::chrono::milliseconds(800);
    config.contentKey = ContentKey::none();
    config.canWriteAnswers = [canWriteAnswers] { return canWriteAnswers; };
    return std::make_unique<SearchManager>(corpus_->store, models_, config);
  }

  // Runs the question on its own task, as the window does, and waits for its last callback.
  void ask(SearchManager& manager, const std::string& text,
           const std::optional<Conversation>& conversation, Road& road) {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = text;
    // The lambda captures the query, the conversation and the road by reference, so the task has
    // to finish before ask() returns.
    auto task = launchSearchTask(TaskPriority::userInitiated, [&](std::stop_token) {
      manager.search(q, conversation, road.callbacks());
    });
    test::finishQuestionTask(task);
    ASSERT_TRUE(road.done);
  }

  // One finished turn. The follow-up test meets its texts again: question and answer as the
  // history sent to the check, the link as the result shown when nothing new is searched.
  Conversation earlier() const {
    Conversation c;
    c.id = Uuid::random();
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "where is the budget plan?";
    SearchResult r;
    r.id = Uuid::random();
    r.title = "Budget plan";
    r.excerpt = "the budget plan for the spring";
    r.deeplink = "https://docs.example/d/A";
    q.searchResults = {r};
    q.summary = SummaryResult{Uuid::random(), "In the spring plan.", {}};
    c.queries = {q};
    return c;
  }

  // Counts the answer requests of the whole test from 0. Asking for one that was not sent throws
  // and so fails the test.
  Json sentAnswerRequest(std::size_t i = 0) const {
    return Json::parse(service_->server.requestsTo("/v1/llm").at(i).body);
  }

  test::TempDir dir_;
  // Members are destroyed in reverse order, so the manager goes first, then the models and corpus,
  // then the service, and the directory holding the database last.
  std::unique_ptr<test::MakerService> service_;
  std::unique_ptr<Corpus> corpus_;
  std::shared_ptr<ScriptedModels> models_;
  std::unique_ptr<SearchManager> manager_;
};

TEST_F(SearchManagerTest, AQuestionGetsResultsThenTheServerAnswer) {
  service_->server.script("/v1/llm", ScriptedReply(200, R"({"response":"It is in plan A."})"));
  Road road;
  ask(*manager_, "budget plan", std::nullopt, road);
  EXPECT_EQ(road.calls, (std::vector<std::string>{"results:1", "summary:It is in plan A."}));
  EXPECT_EQ(road.results.at(0).title, "Budget plan");
  // No list came with the summary, which differs from the empty list expected when nothing is
  // found.
  EXPECT_EQ(road.summaryResults, std::nullopt);
  const auto body = sentAnswerRequest();
  EXPECT_EQ(body["query"], "budget plan");
  EXPECT_EQ(body["sources"], Json::array({"https://docs.example/d/A"}));
  EXPECT_EQ(body["responseValidationRequired"], true);
  // Without a conversation there is nothing to follow up, so the check is not asked.
  EXPECT_TRUE(service_->server.requestsTo("/v1/checkFollowupQuestion").empty());
}

TEST_F(SearchManagerTest, AFailingServerStreamsTheFallbackAndALocalAnswer) {
  service_->server.script("/v1/llm", ScriptedReply(500, "down"));
  Road road;
  ask(*manager_, "budget plan", std::nullopt, road);
  EXPECT_EQ(road.calls, (std::vector<std::string>{
                            "results:1", "partial+:" + std::string(SummaryManager::kFallbackNotice),
                            "partial:Local answer.", "summary:Local answer."}));
  ASSERT_EQ(models_->prompts.size(), 1u);
  // Matching the marker right after the words shows that nothing was appended to the question in
  // the prompt.
  EXPECT_NE(models_->prompts[0].find("Query: budget plan<|eot_id|>"), std::string::npos);
  EXPECT_NE(models_->prompts[0].find("the budget plan for the spring"), std::string::npos);
}

TEST_F(SearchManagerTest, NothingFoundInANewConversationSaysSo) {
  const struct {
    std::string name, question;
  } kCases[] = {{"no hits", "zzzqqq"}, {"only filter tokens", R"(from:"ann" type:"mail")"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // With no nearest pieces scripted, the semantic side cannot supply a result.
    models_->nearest.clear();
    Road road;
    ask(*manager_, c.question, std::nullopt, road);
    EXPECT_EQ(road.calls, (std::vector<std::string>{"results:0", "summary:No results found"}));
    // The optional must hold an empty list; an unset one would fail this comparison.
    EXPECT_EQ(road.summaryResults, std::vector<SearchResult>{});
  }
  EXPECT_TRUE(service_->server.requestsTo("/v1/llm").empty());
}

// An empty rewrite means no new search: the earlier result is shown again and the typed text is
// sent. Otherwise the rewrite is both searched and sent, so "and the garden?" goes out as "garden
// planting".
TEST_F(SearchManagerTest, FollowUpsSearchTheRewriteOrAnswerFromHistory) {
  service_->server.script("/v1/llm", ScriptedReply(200, R"({"response":"From history."})"));
  const struct {
    std::string name, question, rewrite;
    std::vector<std::string> calls;
    std::string searched;  // the query sent for the answer
    bool searchedAgain;
  } kCases[] = {
      {"rewritten",
       "and the garden?",
       "garden planting",
       {"results:1", "summary:From history."},
       "garden planting",
       true},
      {"no new search", "say more", "", {"results:1", "summary:From history."}, "say more", false},
      {"no results, history answers",
       "and zzzqqq?",
       "zzzqqq",
       {"results:0", "summary:From history."},
       "zzzqqq",
       true},
  };
  // The server keeps the requests of all cases, so the first case reads request 0, the second 1
  // and the third 2.
  std::size_t sent = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->server.script(
        "/v1/checkFollowupQuestion",
        ScriptedReply(200, Json{{"is_follow_up", true}, {"rewritten_query", c.rewrite}}.dump()));
    models_->semanticCalls = 0;
    Road road;
    ask(*manager_, c.question, earlier(), road);
    EXPECT_EQ(road.calls, c.calls);
    EXPECT_EQ(models_->semanticCalls > 0, c.searchedAgain);
    const auto body = sentAnswerRequest(sent++);
    EXPECT_EQ(body["query"], c.searched);
    EXPECT_EQ(body["chatHistory"].size(), 2u);  // the earlier results and its answer
    if (!c.searchedAgain) {
      EXPECT_EQ(road.results.at(0).deeplink, "https://docs.example/d/A");  // shown again
      EXPECT_EQ(body["context"], "");
    }
  }
  // Each case passes the same earlier turn, so looking at the first request is enough.
  const auto check =
      Json::parse(service_->server.requestsTo("/v1/checkFollowupQuestion").at(0).body);
  EXPECT_EQ(check["history"],
            (Json::array({{{"role", "user"}, {"message", "where is the budget plan?"}},
                          {{"role", "assistant"}, {"message", "In the spring plan."}}})));
}

TEST_F(SearchManagerTest, WhereAnswersCannotBeWrittenResultsComeAlone) {
  auto manager = make(false);
  Road road;
  ask(*manager, "budget plan", std::nullopt, road);
  EXPECT_EQ(road.calls, (std::vector<std::string>{"results:1", "summary:none"}));
  // With no answer to give, the last callback carries the results themselves.
  EXPECT_EQ(road.summaryResults->size(), 1u);
  EXPECT_TRUE(service_->server.requestsTo("/v1/llm").empty());
}

// Ten texts are typed without waiting in between, and none may be skipped or overtaken. Each word
// is in one document only: for i = 2, "keywordc" finds just "Item 2".
TEST_F(SearchManagerTest, EveryTypedTextGetsItsOwnSuggestionsInOrder) {
  for (int i = 0; i < 10; ++i) {
    corpus_->add(
        {"S" + std::to_string(i),
         "Item " + std::to_string(i),
         {"catalogue entry keyword" + std::string(1, static_cast<char>('a' + i)) + " here"}});
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::vector<std::string>>> delivered;
  for (int i = 0; i < 10; ++i) {
    // The index is captured by value because the loop has moved on by the time the callback runs.
    manager_->suggest("keyword" + std::string(1, static_cast<char>('a' + i)),
                      [&, i](std::vector<SearchResult> results) {
                        std::vector<std::string> titles;
                        for (const auto& r : results) titles.push_back(r.title);
                        std::lock_guard lock(mutex);
                        delivered.emplace_back(i, titles);
                      });
  }
  // Must hold before the checks below, which index ten entries.
  ASSERT_TRUE(drainMainQueueUntil([&] {
    std::lock_guard lock(mutex);
    return delivered.size() == 10;
  }));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(delivered[i].first, i);
    EXPECT_EQ(delivered[i].second, std::vector<std::string>{"Item " + std::to_string(i)});
  }
  EXPECT_GT(manager_->lastSearchSuggestionTimestamp(), 0);
}

// An unquoted from:ann is dropped and "budget" is searched as usual, with one semantic call. The
// quoted form becomes a filter, and no semantic call is expected.
TEST_F(SearchManagerTest, SuggestionsDropUnfinishedTokensAndQuotedOnesFilter) {
  const struct {
    std::string name, text;
    int semanticCalls;
  } kCases[] = {{"unquoted sender is dropped", "from:ann budget", 1},
                {"quoted sender filters", R"(from:"ann" budget)", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    models_->semanticCalls = 0;
    std::atomic<bool> done{false};
    std::vector<std::string> titles;
    manager_->suggest(c.text, [&](std::vector<SearchResult> results) {
      for (const auto& r : results) titles.push_back(r.title);
      // Set after the titles are filled, so the test reads them only when complete.
      done = true;
    });
    ASSERT_TRUE(drainMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(models_->semanticCalls, c.semanticCalls);
    if (c.semanticCalls == 1) {
      EXPECT_EQ(titles, std::vector<std::string>{"Budget plan"});
    }
  }
}

}  // namespace
}  // namespace quillfern
