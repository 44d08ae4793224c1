// Linking Microsoft and Teams accounts through the hub: the authorization page the window
// opens, the redirect it catches, the code exchange, the user the ID token names, and every
// way a linking ends without an account.
#include <gtest/gtest.h>

#include "tests/microsoft/MicrosoftFixture.h"

namespace quillfern::microsoft::test {
namespace {

// A linking runs in a fixed order: makeHub, authorize, which asks for the window, then playPage,
// which posts the redirect, and runUntilAnswer, which runs the main queue until the hub's caller
// has its answer. The imitation server records the page and token requests for the checks
// afterwards.
class MicrosoftSignInTest : public MicrosoftFixture {
 protected:
  // Without arguments the provider gets the fixture's working configuration and keyring. A keyring
  // given here is passed on as a plain pointer and stays the caller's.
  std::shared_ptr<MicrosoftProvider> microsoftProvider(
      std::optional<MicrosoftConfiguration> c = std::nullopt, Keychain* chain = nullptr) {
    return std::make_shared<MicrosoftProvider>(store, llm, options(std::move(c), chain));
  }
  std::shared_ptr<TeamsProvider> teamsProvider() {
    return std::make_shared<TeamsProvider>(store, llm, options());
  }

  // The authorization page's query items, decoded.
  std::map<std::string, std::string> pageQuery() {
    // Reads the latest request the server received, so the map is empty until playPage has run.
    const auto requests = server.requestsTo(kAuthorizePath);
    if (requests.empty()) return {};
    const auto target = requests.back().target;
    // With no question mark find gives npos, and npos + 1 wraps to 0, so the whole target would be
    // parsed instead of substr throwing.
    return formOf(target.substr(target.find('?') + 1));
  }
};

TEST_F(MicrosoftSignInTest, MicrosoftLinksTheUserTheIdTokenNames) {
  auto microsoft = microsoftProvider();
  makeHub({microsoft});
  const Uuid id = Uuid::random();
  // Calendar before mail on purpose: the scopes on the page and the sources in the answer must
  // both keep this order.
  authorize(id, 4, {2, 0});
  // The window is asked for before authorize returns, without the main queue being run.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].redirectPrefix, kRedirect);
  EXPECT_TRUE(lastPage().starts_with(server.baseURL() + kAuthorizePath + "?"));
  const auto location = playPage();
  EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?code=")) << location;

  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->authStatus) << answer->diagnosticMessage;
  EXPECT_EQ(answer->serviceID, id);
  EXPECT_EQ(answer->serviceCode, 4);
  EXPECT_EQ(answer->serviceUsername, "ann@contoso.com");
  EXPECT_EQ(answer->authorizedSources, (std::vector<std::int64_t>{2, 0}));
  EXPECT_EQ(windows[0]->closes, 1) << "the window closes once the redirect came";

  const auto query = pageQuery();
  // The state and the challenge differ at each sign-in, so they are copied from the query itself.
  // Comparing whole maps also catches an item too many, and "<missing>" makes an absent one show
  // up as a difference.
  const std::map<std::string, std::string> expected{
      {"client_id", kClientId},
      {"response_type", "code"},
      {"redirect_uri", kRedirect},
      {"response_mode", "query"},
      {"scope", "Calendars.Read Mail.Read openid profile offline_access"},
      {"state", query.count("state") ? query.at("state") : "<missing>"},
      {"code_challenge", query.count("code_challenge") ? query.at("code_challenge") : "<missing>"},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
  };
  EXPECT_EQ(query, expected);
  // 32 random bytes in base64url without padding take 43 characters (256 bits at 6 bits each,
  // rounded up), so a shorter state would hold less than that.
  EXPECT_GE(query.at("state").size(), 43u);

  const auto exchanges = server.requestsTo(kTokenPath);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  auto form = formOf(exchanges[0].body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["client_id"], kClientId);
  // The code contains +, / and =. A + sent unescaped in a form would be decoded as a space, so
  // equality shows that the code was escaped and unescaped correctly both ways.
  EXPECT_EQ(form["code"], kCode);
  EXPECT_EQ(form["redirect_uri"], kRedirect);
  // Ties the exchange to the page: the verifier sent now must hash to the challenge shown earlier,
  // or a real token endpoint would refuse the code.
  EXPECT_EQ(pkceChallengeS256(form["code_verifier"]), query.at("code_challenge"));

