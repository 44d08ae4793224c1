// The file source against the imitation Graph: which drives are walked, folder trees with
// paged folders, the size, age and type filters, downloads from the addresses the listing
// gives, and what failing pages, drive lists and downloads leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/fixtures/Eventually.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

class OneDriveCrawlTest : public MicrosoftCrawlFixture {
 protected:
  std::vector<std::string> fileIds(const Uuid& id) {
    return column("SELECT id FROM MicrosoftFile WHERE account = ? ORDER BY id", id.toString());
  }
  std::int64_t fileStatus(const Uuid& id, const std::string& file) {
    return status("MicrosoftFile", id, file);
  }
  std::string indexedText(const Uuid& id, const std::string& file) {
    std::string text;
    for (const auto& p :
         store->queryStrings("SELECT content FROM Indexing WHERE account = ? AND metadata_id = ?",
                             {id.toString(), file}))
      text += openText(p, ContentKey::none());
    return text;
  }
  std::vector<quillfern::test::RecordedRequest> downloads() {
    std::vector<quillfern::test::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path.starts_with("/download/")) out.push_back(std::move(r));
    }
    return out;
  }
  FakeDriveItem file(std::string id, std::string parent = "root") {
    FakeDriveItem f;
    f.name = id + ".txt";
    f.id = std::move(id);
    f.parent = std::move(parent);
    f.content = "Notes about the " + f.id + " project";
    return f;
  }
  FakeDriveItem folder(std::string id, std::string parent = "root") {
    FakeDriveItem f;
    f.id = std::move(id);
    f.name = f.id;
    f.parent = std::move(parent);
    f.folder = true;
    return f;
  }
  // Drops every account linked so far, so that the next case's account is crawled alone.
  void unlinkAll() {
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
  }
};

TEST_F(OneDriveCrawlTest, DrivesAreWalkedFolderByFolderWithTheirPages) {
  make();
  const Uuid id = link({1});
  FakeDriveItem noLink = file("nolink");
  noLink.downloadLink = false;
  FakeDriveItem keptNoLink = file("kept");
  keptNoLink.downloadLink = false;
  graph.drives = {{"b!mine", "personal", {file("hidden")}},
                  {"b!shared",
                   "business",
                   {file("a"), folder("f1"), file("b"), file("c"), folder("f2", "f1"),
                    file("d", "f2"), file("e", "f2"), file("g", "f2"), noLink, keptNoLink}},
                  {"od-1", "personal", {file("p")}}};
  // The stored row of a file now listed without an address stays: it is still there.
  store->upsertMicrosoftFile({"kept", id.toString(), "kept.txt", "text/plain", "", "", 2,
                              quillfern::test::utcSeconds(2024, 6, 1, 10), "", false});
  pass();

  EXPECT_EQ(fileIds(id), (std::vector<std::string>{"a", "b", "c", "d", "e", "g", "kept", "p"}));
  EXPECT_TRUE(server.requestsTo("/v1.0/drives/b!mine/items/root/children").empty());
  EXPECT_EQ(server.requestsTo("/v1.0/drives/b!shared/items/f2/children").size(), 2u)
      << "two pages of two";
  for (const auto& f : {"a", "d", "g", "p"}) {
    EXPECT_EQ(fileStatus(id, f), 2) << f;
    EXPECT_NE(indexedText(id, f).find(std::string("the ") + f + " project"), std::string::npos);
  }
  auto row = store->getMicrosoftFile(id.toString(), "d");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "d.txt");
  EXPECT_EQ(row->mimeType, "text/plain");
  EXPECT_EQ(row->createdBy, "Ann Lee");
  EXPECT_EQ(row->webLink, "https://contoso.sharepoint.example/d");
  EXPECT_EQ(row->modified, quillfern::test::utcSeconds(2024, 6, 1, 10));

  // The download address carries its own authorization: the Graph token stays with Graph.
  ASSERT_EQ(downloads().size(), 7u);
  for (const auto& d : downloads()) EXPECT_EQ(d.headerCount("Authorization"), 0u) << d.target;
  for (const auto& r : server.requests()) {
    if (r.path.starts_with("/v1.0/")) {
      EXPECT_EQ(r.header("Authorization"), "Bearer at-graph");
    }
  }
  EXPECT_TRUE(service(id).lastCrawlEndTime.has_value());

  // An unchanged tree is listed again and nothing is downloaded.
  pass();
  EXPECT_EQ(downloads().size(), 7u);
}

