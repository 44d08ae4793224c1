// The Microsoft crawl driver against the imitation Graph: which accounts a pass crawls and in
// what order, what the silent token decides, the alerts and statuses a pass leaves, the purge
// of interrupted rows, and the report of every kind of unusable reply.
#include <gtest/gtest.h>

#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

// Plays whole crawl passes on the test's clock and checks what each leaves in the service
// registry, the alert log, the store and the fake server's record of requests. A test calls make()
// before link(), because link() stores the account's token through the provider that make()
// creates; pass() then moves the clock on and crawls. The helpers read the server's record
// afterwards, one for the order of requests and one for the bearer tokens seen, so accounts that
// must be told apart are linked with different tokens.
class MicrosoftCrawlTest : public MicrosoftCrawlFixture {
 protected:
  // A prefix that was never requested yields the request count, an index past every real one.
  std::size_t firstRequestTo(const std::string& prefix) {
    const auto all = server.requests();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].path.starts_with(prefix)) return i;
    }
    return all.size();
  }
  bool crawledWith(const std::string& token) {
    const auto seen = graph.authorizations();
    return std::find(seen.begin(), seen.end(), "Bearer " + token) != seen.end();
  }
};

TEST_F(MicrosoftCrawlTest, SourcesRunInTheAccountsOrderUnderAWipAlert) {
  auto clears = makeEventReceiver<events::ClearAlerts>();
  hub.addObserver(clears, clears->eventName());
  make();
  const Uuid id = link({2, 0});
  graph.messages = {{"m1"}};
  graph.calendars = {{"cal", "Work", {}}};
  // The status starts at 1, so the 0 expected after the pass can only come from the crawl itself.
  registry.setServiceStatus(id, 1);
  pass();
  EXPECT_LT(firstRequestTo("/v1.0/me/calendars"), firstRequestTo("/v1.0/me/messages"));
  const auto wip = alertsOf(AlertType::wip);
  ASSERT_EQ(wip.size(), 1u);
  EXPECT_EQ(wip[0].alertText, "Crawling Microsoft account: ann@contoso.com");
  EXPECT_EQ(wip[0].originService, id.toString());
  EXPECT_EQ(clears->payload().originService, id.toString());
  EXPECT_EQ(clears->payload().type, AlertType::wip);
  EXPECT_EQ(service(id).serviceStatus, 0) << "a working token ends the red status";
  // The ID still names the last crawled account after crawl() has returned.
  EXPECT_EQ(provider->currentlyCrawlingID(), id);
}

TEST_F(MicrosoftCrawlTest, AnAccountWithoutCachedTokensMustSignInAgain) {
  make();
  const Uuid id = link({0});
  // The account stays in the registry with its source, but there is no token left to use or renew.
  keychain->deleteToken(provider->tokenItemName(id.toString()));
  // Lowered so that mail is due again after each step of 120 seconds. The four rounds then span
  // 360 seconds from first to last, well inside the half hour in which permission alerts are
  // counted.
  settings.setInt("mailCrawlFrequency", 60);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    pass(120);
    EXPECT_EQ(service(id).serviceStatus, 1);
    // The end time moves on even though the account could not be crawled.
    EXPECT_EQ(service(id).lastCrawlEndTime, static_cast<std::int32_t>(clock->now()));
    // A permission alert: shown from the fourth within half an hour.
    EXPECT_EQ(alertsOf(AlertType::permissionError).size(), round == 4 ? 1u : 0u);
  }
  ASSERT_EQ(alertsOf(AlertType::permissionError).size(), 1u);
  EXPECT_EQ(alertsOf(AlertType::permissionError)[0].alertText,
            "Reauthentication needed for Microsoft account ann@contoso.com");
  EXPECT_EQ(alertsOf(AlertType::permissionError)[0].expires, 300);
  EXPECT_TRUE(graph.authorizations().empty());
}

TEST_F(MicrosoftCrawlTest, ARefusedTokenSkipsItsAccountButNoAnswerEndsThePass) {
  make();
  graph.messages = {{"m1"}};
  const Uuid first = link({0}, "ann@contoso.com", true, "at-first");
  // A lifetime of 0 makes the cached token expired at once, so only this account has to ask the
  // token endpoint, where the scripted replies wait.
  const Uuid second = link({0}, "bob@contoso.com", true, "at-second", 0);  // expired
  const Uuid third = link({0}, "eve@contoso.com", true, "at-third");
  server.script(kTokenPath, ScriptedReply(400, R"({"error":"invalid_grant"})"));
  pass();
  EXPECT_TRUE(crawledWith("at-first"));
  EXPECT_FALSE(crawledWith("at-second"));
  EXPECT_TRUE(crawledWith("at-third"));
  EXPECT_EQ(service(second).serviceStatus, 1);
  EXPECT_EQ(mailIds(third), std::vector<std::string>{"m1"});
  (void)first;

  // The identity platform does not answer: the accounts after it wait for the next pass.
  store->execute("DELETE FROM MicrosoftMail", {});
  // The 60 second delay outlasts the fixture's request time-out of 10 seconds, so the renewal gets
  // no answer. The mail rows were deleted just before, so any row found afterwards was written by
  // this pass.
  server.script(kTokenPath,
                ScriptedReply(200, tokenBody(std::nullopt)).after(std::chrono::seconds(60)));
  pass();
  server.interruptDelays();
  EXPECT_TRUE(mailIds(third).empty());
  EXPECT_EQ(mailIds(first), std::vector<std::string>{"m1"});
}