  auto item = tokenItem("Microsoft:" + id.toString());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->username, "ann@contoso.com");
  EXPECT_EQ(item->refreshToken, "rt-1");
  EXPECT_EQ(item->accessToken, "at-1");
  // The reply's expires_in of 3600 is stored as a point in time, counted from the fixture's clock.
  EXPECT_DOUBLE_EQ(item->expiresAt, quillfern::test::kHubStart + 3600);
  // The refresh token must not reach the log, whichever line would carry it.
  for (const auto& line : logLines()) EXPECT_EQ(line.find("rt-1"), std::string::npos) << line;
}

TEST_F(MicrosoftSignInTest, TeamsLinksWithItsOwnScopesAndNoSources) {
  auto teams = teamsProvider();
  makeHub({teams});
  const Uuid id = Uuid::random();
  // Sources are asked for on purpose: Teams has none, so both lists in the answer must come back
  // empty.
  authorize(id, 5, {0, 1});
  playPage();
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->authStatus) << answer->diagnosticMessage;
  EXPECT_EQ(answer->serviceCode, 5);
  EXPECT_EQ(answer->serviceUsername, "ann@contoso.com");
  EXPECT_TRUE(answer->authorizedSources.empty());
  EXPECT_TRUE(answer->userConfiguredSources.empty());
  EXPECT_EQ(pageQuery()["scope"],
            "Team.ReadBasic.All Channel.ReadBasic.All ChannelMessage.Read.All openid profile "
            "offline_access");
  // The exchange repeats exactly the scopes the user was shown on the page.
  EXPECT_EQ(formOf(server.requestsTo(kTokenPath).at(0).body)["scope"], pageQuery()["scope"]);
  // The provider's name is part of the keyring entry's name, so a Teams and a Microsoft token for
  // the same id do not overwrite each other.
  EXPECT_TRUE(tokenItem("Teams:" + id.toString()));
  EXPECT_FALSE(tokenItem("Microsoft:" + id.toString()));
}

