// The Google sign-in against imitation authorization, token and user-information endpoints on
// 127.0.0.1, with the browser played by the test and the refresh token in the real keyring.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "connectors/google/GoogleProvider.h"
#include "connectors/google/GoogleUtils.h"
#include "platform/LibsecretStore.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/UrlHelpers.h"
#include "tests/fixtures/HeldMainTasks.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/RefusingSecretStore.h"
#include "tests/sync/HubFixture.h"

namespace quillfern::google {
namespace {

using test::RecordingHttpServer;
using test::ScriptedReply;

constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345";
constexpr const char* kSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
// Both tokens carry the word SECRET so that the tests can search the settings file and the log for
// it; a leak of either one shows up as a match.
constexpr const char* kRefresh = "1//refresh-SECRET-token";
constexpr const char* kAccess = "ya29.access-SECRET-token";

// Covers each source id the tests link, so a token reply with this scope never fails for lack of a
// grant.
std::string allScopes() { return GoogleUtils::scopeString({0, 1, 2, 3}); }

// With withRefresh false the key is absent from the reply, not present and empty.
std::string tokenBody(const std::string& scope, bool withRefresh = true) {
  Json body = {
      {"access_token", kAccess}, {"expires_in", 3599}, {"scope", scope}, {"token_type", "Bearer"}};
  if (withRefresh) body["refresh_token"] = kRefresh;
  return body.dump();
}

std::string userinfoBody(const std::string& email) {
  return Json{{"id", "1"}, {"email", email}, {"verified_email", true}}.dump();
}

using RefusingStore = quillfern::test::RefusingSecretStore;

// Process id and random number keep two runs on the same keyring from reading or deleting each
// other's tokens.
std::string uniqueService() {
  std::random_device rd;
  return "QuillfernGoogleTest-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

class GoogleSignInTest : public test::HubFixture {
 protected:
  // The skip returns before the keychain is built, and gtest still calls TearDown after a skipped
  // SetUp, which is why TearDown tests the pointer first.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    }
    keychain = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings,
        uniqueService());
    // These are the replies of a sign-in that succeeds. A test that needs another outcome scripts
    // the same path again before it starts its sign-in.
    server.script(GoogleProvider::kTokenPath, ScriptedReply(200, tokenBody(allScopes())));
    server.script(GoogleProvider::kUserinfoPath,
                  ScriptedReply(200, userinfoBody("ann@example.com")));
  }
  void TearDown() override {
    if (keychain) keychain->deleteKeychainItems();
  }

  // A given apiHost leaves authEndpoint on the test server, so a sign-in can still produce its
  // browser address while the API host is out of reach.
  GoogleConfiguration configuration(std::string apiHost = {}) {
    GoogleConfiguration c;
    c.clientId = kClientId;
    c.clientSecret = kSecret;
    c.authEndpoint = server.baseURL();
    c.apiHost = apiHost.empty() ? server.baseURL() : apiHost;
    // Longer than the 30 seconds completeDirectly waits, so that a sign-in does not time out under
    // a test still waiting for it. The time-out test sets its own short value.
    c.signInTimeout = std::chrono::seconds(60);
    return c;
  }

  // Without a chain the provider gets the fixture's keychain. The options hold plain pointers to
  // the registry, the analytics and the keychain, so these have to outlive the provider.
  std::shared_ptr<GoogleProvider> makeProvider(GoogleConfiguration c, Keychain* chain = nullptr) {
    GoogleProvider::Options options;
    options.environment = providerEnvironment();
    options.registry = &registry;
    options.analytics = &analytics;
    options.keychain = chain ? chain : keychain.get();
    options.configuration = std::move(c);
    // Records the address instead of opening anything, and lastOpened then hands it to the test.
    // The result is read at call time, so a test can set browserOpens to false after the provider
    // was made.
    options.openBrowser = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return browserOpens;
    };
    options.toMain = mainThread.poster();
    return std::make_shared<GoogleProvider>(nullptr, nullptr, std::move(options));
  }

  // The hub is created from the provider and the provider then needs the hub, so attach can only
  // come after create. Both post to the same held queue, whose tasks run when the test calls
  // runUntilAnswer.
  void makeHub(std::shared_ptr<GoogleProvider> provider) {
    auto env = hubEnvironment();
    env.toMain = mainThread.poster();
    authHub = AuthHandler::create({provider}, store, llm, env);
    provider->attach(authHub);
  }

