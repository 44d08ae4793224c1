// The Gmail source against the imitation Google: the paged listing and its failures, the
// fetch of messages and attachments under the failing-item rule, the index step, the upkeep of
// stored rows, the removals and the token refresh.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/CurlSession.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/google/GoogleCrawlFixture.h"

namespace quillfern::google::test {
namespace {

using namespace std::chrono_literals;

class GmailCrawlTest : public GoogleCrawlFixture {
 protected:
  // `n` messages "m0".."m<n-1>" with no text (no indexing work), newest last.
  void fillMailbox(int n) {
    for (int i = 0; i < n; ++i) google.addMail(fakeMail("m" + std::to_string(i)));
  }
  void addTextMail(const std::string& id, const std::string& subject, const std::string& body) {
    google.addMail(fakeMail(id, subject, body));
  }
  std::int64_t mailRows() {
    return count("SELECT count(*) FROM GoogleMail WHERE account = ?", {kAccount});
  }
  std::vector<std::string> rowsWithStatus(int status) {
    return store->queryStrings("SELECT id FROM GoogleMail WHERE status = ? ORDER BY id", {status});
  }
};

TEST_F(GmailCrawlTest, ThreePagesAreListedAndAnUnchangedMailboxWritesNothing) {
  clock->set(quillfern::test::utcSeconds(2024, 7, 16, 3));  // 15 July, 20:00 in the zone
  fillMailbox(1500);
  linkAccount({0});
  makeProvider().crawl();

  EXPECT_EQ(google.listTokens(), (std::vector<std::string>{"", "page-1", "page-2"}));
  // Six months back from 15 July in the pinned zone, sent raw and encoded once by the client.
  for (const auto& q : google.listQueries()) EXPECT_EQ(q, "after:2024-01-15");
  for (const auto& r : google.server.requestsTo(GoogleProvider::kMailsPath)) {
    EXPECT_NE(r.target.find("maxResults=500"), std::string::npos);
    EXPECT_NE(r.target.find("q=after%3A2024-01-15"), std::string::npos) << r.target;
  }
  EXPECT_EQ(mailRows(), 1500);
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kNoText).size(), 1500u);
  EXPECT_EQ(account()->isInitialCrawlFinished, true);

  const auto before = count("SELECT sum(rowid) FROM GoogleMail");
  const auto fetched = google.server.requests().size();
  crawlAgain();
  EXPECT_EQ(google.listTokens().size(), 6u);
  // Three list pages and the token: not one message asked for, not one row written.
  EXPECT_EQ(google.server.requests().size(), fetched + 4);
  EXPECT_EQ(count("SELECT sum(rowid) FROM GoogleMail"), before);
}

TEST_F(GmailCrawlTest, ARecrawlFlagFetchesTheMessageAgainWithFreshPieces) {
  addTextMail("m1", "Budget", "The quarterly budget review moves to Thursday afternoon.");
  addTextMail("m2", "Lunch", "Lunch is at noon.");
  linkAccount({0});
  makeProvider().crawl();
  const auto first = pieces("m1");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(google.messageRequests("m1"), 1u);

  store->execute("UPDATE GoogleMail SET recrawl = 1 WHERE id = 'm1'");
  crawlAgain();
  EXPECT_EQ(google.messageRequests("m1"), 2u);
  EXPECT_EQ(google.messageRequests("m2"), 1u);
  const auto again = pieces("m1");
  ASSERT_EQ(again.size(), first.size());
  EXPECT_GT(again.front().first, first.back().first);  // the old pieces are gone
  EXPECT_EQ(mailStatus("m1"), GoogleProvider::kIndexed);
}

