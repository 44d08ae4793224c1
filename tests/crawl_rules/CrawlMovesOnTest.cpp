// The rule every online connector keeps, each against its own imitation service on 127.0.0.1:
// a crawl always moves forward. One item whose own request keeps failing, whose body never
// ends, that changed and failed once, or that came cut short under a matching length header
// costs only that item's attempt: the items after it are indexed in the same pass, the
// listing completes and removes what left the service, the item is asked again only on its
// back-off, one alert stands while it waits, and a changed item stays findable by its earlier
// text until the new one is stored. A vector store that refuses every write ends the pass with
// one alert, and nothing is downloaded again until its back-off is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "sync/FetchLoop.h"
#include "tests/box/BoxFixture.h"
#include "tests/crawl_rules/ConnectorFixtures.h"
#include "tests/dropbox/DropboxFixture.h"
#include "tests/google/GoogleCrawlFixture.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"
#include "tests/slack/SlackFixture.h"

namespace quillfern {
namespace {
namespace crawl_moves_on_test {

using crawl_rules::RefusingVectors;
using quillfern::test::ScriptedReply;

std::string itemText(const std::string& word) {
  return "The " + word + " waited by the harbour wall while the ferry came in at dawn.";
}

// One online connector whose items the test adds, changes, removes and faults one by one.
class Online : public crawl_rules::Connector {
 public:
  // The item as the service holds it: added, or changed (a new revision) when it is there.
  virtual void put(const std::string& name, const std::string& text) = 0;
  virtual void remove(const std::string& name) = 0;
  // The item's own request answers `reply` for `times` requests (0: every one), then as it
  // should; `heal` ends every such fault.
  virtual void fail(const std::string& name, const ScriptedReply& reply, int times) = 0;
  virtual void heal() = 0;
  // Requests for the item's own content so far.
  virtual std::size_t requests(const std::string& name) = 0;
  // The item's id in its crawl-state table.
  virtual std::string idOf(const std::string& name) const { return name; }
  // The listing gives each item's size, so a download of another size is caught.
  virtual bool listsSizes() const { return false; }
  // An item may change after it was indexed (a file's new revision, an edited message).
  virtual bool changes() const { return false; }
  // Sets the frequencies and limits every case shares.
  void prepare() {
    for (const char* key : {"docCrawlFrequency", "mailCrawlFrequency", "messageCrawlFrequency"})
      userData().setInt(key, 30);
    userData().setInt("maxFileSize", 1);  // an endless body passes its cap at 1 MiB
  }
};

class GoogleMail : public crawl_rules::GoogleMailAdapted<Online> {
 public:
  void put(const std::string& n, const std::string& text) override {
    google.removeMail(n);
    google.addMail(google::test::fakeMail(n, "Note " + n, text));
  }
  void remove(const std::string& n) override { google.removeMail(n); }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    google.fault(google.messagePath(n),
                 std::vector<google::test::Fault>(times > 0 ? times : 1000,
                                                  google::test::Fault::shaped(reply)));
  }
  void heal() override { google.clearFaults(); }
  std::size_t requests(const std::string& n) override { return google.messageRequests(n); }
};

// Drive files: downloads by id, the listing gives each file's size.
class GoogleDrive : public crawl_rules::FixtureProvided<google::test::GoogleCrawlFixture, Online> {
 public:
  const char* name() const override { return "Drive"; }
  bool start() override {
    if (!FixtureProvided::start()) return false;
    linkAccount({1});
    return true;
  }
  std::string table() const override { return "GoogleFile"; }
  bool listsSizes() const override { return true; }
  bool changes() const override { return true; }
  void put(const std::string& n, const std::string& text) override {
    const int version = ++versions_[n];
    auto f = google::test::fakeFile(n, "text/plain", text);
    f.size = std::to_string(text.size());
    f.modifiedTime = "2026-01-" + std::to_string(10 + version) + "T09:30:00.000Z";
    if (version == 1) {
      google.addFile(f);
    } else {
      google.updateFile(f);
    }
  }
  void remove(const std::string& n) override { google.removeFile(n); }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    google.fault(google.downloadPath(n),
                 std::vector<google::test::Fault>(times > 0 ? times : 1000,
                                                  google::test::Fault::shaped(reply)));
  }
  void heal() override { google.clearFaults(); }
  std::size_t requests(const std::string& n) override {
    return google.server.requestsTo(google.downloadPath(n)).size();
  }

