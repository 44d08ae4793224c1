// One table of server faults, each played against the imitation Graph on the first page of a
// listing, on a later page and on one item, for the three Microsoft fetch loops (Outlook mail,
// OneDrive files, Teams messages). Every case runs a clean pass (four items indexed), a faulted
// pass (a fifth item new) and a recovered pass, and checks what the user would meet: no indexed
// item deleted or given up, none added from an error body, the alert of the fault, a bounded
// number of requests (none after a fault of the moment), and all five indexed once the server
// answers again.
#include <gtest/gtest.h>

#include <set>

#include "runtime/CurlSession.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

using namespace std::chrono_literals;
using quillfern::test::BodyShape;

// Short limits of the test's own, so that the time-out and stall rows take seconds.
constexpr auto kRequestTimeout = 1000ms;
constexpr auto kStallTime = 1000ms;
constexpr auto kLonger = 2500ms;  // a wait beyond both
// More than any faulted pass needs here (five items, three pages, three tries of a page).
constexpr std::size_t kMostRequests = 30;

enum class FaultPlace { firstPage, laterPage, item };

const char* placeName(FaultPlace where) {
  switch (where) {
    case FaultPlace::firstPage:
      return "first page";
    case FaultPlace::laterPage:
      return "later page";
    case FaultPlace::item:
      return "item";
  }
  return "";
}

std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// What a row expects of the faulted pass.
enum class FaultExpect {
  transient,  // a fault of the moment: network alert, nothing held against the item, the
              // source asks nothing more in this pass
  refused,    // the reply is the service's answer: read-failure alert, the listing fails
  renewed,    // a refused token that one renewal repairs: no alert, nothing lost
};

struct FaultRow {
  const char* name;
  GraphFault fault;
  FaultExpect expect;
  std::optional<double> heldOff = std::nullopt;  // seconds the source kind must wait
  bool pagesOnly = false;                        // a listing's own shape (a page that loops)
  bool recordsOnly = false;  // a JSON shape; file content is opaque bytes, any of them a file
  // A body without end may meet the stall limit before the cap on a starved loopback: then it
  // was a fault of the moment, told as one.
  bool eitherEnd = false;
  // What the fault is on the item's own request, where that differs from `expect`.
  std::optional<FaultExpect> onItem = std::nullopt;
};

GraphFault replyWith(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
  GraphFault f;
  f.status = code;
  f.headers = std::move(headers);
  return f;
}

GraphFault shapedReply(BodyShape shape, std::string body = std::string(4096, 'x')) {
  GraphFault f;
  f.status = 200;
  f.body = std::move(body);
  f.shape = shape;
  return f;
}

