// The Dropbox crawl against a misbehaving imitation Dropbox: one table of server and network
// faults, each met on the first page of the listing, on a later page, and on one file's
// download. A first pass indexes four files over two pages; the second pass meets the fault
// while a new file waits on a third page; the third finds the server recovered. No fault may
// cost a file indexed before, add a row for what was not listed, or send requests without
// bound; each raises its alert; and the new file is indexed by the third pass.
#include <algorithm>
#include <cstdio>

#include "runtime/CurlSession.h"
#include "sync/ReplyFault.h"
#include "tests/dropbox/DropboxFixture.h"

namespace quillfern::dropbox::test {
namespace {

using quillfern::test::FaultAt;
using quillfern::test::ScriptedReply;

constexpr const char* kDropboxNetwork = "Network Error reading from Drobox";
constexpr const char* kDropboxRead = "System Error reading from Drobox";

FakeFile faultFile(const std::string& id) {
  FakeFile f;
  f.id = "id:" + id;
  f.name = id + ".txt";
  f.pathLower = "/" + f.name;
  f.rev = id + "1";
  f.content = "words of " + id;
  f.size = f.content.size();
  return f;
}

std::string listPage(const std::vector<std::string>& ids, const std::string& cursor, bool more) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& id : ids) {
    const auto f = faultFile(id);
    entries.push_back({{".tag", "file"},
                       {"name", f.name},
                       {"id", f.id},
                       {"path_lower", f.pathLower},
                       {"rev", f.rev},
                       {"size", f.size},
                       {"client_modified", f.clientModified}});
  }
  return nlohmann::json{{"entries", entries}, {"cursor", cursor}, {"has_more", more}}.dump();
}

class DropboxFaultTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    if (IsSkipped()) return;
    requestTimeout = std::chrono::milliseconds(1500);
    CurlSession::Options o;
    o.stallTime = std::chrono::seconds(2);
    session = std::make_shared<CurlSession>(o);
    settings.setInt("maxFileSize", 1);
    dropbox.pageSize = 2;
  }
  std::size_t dataRequests() const {
    std::size_t n = 0;
    for (const auto& r : dropbox.server.requests())
      if (r.path != "/oauth2/token") ++n;
    return n;
  }
  int lost() {
    int n = 0;
    for (const auto* id : {"id:a", "id:b", "id:c", "id:d"}) {
      const auto s = status(id);
      if (!s || *s == DropboxProvider::kUnreadable) ++n;
    }
    return n;
  }
  int wronglyAdded() {
    return static_cast<int>(
        count("SELECT count(*) FROM DropboxFile WHERE id NOT IN ('id:a', 'id:b', 'id:c', 'id:d', "
              "'id:n')"));
  }
};

// The table runs once per place of the fault.
class DropboxFaultTestTable : public DropboxFaultTest,
                              public ::testing::WithParamInterface<FaultAt> {};

