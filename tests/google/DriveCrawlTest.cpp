// The Drive and Document sources against the imitation Drive, Docs, Sheets and Slides: the
// listing's parameters and filters, the sources a file belongs to, the export and download of
// each kind, their error replies under the failing-item rule, and the upkeep of stored files.
#include <gtest/gtest.h>

#include "tests/fixtures/PdfFixture.h"
#include "tests/google/GoogleCrawlFixture.h"

namespace quillfern::google::test {
namespace {

using namespace std::chrono_literals;

// Runs the Google crawl over a fake Drive and checks what ends up in the store, the index, the
// alert log and the recorded requests. A test adds files, queues faults by path, links an account
// with source 1 (stored files), source 2 (Google's own documents) or both, then calls
// makeProvider().crawl(), and crawlAgain() for later passes. A queued fault answers one request
// and is then used up, so a later pass finds the service well again. The tests that loop over
// cases share one store, server and alert log, so they clear accounts, rows and files themselves
// and compare alert counts by difference.
constexpr const char* kDoc = "application/vnd.google-apps.document";
constexpr const char* kSlides = "application/vnd.google-apps.presentation";
constexpr const char* kSheet = "application/vnd.google-apps.spreadsheet";

// Title and text are pasted into the JSON without escaping, so they must hold no quotes,
// backslashes or line breaks. A text that breaks the JSON would test the decoder's failure instead
// of the document.
std::string docJson(const std::string& title, const std::string& text) {
  return R"({"title":")" + title +
         R"(","body":{"content":[{"paragraph":{"elements":[{"textRun":{"content":")" + text +
         R"("}}]}}]}})";
}
std::string slidesJson(const std::string& text) {
  return R"({"title":"Deck","slides":[{"pageElements":[{"objectId":"o","shape":{"shapeType":"TEXT_BOX","text":{"textElements":[{"textRun":{"content":")" +
         text + R"("}}]}}}]}]})";
}

