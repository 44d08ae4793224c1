// The Dropbox file crawl against the imitation Dropbox: the listing page by page, the
// filters, downloads by revision one at a time on the crawler task, the index upkeep, the error
// kinds on the last page, the token refresh, the first pass and the removal.
#include <gtest/gtest.h>

#include <random>

#include "core/EventPayloads.h"
#include "tests/dropbox/DropboxFixture.h"
#include "tests/fixtures/ImageFixture.h"

namespace quillfern::dropbox::test {
namespace {

using quillfern::test::ScriptedReply;

FakeFile textFile(const std::string& id, const std::string& name, const std::string& rev,
                  const std::string& content) {
  FakeFile f;
  f.id = id;
  f.name = name;
  f.pathLower = "/docs/" + name;
  for (auto& c : f.pathLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  f.rev = rev;
  f.content = content;
  f.size = content.size();
  return f;
}

// 5,000 entries in three pages: folders and files of kinds nobody parses around a few files
// that are kept, filtered or too large.
std::vector<FakeFile> bigListing() {
  std::vector<FakeFile> files;
  for (int i = 0; i < 5000; ++i) {
    FakeFile f;
    f.id = "id:other" + std::to_string(i);
    f.folder = i % 10 == 0;
    f.name = f.folder ? "folder" + std::to_string(i) : "archive" + std::to_string(i) + ".zip";
    f.pathLower = "/" + f.name;
    f.rev = "r" + std::to_string(i);
    f.size = 10;
    files.push_back(f);
  }
  files[5] = textFile("id:a", "Alpha.txt", "ra1", "alpha budget for the lighthouse");
  files[1800] = textFile("id:b", "Beta.txt", "rb1", "beta notes about the orchard");
  files[4999] = textFile("id:c", "Gamma.txt", "rc1", "gamma plans for the harbour");
  files[2500] = textFile("id:pdf", "Report.PDF", "rp1", "%PDF-1.4 not really");
  files[2501] = textFile("id:png", "photo.png", "ri1", "not an image");
  // Exactly the limit, as listed and as sent (a download of another size is no revision).
  auto exact = textFile("id:big", "exact.txt", "rx1", "fifty megabytes listed");
  exact.content.resize(52'428'800, ' ');
  exact.size = 52'428'800;
  files[3000] = exact;
  auto over = textFile("id:over", "over.txt", "ro1", "one byte more");
  over.size = 52'428'801;
  files[3001] = over;
  auto old = textFile("id:old", "old.txt", "rold", "from long ago");
  old.clientModified = "2020-01-01T00:00:00Z";
  files[3002] = old;
  return files;
}

class DropboxCrawlTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    if (IsSkipped()) return;
    dropbox.pageSize = 1700;
    linkAccount();
    makeProvider();
  }