  // Runs the main queue until a sign-in outcome reached the hub's caller.
  std::optional<QuillfernAuthRequestResponse> runUntilAnswer() {
    return mainThread.runUntilFirst(answers);
  }

  // The outcome does not come back from this call: keeper puts it into `answers`, where
  // runUntilAnswer finds it.
  void authorize(const Uuid& id, std::vector<std::int64_t> sources) {
    authHub->authorizeAccount(id, 1, sources, mainThread.keeper(answers));
  }

  std::string lastOpened() {
    std::lock_guard lock(mutex);
    return opened.empty() ? std::string() : opened.back();
  }

  // The browser comes back to the receiver with these query items; returns the page text.
  std::string playBrowser(const std::string& query) {
    // Each sign-in has its own port, so the receiver's address has to be read from the URL last
    // opened; a sign-in must have been started before this is called.
    const auto redirect = queryItemValue(lastOpened(), "redirect_uri");
    auto parts = urlPathAndQuery(redirect);
    const auto port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get(*parts + "?" + query);
    return res ? res->body : std::string("no answer");
  }

  // Puts an account into the registry as if it had been linked earlier. The name is what a later
  // sign-in's e-mail address is held against.
  void registerAccount(const Uuid& id, const std::string& name) {
    Service service;
    service.id = id;
    service.serviceDisplayName = name;
    service.serviceCode = 1;
    registry.editServices(
        [&](std::vector<Service>& list) { list = mergeService(list, service, true); });
  }

  // Signs in through the provider alone and returns what its completion got.
  std::expected<QuillfernAuthRequestResponse, Error> completeDirectly(GoogleProvider& provider,
                                                                      const std::string& url) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<AuthorizationResult> got;
    provider.completeAuthorization(url, [&](AuthorizationResult r) {
      // Notifying with the lock held keeps the waiter from returning, and so from destroying cv,
      // before notify_all is done.
      std::lock_guard lock(m);
      got = std::move(r);
      cv.notify_all();
    });
    // The predicate also covers a completion that ran before the wait began: `got` is then already
    // set and the wait ends at once. A completion that never comes gives network_error, a code no
    // test here expects, so it cannot pass for the failure under test.
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); })) {
      return std::unexpected(Error::network_error("no completion"));
    }
    return *got;
  }

  // Builds the redirect from the address last opened, so it must be called after addAccount and
  // before the next sign-in starts. An empty state stands for the genuine one from that address;
  // any other text is sent as given, which is how a forged state gets in.
  std::string redirectFor(const std::string& code, std::string state = {}) {
    const auto opened = lastOpened();
    if (state.empty()) state = queryItemValue(opened, "state");
    return queryItemValue(opened, "redirect_uri") + "?code=" + percentEncode(code) +
           "&state=" + state + "&scope=x";
  }

  std::unique_ptr<Keychain> keychain;
  RecordingHttpServer server;
  // Members are destroyed in reverse order, so the hub, which shares ownership of its provider,
  // goes before the server and the keychain that the provider uses.
  std::shared_ptr<AuthHandler> authHub;
  // Has to be declared before the two references below, which are bound to its members during
  // construction.
  quillfern::test::HeldMainTasks mainThread;
  std::mutex& mutex = mainThread.mutex;  // also guards `opened` and `answers`
  std::condition_variable& changed = mainThread.changed;
  std::vector<std::string> opened;
  std::vector<QuillfernAuthRequestResponse> answers;
  bool browserOpens = true;
};