const std::vector<FaultRow>& faultRows() {
  static const std::vector<FaultRow> kRows = [] {
    GraphFault timeout = replyWith(200);
    timeout.delay = kLonger;
    GraphFault stall = shapedReply(BodyShape::trickle, R"({"value":[]})");
    stall.trickleBytes = 4;
    stall.trickleEvery = kLonger;
    GraphFault renewed = replyWith(401);
    renewed.body = R"({"error":{"code":"InvalidAuthenticationToken"}})";
    renewed.times = 1;
    GraphFault repeat;
    repeat.loop = PageLoop::repeat;
    GraphFault advance;
    advance.loop = PageLoop::advance;
    GraphFault forbidden = replyWith(403);
    forbidden.body = R"({"error":{"code":"accessDenied"}})";
    GraphFault missing = replyWith(404);
    missing.body = R"({"error":{"code":"itemNotFound"}})";
    GraphFault errorBody = replyWith(200);
    errorBody.body = R"({"error":{"code":"InternalServerError","message":"Try later."}})";
    GraphFault empty = replyWith(200);
    empty.body = "{}";
    // Not compressible, so that the test server sends it as fast as the loopback goes.
    GraphFault endless = shapedReply(BodyShape::endless, std::string(64 * 1024, 'x'));
    endless.contentType = "application/octet-stream";
    GraphFault deep = replyWith(200);
    deep.body = nestedArrays(25'000);
    return std::vector<FaultRow>{
        {"429 with Retry-After", replyWith(429, {{"Retry-After", "120"}}), FaultExpect::transient,
         120},
        {"429 without Retry-After", replyWith(429), FaultExpect::transient, 30},
        {"500", replyWith(500), FaultExpect::transient},
        {"503", replyWith(503), FaultExpect::transient, 30},
        {"time-out", timeout, FaultExpect::transient},
        {"truncated body", shapedReply(BodyShape::cut, R"({"value":[{"id":"z1"},{"id":"z2"}]})"),
         FaultExpect::transient},
        {"stalled body", stall, FaultExpect::transient},
        {"401 then a good refresh", renewed, FaultExpect::renewed},
        {"403", forbidden, FaultExpect::refused},
        {"404", missing, FaultExpect::refused},
        {"200 with an error body", errorBody, FaultExpect::refused, std::nullopt, false, true},
        {"{}", empty, FaultExpect::refused, std::nullopt, false, true},
        {"deep JSON", deep, FaultExpect::refused, std::nullopt, false, true},
        // A listing page past the cap is no page; an item's own reply past it was garbled on
        // the way: a message carries no attachment bytes, and a file was listed within it.
        {"endless body", endless, FaultExpect::refused, std::nullopt, false, false, true,
         FaultExpect::transient},
        {"repeating page", repeat, FaultExpect::refused, std::nullopt, true},
        // Graph pages by next link, not by offset: this is the offset a next link carries.
        {"next link that does not advance", advance, FaultExpect::refused, std::nullopt, true},
    };
  }();
  return kRows;
}

class MicrosoftFaultTableTest : public MicrosoftCrawlFixture {
 protected:
  // One fetch loop of the family, as the table drives it.
  struct Source {
    std::string table;
    std::string_view kind;
    std::string firstPage, laterPage, item;
    bool content = false;  // the item's reply is file content
  };

  void SetUp() override {
    MicrosoftCrawlFixture::SetUp();
    if (IsSkipped()) return;
    CurlSession::Options o;
    o.stallTime = kStallTime;
    session = std::make_shared<CurlSession>(o);
    // A megabyte of content at most: the endless item body ends there.
    settings.setInt("maxFileSize", 1);
  }
  void TearDown() override {
    teams.reset();
    MicrosoftCrawlFixture::TearDown();
  }

  MsalProviderOptions shortOptions() {
    auto c = crawlConfiguration();
    c.requestTimeout = kRequestTimeout;
    auto o = options(c);
    o.parseInProcess = true;
    o.session = session;
    return o;
  }

  // The five items: four indexed by the clean pass, the last new in the faulted one.
  void content(const Source& s, int count) {
    graph.messages.clear();
    graph.drives = {{"d1", "business", {}}};
    graph.teams = {{"t-1", {{"c1", {}}}}};
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      if (s.table == "MicrosoftMail") graph.messages.push_back({"m" + n});
      if (s.table == "MicrosoftFile") {
        FakeDriveItem f;
        f.id = "f" + n;
        f.name = f.id + ".txt";
        f.content = "Notes about the harbour project number " + n;
        graph.drives[0].items.push_back(f);
      }
      if (s.table == "TeamsMessage") graph.teams[0].channels[0].messages.push_back({"m" + n});
    }
  }

  Uuid linkFor(const Source& s) {
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    if (s.table == "MicrosoftMail") return link({0});
    if (s.table == "MicrosoftFile") return link({1});
    const Uuid id = Uuid::random();
    Service service;
    service.id = id;
    service.serviceDisplayName = "ann@contoso.com";
    service.serviceCode = 5;
    service.isInitialCrawlFinished = true;
    service.lastCrawlEndTime = 1'700'000'000;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    MsalInteractiveResult tokens{"ann@contoso.com", kAccess, "rt-0", 30 * 86400};
    EXPECT_TRUE(teams->applicationContext()->storeAccount(teams->tokenItemName(id.toString()),
                                                          "ann@contoso.com", tokens));
    return id;
  }

  void crawl(const Source& s) {
    clock->advance(3600);
    if (s.table == "TeamsMessage") {
      teams->crawl();
    } else {
      provider->crawl();
    }
  }
  SyncCrawler& crawler(const Source& s) {
    return s.table == "TeamsMessage" ? teams->syncCrawler() : provider->syncCrawler();
  }

  std::map<std::string, std::int64_t> rowsOf(const Source& s, const Uuid& id) {
    std::map<std::string, std::int64_t> out;
    for (const auto& row :
         store->queryStrings("SELECT id || ' ' || status FROM " + s.table + " WHERE account = ?",
                             {id.toString()})) {
      const auto space = row.rfind(' ');
      out[row.substr(0, space)] = std::stoll(row.substr(space + 1));
    }
    return out;
  }

  std::string keyOf(const Source& s, FaultPlace where) {
    switch (where) {
      case FaultPlace::firstPage:
        return s.firstPage;
      case FaultPlace::laterPage:
        return s.laterPage;
      case FaultPlace::item:
        return s.item;
    }
    return {};
  }

  void runTable(const Source& s, FaultPlace where) {
    const std::string prefix = s.table == "MicrosoftFile" ? "f" : "m";
    const auto itemName = [&](int i) { return prefix + std::to_string(i); };
    for (const auto& row : faultRows()) {
      {
        if (where == FaultPlace::item && row.pagesOnly) continue;
        if (where == FaultPlace::item && s.content && row.recordsOnly) continue;
        SCOPED_TRACE(std::string(row.name) + " on the " + placeName(where));
        const Uuid id = linkFor(s);
        graph.clearFaults();
        content(s, 4);
        crawl(s);
        for (int i = 1; i <= 4; ++i) ASSERT_EQ(rowsOf(s, id)[itemName(i)], 2) << itemName(i);

        content(s, 5);
        graph.fault(keyOf(s, where), row.fault);
        const auto alertsBefore = alertLog->all().size();
        const auto linesBefore = logLines().size();
        // What the pass told the user and the log, for a failure's message.
        const auto told = [&] {
          std::string out = "\nalerts:";
          const auto alerts = alertLog->all();
          for (auto i = alertsBefore; i < alerts.size(); ++i)
            out += " [" + alerts[i].alertText + "]";
          out += "\nlog:";
          const auto lines = logLines();
          for (auto i = linesBefore; i < lines.size(); ++i) out += " [" + lines[i] + "]";
          return out;
        };
        const auto network = alertsOf(AlertType::networkError).size();
        const auto readFailures = alertsOf(AlertType::readFailure).size();
        const auto before = graph.served();
        crawl(s);
        const auto faulted = rowsOf(s, id);

        // Nothing indexed is lost, nothing is given up, nothing comes from an error body.
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(faulted.at(itemName(i)), 2) << itemName(i);
        for (const auto& [item, state] : faulted) {
          EXPECT_TRUE(item.size() == 2 && item.starts_with(prefix) && item[1] >= '1' &&
                      item[1] <= '5')
              << "added: " << item;
          EXPECT_NE(state, 3) << item;
        }
        EXPECT_GT(graph.faultsServed(), 0u) << "the fault was met";
        EXPECT_LE(graph.served() - before, kMostRequests);
        switch (where == FaultPlace::item && row.onItem ? *row.onItem : row.expect) {
          case FaultExpect::transient:
            EXPECT_GT(alertsOf(AlertType::networkError).size(), network) << told();
            EXPECT_EQ(graph.servedAfterLastFault(), 0u) << "asked on after a fault of the moment";
            break;
          case FaultExpect::refused:
            if (row.eitherEnd && alertsOf(AlertType::networkError).size() > network) break;
            EXPECT_GT(alertsOf(AlertType::readFailure).size(), readFailures) << told();
            break;
          case FaultExpect::renewed:
            EXPECT_EQ(alertsOf(AlertType::networkError).size(), network) << told();
            EXPECT_EQ(alertsOf(AlertType::readFailure).size(), readFailures) << told();
            break;
        }
        EXPECT_EQ(service(id).serviceStatus, 0) << "the sign-in is not in question";
        if (row.heldOff) {
          EXPECT_NEAR(crawler(s).heldOffUntil(s.kind, id.toString()) - clock->now(), *row.heldOff,
                      1.0);
        } else {
          EXPECT_LE(crawler(s).heldOffUntil(s.kind, id.toString()), clock->now());
        }

        // The server answers again: everything is indexed in the next pass.
        graph.clearFaults();
        crawl(s);
        const auto recovered = rowsOf(s, id);
        EXPECT_EQ(recovered.size(), 5u);
        for (int i = 1; i <= 5; ++i) {
          EXPECT_EQ(recovered.contains(itemName(i)) ? recovered.at(itemName(i)) : -1, 2)
              << itemName(i);
        }
      }
    }
  }

  void mail(FaultPlace where) {
    provider = std::make_shared<MicrosoftProvider>(store, embedder, shortOptions());
    runTable({"MicrosoftMail", SyncCrawler::kMail.name, "mail:0", "mail:2", "m5"}, where);
  }
  void files(FaultPlace where) {
    provider = std::make_shared<MicrosoftProvider>(store, embedder, shortOptions());
    runTable({"MicrosoftFile", SyncCrawler::kDoc.name, "children:root:0", "children:root:2",
              "download:f5", true},
             where);
  }
  void messages(FaultPlace where) {
    teams = std::make_shared<TeamsProvider>(store, embedder, shortOptions());
    runTable({"TeamsMessage", SyncCrawler::kMessage.name, "messages:c1:0", "messages:c1:2",
              "message:m5"},
             where);
  }

  std::shared_ptr<CurlSession> session;
  std::shared_ptr<TeamsProvider> teams;
};

