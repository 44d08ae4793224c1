// The Box crawl against the imitation Box: single-use refresh tokens, the folder walk and its
// filters, error answers on a later folder's page, downloads on the shared fetch loop, and the
// removal of an account down to its vectors and keyring item.
#include "tests/box/BoxFixture.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern::box::test {
namespace {

constexpr const char* kSecond = "6F4C2D3E-5B7A-4C9F-8D1E-2F3A4B5C6D7E";
constexpr const char* kThird = "7A5D3E4F-6C8B-4DA0-9E2F-3A4B5C6D7E8F";

// The helpers look at the requests the imitation server recorded and at the stored account, so the
// tests judge a crawl by what it asked for and what it left behind.
class BoxCrawlTest : public BoxFixture {
 protected:
  // Targets keep their query, so page offsets can be compared as well as folders. The prefix
  // leaves out token requests.
  std::vector<std::string> folderTargets() {
    std::vector<std::string> out;
    for (const auto& r : box.server.requests())
      if (r.path.starts_with("/2.0/folders/")) out.push_back(r.target);
    return out;
  }
  // The whole query is spelled out, so a change to the crawl's field list or page size has to be
  // made here too.
  std::string pageTarget(const std::string& folder, int offset) {
    return "/2.0/folders/" + folder +
           "/items?fields=id,type,name,size,modified_at,item_status,shared_link,file_version"
           "&limit=1000&offset=" +
           std::to_string(offset);
  }
  // A missing account and a flag that was never set both count as not finished.
  bool firstPassFinished(const char* id = kAccount) {
    auto a = account(id);
    return a && a->isInitialCrawlFinished.value_or(false);
  }
};

TEST_F(BoxCrawlTest, EachRefreshTokenIsSpentOnceAndThreeCrawlsSucceed) {
  linkAccount();
  box.folder("0", {fileItem("f1", "a.txt")});
  box.content("f1", "alpha beta");
  makeProvider();
  provider->crawl();
  crawlAgain();
  crawlAgain();

  const auto refreshes = box.server.requestsTo(BoxProvider::kTokenPath);
  ASSERT_EQ(refreshes.size(), 3u);
  // Refresh number i + 1 must spend rt-(i + 1): the first sends rt-1 and receives rt-2, the third
  // sends rt-3 and receives rt-4. The body is compared byte for byte, leading ampersand included.
  for (std::size_t i = 0; i < refreshes.size(); ++i) {
    EXPECT_EQ(refreshes[i].body,
              std::string("&client_id=") + kClientId + "&client_secret=" + kSecret +
                  "&grant_type=refresh_token&refresh_token=rt-" + std::to_string(i + 1));
  }
  EXPECT_EQ(storedToken(), "rt-4");
  const auto pages = box.server.requestsTo("/2.0/folders/0/items");
  ASSERT_EQ(pages.size(), 3u);
  // The third crawl lists with the access token that came from its own refresh, not with an
  // earlier one.
  EXPECT_EQ(pages[2].header("Authorization"), "Bearer at-4");
  EXPECT_EQ(status("f1"), BoxProvider::kIndexed);
  // Three crawls list the file with the same revision, so it is downloaded once.
  EXPECT_EQ(box.downloads("f1"), 1u);
  EXPECT_TRUE(alertLog->texts(AlertType::permissionError).empty());
  EXPECT_TRUE(firstPassFinished());
}

TEST_F(BoxCrawlTest, ARefreshAnsweredAfterTheWaitStillSavesItsToken) {
  // The crawl waits 300 ms while the answer takes 1200 ms. By then the server has spent rt-1, so
  // throwing the late answer away would leave the account with a token that no longer works.
  requestTimeout = std::chrono::milliseconds(300);
  linkAccount();
  box.folder("0", {});
  box.refreshDelay = std::chrono::milliseconds(1200);
  makeProvider();
  provider->crawl();
  // The crawl gave up waiting and listed nothing; the rotated token arrives later all the same.
  EXPECT_TRUE(box.server.requestsTo("/2.0/folders/0/items").empty());
  EXPECT_TRUE(quillfern::test::eventually([&] { return storedToken() == "rt-2"; }));

  box.refreshDelay = std::chrono::milliseconds(0);
  // This crawl spends the rt-2 that arrived late, which shows that it was really usable, and
  // stores rt-3.
  crawlAgain();
  EXPECT_EQ(box.server.requestsTo("/2.0/folders/0/items").size(), 1u);
  EXPECT_EQ(storedToken(), "rt-3");
}

TEST_F(BoxCrawlTest, ARefusingSecretStoreAsksTheUserToActAndTheCrawlGoesOn) {
  linkAccount();
  box.folder("0", {fileItem("f1", "a.txt")});
  box.content("f1", "alpha beta");
  // Writes are refused only after the account is linked, so the first refresh token is in place
  // and it is the rotated one that cannot be saved.
  secrets->refuseWrites = true;
  makeProvider();
  provider->crawl();
  EXPECT_EQ(alertLog->texts(AlertType::userActionNeeded),
            std::vector<std::string>{"User action needed for Box"});
  // The access token of the refresh still serves this crawl.
  EXPECT_EQ(status("f1"), BoxProvider::kIndexed);
}

TEST_F(BoxCrawlTest, ARefusedRefreshPassesToTheNextAccountsAndNoAnswerEndsTheRun) {
  for (const char* id : {kAccount, kSecond, kThird}) linkAccount(id);
  // Replaces the first account's refresh token with one the server does not accept; the other two
  // keep theirs.
  keychain->saveToken(std::string_view("spent-token"), kAccount);
  box.folder("0", {});
  makeProvider();
  provider->crawl();
  EXPECT_EQ(box.server.requestsTo(BoxProvider::kTokenPath).size(), 3u);
  // Three refreshes but two listings: the refused account is skipped and the others are crawled in
  // the same run.
  EXPECT_EQ(box.server.requestsTo("/2.0/folders/0/items").size(), 2u);
  EXPECT_FALSE(firstPassFinished(kAccount));
  EXPECT_TRUE(firstPassFinished(kSecond));
  EXPECT_TRUE(firstPassFinished(kThird));
  // Box's refusal is a token answer without an access token: an alert, no status change.
  EXPECT_EQ(account(kAccount)->serviceStatus, 0);

  // No answer at all: the network is gone and the run ends at the first account.
  refreshTransferTimeout = std::chrono::milliseconds(300);
  // Both limits are below the 1500 ms delay, so the transfer itself gives up. In the test of the
  // late answer the transfer went on after the wait had ended.
  requestTimeout = std::chrono::milliseconds(300);
  box.refreshDelay = std::chrono::milliseconds(1500);
  // The first account gets a valid token again, which leaves the silence as the only reason to
  // fail.
  keychain->saveToken(std::string_view(box.grantRefreshToken()), kAccount);
  makeProvider();
  const auto before = box.server.requestsTo(BoxProvider::kTokenPath).size();
  provider->crawl();
  // One more request, not three: a refusal concerns one account, but without a network the others
  // would fail in the same way.
  EXPECT_EQ(box.server.requestsTo(BoxProvider::kTokenPath).size(), before + 1);
}

TEST_F(BoxCrawlTest, TheWalkPagesEachFolderToItsEndBeforeTheNext) {
  // 2,500 files after a subfolder: three pages; only the text files pass the type filter.
  std::vector<Json> root{folderItem("7")};
  // Every 500th file is text: r0, r500, r1000, r1500 and r2000. With the subfolder the root has
  // 2,501 entries, so its pages start at 0, 1000 and 2000.
  for (int i = 0; i < 2500; ++i)
    root.push_back(fileItem("r" + std::to_string(i), i % 500 == 0 ? "t.txt" : "b.bin"));
  box.folder("0", root);
  // Without "total_count" the first page ends the folder.
  std::vector<Json> sub;
  for (int i = 0; i < 1500; ++i) sub.push_back(fileItem("s" + std::to_string(i), "s.bin"));
  sub[0] = fileItem("s0", "s.txt");
  // This text file lies beyond the first 1000 entries. It gets no row below, because the page at
  // offset 1000 is never asked for.
  sub[1200] = fileItem("s1200", "late.txt");
  box.folder("7", sub, false);
  for (const auto* id : {"r0", "r500", "r1000", "r1500", "r2000", "s0"}) box.content(id, "text");
  linkAccount();
  makeProvider();
  provider->crawl();

  // The subfolder is the first entry of the root, yet it is listed only after the root's last
  // page.
  EXPECT_EQ(folderTargets(), (std::vector<std::string>{pageTarget("0", 0), pageTarget("0", 1000),
                                                       pageTarget("0", 2000), pageTarget("7", 0)}));
  // The ids are in text order, which puts r1000 before r500.
  EXPECT_EQ(rows(), (std::vector<std::string>{"r0", "r1000", "r1500", "r2000", "r500", "s0"}));
  EXPECT_TRUE(firstPassFinished());
}

TEST_F(BoxCrawlTest, FiltersOfTheListing) {
  // The setting counts in units of 1,048,576 bytes. A file of exactly that size passes and one
  // byte more does not.
  settings.setInt("maxFileSize", 1);
  // The link and the trashed file both have names ending in .txt, so the type filter would let
  // them through and another rule has to stop them.
  Json web{{"type", "web_link"}, {"id", "w1"}, {"name", "link.txt"}};
  Json trashed = fileItem("t1", "gone.txt");
  trashed["item_status"] = "trashed";
  // A file without a version still passes and is stored with the revision "0".
  Json noVersion = fileItem("v1", "nover.txt");
  noVersion.erase("file_version");
  Json old = fileItem("o1", "old.txt", 5, "sha-1", "2020-01-01T00:00:00Z");
  box.folder("0", {fileItem("edge", "edge.txt", 1'048'576), fileItem("big", "big.txt", 1'048'577),
                   fileItem("img", "photo.PNG"), web, trashed, noVersion, old,
                   fileItem("utc", "utc.txt", 5, "sha-1", kRecent)});
  for (const auto* id : {"edge", "v1", "utc"}) box.content(id, "words");
  linkAccount();
  // Rows of earlier crawls for items that no longer pass: removed by the complete walk.
  for (const auto* id : {"w1", "t1", "big", "img", "o1"})
    store->upsertBoxFile({id, kAccount, "x.txt", "sha-1", BoxProvider::kIndexed, 0, false});
  makeProvider();
  provider->crawl();

  EXPECT_EQ(rows(), (std::vector<std::string>{"edge", "utc", "v1"}));
  EXPECT_EQ(store->getBoxFile(kAccount, "v1")->rev, "0");
  // "2027-01-10T10:53:43-08:00" is 18:53:43 UTC, whatever the zone the user is in.
  EXPECT_DOUBLE_EQ(store->getBoxFile(kAccount, "utc")->modified, 1799607223.0);
}

// The folder does not list "kept", but its one file fails the type filter, so no file passed at
// all. Such a walk is no proof that the stored files are gone, and the row stays.
TEST_F(BoxCrawlTest, AWalkThatSawNoPassingFileRemovesNothing) {
  box.folder("0", {fileItem("b", "b.bin")});
  linkAccount();
  store->upsertBoxFile({"kept", kAccount, "k.txt", "sha-1", BoxProvider::kIndexed, 0, false});
  makeProvider();
  provider->crawl();
  EXPECT_EQ(rows(), std::vector<std::string>{"kept"});
}

TEST_F(BoxCrawlTest, ErrorsOnALaterFoldersPageRemoveNothingAndLeaveThePassOpen) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<AlertType> alert;
    std::string text;
    std::int64_t status = 0;
  };
  // The last case is a well-formed answer that contradicts itself: no entries, though the count
  // says 5. It must be taken as an incomplete walk and not as the end of the folder.
  const std::vector<Case> cases{
      {"401", ScriptedReply(401, R"({"type":"error","status":401,"code":"unauthorized"})"),
       std::nullopt, "", 1},
      {"429", ScriptedReply(429, R"({"type":"error","status":429,"code":"rate_limit_exceeded"})"),
       AlertType::readFailure, "Error reading from Box"},
      {"502 HTML", ScriptedReply(502, "<html>Bad gateway</html>").type("text/html"),
       AlertType::networkError, "Network error reading from Box"},
      {"503", ScriptedReply(503, ""), AlertType::networkError, "Network error reading from Box"},
      {"empty page before the count", ScriptedReply(200, R"({"entries":[],"total_count":5})"),
       std::nullopt, ""},
  };
  // The root lists "c" before folder 7 fails, and "b" is in the folder that fails. Row "a", added
  // below, is in no listing, so a complete walk would remove it.
  box.folder("0", {folderItem("7"), fileItem("c", "c.txt")});
  box.folder("7", {fileItem("b", "b.txt")});
  box.content("c", "words");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so accounts and rows are cleared for each. The alert log is
    // not, and `before` marks where this case's alerts begin.
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    store->execute("DELETE FROM BoxFile");
    const auto before = alertLog->all().size();
    linkAccount();
    store->upsertBoxFile({"a", kAccount, "a.txt", "sha-1", BoxProvider::kIndexed, 0, false});
    box.failFolder("7", c.reply);
    makeProvider();
    provider->crawl();

    // "c" was listed before the error and keeps its row, "a" survives because the walk did not
    // complete, and "b" was never seen.
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(firstPassFinished());
    EXPECT_EQ(account()->serviceStatus, c.status);
    const auto alerts = alertLog->all();
    std::vector<std::string> raised;
    for (auto i = before; i < alerts.size(); ++i)
      if (c.alert && alerts[i].type == *c.alert) raised.push_back(alerts[i].alertText);
    // Alerts of other types are not looked at; of the expected type there must be exactly one.
    if (c.alert) { EXPECT_EQ(raised, std::vector<std::string>{c.text}); }
    if (c.status == 1) {
      // Permission alerts are held back until they recur; this one was counted.
      EXPECT_EQ(raiser.recentAlertCount(kAccount, AlertType::permissionError, 1800, false), 1);
    }
  }
}