TEST_F(GmailCrawlTest, AListingThatDoesNotCompleteDeletesNothing) {
  const struct {
    const char* name;
    std::function<void(FakeGoogle&)> fault;
    std::size_t listRequests;
    const char* logLine;
  } kCases[] = {
      {"page 3 answered 429",
       [](FakeGoogle& g) {
         g.fault(std::string(GoogleProvider::kMailsPath) + "?page-2",
                 {Fault::http(429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})")});
       },
       3, "Error processing google mails list HTTP status 429"},
      {"a page token seen twice", [](FakeGoogle& g) { g.nextTokenOverride["page-2"] = "page-1"; },
       3, "Error processing google mails list: the listing does not end"},
      {"page 2 times out three times",
       [](FakeGoogle& g) {
         const auto slow = Fault::slow(8s);
         g.fault(std::string(GoogleProvider::kMailsPath) + "?page-1", {slow, slow, slow});
       },
       4, nullptr},
      {"an empty mailbox", [](FakeGoogle& g) { g.clearMailbox(); }, 1, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    google.clearMailbox();
    google.nextTokenOverride.clear();
    google.pageSize = 2;
    for (int i = 0; i < 8; ++i) google.addMail(fakeMail("k" + std::to_string(i)));
    store->execute("DELETE FROM GoogleMail");
    requestTimeout = 2500ms;
    linkAccount({0});
    makeProvider().crawl();
    ASSERT_EQ(mailRows(), 8);

    // Two mails leave the mailbox (three pages remain); the next listing fails (or sees
    // nothing) and keeps them.
    google.removeMail("k0");
    google.removeMail("k7");
    c.fault(google);
    const auto listed = google.listTokens().size();
    crawlAgain();
    EXPECT_EQ(google.listTokens().size() - listed, c.listRequests);
    EXPECT_EQ(mailRows(), 8);
    // A failed listing leaves the source due: the next cycle lists again at once.
    const auto afterPass = google.listTokens().size();
    clock->advance(30);
    provider->crawl();
    EXPECT_EQ(google.listTokens().size() > afterPass, c.logLine != nullptr || c.listRequests == 4);
    if (c.logLine) {
      const auto lines = logLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("debugMessage:") + c.logLine),
                lines.end());
    }
    registry.saveServices({});
  }
  // After three time-outs the listing failed as a request without reply does.
  EXPECT_FALSE(alertLog->texts(AlertType::networkError).empty());

  // A complete listing that saw them gone removes them.
  google.nextTokenOverride.clear();
  google.clearMailbox();
  for (int i = 1; i < 5; ++i) google.addMail(fakeMail("k" + std::to_string(i)));
  linkAccount({0});
  makeProvider();
  crawlAgain();
  EXPECT_EQ(mailRows(), 4);
  EXPECT_FALSE(mailStatus("k0"));
}

