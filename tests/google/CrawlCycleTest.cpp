// The Google crawl pass over several accounts: first-pass preemption, due sources, the token,
// the registry's bookkeeping, the notices, and the early stops.
#include <gtest/gtest.h>

#include <thread>

#include "tests/google/GoogleCrawlFixture.h"

namespace quillfern::google::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecond = "1A2B3C4D-5E6F-4708-9A1B-2C3D4E5F6A7B";
constexpr const char* kThird = "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A";

class CrawlCycleTest : public GoogleCrawlFixture {
 protected:
  void SetUp() override {
    GoogleCrawlFixture::SetUp();
    hub.addObserver(clears, clears->eventName());
  }
  // Token requests made with an account's refresh token.
  std::size_t refreshesOf(const std::string& token) {
    std::size_t n = 0;
    for (const auto& r : google.server.requestsTo(GoogleProvider::kTokenPath))
      n += r.body.find("refresh_token=" + token) != std::string::npos;
    return n;
  }
  void finishFirstPass(const char* id) { registry.setInitialCrawlFinished(id, true, true); }

  std::shared_ptr<EventReceiver<events::ClearAlerts>> clears =
      makeEventReceiver<events::ClearAlerts>();
};

TEST_F(CrawlCycleTest, AnAccountOnItsFirstPassHasTheCrawlerToItself) {
  google.addMail(fakeMail("m1"));
  linkAccount({0}, kAccount, "ann@example.com", "tokenA");
  finishFirstPass(kAccount);
  linkAccount({0}, kSecond, "bob@example.com", "tokenB");
  // The newcomer's first listing fails: its first pass is not over.
  google.fault(std::string(GoogleProvider::kMailsPath) + "?", {Fault::http(500)});
  makeProvider().crawl();
  EXPECT_EQ(refreshesOf("tokenA"), 0u);
  EXPECT_EQ(refreshesOf("tokenB"), 1u);
  EXPECT_NE(account(kSecond)->isInitialCrawlFinished, true);

  crawlAgain();  // the newcomer completes
  EXPECT_EQ(refreshesOf("tokenA"), 0u);
  EXPECT_EQ(account(kSecond)->isInitialCrawlFinished, true);
  EXPECT_FALSE(alertLog->texts(AlertType::actionDone).empty());
  crawlAgain();
  EXPECT_EQ(refreshesOf("tokenA"), 1u);
}

TEST_F(CrawlCycleTest, BookkeepingNoticesAndDueSources) {
  // An end time without the flag: the flag is set without a notice.
  Service old;
  old.id = *Uuid::parse(kSecond);
  old.serviceDisplayName = "old@example.com";
  old.serviceCode = 1;
  old.lastCrawlEndTime = 1000;
  old.isInitialCrawlFinished = false;
  registry.editServices([&](std::vector<Service>& list) { list.push_back(old); });

  google.addFile(fakeFile("f1", "text/plain", "a file with some words in it"));
  linkAccount({1, 2});
  makeProvider().crawl();
  EXPECT_EQ(account(kSecond)->isInitialCrawlFinished, true);
  // Both document sources due: two crawls, the second finds the file unchanged.
  EXPECT_EQ(google.fileListParameters().size(), 2u);
  EXPECT_EQ(google.server.requestsTo(google.downloadPath("f1")).size(), 1u);
  // The crawling notice is raised and withdrawn; the finished first pass is announced once.
  EXPECT_EQ(alertLog->texts(AlertType::wip),
            std::vector<std::string>{"Crawling Google account: ann@example.com"});
  EXPECT_EQ(clears->payload(), (AlertClear{AlertType::wip, kAccount}));
  EXPECT_EQ(alertLog->texts(AlertType::actionDone).size(), 1u);
  EXPECT_EQ(account()->serviceStatus, 0);
  EXPECT_TRUE(account()->lastCrawlStartTime);

  // Nothing due a cycle later: no request, no notice.
  const auto requests = google.server.requests().size();
  clock->advance(30);
  provider->crawl();
  EXPECT_EQ(google.server.requests().size(), requests);
  EXPECT_EQ(alertLog->texts(AlertType::wip).size(), 1u);
}

