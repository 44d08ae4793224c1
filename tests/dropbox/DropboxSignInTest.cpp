// The Dropbox sign-in against the imitation Dropbox, with the browser played by the test and
// the tokens in the real keyring; the account's removal and the pause.
#include <gtest/gtest.h>

#include "connectors/dropbox/DropboxWiring.h"
#include "connectors/google/GoogleWiring.h"
#include "core/EventPayloads.h"
#include "runtime/UrlHelpers.h"
#include "tests/dropbox/DropboxFixture.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/RefusingSecretStore.h"

namespace quillfern::dropbox::test {
namespace {

using RefusingStore = quillfern::test::RefusingSecretStore;

// Collects the alert withdrawals it is sent, in order of arrival, for the pause test.
class ClearLog : public QuillfernObserver {
 public:
  void handleEvent(const std::string&, const std::any& payload) override {
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // so other events pass by unrecorded.
    if (const auto* clear = std::any_cast<AlertClear>(&payload)) clears.push_back(*clear);
  }
  std::vector<AlertClear> clears;
};

// Drives a sign-in from both ends. authorize starts it and the provider's openBrowser callback
// records the URL; playBrowser then calls the redirect address found in that URL, and answer runs
// the held main tasks until the hub's reply lands in answers. makeHub has to come before
// authorize, which uses authHub.
class DropboxSignInTest : public DropboxFixture {
 protected:
  // The hub is built from the provider and the provider is then attached to the hub, so each can
  // reach the other. A null chain keeps the fixture's own keyring.
  void makeHub(Keychain* chain = nullptr) {
    makeProvider(chain);
    auto env = hubEnvironment();
    env.toMain = mainThread.poster();
    authHub = AuthHandler::create({provider}, store, indexingModels(), env);
    provider->attach(authHub);
  }

  void authorize(const Uuid& id) {
    authHub->authorizeAccount(id, 2, {0}, mainThread.keeper(answers));
  }

  std::string lastOpened() {
    // The openBrowser callback appends to this list under the same mutex, so the value is copied
    // out while the lock is held.
    std::lock_guard lock(mutex);
    return opened.empty() ? std::string() : opened.back();
  }

  // The browser comes back to the receiver with these query items; returns the page text.
  std::string playBrowser(const std::string& query) {
    // The address comes from the URL given to the browser, so the test follows whatever port the
    // receiver is listening on.
    const std::string redirect = queryItemValue(lastOpened(), "redirect_uri");
    NetworkBuilder b;
    // Cuts the known path off the end to leave the scheme, host and port as the base URL; the path
    // is added again below with the query behind it.
    b.url = redirect.substr(
        0, redirect.size() - std::string_view(DropboxProvider::kRedirectPath).size());
    auto request = b.build().request(std::string(DropboxProvider::kRedirectPath) + "?" + query,
                                     RequestMethod::get);
    request.timeout = std::chrono::seconds(10);
    const auto reply = requestAndWait(request);
    // A failed request gives text that matches neither page, so the caller's comparison fails
    // instead of an empty reply being dereferenced.
    return reply.reply ? reply.reply->body : std::string("no answer");
  }
  // The default code holds characters with a meaning in a query. Encoded it is code%2B1%2F%3D; a
  // bare plus sign would be read as a space, and the later check on the exchanged code would fail.
  // The state is the one from the last opened URL, as the receiver expects.
  std::string validQuery(const std::string& code = "code+1/=") {
    return "code=" + percentEncode(code) + "&state=" + queryItemValue(lastOpened(), "state");
  }

  // Clear answers before a further sign-in in the same test, or an earlier reply could be taken
  // for the new one.
  std::optional<QuillfernAuthRequestResponse> answer() { return mainThread.runUntilFirst(answers); }