TEST_F(GmailCrawlTest, AttachmentsAreFetchedAndOnlyTheDocumentsTextIsIndexed) {
  using quillfern::test::makePdf;
  using quillfern::test::pdfText;
  const std::string pdf = makePdf({{612, 792, pdfText(72, 700, 12, "Invoice total forty two")}});
  auto invoice = fakeMail("m1", "Invoice", "See the attached files.");
  invoice.attachments = {{"Invoice.PDF", "application/pdf", pdf},
                         {"photo.png", "image/png", "\x89PNG not really"}};
  google.addMail(invoice);
  linkAccount({0});
  makeProvider().crawl();

  EXPECT_EQ(google.server.requestsTo(google.attachmentPath("m1", "att0")).size(), 1u);
  EXPECT_EQ(google.server.requestsTo(google.attachmentPath("m1", "att1")).size(), 1u);
  std::string text;
  for (const auto& [id, piece] : pieces("m1")) text += piece + " ";
  EXPECT_NE(text.find("Invoice total forty two"), std::string::npos) << text;
  EXPECT_NE(text.find("See the attached files."), std::string::npos) << text;
  EXPECT_EQ(text.find("PNG"), std::string::npos);
  const auto row = store->getGoogleMail(kAccount, "m1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sender, "Ann <ann@example.com>");
  EXPECT_EQ(row->subject, "Invoice");
  EXPECT_EQ(row->threadId, "thread-m1");
  EXPECT_DOUBLE_EQ(row->modified, 1'700'000'000);
}

// A message's attachment that keeps failing with a fault of the moment: the message was just
// answered, so the fault is the message's own. It waits alone, and the messages after it are
// indexed in the same pass; only throttling is the whole account's.
struct AttachmentFault {
  const char* name;
  Fault fault;
  bool othersFetched;
};

class GmailAttachmentFaultTest : public GmailCrawlTest,
                                 public ::testing::WithParamInterface<AttachmentFault> {};

TEST_P(GmailAttachmentFaultTest, AnAttachmentFailingForEverHoldsUpOnlyItsMessage) {
  const auto& c = GetParam();
  addTextMail("a", "Agenda", "agenda for monday");
  auto notes = fakeMail("b", "Notes", "see the attached notes");
  notes.attachments = {{"notes.txt", "text/plain", "lighthouse inventory"}};
  google.addMail(notes);
  addTextMail("c", "Budget", "budget for the harbour");
  addTextMail("d", "Dates", "dates of the regatta");
  google.fault(google.attachmentPath("b", "att0"), std::vector<Fault>(200, c.fault));
  linkAccount({0});
  makeProvider().crawl();

  EXPECT_EQ(mailStatus("b"), GoogleProvider::kPending);
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "b"), 0);
  if (!c.othersFetched) {
    // Throttled: the pass ends at once and the account waits.
    EXPECT_EQ(google.messageRequests("c"), 0u);
    EXPECT_GT(provider->syncCrawler().heldOffUntil("mail", kAccount), clock->now());
    return;
  }
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kPending), std::vector<std::string>{"b"});
  EXPECT_EQ(mailStatus("c"), GoogleProvider::kIndexed);
  EXPECT_EQ(mailStatus("d"), GoogleProvider::kIndexed);
  EXPECT_EQ(provider->syncCrawler().heldOffUntil("mail", kAccount), 0);
  EXPECT_EQ(account()->isInitialCrawlFinished, true);
  // One network alert, however many passes it waits through.
  for (int pass = 0; pass < 4; ++pass) crawlAgain();
  EXPECT_EQ(alertLog->texts(AlertType::networkError).size(), 1u);
  EXPECT_EQ(mailStatus("b"), GoogleProvider::kPending);
  EXPECT_EQ(google.messageRequests("c"), 1u);

  // Once the attachment answers, the message is indexed with its text.
  google.clearFaults();
  clock->advance(FetchLoop::kLongestItemBackOff);
  provider->crawl();
  EXPECT_EQ(mailStatus("b"), GoogleProvider::kIndexed);
  std::string text;
  for (const auto& [id, piece] : pieces("b")) text += piece + " ";
  EXPECT_NE(text.find("lighthouse inventory"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GmailAttachmentFaultTest,
    ::testing::Values(AttachmentFault{"Outage", Fault::http(503), true},
                      AttachmentFault{"InternalError", Fault::http(500), true},
                      AttachmentFault{
                          "OutageEnvelopeUnder200",
                          Fault{200, R"({"error":{"code":503,"status":"UNAVAILABLE"}})", {}}, true},
                      AttachmentFault{"Throttled", Fault::http(429), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GmailCrawlTest, AFailingMessageStaysPendingAndTheNextOneIsFetched) {
  for (const char* id : {"a", "b", "c", "d", "e"}) addTextMail(id, "", "");
  // Refused after the pass's one refresh, and refused outright.
  google.fault(google.messagePath("a"), {Fault::http(401), Fault::http(401)});
  google.fault(google.messagePath("b"), {Fault::http(404)});
  linkAccount({0});
  makeProvider().crawl();
  EXPECT_EQ(google.server.requestsTo(GoogleProvider::kTokenPath).size(), 2u);
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kPending), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kNoText), (std::vector<std::string>{"c", "d", "e"}));
  // The 401 marks the account for a new sign-in; the first pass is not over.
  EXPECT_EQ(account()->serviceStatus, 1);
  EXPECT_NE(account()->isInitialCrawlFinished, true);

  crawlAgain();
  EXPECT_TRUE(rowsWithStatus(GoogleProvider::kPending).empty());
  EXPECT_EQ(account()->isInitialCrawlFinished, true);
}

TEST_F(GmailCrawlTest, ThreeFailuresInARowEndTheSource) {
  for (const char* id : {"a", "b", "c", "d"}) addTextMail(id, "", "");
  for (const char* id : {"a", "b", "c"}) google.fault(google.messagePath(id), {Fault::http(404)});
  linkAccount({0});
  makeProvider().crawl();
  EXPECT_EQ(google.messageRequests("d"), 0u);
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kPending).size(), 4u);
  EXPECT_FALSE(alertLog->texts(AlertType::readFailure).empty());
}

