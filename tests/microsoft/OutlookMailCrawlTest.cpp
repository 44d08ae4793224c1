// The Outlook mail source against the imitation Graph: the listing and its pages, the
// messages and their attachments, what is indexed, and what a failing reply leaves behind.
#include <gtest/gtest.h>

#include "tests/fixtures/PdfFixture.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"

namespace quillfern::microsoft::test {
namespace {

class OutlookMailCrawlTest : public MicrosoftCrawlFixture {
 protected:
  void fill(int count) {
    for (int i = 1; i <= count; ++i) graph.messages.push_back({"m" + std::to_string(i)});
  }
};

TEST_F(OutlookMailCrawlTest, ThreePagesAreListedFetchedAndIndexed) {
  make();
  const Uuid id = link({0});
  settings.setInt("maxCrawlAge", 12);
  fill(5);  // three pages of two
  pass();
  EXPECT_EQ(mailIds(id), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  for (const auto& m : mailIds(id)) EXPECT_EQ(status("MicrosoftMail", id, m), 2) << m;
  // The cut-off went out in UTC (15:00 in Berlin), decoded once by the server: twelve months
  // before now.
  ASSERT_FALSE(graph.mailFilters().empty());
  EXPECT_EQ(graph.mailFilters()[0], "ReceivedDateTime ge 2023-06-15T13:00:00Z");
  for (const auto& a : graph.authorizations()) EXPECT_EQ(a, std::string("Bearer ") + kAccess);
  auto row = store->getMicrosoftMail(id.toString(), "m1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sender, "Ann ann@contoso.com");
  EXPECT_EQ(row->subject, "Budget");
  EXPECT_EQ(row->threadId, "c-m1");
  EXPECT_EQ(row->webLink, "https://outlook.example/m1");
  EXPECT_DOUBLE_EQ(row->modified, quillfern::test::utcSeconds(2024, 1, 15, 10, 23, 45));
  EXPECT_FALSE(
      column("SELECT id FROM Indexing WHERE account = ? AND metadata_id = 'm1'", id.toString())
          .empty());
  EXPECT_TRUE(service(id).lastCrawlEndTime.has_value());

  // Listed again, an unchanged message is not fetched again.
  const auto fetched = graph.fetchedMessages().size();
  pass();
  EXPECT_EQ(graph.fetchedMessages().size(), fetched);
}

TEST_F(OutlookMailCrawlTest, AListingThatFailsMidwayWritesItsPagesAndDeletesNothing) {
  make();
  const Uuid id = link({0});
  fill(5);
  store->upsertMicrosoftMail({"old", id.toString(), "", "", "", "", 2, 1.0, false, false});
  graph.fault("mail:2", GraphFault{});
  pass();
  EXPECT_EQ(mailIds(id), (std::vector<std::string>{"m1", "m2", "m3", "m4", "old"}));

  // A listing that names its own next page again fails instead of running for ever.
  graph.clearFaults();
  graph.repeatNextLinkFrom = 2;
  pass();
  EXPECT_EQ(mailIds(id), (std::vector<std::string>{"m1", "m2", "m3", "m4", "old"}));

  // A complete listing removes the stored message it no longer lists.
  graph.repeatNextLinkFrom = 0;
  pass();
  EXPECT_EQ(mailIds(id), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));

  // An empty mailbox removes nothing.
  graph.messages.clear();
  pass();
  EXPECT_EQ(mailIds(id).size(), 5u);
}

TEST_F(OutlookMailCrawlTest, SendersAttachmentsAndListsAreReadAsTheyCome) {
  make();
  const Uuid id = link({0});
  FakeMessage bare{"bare"};
  bare.from.reset();
  FakeMessage list{"list"};
  list.headers = {{"List-Unsubscribe", "<mailto:x@y>"}};
  FakeMessage notList{"xlist"};
  notList.headers = {{"X-List", "team"}};
  FakeMessage withFiles{"files"};
  withFiles.attachments = {
      {"Report.PDF",
       quillfern::test::makePdf(
           {{400, 200, quillfern::test::pdfText(10, 100, 12, "Quarterly forecast")}})},
      {"photo.jpg", "not really a photo"},
      {"data.csv", "column,zebrafish"}};
  FakeMessage slashed{"AAMk/AGI=+x"};
  graph.messages = {bare, list, notList, withFiles, slashed};
  graph.pageSize = 10;
  pass();
  EXPECT_EQ(store->getMicrosoftMail(id.toString(), "bare")->sender, " ");
  EXPECT_TRUE(store->getMicrosoftMail(id.toString(), "list")->isMailingList);
  EXPECT_FALSE(store->getMicrosoftMail(id.toString(), "xlist")->isMailingList);
  EXPECT_EQ(status("MicrosoftMail", id, "AAMk/AGI=+x"), 2) << "the id went as one segment";
  const auto pieces = column(
      "SELECT content FROM Indexing WHERE account = ? AND metadata_id = 'files'", id.toString());
  std::string text;
  for (const auto& p : pieces) text += openText(p, ContentKey::none());
  EXPECT_NE(text.find("forecast"), std::string::npos) << text;
  EXPECT_EQ(text.find("zebrafish"), std::string::npos);
}

TEST_F(OutlookMailCrawlTest, OnlyARefusedMessageIsGivenUpAfterThreePasses) {
  make();
  const Uuid id = link({0});
  fill(4);
  graph.pageSize = 10;
  graph.fault("m2", GraphFault{404, R"({"error":{"code":"ErrorItemNotFound"}})"});
  graph.fault("m3", GraphFault{401, R"({"error":{"code":"InvalidAuthenticationToken"}})"});
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m1"), 2);
  EXPECT_EQ(status("MicrosoftMail", id, "m2"), 1);
  EXPECT_EQ(status("MicrosoftMail", id, "m3"), 1);
  EXPECT_EQ(status("MicrosoftMail", id, "m4"), 2) << "the loop passes over a refused message";
  pass();
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m2"), 3) << "three refused passes";
  EXPECT_EQ(status("MicrosoftMail", id, "m3"), 1) << "a refused token is never the message's";

  // A message whose reply does not decode is the service's answer too: three passes.
  graph.clearFaults();
  graph.messages.push_back({"m5"});
  graph.fault("m5", GraphFault{200, R"({"id":"m5","subject":null})"});
  for (const auto expected : {1, 1, 3}) {
    pass();
    EXPECT_EQ(status("MicrosoftMail", id, "m5"), expected);
  }

  // A service that is down costs nothing, however long it lasts, and ends the loop at once.
  graph.clearFaults();
  graph.messages.push_back({"m6"});
  graph.messages.push_back({"m7"});
  graph.fault("m6", GraphFault{503});
  for (int round = 0; round < 4; ++round) {
    pass();
    EXPECT_EQ(status("MicrosoftMail", id, "m6"), 1);
    EXPECT_EQ(status("MicrosoftMail", id, "m7"), 1) << "nothing more asked of it in the pass";
  }
  graph.clearFaults();
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m6"), 2);
  EXPECT_EQ(status("MicrosoftMail", id, "m7"), 2);
}

// A message is indexed with its attachments or not at all: attachments that could not be read
// for a moment leave it pending. The message was just answered, so the fault is its own, an
// outage included: it waits alone while the messages after it are indexed in the same pass.
TEST_F(OutlookMailCrawlTest, AMessageWaitsForAttachmentsThatFailForAMoment) {
  make();
  const Uuid id = link({0});
  FakeMessage withFile{"m1"};
  withFile.attachments = {{"notes.txt", "lighthouse inventory"}};
  graph.messages = {withFile, {"m2"}, {"m3"}};
  graph.pageSize = 10;
  graph.fault("m1/attachments", GraphFault{503});  // every request
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m1"), 1);
  EXPECT_EQ(status("MicrosoftMail", id, "m2"), 2);
  EXPECT_EQ(status("MicrosoftMail", id, "m3"), 2);
  EXPECT_EQ(provider->syncCrawler().heldOffUntil("mail", id.toString()), 0);
  for (int round = 0; round < 3; ++round) pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m1"), 1);
  EXPECT_EQ(
      alertLog->of(AlertType::networkError).size() + alertLog->of(AlertType::readFailure).size(),
      1u)
      << "one alert while it waits";
  graph.clearFaults();
  clock->advance(FetchLoop::kLongestItemBackOff);
  pass();
  EXPECT_EQ(status("MicrosoftMail", id, "m1"), 2);
  std::string text;
  for (const auto& p : column(
           "SELECT content FROM Indexing WHERE account = ? AND metadata_id = 'm1'", id.toString()))
    text += openText(p, ContentKey::none());
  EXPECT_NE(text.find("lighthouse"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillfern::microsoft::test