TEST_F(MicrosoftSignInTest, LinkingsThatAcceptNoUserFailWithTheHubsTexts) {
  const Uuid known = Uuid::random();
  registerAccount(known, "ann@contoso.com", 4, {0});
  const Uuid teamsKnown = Uuid::random();
  registerAccount(teamsKnown, "ann@contoso.com", 5);

  enum class Play { page, close };
  // The defaults describe a new Microsoft account whose page is played with a good code and whose
  // token reply has no ID token. Each row names only what departs from that.
  struct Row {
    const char* name;
    Play play = Play::page;
    std::string redirectQuery = {};    // what the authorize page redirects with; "" a good code
    std::optional<Json> claims = {};   // absent: the token reply carries no ID token
    std::optional<Uuid> account = {};  // absent: a new account
    bool teamsAccount = false;
    // False where the linking must end before the code is exchanged, true where only the token
    // reply can show what is wrong.
    bool tokenRequest = true;
  };
  // Given also to the rows that end before the exchange: with this user the token reply would
  // link, so the failure can come only from the redirect or the closed window.
  const auto ann = claimsFor("ann@contoso.com");
  const std::vector<Row> rows = {
      {.name = "wrong state",
       .redirectQuery = "code=abc&state=forged",
       .claims = ann,
       .tokenRequest = false},
      {.name = "access denied",
       .redirectQuery = "error=access_denied&error_description=no&state={state}",
       .claims = ann,
       .tokenRequest = false},
      {.name = "window closed", .play = Play::close, .claims = ann, .tokenRequest = false},
      {.name = "another user than the stored one",
       .claims = claimsFor("bob@contoso.com"),
       .account = known},
      {.name = "Teams: another user than the stored one",
       .claims = claimsFor("bob@contoso.com"),
       .account = teamsKnown,
       .teamsAccount = true},
      {.name = "no user name", .claims = Json{{"aud", kClientId}}},
      {.name = "no ID token"},
      {.name = "token for another application",
       .claims = claimsFor("ann@contoso.com", "00000000-0000-0000-0000-000000000001")},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // runUntilAnswer stops at the first answer present, so one left from the row before would be
    // taken for this row's.
    answers.clear();
    std::shared_ptr<MsalProvider> provider;
    if (row.teamsAccount) {
      provider = teamsProvider();
    } else {
      provider = microsoftProvider();
    }
    makeHub({provider});
    server.script(kTokenPath, ScriptedReply(200, tokenBody(row.claims)));
    // The server keeps its requests over all rows, so each row counts from here.
    const auto before = server.requestsTo(kTokenPath).size();
    const Uuid id = row.account ? *row.account : Uuid::random();
    authorize(id, row.teamsAccount ? 5 : 4, {0});
    if (row.play == Play::close) {
      closeWindowByHand();
    } else {
      redirectQuery = row.redirectQuery;
      // The state exists only once authorize has built the page, so it is read from the page's
      // address and put in place of the marker. The denied row then fails for its error and not
      // for a wrong state; the forged one has no marker and stays as written.
      const auto state = formOf(lastPage().substr(lastPage().find('?') + 1))["state"];
      if (auto at = redirectQuery.find("{state}"); at != std::string::npos) {
        redirectQuery.replace(at, 7, state);
      }
      playPage();
      // Empty again, so that the authorize page goes back to answering with a good code.
      redirectQuery.clear();
    }
    auto answer = runUntilAnswer();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->authStatus);
    // Only Teams tells the user about the wrong account; the same mismatch on a Microsoft account
    // gives the general text.
    EXPECT_EQ(answer->diagnosticMessage, row.teamsAccount
                                             ? "Wrong account used to enable additional sources"
                                             : "Account linking aborted by user");
    EXPECT_EQ(server.requestsTo(kTokenPath).size() - before, row.tokenRequest ? 1u : 0u);
    // Even where the exchange succeeded, tokens of a rejected user must not stay in the keyring.
    EXPECT_FALSE(tokenItem(provider->tokenItemName(id.toString())));
  }
}

TEST_F(MicrosoftSignInTest, AKeyringThatRefusesFailsTheLinking) {
  Keychain refusing(std::make_shared<RefusingStore>(), settings, "QuillfernMicrosoftRefusing");
  auto microsoft = microsoftProvider(std::nullopt, &refusing);
  makeHub({microsoft});
  // Page and exchange go well here, so the only thing left to fail is storing the token. An
  // account reported as linked without it could not be read later.
  authorize(Uuid::random(), 4, {0});
  playPage();
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->authStatus);
  EXPECT_EQ(answer->diagnosticMessage, "Error linking service - failed_to_store");
}

TEST_F(MicrosoftSignInTest, WithoutAnApplicationOrAWindowTheLinkingFailsOnce) {
  // Counts the end of each sign-in apart from the hub's answers, so a doubled event shows even if
  // the caller is answered once.
  auto finished = makeEventReceiver<events::MsAuthFinished>();
  hub.addObserver(finished, finished->eventName());
  auto c = configuration();
  c.clientId = "not-a-uuid";
  auto broken = microsoftProvider(c);
  EXPECT_FALSE(broken->applicationContext());
  c = configuration();
  c.signInAddress = "http://login.example.test";  // plain http to another machine
  EXPECT_FALSE(microsoftProvider(c)->applicationContext());

  makeHub({broken});
  authorize(Uuid::random(), 4, {0});
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->authStatus);
  EXPECT_EQ(answer->diagnosticMessage, "Account linking aborted by user");
  // Runs whatever is still queued, so that a second event or answer would be counted below.
  drainMain();
  EXPECT_EQ(finished->changeCount(), 1);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(requests.empty());

  answers.clear();
  // The opener now returns a null window, so the provider is sound and the failure comes from the
  // window alone.
  windowOpens = false;
  makeHub({microsoftProvider()});
  authorize(Uuid::random(), 4, {0});
  answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->authStatus);
  // The observer was never reset: one event from each of the two linkings.
  EXPECT_EQ(finished->changeCount(), 2);
  EXPECT_TRUE(server.requestsTo(kTokenPath).empty());
}