class DriveCrawlTest : public GoogleCrawlFixture {
 protected:
  // An empty result means that there is no row, as for a file the filter refused; a file still
  // waiting has a row and gives kPending.
  std::optional<std::int32_t> fileStatus(const std::string& id) {
    auto row = store->getGoogleFile(kAccount, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  std::size_t requestsTo(const std::string& path) { return google.server.requestsTo(path).size(); }
  // Joins the pieces with spaces, so a test can look for a phrase without knowing which piece
  // holds it.
  std::string indexedText(const std::string& id) {
    std::string text;
    for (const auto& [piece, t] : pieces(id)) text += t + " ";
    return text;
  }
  // Searches the whole log, alerts of earlier cases included, so a test that loops over cases also
  // has to compare counts.
  bool alerted(AlertType type, const std::string& text) {
    const auto texts = alertLog->texts(type);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(DriveCrawlTest, TheListingSendsItsParametersWithAUtcCutOff) {
  clock->set(quillfern::test::utcSeconds(2024, 7, 16, 3));  // 15 July, 20:00 in the zone
  google.pageSize = 2;
  for (int i = 0; i < 6; ++i) google.addFile(fakeFile("f" + std::to_string(i), "text/plain", "x"));
  linkAccount({1});
  makeProvider().crawl();

  const auto lists = google.fileListParameters();
  // Six files at two a page make three requests. The fake pages by its own setting, not by the 500
  // that the crawler asks for.
  ASSERT_EQ(lists.size(), 3u);
  const std::multimap<std::string, std::string> expected{
      {"supportsAllDrives", "true"},
      {"includeItemsFromAllDrives", "true"},
      {"fields",
       "nextPageToken,files(id,name,size,mimeType,modifiedTime,ownedByMe,sharingUser,version,"
       "trashed,webViewLink)"},
      {"orderBy", "modifiedTime"},
      {"trashed", "false"},
      {"pageSize", "500"},
      // Six months before 15 July 20:00 in the zone is 15 January 20:00 there: 04:00 UTC.
      {"q",
       "modifiedTime > '2024-01-16T04:00:00' and mimeType != "
       "'application/vnd.google-apps.folder'"}};
  auto first = lists[0];
  // Compares the complete set of parameters, so one that is extra or sent twice fails as well. It
  // also shows that the first request carries no pageToken.
  EXPECT_EQ(first, expected);
  EXPECT_EQ(lists[1].find("pageToken")->second, "page-1");
  EXPECT_EQ(lists[2].find("pageToken")->second, "page-2");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(fileStatus("f" + std::to_string(i)), GoogleProvider::kIndexed);
  // Modification times are read as UTC.
  EXPECT_DOUBLE_EQ(store->getGoogleFile(kAccount, "f0")->modified,
                   quillfern::test::utcSeconds(2026, 1, 10, 9, 30));
}

TEST_F(DriveCrawlTest, SizeTypeAndTrashFilters) {
  // Sets the listed size apart from the content, which is the same 11 bytes for each of these
  // files, so the size filter can be tested without large downloads.
  auto sized = [](std::string id, std::string mime, std::optional<std::string> size) {
    auto f = fakeFile(std::move(id), std::move(mime), "listed text");
    f.size = std::move(size);
    return f;
  };
  // 52428800 is 50 x 1024 x 1024, the limit itself, and is still accepted; the next file is one
  // byte larger and gets no row.
  google.addFile(sized("at-limit", "text/plain", "52428800"));
  google.addFile(sized("over-limit", "text/plain", "52428801"));
  google.addFile(sized("png", "image/png", "10"));
  google.addFile(sized("gif", "image/gif", "10"));
  google.addFile(sized("folder", "application/vnd.google-apps.folder", std::nullopt));
  google.addFile(sized("trash", "text/plain", "10"));
  linkAccount({1});
  makeProvider().crawl();
  // Kept by the filter; served far shorter than listed, it waits for a whole download.
  EXPECT_EQ(fileStatus("at-limit"), GoogleProvider::kPending);
  EXPECT_FALSE(fileStatus("over-limit"));
  EXPECT_FALSE(fileStatus("png"));
  EXPECT_FALSE(fileStatus("gif"));
  EXPECT_FALSE(fileStatus("folder"));
  // Not in the trash yet: the file has to be stored by this pass, so that the next one has a row
  // to remove.
  ASSERT_TRUE(fileStatus("trash"));

  // Images on: the PNG is fetched (its text is read from the picture, none here); a GIF never.
  // The file put in the trash loses its row.
  settings.setBool("canCrawlImages", true);
  auto trashed = sized("trash", "text/plain", "10");
  trashed.trashed = true;
  google.updateFile(trashed);
  crawlAgain();
  EXPECT_TRUE(fileStatus("png"));
  EXPECT_FALSE(fileStatus("gif"));
  EXPECT_FALSE(fileStatus("trash"));
  EXPECT_EQ(requestsTo(google.downloadPath("gif")), 0u);
}

TEST_F(DriveCrawlTest, AFileWithoutSizeIsReadOnlyUpToTheLimit) {
  // The setting counts in units of 1,048,576 bytes. "big" is one byte over and "small" exactly at
  // the limit; the listing gives no size for them, so the limit has to be applied while the
  // content is read.
  settings.setInt("maxFileSize", 1);
  google.addFile(fakeFile("big", "text/plain", std::string(1'048'577, 'a')));
  google.addFile(fakeFile("small", "text/plain", std::string(1'048'576, 'b')));
  linkAccount({1});
  makeProvider().crawl();
  EXPECT_EQ(fileStatus("big"), GoogleProvider::kUnreadable);
  // The part read before the limit was reached is not indexed either.
  EXPECT_TRUE(pieces("big").empty());
  EXPECT_EQ(fileStatus("small"), GoogleProvider::kIndexed);
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "debugMessage:Error processing google file: larger than the size limit"),
            lines.end());

  // A limit of 4096 MB does not wrap around to nothing.
  settings.setInt("maxFileSize", 4096);
  auto listed = fakeFile("listed", "text/plain", "x");
  // 4096 x 1,048,576 is 4,294,967,296, or 2 to the power 32, which becomes 0 in 32 bits. With a
  // limit of 0 the file would be filtered out and have no row.
  listed.size = "4294967296";
  google.addFile(listed);
  crawlAgain();
  EXPECT_TRUE(fileStatus("listed"));
}

TEST_F(DriveCrawlTest, AFileBelongsToTheSourceOfItsKind) {
  const struct {
    std::vector<std::int64_t> sources;
    bool doc, stored;
  } kCases[] = {{{1}, false, true}, {{2}, true, false}, {{1, 2}, true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.sources));
    // Each case starts without accounts and rows. Otherwise the "pdf" row of the first case would
    // still be there in the second, which expects none.
    registry.saveServices({});
    store->execute("DELETE FROM GoogleFile");
    google.addFile(fakeFile("doc", kDoc, docJson("Plan", "the plan")));
    // The content cannot be parsed, which does not matter here: the test asks whether a row exists
    // and under which source, not whether it was indexed.
    google.addFile(fakeFile("pdf", "application/pdf", "not really a pdf"));
    linkAccount(c.sources);
    makeProvider().crawl();
    EXPECT_EQ(fileStatus("doc").has_value(), c.doc);
    EXPECT_EQ(fileStatus("pdf").has_value(), c.stored);
    if (c.doc) {
      EXPECT_EQ(store->getGoogleFile(kAccount, "doc")->source, 2);
    }
    if (c.stored) {
      EXPECT_EQ(store->getGoogleFile(kAccount, "pdf")->source, 1);
    }
    google.removeFile("doc");
    google.removeFile("pdf");
  }
}

TEST_F(DriveCrawlTest, DocsSlidesAndSheetsAreReadThroughTheirInterfaces) {
  google.addFile(fakeFile("d1", kDoc, docJson("Plan", "Roadmap for the harbour project")));
  google.addFile(fakeFile("s1", kSlides, slidesJson("Quarterly pier figures")));
  auto sheet = fakeFile("x1", kSheet);
  // The titles are chosen for their signs: the space, the slash and the '#' each need encoding in
  // a path.
  sheet.sheets = {{"Q1 2024", {{"Revenue", "Ferry tickets"}}},
                  {"a/b#c", {{"Lighthouse", "repairs"}}}};
  google.addFile(sheet);
  linkAccount({2});
  makeProvider().crawl();

  EXPECT_EQ(requestsTo("/v1/documents/d1"), 1u);
  EXPECT_EQ(requestsTo("/v1/presentations/s1"), 1u);
  EXPECT_EQ(requestsTo("/v4/spreadsheets/x1"), 1u);
  // Each title reaches the server whole, encoded as one path segment.
  const auto q1 = google.server.requestsTo(google.sheetPath("x1", "Q1 2024"));
  const auto odd = google.server.requestsTo(google.sheetPath("x1", "a/b#c"));
  ASSERT_EQ(q1.size(), 1u);
  ASSERT_EQ(odd.size(), 1u);
  // A bare slash would split the title into two path segments, and a bare '#' would start a
  // fragment and cut off the "c".
  EXPECT_EQ(odd[0].target, "/v4/spreadsheets/x1/values/a%2Fb%23c");
  EXPECT_EQ(odd[0].header("Authorization"), std::string("Bearer ") + FakeGoogle::kAccessToken);

  EXPECT_NE(indexedText("d1").find("Roadmap for the harbour project"), std::string::npos);
  EXPECT_NE(indexedText("s1").find("Quarterly pier figures"), std::string::npos);
  const auto sheetText = indexedText("x1");
  EXPECT_NE(sheetText.find("Ferry tickets"), std::string::npos) << sheetText;
  // The two cells of a row are joined by a space.
  EXPECT_NE(sheetText.find("Lighthouse repairs"), std::string::npos) << sheetText;
  EXPECT_EQ(fileStatus("x1"), GoogleProvider::kIndexed);
  const auto row = store->getGoogleFile(kAccount, "d1");
  EXPECT_EQ(row->webLink, "https://drive.example/d1");
  // The file is the user's own; one shared by somebody else shows the sharer's name instead.
  EXPECT_EQ(row->sharedBy, "me");
}

TEST_F(DriveCrawlTest, ARefusedSheetCostsItsTextAndAFaultOfTheMomentTheWholeFile) {
  const struct {
    const char* name;
    Fault fault;
    bool pendingAfterFirstPass;  // the whole spreadsheet waits for the next pass
    const char* text;            // what the spreadsheet is indexed with at last
    bool endsPass = false;       // a fault of the whole service: the file after it waits too
  } kCases[] = {
      {"sheet answered 500", Fault::http(500), true, "alpha beta"},
      {"sheet answered 429", Fault::http(429), true, "alpha beta", true},
      {"sheet refused 403", Fault::http(403), false, "alpha"},
      {"sheet not found", Fault::http(404), false, "alpha"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    registry.saveServices({});
    store->execute("DELETE FROM GoogleFile");
    // Ids of the case's own: the index rows of the cases before stay.
    const std::string x1 = std::string("x1-") + std::to_string(&c - kCases);
    // The case's index makes the ids: the first case uses "x1-0" and "after-x1-0", the second
    // "x1-1" and "after-x1-1".
    const std::string after = "after-" + x1;
    auto sheet = fakeFile(x1, kSheet);
    sheet.sheets = {{"One", {{"alpha"}}}, {"Two", {{"beta"}}}};
    google.addFile(sheet);
    google.addFile(fakeFile(after, "text/plain", "a text file listed after the spreadsheet"));
    // The fault hits the second sheet, so "alpha" can already be read when it comes. That is what
    // makes a half-read spreadsheet possible.
    google.fault(google.sheetPath(x1, "Two"), {c.fault});
    const auto network = alertLog->texts(AlertType::networkError).size();
    // Both sources are needed: the spreadsheet belongs to source 2 and the text file after it to
    // source 1.
    linkAccount({1, 2});
    makeProvider().crawl();
    if (c.pendingAfterFirstPass) {
      EXPECT_EQ(fileStatus(x1), GoogleProvider::kPending);
      // Not even the sheet that could be read is indexed while the spreadsheet waits; its text
      // comes whole in the next pass.
      EXPECT_TRUE(pieces(x1).empty());
      // Throttling ends the source's pass, and the file after it waits too; a fault of the
      // file's own request costs only its attempt, and the first pass ends all the same.
      EXPECT_EQ(fileStatus(after),
                c.endsPass ? GoogleProvider::kPending : GoogleProvider::kIndexed);
      EXPECT_GT(alertLog->texts(AlertType::networkError).size(), network);
      // A fault of the moment does not count towards giving the file up, unlike the failures of a
      // spreadsheet without sheets.
      EXPECT_EQ(provider->failingPasses(kAccount, 1, x1), 0);
      EXPECT_EQ(account()->isInitialCrawlFinished.value_or(false), !c.endsPass);
      // The fault was used up by the first pass, so the second sheet is now answered and "alpha
      // beta" can be indexed.
      crawlAgain();
    }
    EXPECT_EQ(fileStatus(x1), GoogleProvider::kIndexed);
    EXPECT_EQ(fileStatus(after), GoogleProvider::kIndexed);
    const auto text = indexedText(x1);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // After a 403 or 404 the file is indexed without the refused sheet, with no second pass to
    // wait for.
    if (std::string_view(c.text) == "alpha") { EXPECT_EQ(text.find("beta"), std::string::npos); }
    google.removeFile(x1);
    google.removeFile(after);
  }
}

TEST_F(DriveCrawlTest, ASpreadsheetWithoutSheetsEndsTheSourceOncePerPass) {
  // No sheets are set, so the spreadsheet has nothing to read. The document is listed after it, to
  // show what such a file holds up.
  google.addFile(fakeFile("x1", kSheet));
  google.addFile(fakeFile("after", kDoc, docJson("After", "a document listed after it")));
  linkAccount({2});
  makeProvider().crawl();
  EXPECT_EQ(requestsTo("/v4/spreadsheets/x1"), 1u);
  EXPECT_EQ(fileStatus("x1"), GoogleProvider::kPending);
  // The failure ends the source's pass, so the document is not reached although nothing is wrong
  // with it.
  EXPECT_EQ(fileStatus("after"), GoogleProvider::kPending);
  // Given up after three passes, so that the rest is fetched.
  crawlAgain();
  crawlAgain();
  // This was the third failing pass, and the spreadsheet is given up. The document is fetched by
  // the fourth.
  EXPECT_EQ(fileStatus("x1"), GoogleProvider::kUnreadable);
  crawlAgain();
  EXPECT_EQ(fileStatus("after"), GoogleProvider::kIndexed);
  // Three passes made one request each. The fourth made none, since a file given up and unchanged
  // is not asked for again.
  EXPECT_EQ(requestsTo("/v4/spreadsheets/x1"), 3u);
}

TEST_F(DriveCrawlTest, ErrorRepliesOfExportsAndDownloads) {
  const struct {
    const char* name;
    FakeFile file;
    std::vector<Fault> faults;
    std::int32_t status;
    std::int64_t serviceStatus;
    // No value means that the case must raise neither a network alert nor a read alert.
    std::optional<std::pair<AlertType, const char*>> alert;
  } kCases[] = {
      // Refused again after the pass's refresh.
      {"export 401",
       fakeFile("e401", kDoc, docJson("T", "t")),
       {Fault::http(401), Fault::http(401)},
       GoogleProvider::kPending,
       1,
       std::nullopt},
      {"export 503",
       fakeFile("e503", kDoc, docJson("T", "t")),
       {Fault::http(503)},
       GoogleProvider::kPending,
       0,
       std::pair{AlertType::networkError, "Network error reading from Google"}},
      {"undecodable export",
       fakeFile("bad", kDoc, "<html>not json</html>"),
       {},
       GoogleProvider::kUnreadable,
       0,
       std::pair{AlertType::readFailure, "Error reading from Google"}},
      {"unparsable download",
       fakeFile("docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                "not a zip archive"),
       {},
       GoogleProvider::kUnreadable,
       0,
       std::nullopt},
      {"download answered 403",
       fakeFile("denied", "text/plain", "secret"),
       {Fault::http(403, "forbidden body")},
       GoogleProvider::kPending,
       0,
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    registry.saveServices({});
    // Neighbouring cases run under different accounts: the first takes the literal id, the second
    // kAccount, the third the literal id again.
    const char* id = n++ % 2 ? kAccount : "6C1B2A3D-4E5F-4061-8273-94A5B6C7D8E9";
    google.addFile(c.file);
    // Google documents are fetched through the export path and the rest by download; a fault
    // queued on the other path would not be met.
    const std::string path =
        c.file.mimeType == kDoc ? google.exportPath(c.file) : google.downloadPath(c.file.id);
    // The cases without faults get a normal reply whose content is itself the trouble: HTML in
    // place of JSON, or a docx that is no zip archive.
    if (!c.faults.empty()) google.fault(path, c.faults);
    const auto network = alertLog->texts(AlertType::networkError).size();
    const auto read = alertLog->texts(AlertType::readFailure).size();
    linkAccount({1, 2}, id);
    makeProvider().crawl();
    const auto row = store->getGoogleFile(id, c.file.id);
    // Ends the test if the row is missing, because the next lines read through it.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, c.status);
    EXPECT_EQ(account(id)->serviceStatus, c.serviceStatus);
    // The log keeps the alerts of earlier cases, so what counts is the growth since the figures
    // taken before the crawl.
    const auto newNetwork = alertLog->texts(AlertType::networkError).size() - network;
    const auto newRead = alertLog->texts(AlertType::readFailure).size() - read;
    if (!c.alert) {
      EXPECT_EQ(newNetwork + newRead, 0u);
    } else if (c.alert->first == AlertType::networkError) {
      EXPECT_EQ(newNetwork, 1u);
      EXPECT_TRUE(alerted(c.alert->first, c.alert->second));
    } else {
      EXPECT_EQ(newRead, 1u);
      EXPECT_TRUE(alerted(c.alert->first, c.alert->second));
    }
    // An error body is never indexed as the file's text.
    EXPECT_TRUE(pieces(c.file.id).empty());
    google.removeFile(c.file.id);
    store->execute("DELETE FROM GoogleFile");
  }
}

TEST_F(DriveCrawlTest, UnchangedRenamedAndVanishedFiles) {
  // Five files at two a page give three pages, so that a later pass can fail in the middle of the
  // listing.
  google.pageSize = 2;
  for (const char* id : {"a", "b", "c", "d", "e"})
    google.addFile(fakeFile(id, "text/plain", std::string("The file ") + id + " has some words."));
  linkAccount({1});
  makeProvider().crawl();
  for (const char* id : {"a", "b", "c", "d", "e"})
    ASSERT_EQ(fileStatus(id), GoogleProvider::kIndexed);

  // Unchanged: nothing downloaded.
  crawlAgain();
  EXPECT_EQ(requestsTo(google.downloadPath("a")), 1u);

  // Renamed (and so modified): fetched again, shown under its new name and link.
  auto renamed = fakeFile("a", "text/plain", "The file a has some words.");
  renamed.name = "Renamed report";
  // The new modification time is what marks the file as changed; the fixture's content is the same
  // as before.
  renamed.modifiedTime = "2026-02-01T08:00:00.000Z";
  renamed.ownedByMe = false;
  renamed.sharer = "Bob";
  google.updateFile(renamed);
  crawlAgain();
  EXPECT_EQ(requestsTo(google.downloadPath("a")), 2u);
  const auto row = store->getGoogleFile(kAccount, "a");
  EXPECT_EQ(row->name, "Renamed report");
  EXPECT_EQ(row->sharedBy, "Bob");
  EXPECT_EQ(row->source, 1);
  EXPECT_EQ(row->status, GoogleProvider::kIndexed);

  // Page 2 refused, then nothing listed at all: "e" left Drive, yet nothing is removed.
  google.removeFile("e");
  // "page-1" is the token of the second page. The first page still arrives, so the pass knows part
  // of the listing, and the missing "e" cannot be told from a file on a page not seen.
  google.fault(std::string(GoogleProvider::kFilesPath) + "?page-1", {Fault::http(429)});
  crawlAgain();
  EXPECT_TRUE(fileStatus("e"));
  for (const char* id : {"a", "b", "c", "d"}) google.removeFile(id);
  // The listing now succeeds but is empty. That is not taken as proof that the whole Drive was
  // cleared, so the rows stay.
  crawlAgain();
  EXPECT_TRUE(fileStatus("a"));
  EXPECT_TRUE(fileStatus("e"));

  // A complete listing removes what it no longer saw, with its pieces.
  google.addFile(fakeFile("b", "text/plain", "The file b has some words."));
  crawlAgain();
  EXPECT_TRUE(fileStatus("b"));
  // One listed file is enough for the listing to count: "b" stays, while "a" and "e", kept through
  // the two passes before, are now removed.
  EXPECT_FALSE(fileStatus("a"));
  EXPECT_FALSE(fileStatus("e"));
  EXPECT_TRUE(pieces("a").empty());
  // The keyword rows go along with the pieces, so that a search cannot lead to a file that has no
  // row.
  EXPECT_EQ(chunkKeywordRows("a"), 0);
}

}  // namespace
}  // namespace quillfern::google::test
