// The Slack crawl against a misbehaving imitation Slack: one table of server and network
// faults, each met on the first page of the conversation list, on its second page, and on one
// channel's history. A first pass indexes two channels (one on each list page); the second pass
// meets the fault while a new channel waits on the second page; the third finds the server
// recovered. No fault may cost a channel indexed before, add a row for what was not listed, or
// send requests without bound; each raises its alert; the new channel is read by the third.
#include <algorithm>
#include <cstdio>

#include "runtime/CurlSession.h"
#include "sync/ReplyFault.h"
#include "tests/slack/SlackFixture.h"

namespace quillfern::slack::test {
namespace {

constexpr const char* kSlackNetwork = "Network error reading from Slack";
constexpr const char* kSlackNetworkCode = "Network error reading Slack messages";
constexpr const char* kSlackRead = "Error reading Slack messages";

enum class Where { firstPage, laterPage, history };

class SlackFaultTest : public SlackFixture {
 protected:
  void SetUp() override {
    SlackFixture::SetUp();
    if (IsSkipped()) return;
    requestTimeout = std::chrono::milliseconds(1500);
    CurlSession::Options o;
    o.stallTime = std::chrono::seconds(2);
    session = std::make_shared<CurlSession>(o);
  }
  // A message a day old: inside every crawl-age window.
  std::string recentMessage(const std::string& text) {
    return message(std::to_string(static_cast<long long>(clock->now()) - 86'400) + ".000100", text);
  }
  std::optional<std::int32_t> channelStatus(const std::string& id) {
    auto row = store->getSlackChannel(kAccount, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  int lost() {
    int n = 0;
    for (const auto* id : {"C1", "C2"}) {
      const auto s = channelStatus(id);
      if (!s || *s == SlackProvider::kUnreadable) ++n;
    }
    return n;
  }
  int wronglyAdded() {
    return static_cast<int>(
        count("SELECT count(*) FROM SlackChannel WHERE id NOT IN ('C1', 'C2', 'CNEW')"));
  }
};

// The table runs once per place of the fault.
class SlackFaultTestTable : public SlackFaultTest, public ::testing::WithParamInterface<Where> {};

TEST_P(SlackFaultTestTable, NoFaultCostsAChannelEndsTheListingEarlyOrGoesUntold) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::vector<Where> where;
    std::string alert;  // "" none
    AlertType type = AlertType::networkError;
    std::int64_t accountStatus = 0;  // after the faulted pass
    bool repeats = false;            // the second page answers the first page's channels
    bool cursorBack = false;         // the second page names its own cursor as the next
    // A body without end stops at the reply cap (a read failure) or, on a slow loopback, at
    // the test's short time limit first (the network's).
    bool eitherEnd = false;
  };
  const std::string throttled = R"({"ok":false,"error":"ratelimited"})";
  const std::vector<Where> all{Where::firstPage, Where::laterPage, Where::history};
  const std::vector<Case> cases{
      {"429 with Retry-After", ScriptedReply(429, throttled).header("Retry-After", "120"), all,
       kSlackRead, AlertType::readFailure},
      {"429 without Retry-After", ScriptedReply(429, throttled), all, kSlackRead,
       AlertType::readFailure},
      {"500", ScriptedReply(500, "<html>Oops</html>").type("text/html"), all, kSlackNetwork},
      {"503", ScriptedReply(503, ""), all, kSlackNetwork},
      {"time-out", ScriptedReply(200, "{}").after(std::chrono::seconds(4)), all, kSlackNetwork},
      {"truncated body", ScriptedReply(200, std::string(4000, 'x')).cut(), all, kSlackNetwork},
      {"200 with an error body", ScriptedReply(200, R"({"ok":false,"error":"internal_error"})"),
       all, kSlackNetworkCode},
      {"{}", ScriptedReply(200, "{}"), all, kSlackRead, AlertType::readFailure},
      // Slack's user tokens are not refreshed: a refused one is the account's permission.
      {"401", ScriptedReply(401, R"({"ok":false,"error":"invalid_auth"})"), all, "",
       AlertType::networkError, 1},
      {"403 for the channel",
       ScriptedReply(403, R"({"ok":false,"error":"not_in_channel"})"),
       {Where::history},
       kSlackRead,
       AlertType::readFailure},
      {"404 for the channel",
       ScriptedReply(404, R"({"ok":false,"error":"channel_not_found"})"),
       {Where::history},
       kSlackRead,
       AlertType::readFailure},
      {"stalled body",
       ScriptedReply(200, std::string(4000, 'x')).trickle(10, std::chrono::seconds(5)), all,
       kSlackNetwork},
      {"deep JSON", ScriptedReply(200, std::string(25'000, '[') + std::string(25'000, ']')), all,
       kSlackRead, AlertType::readFailure},
      {"endless body",
       ScriptedReply(200, std::string(1 << 20, '[')).endless(),
       {Where::firstPage, Where::laterPage},
       kSlackRead,
       AlertType::readFailure,
       0,
       false,
       false,
       true},
      // A page of history holds a bounded count of messages: one past the cap was garbled on
      // the way, the channel's fault of the moment.
      {"endless history",
       ScriptedReply(200, std::string(1 << 20, '[')).endless(),
       {Where::history},
       kSlackNetwork},
      {"repeating page",
       ScriptedReply(),
       {Where::laterPage},
       kSlackRead,
       AlertType::readFailure,
       0,
       true},
      {"a cursor that comes back",
       ScriptedReply(),
       {Where::laterPage},
       kSlackRead,
       AlertType::readFailure,
       0,
       false,
       true},
  };
  const auto firstPage = listPage({channelJson("C1")}, "p2");
  const Where at = GetParam();
  for (const auto& c : cases) {
    if (std::find(c.where.begin(), c.where.end(), at) == c.where.end()) continue;
    {
      SCOPED_TRACE(c.name + (at == Where::firstPage   ? " on the first page"
                             : at == Where::laterPage ? " on a later page"
                                                      : " on a history"));
      registry.editServices([](std::vector<Service>& list) { list.clear(); });
      store->execute("DELETE FROM SlackChannel");
      store->execute("DELETE FROM Indexing");
      slack.clearHistory();
      slack.list("", ScriptedReply(200, firstPage));
      slack.list("p2", ScriptedReply(200, listPage({channelJson("C2")}, "")));
      slack.page("C1", "", ScriptedReply(200, historyPage({recentMessage("alpha")})));
      slack.page("C2", "", ScriptedReply(200, historyPage({recentMessage("bravo")})));
      slack.page("CNEW", "", ScriptedReply(200, historyPage({recentMessage("charlie")})));
      linkAccount({1});
      makeProvider();
      provider->crawl();
      ASSERT_EQ(lost(), 0);
      ASSERT_EQ(channelStatus("C2"), SlackProvider::kIndexed);

      // The second pass: a new channel on the second page, and the fault.
      const auto secondPage = listPage({channelJson("C2"), channelJson("CNEW")}, "");
      slack.list("p2", ScriptedReply(200, secondPage));
      if (c.repeats) {
        slack.list("p2", ScriptedReply(200, listPage({channelJson("C1")}, "p3")));
      } else if (c.cursorBack) {
        slack.list("p2", ScriptedReply(200, listPage({channelJson("C2")}, "p2")));
      } else if (at == Where::firstPage) {
        slack.list("", c.reply);
      } else if (at == Where::laterPage) {
        slack.list("p2", c.reply);
      } else {
        slack.page("CNEW", "", c.reply);
      }
      alertLog->clear();
      const auto requestsBefore = slack.server.requests().size();
      clock->advance(3600);
      const double secondPass = clock->now();
      provider->crawl();

      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      // Two list pages and three histories, a timed-out one asked three times.
      EXPECT_LE(slack.server.requests().size() - requestsBefore, 7u);
      quillfern::test::expectFaultAlerts(alertLog->faultsSince(0), c.alert, c.type, c.eitherEnd,
                                         kSlackNetwork);
      EXPECT_EQ(accountStatus(), c.accountStatus);
      if (asksToWait(c.reply.status)) {
        const double until =
            provider->syncCrawler().heldOffUntil(SyncCrawler::kMessage.name, kAccount);
        EXPECT_DOUBLE_EQ(until, secondPass + (c.name == "429 with Retry-After" ? 120 : 30));
        const auto requests = slack.server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().path,
                  at == Where::history ? SlackProvider::kHistoryPath : SlackProvider::kListPath);
      }

      // The third pass: the server has recovered.
      slack.list("", ScriptedReply(200, firstPage));
      slack.list("p2", ScriptedReply(200, secondPage));
      slack.page("CNEW", "", ScriptedReply(200, historyPage({recentMessage("charlie")})));
      clock->advance(3600);
      provider->crawl();
      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      EXPECT_EQ(channelStatus("CNEW"), SlackProvider::kIndexed);
      EXPECT_NE(allText("CNEW").find("charlie"), std::string::npos);
      EXPECT_EQ(accountStatus(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SlackFaultTestTable,
                         ::testing::Values(Where::firstPage, Where::laterPage, Where::history),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return info.param == Where::firstPage   ? std::string("FirstPage")
                                  : info.param == Where::laterPage ? std::string("LaterPage")
                                                                   : std::string("History");
                         });

}  // namespace
}  // namespace quillfern::slack::test