  std::int64_t rows() { return count("SELECT count(*) FROM DropboxFile"); }
};

TEST_F(DropboxCrawlTest, TheFirstPassListsEveryPageAndFetchesEachKeptFileOnce) {
  dropbox.setFiles(bigListing());
  provider->crawl();

  EXPECT_EQ(dropbox.server.requestsTo("/2/files/list_folder").size(), 1u);
  EXPECT_EQ(dropbox.server.requestsTo("/2/files/list_folder/continue").size(), 2u);
  const auto first =
      nlohmann::json::parse(dropbox.server.requestsTo("/2/files/list_folder")[0].body);
  EXPECT_EQ(first, (nlohmann::json{{"path", ""},
                                   {"recursive", true},
                                   {"include_media_info", false},
                                   {"include_deleted", false},
                                   {"include_has_explicit_shared_members", false},
                                   {"include_mounted_folders", true},
                                   {"include_non_downloadable_files", false}}));
  // Listed order, by revision; images off, one byte over the size and too old are skipped.
  EXPECT_EQ(dropbox.downloadedPaths(),
            (std::vector<std::string>{"rev:ra1", "rev:rb1", "rev:rp1", "rev:rx1", "rev:rc1"}));
  const auto downloads = dropbox.server.requestsTo("/2/files/download");
  ASSERT_FALSE(downloads.empty());
  const auto& download = downloads[0];
  EXPECT_EQ(download.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(download.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(dropbox.maxConcurrentDownloads.load(), 1);

  EXPECT_EQ(status("id:a"), 2);
  EXPECT_EQ(status("id:c"), 2);
  EXPECT_EQ(status("id:pdf"), 8);  // downloaded, no text in it
  EXPECT_FALSE(status("id:png"));
  EXPECT_FALSE(status("id:over"));
  EXPECT_FALSE(status("id:old"));
  auto row = store->getDropboxFile(kAccount, "id:a");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "/docs/alpha.txt");
  EXPECT_EQ(row->rev, "ra1");
  EXPECT_EQ(row->modified, 1'796'112'000.0);  // 2026-12-01T08:00:00Z, whatever the zone
  EXPECT_GT(pieces("id:a"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM Indexing WHERE metadata_id = 'id:a' AND table_id = 4 "
                  "AND source = 0"),
            pieces("id:a"));

  // "Ready to search" once, after the files were indexed; the crawl posted nothing to main.
  const auto ready = alertLog->rowsWhen(AlertType::actionDone);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], 4);
  EXPECT_TRUE(account()->isInitialCrawlFinished.value_or(false));
  EXPECT_TRUE(mainThread.tasks.empty());
  const auto wip = alertLog->of(AlertType::wip);
  ASSERT_FALSE(wip.empty());
  EXPECT_EQ(wip[0].alertText, "Retrieving Dropbox files: ann@example.com");

  // Unchanged: listed again, nothing fetched.
  crawlAgain();
  EXPECT_EQ(dropbox.downloadedPaths().size(), 5u);
  EXPECT_EQ(dropbox.server.requestsTo("/2/files/list_folder").size(), 2u);

  // Images pass once the setting allows them (a real picture: a damaged one is the parser
  // process's business, and this test parses in process).
  const auto picture = quillfern::test::renderTextImage(dir.path(), "png", {"LIGHTHOUSE"});
  if (picture.empty()) return;
  dropbox.editFiles([&](std::vector<FakeFile>& files) {
    files[2501].content = picture;
    files[2501].size = picture.size();
  });
  settings.setBool("canCrawlImages", true);
  crawlAgain();
  EXPECT_EQ(dropbox.downloadedPaths().back(), "rev:ri1");
  EXPECT_TRUE(status("id:png"));
}

TEST_F(DropboxCrawlTest, ChangesAreFetchedAgainAndVanishedFilesGoAfterTheLastPage) {
  dropbox.pageSize = 2;
  dropbox.setFiles({textFile("id:a", "a.txt", "a1", "apples and pears"),
                    textFile("id:b", "b.txt", "b1", "bread and butter"),
                    textFile("id:c", "c.txt", "c1", "cheese and wine"),
                    textFile("id:d", "d.txt", "d1", "dates and figs")});
  provider->crawl();
  ASSERT_EQ(rows(), 4);
  const auto oldPieces = store->indexIdsForDocument(kAccount, "id:a", 0);

  store->execute("UPDATE DropboxFile SET recrawl = 1 WHERE id = 'id:b'");
  dropbox.editFiles([](std::vector<FakeFile>& files) {
    files[0] = textFile("id:a", "a.txt", "a2", "apricots and plums");
    files.erase(files.begin() + 3);  // d vanished
  });
  std::int64_t rowsDuringLastPage = -1;
  dropbox.setHook([&](const std::string& path, const httplib::Request& req, httplib::Response&) {
    if (path == "/2/files/list_folder/continue") rowsDuringLastPage = rows();
    (void)req;
    return false;
  });
  crawlAgain();
  EXPECT_EQ(rowsDuringLastPage, 4);  // nothing removed before the last page
  EXPECT_EQ(dropbox.downloadedPaths(),
            (std::vector<std::string>{"rev:a1", "rev:b1", "rev:c1", "rev:d1", "rev:a2", "rev:b1"}));
  EXPECT_EQ(store->getDropboxFile(kAccount, "id:a")->rev, "a2");
  EXPECT_NE(store->indexIdsForDocument(kAccount, "id:a", 0), oldPieces);
  EXPECT_FALSE(store->getDropboxFile(kAccount, "id:b")->recrawl);
  EXPECT_FALSE(status("id:d"));
  EXPECT_EQ(pieces("id:d"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords WHERE metadata_id = 'id:d'"), 0);
}

TEST_F(DropboxCrawlTest, ErrorsOnTheLastPageDeleteNothing) {
  dropbox.pageSize = 2;
  const std::vector<FakeFile> all{
      textFile("id:a", "a.txt", "a1", "apples"), textFile("id:b", "b.txt", "b1", "bread"),
      textFile("id:c", "c.txt", "c1", "cheese"), textFile("id:d", "d.txt", "d1", "dates"),
      textFile("id:e", "e.txt", "e1", "eggs")};
  dropbox.setFiles(all);
  provider->crawl();
  ASSERT_EQ(rows(), 5);
  // Keeps a third page in the listing once e is gone.
  FakeFile folder;
  folder.id = "id:folder";
  folder.name = "folder";
  folder.pathLower = "/folder";
  folder.folder = true;
  ASSERT_EQ(account()->serviceStatus, 0);

  const struct {
    const char* name;
    ScriptedReply reply;
    bool refuseRefresh;
    std::optional<AlertType> alert;
    std::int64_t serviceStatus;
    const char* text;
    AlertUrgency urgency;
    std::int64_t expires;
  } kCases[] = {
      {"rate limit", ScriptedReply(429, R"({"error_summary": "too_many_requests/"})"), false,
       AlertType::networkError, 0, "Network Error reading from Drobox", AlertUrgency::low, 120},
      {"authorisation, refresh refused", ScriptedReply(401, R"({"error_summary": "invalid/"})"),
       true, AlertType::permissionError, 1, "Permissions error reading from Dropbox",
       AlertUrgency::medium, 0},
      {"internal server error with a page",
       ScriptedReply(500, "<html><body>Oops</body></html>").type("text/html"), false,
       AlertType::readFailure, 1, "System Error reading from Drobox", AlertUrgency::low, 300},
      {"a page without its cursor", ScriptedReply(200, R"({"entries": [], "has_more": false})"),
       false, AlertType::readFailure, 1, "System Error reading from Drobox", AlertUrgency::low,
       300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The files of the third page vanished, but that page fails.
    dropbox.setFiles({all[0], all[1], all[2], all[3], folder});
    dropbox.refuseRefresh = c.refuseRefresh;
    dropbox.setHook([&](const std::string& path, const httplib::Request& req,
                        httplib::Response& res) {
      if (path != "/2/files/list_folder/continue" || req.body.find("\"c4\"") == std::string::npos)
        return false;
      res.status = c.reply.status;
      res.set_content(c.reply.body, c.reply.contentType);
      return true;
    });
    alertLog->clear();
    crawlAgain();
    EXPECT_EQ(rows(), 5);
    EXPECT_GT(pieces("id:e"), 0);
    EXPECT_EQ(account()->serviceStatus, c.serviceStatus);
    // Permission errors are held back until they recur: the refused pass counted one.
    if (c.refuseRefresh) {
      EXPECT_EQ(raiser.recentAlertCount(kAccount, AlertType::permissionError, 1800, false), 1);
    }
    for (const auto type :
         {AlertType::permissionError, AlertType::readFailure, AlertType::networkError}) {
      const auto raised = alertLog->of(type);
      if (c.alert && type == *c.alert && type != AlertType::permissionError) {
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].alertText, c.text);
        EXPECT_EQ(raised[0].urgency, c.urgency);
        EXPECT_EQ(raised[0].expires, c.expires);
        EXPECT_EQ(raised[0].originService, kAccount);
      } else {
        EXPECT_TRUE(raised.empty());
      }
    }
  }
  // A clean pass lifts the status again.
  dropbox.setHook({});
  dropbox.refuseRefresh = false;
  crawlAgain();
  EXPECT_EQ(account()->serviceStatus, 0);
  EXPECT_EQ(rows(), 4);
}

// Pages that hold only folders or deleted entries of the same names in other places are other
// pages: the listing goes on to the file after them and completes.
TEST_F(DropboxCrawlTest, PagesOfSameNamedFoldersOrDeletedEntriesAreNotARepeat) {
  const auto entry = [](std::string path, bool deleted) {
    FakeFile f;
    f.name = path.substr(path.rfind('/') + 1);
    f.pathLower = path;
    if (!deleted) f.id = "id:" + path;
    f.folder = !deleted;
    f.deleted = deleted;
    return f;
  };
  const struct {
    const char* name;
    bool deleted;
  } kCases[] = {{"folders", false}, {"deleted entries", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dropbox.pageSize = 2;
    dropbox.setFiles({entry("/a/docs", c.deleted), entry("/a/notes", c.deleted),
                      entry("/b/docs", c.deleted), entry("/b/notes", c.deleted),
                      textFile("id:last", "last.txt", "l1", "lantern after the folders")});
    alertLog->clear();
    const auto before = dropbox.server.requestsTo("/2/files/list_folder/continue").size();
    crawlAgain();
    // The second and the third page were asked for.
    EXPECT_EQ(dropbox.server.requestsTo("/2/files/list_folder/continue").size(), before + 2);
    EXPECT_EQ(status("id:last"), 2);
    EXPECT_TRUE(alertLog->of(AlertType::readFailure).empty());
    EXPECT_TRUE(account()->isInitialCrawlFinished.value_or(false));
  }
}

TEST_F(DropboxCrawlTest, AnExpiredTokenIsRefreshedOnceAndTheCallRepeated) {
  dropbox.setFiles({textFile("id:a", "a.txt", "a1", "apples")});
  dropbox.accessToken = "access-0";  // the stored access-1 has expired
  dropbox.refreshed = "access-2";
  // The fake hands out access-2 on refresh and then takes only that one.
  provider->crawl();
  EXPECT_EQ(dropbox.server.requestsTo("/oauth2/token").size(), 1u);
  const auto lists = dropbox.server.requestsTo("/2/files/list_folder");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(lists[1].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(status("id:a"), 2);
  auto stored = DropboxTokens::load(*keychain, dropbox.userID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, "access-2");
  EXPECT_EQ(stored->refreshToken, "refresh-1");
}

TEST_F(DropboxCrawlTest, AFailedListingLeavesTheFirstPassOpen) {
  dropbox.pageSize = 1;
  dropbox.setFiles(
      {textFile("id:a", "a.txt", "a1", "apples"), textFile("id:b", "b.txt", "b1", "b")});
  dropbox.setHook([](const std::string& path, const httplib::Request&, httplib::Response& res) {
    if (path != "/2/files/list_folder/continue") return false;
    res.status = 503;
    return true;
  });
  provider->crawl();
  EXPECT_FALSE(account()->isInitialCrawlFinished.value_or(false));
  EXPECT_FALSE(account()->lastCrawlEndTime);
  EXPECT_TRUE(alertLog->of(AlertType::actionDone).empty());

  dropbox.setHook({});
  crawlAgain();
  EXPECT_TRUE(account()->isInitialCrawlFinished.value_or(false));
  EXPECT_EQ(alertLog->of(AlertType::actionDone).size(), 1u);
}

TEST_F(DropboxCrawlTest, ANewAccountMidListingStopsItAndDeletesNothing) {
  dropbox.pageSize = 1;
  dropbox.setFiles({textFile("id:a", "a.txt", "a1", "apples"), textFile("id:b", "b.txt", "b1", "b"),
                    textFile("id:c", "c.txt", "c1", "c")});
  provider->crawl();
  ASSERT_EQ(rows(), 3);

  dropbox.setFiles(
      {textFile("id:a", "a.txt", "a1", "apples"), textFile("id:b", "b.txt", "b2", "b2")});
  dropbox.setHook([&](const std::string& path, const httplib::Request&, httplib::Response&) {
    if (path == "/2/files/list_folder/continue") {
      clock->advance(5);
      postEvent<events::NewAccountAuthCallback>(hub, 1);
    }
    return false;
  });
  crawlAgain();
  EXPECT_EQ(rows(), 3);  // c stays
  EXPECT_EQ(store->getDropboxFile(kAccount, "id:b")->rev, "b1");
  EXPECT_EQ(dropbox.downloadedPaths().size(), 3u);
}

TEST_F(DropboxCrawlTest, DownloadsThatFailOrPassTheCapWriteNoIndexedRow) {
  settings.setInt("maxFileSize", 1);
  std::string bytes(1'048'577, ' ');
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<char>('a' + rng() % 26);
  auto big = textFile("id:big", "big.txt", "big1", bytes);
  big.size = 100;  // listed small, but the bytes go past the cap
  dropbox.setFiles(
      {big, textFile("id:c", "c.txt", "c1", "cheese"), textFile("id:a", "a.txt", "a1", "apples")});
  dropbox.setHook([](const std::string& path, const httplib::Request& req, httplib::Response& res) {
    if (path != "/2/files/download" ||
        req.get_header_value("Dropbox-API-Arg").find("rev:a1") == std::string::npos ||
        req.get_header_value("Authorization").empty())
      return false;
    static int calls = 0;
    if (++calls != 1) return false;
    res.status = 500;  // the first download fails
    return true;
  });
  provider->crawl();
  EXPECT_FALSE(status("id:a"));  // no row: fetched again at the next listing
  // Past the cap where the listing said it fits: a fault of the moment, never unreadable.
  EXPECT_FALSE(status("id:big"));
  EXPECT_EQ(status("id:c"), 2);
  // One alert while files wait on their back-off; the first pass ends all the same.
  EXPECT_EQ(alertLog->of(AlertType::readFailure).size() +
                alertLog->of(AlertType::networkError).size(),
            1u);
  EXPECT_TRUE(account()->isInitialCrawlFinished.value_or(false));

  crawlAgain();
  EXPECT_EQ(status("id:a"), 2);
  EXPECT_FALSE(status("id:big"));
}

TEST_F(DropboxCrawlTest, RemovalLeavesNoRowVectorKeywordOrTokenItem) {
  dropbox.setFiles({textFile("id:a", "a.txt", "a1", "apples and lighthouse keepers"),
                    textFile("id:b", "b.txt", "b1", "bread")});
  provider->crawl();
  ASSERT_GT(pieces("id:a"), 0);
  ASSERT_GT(vectors->maxId(), 0u);

  provider->removeAccount(*Uuid::parse(kAccount));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM Indexing"), 0);
  EXPECT_EQ(vectors->maxId(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords WHERE account = ?", {kAccount}), 0);
  EXPECT_EQ(tokenText(kAccount), "<none>");
  EXPECT_EQ(tokenText(dropbox.userID), "<none>");
  EXPECT_FALSE(provider->isPaused());
}

}  // namespace
}  // namespace quillfern::dropbox::test