TEST_F(MicrosoftSignInTest, WithoutAClientIdTheLinkingSaysWhatToSetAndOpensNothing) {
  auto c = configuration();
  // An empty client id is a case of its own: the answer names the setting to fill in, while a
  // malformed one, as in the test above, ends with the general text.
  c.clientId.clear();  // a default build
  const struct {
    std::int64_t code;
    std::shared_ptr<MsalProvider> provider;
    const char* message;
  } cases[] = {
      {4, std::make_shared<MicrosoftProvider>(store, llm, options(c)),
       "Microsoft is not configured: set microsoftClientId"},
      {5, std::make_shared<TeamsProvider>(store, llm, options(c)),
       "Teams (Enterprise) is not configured: set microsoftClientId"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    answers.clear();
    makeHub({k.provider});
    // The hub gives the same text when asked beforehand and when a linking is tried, so a caller
    // may check first or simply try.
    EXPECT_EQ(authHub->notConfiguredMessage(k.code), k.message);
    authorize(Uuid::random(), k.code, {0});
    auto answer = runUntilAnswer();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->authStatus);
    EXPECT_EQ(answer->diagnosticMessage, k.message);
    EXPECT_TRUE(requests.empty());
  }
  makeHub({microsoftProvider()});
  EXPECT_EQ(authHub->notConfiguredMessage(4), std::nullopt);
}

TEST_F(MicrosoftSignInTest, CompletingWithoutALinkingCallsNothingAndARedirectCountsOnce) {
  auto microsoft = microsoftProvider();
  bool called = false;
  // With no sign-in under way there is nothing to complete, and the callback is dropped rather
  // than called with a failure.
  microsoft->completeAuthorization(kRedirect, [&](AuthorizationResult) { called = true; });
  EXPECT_FALSE(called);

  // Other sign-ins' redirects pass by; the first of ours ends the sign-in.
  makeHub({microsoft});
  authorize(Uuid::random(), 4, {1});
  // This address does not begin with the provider's redirect address, so the window has to stay
  // open for the real one.
  postEvent<events::AuthWebviewRedirect>(hub, server.baseURL() + "/slack?code=1");
  EXPECT_EQ(windows[0]->closes, 0);
  const auto location = playPage();
  ASSERT_TRUE(runUntilAnswer());
  // The same redirect again, after the sign-in has ended: it must neither exchange the code a
  // second time nor answer twice.
  postEvent<events::AuthWebviewRedirect>(hub, location);
  drainMain();
  EXPECT_EQ(server.requestsTo(kTokenPath).size(), 1u);
  EXPECT_EQ(answers.size(), 1u);

  // A second sign-in replaces the first: its window closes and only the new one counts.
  answers.clear();
  authorize(Uuid::random(), 4, {0});
  authorize(Uuid::random(), 4, {2});
  drainMain();
  // The list of windows is not cleared: 0 belongs to the finished sign-in, 1 to the replaced one
  // and 2 to the one that counts.
  EXPECT_EQ(windows[1]->closes, 1);
  playPage();
  auto answer = runUntilAnswer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->authStatus) << answer->diagnosticMessage;
  // Source 2 shows that the first answer to arrive belongs to the later linking.
  EXPECT_EQ(answer->authorizedSources, (std::vector<std::int64_t>{2}));
}

TEST_F(MicrosoftSignInTest, TheSameUserAddsSourcesToItsAccount) {
  const Uuid known = Uuid::random();
  registerAccount(known, "ann@contoso.com", 4, {0});
  const Uuid nameless = Uuid::random();
  // An account stored without a user name has nothing to compare with, so it accepts the user the
  // ID token names.
  registerAccount(nameless, "", 4, {0});
  for (const auto& id : {known, nameless}) {
    answers.clear();
    makeHub({microsoftProvider()});
    authorize(id, 4, {1});
    playPage();
    auto answer = runUntilAnswer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->authStatus) << answer->diagnosticMessage;
    EXPECT_EQ(answer->serviceID, id);
    // Only the source just granted is reported; the stored source 0 is not merged into the answer.
    EXPECT_EQ(answer->authorizedSources, (std::vector<std::int64_t>{1}));
  }
}

}  // namespace
}  // namespace quillfern::microsoft::test