TEST_F(OneDriveCrawlTest, SizeAgeAndTypeDecideWhatIsKept) {
  make();
  const Uuid id = link({1}, "ann@contoso.com", false);  // first pass: six months back
  settings.setInt("maxFileSize", 0);
  FakeDriveItem atLimit = file("at-limit");
  atLimit.size = 52'428'800;
  FakeDriveItem overLimit = file("over-limit");
  overLimit.size = 52'428'801;
  FakeDriveItem fraction = file("fraction");
  fraction.lastModifiedDateTime = "2024-06-01T10:00:00.123Z";
  FakeDriveItem old = file("old");
  old.lastModifiedDateTime = "2023-11-01T10:00:00Z";  // seven months back
  FakeDriveItem image = file("image");
  image.mimeType = "image/png";
  graph.drives = {{"d1", "business", {atLimit, overLimit, fraction, old, image}}};
  // Listed now with a type that is not read: its earlier row goes.
  store->upsertMicrosoftFile({"image", id.toString(), "image.txt", "text/plain", "", "", 2,
                              quillfern::test::utcSeconds(2024, 5, 1), "", false});
  pass();
  EXPECT_EQ(fileIds(id), (std::vector<std::string>{"at-limit", "fraction"}));
  // Both forms are read in UTC, whatever the device's zone.
  EXPECT_NEAR(store->getMicrosoftFile(id.toString(), "fraction")->modified,
              quillfern::test::utcSeconds(2024, 6, 1, 10) + 0.123, 1e-6);
  EXPECT_EQ(service(id).isInitialCrawlFinished, true);

  pass();  // later passes reach back "maxCrawlAge" (60 months)
  EXPECT_EQ(fileIds(id), (std::vector<std::string>{"at-limit", "fraction", "old"}));
}

TEST_F(OneDriveCrawlTest, ItemsListedWithoutTheirTimeAreWalkedAndKept) {
  make();
  const Uuid id = link({1});
  FakeDriveItem undatedFolder = folder("f1");
  undatedFolder.lastModifiedDateTime = "";
  FakeDriveItem undated = file("a", "f1");
  undated.lastModifiedDateTime = "";
  FakeDriveItem known = file("b", "f1");
  known.lastModifiedDateTime = "";
  graph.drives = {{"d1", "business", {undatedFolder, undated, known, file("c")}}};
  const double stored = quillfern::test::utcSeconds(2024, 5, 1);
  store->upsertMicrosoftFile(
      {"b", id.toString(), "b.txt", "text/plain", "", "", 2, stored, "", false});
  pass();

  EXPECT_EQ(fileIds(id), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fileStatus(id, "a"), 2);
  EXPECT_EQ(store->getMicrosoftFile(id.toString(), "a")->modified, clock->now())
      << "dated when first listed";
  EXPECT_EQ(store->getMicrosoftFile(id.toString(), "b")->modified, stored)
      << "keeps its stored time, so it is not fetched again";
  EXPECT_EQ(downloads().size(), 2u);

  pass();
  EXPECT_EQ(downloads().size(), 2u) << "an undated file is not fetched again at every pass";
}

