// The Box crawl against a misbehaving imitation Box: one table of server and network faults,
// each met on the first page of the walk, on a later page, and on one file's download. A first
// pass indexes three files (two on the first page of the root folder, one on its second page);
// the second pass meets the fault; the third finds the server recovered. No fault may cost a
// file indexed before, add a row for what was not listed, or send requests without bound; each
// raises its alert; and the new file of the second pass is indexed by the third.
#include <algorithm>
#include <cstdio>

#include "runtime/CurlSession.h"
#include "sync/ReplyFault.h"
#include "tests/box/BoxFixture.h"

namespace quillfern::box::test {
namespace {

constexpr const char* kNetworkAlert = "Network error reading from Box";
constexpr const char* kReadAlert = "Error reading from Box";

// Where the second pass meets the fault.
using quillfern::test::FaultAt;

// The root folder: 1,200 items, of which the text files r0 and r500 are on the first page
// (offsets 0 to 999) and r1100 on the second; the new file of the second pass is on the second.
// The others are web links, which the walk passes over.
std::vector<Json> rootItems(bool withNewFile) {
  std::vector<Json> items;
  for (int i = 0; i < 1200; ++i) {
    const std::string id = "r" + std::to_string(i);
    const bool text = i == 0 || i == 500 || i == 1100;
    items.push_back(text ? fileItem(id, "t.txt")
                         : Json{{"type", "web_link"}, {"id", id}, {"name", "link"}});
  }
  if (withNewFile) items[1150] = fileItem("new", "new.txt");
  return items;
}

Json pageOf(const std::vector<Json>& items, long long offset, long long total) {
  Json entries = Json::array();
  for (auto i = offset; i < offset + 1000 && i < static_cast<long long>(items.size()); ++i)
    entries.push_back(items[static_cast<std::size_t>(i)]);
  return Json{{"entries", entries}, {"offset", offset}, {"limit", 1000}, {"total_count", total}};
}

// About 25,000 nested arrays: deeper than any reader may recurse.
std::string deepJson() { return std::string(25'000, '[') + std::string(25'000, ']'); }

class BoxFaultTest : public BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    if (IsSkipped()) return;
    // Short limits, set for the test: a list request's whole-transfer limit and the stall
    // limit that ends a download which stops moving.
    requestTimeout = std::chrono::milliseconds(1500);
    CurlSession::Options o;
    o.stallTime = std::chrono::seconds(2);
    session = std::make_shared<CurlSession>(o);
    // An endless download ends at the crawl's size limit.
    settings.setInt("maxFileSize", 1);
  }