TEST_F(CrawlCycleTest, AFailedListingStillFetchesWhatIsPending) {
  google.addMail(fakeMail("left", "Left", "left pending by an earlier pass"));
  store->upsertGoogleMail({"left", "", kAccount, "", "", 1, 0, false, false});
  // A page that is no page (not a fault of the moment, which would end the source's pass).
  google.fault(std::string(GoogleProvider::kMailsPath) + "?", {Fault::http(200, "{}")});
  linkAccount({0});
  makeProvider().crawl();
  EXPECT_EQ(google.messageRequests("left"), 1u);
  EXPECT_EQ(store->getGoogleMail(kAccount, "left")->status, GoogleProvider::kIndexed);
  EXPECT_NE(account()->isInitialCrawlFinished, true);
  // "mail" was not stamped: the next cycle lists again.
  clock->advance(30);
  provider->crawl();
  EXPECT_EQ(google.listTokens().size(), 2u);
  EXPECT_EQ(account()->isInitialCrawlFinished, true);
}

TEST_F(CrawlCycleTest, ANewAccountStopsALaterPassAtItsNextItem) {
  for (const char* id : {"m1", "m2", "m3"}) google.addMail(fakeMail(id));
  google.addFile(fakeFile("f1", "text/plain", "a file"));
  linkAccount({0, 1});
  finishFirstPass(kAccount);
  makeProvider();
  google.server.on(google.messagePath("m1"),
                   [this](const httplib::Request&, httplib::Response& res) {
                     clock->advance(1);
                     postEvent<events::NewAccountAuthCallback>(hub, 1);
                     res.set_content(R"({"id":"m1","internalDate":"1","payload":{"headers":[]}})",
                                     "application/json");
                   });
  clock->advance(5);
  provider->crawl();
  EXPECT_EQ(google.messageRequests("m1"), 1u);
  EXPECT_EQ(google.messageRequests("m2") + google.messageRequests("m3"), 0u);
  // The document source still lists, then stops before its first file.
  EXPECT_EQ(google.fileListParameters().size(), 1u);
  EXPECT_EQ(google.server.requestsTo(google.downloadPath("f1")).size(), 0u);
  EXPECT_EQ(clears->payload(), (AlertClear{AlertType::wip, kAccount}));
}

TEST_F(CrawlCycleTest, APauseDuringTheTokenRefreshIsNoPermissionError) {
  linkAccount({0});
  google.tokenReplies({Fault::slow(std::chrono::seconds(20))});
  makeProvider();
  std::jthread pauser([this] {
    google.server.waitForRequests(1, std::chrono::seconds(10));
    provider->pauseCrawling();
  });
  provider->crawl();
  pauser.join();
  EXPECT_EQ(google.server.requestsTo(GoogleProvider::kTokenPath).size(), 1u);
  EXPECT_TRUE(alertLog->texts(AlertType::permissionError).empty());
  EXPECT_EQ(raiser.recentAlertCount(kAccount, AlertType::permissionError, 1800, false), 0);
  EXPECT_EQ(account()->serviceStatus, 0);
}

TEST_F(CrawlCycleTest, ARefusedRefreshSkipsOneAccountAndNoReplyEndsThePass) {
  for (const char* id : {kAccount, kSecond, kThird}) {
    linkAccount({0}, id, std::string(id) + "@example.com", std::string("token-") + id);
    finishFirstPass(id);
  }
  google.tokenReplies(
      {Fault::http(400, R"({"error":"invalid_grant"})"),
       Fault::http(
           200, R"({"access_token":"ya29.x","expires_in":1,"scope":"x","token_type":"Bearer"})")});
  makeProvider().crawl();
  EXPECT_EQ(account(kAccount)->serviceStatus, 1);
  EXPECT_EQ(refreshesOf(std::string("token-") + kSecond), 1u);
  EXPECT_EQ(refreshesOf(std::string("token-") + kThird), 1u);
  EXPECT_EQ(google.listTokens().size(), 2u);

  // No reply at all for the first: the others wait for the next cycle.
  requestTimeout = 300ms;
  google.tokenReplies(
      {Fault::slow(3s),
       Fault::http(
           200, R"({"access_token":"ya29.x","expires_in":1,"scope":"x","token_type":"Bearer"})")});
  makeProvider();
  clock->advance(3600);
  provider->crawl();
  EXPECT_EQ(refreshesOf(std::string("token-") + kAccount), 2u);
  EXPECT_EQ(refreshesOf(std::string("token-") + kSecond), 1u);
  EXPECT_EQ(refreshesOf(std::string("token-") + kThird), 1u);
}

}  // namespace
}  // namespace quillfern::google::test
