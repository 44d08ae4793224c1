// The account hub and account addition over a real registry: the failure texts, which
// providers a request reaches, local additions that merge folders, the waits for sign-in
// answers and the routing of sign-in window redirects.
#include <gtest/gtest.h>

#include "core/EventPayloads.h"
#include "runtime/MainQueue.h"
#include "sync/AccountAdditionHelper.h"
#include "sync/AuthHandler.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

using test::CallLog;
using test::RecordingProvider;
using test::ScriptedPicker;

// A chooser that keeps its completions for the test to answer later.
class DeferredPicker : public FolderPicker {
 public:
  // Nothing is answered here, so a request stays open until the test calls the stored completion.
  // That allows two requests to be open at once.
  void chooseFolders(const FolderPickerRequest&, Completion done) override {
    pending.push_back(std::move(done));
  }
  std::vector<Completion> pending;
};

class AuthHandlerTest : public test::HubFixture {
 protected:
  // All providers of a test write to the one log, which makes the order of calls across providers
  // visible.
  std::shared_ptr<RecordingProvider> recording(const std::string& name) {
    return std::make_shared<RecordingProvider>(name, log, providerEnvironment());
  }
  std::shared_ptr<AuthHandler> hubWith(std::vector<std::shared_ptr<ProviderApi>> providers) {
    return AuthHandler::create(std::move(providers), store, llm, hubEnvironment());
  }
  // Uses the other form of create, which takes options with the folder picker in place of a
  // provider list.
  std::shared_ptr<AuthHandler> hubWithLocal(std::shared_ptr<FolderPicker> picker) {
    return AuthHandler::create(store, llm, hubEnvironment(), localOptions(std::move(picker)));
  }
  // Hands out plain pointers to fixture members, so a helper must not be used after the fixture is
  // gone.
  AccountAdditionHelper::Environment helperEnvironment() { return {&hub, &registry, &analytics}; }

  // Writes an account straight into the registry without any sign-in. The service code is what
  // later decides which provider a request goes to.
  void link(std::int64_t code, const std::string& name) {
    Service s;
    s.id = Uuid::random();
    s.serviceDisplayName = name;
    s.serviceCode = code;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(s); });
  }

  // Starts counting posts of an event and returns the counter's index in the list below. Posts
  // made earlier are not seen, so call it before the step under test. The payload type is fixed to
  // a 64-bit integer, and an event that carries anything else would leave the count at 0.
  std::int64_t posts(std::string_view event) {
    auto receiver = std::make_shared<QuillfernEventReceiver<std::int64_t>>(std::string(event));
    hub.addObserver(receiver, receiver->eventName());
    counters.push_back(receiver);
    return static_cast<std::int64_t>(counters.size() - 1);
  }

  // Runs work still queued while the fixture's members exist, since queued calls may refer to
  // them.
  void TearDown() override { drainMainQueue(); }

  CallLog log;
  std::vector<std::shared_ptr<QuillfernEventReceiver<std::int64_t>>> counters;
};

// In this table the provider name changes the text for one error only: invalid_account reads
// differently for Teams than for Microsoft. The last row shows the fallback, a fixed prefix
// followed by the error's own description.
TEST_F(AuthHandlerTest, FailureTextsByCaseAndProvider) {
  const struct {
    Error error;
    const char* provider;
    std::string text;
  } kCases[] = {
      {Error::network_error("timed out"), "Google", "Error connecting to service -  timed out"},
      {Error::decoding_error("bad key"), "Box", "Malformed response from service (bad key)"},
      {Error(Error::Code::code_not_found_in_redirect_URL), "Slack",
       "Error authenticating with service (no code in redirect URL)"},
      {Error(Error::Code::invalid_response), "Google", "Invalid response from service"},
      {Error(Error::Code::invalid_credential), "Box",
       "Authentication failure - incorrect password?"},
      {Error(Error::Code::insufficient_scopes), "Google",
       "Insufficient permissions granted. Unable to link account"},
      {Error(Error::Code::invalid_username), "Google",
       "Authentication failure - could not retrieve email address"},
      {Error(Error::Code::invalid_account), "Microsoft", "Account linking aborted by user"},
      {Error(Error::Code::invalid_account), "Teams",
       "Wrong account used to enable additional sources"},
      {Error(Error::Code::not_found), "Google",
       "Error linking service - " + std::string(Error(Error::Code::not_found).description())},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AuthHandler::authErrorMessage(c.error, c.provider), c.text) << c.text;
  }
}

