// What the Microsoft and Teams providers do with a linked account outside the crawl: the
// silent token and its alerts, the legacy application and its one-time migration, removal
// of an account or a source, the pause, and their places in the hub's list.
#include <gtest/gtest.h>

#include <future>

#include "connectors/microsoft/MicrosoftWiring.h"
#include "tests/fixtures/Eventually.h"
#include "tests/microsoft/MicrosoftFixture.h"

namespace quillfern::microsoft::test {
namespace {

// Drives the providers against the fixture's scripted server, movable clock, store and alert log.
// An account is first linked, which registers its service and stores a first pair of tokens;
// acquireTokenSilently then returns the cached token or posts to the token path. The outcome is
// read from the returned string, the service status, the stored token item, the alerts and the
// log. A reply has to be scripted before the call that will ask for it. The removal test also
// fills the store, the vectors and the keyword index, because a removal must clear them together.
constexpr const char* kUser = "ann@contoso.com";

// Helpers over state that belongs to the fixture. Providers made in one test share its store,
// registry and server, so a second provider sees what the first has written; random ids keep the
// accounts apart.
class MicrosoftAccountTest : public MicrosoftFixture {
 protected:
  std::shared_ptr<MicrosoftProvider> microsoftProvider(
      std::optional<MicrosoftConfiguration> c = std::nullopt) {
    return std::make_shared<MicrosoftProvider>(store, llm, options(std::move(c)));
  }

  // A linked account whose cached access token expires `expiresIn` seconds from now.
  MsalAccount linked(MsalProvider& provider, const Uuid& id, std::int64_t expiresIn,
                     std::int64_t code = 4) {
    // The default code of 4 is for Microsoft; the tests that link a Teams account pass 5.
    registerAccount(id, kUser, code, {0, 2});
    MsalInteractiveResult result{kUser, "at-0", "rt-0", expiresIn};
    // The item name comes from the provider, so the same id linked with Microsoft and with Teams
    // yields two separate items. With expiresIn 0 the token is due for renewal at the first call,
    // and with 3600 it is still usable.
    EXPECT_TRUE(provider.applicationContext()->storeAccount(provider.tokenItemName(id.toString()),
                                                            kUser, result));
    auto account = provider.accountForUsername(id.toString(), kUser);
    EXPECT_TRUE(account);
    // A fatal assertion needs a function that returns void, so a missing account is recorded as a
    // failure and an empty MsalAccount lets the test carry on.
    return account ? *account : MsalAccount{};
  }

  std::int64_t statusOf(const Uuid& id) {
    auto service = registry.findService(id);
    // An id without a service gives -1, so a lost registration cannot pass for status 0.
    return service ? service->serviceStatus : -1;
  }

  // The statement must have one placeholder, which takes the account.
  std::vector<std::string> column(const std::string& sql, const std::string& account) {
    return store->queryStrings(sql, {account});
  }