 private:
  std::map<std::string, int> versions_;
};

// The fault of a Graph address as the imitation Graph takes it.
microsoft::test::GraphFault graphFault(const ScriptedReply& reply, int times) {
  microsoft::test::GraphFault f;
  f.status = reply.status;
  f.body = reply.body;
  f.contentType = reply.contentType;
  f.headers = reply.headers;
  f.delay = reply.delay;
  f.times = times;
  f.shape = reply.shape;
  f.trickleBytes = reply.trickleBytes;
  f.trickleEvery = reply.trickleEvery;
  return f;
}

class OutlookMail : public crawl_rules::OutlookMailAdapted<Online> {
 public:
  void put(const std::string& n, const std::string& text) override {
    remove(n);
    graph.messages.push_back({n, "Note " + n, text});
  }
  void remove(const std::string& n) override {
    std::erase_if(graph.messages, [&](const auto& m) { return m.id == n; });
  }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    graph.fault(n, graphFault(reply, times));
  }
  void heal() override { graph.clearFaults(); }
  std::size_t requests(const std::string& n) override {
    const auto asked = graph.fetchedMessages();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), n));
  }
};

// OneDrive files: downloads from the addresses the listing gives, with each file's size.
class OneDriveFiles : public crawl_rules::Adapted<microsoft::test::MicrosoftCrawlFixture, Online> {
 public:
  const char* name() const override { return "OneDrive"; }
  bool start() override {
    if (!Adapted::start()) return false;
    graph.drives = {{"b!mine", "business", {}}};
    return true;
  }
  void make(std::shared_ptr<LLModelHandler> handler) override {
    embedder = std::move(handler);
    microsoft::test::MicrosoftCrawlFixture::make();
    if (!linked_) link({1});
    linked_ = true;
  }
  ProviderBase& provider() override { return *microsoft::test::MicrosoftCrawlFixture::provider; }
  std::string table() const override { return "MicrosoftFile"; }
  // Graph's sizes are known to differ from the downloaded bytes of intact files.
  bool listsSizes() const override { return false; }
  bool changes() const override { return true; }
  void put(const std::string& n, const std::string& text) override {
    auto& items = graph.drives[0].items;
    for (auto& item : items) {
      if (item.id != n) continue;
      item.content = text;
      ++item.revision;
      item.lastModifiedDateTime = "2024-06-0" + std::to_string(1 + item.revision) + "T10:00:00Z";
      return;
    }
    microsoft::test::FakeDriveItem item;
    item.id = n;
    item.name = n + ".txt";
    item.content = text;
    items.push_back(item);
  }
  void remove(const std::string& n) override {
    std::erase_if(graph.drives[0].items, [&](const auto& item) { return item.id == n; });
  }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    graph.fault("download:" + n, graphFault(reply, times));
  }
  void heal() override { graph.clearFaults(); }
  std::size_t requests(const std::string& n) override {
    std::size_t count = 0;
    for (const auto& r : server.requests())
      if (r.path.starts_with("/download/" + n + "/")) ++count;
    return count;
  }

 private:
  bool linked_ = false;
};