// One test per fetch loop and place of the fault, so that each stays well within its time-out.
TEST_F(MicrosoftFaultTableTest, OutlookMailFirstPage) { mail(FaultPlace::firstPage); }
TEST_F(MicrosoftFaultTableTest, OutlookMailLaterPage) { mail(FaultPlace::laterPage); }
TEST_F(MicrosoftFaultTableTest, OutlookMailMessage) { mail(FaultPlace::item); }
TEST_F(MicrosoftFaultTableTest, OneDriveFirstPage) { files(FaultPlace::firstPage); }
TEST_F(MicrosoftFaultTableTest, OneDriveLaterPage) { files(FaultPlace::laterPage); }
TEST_F(MicrosoftFaultTableTest, OneDriveDownload) { files(FaultPlace::item); }
TEST_F(MicrosoftFaultTableTest, TeamsFirstPage) { messages(FaultPlace::firstPage); }
TEST_F(MicrosoftFaultTableTest, TeamsLaterPage) { messages(FaultPlace::laterPage); }
TEST_F(MicrosoftFaultTableTest, TeamsMessage) { messages(FaultPlace::item); }

// A large file on a slow but steady link: no whole-transfer limit ends it, only a stall would.
TEST_F(MicrosoftFaultTableTest, ASlowButSteadyDownloadCompletes) {
  provider = std::make_shared<MicrosoftProvider>(store, embedder, shortOptions());
  const Uuid id = link({1});
  FakeDriveItem f;
  f.id = "slow";
  f.name = "slow.txt";
  f.content = "The lighthouse keeper's log. " + std::string(300, 'a') + " End of the log.";
  graph.drives = {{"d1", "business", {f}}};
  GraphFault slow = shapedReply(BodyShape::trickle, f.content);
  // Content as a download carries it: a compressible type would be gzipped by the test server,
  // which holds a trickle back until its end.
  slow.contentType = "application/octet-stream";
  slow.trickleBytes = 10;
  slow.trickleEvery = 100ms;  // 100 bytes a second: about three and a half seconds in all
  graph.fault("download:slow", slow);
  const auto started = std::chrono::steady_clock::now();
  clock->advance(3600);
  provider->crawl();
  EXPECT_GT(std::chrono::steady_clock::now() - started, 3 * kRequestTimeout)
      << "longer than a page may take";
  std::string log;
  for (const auto& line : logLines()) log += " [" + line + "]";
  EXPECT_EQ(status("MicrosoftFile", id, "slow"), 2) << log;
  std::string text;
  for (const auto& p :
       store->queryStrings("SELECT content FROM Indexing WHERE account = ? AND metadata_id = ?",
                           {id.toString(), "slow"}))
    text += openText(p, ContentKey::none());
  EXPECT_NE(text.find("End of the log"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillfern::microsoft::test