  // Serves as a list of the vectors still stored. The limit of ten is above what any test here
  // inserts, and sorting makes the order of the hits irrelevant. A failed search reads as an empty
  // list.
  std::vector<std::uint64_t> nearest() {
    std::vector<float> v(EmbeddingsStore::kEmbeddingDimensions, 0.5f);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, distance] : vectors->search(v, 10).value_or(std::vector<SemanticHit>{}))
      ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // One indexed document of `account`: its index row, vector and keyword rows.
  void indexDocument(const std::string& account, const std::string& id, std::int64_t source,
                     std::int32_t table, std::uint64_t piece) {
    // The piece number ties the index row, the vector and the keyword rows together, so two
    // documents in one test must not share it.
    store->upsertIndexingEntry({piece, account, table, source, id, 1.0, "sealed"});
    std::vector<float> v(EmbeddingsStore::kEmbeddingDimensions, 0.5f);
    // Raising one component per piece keeps the vectors distinct yet close to the query in
    // nearest, which is 0.5 throughout. The remainder keeps the index within the dimensions.
    v[piece % v.size()] = 1.0f;
    // A fatal failure leaves this helper only; the calling test goes on.
    ASSERT_TRUE(vectors->insert(piece, v));
    IndexableDocument document;
    document.id = id;
    document.account = account;
    document.source = source;
    document.table_id = table;
    document.title = "Quarterly budget review";
    ASSERT_FALSE(indexer
                     ->indexDocument("quarterly budget review meeting", document,
                                     {{piece, "quarterly budget review meeting"}})
                     .empty());
  }
};

// Follows one account through three calls: a cached token, a renewal that rotates both tokens, and
// a renewal that brings no refresh token. Throughout, the status must stay 0 and no alert may
// appear.
TEST_F(MicrosoftAccountTest, ASilentTokenIsTheCachedOneUntilItsExpiryThenARenewedOne) {
  auto microsoft = microsoftProvider();
  const Uuid id = Uuid::random();
  const auto account = linked(*microsoft, id, 3600);
  // A cached account is found only when the service id and the user name both match; one wrong
  // half gives nothing.
  EXPECT_FALSE(microsoft->accountForUsername(id.toString(), "bob@contoso.com"));
  EXPECT_FALSE(microsoft->accountForUsername(Uuid::random().toString(), kUser));

  EXPECT_EQ(microsoft->acquireTokenSilently(id.toString(), account), "at-0");
  EXPECT_TRUE(server.requestsTo(kTokenPath).empty());

  // Within five minutes of the expiry the token is renewed, and the rotated ones are kept.
  clock->advance(3600 - 299);
  // 3301 seconds have passed, so 299 of the 3600 remain, one less than the five minutes at which
  // renewal starts.
  server.script(kTokenPath, ScriptedReply(200, tokenBody(std::nullopt, "at-1", "rt-1", 3599)));
  EXPECT_EQ(microsoft->acquireTokenSilently(id.toString(), account), "at-1");
  const auto renewals = server.requestsTo(kTokenPath);
  ASSERT_EQ(renewals.size(), 1u);
  auto form = formOf(renewals[0].body);
  EXPECT_EQ(form["grant_type"], "refresh_token");
  EXPECT_EQ(form["refresh_token"], "rt-0");
  EXPECT_EQ(form["client_id"], kClientId);
  EXPECT_EQ(form["scope"], "Mail.Read Calendars.Read openid profile offline_access");
  auto item = tokenItem(microsoft->tokenItemName(id.toString()));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->accessToken, "at-1");
  EXPECT_EQ(item->refreshToken, "rt-1");
  EXPECT_EQ(item->username, kUser);

  // A renewal without a new refresh token keeps the old one.
  clock->advance(3600);
  // The second token lived 3599 seconds and is now past its end. Storing an empty refresh token
  // over rt-1 would leave the account nothing to renew with next time.
  server.script(kTokenPath, ScriptedReply(200, tokenBody(std::nullopt, "at-2", "", 3599)));
  EXPECT_EQ(microsoft->acquireTokenSilently(id.toString(), account), "at-2");
  EXPECT_EQ(tokenItem(microsoft->tokenItemName(id.toString()))->refreshToken, "rt-1");
  EXPECT_EQ(statusOf(id), 0);
  EXPECT_TRUE(alertLog->all().empty());
}