TEST_F(AuthHandlerTest, RequestsReachOnlyTheProvidersOfLinkedAccountsInListOrder) {
  // The list order is Google, Dropbox, Slack. The accounts are linked below with Slack's code
  // first, so the expected order can come only from this list.
  auto auth = hubWith({recording("Google"), recording("Dropbox"), recording("Slack")});
  auth->crawlConfiguredProviders();
  EXPECT_TRUE(log.calls().empty()) << "no linked account, nothing crawled";

  link(3, "team");
  link(1, "ann@example.com");
  link(42, "from a newer build");
  // Code 1 reaches Google and 3 reaches Slack. Dropbox has no account and is left out, and 42
  // matches no provider, which costs one log line but does not stop the others.
  auth->crawlConfiguredProviders();
  EXPECT_EQ(log.calls(), (std::vector<std::string>{"Google:crawl", "Slack:crawl"}));
  const auto lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "logMessage:No configured provider for 42"), 1);

  log.clear();
  auth->pauseConfiguredProviders();
  auth->resumeConfiguredProviders();
  EXPECT_EQ(log.calls(), (std::vector<std::string>{"Google:pause", "Slack:pause", "Google:resume",
                                                   "Slack:resume"}));

  log.clear();
  const Uuid account = Uuid::random();
  // Code 2 goes to Dropbox although no account with that code is linked: unlinking is routed by
  // the code alone.
  auth->unlinkService(account, 2);
  // Removing a single source is wrapped in a pause and a resume of that provider, and the order of
  // the three calls is part of what is checked.
  auth->unlinkSource(account, 3, 1);
  auth->unlinkService(account, 99);  // no such service: nobody is asked
  EXPECT_EQ(log.calls(), (std::vector<std::string>{
                             "Dropbox:removeAccount:" + account.toString(), "Slack:pause",
                             "Slack:removeSource:" + account.toString() + ":1", "Slack:resume"}));
}

TEST_F(AuthHandlerTest, LocalAdditionsKeepOneAccountAndMergeTheirFolders) {
  auto picker = std::make_shared<ScriptedPicker>();
  auto auth = hubWithLocal(picker);
  const auto callbacks = posts("new_account_auth_callback");
  std::filesystem::create_directories(dir / "Notes");
  std::filesystem::create_directories(dir / "Papers");
  // canonical() needs an existing path, so the folders are created first. It resolves symbolic
  // links, which may occur in the temporary directory's own path, and the recorded folders are
  // compared in that form.
  const std::string notes = std::filesystem::canonical(dir / "Notes").string();
  const std::string papers = std::filesystem::canonical(dir / "Papers").string();

  std::vector<QuillfernAuthRequestResponse> outcomes;
  // Plays one whole addition: it sets the picker's answer, asks a new helper for service 0 and
  // drains the queue so that the outcome is there on return. The helper is new each time, so
  // whatever carries over between additions comes from the registry and the settings.
  auto add = [&](std::optional<std::vector<std::filesystem::path>> answer) {
    picker->answer = std::move(answer);
    auto helper = AccountAdditionHelper::create(
        auth, [&](const QuillfernAuthRequestResponse& r) { outcomes.push_back(r); },
        helperEnvironment());
    helper->addAccount(0, {});
    drainMainQueue();
  };
  add(std::vector<std::filesystem::path>{dir / "Notes"});
  // Grants Papers and, once more, Notes. The answer names just Papers, while the account ends with
  // Notes and Papers, each once.
  add(std::vector<std::filesystem::path>{dir / "Papers", dir / "Notes"});

  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].authStatus);
  EXPECT_EQ(outcomes[0].serviceCode, 0);
  // The local account has a fixed id, which is how a second addition finds the existing record and
  // extends it.
  EXPECT_EQ(outcomes[0].serviceID.toString(), kLocalAccountId);
  EXPECT_EQ(outcomes[1].userConfiguredSources, std::vector<std::string>{papers})
      << "only the newly granted folder";
  const auto services = registry.loadServices();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].idText(), kLocalAccountId);
  EXPECT_EQ(services[0].serviceDisplayName, "Local");
  EXPECT_EQ(services[0].userConfiguredSources, (std::vector<std::string>{notes, papers}));
  // The access paths in the settings must match the account's folders, with the same entries in
  // the same order.
  EXPECT_EQ(settings.getAccessPaths(), (std::vector<std::string>{notes, papers}));
  // One post for each of the two additions; this is read before the cancelled one below.
  EXPECT_EQ(counters[callbacks]->changeCount(), 2);
  EXPECT_EQ(picker->requests.at(0).message, LocalProvider::kPickerMessage);
  EXPECT_EQ(eventsNamed("newServiceAddition"), (std::vector<std::string>{"Local", "Local"}));

  // A cancelled choice answers with a failure without a message and records nothing.
  add(std::nullopt);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[2].authStatus);
  EXPECT_EQ(outcomes[2].diagnosticMessage, "");
  // Still the two folders from before: a cancelled choice must not empty the list.
  EXPECT_EQ(registry.loadServices().at(0).userConfiguredSources.size(), 2u);
}