TEST_F(BoxCrawlTest, AFailingDownloadLetsTheOthersThroughUntilItsThirdFailingPass) {
  box.folder("0", {fileItem("a", "a.txt"), fileItem("b", "b.txt"), fileItem("c", "c.txt")});
  // A refusal of the file itself; an outage would end the pass and count nothing.
  box.content("a", {ScriptedReply(404, R"({"type":"error","status":404,"code":"not_found"})")});
  box.content("b", "bravo");
  box.content("c", "charlie");
  linkAccount();
  makeProvider();
  provider->crawl();
  EXPECT_EQ(status("a"), BoxProvider::kPending);
  EXPECT_EQ(status("b"), BoxProvider::kIndexed);
  EXPECT_EQ(status("c"), BoxProvider::kIndexed);
  EXPECT_EQ(box.downloads("a"), 1u);
  // The walk itself was complete, but a file still pending keeps the first pass open.
  EXPECT_FALSE(firstPassFinished());

  crawlAgain();
  EXPECT_EQ(status("a"), BoxProvider::kPending);
  EXPECT_FALSE(firstPassFinished());
  crawlAgain();
  // The third failing pass turns the file from pending to unreadable.
  EXPECT_EQ(status("a"), BoxProvider::kUnreadable);
  EXPECT_EQ(box.downloads("a"), 3u);
  // Nothing is left pending: the next pass completes without asking for it again.
  crawlAgain();
  EXPECT_EQ(box.downloads("a"), 3u);
  EXPECT_TRUE(firstPassFinished());
}