TEST_F(GmailCrawlTest, AFaultOfTheMomentEndsTheSourceAtOnceAndCountsNothing) {
  for (const char* id : {"a", "b"}) addTextMail(id, "", "");
  google.fault(google.messagePath("a"), {Fault::http(503)});
  linkAccount({0});
  makeProvider().crawl();
  EXPECT_EQ(google.messageRequests("b"), 0u);
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "a"), 0);
  EXPECT_EQ(rowsWithStatus(GoogleProvider::kPending).size(), 2u);
  EXPECT_FALSE(alertLog->texts(AlertType::networkError).empty());
  // Held off for the first back-off step; asked again after it.
  EXPECT_EQ(provider->syncCrawler().heldOffUntil("mail", kAccount), clock->now() + 30);
  clock->advance(10);
  provider->crawl();
  EXPECT_EQ(google.messageRequests("a"), 1u);
  clock->advance(20);
  provider->crawl();
  EXPECT_TRUE(rowsWithStatus(GoogleProvider::kPending).empty());
}

TEST_F(GmailCrawlTest, AMessageFailingInThreePassesIsGivenUpButNeverForItsToken) {
  addTextMail("bad", "", "");
  addTextMail("refused", "", "");
  addTextMail("good", "", "");
  addTextMail("flaky", "", "");
  google.fault(google.messagePath("bad"), std::vector<Fault>(5, Fault::http(404)));
  // Two 401s a pass: the first one's refresh, then the refusal.
  google.fault(google.messagePath("refused"), std::vector<Fault>(10, Fault::http(401)));
  // A fault of the moment never counts, however often it comes; the message is asked in the
  // passes 1, 2 and 4, as its back-off doubles.
  google.fault(google.messagePath("flaky"), std::vector<Fault>(3, Fault::http(500)));
  linkAccount({0});
  makeProvider().crawl();
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "bad"), 1);
  crawlAgain();
  EXPECT_EQ(mailStatus("bad"), GoogleProvider::kPending);
  crawlAgain();
  EXPECT_EQ(mailStatus("bad"), GoogleProvider::kUnreadable);
  EXPECT_EQ(mailStatus("refused"), GoogleProvider::kPending);
  crawlAgain();
  crawlAgain();
  EXPECT_EQ(mailStatus("refused"), GoogleProvider::kPending);
  EXPECT_EQ(mailStatus("flaky"), GoogleProvider::kPending);
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "flaky"), 0);
  EXPECT_EQ(google.messageRequests("bad"), 3u);
  EXPECT_EQ(google.messageRequests("flaky"), 3u);
  // The faults are used up; a day bounds the back-off.
  clock->advance(FetchLoop::kLongestItemBackOff);
  crawlAgain();
  EXPECT_EQ(mailStatus("refused"), GoogleProvider::kNoText);
  EXPECT_EQ(mailStatus("flaky"), GoogleProvider::kNoText);
}

TEST_F(GmailCrawlTest, UndecodableAndUnansweredMessages) {
  addTextMail("garbled", "", "");
  addTextMail("slow", "", "");
  addTextMail("fine", "", "");
  google.rawMessage("garbled", R"({"id":"garbled","payload":7})");
  google.fault(google.messagePath("slow"), {Fault::slow(10s)});
  CurlSession::Options quick;
  quick.stallTime = 2s;
  session = std::make_shared<CurlSession>(quick);
  linkAccount({0});
  makeProvider().crawl();
  // An undecodable message counts against itself; a message that sends nothing until the
  // stall limit is a fault of the moment that costs only its own attempt.
  EXPECT_EQ(mailStatus("garbled"), GoogleProvider::kPending);
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "garbled"), 1);
  EXPECT_EQ(mailStatus("slow"), GoogleProvider::kPending);
  EXPECT_EQ(provider->failingPasses(kAccount, 0, "slow"), 0);
  EXPECT_EQ(mailStatus("fine"), GoogleProvider::kNoText);
  crawlAgain();
  EXPECT_EQ(mailStatus("slow"), GoogleProvider::kNoText);
  EXPECT_EQ(mailStatus("fine"), GoogleProvider::kNoText);
  // Given up after its third pass, and never fetched again.
  crawlAgain();
  EXPECT_EQ(mailStatus("garbled"), GoogleProvider::kUnreadable);
  crawlAgain();
  EXPECT_EQ(google.messageRequests("garbled"), 3u);
  EXPECT_EQ(google.messageRequests("slow"), 2u);
}