TEST_F(AuthHandlerTest, AnUnknownServiceLinksNothingAndNeverAnswers) {
  auto auth = hubWith({recording("Google")});
  const auto inits = posts("new_account_addition_init");
  int answers = 0;
  auto helper = AccountAdditionHelper::create(
      auth, [&](const QuillfernAuthRequestResponse&) { ++answers; }, helperEnvironment());
  helper->addAccount(42, {1});
  drainMainQueue();
  // The attempt is still reported to analytics, under a fixed name because no provider supplies
  // one.
  EXPECT_EQ(eventsNamed("newServiceAddition"), std::vector<std::string>{"unknown"});
  // The start event goes out before it matters whether anyone serves the code, and it carries the
  // code as given.
  EXPECT_EQ(counters[inits]->changeCount(), 1);
  EXPECT_EQ(counters[inits]->payload(), 42);
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(log.calls().empty());

  // A success without a service code is logged, not recorded, and still handed on.
  helper->handleAuthResponse({Uuid::random(), -1, "x", true, {}, {}, "odd answer"});
  EXPECT_TRUE(registry.loadServices().empty());
  // The callback had not been used up by the addition that never answered, so this direct call is
  // its first.
  EXPECT_EQ(answers, 1);
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "debugMessage:odd answer"), lines.end());
}

TEST_F(AuthHandlerTest, ALateFailureDoesNotOverwriteASuccess) {
  auto google = recording("Google");
  std::vector<AuthorizationCompletion> completions;
  // Stores each completion instead of answering, so the test decides when and in which order the
  // answers arrive.
  google->onComplete = [&](const std::string&, AuthorizationCompletion done) {
    completions.push_back(std::move(done));
  };
  auto auth = hubWith({google});
  const auto callbacks = posts("new_account_auth_callback");
  std::vector<QuillfernAuthRequestResponse> outcomes;
  auto record = [&](const QuillfernAuthRequestResponse& r) { outcomes.push_back(r); };

  // A failure alone reaches the screen as code -1 with the table's text.
  auth->authorizeAccount(Uuid::random(), 1, {1}, record);
  // The redirect makes the provider ask for a completion, but nothing is answered yet. That is why
  // the callback event can be counted before there is an outcome.
  auth->handleAuthRedirect("com.example:/oauth?error=denied", "Google");
  EXPECT_EQ(counters[callbacks]->changeCount(), 1) << "posted before the outcome";
  ASSERT_EQ(completions.size(), 1u);
  completions[0](std::unexpected(Error(Error::Code::code_not_found_in_redirect_URL)));
  ASSERT_EQ(outcomes.size(), 1u);
  // A failure does not carry the service code that was asked for: the request was for 1 and the
  // answer says -1, with the user name and sources left empty.
  EXPECT_EQ(outcomes[0].serviceCode, -1);
  EXPECT_EQ(outcomes[0].serviceUsername, "");
  EXPECT_TRUE(outcomes[0].authorizedSources.empty());
  EXPECT_EQ(outcomes[0].diagnosticMessage,
            "Error authenticating with service (no code in redirect URL)");

  // Once the next addition succeeded, a failure arriving for it later is dropped.
  const Uuid account = Uuid::random();
  auth->authorizeAccount(account, 1, {1}, record);
  auth->handleAuthRedirect("com.example:/oauth?code=1", "Google");
  // The same redirect twice gives two completions for one addition, at indexes 1 and 2; index 0
  // belongs to the failure above.
  auth->handleAuthRedirect("com.example:/oauth?code=1", "Google");
  ASSERT_EQ(completions.size(), 3u);
  completions[1](QuillfernAuthRequestResponse{account, 1, "ann@example.com", true, {1}, {}, ""});
  // The success has already ended the wait, so this answer must not reach the callback. The total
  // stays at 2: one failure and one success.
  completions[2](std::unexpected(Error::network_error("reset")));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[1].authStatus);
}