TEST_F(BoxCrawlTest, DownloadsThatAreNoContentAreNeverIndexed) {
  settings.setInt("maxFileSize", 1);
  // Four ways to get no usable content: a refusal, a success status that only promises the file, a
  // body over the size limit and a package that cannot be opened.
  box.folder("0", {fileItem("denied", "d.txt"), fileItem("later", "l.txt"),
                   fileItem("huge", "h.txt", 10), fileItem("broken", "b.docx")});
  box.content("denied",
              {ScriptedReply(401, R"({"type":"error","status":401,"code":"unauthorized"})")});
  box.content("later", {ScriptedReply(202, "come back later")});
  // The listing said 10 bytes; the body says otherwise.
  box.content("huge", std::string(1'048'577, 'x'));
  box.content("broken", "this is no zip package");
  linkAccount();
  makeProvider();
  provider->crawl();

  EXPECT_EQ(status("denied"), BoxProvider::kPending);
  // A 401 on a download marks the account, just as one on a listing does.
  EXPECT_EQ(account()->serviceStatus, 1);
  EXPECT_EQ(status("later"), BoxProvider::kPending);
  // Past the cap where the listing said it fits: a fault of the moment, never the file's.
  EXPECT_EQ(status("huge"), BoxProvider::kPending);
  EXPECT_EQ(status("broken"), BoxProvider::kUnreadable);
  for (const auto* id : {"denied", "later", "huge", "broken"})
    EXPECT_TRUE(pieces(id).empty()) << id;
  // No text of an error or waiting answer may become searchable.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 0);

  // Unchanged revisions: the unreadable file is not asked for again; the one that went past
  // the cap is, once its back-off is over.
  crawlAgain();
  EXPECT_EQ(box.downloads("huge"), 2u);
  EXPECT_EQ(status("huge"), BoxProvider::kPending);
  EXPECT_EQ(box.downloads("broken"), 1u);
  EXPECT_EQ(status("broken"), BoxProvider::kUnreadable);
}