  std::shared_ptr<AuthHandler> authHub;
  std::vector<QuillfernAuthRequestResponse> answers;
};

// Follows one sign-in through the authorisation URL, the redirect, the token exchange, the account
// request and the keyring, then repeats it as another user to show that the first user's items
// stay untouched.
TEST_F(DropboxSignInTest, TheRoadFromBrowserToLinkedAccount) {
  makeHub();
  const Uuid id = Uuid::random();
  authorize(id);
  EXPECT_EQ(provider->idBeingAdded(), id);

  const auto url = lastOpened();
  ASSERT_TRUE(url.starts_with(dropbox.baseURL() + "/oauth2/authorize?client_id=abcdefghijklmno"))
      << url;
  EXPECT_EQ(queryItemValue(url, "response_type"), "code");
  EXPECT_EQ(queryItemValue(url, "token_access_type"), "offline");
  EXPECT_EQ(queryItemValue(url, "scope"),
            "files.metadata.read files.content.read account_info.read");
  EXPECT_EQ(queryItemValue(url, "code_challenge_method"), "S256");
  // An S256 challenge is a SHA-256 hash of 32 bytes in base64url without padding, which is 43
  // characters.
  EXPECT_EQ(queryItemValue(url, "code_challenge").size(), 43u);
  EXPECT_GE(queryItemValue(url, "state").size(), 43u);
  const auto redirect = queryItemValue(url, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;
  EXPECT_TRUE(redirect.ends_with(DropboxProvider::kRedirectPath));

  EXPECT_EQ(playBrowser(validQuery()), LoopbackRedirectReceiver::kPageText);
  auto got = answer();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->authStatus) << got->diagnosticMessage;
  EXPECT_EQ(got->serviceID, id);
  EXPECT_EQ(got->serviceCode, 2);
  EXPECT_EQ(got->serviceUsername, "ann@example.com");
  // A finished sign-in clears the identifier that authorize set; the failed ones below leave it in
  // place.
  EXPECT_FALSE(provider->idBeingAdded());

  const auto exchanges = dropbox.server.requestsTo("/oauth2/token");
  ASSERT_EQ(exchanges.size(), 1u);
  httplib::Params form;
  // This parser sits in the library's detail namespace, which is not public interface, so a
  // library upgrade may change it.
  httplib::detail::parse_query_text(exchanges[0].body, form);
  const auto field = [&form](const std::string& key) {
    auto it = form.find(key);
    // The marker keeps an absent field apart from an empty one, which the client_secret check
    // below relies on.
    return it == form.end() ? std::string("<missing>") : it->second;
  };
  EXPECT_EQ(field("code"), "code+1/=");
  EXPECT_EQ(field("grant_type"), "authorization_code");
  EXPECT_EQ(field("client_id"), "abcdefghijklmno");
  // OAuth requires the exchange to repeat the redirect address of the authorisation request
  // exactly.
  EXPECT_EQ(field("redirect_uri"), redirect);
  EXPECT_EQ(field("client_secret"), "<missing>");
  // Hashing the verifier that was sent must give the challenge from the URL, which ties the
  // exchange to this sign-in.
  EXPECT_EQ(pkceChallengeS256(field("code_verifier")), queryItemValue(url, "code_challenge"));
  const auto info = dropbox.server.requestsTo("/2/users/get_current_account");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].header("Authorization"), "Bearer access-1");