TEST_F(GmailCrawlTest, TheIndexStepWritesConsecutiveSealedPieces) {
  const SymmetricKey key(Bytes(32, 7));
  const std::string sentence =
      "The harbour committee approved the new pier lighting after a long debate about costs "
      "and the schedule of the works along the northern quay";
  // About 1,400 tokens: three chunks of one embedding batch each.
  std::string body;
  for (int i = 0; i < 45; ++i) body += sentence + " number " + std::to_string(i) + ". ";
  addTextMail("long", "Pier", body);
  addTextMail("empty", "", "");
  linkAccount({0});
  makeProvider(ContentKey(key)).crawl();

  const auto stored = pieces("long", ContentKey(key));
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 1; i < stored.size(); ++i)
    EXPECT_EQ(stored[i].first, stored[i - 1].first + 1);
  for (const auto& [id, text] : stored) EXPECT_NE(text.find("pier lighting"), std::string::npos);
  // Sealed: without the key a piece opens to nothing.
  for (const auto& content :
       store->queryStrings("SELECT content FROM Indexing WHERE metadata_id = 'long'"))
    EXPECT_TRUE(openText(content, ContentKey::none()).empty());
  EXPECT_EQ(mailStatus("long"), GoogleProvider::kIndexed);
  EXPECT_EQ(chunkKeywordRows("long"), static_cast<std::int64_t>(stored.size()));
  EXPECT_EQ(mailStatus("empty"), GoogleProvider::kNoText);
  EXPECT_TRUE(pieces("empty").empty());
}

TEST_F(GmailCrawlTest, InterruptedAndVanishedItemsLoseTheirIndexData) {
  addTextMail("kept", "Kept", "This mail stays in the mailbox.");
  addTextMail("gone", "Gone", "This mail will leave the mailbox.");
  addTextMail("cut", "Cut", "This mail was being indexed when the pass stopped.");
  linkAccount({0});
  makeProvider().crawl();
  ASSERT_FALSE(pieces("gone").empty());
  const auto cutPieces = pieces("cut");
  ASSERT_FALSE(cutPieces.empty());
  ASSERT_GT(chunkKeywordRows("gone"), 0);

  // "cut" is left at 7, and a Drive file too; "gone" leaves the mailbox.
  store->setStatus("Google", kAccount, "cut", 0, GoogleProvider::kIndexing);
  GoogleFileEntry file{"f1", kAccount, "f", 1, "application/pdf", "", 7, 1, "", false};
  store->upsertGoogleFile(file);
  store->upsertIndexingEntry({9000, kAccount, 2, 1, "f1", 0, ""});
  google.removeMail("gone");
  crawlAgain();

  EXPECT_FALSE(mailStatus("gone"));
  EXPECT_TRUE(pieces("gone").empty());
  EXPECT_EQ(chunkKeywordRows("gone"), 0);
  EXPECT_FALSE(store->getGoogleFile(kAccount, "f1"));
  EXPECT_TRUE(pieces("f1").empty());
  // The interrupted mail was fetched again, under new pieces only.
  EXPECT_EQ(google.messageRequests("cut"), 2u);
  EXPECT_EQ(mailStatus("cut"), GoogleProvider::kIndexed);
  const auto again = pieces("cut");
  ASSERT_EQ(again.size(), cutPieces.size());
  EXPECT_GT(again.front().first, cutPieces.back().first);
  EXPECT_EQ(chunkKeywordRows("cut"), static_cast<std::int64_t>(again.size()));
  EXPECT_EQ(mailStatus("kept"), GoogleProvider::kIndexed);
}