// A refusal ends in one of two ways. The first two errors need the user, so they set status 1 and
// raise an alert at once; the other three set status 2 and stay quiet. An undecodable reply under
// 200 belongs to the second group although the HTTP status reports success.
TEST_F(MicrosoftAccountTest, RefusedRenewalsRaiseAlertsAndSetTheStatus) {
  const struct {
    const char* name;
    ScriptedReply reply;
    std::int64_t status;  // after the refusal
    std::optional<AlertType> alert;
  } kCases[] = {
      {"invalid_grant", ScriptedReply(400, R"({"error":"invalid_grant","error_description":"x"})"),
       1, AlertType::userActionNeeded},
      {"interaction_required", ScriptedReply(400, R"({"error":"interaction_required"})"), 1,
       AlertType::userActionNeeded},
      // A permission error: held back until it recurs.
      {"unauthorized_client", ScriptedReply(400, R"({"error":"unauthorized_client"})"), 2,
       std::nullopt},
      {"invalid_client", ScriptedReply(401, R"({"error":"invalid_client"})"), 2, std::nullopt},
      {"an undecodable token", ScriptedReply(200, R"({"access_token":5})"), 2, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto microsoft = microsoftProvider();
    const Uuid id = Uuid::random();
    const auto account = linked(*microsoft, id, 0);
    // Each row links a new account, but the alert log runs through all rows, so alerts are counted
    // from here.
    const auto before = alertLog->all().size();
    server.script(kTokenPath, c.reply);
    // Callers learn of a refusal through an empty token, not through an exception.
    EXPECT_EQ(microsoft->acquireTokenSilently(id.toString(), account), "");
    EXPECT_EQ(statusOf(id), c.status);
    const auto alerts = alertLog->all();
    if (c.alert) {
      ASSERT_EQ(alerts.size(), before + 1);
      EXPECT_EQ(alerts.back().type, *c.alert);
      EXPECT_EQ(alerts.back().originService, id.toString());
      EXPECT_EQ(alerts.back().alertText, "User action needed for Microsoft");
      EXPECT_EQ(alerts.back().expires, 0);
    } else {
      EXPECT_EQ(alerts.size(), before);
    }
    ASSERT_FALSE(logLines().empty());
    EXPECT_NE(logLines().back().find("Error processing microsoft silent token "),
              std::string::npos);
  }
}

// The attempts fall at 60, 120, 180 and 240 seconds, well inside the half hour. The first three
// must leave no permission alert and the fourth exactly one, so a threshold that is off by one
// fails at the traced attempt.
TEST_F(MicrosoftAccountTest, TheFourthUnauthorizedRenewalWithinHalfAnHourIsShown) {
  auto teams = std::make_shared<TeamsProvider>(store, llm, options());
  const Uuid id = Uuid::random();
  const auto account = linked(*teams, id, 0, 5);
  server.script(kTokenPath, ScriptedReply(401, R"({"error":"invalid_client"})"));
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    clock->advance(60);
    EXPECT_EQ(teams->acquireTokenSilently(id.toString(), account), "");
    EXPECT_EQ(alertsOf(AlertType::permissionError).size(), attempt == 4 ? 1u : 0u);
  }
  const auto shown = alertsOf(AlertType::permissionError).at(0);
  EXPECT_EQ(shown.alertText, "Unauthorized or expired from Teams");
  EXPECT_EQ(shown.expires, 120);
  EXPECT_EQ(statusOf(id), 2);
  // The Teams renewal asks for its own scopes.
  EXPECT_EQ(formOf(server.requestsTo(kTokenPath).back().body)["scope"],
            "Team.ReadBasic.All Channel.ReadBasic.All ChannelMessage.Read.All openid profile "
            "offline_access");
}

// Quitting (or a pause) does not wait for a renewal the platform is slow to answer: the
// request is given up at once, and the account keeps its sign-in without an alert.
TEST_F(MicrosoftAccountTest, ARenewalUnderWayIsGivenUpWhenTheProviderMustStop) {
  for (const bool quitting : {true, false}) {
    SCOPED_TRACE(quitting ? "shut down" : "paused");
    auto microsoft = microsoftProvider();
    const Uuid id = Uuid::random();
    const auto account = linked(*microsoft, id, 0);
    const auto before = alertLog->all().size();
    const auto status = statusOf(id);
    const auto asked = server.requestsTo(kTokenPath).size();
    // The reply is held for 60 seconds, far beyond the limits checked below, so a renewal that
    // ends in time can only have been given up.
    server.script(kTokenPath, ScriptedReply(200, tokenBody(std::nullopt, "at-9", "rt-9", 3599))
                                  .after(std::chrono::seconds(60)));
    auto renewal = std::async(std::launch::async,
                              [&] { return microsoft->acquireTokenSilently(id.toString(), account); });
    // The stop has to arrive while the request is under way; without this wait it could come
    // before anything was sent. Comparing with the earlier count matters on the second pass, when
    // the first pass's request is already listed.
    ASSERT_TRUE(
        quillfern::test::eventually([&] { return server.requestsTo(kTokenPath).size() > asked; }));
    const auto stopAt = std::chrono::steady_clock::now();
    if (quitting) {
      microsoft->shutDown();
    } else {
      microsoft->pauseCrawling();
    }
    // The future of std::async waits in its destructor, so if this assertion fails the test still
    // lasts until the renewal ends.
    ASSERT_EQ(renewal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(1));
    EXPECT_EQ(renewal.get(), "");
    EXPECT_EQ(statusOf(id), status) << "the sign-in holds";
    EXPECT_EQ(alertLog->all().size(), before + (quitting ? 0 : 1)) << "the pause's own alert only";
    EXPECT_EQ(tokenItem(microsoft->tokenItemName(id.toString()))->refreshToken, "rt-0");
  }
  server.interruptDelays();  // the replies still held
}