  // The account names its Dropbox user; the user's item holds the tokens.
  EXPECT_EQ(tokenText(id.toString()), "dbid:AAAnn");
  auto tokens = DropboxTokens::load(*keychain, "dbid:AAAnn");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->accessToken, "access-1");
  EXPECT_EQ(tokens->refreshToken, "refresh-1");

  // A second account signs in as another user and gets items of its own.
  answers.clear();
  // The imitation answers with these values from here on, so they must change before the second
  // sign-in begins.
  dropbox.userID = "dbid:BBBob";
  dropbox.email = "bob@example.com";
  const Uuid second = Uuid::random();
  authorize(second);
  EXPECT_NE(queryItemValue(lastOpened(), "state"), queryItemValue(url, "state"));
  playBrowser(validQuery("other"));
  got = answer();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->serviceID, second);
  EXPECT_EQ(got->serviceUsername, "bob@example.com");
  EXPECT_EQ(tokenText(second.toString()), "dbid:BBBob");
  EXPECT_EQ(tokenText(id.toString()), "dbid:AAAnn");
  EXPECT_TRUE(DropboxTokens::load(*keychain, "dbid:AAAnn"));
  EXPECT_TRUE(DropboxTokens::load(*keychain, "dbid:BBBob"));
  for (const auto& line : logLines()) EXPECT_EQ(line.find("refresh-1"), std::string::npos);
}

// Each case builds its own provider and hub. The failure shows only as a log line: no answer
// arrives, no account request is made, nothing is saved for the identifier, and it remains the one
// being added.
TEST_F(DropboxSignInTest, FailedSignInsReachNoProvider) {
  const struct {
    const char* name;
    std::string query;  // "" : the receiver times out
    std::optional<quillfern::test::ScriptedReply> token;
    const char* logged;
    const char* page = LoopbackRedirectReceiver::kPageText;  // what the browser is shown
  } kCases[] = {
      {"refused by the user", "error=access_denied&state={state}", {}, "invalid_credential"},
      // Turned away by the receiver, which waits on for the real answer until its time-out.
      {"wrong state", "code=c&state=forged", {}, "network_error",
       LoopbackRedirectReceiver::kRefusedText},
      {"no code", "state={state}", {}, "code_not_found_in_redirect_URL"},
      {"time-out", "", {}, "network_error"},
      {"exchange refused", "code=c&state={state}",
       quillfern::test::ScriptedReply(400, R"({"error": "invalid_grant"})"), "decoding_error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    // With no browser call the receiver has to run out its time, so the limit is cut to 150 ms.
    // The forged state is also waited out, but gets 2 s so that the refused page can be fetched
    // first.
    if (c.query.empty()) o.configuration->signInTimeout = std::chrono::milliseconds(150);
    if (c.page != LoopbackRedirectReceiver::kPageText)
      o.configuration->signInTimeout = std::chrono::seconds(2);
    provider = std::make_shared<DropboxProvider>(store, nullptr, std::move(o));
    AuthHandler::Environment env;
    env.hub = &hub;
    env.registry = &registry;
    env.analytics = &analytics;
    env.contentKey = ContentKey::none();
    env.toMain = mainThread.poster();
    authHub = AuthHandler::create({provider}, store, nullptr, env);
    provider->attach(authHub);
    if (c.token) {
      dropbox.server.script("/oauth2/token", *c.token);
    }
    // Counted before the sign-in starts, so that lines logged by earlier cases cannot satisfy the
    // wait below.
    const auto before = logLines().size();
    const Uuid id = Uuid::random();
    authorize(id);
    if (!c.query.empty()) {
      std::string query = c.query;
      // The placeholder is 7 characters long. In "code=c&state={state}" it starts at 13 and gives
      // way to the real state, while "state=forged" has no placeholder and is sent as it stands.
      if (auto at = query.find("{state}"); at != std::string::npos)
        query.replace(at, 7, queryItemValue(lastOpened(), "state"));
      EXPECT_EQ(playBrowser(query), c.page);
    }
    ASSERT_TRUE(quillfern::test::eventually([&] { return logLines().size() > before; }));
    EXPECT_NE(logLines().back().find(c.logged), std::string::npos) << logLines().back();
    // Main tasks still queued could hold an answer, so they run first; otherwise an empty list
    // would prove nothing.
    mainThread.drain();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(provider->idBeingAdded(), id);
    EXPECT_EQ(tokenText(id.toString()), "<none>");
    EXPECT_TRUE(dropbox.server.requestsTo("/2/users/get_current_account").empty());
    provider.reset();
    authHub.reset();
  }
}

// Here the browser step succeeds and a later one fails, so unlike in the cases above the hub does
// answer, with a false status, service code -1 and the error's description.
TEST_F(DropboxSignInTest, CompletionFailuresAreReported) {
  Keychain refusing(std::make_shared<RefusingStore>(), settings, "QuillfernDropboxRefusing");
  const struct {
    const char* name;
    std::string email;
    bool refuse;
    Error::Code expected;
  } kCases[] = {
      {"no e-mail address", "", false, Error::Code::not_found},
      {"refusing secret store", "ann@example.com", true, Error::Code::failed_to_store},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    dropbox.email = c.email;
    makeHub(c.refuse ? &refusing : nullptr);
    const Uuid id = Uuid::random();
    authorize(id);
    playBrowser(validQuery());
    auto got = answer();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->authStatus);
    EXPECT_EQ(got->serviceCode, -1);
    EXPECT_EQ(got->diagnosticMessage, Error(c.expected).description());
  }

  // Without a linking under way an identifier is ignored: no completion.
  makeProvider();
  bool called = false;
  provider->completeSDKAuthorization("dbid:AAAnn", [&](AuthorizationResult) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(DropboxSignInTest, ThePauseAlertLastsTwoMinutesAndARemovalKeepsAPause) {
  makeProvider();
  provider->pauseCrawling();
  provider->pauseCrawling();
  auto paused = alertLog->of(AlertType::wip);
  // The second pause call must add no alert of its own.
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].alertText, "Service paused");
  EXPECT_EQ(paused[0].originService, "Dropbox");
  EXPECT_EQ(paused[0].expires, 120);

  // A removal while paused keeps the pause and withdraws nothing.
  auto receiver = std::make_shared<ClearLog>();
  auto& clears = receiver->clears;
  hub.addObserver(receiver, "clear_alerts");
  // No account was linked in this test, so the removal also has to cope with an identifier that
  // the registry does not hold.
  provider->removeAccount(*Uuid::parse(kAccount));
  EXPECT_TRUE(provider->isPaused());
  EXPECT_TRUE(clears.empty());
  provider->resumeCrawling();
  EXPECT_FALSE(provider->isPaused());
  // Only the resume that ends the pause withdraws the alert; the second one finds nothing paused
  // and sends nothing.
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].originService, "Dropbox");
  provider->resumeCrawling();
  EXPECT_EQ(clears.size(), 1u);
}

