/*
 * Checks which source SummaryManager answers from, a scripted HTTP server or scripted local
 * models, and what reaches the caller through its handlers. The fixture signs a user in, builds
 * the manager on that session and lends it a hub and an event tracker whose records the tests
 * compare. Outcomes land in an Answer, in the recorder or in the server's request log. Server
 * replies are handled on other threads, so tests drain the main queue until a result shows; where
 * no request may be sent, they check at once that the answer is already there.
 */
#include <gtest/gtest.h>

#include "platform/UnicodeText.h"
#include "search/SummaryManager.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using test::ScriptedModels;
using test::ScriptedReply;

// What one answer handed out, gathered from the handlers.
struct Answer {
  // Guards the result fields, which the handlers may write from a reply thread. The flag done is
  // set after the text is stored, so a test that has seen it true can read completed or error
  // without the lock.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> partials;
  std::optional<std::string> completed;
  std::optional<std::string> error;
  std::atomic<bool> done{false};

  // The handlers keep a pointer to this Answer, so it has to outlive the question it was passed
  // to. goOn is what the partial handler returns on each call; false asks the manager to stop
  // after the piece just delivered.
  SummaryManager::Handlers handlers(bool goOn = true) {
    return {[this](std::optional<std::string> t) {
              std::lock_guard lock(mutex);
              // A completion without text is kept as an empty string, which leaves nullopt to mean
              // that the completion handler did not run.
              completed = t.value_or("");
              done = true;
            },
            [this](std::string e) {
              std::lock_guard lock(mutex);
              error = std::move(e);
              done = true;
            },
            [this, goOn](bool more, const std::string& text) {
              std::lock_guard lock(mutex);
              partials.emplace_back(more, text);
              return goOn;
            }};
  }
  // The reply handlers may wait for the main queue (a 403 ends the session there).
  bool wait() {
    return drainMainQueueUntil([this] { return done.load(); });
  }
};

class Recorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    std::lock_guard lock(mutex);
    // The pointer form of any_cast gives null for a payload of another type instead of throwing.
    // Such an event is recorded with "?" and so fails the comparison with the expected text.
    const auto* text = std::any_cast<std::string>(&payload);
    events.emplace_back(name, text ? *text : "?");
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

SearchResult hit(std::string excerpt, std::string link) {
  SearchResult r;
  r.id = Uuid::random();
  r.excerpt = std::move(excerpt);
  r.deeplink = std::move(link);
  return r;
}

class SummaryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the tests can use
    // service_ and manager_ without a null check.
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    service_->signIn();
    hub_.addObserver(recorder_, "missing_model");
    models_ = std::make_shared<ScriptedModels>(nullptr);
    manager_ = make();
  }

  std::unique_ptr<SummaryManager> make() {
    SummaryManager::Config config;
    config.userManager = service_->userManager.get();
    config.session = service_->session;
    config.hub = &hub_;
    config.clock = service_->clock;
    config.trackEvent = [this](std::string_view name, std::string_view text) {
      // A failed request is reported from the thread that handles the reply, not from the test's
      // thread, hence the lock around tracked_.
      std::lock_guard lock(eventsMutex_);
      tracked_.emplace_back(name, text);
    };
    // Short enough for the slow follow-up test to run into it quickly. That test brackets the wait
    // between 700 ms and 5 s, so a change here has to stay within those bounds.
    config.followupLimit = std::chrono::milliseconds(800);
    return std::make_unique<SummaryManager>(models_, config);
  }

  // A question with results and wider context, in a conversation with one earlier turn.
  SingleQuery question() const {
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "what is the budget?";
    q.searchResults = {hit("budget is 5", "https://x/1"), hit("budget again", "https://x/1"),
                       hit("costs", "https://x/2")};
    q.expandedContext =
        std::vector<SearchResult>{hit("ctx one", "https://x/1"), hit("ctx two", "https://x/2")};
    return q;
  }
  Conversation conversation() const {
    Conversation c;
    c.id = Uuid::random();
    SingleQuery earlier;
    earlier.id = Uuid::random();
    earlier.query = "who approved it?";
    earlier.searchResults = {hit("Ann approved", "https://x/3"), hit("on Monday", "https://x/3")};
    earlier.expandedContext = std::vector<SearchResult>{hit("wider", "https://x/4")};
    earlier.summary = SummaryResult{Uuid::random(), "Ann did.", {}};
    SingleQuery empty;  // found nothing, got no answer: no history for it
    empty.id = Uuid::random();
    empty.query = "anything else?";
    c.queries = {earlier, empty};
    return c;
  }

  Json clientDataJson() const { return service_->userManager->clientData()->toJson(); }

  // The manager's config holds raw pointers to the user manager and to hub_. Members are destroyed
  // in reverse order, so both must stay declared above manager_ to outlive it.
  std::unique_ptr<test::MakerService> service_;
  QuillfernNotificationCenter hub_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<ScriptedModels> models_;
  std::unique_ptr<SummaryManager> manager_;
  std::mutex eventsMutex_;
  std::vector<std::pair<std::string, std::string>> tracked_;
};