// A platform that does not answer, or answers that it is busy or down, has refused nothing:
// the account keeps its sign-in and its status, and the user hears of the network only.
TEST_F(MicrosoftAccountTest, NoAnswerOrAServerFaultIsANetworkErrorNeverAReauthorisation) {
  // This provider only links the account and names its token item. The renewals go through a
  // second provider for each row, which has that row's time-out and address. As no row may store a
  // new token, the expired one stays in place and the next row has to ask again.
  auto microsoft = microsoftProvider();
  const Uuid id = Uuid::random();
  const auto account = linked(*microsoft, id, 0);
  const struct {
    const char* name;
    std::optional<ScriptedReply> reply;  // none: nobody listens
    std::chrono::milliseconds timeout;
  } kCases[] = {
      {"nobody listens", std::nullopt, std::chrono::seconds(5)},
      {"503", ScriptedReply(503, "<html>busy</html>").type("text/html"), std::chrono::seconds(5)},
      {"500 with an OAuth error", ScriptedReply(500, R"({"error":"server_error"})"),
       std::chrono::seconds(5)},
      {"429", ScriptedReply(429, "").header("Retry-After", "60"), std::chrono::seconds(5)},
      // A reply that does not end within the time-out is no answer either (last: its delay is
      // cut short once the case is done, and so would every later one be).
      {"time-out", ScriptedReply(200, tokenBody(std::nullopt)).after(std::chrono::seconds(5)),
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto config = configuration();
    config.requestTimeout = c.timeout;
    if (c.reply) {
      server.script(kTokenPath, *c.reply);
    } else {
      // A loopback port where no server is expected, so the connection itself fails and no HTTP
      // status exists to classify.
      config.signInAddress = "http://127.0.0.1:1";
    }
    auto renewing = microsoftProvider(config);
    const auto before = alertsOf(AlertType::networkError).size();
    EXPECT_EQ(renewing->acquireTokenSilently(id.toString(), account), "");
    EXPECT_EQ(statusOf(id), 0);
    EXPECT_TRUE(alertsOf(AlertType::permissionError).empty());
    EXPECT_TRUE(alertsOf(AlertType::userActionNeeded).empty());
    ASSERT_EQ(alertsOf(AlertType::networkError).size(), before + 1);
    EXPECT_EQ(alertsOf(AlertType::networkError).back().alertText,
              "Network error reading from Microsoft");
    EXPECT_EQ(alertsOf(AlertType::networkError).back().originService, id.toString());
    EXPECT_NE(logLines().back().find("NetworkErrorDomain"), std::string::npos) << logLines().back();
    // In the time-out row the delayed reply does hold a token, so finding at-0 also shows that a
    // late answer was not taken.
    EXPECT_EQ(tokenItem(microsoft->tokenItemName(id.toString()))->accessToken, "at-0");
    EXPECT_EQ(tokenItem(microsoft->tokenItemName(id.toString()))->refreshToken, "rt-0");
  }
  server.interruptDelays();
}

TEST_F(MicrosoftAccountTest, LegacyAccountsRenewWithTheLegacyApplication) {
  const Uuid legacy = Uuid::random();
  const Uuid current = Uuid::random();
  // Must be set before the provider is made: with the flag on, construction uses the stored list
  // instead of gathering one from the old access tokens.
  settings.setBool(MicrosoftProvider::kLegacyMigratedKey, true);
  settings.setLegacyAccounts({legacy.toString()});
  auto microsoft = microsoftProvider();
  EXPECT_EQ(microsoft->legacyServiceIDs(), std::vector<std::string>{legacy.toString()});
  const auto currentApp = microsoft->applicationContext();
  microsoft->configureMSALApplication(false);
  // Asking for the kind already in use must not build a new context, which comparing the two
  // contexts proves.
  EXPECT_EQ(microsoft->applicationContext(), currentApp) << "the same kind is kept";

  microsoft->configureMSALApplication(true);
  EXPECT_TRUE(microsoft->isLegacyContext());
  EXPECT_EQ(microsoft->applicationContext()->clientId(), kLegacyClientId);
  const auto legacyAccount = linked(*microsoft, legacy, 0);
  server.script(kTokenPath, ScriptedReply(200, tokenBody(std::nullopt, "at-legacy")));
  EXPECT_EQ(microsoft->acquireTokenSilently(legacy.toString(), legacyAccount), "at-legacy");

  microsoft->configureMSALApplication(false);
  EXPECT_FALSE(microsoft->isLegacyContext());
  // Linked after the switch, since storeAccount goes through whichever application context is in
  // use at that moment.
  const auto currentAccount = linked(*microsoft, current, 0);
  server.script(kTokenPath, ScriptedReply(200, tokenBody(std::nullopt, "at-current")));
  EXPECT_EQ(microsoft->acquireTokenSilently(current.toString(), currentAccount), "at-current");

  const auto renewals = server.requestsTo(kTokenPath);
  ASSERT_EQ(renewals.size(), 2u);
  EXPECT_EQ(formOf(renewals[0].body)["client_id"], kLegacyClientId);
  EXPECT_EQ(formOf(renewals[1].body)["client_id"], kClientId);

  // Without a legacy application the one in use stays.
  auto c = configuration();
  c.legacyClientId = "";
  auto noLegacy = microsoftProvider(c);
  // With an empty legacy client id the request to switch is ignored rather than leaving the
  // provider without an application.
  noLegacy->configureMSALApplication(true);
  EXPECT_FALSE(noLegacy->isLegacyContext());
  EXPECT_EQ(noLegacy->applicationContext()->clientId(), kClientId);
}

TEST_F(MicrosoftAccountTest, TheLegacyAccountListIsTakenOncePerInstallation) {
  const std::string key = UserData::accessTokensKey("Microsoft");
  // The keys are the service ids that end up in the list; the token values are not part of it.
  settings.setJson(key, Json{{"A1", "token-1"}, {"B2", "token-2"}});
  auto first = microsoftProvider();
  EXPECT_EQ(first->legacyServiceIDs(), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(settings.getBool(MicrosoftProvider::kLegacyMigratedKey), true);
  EXPECT_EQ(logLines().back(), "debugMessage:User has 2 legacy microsoft accounts");

  // The first provider has set the flag by now, so the second keeps the stored A1 and B2, and C3
  // is never picked up.
  settings.setJson(key, Json{{"C3", "token-3"}});
  auto second = microsoftProvider();
  EXPECT_EQ(second->legacyServiceIDs(), (std::vector<std::string>{"A1", "B2"}));
}

// Pieces 11 and 12 belong to the account under test and 13 to another one, so the surviving vector
// ids show at each step what was removed: first 12 and 13 remain, then 13 alone. The account is
// linked with both providers under one id, which is how a removal that reaches too far would be
// noticed.
TEST_F(MicrosoftAccountTest, RemovalDeletesTheAccountsDataAndOnlyThisProvidersToken) {
  auto microsoft = microsoftProvider();
  auto teams = std::make_shared<TeamsProvider>(store, llm, options());
  const Uuid id = Uuid::random();
  const std::string account = id.toString();
  linked(*microsoft, id, 3600);
  linked(*teams, id, 3600, 5);
  const Uuid other = Uuid::random();
  linked(*microsoft, other, 3600);

  store->upsertMicrosoftMail({"m1", account, "t1", "Ann", "Budget", "https://x", 2, 1.0, false});
  store->upsertMicrosoftCalendarEvent(
      {"e1", account, "Review", "1", "2", "https://y", 2, 1.0, "", false});
  store->upsertMicrosoftMail({"m2", other.toString(), "t", "Bob", "Other", "https://z", 2, 1.0});
  indexDocument(account, "m1", 0, 7, 11);
  indexDocument(account, "e1", 2, 9, 12);
  indexDocument(other.toString(), "m2", 0, 7, 13);

  // Removing source 0 takes the mail out of its table, the index rows, the keywords and the
  // vectors, while the event from source 2 stays in all four.
  microsoft->removeSource(id, 0);
  EXPECT_TRUE(column("SELECT id FROM MicrosoftMail WHERE account = ?", account).empty());
  EXPECT_EQ(column("SELECT id FROM MicrosoftCalendar WHERE account = ?", account),
            std::vector<std::string>{"e1"});
  EXPECT_EQ(column("SELECT metadata_id FROM Indexing WHERE account = ?", account),
            std::vector<std::string>{"e1"});
  EXPECT_EQ(column("SELECT id FROM DocumentKeywords WHERE account = ?", account),
            std::vector<std::string>{"e1"});
  EXPECT_EQ(nearest(), (std::vector<std::uint64_t>{12, 13}));
  EXPECT_TRUE(tokenItem(microsoft->tokenItemName(account))) << "a source goes, the token stays";

  microsoft->removeAccount(id);
  for (const auto* sql : {"SELECT id FROM MicrosoftCalendar WHERE account = ?",
                          "SELECT metadata_id FROM Indexing WHERE account = ?",
                          "SELECT id FROM DocumentKeywords WHERE account = ?",
                          "SELECT id FROM CalendarEntryKeywords WHERE account = ?"}) {
    EXPECT_TRUE(column(sql, account).empty()) << sql;
  }
  EXPECT_EQ(nearest(), (std::vector<std::uint64_t>{13}));
  EXPECT_FALSE(tokenItem(microsoft->tokenItemName(account)));
  EXPECT_TRUE(tokenItem(teams->tokenItemName(account))) << "the other provider's item stays";
  EXPECT_TRUE(tokenItem(microsoft->tokenItemName(other.toString())));
  EXPECT_EQ(column("SELECT id FROM MicrosoftMail WHERE account = ?", other.toString()),
            std::vector<std::string>{"m2"});

  // Teams: its messages and the keyword rows of every one of its documents.
  store->upsertTeamsMessage({"msg1", account, "team", "channel", "Hello", "https://t", 2, 1.0});
  // Piece 14 is new, so the final list of just 13 shows that the Teams removal cleared its own
  // vector and left the other account's.
  indexDocument(account, "msg1", 0, 10, 14);
  teams->removeAccount(id);
  EXPECT_TRUE(column("SELECT id FROM TeamsMessage WHERE account = ?", account).empty());
  EXPECT_TRUE(column("SELECT id FROM DocumentKeywords WHERE account = ?", account).empty());
  EXPECT_TRUE(column("SELECT metadata_id FROM Indexing WHERE account = ?", account).empty());
  EXPECT_EQ(nearest(), (std::vector<std::uint64_t>{13}));
  EXPECT_FALSE(tokenItem(teams->tokenItemName(account)));
}

// The number of clear events is the trace to follow: 0 after a resume without a pause, 1 after a
// removal that pauses and resumes by itself, still 1 after a removal during the user's pause, and
// 2 once the user resumes. A removal that always resumed would end the user's pause unasked.
TEST_F(MicrosoftAccountTest, RemovalKeepsTheUsersPauseAndResumingOnlyClearsARealOne) {
  auto clears = makeEventReceiver<events::ClearAlerts>();
  hub.addObserver(clears, clears->eventName());
  auto microsoft = microsoftProvider();
  const Uuid id = Uuid::random();

  microsoft->resumeCrawling();
  EXPECT_EQ(clears->changeCount(), 0) << "not paused: nothing to clear";

  microsoft->removeAccount(id);
  EXPECT_FALSE(microsoft->isPaused());
  EXPECT_EQ(clears->changeCount(), 1) << "the removal's own pause is lifted";

  microsoft->pauseCrawling();
  const auto paused = alertsOf(AlertType::wip);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].alertText, "Service paused");
  EXPECT_EQ(paused[0].originService, "Microsoft");
  microsoft->removeSource(id, 2);
  EXPECT_TRUE(microsoft->isPaused());
  EXPECT_EQ(clears->changeCount(), 1);
  microsoft->resumeCrawling();
  EXPECT_FALSE(microsoft->isPaused());
  EXPECT_EQ(clears->changeCount(), 2);
  EXPECT_EQ(clears->payload().originService, "Microsoft");
  EXPECT_EQ(clears->payload().type, AlertType::wip);
}