// No redirect is played here: the address is complete and recorded by the time addAccount returns,
// so the test reads it straight away.
TEST_F(GoogleSignInTest, AuthorizationAddressKeepsItsFormAndCarriesTheProof) {
  auto provider = makeProvider(configuration());
  provider->addAccount(Uuid::random(), {0, 3});
  const auto url = lastOpened();
  const std::string head =
      server.baseURL() + "/o/oauth2/auth?client_id=" + kClientId + "&response_type=code&scope=";
  ASSERT_TRUE(url.starts_with(head)) << url;
  std::string scope = GoogleUtils::scopeString({0, 3});
  // Ends because each replacement removes one space and "%20" brings in none.
  for (auto at = scope.find(' '); at != std::string::npos; at = scope.find(' ')) {
    scope.replace(at, 1, "%20");
  }
  const auto redirect = queryItemValue(url, "redirect_uri");
  // queryItemValue gives decoded text, as the scope check below shows, so a match here means that
  // redirect_uri stands in the address with its colons and slashes unescaped. The order of the
  // parameters is fixed by this check too.
  EXPECT_TRUE(
      url.starts_with(head + scope + "&redirect_uri=" + redirect + "&access_type=offline&state="));
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;
  EXPECT_TRUE(redirect.ends_with("/oauth2redirect/google"));
  EXPECT_EQ(queryItemValue(url, "scope"), GoogleUtils::scopeString({0, 3}));
  const auto state = queryItemValue(url, "state");
  EXPECT_GE(state.size(), 43u);
  EXPECT_EQ(queryItemValue(url, "code_challenge_method"), "S256");
  // An S256 challenge is a SHA-256 digest of 32 bytes; its 256 bits at 6 bits a character take 43
  // base64url characters without padding.
  EXPECT_EQ(queryItemValue(url, "code_challenge").size(), 43u);
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));

  // A second sign-in gets a fresh state and port.
  provider->addAccount(Uuid::random(), {0});
  EXPECT_NE(queryItemValue(lastOpened(), "state"), state);
  EXPECT_NE(queryItemValue(lastOpened(), "redirect_uri"), redirect);
}