class TeamsMessages : public crawl_rules::TeamsAdapted<Online> {
 public:
  bool start() override {
    if (!TeamsAdapted::start()) return false;
    graph.teams = {{"t-1", {{"19:a@thread.tacv2", {}}}}};
    return true;
  }
  std::string idOf(const std::string& n) const override {
    // Teams message ids are the times they were posted.
    static const std::map<std::string, std::string> kIds{{"gone", "1700000000011"},
                                                         {"changed", "1700000000012"},
                                                         {"stubborn", "1700000000013"},
                                                         {"after", "1700000000014"},
                                                         {"later", "1700000000015"}};
    return kIds.at(n);
  }
  bool changes() const override { return true; }
  void put(const std::string& n, const std::string& text) override {
    auto& messages = graph.teams[0].channels[0].messages;
    const std::string id = idOf(n);
    for (auto& m : messages) {
      if (m.id != id) continue;
      m.body = text;
      m.lastModifiedDateTime = "2024-06-11T08:00:00.000Z";
      return;
    }
    messages.push_back({id, text});
  }
  void remove(const std::string& n) override {
    std::erase_if(graph.teams[0].channels[0].messages,
                  [&](const auto& m) { return m.id == idOf(n); });
  }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    graph.fault("message:" + idOf(n), graphFault(reply, times));
  }
  void heal() override { graph.clearFaults(); }
  std::size_t requests(const std::string& n) override {
    std::size_t count = 0;
    for (const auto& r : server.requests())
      if (r.path.ends_with("/messages/" + idOf(n))) ++count;
    return count;
  }
};

class DropboxFiles : public crawl_rules::DropboxAdapted<Online> {
 public:
  std::string idOf(const std::string& n) const override { return "id:" + n; }
  bool listsSizes() const override { return true; }
  bool changes() const override { return true; }
  void put(const std::string& n, const std::string& text) override {
    const int version = ++versions_[n];
    dropbox.editFiles([&](std::vector<dropbox::test::FakeFile>& files) {
      std::erase_if(files, [&](const auto& f) { return f.id == idOf(n); });
      dropbox::test::FakeFile f;
      f.id = idOf(n);
      f.name = n + ".txt";
      f.pathLower = "/" + f.name;
      f.rev = n + "-" + std::to_string(version);
      f.content = text;
      files.push_back(f);
    });
  }
  void remove(const std::string& n) override {
    dropbox.editFiles([&](std::vector<dropbox::test::FakeFile>& files) {
      std::erase_if(files, [&](const auto& f) { return f.id == idOf(n); });
    });
  }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    auto left = std::make_shared<int>(times);
    dropbox.setHook([this, n, reply, times, left](const std::string& path,
                                                  const httplib::Request& req,
                                                  httplib::Response& res) {
      if (path != "/2/files/download" ||
          req.get_header_value("Dropbox-API-Arg").find("\"rev:" + n + "-") == std::string::npos)
        return false;
      if (times > 0 && (*left)-- <= 0) return false;
      dropbox.server.answer(reply, res);
      return true;
    });
  }
  void heal() override { dropbox.setHook({}); }
  std::size_t requests(const std::string& n) override {
    const auto asked = dropbox.downloadedPaths();
    return static_cast<std::size_t>(std::count_if(asked.begin(), asked.end(), [&](const auto& p) {
      return p.starts_with("rev:" + n + "-");
    }));
  }

 private:
  std::map<std::string, int> versions_;
};

class BoxFiles : public crawl_rules::BoxAdapted<Online> {
 public:
  bool listsSizes() const override { return true; }
  bool changes() const override { return true; }
  void put(const std::string& n, const std::string& text) override {
    auto& file = files_[n];
    file.first = text;
    ++file.second;
    box.content(n, text);
    list();
  }
  void remove(const std::string& n) override {
    files_.erase(n);
    list();
  }
  void fail(const std::string& n, const ScriptedReply& reply, int times) override {
    std::vector<ScriptedReply> replies(static_cast<std::size_t>(std::max(times, 1)), reply);
    if (times > 0)
      replies.push_back(ScriptedReply(200, files_[n].first).type("application/octet-stream"));
    box.content(n, replies);
  }
  void heal() override {
    for (const auto& [n, file] : files_) box.content(n, file.first);
  }
  std::size_t requests(const std::string& n) override { return box.downloads(n); }

