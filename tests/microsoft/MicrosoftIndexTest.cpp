// The Microsoft crawl's index steps and upkeep on a real store: what a message or an event
// leaves in the tables, the purge of interrupted indexing, the removal of vanished items, and
// the alerts of unusable Graph replies.
#include <gtest/gtest.h>

#include "runtime/SealedText.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/microsoft/MicrosoftFixture.h"

namespace quillfern::microsoft::test {
namespace {

// The tests hand rows built here straight to the provider's index steps and read the tables back
// by SQL, so no sign-in, listing or Graph request takes part in them.
class MicrosoftIndexTest : public MicrosoftFixture {
 protected:
  // Set in the constructor because gtest runs SetUp only afterwards, so the flag already holds
  // when the base fixtures set themselves up.
  MicrosoftIndexTest() { embedsFromStart = true; }

  void SetUp() override {
    MicrosoftFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function. Without this
    // check the provider would be built on surroundings that were never finished.
    if (IsSkipped() || HasFatalFailure()) return;
    microsoft = std::make_shared<MicrosoftProvider>(store, embedder, options());
  }

  // The statement must hold exactly one placeholder, which takes the account; further conditions
  // are written into the SQL itself.
  std::vector<std::string> column(const std::string& sql, const std::string& account) {
    return store->queryStrings(sql, {account});
  }
  // A missing row gives -1, which lets a test tell a deleted row from one whose status changed.
  // The table name is joined into the text because SQL cannot bind it as a parameter.
  std::int64_t statusOf(const std::string& table, const std::string& id) {
    const auto rows = store->queryStrings(
        "SELECT CAST(status AS TEXT) FROM " + table + " WHERE account = ? AND id = ?",
        {account, id});
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

  // The status passed in decides what indexMail does with the row: kIndexing lets it go on to the
  // text, kUnreadable stops it.
  MicrosoftMailEntry mail(const std::string& id, std::int32_t status) {
    return {id,
            account,
            "thread",
            "Ann ann@contoso.com",
            "Budget review",
            "https://outlook/" + id,
            status,
            1'700'000'000.0,
            false,
            false};
  }
  // Only the id and the start vary; the row enters as kIndexing, so a test sees the status that
  // indexEvent itself leaves.
  MicrosoftEventEntry event(const std::string& id, std::string start) {
    return {id,
            account,
            "Planning",
            std::move(start),
            "2024-01-15T11:00:00.0000000 UTC",
            "https://outlook/e",
            MicrosoftProvider::kIndexing,
            1'700'000'000.0,
            "Ann ann@contoso.com",
            false};
  }

  // Random and never put in the registry: the rows and alerts checked here need only the account's
  // id.
  std::string account = Uuid::random().toString();
  std::shared_ptr<MicrosoftProvider> microsoft;
};

TEST_F(MicrosoftIndexTest, AMessageIsIndexedUnderItsSenderAndSubject) {
  microsoft->indexMail(mail("m1", MicrosoftProvider::kIndexing),
                       "Budget review the quarterly budget is attached");
  EXPECT_EQ(statusOf("MicrosoftMail", "m1"), MicrosoftProvider::kIndexed);
  EXPECT_EQ(column("SELECT id FROM DocumentKeywords WHERE account = ?", account),
            std::vector<std::string>{"m1"});
  // The stored content is opened before it is searched, and searched rather than compared whole,
  // since a piece may hold more than the phrase.
  const auto pieces =
      column("SELECT content FROM Indexing WHERE account = ? AND table_id = 7", account);
  ASSERT_FALSE(pieces.empty());
  EXPECT_NE(openText(pieces[0], ContentKey::none()).find("quarterly budget"), std::string::npos);

  // Without text the message still leaves the indexing state, but ends as kNoText and not as
  // kIndexed.
  microsoft->indexMail(mail("m2", MicrosoftProvider::kIndexing), "");
  EXPECT_EQ(statusOf("MicrosoftMail", "m2"), MicrosoftProvider::kNoText);
  // The unreadable status wins over the text: it stays as it was and no piece is written, although
  // usable words were passed in.
  microsoft->indexMail(mail("m3", MicrosoftProvider::kUnreadable), "text that is never indexed");
  EXPECT_EQ(statusOf("MicrosoftMail", "m3"), MicrosoftProvider::kUnreadable);
  EXPECT_TRUE(
      column("SELECT id FROM Indexing WHERE account = ? AND metadata_id = 'm3'", account).empty());
}

TEST_F(MicrosoftIndexTest, AnEventGetsCalendarKeywordsOnlyWithAStart) {
  microsoft->indexEvent(event("e1", "2024-01-15T10:00:00.0000000 UTC"), "Sprint planning", "Work");
  // This start names a zone other than UTC. The event is indexed like e1 but gets no calendar
  // keywords, so a filled start alone is not enough.
  microsoft->indexEvent(event("e2", "2024-01-15T10:00:00.0000000 Pacific Standard Time"),
                        "Sprint planning", "Work");
  microsoft->indexEvent(event("e3", ""), "", "Work");
  EXPECT_EQ(statusOf("MicrosoftCalendar", "e1"), MicrosoftProvider::kIndexed);
  EXPECT_EQ(statusOf("MicrosoftCalendar", "e2"), MicrosoftProvider::kIndexed);
  // An event differs here from a message: m2 in the test above ends as kNoText when its text is
  // empty.
  EXPECT_EQ(statusOf("MicrosoftCalendar", "e3"), MicrosoftProvider::kIndexed)
      << "no text still ends indexed";
  EXPECT_EQ(column("SELECT id FROM CalendarEntryKeywords WHERE account = ?", account),
            std::vector<std::string>{"e1"});
  const auto start =
      column("SELECT CAST(start AS TEXT) FROM CalendarEntryKeywords WHERE account = ?", account);
  // Checks that e1 alone has a start and guards the index below.
  ASSERT_EQ(start.size(), 1u);
  // 10:00 UTC on that day is 1705312800. A whole number of seconds is exact in a double, so plain
  // equality works, and a start read in the device's zone would miss it.
  EXPECT_EQ(std::stod(start[0]), quillfern::test::utcSeconds(2024, 1, 15, 10, 0, 0));
}

TEST_F(MicrosoftIndexTest, InterruptedRowsArePurgedAndVanishedOnesRemoved) {
  microsoft->indexMail(mail("m1", MicrosoftProvider::kIndexing), "Budget review numbers");
  // Putting the status back after a full indexing imitates a crash in the middle: the pieces are
  // there, but the row still says kIndexing. The number picks the source, 0 for mail and 2 for the
  // calendar.
  store->setStatus("Microsoft", account, "m1", 0, MicrosoftProvider::kIndexing);
  microsoft->indexEvent(event("e1", "2024-01-15T10:00:00.0000000 UTC"), "Planning day", "Work");
  store->setStatus("Microsoft", account, "e1", 2, MicrosoftProvider::kIndexing);
  // Left as kIndexed, to show that the purge touches only the marked rows.
  microsoft->indexMail(mail("m2", MicrosoftProvider::kIndexing), "Quarterly offsite notes");

  microsoft->purgeMarkedRecords(account);
  // The message row survives as pending, so it can be indexed again, and only its pieces go. The
  // event below loses its row and its keywords as well.
  EXPECT_EQ(statusOf("MicrosoftMail", "m1"), MicrosoftProvider::kPending);
  EXPECT_TRUE(
      column("SELECT id FROM Indexing WHERE account = ? AND metadata_id = 'm1'", account).empty());
  EXPECT_EQ(statusOf("MicrosoftCalendar", "e1"), -1) << "the event row goes";
  EXPECT_TRUE(column("SELECT id FROM CalendarEntryKeywords WHERE account = ?", account).empty());
  EXPECT_EQ(statusOf("MicrosoftMail", "m2"), MicrosoftProvider::kIndexed);

  // A listing that saw nothing removes nothing; a complete one removes what it did not see.
  microsoft->deleteRemoved(account, 0, {});
  // An empty set of seen ids is not taken as proof that the mailbox is empty; otherwise one
  // listing that returned nothing would wipe the account.
  EXPECT_EQ(column("SELECT id FROM MicrosoftMail WHERE account = ? ORDER BY id", account),
            (std::vector<std::string>{"m1", "m2"}));
  // m1 stays because it was seen, although it is only pending; m2 goes although it is indexed. The
  // status plays no part in the removal.
  microsoft->deleteRemoved(account, 0, {"m1"});
  EXPECT_EQ(column("SELECT id FROM MicrosoftMail WHERE account = ?", account),
            std::vector<std::string>{"m1"});
  // The message's keywords and pieces must go with its row, or a search could still find a message
  // that no longer exists.
  EXPECT_TRUE(
      column("SELECT id FROM DocumentKeywords WHERE account = ? AND id = 'm2'", account).empty());
  EXPECT_TRUE(
      column("SELECT id FROM Indexing WHERE account = ? AND metadata_id = 'm2'", account).empty());
}

TEST_F(MicrosoftIndexTest, UnusableRepliesRaiseTheAlertOfTheirStatus) {
  const Uuid id = Uuid::random();
  registerAccount(id, kClientId, 4);
  // Two outcomes are told apart: 408, 429, 500, 502, 503 and 504 count as network errors with the
  // shorter expiry of 120, the others as read failures with 300. 501 belongs to the second group
  // although it is a 5xx, and so does a 200 whose body could not be used.
  const struct {
    long status;
    AlertType type;
    AlertUrgency urgency;
    std::int64_t expires;
    const char* text;
  } kCases[] = {
      {403, AlertType::readFailure, AlertUrgency::low, 300, "Error reading from Microsoft"},
      {404, AlertType::readFailure, AlertUrgency::low, 300, "Error reading from Microsoft"},
      // Throttled, timed out: faults of the moment.
      {429, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {408, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {500, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {501, AlertType::readFailure, AlertUrgency::low, 300, "Error reading from Microsoft"},
      {502, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {503, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {504, AlertType::networkError, AlertUrgency::low, 120,
       "Network error reading from Microsoft"},
      {200, AlertType::readFailure, AlertUrgency::low, 300, "Error reading from Microsoft"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    // The body is the same in every case, so the kind of alert follows from the status and not
    // from the error code inside the reply.
    microsoft->reportServiceError(account, c.status,
                                  R"({"error":{"code":"InvalidAuthenticationToken"}})");
    const auto alerts = alertLog->all();
    // The log grows over the loop, so each case looks at its last entry; the assertion keeps
    // back() from being called on an empty list.
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().type, c.type);
    EXPECT_EQ(alerts.back().urgency, c.urgency);
    EXPECT_EQ(alerts.back().expires, c.expires);
    EXPECT_EQ(alerts.back().alertText, c.text);
    EXPECT_EQ(alerts.back().originService, account);
    // The comparison is exact: the line names the event and carries neither the status nor the
    // reply's body.
    EXPECT_EQ(logLines().back(), "logMessage:service_error");
  }
  EXPECT_EQ(registry.findService(id)->serviceStatus, 0);
}

}  // namespace
}  // namespace quillfern::microsoft::test