TEST_F(DropboxSignInTest, TheHubHoldsDropboxSecond) {
  quillfern::test::CallLog calls;
  AuthHandler::Environment env;
  env.hub = &hub;
  env.registry = &registry;
  env.analytics = &analytics;
  env.contentKey = ContentKey::none();
  env.remoteProviders.push_back(std::make_shared<quillfern::test::RecordingProvider>(
      "Microsoft", calls, providerEnvironment()));
  auto o = options();
  // This has to happen before env is moved into the hub below. Dropbox is added after Microsoft
  // yet is expected ahead of it, so the result does not follow the order of adding.
  auto made = addDropboxProvider(store, nullptr, env, std::move(o));
  google::GoogleProvider::Options g;
  g.environment = providerEnvironment();
  auto hubWithGoogle =
      google::makeHubWithGoogle(store, nullptr, std::move(env), localOptions(), std::move(g));
  std::vector<std::string> names;
  for (const auto& p : hubWithGoogle.hub->providerAPIs()) names.push_back(p->providerName());
  EXPECT_EQ(names, (std::vector<std::string>{"Google", "Dropbox", "Microsoft", "Local"}));
  // The hub must hold the same instance that was returned when Dropbox was added, not another one.
  EXPECT_EQ(hubWithGoogle.hub->provider("Dropbox"), made);
}

}  // namespace
}  // namespace quillfern::dropbox::test