 private:
  void list() {
    std::vector<Json> items;
    for (const auto& [n, file] : files_)
      items.push_back(box::test::fileItem(n, n + ".txt",
                                          static_cast<std::int64_t>(file.first.size()),
                                          "sha-" + std::to_string(file.second)));
    box.folder("0", items);
  }
  std::map<std::string, std::pair<std::string, int>> files_;  // text, version
};

// Slack channels, one message each: a channel's history is its own request.
class SlackChannels : public crawl_rules::SlackAdapted<Online> {
 public:
  void put(const std::string& n, const std::string& text) override {
    if (!texts_.contains(n)) order_.push_back(n);
    texts_[n] = text;
    slack.page(n, "", history(n));
    list();
  }
  void remove(const std::string& n) override {
    texts_.erase(n);
    std::erase(order_, n);
    list();
  }
  void fail(const std::string& n, const ScriptedReply& reply, int) override {
    slack.page(n, "", reply);
  }
  void heal() override {
    for (const auto& [n, text] : texts_) slack.page(n, "", history(n));
  }
  std::size_t requests(const std::string& n) override {
    const auto asked = slack.historyChannels();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), n));
  }

 private:
  ScriptedReply history(const std::string& n) {
    const std::string ts = std::to_string(static_cast<long long>(clock->now()) - 600) + ".000100";
    return ScriptedReply(200, slack::test::historyPage({slack::test::message(ts, texts_.at(n))}));
  }
  void list() {
    std::vector<std::string> channels;
    for (const auto& n : order_) channels.push_back(slack::test::channelJson(n));
    slack.list("", ScriptedReply(200, slack::test::listPage(channels, "")));
  }
  std::map<std::string, std::string> texts_;
  std::vector<std::string> order_;  // the listing's order
};

std::unique_ptr<Online> connector(int n) {
  switch (n) {
    case 0:
      return std::make_unique<GoogleMail>();
    case 1:
      return std::make_unique<OutlookMail>();
    case 2:
      return std::make_unique<TeamsMessages>();
    case 3:
      return std::make_unique<DropboxFiles>();
    case 4:
      return std::make_unique<BoxFiles>();
    case 5:
      return std::make_unique<GoogleDrive>();
    case 6:
      return std::make_unique<OneDriveFiles>();
    default:
      return std::make_unique<SlackChannels>();
  }
}

// The alerts raised and withdrawn on the connector's hub.
class AlertWatch : public QuillfernObserver {
 public:
  void handleEvent(const std::string&, const std::any& payload) override {
    std::lock_guard lock(mutex);
    if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) raised.push_back(*alert);
    if (const auto* clear = std::any_cast<AlertClear>(&payload)) cleared.push_back(*clear);
  }
  // Alerts about items or the service since `from` (progress notices aside).
  std::size_t faultAlertsSince(std::size_t from) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (std::size_t i = from; i < raised.size(); ++i)
      if (raised[i].type == AlertType::networkError || raised[i].type == AlertType::readFailure)
        ++n;
    return n;
  }
  std::size_t raisedCount() {
    std::lock_guard lock(mutex);
    return raised.size();
  }
  std::size_t withText(const std::string& text) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(
        raised.begin(), raised.end(), [&](const auto& a) { return a.alertText == text; }));
  }
  bool clearedType(AlertType type) {
    std::lock_guard lock(mutex);
    return std::any_of(cleared.begin(), cleared.end(),
                       [&](const auto& c) { return c.type == type; });
  }
  std::mutex mutex;
  std::vector<AlertDefinition> raised;
  std::vector<AlertClear> cleared;
};

enum class Trouble {
  failsEveryTime,
  endlessBody,
  changedAndFailsOnce,
  truncatedBody,
  storeRefuses,
  mainStoreRefuses,
};