TEST_F(GmailCrawlTest, RemovingASourceTakesOnlyThatSourcesData) {
  makeProvider();
  const auto indexed = [&](const std::string& id, std::int64_t source, std::int32_t table) {
    IndexableDocument d;
    d.id = id;
    d.account = kAccount;
    d.source = source;
    d.table_id = table;
    d.title = id;
    for (const auto& [piece, text] : embedder->indexContent("words of " + id, d, false))
      store->upsertIndexingEntry({piece, kAccount, table, source, id, 0, text});
  };
  store->upsertGoogleMail({"m", "", kAccount, "", "", 2, 1, false, false});
  store->upsertGoogleFile({"drive", kAccount, "drive", 1, "application/pdf", "", 2, 1, "", false});
  store->upsertGoogleFile({"doc", kAccount, "doc", 2, "g", "", 2, 1, "", false});
  indexed("m", 0, 3);
  indexed("drive", 1, 2);
  indexed("doc", 2, 2);
  const auto driveIds = store->indexIdsForDocument(kAccount, "drive", 0);

  provider->removeSource(*Uuid::parse(kAccount), 1);
  EXPECT_FALSE(store->getGoogleFile(kAccount, "drive"));
  EXPECT_TRUE(pieces("drive").empty());
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords WHERE id = 'drive'"), 0);
  EXPECT_EQ(chunkKeywordRows("drive"), 0);
  EXPECT_TRUE(store->getGoogleFile(kAccount, "doc"));
  EXPECT_FALSE(pieces("doc").empty());
  EXPECT_GT(count("SELECT count(*) FROM DocumentKeywords WHERE id = 'doc'"), 0);
  EXPECT_TRUE(store->getGoogleMail(kAccount, "m"));
  EXPECT_FALSE(pieces("m").empty());
  // The vectors of the removed source are gone: a search finds none of their ids.
  auto hits = vectors->search(std::vector<float>(EmbeddingsStore::kEmbeddingDimensions, 0.01f), 50);
  ASSERT_TRUE(hits);
  for (const auto& [id, distance] : *hits)
    EXPECT_EQ(std::find(driveIds.begin(), driveIds.end(), id), driveIds.end());
  EXPECT_EQ(hits->size(), store->indexIdsForAccount(kAccount, -1).size());
}

TEST_F(GmailCrawlTest, RemovingTheAccountDuringASlowRequestLeavesNothing) {
  addTextMail("first", "First", "The first mail is indexed before the slow one.");
  addTextMail("slow", "Slow", "This one answers late.");
  google.fault(google.messagePath("slow"), {Fault::slow(20s)});
  requestTimeout = 30s;
  linkAccount({0});
  makeProvider();
  std::jthread pass([&] { provider->crawl(); });
  ASSERT_TRUE(google.server.waitForRequests(4, 10s));  // token, list, first, slow
  while (google.messageRequests("slow") == 0) std::this_thread::sleep_for(5ms);

  const auto started = std::chrono::steady_clock::now();
  provider->removeAccount(*Uuid::parse(kAccount));
  pass.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(count("SELECT count(*) FROM GoogleMail"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM Indexing"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ChunkKeywords"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywords"), 0);
  auto hits = vectors->search(std::vector<float>(EmbeddingsStore::kEmbeddingDimensions, 0.01f), 5);
  EXPECT_TRUE(!hits || hits->empty());
  EXPECT_FALSE(keychain->loadToken(kAccount));
  EXPECT_FALSE(provider->isPaused());
}

TEST_F(GmailCrawlTest, TheRefreshReplacesTheTokenOrMarksTheAccountForSignIn) {
  google.tokenReplies({Fault::http(
      200, R"({"access_token":"ya29.new","expires_in":3599,"scope":"x","token_type":"Bearer",)"
           R"("refresh_token":"1//rotated"})")});
  addTextMail("m", "", "");
  linkAccount({0});
  makeProvider().crawl();
  auto stored = keychain->loadToken(kAccount);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "1//rotated");
  const auto token = google.server.requestsTo(GoogleProvider::kTokenPath).front().body;
  EXPECT_NE(token.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_NE(token.find("refresh_token=1%2F%2Fstored-refresh"), std::string::npos) << token;
  EXPECT_EQ(google.server.requestsTo(google.messagePath("m")).front().header("Authorization"),
            "Bearer ya29.new");

  // A revoked grant: the account needs a new sign-in at once; the user hears of it only once
  // it keeps recurring.
  google.tokenReplies({Fault::http(400, R"({"error":"invalid_grant","error_description":"x"})")});
  crawlAgain();
  EXPECT_EQ(account()->serviceStatus, 1);
  const auto shown = [&] {
    const auto texts = alertLog->texts(AlertType::permissionError);
    return std::count(texts.begin(), texts.end(), "Permissions error reading from Google");
  };
  EXPECT_EQ(shown(), 0);
  // The refused account is due again at the next cycles, 30 s apart.
  for (int i = 0; i < 3; ++i) {
    clock->advance(30);
    provider->crawl();
  }
  EXPECT_GE(shown(), 1);
}

}  // namespace
}  // namespace quillfern::google::test