TEST_P(DropboxFaultTestTable, NoFaultCostsAFileEndsTheListingEarlyOrGoesUntold) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::vector<FaultAt> where;
    std::string alert;  // "" none
    AlertType type = AlertType::networkError;
    int times = 0;                   // answers this many requests, then recovers (0: all)
    std::int64_t accountStatus = 0;  // after the faulted pass
    std::int32_t fileAfter = DropboxProvider::kIndexed;
    bool repeats = false;     // the later page answers the first page's files again
    bool cursorBack = false;  // the later page names its own cursor as the next
    // A body without end stops at the reply cap (a read failure) or, on a slow loopback, at
    // the test's short time limit first (the network's).
    bool eitherEnd = false;
  };
  const std::string errorBody = R"({"error_summary": "other/..", "error": {".tag": "other"}})";
  const std::vector<FaultAt> all{FaultAt::firstPage, FaultAt::laterPage, FaultAt::file};
  const std::vector<FaultAt> pages{FaultAt::firstPage, FaultAt::laterPage};
  const std::vector<Case> cases{
      {"429 with Retry-After",
       ScriptedReply(429, R"({"error_summary": "too_many_requests/"})")
           .header("Retry-After", "120"),
       all, kDropboxNetwork},
      {"429 without Retry-After", ScriptedReply(429, R"({"error_summary": "too_many_requests/"})"),
       all, kDropboxNetwork},
      {"500", ScriptedReply(500, "<html>Oops</html>").type("text/html"), all, kDropboxRead,
       AlertType::readFailure},
      {"503", ScriptedReply(503, ""), all, kDropboxRead, AlertType::readFailure},
      {"time-out", ScriptedReply(200, "{}").after(std::chrono::seconds(4)), all, kDropboxNetwork},
      {"truncated body", ScriptedReply(200, std::string(4000, 'x')).cut(), all, kDropboxNetwork},
      {"200 with an error body", ScriptedReply(200, errorBody), pages, kDropboxRead,
       AlertType::readFailure},
      {"{}", ScriptedReply(200, "{}"), pages, kDropboxRead, AlertType::readFailure},
      {"401 then a good refresh",
       ScriptedReply(401, R"({"error_summary": "expired_access_token/", "error": {}})"), all, "",
       AlertType::networkError, 1},
      // Dropbox's access error is the account's permission (held back until it recurs).
      {"403 for the file",
       ScriptedReply(403, R"({"error_summary": "no_permission/"})"),
       {FaultAt::file},
       "",
       AlertType::networkError,
       0,
       1},
      {"404 for the file", ScriptedReply(404, ""), {FaultAt::file}, ""},
      {"stalled body",
       ScriptedReply(200, std::string(4000, 'x')).trickle(10, std::chrono::seconds(5)), all,
       kDropboxNetwork},
      {"deep JSON", ScriptedReply(200, std::string(25'000, '[') + std::string(25'000, ']')), pages,
       kDropboxRead, AlertType::readFailure},
      {"endless body", ScriptedReply(200, std::string(1 << 20, '[')).endless(), pages, kDropboxRead,
       AlertType::readFailure, 0, 0, DropboxProvider::kIndexed, false, false, true},
      // Past the cap where the listing said it fits: a fault of the moment, and the file is
      // indexed once the server sends it whole.
      {"endless download",
       ScriptedReply(200, std::string(1 << 20, 'x')).endless(),
       {FaultAt::file},
       "",
       AlertType::networkError,
       0,
       0,
       DropboxProvider::kIndexed,
       false,
       false,
       true},
      {"repeating page",
       ScriptedReply(),
       {FaultAt::laterPage},
       kDropboxRead,
       AlertType::readFailure,
       0,
       0,
       DropboxProvider::kIndexed,
       true},
      {"a cursor that comes back",
       ScriptedReply(),
       {FaultAt::laterPage},
       kDropboxRead,
       AlertType::readFailure,
       0,
       0,
       DropboxProvider::kIndexed,
       false,
       true},
  };
  const FaultAt at = GetParam();
  for (const auto& c : cases) {
    if (std::find(c.where.begin(), c.where.end(), at) == c.where.end()) continue;
    {
      SCOPED_TRACE(c.name + quillfern::test::faultPlaceText(at));
      registry.editServices([](std::vector<Service>& list) { list.clear(); });
      store->execute("DELETE FROM DropboxFile");
      dropbox.setHook({});
      dropbox.setFiles({faultFile("a"), faultFile("b"), faultFile("c"), faultFile("d")});
      linkAccount();
      makeProvider();
      provider->crawl();
      ASSERT_EQ(lost(), 0);

      // The second pass: a new file on a third page, and the fault.
      dropbox.setFiles(
          {faultFile("a"), faultFile("b"), faultFile("c"), faultFile("d"), faultFile("n")});
      auto left = std::make_shared<int>(c.times);
      dropbox.setHook([&, at, left](const std::string& path, const httplib::Request& req,
                                    httplib::Response& res) {
        bool faulted = false;
        switch (at) {
          case FaultAt::firstPage:
            faulted = path == "/2/files/list_folder";
            break;
          case FaultAt::laterPage:
            faulted = path == "/2/files/list_folder/continue" &&
                      req.body.find("\"c2\"") != std::string::npos;
            break;
          case FaultAt::file:
            faulted = path == "/2/files/download" &&
                      req.get_header_value("Dropbox-API-Arg").find("rev:n1") != std::string::npos;
            break;
        }
        if (!faulted) return false;
        if (c.repeats) {
          dropbox.server.answer(ScriptedReply(200, listPage({"a", "b"}, "c2again", true)), res);
          return true;
        }
        if (c.cursorBack) {
          dropbox.server.answer(ScriptedReply(200, listPage({"c", "d"}, "c2", true)), res);
          return true;
        }
        if (c.times > 0 && (*left)-- <= 0) return false;
        dropbox.server.answer(c.reply, res);
        return true;
      });
      alertLog->clear();
      const auto requestsBefore = dataRequests();
      clock->advance(3600);
      const double secondPass = clock->now();
      provider->crawl();

      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      // Three pages and a download; a time-out is asked three times.
      EXPECT_LE(dataRequests() - requestsBefore, 6u);
      // A body without end that the stall limit ended first (a starved loopback) was a fault
      // of the moment: the file waits, pending, for the next pass.
      const bool endedByTime = quillfern::test::expectFaultAlerts(
          alertLog->faultsSince(0), c.alert, c.type, c.eitherEnd, kDropboxNetwork);
      EXPECT_EQ(account()->serviceStatus, c.accountStatus);
      if (c.accountStatus == 1) {
        EXPECT_EQ(raiser.recentAlertCount(kAccount, AlertType::permissionError, 1800, false), 1);
      }
      if (asksToWait(c.reply.status) && c.times == 0) {
        const double until = provider->syncCrawler().heldOffUntil(SyncCrawler::kDoc.name, kAccount);
        EXPECT_DOUBLE_EQ(until, secondPass + (c.name == "429 with Retry-After" ? 120 : 30));
        // Nothing went out after the throttled request.
        const auto requests = dropbox.server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().path, at == FaultAt::firstPage   ? "/2/files/list_folder"
                                        : at == FaultAt::laterPage ? "/2/files/list_folder/continue"
                                                                   : "/2/files/download");
      }
      if (c.times > 0) {
        EXPECT_EQ(status("id:n"), DropboxProvider::kIndexed);
      }

      // The third pass: the server has recovered.
      dropbox.setHook({});
      clock->advance(3600);
      provider->crawl();
      EXPECT_EQ(lost(), 0);
      EXPECT_EQ(wronglyAdded(), 0);
      EXPECT_EQ(status("id:n"),
                at == FaultAt::file && !endedByTime ? c.fileAfter : DropboxProvider::kIndexed);
      EXPECT_EQ(account()->serviceStatus, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, DropboxFaultTestTable,
                         ::testing::Values(FaultAt::firstPage, FaultAt::laterPage, FaultAt::file),
                         quillfern::test::faultPlaceName);

TEST_F(DropboxFaultTest, ASlowButSteadyDownloadCompletes) {
  requestTimeout = std::chrono::milliseconds(1000);
  CurlSession::Options o;
  o.stallTime = std::chrono::seconds(1);
  session = std::make_shared<CurlSession>(o);
  std::string text;
  while (text.size() < 400) text += "steady words ";
  auto slow = faultFile("slow");
  slow.content = text;
  slow.size = text.size();
  dropbox.setFiles({slow});
  dropbox.setHook([&](const std::string& path, const httplib::Request&, httplib::Response& res) {
    if (path != "/2/files/download") return false;
    // 100 bytes a second for about four seconds.
    dropbox.server.answer(ScriptedReply(200, text)
                              .type("application/octet-stream")
                              .trickle(10, std::chrono::milliseconds(100)),
                          res);
    return true;
  });
  linkAccount();
  makeProvider();
  provider->crawl();
  EXPECT_EQ(status("id:slow"), DropboxProvider::kIndexed);
  EXPECT_GT(pieces("id:slow"), 0);
}

}  // namespace
}  // namespace quillfern::dropbox::test