  std::size_t dataRequests() const {
    std::size_t n = 0;
    for (const auto& r : box.server.requests())
      if (!r.path.starts_with(BoxProvider::kTokenPath)) ++n;
    return n;
  }
  // Indexed in the first pass, now without a row or at status 3.
  int lost() {
    int n = 0;
    for (const auto* id : {"r0", "r500", "r1100"}) {
      const auto s = status(id);
      if (!s || *s == BoxProvider::kUnreadable) ++n;
    }
    return n;
  }
  // Rows of files that were never listed.
  int wronglyAdded() {
    int n = 0;
    for (const auto& id : rows())
      if (id != "r0" && id != "r500" && id != "r1100" && id != "new") ++n;
    return n;
  }
};

// The table runs once per place of the fault.
class BoxFaultTableTest : public BoxFaultTest, public ::testing::WithParamInterface<FaultAt> {};

TEST_P(BoxFaultTableTest, NoFaultCostsAFileEndsTheWalkEarlyOrGoesUntold) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::vector<FaultAt> where;
    // The alert of the second pass ("" none); a permission failure shows as the status.
    std::string alert;
    AlertType type = AlertType::networkError;
    int times = 0;  // the fault answers this many requests, then the server recovers (0: all)
    // What the new file is after the recovering pass, when the fault met its download.
    std::int32_t fileAfter = BoxProvider::kIndexed;
    bool repeats = false;  // the later page answers the first page's items again
    bool loops = false;    // the later pages cycle back to the first page
    // A body without end stops at the reply cap (a read failure) or, on a slow loopback, at
    // the test's short time limit first (the network's).
    bool eitherEnd = false;
  };
  const std::string boxError = R"({"type":"error","status":500,"code":"internal_server_error"})";
  const std::string throttled = R"({"type":"error","status":429,"code":"rate_limit_exceeded"})";
  const std::vector<FaultAt> all{FaultAt::firstPage, FaultAt::laterPage, FaultAt::file};
  const std::vector<FaultAt> pages{FaultAt::firstPage, FaultAt::laterPage};
  std::vector<Case> cases{
      {"429 with Retry-After", ScriptedReply(429, throttled).header("Retry-After", "120"), all,
       kReadAlert, AlertType::readFailure},
      {"429 without Retry-After", ScriptedReply(429, throttled), all, kReadAlert,
       AlertType::readFailure},
      {"500", ScriptedReply(500, boxError), all, kNetworkAlert},
      {"503", ScriptedReply(503, ""), all, kNetworkAlert},
      {"time-out", ScriptedReply(200, "{}").after(std::chrono::seconds(4)), all, kNetworkAlert},
      {"truncated body", ScriptedReply(200, std::string(4000, 'x')).cut(), all, kNetworkAlert},
      {"200 with an error body", ScriptedReply(200, boxError), pages, kReadAlert,
       AlertType::readFailure},
      {"{}", ScriptedReply(200, "{}"), pages, kReadAlert, AlertType::readFailure},
      {"401 then a good refresh",
       ScriptedReply(401, R"({"type":"error","status":401,"code":"unauthorized"})"), all, "",
       AlertType::networkError, 1},
      {"403 for the file",
       ScriptedReply(403, R"({"type":"error","status":403})"),
       {FaultAt::file},
       kReadAlert,
       AlertType::readFailure},
      {"404 for the file",
       ScriptedReply(404, R"({"type":"error","status":404})"),
       {FaultAt::file},
       kReadAlert,
       AlertType::readFailure},
      {"stalled body",
       ScriptedReply(200, std::string(4000, 'x')).trickle(10, std::chrono::seconds(5)), all,
       kNetworkAlert},
      {"deep JSON", ScriptedReply(200, deepJson()), pages, kReadAlert, AlertType::readFailure},
      {"endless body", ScriptedReply(200, std::string(1 << 20, '[')).endless(), pages, kReadAlert,
       AlertType::readFailure, 0, BoxProvider::kIndexed, false, false, true},
      // A download without end is the file's own size: unreadable until a new revision.
      {"endless download",
       ScriptedReply(200, std::string(1 << 20, 'x')).endless(),
       {FaultAt::file},
       "",
       AlertType::networkError,
       0,
       BoxProvider::kUnreadable,
       false,
       false,
       true},
      {"repeating page",
       ScriptedReply(),
       {FaultAt::laterPage},
       kReadAlert,
       AlertType::readFailure,
       0,
       BoxProvider::kIndexed,
       true},
      {"looping offset",
       ScriptedReply(),
       {FaultAt::laterPage},
       kReadAlert,
       AlertType::readFailure,
       0,
       BoxProvider::kIndexed,
       false,
       true},
  };

  const FaultAt at = GetParam();
  for (const auto& c : cases) {
    if (std::find(c.where.begin(), c.where.end(), at) == c.where.end()) continue;
    {
      SCOPED_TRACE(c.name + quillfern::test::faultPlaceText(at));
      // A fresh account, indexed by a clean first pass.
      registry.editServices([](std::vector<Service>& list) { list.clear(); });
      store->execute("DELETE FROM BoxFile");
      {
        std::lock_guard lock(box.mutex);
        box.pageFault = nullptr;
      }
      box.folder("0", rootItems(false));
      for (const auto* id : {"r0", "r500", "r1100", "new"})
        box.content(id, "words of " + std::string(id));
      linkAccount();
      makeProvider();
      provider->crawl();
      ASSERT_EQ(lost(), 0);
      ASSERT_EQ(status("r1100"), BoxProvider::kIndexed);

      // The second pass: a new file on the later page, and the fault.
      const auto items = rootItems(true);
      box.folder("0", items);
      int left = c.times;
      {
        std::lock_guard lock(box.mutex);
        if (at == FaultAt::file) {
          std::vector<ScriptedReply> replies{c.reply};
          for (int i = 1; i < c.times; ++i) replies.push_back(c.reply);
          if (c.times > 0)
            replies.push_back(ScriptedReply(200, "fresh words").type("application/octet-stream"));
          box.content("new", replies);
        } else {
          const long long faulted = at == FaultAt::firstPage ? 0 : 1000;
          box.pageFault = [&, faulted](const std::string& folder,
                                       long long offset) -> std::optional<ScriptedReply> {
            if (folder != "0") return std::nullopt;
            if (c.repeats && offset >= faulted)
              return ScriptedReply(200, pageOf(items, 0, 1'000'000).dump());
            if (c.loops && offset == faulted)
              return ScriptedReply(200, pageOf(items, faulted, 1'000'000).dump());
            if (c.loops && offset > faulted)
              return ScriptedReply(200, pageOf(items, 0, 1'000'000).dump());
            if (c.repeats || c.loops || offset != faulted) return std::nullopt;
            if (c.times > 0 && left-- <= 0) return std::nullopt;
            return c.reply;
          };
        }
      }
      const auto alertsBefore = alertLog->all().size();
      const auto requestsBefore = dataRequests();
      clock->advance(3600);
      const double secondPass = clock->now();
      provider->crawl();

      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      // Two pages and one download a pass; a time-out is asked three times, a repeat once more.
      EXPECT_LE(dataRequests() - requestsBefore, 5u);
      // A body without end that the stall limit ended first (a starved loopback) was a fault
      // of the moment: the file waits, pending, for the next pass.
      const bool endedByTime = quillfern::test::expectFaultAlerts(
          alertLog->faultsSince(alertsBefore), c.alert, c.type, c.eitherEnd, kNetworkAlert);
      EXPECT_EQ(account()->serviceStatus, 0);
      const auto& requests = box.server.requests();
      if (asksToWait(c.reply.status) && c.times == 0) {
        // Throttled: held off, and the faulted request was the pass's last.
        const double until = provider->syncCrawler().heldOffUntil(SyncCrawler::kDoc.name, kAccount);
        EXPECT_GT(until, secondPass);
        EXPECT_LE(until, secondPass + 3600);
        // The server's wait, or the first back-off step.
        EXPECT_DOUBLE_EQ(until, secondPass + (c.name == "429 with Retry-After" ? 120 : 30));
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().path,
                  at == FaultAt::file ? "/2.0/files/new/content" : "/2.0/folders/0/items");
      }
      if (c.name == "401 then a good refresh") {
        // One refresh for the pass, one more after the 401; the file came on the retry.
        EXPECT_EQ(status("new"), BoxProvider::kIndexed);
      }

      // The third pass: the server has recovered.
      {
        std::lock_guard lock(box.mutex);
        box.pageFault = nullptr;
      }
      box.content("new", "fresh words");
      clock->advance(3600);
      provider->crawl();
      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      EXPECT_EQ(status("new"),
                at == FaultAt::file && !endedByTime ? c.fileAfter : BoxProvider::kIndexed);
      EXPECT_EQ(status("r1100"), BoxProvider::kIndexed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, BoxFaultTableTest,
                         ::testing::Values(FaultAt::firstPage, FaultAt::laterPage, FaultAt::file),
                         quillfern::test::faultPlaceName);

TEST_F(BoxFaultTest, ASlowButSteadyDownloadCompletes) {
  // 100 bytes a second for about four seconds, past the list requests' whole-transfer limit
  // and never as long as the stall limit without a byte.
  requestTimeout = std::chrono::milliseconds(1000);
  CurlSession::Options o;
  o.stallTime = std::chrono::seconds(1);
  session = std::make_shared<CurlSession>(o);
  std::string text;
  while (text.size() < 400) text += "steady words ";
  box.folder("0", {fileItem("slow", "slow.txt", static_cast<std::int64_t>(text.size()))});
  box.content("slow", {ScriptedReply(200, text)
                           .type("application/octet-stream")
                           .trickle(10, std::chrono::milliseconds(100))});
  linkAccount();
  makeProvider();
  provider->crawl();
  EXPECT_EQ(status("slow"), BoxProvider::kIndexed);
  const auto texts = pieces("slow");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("steady words"), std::string::npos);
}