// Compares each request body as one parsed value, so an added, missing or renamed field fails the
// test as much as a wrong one.
TEST_F(SummaryManagerTest, BothEndpointsGetTheirExactBodies) {
  service_->server.script("/v1/llm",
                          ScriptedReply(200, R"({"response":"Server answer","extra":1})"));
  service_->server.script(
      "/v1/checkFollowupQuestion",
      ScriptedReply(200, R"({"is_follow_up":false,"rewritten_query":"budget 2024"})"));
  EXPECT_EQ(manager_->inferenceURL(), service_->server.baseURL() + "/v1/llm");

  Answer answer;
  manager_->summarize(question(), true, conversation(), answer.handlers());
  ASSERT_TRUE(answer.wait());
  EXPECT_EQ(answer.completed, "Server answer");
  // A server answer arrives whole through the completion handler; partial calls belong to local
  // answers.
  EXPECT_TRUE(answer.partials.empty());

  const auto sent = service_->server.requestsTo("/v1/llm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Every context excerpt is followed by a blank line, the last one too. The earlier turn becomes
  // two history entries: its excerpts, each closed by a newline and marked as not generated, then
  // its summary, marked as generated. The turn without results or summary adds nothing.
  const Json expected = {{"clientData", clientDataJson()},
                         {"query", "what is the budget?"},
                         {"context", "ctx one\n\nctx two\n\n"},
                         {"chatHistory",
                          {{{"query", "who approved it?"},
                            {"response", "Ann approved\non Monday\nwider\n"},
                            {"isLLMGenerated", false},
                            {"sources", {"https://x/3"}}},
                           {{"query", "who approved it?"},
                            {"response", "Ann did."},
                            {"isLLMGenerated", true},
                            {"sources", Json::array()}}}},
                         {"sources", {"https://x/1", "https://x/2"}},
                         {"responseValidationRequired", true}};
  EXPECT_EQ(Json::parse(sent[0].body), expected);

  // A verdict of "no follow-up" still hands back its rewritten question.
  const std::vector<PreviousLLMInteraction> history = {
      {LLMInteractionRoles::user, "who approved it?"},
      {LLMInteractionRoles::assistant, "Ann did."}};
  EXPECT_EQ(manager_->rewriteFollowupQuestion("and the budget?", history), "budget 2024");
  const auto check = service_->server.requestsTo("/v1/checkFollowupQuestion");
  ASSERT_EQ(check.size(), 1u);
  const Json expectedCheck = {{"clientData", clientDataJson()},
                              {"history",
                               {{{"role", "user"}, {"message", "who approved it?"}},
                                {{"role", "assistant"}, {"message", "Ann did."}}}},
                              {"question", "and the budget?"}};
  EXPECT_EQ(Json::parse(check[0].body), expectedCheck);
}

// An unset expanded context and an empty one are different cases. Unset falls back to the three
// search excerpts, including both that share a link; an empty list counts as given and yields an
// empty context.
TEST_F(SummaryManagerTest, ContextFallsBackToResultsAndEmptyExpandedContextStaysEmpty) {
  auto q = question();
  q.expandedContext.reset();
  EXPECT_EQ(SummaryManager::buildInferenceRequest(q, std::nullopt).context,
            "budget is 5\n\nbudget again\n\ncosts\n\n");
  q.expandedContext = std::vector<SearchResult>{};
  EXPECT_EQ(SummaryManager::buildInferenceRequest(q, std::nullopt).context, "");
}

TEST_F(SummaryManagerTest, ServerFailuresFallBackToAStreamedLocalAnswer) {
  const double hourAhead = service_->clock->now() + 3600;
  // Each row pairs a server reply with the start of the tracked failure text and the account state
  // expected afterwards. The two numeric-lock rows differ in the message alone: "soon" cannot be
  // read as a time and locks nothing, while a time one hour ahead locks the account.
  const struct {
    std::string name;
    ScriptedReply reply;
    std::string failure;
    bool locked, signedIn;
  } kCases[] = {
      {"500", ScriptedReply(500, "<html>oops</html>"), "Server error: Status code 500", false,
       true},
      {"bad JSON", ScriptedReply(200, R"({"answer":"x"})"), "Error parsing JSON: ", false, true},
      {"429 not a number", ScriptedReply(429, R"({"message":"soon"})"),
       "Server error: Status code 429", false, true},
      {"429",
       ScriptedReply(
           429, R"({"message":")" + std::to_string(static_cast<std::int64_t>(hourAhead)) + "\"}"),
       "Server error: Status code 429", true, true},
      {"403", ScriptedReply(403, R"({"message":"session expired"})"),
       "Server error: Status code 403", false, false},
  };
  // The 403 case has to stay last. It ends the session, and without a session summarize reports an
  // error instead of asking the server or the local model.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tracked_.clear();
    service_->userManager->setAccountLockExpiryTime(0);  // the previous case's lock
    drainMainQueue();
    service_->server.script("/v1/llm", c.reply);
    Answer answer;
    manager_->summarize(question(), true, std::nullopt, answer.handlers());
    ASSERT_TRUE(answer.wait());
    // The status is handled after the local answer, on the reply's thread.
    drainMainQueueUntil(
        [&] {
          return service_->userManager->isAccountLocked() == c.locked &&
                 service_->userManager->isLoggedIn() == c.signedIn;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(answer.completed, "Local answer.");
    // The notice is a partial of its own with more to come, then the local text follows as the
    // last one. The completed text holds the local answer without the notice.
    ASSERT_EQ(answer.partials.size(), 2u);
    EXPECT_EQ(answer.partials[0],
              (std::pair<bool, std::string>{true, std::string(SummaryManager::kFallbackNotice)}));
    EXPECT_EQ(answer.partials[1], (std::pair<bool, std::string>{false, "Local answer."}));
    ASSERT_EQ(tracked_.size(), 1u);
    EXPECT_EQ(tracked_[0].first, "remoteLLMFailure");
    EXPECT_TRUE(tracked_[0].second.starts_with(c.failure)) << tracked_[0].second;
    // The wait above ends quietly on a timeout, so a state that was never reached is reported by
    // these two checks.
    EXPECT_EQ(service_->userManager->isAccountLocked(), c.locked);
    EXPECT_EQ(service_->userManager->isLoggedIn(), c.signedIn);
  }
}

TEST_F(SummaryManagerTest, ALockedServerIsNotAskedUntilTheLockLapses) {
  // The replies are taken in order. If the locked question reached the server after all, it would
  // use up the 200 meant for the third question. The leading plus sign must not keep the number
  // from being read as a time.
  service_->server.script("/v1/llm", {ScriptedReply(429, R"({"message":"+1700003600"})"),
                                      ScriptedReply(200, R"({"response":"back"})")});
  Answer first;
  manager_->summarize(question(), true, std::nullopt, first.handlers());
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(drainMainQueueUntil([&] { return service_->userManager->isAccountLocked(); }));

  Answer locked;
  manager_->summarize(question(), true, std::nullopt, locked.handlers());
  ASSERT_TRUE(locked.done);  // written on this thread, without a request
  EXPECT_EQ(locked.completed, "Local answer.");
  ASSERT_EQ(locked.partials.size(), 1u);  // no fallback notice
  EXPECT_EQ(service_->server.requestsTo("/v1/llm").size(), 1u);

  // Brings the clock to the time named in the 429, so the next question goes to the server again.
  service_->clock->advance(3600);
  Answer after;
  manager_->summarize(question(), true, std::nullopt, after.handlers());
  ASSERT_TRUE(after.wait());
  EXPECT_EQ(after.completed, "back");
  drainMainQueue();
  // A lapsed lock is cleared back to 0, not merely ignored because its time has passed.
  EXPECT_EQ(service_->userManager->accountLockExpiryTime(), 0);
}

TEST_F(SummaryManagerTest, LocalAnswerOutcomes) {
  const struct {
    std::string name;
    std::vector<std::string> pieces;
    bool missing, busy, goOn;
    // An empty optional means that handler must not have run; each row sets exactly one of the
    // two. In "stopped early" the completion carries what was delivered before the stop, "One two
    // ", and no error is raised.
    std::optional<std::string> completed, error;
    std::vector<std::pair<bool, std::string>> partials;
    bool missingEvent;
  } kCases[] = {
      {"streamed",
       {"One ", "two ", "three."},
       false,
       false,
       true,
       "One two three.",
       {},
       {{true, "One two "}, {false, "three."}},
       false},
      {"single piece", {"Whole."}, false, false, true, "Whole.", {}, {}, false},
      {"stopped early",
       {"One ", "two ", "three."},
       false,
       false,
       false,
       "One two ",
       {},
       {{true, "One two "}},
       false},
      {"busy", {}, false, true, true, {}, "Bad response from llm local inference", {}, false},
      {"missing model", {}, true, false, true, {}, "Missing model, needs re-download", {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    recorder_->events.clear();
    models_->answerPieces = c.pieces;
    models_->missingChatModel = c.missing;
    models_->chatBusy = c.busy;
    Answer answer;
    manager_->localInference(SummaryManager::buildInferenceRequest(question(), std::nullopt),
                             answer.handlers(c.goOn));
    // No waiting here: localInference must have called its final handler by the time it returns.
    ASSERT_TRUE(answer.done);
    EXPECT_EQ(answer.completed, c.completed);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.partials, c.partials);
    if (c.missingEvent) {
      EXPECT_EQ(recorder_->events, (std::vector<std::pair<std::string, std::string>>{
                                       {"missing_model", "Llama-3.2-3B-Instruct.Q4_K_S.gguf"}}));
    } else {
      EXPECT_TRUE(recorder_->events.empty());
    }
  }
}

TEST_F(SummaryManagerTest, LocalPromptFillsTheTemplateOnce) {
  EXPECT_EQ(platform::graphemeCount(SummaryManager::kPromptPlaceholder), 334u);
  InferenceRequest request;
  request.query = "Budget?";
  // The context itself contains a placeholder. Were the placeholders replaced again after the
  // context went in, "Budget?" would turn up in the middle of the quoted text.
  request.context = "The plan quotes [QUESTION] literally. ";
  const auto prompt = manager_->localPrompt(request);
  EXPECT_TRUE(prompt.starts_with("<|begin_of_text|><|start_header_id|>system"));
  EXPECT_NE(prompt.find("Current date is "), std::string::npos);
  EXPECT_EQ(prompt.find("[DATE]"), std::string::npos);
  EXPECT_EQ(prompt.find("[TIME]"), std::string::npos);
  EXPECT_NE(
      prompt.find("Context:  The plan quotes [QUESTION] literally. \nQuery: Budget?<|eot_id|>"),
      std::string::npos)
      << prompt;

  // A context longer than the room is cut to it.
  request.context = std::string(10'000, 'x');
  // With U the usable size and P the prompt length including both placeholders, the context gets U
  // - P characters. Taking out 16 + 10 and adding the 7 of "Budget?" leaves U - 19 in total.
  const auto cut = manager_->localPrompt(request);
  // The room is what the prompt leaves of the usable size while it still holds both
  // placeholders (16 and 10 characters); the question then takes their place's remainder.
  EXPECT_EQ(static_cast<std::int64_t>(platform::graphemeCount(cut)),
            SummaryManager::kUsableContextSize - 16 - 10 + 7);
}

TEST_F(SummaryManagerTest, AFollowUpCheckSlowerThanTheLimitEndsCleanly) {
  service_->server.script(
      "/v1/checkFollowupQuestion",
      ScriptedReply(403, R"({"message":"late"})").after(std::chrono::seconds(20)));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(manager_->rewriteFollowupQuestion("and then?", {}), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound sits a little under the 800 ms limit and shows that the call did wait; the
  // upper one is far below the reply's 20 s delay.
  EXPECT_GE(waited, std::chrono::milliseconds(700));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // The manager may go at once; the late reply then lands on nothing of it.
  manager_.reset();
  // Lets the held 403 go out now. Its arrival has to be awaited, or the login check below would
  // pass before the reply could do any harm.
  service_->server.interruptDelays();
  ASSERT_TRUE(service_->server.waitForReplies(2, std::chrono::seconds(10)));  // verify + check
  drainMainQueue();
  EXPECT_TRUE(service_->userManager->isLoggedIn());
}

TEST_F(SummaryManagerTest, WithoutASessionNothingIsAsked) {
  // Signing out may need the main queue, which this thread drains in the meantime. The join comes
  // after the drain, since joining first could leave both threads waiting for each other.
  std::thread signOut([&] { service_->userManager->clearSession(); });
  ASSERT_TRUE(drainMainQueueUntil([&] { return !service_->userManager->isLoggedIn(); }));
  signOut.join();
  const auto before = service_->server.requests().size();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(manager_->rewriteFollowupQuestion("and then?", {}), std::nullopt);
  // Below the 800 ms follow-up limit, so the call gave up at once and did not sit out the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

  Answer answer;
  manager_->summarize(question(), true, std::nullopt, answer.handlers());
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(answer.error, "User not logged in");
  // Being signed out is an error for the caller, not a server failure: the local model must not
  // step in.
  EXPECT_TRUE(models_->prompts.empty());
  EXPECT_EQ(service_->server.requests().size(), before);
}

}  // namespace
}  // namespace quillfern