TEST_F(BoxCrawlTest, AChangedFileIsParsedByItsListedName) {
  withEmbedder();
  box.folder("0", {fileItem("f", "a.txt", std::nullopt, "sha-1")});
  box.content("f", "plain words");
  linkAccount();
  makeProvider();
  provider->crawl();
  ASSERT_EQ(status("f"), BoxProvider::kIndexed);

  // Name and revision change together. Parsed by the stored name "a.txt", the zip bytes would be
  // taken for plain text.
  box.folder("0", {fileItem("f", "a.docx", std::nullopt, "sha-2")});
  box.content("f", {ScriptedReply(200, quillfern::test::makeDocx(quillfern::test::wordXml(
                                           {"<w:r><w:t>Quarterly figures</w:t></w:r>"})))
                        .type("application/octet-stream")});
  crawlAgain();
  EXPECT_EQ(store->getBoxFile(kAccount, "f")->name, "a.docx");
  EXPECT_EQ(status("f"), BoxProvider::kIndexed);
  const auto texts = pieces("f");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("Quarterly figures"), std::string::npos);

  // A rename alone keeps the row as it is.
  box.folder("0", {fileItem("f", "renamed.docx", std::nullopt, "sha-2")});
  crawlAgain();
  // Two downloads in all, one for sha-1 and one for sha-2: the new name came with the same
  // revision.
  EXPECT_EQ(box.downloads("f"), 2u);
  EXPECT_EQ(status("f"), BoxProvider::kIndexed);
}

TEST_F(BoxCrawlTest, RemovalLeavesNoRowVectorKeywordOrKeyringItem) {
  withEmbedder();
  box.folder("0", {fileItem("f", "a.txt")});
  box.content("f", "The harbour ferry leaves at nine. The tickets are sold on board.");
  linkAccount();
  makeProvider();
  provider->crawl();
  ASSERT_EQ(status("f"), BoxProvider::kIndexed);
  // These checks make sure there is something to remove; without them the zeros below would also
  // hold for a crawl that indexed nothing.
  ASSERT_GT(vectors->maxId(), 0u);
  ASSERT_GT(count("SELECT count(*) FROM Indexing"), 0);
  ASSERT_GT(count("SELECT count(*) FROM DocumentKeywords"), 0);

  provider->removeAccount(*Uuid::parse(kAccount));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(vectors->maxId(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM Indexing"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords"), 0);
  EXPECT_EQ(storedToken(), "");
  // Removing the account must not leave the provider paused, which would hold up the accounts that
  // remain.
  EXPECT_FALSE(provider->isPaused());
}

}  // namespace
}  // namespace quillfern::box::test