// With four others present, Microsoft comes third and Teams fifth, between Slack and Box, instead
// of both landing at the end.
TEST_F(MicrosoftAccountTest, TheProvidersTakeTheirPlacesInTheHubsList) {
  quillfern::test::CallLog calls;
  AuthHandler::Environment env;
  env.hub = &hub;
  for (const char* name : {"Google", "Dropbox", "Slack", "Box"}) {
    env.remoteProviders.push_back(
        std::make_shared<quillfern::test::RecordingProvider>(name, calls, providerEnvironment()));
  }
  auto made = addMicrosoftProviders(store, llm, env, options());
  std::vector<std::string> names;
  for (const auto& p : env.remoteProviders) names.push_back(p->providerName());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Google", "Dropbox", "Microsoft", "Slack", "Teams", "Box"}));
  EXPECT_EQ(made.microsoft->providerName(), "Microsoft");
  EXPECT_EQ(made.teams->providerName(), "Teams");

  // Neither a hub nor another provider is set here, so the usual places do not exist; both
  // providers must still be added, Microsoft first.
  AuthHandler::Environment alone;
  addMicrosoftProviders(store, llm, alone, options());
  names.clear();
  for (const auto& p : alone.remoteProviders) names.push_back(p->providerName());
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft", "Teams"}));
}

}  // namespace
}  // namespace quillfern::microsoft::test