// Goes the whole way through the hub: authorize makes the provider open an address, playBrowser
// calls the loopback receiver, and the token, user-information and keyring steps have to succeed
// before the answer appears.
TEST_F(GoogleSignInTest, TheRoadFromBrowserToLinkedAccount) {
  auto provider = makeProvider(configuration());
  makeHub(provider);
  ASSERT_EQ(authHub->providerAPIs().front()->providerName(), "Google");
  const Uuid id = Uuid::random();
  // Presentations withheld: Documents cannot be crawled.
  std::string granted = GoogleUtils::scopeString({1, 3});
  granted += " " + GoogleUtils::documentsScope() + " " + GoogleUtils::spreadsheetsScope();
  server.script(GoogleProvider::kTokenPath, ScriptedReply(200, tokenBody(granted)));
  authorize(id, {1, 2});

  // Slash, plus and equals signs have meanings of their own in a query or form; a bare plus, for
  // one, reads as a space. The field check below shows that the code survives being decoded from
  // the redirect and encoded again into the form.
  const std::string code = "4/0Ab+cd/ef==";
  EXPECT_EQ(playBrowser("code=" + percentEncode(code) +
                        "&state=" + queryItemValue(lastOpened(), "state") + "&scope=x"),
            LoopbackRedirectReceiver::kPageText);
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->authStatus) << answer->diagnosticMessage;
  EXPECT_EQ(answer->serviceID, id);
  EXPECT_EQ(answer->serviceCode, 1);
  EXPECT_EQ(answer->serviceUsername, "ann@example.com");
  // The answer lists what the grant covers, not what was asked for. Sources 1 and 2 were
  // requested; 2 drops out without the presentations scope, and 3 is in because its scopes were
  // granted.
  EXPECT_EQ(answer->authorizedSources, (std::vector<std::int64_t>{1, 3}));

  auto exchanges = server.requestsTo(GoogleProvider::kTokenPath);
  ASSERT_EQ(exchanges.size(), 1u);
  const auto& body = exchanges[0].body;
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  httplib::Params form;
  httplib::detail::parse_query_text(body, form);
  auto field = [&form](const std::string& key) {
    auto it = form.find(key);
    // The marker keeps an absent field apart from one that was sent empty.
    return it == form.end() ? std::string("<missing>") : it->second;
  };
  EXPECT_EQ(field("code"), code);
  EXPECT_EQ(field("grant_type"), "authorization_code");
  EXPECT_EQ(field("client_id"), kClientId);
  EXPECT_EQ(field("client_secret"), kSecret);
  EXPECT_EQ(field("redirect_uri"), queryItemValue(lastOpened(), "redirect_uri"));
  // The check an authorization server makes for PKCE: hashing the verifier from the token request
  // must give the challenge sent in the browser address.
  EXPECT_EQ(pkceChallengeS256(field("code_verifier")),
            queryItemValue(lastOpened(), "code_challenge"));

  auto info = server.requestsTo(GoogleProvider::kUserinfoPath);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].header("Authorization"), std::string("Bearer ") + kAccess);

  auto stored = keychain->loadToken(id.toString());
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), kRefresh);

  std::ifstream file(settings.file());
  std::stringstream text;
  text << file.rdbuf();
  // The refresh token belongs in the keyring alone, so neither it nor the access token may turn up
  // in the settings file or, below, in the log.
  EXPECT_EQ(text.str().find("SECRET"), std::string::npos);
  for (const auto& line : logLines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(GoogleSignInTest, FailuresReachTheCompletionAsErrors) {
  const Uuid known = Uuid::random();
  registerAccount(known, "ann@example.com");
  const Uuid nameless = Uuid::random();
  registerAccount(nameless, "");
  Keychain refusing(std::make_shared<RefusingStore>(), settings, uniqueService());
  // The known account's own token, which only a sign-in as that same user may replace.
  constexpr const char* kEarlier = "1//ann-earlier";
  // Differs from kRefresh, so the loop can tell a token that was kept from one that was replaced.
  keychain->saveToken(std::string_view(kEarlier), known.toString());
  const auto storedToken = [&](const Uuid& id) {
    auto stored = keychain->loadToken(id.toString());
    return stored ? std::string(stored->begin(), stored->end()) : std::string("<none>");
  };

  // An absent reply means the good default one. The fields are filled by position, so a row that
  // sets one of the flags has to spell out the account and the flags before it.
  struct Row {
    const char* name;
    std::optional<ScriptedReply> token;
    std::optional<ScriptedReply> userinfo;
    std::optional<Error::Code> expected;  // absent: success
    Uuid account = Uuid::random();
    bool refusedApi = false;
    bool refusingStore = false;
    bool wrongState = false;
  };
  std::vector<Row> rows;
  rows.push_back({"invalid_grant",
                  ScriptedReply(400, R"({"error":"invalid_grant"})"),
                  {},
                  Error::Code::decoding_error});
  rows.push_back({"html 500",
                  ScriptedReply(500, "<html>oops</html>").type("text/html"),
                  {},
                  Error::Code::decoding_error});
  // The API host becomes port 1 on the loopback address, where no server is expected, so the
  // connection itself fails; this too is reported as decoding_error.
  rows.push_back({"refused", {}, {}, Error::Code::decoding_error, Uuid::random(), true});
  // scopeString of no sources still holds the e-mail scope, so this grant is well formed but
  // covers no source.
  rows.push_back({"missing scopes",
                  ScriptedReply(200, tokenBody(GoogleUtils::scopeString({}))),
                  {},
                  Error::Code::insufficient_scopes});
  rows.push_back(
      {"refusing store", {}, {}, Error::Code::failed_to_store, Uuid::random(), false, true});
  rows.push_back({"another account",
                  {},
                  ScriptedReply(200, userinfoBody("bob@example.com")),
                  Error::Code::invalid_account,
                  known});
  // Has to stay after "another account": its success replaces kEarlier, which that row expects to
  // find untouched.
  rows.push_back({"same account", {}, {}, std::nullopt, known});
  rows.push_back({"empty display name",
                  {},
                  ScriptedReply(200, userinfoBody("bob@example.com")),
                  std::nullopt,
                  nameless});
  rows.push_back({"no refresh token",
                  ScriptedReply(200, tokenBody(allScopes(), false)),
                  {},
                  Error::Code::invalid_response});
  rows.push_back(
      {"userinfo not json", {}, ScriptedReply(502, "bad gateway"), Error::Code::decoding_error});
  rows.push_back({"wrong state",
                  {},
                  {},
                  Error::Code::code_not_found_in_redirect_URL,
                  Uuid::random(),
                  false,
                  false,
                  true});

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both paths are scripted anew for each row, so that one row's special reply does not reach
    // the next.
    server.script(GoogleProvider::kTokenPath,
                  row.token ? *row.token : ScriptedReply(200, tokenBody(allScopes())));
    server.script(
        GoogleProvider::kUserinfoPath,
        row.userinfo ? *row.userinfo : ScriptedReply(200, userinfoBody("ann@example.com")));
    // The server keeps its requests across rows, so the wrong-state row compares counts instead of
    // expecting none.
    const auto before = server.requestsTo(GoogleProvider::kTokenPath).size();
    auto provider = makeProvider(configuration(row.refusedApi ? "http://127.0.0.1:1" : ""),
                                 row.refusingStore ? &refusing : nullptr);
    // Must come before redirectFor, which reads the address this call opens.
    provider->addAccount(row.account, {0});
    auto result = completeDirectly(
        *provider, redirectFor("c/1+2", row.wrongState ? std::string("forged") : std::string()));
    if (row.expected) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code(), *row.expected) << result.error().description();
    } else {
      ASSERT_TRUE(result) << result.error().description();
      EXPECT_EQ(result->serviceID, row.account);
    }
    // The state is checked before the code is used: a forged one must not cause a token request.
    if (row.wrongState) {
      EXPECT_EQ(server.requestsTo(GoogleProvider::kTokenPath).size(), before);
    }
    // A refused re-link leaves the account crawling its own user's data; a failed sign-in
    // stores nothing; a good one stores the new token.
    if (row.account == known) {
      EXPECT_EQ(storedToken(known), row.expected ? kEarlier : kRefresh);
    } else if (row.account != nameless && !row.refusingStore) {
      // storedToken reads the fixture's keychain, which the refusing row does not use, so that row
      // is left out.
      EXPECT_EQ(storedToken(row.account), row.expected ? "<none>" : kRefresh);
    }
  }
  for (const auto& line : logLines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(GoogleSignInTest, RedirectsWithoutTheirSignInAreRefused) {
  auto provider = makeProvider(configuration());
  // With no sign-in under way the result is invalid_response, unlike the stale redirect below,
  // which meets a newer sign-in and fails on its state.
  auto none = completeDirectly(*provider, "http://127.0.0.1:1/oauth2redirect/google?code=x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), Error::Code::invalid_response);

  // A second sign-in ends the first: the first one's address no longer counts.
  provider->addAccount(Uuid::random(), {0});
  // Taken before the second addAccount, since redirectFor reads only the latest address.
  const auto first = redirectFor("c");
  provider->addAccount(Uuid::random(), {0});
  auto stale = completeDirectly(*provider, first);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), Error::Code::code_not_found_in_redirect_URL);
  EXPECT_TRUE(server.requestsTo(GoogleProvider::kTokenPath).empty());

  // An undecodable token reply is logged by kind and place, never by its values.
  server.script(GoogleProvider::kTokenPath,
                ScriptedReply(200, R"({"access_token":"ya29.SECRET","scope":5})"));
  // The scripted scope is a number where text is needed, so decoding fails on a reply that does
  // contain an access token.
  provider->addAccount(Uuid::random(), {0});
  auto bad = completeDirectly(*provider, redirectFor("c"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), Error::Code::decoding_error);
  EXPECT_EQ(bad.error().underlying().find("SECRET"), std::string::npos);
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Error processing google token "), std::string::npos);
  EXPECT_EQ(lines.back().find("SECRET"), std::string::npos);
}

TEST_F(GoogleSignInTest, TimeOutAndABrowserThatWillNotOpenFailTheSignIn) {
  auto c = configuration();
  // Nobody plays the browser in this test, so the first sign-in can only end by this limit.
  c.signInTimeout = std::chrono::milliseconds(200);
  auto provider = makeProvider(c);
  makeHub(provider);
  authorize(Uuid::random(), {0});
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->authStatus);
  EXPECT_TRUE(answer->diagnosticMessage.starts_with("Error connecting to service"))
      << answer->diagnosticMessage;

  // runUntilAnswer returns the first entry, so the time-out's answer would otherwise be taken for
  // the second sign-in's.
  answers.clear();
  browserOpens = false;
  authorize(Uuid::random(), {0});
  answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->authStatus);
  // The provider still has its short limit; the word "browser" tells a failed opening from another
  // time-out.
  EXPECT_NE(answer->diagnosticMessage.find("browser"), std::string::npos)
      << answer->diagnosticMessage;
  EXPECT_TRUE(server.requestsTo(GoogleProvider::kTokenPath).empty());
}

}  // namespace
}  // namespace quillfern::google