class CrawlMovesOnTest : public ::testing::TestWithParam<std::tuple<int, Trouble>> {
 protected:
  std::optional<std::int64_t> status(const std::string& name) {
    const auto rows = c->sqlStore().queryStrings(
        "SELECT CAST(status AS TEXT) FROM " + c->table() + " WHERE id = ?", {c->idOf(name)});
    return rows.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(rows.front()));
  }
  bool indexed(const std::string& name) { return status(name) == 2; }
  bool finds(const std::string& word, const std::string& name) {
    for (const auto& hit : c->keywordIndexer().searchDocuments(word, {}))
      if (hit.id == c->idOf(name)) return true;
    return false;
  }
  std::size_t allRequests() {
    return c->requests("stubborn") + c->requests("after") + c->requests("later");
  }

  std::unique_ptr<Online> c;
  std::shared_ptr<AlertWatch> watch = std::make_shared<AlertWatch>();
};

TEST_P(CrawlMovesOnTest, OneTroubledItemCostsOnlyItsOwnAttempt) {
  const auto [which, trouble] = GetParam();
  c = connector(which);
  SCOPED_TRACE(c->name());
  if (!c->start()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  c->prepare();
  if ((trouble == Trouble::truncatedBody && !c->listsSizes()) ||
      (trouble == Trouble::changedAndFailsOnce && !c->changes())) {
    c->finish();
    GTEST_SKIP() << "the service lists no sizes, or its items never change";
  }
  c->events().addObserver(watch, "new_alert");
  c->events().addObserver(watch, "clear_alerts");
  test::TempDir refusing;

  if (trouble == Trouble::storeRefuses || trouble == Trouble::mainStoreRefuses) {
    if (trouble == Trouble::storeRefuses) {
      c->make(c->startHandler(true, {}, std::make_shared<RefusingVectors>(refusing / "v.db")));
    } else {
      // The main database refuses the items' pieces, as on a full disk; the crawl-state rows
      // still go in.
      c->make(c->startHandler(true));
      ASSERT_TRUE(
          c->sqlStore().execute("CREATE TEMP TRIGGER refuse_pieces BEFORE INSERT ON Indexing "
                                "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"));
    }
    for (const char* n : {"stubborn", "after", "later"}) c->put(n, itemText(n));
    c->passAfter(31);
    for (const char* n : {"stubborn", "after", "later"}) EXPECT_FALSE(indexed(n)) << n;
    EXPECT_EQ(watch->withText(ProviderBase::kStoreRefusedText), 1u);
    // Within the store's back-off nothing is downloaded again.
    const auto asked = allRequests();
    EXPECT_GT(asked, 0u);
    c->passAfter(31);
    EXPECT_EQ(allRequests(), asked);
    EXPECT_EQ(watch->withText(ProviderBase::kStoreRefusedText), 1u);
    // A store that takes writes again (after a restart for the vector store): everything is
    // indexed, and the alert goes.
    if (trouble == Trouble::storeRefuses) {
      c->make(c->startHandler(true));
      c->pass();
    } else {
      ASSERT_TRUE(c->sqlStore().execute("DROP TRIGGER temp.refuse_pieces"));
      c->passAfter(FetchLoop::kLongestStoreBackOff);
      EXPECT_TRUE(watch->clearedType(AlertType::readFailure));
    }
    for (const char* n : {"stubborn", "after", "later"}) EXPECT_TRUE(indexed(n)) << n;
    c->finish();
    return;
  }

  // Pass 0: what the service held before the trouble.
  c->make(c->startHandler(true));
  c->put("gone", itemText("walrus"));
  c->put("changed", itemText("zebra"));
  c->pass();
  ASSERT_TRUE(indexed("gone"));
  ASSERT_TRUE(indexed("changed"));

  // The service now: "gone" left it, three items came, and one item is in trouble.
  c->remove("gone");
  std::string troubled = "stubborn";
  const std::string whole = itemText("quartz") + " " + std::string(200, 'q');
  c->put("stubborn", whole);
  c->put("after", itemText("otter"));
  c->put("later", itemText("heron"));
  switch (trouble) {
    case Trouble::failsEveryTime:
      c->fail("stubborn", ScriptedReply(500, R"({"error":"internal"})"), 0);
      break;
    case Trouble::endlessBody:
      c->fail("stubborn",
              ScriptedReply(200, std::string(4096, 'x')).type("application/octet-stream").endless(),
              0);
      break;
    case Trouble::changedAndFailsOnce:
      troubled = "changed";
      c->put("changed", itemText("marmalade"));
      c->fail("changed", ScriptedReply(500, R"({"error":"internal"})"), 1);
      break;
    case Trouble::truncatedBody:
      // Half the body, under a length header that matches the half.
      c->fail(
          "stubborn",
          ScriptedReply(200, whole.substr(0, whole.size() / 2)).type("application/octet-stream"),
          0);
      break;
    case Trouble::storeRefuses:
    case Trouble::mainStoreRefuses:
      break;
  }
  const auto alertsBefore = watch->raisedCount();
  c->passAfter(31);

  // The items after the troubled one are indexed in this pass, and the listing completed.
  EXPECT_TRUE(indexed("after"));
  EXPECT_TRUE(indexed("later"));
  EXPECT_FALSE(status("gone").has_value());
  EXPECT_NE(status(troubled), 3) << "never unreadable for a fault of the moment";
  if (trouble == Trouble::changedAndFailsOnce) {
    // Findable by its earlier text until the new one is stored.
    EXPECT_TRUE(finds("zebra", "changed"));
    EXPECT_FALSE(finds("marmalade", "changed"));
  } else {
    EXPECT_FALSE(indexed("stubborn"));
  }

  // A body without end is a fault of the moment too, wherever the service lists no size:
  // a mail message or a channel's history carries no file bytes, so no real one nears the cap.
  if (trouble == Trouble::failsEveryTime || trouble == Trouble::endlessBody) {
    // Nine more passes half an hour apart: asked again only once its back-off (one pass,
    // doubled at each fault) is over, in its passes 2, 4 and 8, whatever their frequency.
    std::vector<int> askedIn;
    std::size_t asked = c->requests("stubborn");
    EXPECT_GT(asked, 0u);
    askedIn.push_back(1);
    for (int pass = 2; pass <= 10; ++pass) {
      c->passAfter(1801);
      const auto now = c->requests("stubborn");
      if (now > asked) askedIn.push_back(pass);
      asked = now;
    }
    EXPECT_EQ(askedIn, (std::vector<int>{1, 2, 4, 8}));
    EXPECT_NE(status("stubborn"), 3);
    // One alert while it waits, however many passes.
    EXPECT_EQ(watch->faultAlertsSince(alertsBefore), 1u);
  }

  // The service recovers: once the back-off is over the item is indexed and its alert goes.
  c->heal();
  c->passAfter(FetchLoop::kLongestItemBackOff);
  EXPECT_TRUE(indexed(troubled));
  if (trouble == Trouble::changedAndFailsOnce) {
    EXPECT_TRUE(finds("marmalade", "changed"));
    EXPECT_FALSE(finds("zebra", "changed"));
  }
  EXPECT_TRUE(watch->clearedType(AlertType::networkError));
  EXPECT_TRUE(watch->clearedType(AlertType::readFailure));
  c->finish();
}

// An item that leaves the service while it waits on its back-off takes its wait and its alert
// with it, though it never succeeded.
class RemovedWhileWaitingTest : public CrawlMovesOnTest {};

TEST_P(RemovedWhileWaitingTest, TheItemTakesItsAlertAlong) {
  c = connector(std::get<0>(GetParam()));
  SCOPED_TRACE(c->name());
  if (!c->start()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  c->prepare();
  c->events().addObserver(watch, "new_alert");
  c->events().addObserver(watch, "clear_alerts");
  c->make(c->startHandler(true));
  c->put("stubborn", itemText("quartz"));
  c->put("after", itemText("otter"));
  c->fail("stubborn", ScriptedReply(500, R"({"error":"internal"})"), 0);
  const auto alertsBefore = watch->raisedCount();
  c->passAfter(31);
  ASSERT_TRUE(indexed("after"));
  ASSERT_EQ(watch->faultAlertsSince(alertsBefore), 1u);

  {
    std::lock_guard lock(watch->mutex);
    watch->cleared.clear();
  }
  c->remove("stubborn");
  c->passAfter(FetchLoop::kLongestItemBackOff);
  c->passAfter(31);
  EXPECT_FALSE(status("stubborn").has_value());
  EXPECT_TRUE(watch->clearedType(AlertType::networkError));
  EXPECT_TRUE(watch->clearedType(AlertType::readFailure));
  c->finish();
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Trouble>>& info) {
  const char* names[] = {"Google", "Microsoft", "Teams",    "Dropbox",
                         "Box",    "Drive",     "OneDrive", "Slack"};
  const char* troubles[] = {"FailsEveryTime", "EndlessBody",  "ChangedAndFailsOnce",
                            "TruncatedBody",  "StoreRefuses", "MainStoreRefuses"};
  return std::string(names[std::get<0>(info.param)]) +
         troubles[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    EveryOnlineConnector, CrawlMovesOnTest,
    ::testing::Combine(::testing::Range(0, 8),
                       ::testing::Values(Trouble::failsEveryTime, Trouble::endlessBody,
                                         Trouble::changedAndFailsOnce, Trouble::truncatedBody,
                                         Trouble::storeRefuses, Trouble::mainStoreRefuses)),
    caseName);

INSTANTIATE_TEST_SUITE_P(EveryOnlineConnector, RemovedWhileWaitingTest,
                         ::testing::Combine(::testing::Range(0, 8),
                                            ::testing::Values(Trouble::failsEveryTime)),
                         caseName);

// A newly linked account whose first pass meets an item that keeps failing: the pass ends
// all the same, so the account that waited behind it gets its crawl.
class FirstPassTest : public google::test::GoogleCrawlFixture {};

TEST_F(FirstPassTest, AStubbornItemNeverHoldsAFirstPassOpen) {
  constexpr const char* kOther = "5B2E4A8C-1D3F-4E6A-9B7C-2D4F6A8C0E13";
  linkAccount({0});  // new: on its first pass
  linkAccount({0}, kOther, "bo@example.com");
  registry.editServices([&](std::vector<Service>& list) {
    for (auto& s : list) {
      if (s.idText() != kOther) continue;
      s.isInitialCrawlFinished = true;
      s.lastCrawlEndTime = 1'700'000'000;
    }
  });
  google.addMail(google::test::fakeMail("stubborn", "Stubborn", itemText("quartz")));
  google.addMail(google::test::fakeMail("fine", "Fine", itemText("otter")));
  google.fault(google.messagePath("stubborn"),
               std::vector<google::test::Fault>(1000, google::test::Fault::http(500)));
  makeProvider().crawl();
  EXPECT_EQ(mailStatus("fine"), google::GoogleProvider::kIndexed);
  EXPECT_EQ(mailStatus("stubborn"), google::GoogleProvider::kPending);
  EXPECT_TRUE(account()->isInitialCrawlFinished.value_or(false));

  crawlAgain();
  EXPECT_EQ(mailStatus("fine", kOther), google::GoogleProvider::kIndexed);
  EXPECT_EQ(mailStatus("stubborn"), google::GoogleProvider::kPending);
}

}  // namespace crawl_moves_on_test
}  // namespace
}  // namespace quillfern