TEST_F(BoxFaultTest, AnErrorStatusFromTheTokenEndpointIsNoToken) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    bool network;  // a fault of the moment, told as the network's; else a refusal
  };
  // Error bodies that decode as a token answer, every member of which is optional.
  const std::vector<Case> cases{
      {"400 with a token-shaped body",
       ScriptedReply(400, R"({"access_token":"at-err","refresh_token":"rt-err"})"), false},
      {"503", ScriptedReply(503, R"({"refresh_token":"rt-err"})"), true},
      {"500 HTML", ScriptedReply(500, "<html>down</html>").type("text/html"), true},
  };
  box.folder("0", {fileItem("f1", "a.txt")});
  box.content("f1", "alpha");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    linkAccount();
    const auto stored = storedToken();
    {
      std::lock_guard lock(box.mutex);
      box.refreshAnswer = {c.reply};
    }
    const auto before = alertLog->all().size();
    makeProvider();
    provider->crawl();
    EXPECT_EQ(storedToken(), stored);  // the error body's token is never saved
    EXPECT_TRUE(box.server.requestsTo("/2.0/folders/0/items").empty());
    EXPECT_EQ(account()->serviceStatus, 0);
    const auto alerts = alertLog->all();
    std::vector<std::string> network;
    for (auto i = before; i < alerts.size(); ++i)
      if (alerts[i].type == AlertType::networkError) network.push_back(alerts[i].alertText);
    if (c.network) {
      EXPECT_EQ(network, std::vector<std::string>{kNetworkAlert});
    } else {
      EXPECT_TRUE(network.empty());
    }
    {
      std::lock_guard lock(box.mutex);
      box.refreshAnswer.clear();
    }
  }
}

}  // namespace
}  // namespace quillfern::box::test