TEST_F(MicrosoftCrawlTest, AccountsOnTheirFirstPassGoFirst) {
  make();
  graph.messages = {{"m1"}};
  // Linked first and holding a valid token, yet it has to wait while another account's first crawl
  // is unfinished.
  const Uuid settled = link({0}, "ann@contoso.com", true, "at-settled");
  const Uuid fresh = link({0}, "bob@contoso.com", false, "at-fresh");
  pass();
  EXPECT_TRUE(mailIds(settled).empty());
  EXPECT_EQ(mailIds(fresh), std::vector<std::string>{"m1"});
  EXPECT_EQ(service(fresh).isInitialCrawlFinished, true);
  // The first pass marked the fresh account as finished, so the settled one gets its turn now.
  pass();
  EXPECT_EQ(mailIds(settled), std::vector<std::string>{"m1"});
}

TEST_F(MicrosoftCrawlTest, RowsLeftInIndexingArePurgedFirst) {
  make();
  const Uuid id = link({0, 2});
  graph.messages = {{"m1"}};
  graph.calendars = {{"cal", "Work", {}}};
  // The server still has m1 but knows no event called gone, so after the purge the mail comes back
  // with status 2 and the event stays away.
  store->upsertMicrosoftMail({"m1", id.toString(), "", "", "", "", 7, 1.0, false, false});
  store->upsertMicrosoftCalendarEvent(
      {"gone", id.toString(), "Old", "", "", "", 7, 1.0, "", false});
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m1"), 2) << "fetched again in the same pass";
  EXPECT_EQ(graph.fetchedMessages(), std::vector<std::string>{"m1"});
  EXPECT_TRUE(eventIds(id).empty());
}

TEST_F(MicrosoftCrawlTest, EveryUnusableListingReplyIsReportedByItsStatus) {
  make();
  const Uuid id = link({0});
  // The server does not list this indexed row. An error reply taken for a complete listing would
  // delete it, and one read as a real page could add m1, so finding just "old" after each case
  // rules out both.
  store->upsertMicrosoftMail({"old", id.toString(), "", "", "", "", 2, 1.0, false, false});
  graph.messages = {{"m1"}};
  const std::string graphError =
      R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired."}})";
  // Only the 401 row expects status 1, since the other replies do not question the sign-in. The
  // Retry-After of 3600 seconds equals the step pass() takes by default, so that hold has run out
  // when the next row is played.
  const struct {
    const char* name;
    GraphFault fault;
    AlertType type;
    std::int64_t status;
  } kCases[] = {
      {"401", {401, graphError}, AlertType::permissionError, 1},
      {"403", {403, graphError}, AlertType::readFailure, 0},
      {"404", {404, graphError}, AlertType::readFailure, 0},
      // Throttled: a fault of the moment, told as one.
      {"429",
       {429, graphError, "application/json", {{"Retry-After", "3600"}}},
       AlertType::networkError,
       0},
      {"500 in HTML", {500, "<html>oops</html>", "text/html"}, AlertType::networkError, 0},
      {"501", {501, graphError}, AlertType::readFailure, 0},
      {"502", {502, graphError}, AlertType::networkError, 0},
      {"503", {503, graphError}, AlertType::networkError, 0},
      {"504", {504, graphError}, AlertType::networkError, 0},
      {"undecodable 200", {200, R"({"value":[{"no":"id"}]})"}, AlertType::readFailure, 0},
      {"200 without its list", {200, "{}"}, AlertType::readFailure, 0},
      {"an error under 200", {200, graphError}, AlertType::readFailure, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the 1 that the 401 row leaves, which would otherwise carry over into the next row.
    registry.setServiceStatus(id, 0);
    graph.fault("mail:0", c.fault);
    // The log keeps growing over the rows, so the 401 case compares against the count before its
    // own pass.
    const auto before = alertLog->all().size();
    pass();
    if (c.type == AlertType::permissionError) {
      // Held back until it recurs; the status shows at once.
      EXPECT_EQ(service(id).serviceStatus, 1);
      EXPECT_EQ(alertLog->all().size(), before + 1) << "the wip alert only";
    } else {
      // Alerts of earlier rows are still included, so the newest one is examined.
      const auto alerts = alertsOf(c.type);
      ASSERT_FALSE(alerts.empty());
      EXPECT_EQ(alerts.back().originService, id.toString());
      EXPECT_EQ(service(id).serviceStatus, c.status);
    }
    EXPECT_EQ(mailIds(id), std::vector<std::string>{"old"}) << "nothing deleted, nothing listed";
  }
}

}  // namespace
}  // namespace quillfern::microsoft::test