TEST_F(OneDriveCrawlTest, AChangedFileIsFetchedFromItsNewAddressUnderItsNewName) {
  make();
  const Uuid id = link({1});
  graph.drives = {{"d1", "business", {file("a"), file("b"), file("c")}}};
  graph.fault("download:c", GraphFault{503});
  pass();
  ASSERT_EQ(fileStatus(id, "a"), 2);
  ASSERT_EQ(fileStatus(id, "c"), 1);

  auto& items = graph.drives[0].items;
  items[0].name = "renamed.txt";
  items[0].content = "Minutes of the harbour meeting";
  items[0].lastModifiedDateTime = "2024-06-12T09:00:00Z";
  items[0].revision = 2;
  items[1].lastModifiedDateTime = "2024-06-12T09:00:00Z";  // changed, and now without address
  items[1].downloadLink = false;
  items[2].revision = 2;  // unchanged, but its old address has expired
  graph.clearFaults();
  pass();

  auto a = store->getMicrosoftFile(id.toString(), "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "renamed.txt");
  EXPECT_EQ(a->status, 2);
  EXPECT_NE(a->downloadURL.find("/download/a/2"), std::string::npos);
  EXPECT_NE(indexedText(id, "a").find("harbour"), std::string::npos);
  EXPECT_EQ(indexedText(id, "a").find("project"), std::string::npos);
  EXPECT_FALSE(store->getMicrosoftFile(id.toString(), "b")) << "no address, no row";
  EXPECT_TRUE(indexedText(id, "b").empty());
  EXPECT_EQ(fileStatus(id, "c"), 2) << "the pending row took the new address";
  EXPECT_EQ(downloads().back().path, "/download/c/2");
}

TEST_F(OneDriveCrawlTest, FailedDownloadsWaitOrAreGivenUpByWhatTheHostAnswered) {
  make();
  const std::string big(1'048'577, 'x');
  // A host that is busy or down never costs the file, nor does a body past the limit where
  // the listing said the file fits (an endless body); a refusal of the file itself gives it
  // up after three passes.
  const struct {
    const char* name;
    std::optional<GraphFault> fault;
    std::int64_t sizeLimit;  // megabytes
    std::vector<std::int64_t> statusByPass;
  } kCases[] = {
      {"500", GraphFault{500, "oops", "text/plain"}, 0, {1, 1, 1, 1}},
      {"429", GraphFault{429, "", "text/plain", {{"Retry-After", "5"}}}, 0, {1, 1, 1, 1}},
      {"expired address", GraphFault{401, "<html>expired</html>", "text/html"}, 0, {1, 1, 1, 1}},
      {"403 error page",
       GraphFault{403, "<html>Access denied: the quarterly report</html>", "text/html"},
       0,
       {1, 1, 3}},
      {"404", GraphFault{404, "Not found", "text/plain"}, 0, {1, 1, 3}},
      {"over the cap", std::nullopt, 1, {1, 1, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlinkAll();
    const Uuid id = link({1});
    settings.setInt("maxFileSize", c.sizeLimit);
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    FakeDriveItem f = file(name);
    if (!c.fault) {
      f.content = big;
      f.size = 10;  // listed small, served large
    }
    graph.drives = {{"d1", "business", {f}}};
    graph.clearFaults();
    if (c.fault) graph.fault("download:" + f.id, *c.fault);
    for (const auto expected : c.statusByPass) {
      pass();
      EXPECT_EQ(fileStatus(id, f.id), expected);
    }
    EXPECT_TRUE(indexedText(id, f.id).empty()) << "no error page is indexed";
    EXPECT_EQ(service(id).serviceStatus, 0) << "an expired address is not the account's";
  }
}

TEST_F(OneDriveCrawlTest, AFailedPageRemovesNothingAndOnlyAThrottledOneEndsTheWalk) {
  make();
  const struct {
    const char* name;
    GraphFault fault;
    std::vector<std::string> afterFault;
    bool folderBAsked;
  } kCases[] = {
      // The folder's own answer: the queued folders are still walked.
      {"403", GraphFault{403, R"({"error":{"code":"accessDenied"}})"}, {"b1", "gone"}, true},
      // The service asks to wait: nothing more goes to it in this pass.
      {"429",
       GraphFault{429,
                  R"({"error":{"code":"TooManyRequests"}})",
                  "application/json",
                  {{"Retry-After", "30"}}},
       {"gone"},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlinkAll();
    const Uuid id = link({1});
    graph.drives = {
        {"d1", "business", {folder("A"), folder("B"), file("a1", "A"), file("b1", "B")}}};
    store->upsertMicrosoftFile({"gone", id.toString(), "gone.txt", "text/plain", "", "", 2,
                                quillfern::test::utcSeconds(2024, 5, 1), "", false});
    graph.clearFaults();
    graph.fault("children:A:0", c.fault);
    const auto askedB = server.requestsTo("/v1.0/drives/d1/items/B/children").size();
    pass();
    EXPECT_EQ(fileIds(id), c.afterFault);
    EXPECT_EQ(server.requestsTo("/v1.0/drives/d1/items/B/children").size() > askedB,
              c.folderBAsked);
    if (c.folderBAsked) {
      EXPECT_EQ(fileStatus(id, "b1"), 2);
    }

    graph.clearFaults();
    pass();
    EXPECT_EQ(fileIds(id), (std::vector<std::string>{"a1", "b1"}));
  }
}

// The files of a page are downloaded and indexed while the walk goes on: a later folder whose
// page is slow to come holds none of them back, and a pause meanwhile ends both the walk and
// the fetches, with nothing removed.
TEST_F(OneDriveCrawlTest, FilesAreIndexedWhileALaterFolderIsStillListed) {
  make();
  // The pause first: interrupting the delays ends every later one too.
  const struct {
    const char* name;
    bool pause;
  } kCases[] = {{"a pause", true}, {"the page comes", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlinkAll();
    const Uuid id = link({1}, "ann@contoso.com", false);
    graph.drives = {{"d1", "business", {file("a"), folder("slow")}}};
    store->upsertMicrosoftFile({"gone", id.toString(), "gone.txt", "text/plain", "", "", 2,
                                quillfern::test::utcSeconds(2024, 5, 1), "", false});
    // Held for less than the request's time-out, so that the walk waits for it.
    GraphFault held{200, R"({"value":[]})"};
    held.delay = std::chrono::seconds(9);
    held.times = 1;
    graph.clearFaults();
    graph.fault("children:slow:0", held);
    clock->advance(3600);
    std::atomic<bool> done = false;
    std::thread crawl([&] {
      provider->crawl();
      done = true;
    });
    EXPECT_TRUE(quillfern::test::eventually([&] { return fileStatus(id, "a") == 2; },
                                            std::chrono::seconds(8)));
    EXPECT_FALSE(done) << "the slow page still holds the walk";
    if (c.pause) {
      provider->pauseCrawling();
    } else {
      server.interruptDelays();
    }
    crawl.join();
    provider->resumeCrawling();
    EXPECT_EQ(fileStatus(id, "a"), 2);
    if (c.pause) {
      EXPECT_EQ(fileIds(id), (std::vector<std::string>{"a", "gone"}))
          << "a cut walk removes nothing";
      EXPECT_NE(service(id).isInitialCrawlFinished, true);
    } else {
      EXPECT_EQ(fileIds(id), std::vector<std::string>{"a"});
      EXPECT_EQ(service(id).isInitialCrawlFinished, true);
    }
  }
}

// Three refused downloads in a row end the fetches of the pass; the walk still reads every
// folder after them, so that what is gone goes and what is there stays.
TEST_F(OneDriveCrawlTest, FetchesEndedEarlyLeaveTheWalkToItsEnd) {
  make();
  const Uuid id = link({1});
  graph.drives = {{"d1",
                   "business",
                   {folder("A"), folder("B"), file("a1", "A"), file("a2", "A"), file("a3", "A"),
                    file("b1", "B")}}};
  for (const char* refused : {"a1", "a2", "a3"})
    graph.fault(std::string("download:") + refused, GraphFault{404, "Not found", "text/plain"});
  store->upsertMicrosoftFile({"gone", id.toString(), "gone.txt", "text/plain", "", "", 2,
                              quillfern::test::utcSeconds(2024, 5, 1), "", false});
  pass();
  EXPECT_EQ(fileIds(id), (std::vector<std::string>{"a1", "a2", "a3", "b1"}));
  EXPECT_EQ(fileStatus(id, "b1"), 1) << "listed, and left for the next pass";
}

TEST_F(OneDriveCrawlTest, AFailedDriveListLeavesTheFirstPassOpenAndRemovesNothing) {
  make();
  const struct {
    const char* name;
    GraphFault fault;
  } kCases[] = {
      {"503", GraphFault{503}},
      {"401", GraphFault{401, R"({"error":{"code":"InvalidAuthenticationToken"}})"}},
      {"undecodable 200", GraphFault{200, R"({"value":[{"id":7}]})"}},
      {"200 without its list", GraphFault{200, "{}"}},
  };
  graph.drives = {{"d1", "business", {file("a")}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlinkAll();
    const Uuid id = link({1}, "ann@contoso.com", false);
    store->upsertMicrosoftFile({"old", id.toString(), "old.txt", "text/plain", "", "", 2,
                                quillfern::test::utcSeconds(2024, 5, 1), "", false});
    graph.fault("drives", c.fault);
    pass();
    EXPECT_EQ(fileIds(id), std::vector<std::string>{"old"});
    EXPECT_NE(service(id).isInitialCrawlFinished, true) << "not ready to search";
  }
  // An empty drive list is a complete, empty pass: nothing goes, the first pass ends.
  unlinkAll();
  graph.clearFaults();
  graph.drives.clear();
  const Uuid id = link({1}, "ann@contoso.com", false);
  store->upsertMicrosoftFile({"old", id.toString(), "old.txt", "text/plain", "", "", 2,
                              quillfern::test::utcSeconds(2024, 5, 1), "", false});
  pass();
  EXPECT_EQ(fileIds(id), std::vector<std::string>{"old"});
  EXPECT_EQ(service(id).isInitialCrawlFinished, true);
}

// A drive list abandoned for a pause or a removal is no listing: the source is not recorded
// as crawled, and the first pass stays open.
TEST_F(OneDriveCrawlTest, AnInterruptedDriveListIsNeverRecordedAsDone) {
  make();
  graph.drives = {{"d1", "business", {file("a")}}};
  const struct {
    const char* name;
    bool removal;
  } kCases[] = {{"pause", false}, {"removal of another account", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlinkAll();
    const Uuid id = link({1}, "ann@contoso.com", false);
    GraphFault slow{200, R"({"value":[{"id":"d1","driveType":"business"}]})"};
    slow.delay = std::chrono::seconds(20);
    graph.clearFaults();
    graph.fault("drives", slow);
    const auto asked = server.requests().size();
    clock->advance(3600);
    std::thread crawl([&] { provider->crawl(); });
    // The token is cached: the drive list is the pass's first request.
    EXPECT_TRUE(server.waitForRequests(asked + 1, std::chrono::seconds(10)));
    if (c.removal) {
      provider->removeAccount(Uuid::random());
    } else {
      provider->pauseCrawling();
    }
    crawl.join();
    provider->resumeCrawling();
    EXPECT_TRUE(provider->syncCrawler().isCrawlDue(SyncCrawler::kDoc.name, id.toString()));
    EXPECT_NE(service(id).isInitialCrawlFinished, true);
    EXPECT_TRUE(fileIds(id).empty());
  }
  server.interruptDelays();
}

}  // namespace
}  // namespace quillfern::microsoft::test