TEST_F(AuthHandlerTest, OneWaitPerServiceAnswersOnce) {
  auto picker = std::make_shared<DeferredPicker>();
  auto auth = hubWithLocal(picker);
  std::filesystem::create_directories(dir / "A");
  int answers = 0;
  const auto local = *Uuid::parse(std::string(kLocalAccountId));
  auth->authorizeAccount(local, 0, {}, [&](const QuillfernAuthRequestResponse&) { ++answers; });
  // Both requests bring up a chooser, but they share the wait for service 0. The two callbacks
  // raise the same counter, so the test fixes the number of answers and not which callback gets
  // it.
  auth->authorizeAccount(local, 0, {}, [&](const QuillfernAuthRequestResponse&) { ++answers; });
  ASSERT_EQ(picker->pending.size(), 2u);
  // The first answer ends the wait, and the cancelled choice after it must not turn the success
  // into a failure.
  picker->pending[0](std::vector<std::filesystem::path>{dir / "A"});
  picker->pending[1](std::nullopt);
  drainMainQueue();
  EXPECT_EQ(answers, 1) << "the second chooser's answer finds no wait armed";
}

TEST_F(AuthHandlerTest, SignInWindowRedirectsRouteOnlyToTheirExactAddress) {
  auto box = recording("Box");
  auto auth = hubWith({box});
  // An address without a scheme is refused, and the list checked below shows that it leaves no
  // entry behind.
  EXPECT_FALSE(auth->addWebviewRoute({"app.example.com/box", "Box"}));
  EXPECT_TRUE(auth->addWebviewRoute({"https://app.example.com/box", "Box"}));
  EXPECT_EQ(auth->webviewRedirectPrefixes(),
            std::vector<std::string>{"https://app.example.com/box"});
  // Arms a fresh wait for service 6, which is Box, before every address. An empty result therefore
  // means that the address was refused and not that nobody was waiting. The log is cleared after
  // arming so that it holds only what the redirect caused.
  auto redirect = [&](const std::string& url) {
    auth->authorizeAccount(Uuid::random(), 6, {}, {});
    log.clear();
    postEvent<events::AuthWebviewRedirect>(hub, url);
    drainMainQueue();
    return log.calls();
  };
  EXPECT_TRUE(redirect("https://app.example.com.evil.test/box?code=1").empty());
  // This address begins with the registered text, so a plain prefix comparison would accept it.
  // The path must match in whole segments: /box/done passes and /boxes does not.
  EXPECT_TRUE(redirect("https://app.example.com/boxes?code=1").empty());
  EXPECT_TRUE(redirect("not an address").empty());
  EXPECT_EQ(redirect("https://app.example.com/box/done?code=2"),
            std::vector<std::string>{"Box:complete:https://app.example.com/box/done?code=2"});

  // Without a wait armed a redirect changes nothing.
  log.clear();
  // Posted directly, because the lambda above would arm a new wait first.
  postEvent<events::AuthWebviewRedirect>(hub, std::string("https://app.example.com/box?code=3"));
  drainMainQueue();
  EXPECT_TRUE(log.calls().empty());
}

}  // namespace
}  // namespace quillfern
