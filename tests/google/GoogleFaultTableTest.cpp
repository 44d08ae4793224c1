// Every server fault a Google pass can meet, on the first page of the Gmail listing, on a later
// page and on one message, against the imitation Google: no stored item is lost (deleted or
// marked unreadable), nothing is added from an error body, the right alert goes up, a pass
// sends few requests, and once the server has recovered the next pass indexes everything.
// And a slow but steady download completes where a whole-transfer limit would have cut it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/CurlSession.h"
#include "tests/google/GoogleCrawlFixture.h"

namespace quillfern::google::test {
namespace {

using namespace std::chrono_literals;
using quillfern::test::ScriptedReply;

enum class Place { firstPage, laterPage, item };

// The alert a faulted pass must raise.
enum class Alert { network, read, permission, none };

const char* placeName(Place p) {
  switch (p) {
    case Place::firstPage:
      return "page 1";
    case Place::laterPage:
      return "page 3";
    case Place::item:
      return "one message";
  }
  return "";
}

std::string deepJson() { return std::string(25'000, '[') + std::string(25'000, ']'); }

constexpr const char* kRateLimited =
    R"({"error":{"code":403,"message":"Rate Limit Exceeded","errors":[{"domain":"usageLimits",)"
    R"("reason":"rateLimitExceeded","message":"Rate Limit Exceeded"}],"status":"PERMISSION_DENIED"}})";
// The test server compresses (and so holds back) a trickling body of a text type; a trickle
// must reach the client as it is sent.
constexpr const char* kUncompressed = "application/octet-stream";
constexpr const char* kErrorUnder200 =
    R"({"error":{"code":400,"message":"Precondition check failed.","status":"FAILED_PRECONDITION"}})";

// Where a fault goes: the mail list page of a token, or the message "fresh".
struct Target {
  Place place;
  std::string token;  // the page's token ("" for page 1)
  std::string key;    // FakeGoogle's fault key
  std::string body;   // what the address answers when sound
};

struct Row {
  const char* name;
  std::function<void(FakeGoogle&, const Target&)> inject;
  Alert pageAlert;
  Alert itemAlert;
  bool transient = false;           // nothing counts against the message
  std::optional<int> holdOff = {};  // seconds the mail source is held off
  bool pagesOnly = false;           // a listing fault with no item counterpart
  bool recoversAtOnce = false;      // the pass itself gets through
};

void faultN(FakeGoogle& g, const Target& t, Fault f, int n = 1) {
  g.fault(t.key, std::vector<Fault>(n, f));
}

class GoogleFaultTableTest : public GoogleCrawlFixture {
 protected:
  std::optional<std::int32_t> status(const std::string& id) { return mailStatus(id); }
  std::vector<std::string> ids() {
    return store->queryStrings("SELECT id FROM GoogleMail WHERE account = ? ORDER BY id",
                               {kAccount});
  }
  static bool handled(std::optional<std::int32_t> s) {
    return s == GoogleProvider::kIndexed || s == GoogleProvider::kNoText;
  }
  std::size_t alerts(AlertType type) { return alertLog->texts(type).size(); }
};

TEST_F(GoogleFaultTableTest, NoServerFaultCostsAnItemOrEndsAListing) {
  CurlSession::Options quick;
  // Stalled bodies end after two seconds, not a minute; list pages after three. Both stay
  // well above what a loaded machine takes for a sound reply.
  quick.stallTime = 2s;
  session = std::make_shared<CurlSession>(quick);
  requestTimeout = 3000ms;
  settings.setInt("maxFileSize", 1);  // an endless message passes its cap at 1 MiB

  const std::vector<Row> rows = {
      {"429 with Retry-After",
       [](FakeGoogle& g, const Target& t) {
         faultN(g, t,
                Fault::shaped(
                    ScriptedReply(429, R"({"error":{"code":429}})").header("Retry-After", "120")));
       },
       Alert::network, Alert::network, true, 120},
      {"429 without Retry-After",
       [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(429)); }, Alert::network,
       Alert::network, true, 30},
      {"403 rate limit",
       [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(403, kRateLimited)); },
       Alert::network, Alert::network, true, 30},
      {"500", [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(500)); },
       Alert::network, Alert::network, true},
      {"503", [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(503)); },
       Alert::network, Alert::network, true, 30},
      {"time-out",
       [](FakeGoogle& g, const Target& t) {
         // A list page trickles on past the whole-transfer limit (asked three times); content
         // has no such limit, so for a message nothing comes at all until the stall limit.
         if (t.place == Place::item) {
           faultN(g, t, Fault::slow(6s));
         } else {
           faultN(
               g, t,
               Fault::shaped(
                   ScriptedReply(200, std::string(200, ' ')).type(kUncompressed).trickle(1, 300ms)),
               3);
         }
       },
       Alert::network, Alert::network, true},
      {"truncated body",
       [](FakeGoogle& g, const Target& t) {
         faultN(g, t, Fault::shaped(ScriptedReply(200, t.body).cut()));
       },
       Alert::network, Alert::network, true},
      {"stalled body",
       [](FakeGoogle& g, const Target& t) {
         // One byte, then nothing for longer than the stall limit.
         faultN(g, t, Fault::shaped(ScriptedReply(200, t.body).type(kUncompressed).trickle(1, 12s)),
                3);
       },
       Alert::network, Alert::network, true},
      {"200 with an error body",
       [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(200, kErrorUnder200)); },
       Alert::read, Alert::read},
      {"{}", [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(200, "{}")); },
       Alert::read, Alert::read},
      {"401 then a good refresh",
       [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(401)); }, Alert::none,
       Alert::none, true, std::nullopt, false, true},
      {"403", [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(403)); },
       Alert::permission, Alert::read},
      {"404", [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(404)); }, Alert::read,
       Alert::read},
      {"deep JSON",
       [](FakeGoogle& g, const Target& t) { faultN(g, t, Fault::http(200, deepJson())); },
       Alert::read, Alert::read},
      // A list page past the cap is no page; a message past it was garbled on the way (it
      // carries no attachment bytes): a fault of the moment that costs it nothing.
      {"endless body",
       [](FakeGoogle& g, const Target& t) {
         faultN(g, t,
                Fault::shaped(
                    ScriptedReply(200, std::string(4096, '[')).type(kUncompressed).endless()),
                3);
       },
       Alert::read, Alert::network, true},
      {"repeating page",
       [](FakeGoogle& g, const Target& t) {
         // The page and every page after it hold the same messages under new tokens.
         auto page = nlohmann::json::parse(t.body);
         for (int i = 0; i < 3; ++i) {
           page["nextPageToken"] = "page-9" + std::to_string(i);
           g.fault(
               i == 0 ? t.key
                      : std::string(GoogleProvider::kMailsPath) + "?page-9" + std::to_string(i - 1),
               {Fault::http(200, page.dump())});
         }
       },
       Alert::read, Alert::read, false, std::nullopt, true},
      {"looping page token",
       [](FakeGoogle& g, const Target& t) {
         // Google pages by token: the token of the page comes back as its own next page.
         auto page = nlohmann::json::parse(t.body);
         page["nextPageToken"] = t.token.empty() ? "page-1" : t.token;
         g.fault(t.key, {Fault::http(200, page.dump())});
         if (t.token.empty()) g.nextTokenOverride["page-1"] = "page-1";
       },
       Alert::read, Alert::read, false, std::nullopt, true},
  };

  for (const auto& row : rows) {
    for (const Place place : {Place::firstPage, Place::laterPage, Place::item}) {
      if (row.pagesOnly && place == Place::item) continue;
      SCOPED_TRACE(std::string(row.name) + " on " + placeName(place));
      // Pass 1, clean: six messages in three pages of two.
      registry.saveServices({});
      store->execute("DELETE FROM GoogleMail");
      google.clearFaults();
      google.nextTokenOverride.clear();
      google.clearMailbox();
      google.pageSize = 2;
      for (int i = 0; i < 6; ++i) google.addMail(fakeMail("m" + std::to_string(i)));
      linkAccount({0});
      makeProvider().crawl();
      ASSERT_EQ(ids().size(), 6u);
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(handled(status("m" + std::to_string(i))));

      // Pass 2, faulted: "m5" left the mailbox, "fresh" arrived on the last page.
      google.removeMail("m5");
      google.addMail(fakeMail("fresh"));
      Target target{place, {}, {}, {}};
      if (place == Place::item) {
        target.key = google.messagePath("fresh");
        target.body = R"({"id":"fresh","threadId":"t","internalDate":"1700000000000",)"
                      R"("payload":{"mimeType":"text/plain","headers":[]}})";
      } else {
        target.token = place == Place::firstPage ? "" : "page-2";
        target.key = std::string(GoogleProvider::kMailsPath) + "?" + target.token;
        target.body = google.mailListBody(target.token, 2);
      }
      row.inject(google, target);
      const auto network = alerts(AlertType::networkError);
      const auto read = alerts(AlertType::readFailure);
      const auto requests = google.server.requests().size();
      crawlAgain();

      // Nothing lost, nothing added.
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(handled(status("m" + std::to_string(i)))) << "m" << i;
      for (const auto& id : ids())
        EXPECT_TRUE(id == "fresh" || (id.size() == 2 && id[0] == 'm')) << id;
      const bool listed = place == Place::item || row.recoversAtOnce;
      // Only a listing that completed may remove what left the mailbox.
      EXPECT_EQ(status("m5").has_value(), !listed);
      if (place == Place::item) {
        EXPECT_EQ(status("fresh"),
                  row.recoversAtOnce ? GoogleProvider::kNoText : GoogleProvider::kPending);
        EXPECT_EQ(provider->failingPasses(kAccount, 0, "fresh"), row.transient ? 0 : 1);
      }
      EXPECT_LE(google.server.requests().size() - requests, 14u);

      // The alert of the fault.
      const Alert expected = place == Place::item ? row.itemAlert : row.pageAlert;
      const auto newNetwork = alerts(AlertType::networkError) - network;
      const auto newRead = alerts(AlertType::readFailure) - read;
      EXPECT_EQ(newNetwork > 0, expected == Alert::network);
      EXPECT_EQ(newRead > 0, expected == Alert::read);
      // A permission alert is held back until it recurs; the account is marked at once.
      EXPECT_EQ(account()->serviceStatus, expected == Alert::permission ? 1 : 0);
      const double held = provider->syncCrawler().heldOffUntil("mail", kAccount);
      if (row.holdOff) {
        EXPECT_NEAR(held - clock->now(), *row.holdOff, 1.0);
      } else {
        EXPECT_LE(held, clock->now());
      }

      // Pass 3, the server has recovered: everything is indexed, "m5" is gone.
      google.clearFaults();
      google.nextTokenOverride.clear();
      crawlAgain();
      EXPECT_TRUE(handled(status("fresh")));
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(handled(status("m" + std::to_string(i))));
      EXPECT_FALSE(status("m5"));
      EXPECT_EQ(ids().size(), 6u);
    }
  }
}

TEST_F(GoogleFaultTableTest, ASlowButSteadyDownloadCompletes) {
  CurlSession::Options quick;
  quick.stallTime = 2s;
  session = std::make_shared<CurlSession>(quick);
  // Far shorter than the download takes: only list pages and records are held to it.
  requestTimeout = 1500ms;
  std::string content;
  while (content.size() < 300) content += "slow but steady words arrive ";
  content.resize(300);
  google.addFile(fakeFile("slow", "text/plain", content));
  // 100 bytes a second: three seconds in all, never a second without a byte.
  google.fault(google.downloadPath("slow"),
               {Fault::shaped(ScriptedReply(200, content).type(kUncompressed).trickle(10, 100ms))});
  linkAccount({1});
  makeProvider().crawl();
  const auto row = store->getGoogleFile(kAccount, "slow");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, GoogleProvider::kIndexed);
  std::string text;
  for (const auto& [id, piece] : pieces("slow")) text += piece;
  EXPECT_NE(text.find("slow but steady"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillfern::google::test
