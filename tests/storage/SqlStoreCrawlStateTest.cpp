/*
 * Covers the crawl-state side of SqlStore: one table per kind of remote or local item, each row
 * carrying a status and a recrawl mark. Rows are written with the upsert calls, read back by
 * account and id, picked up as pending, given a new status, and finally deleted by item, account
 * or source. Deletes also reach the keyword, metadata and calendar keyword rows derived from an
 * item, so the fixture can create and count those separately. The last test opens an older
 * database file and checks that access fails until migrations have run.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

// Adds derived rows beside the crawl-state rows, so that delete tests can check both sides
// independently.
class CrawlState : public test::StoreTest {
 protected:
  // Leaves one row in each of four tables for the given id and account, so keywordRows then gives
  // 3 and calendarRows gives 1. No crawl-state row is needed first. The ASSERT macros return only
  // from this helper; the calling test carries on after a failure.
  void addKeywords(const std::string& id, const std::string& account, int64_t source) {
    IndexableDocument d;
    d.id = id;
    d.account = account;
    d.source = source;
    d.table_id = 2;
    ASSERT_TRUE(store_->replaceDocumentKeywords(d, {"k"}));
    // The same 9 is passed for each item, yet items do not overwrite one another: f and g below
    // both still count three rows.
    ASSERT_TRUE(store_->upsertChunkKeywords(9, d, {"k"}));
    // Even an empty set of metadata leaves a row, which is the third one keywordRows counts.
    ASSERT_TRUE(store_->replaceDocumentMetadata(id, account, 1, {}));
    ASSERT_TRUE(store_->replaceCalendarKeywords(d, "k"));
  }
  // Sums over three tables, so 3 means that nothing was removed and 0 that everything was.
  // ChunkKeywords names the item in metadata_id, where the other two use id.
  int64_t keywordRows(const std::string& id, const std::string& account) {
    return count("SELECT count(*) FROM DocumentKeywords WHERE id = ? AND account = ?",
                 {id, account}) +
           count("SELECT count(*) FROM ChunkKeywords WHERE metadata_id = ? AND account = ?",
                 {id, account}) +
           count("SELECT count(*) FROM DocumentMetadata WHERE id = ? AND account = ?",
                 {id, account});
  }
  // Counted apart from keywordRows because deletes differ here: deleteGoogleItem leaves these rows
  // in place, while deleteMicrosoftItem and the account deletes remove them.
  int64_t calendarRows(const std::string& id, const std::string& account) {
    return count("SELECT count(*) FROM CalendarEntryKeywords WHERE id = ? AND account = ?",
                 {id, account});
  }
};

// Every table: a record written with a recrawl mark (and an owner for events) comes back
// with every stored field, recrawl false and no owner; the same id under a second account
// is a second row; flagging marks the rows until they are written again.
TEST_F(CrawlState, WriteReadRecrawlPerTable) {
  const std::string a = "A'1", b = "B\"2";  // quotes reach SQLite only as bound values

  {
    GoogleFileEntry e{"g1", a, "Plan", 2, "application/pdf", "https://x/g1", 1, 10.5, "ann", true};
    ASSERT_TRUE(store_->upsertGoogleFile(e));
    auto r = store_->getGoogleFile(a, "g1");
    ASSERT_TRUE(r);
    // Comparing two tuples checks all stored fields in one expectation. The recrawl mark is left
    // out because it is meant to differ from what was written.
    EXPECT_EQ(std::tie(r->id, r->account, r->name, r->source, r->mimeType, r->webLink, r->status,
                       r->modified, r->sharedBy),
              std::tie(e.id, e.account, e.name, e.source, e.mimeType, e.webLink, e.status,
                       e.modified, e.sharedBy));
    EXPECT_FALSE(r->recrawl);
  }
  {
    GoogleMailEntry e{"m1", "t1", a, "ann@x", "Hello", 2, 11.25, true, true};
    ASSERT_TRUE(store_->upsertGoogleMail(e));
    auto r = store_->getGoogleMail(a, "m1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->id, r->threadId, r->account, r->sender, r->subject, r->status,
                       r->modified, r->isMailingList),
              std::tie(e.id, e.threadId, e.account, e.sender, e.subject, e.status, e.modified,
                       e.isMailingList));
    EXPECT_FALSE(r->recrawl);
  }
  {
    GoogleEventEntry e{"e1",           a, "Standup", "2024-01-01T10:00", "2024-01-01T10:15",
                       "https://x/e1", 2, 12.0,      "owner@x",          true};
    ASSERT_TRUE(store_->upsertGoogleCalendarEvent(e));
    auto r = store_->getGoogleCalendarEvent(a, "e1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->summary, r->startTime, r->endTime, r->webLink, r->status, r->modified),
              std::tie(e.summary, e.startTime, e.endTime, e.webLink, e.status, e.modified));
    // The entry was written with owner@x. The owner is not kept, so a reader must not expect it
    // back from the store.
    EXPECT_EQ(r->owner, "");
    EXPECT_FALSE(r->recrawl);
  }
  {
    // Uses the id e1 again, under the same account as the Google event. The two live in separate
    // tables and do not collide.
    MicrosoftEventEntry e{"e1", a, "Review", "s", "t", "https://x/me1", 2, 13.0, "o", true};
    ASSERT_TRUE(store_->upsertMicrosoftCalendarEvent(e));
    auto r = store_->getMicrosoftCalendarEvent(a, "e1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->summary, r->webLink, r->modified),
              std::tie(e.summary, e.webLink, e.modified));
    EXPECT_EQ(r->owner, "");
  }
  {
    DropboxFileEntry e{"d1", a, "a.txt", "rev9", 2, 14.0, true};
    ASSERT_TRUE(store_->upsertDropboxFile(e));
    auto r = store_->getDropboxFile(a, "d1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->id, r->account, r->name, r->rev, r->status, r->modified),
              std::tie(e.id, e.account, e.name, e.rev, e.status, e.modified));
    EXPECT_FALSE(store_->getBoxFile(a, "d1"));  // another table
  }
  {
    BoxFileEntry e{"x1", a, "b.txt", "r1", 1, 15.0, true};
    ASSERT_TRUE(store_->upsertBoxFile(e));
    auto r = store_->getBoxFile(a, "x1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->name, r->rev, r->status, r->modified),
              std::tie(e.name, e.rev, e.status, e.modified));
  }
  {
    SlackChannelEntry e{"C1", a, "general", "T1", 1, 2, 16.0, true};
    ASSERT_TRUE(store_->upsertSlackChannel(e));
    auto r = store_->getSlackChannel(a, "C1");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        std::tie(r->channelID, r->account, r->name, r->teamID, r->source, r->status, r->modified),
        std::tie(e.channelID, e.account, e.name, e.teamID, e.source, e.status, e.modified));
    EXPECT_DOUBLE_EQ(store_->getSlackChannelModified(a, "C1"), 16.0);
    // A channel with no row gives 0.0 rather than an error, so a caller sees it as never modified.
    EXPECT_DOUBLE_EQ(store_->getSlackChannelModified(a, "C2"), 0.0);
  }
  {
    TeamsMessageEntry e{"M1", a, "T1", "C1", "Topic", "https://x/m", 1, 17.0, true};
    ASSERT_TRUE(store_->upsertTeamsMessage(e));
    auto r = store_->getTeamsMessage(a, "M1");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        std::tie(r->messageID, r->teamID, r->channelID, r->subject, r->webLink, r->status,
                 r->modified),
        std::tie(e.messageID, e.teamID, e.channelID, e.subject, e.webLink, e.status, e.modified));
  }
  {
    MicrosoftFileEntry e{"f1",          a, "c.docx", "application/x", "https://dl",
                         "https://web", 1, 18.0,     "bob",           true};
    ASSERT_TRUE(store_->upsertMicrosoftFile(e));
    auto r = store_->getMicrosoftFile(a, "f1");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        std::tie(r->name, r->mimeType, r->downloadURL, r->webLink, r->status, r->modified,
                 r->createdBy),
        std::tie(e.name, e.mimeType, e.downloadURL, e.webLink, e.status, e.modified, e.createdBy));
  }
  {
    MicrosoftMailEntry e{"mm1", a, "th", "ann", "Re", "https://o", 2, 19.0, false, true};
    ASSERT_TRUE(store_->upsertMicrosoftMail(e));
    auto r = store_->getMicrosoftMail(a, "mm1");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->threadId, r->sender, r->subject, r->webLink, r->status, r->modified),
              std::tie(e.threadId, e.sender, e.subject, e.webLink, e.status, e.modified));
    EXPECT_FALSE(r->isMailingList);
  }
  {
    // Local files have no account. The id is the path itself, and getLocalFile takes nothing else.
    LocalFileEntry e{"/home/u/a b.txt", "a b.txt", 2, "text/plain", 2, 20.0, true};
    ASSERT_TRUE(store_->upsertLocalFile(e));
    auto r = store_->getLocalFile(e.id);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::tie(r->name, r->source, r->mimeType, r->status, r->modified),
              std::tie(e.name, e.source, e.mimeType, e.status, e.modified));
    // LocalFile is keyed by id alone: the same id from another source replaces the row.
    ASSERT_TRUE(store_->upsertLocalFile({e.id, "other", 3, "text/plain", 2, 21.0, false}));
    EXPECT_EQ(count("SELECT count(*) FROM LocalFile"), 1);
    EXPECT_EQ(store_->getLocalFile(e.id)->source, 3);
  }
  EXPECT_TRUE(store_->addLocalSkipDirectory("/home/u/skip"));
  EXPECT_TRUE(store_->isLocalSkipDirectory("/home/u/skip"));
  // Listing a directory does not list its parent.
  EXPECT_FALSE(store_->isLocalSkipDirectory("/home/u"));

  // The same ids under a second account are second rows.
  ASSERT_TRUE(store_->upsertGoogleFile({"g1", b, "Other", 1, "", "", 0, 1, "", false}));
  ASSERT_TRUE(store_->upsertDropboxFile({"d1", b, "b", "r", 0, 1, false}));
  // Account and id together identify a row: g1 now exists once under each account, and writing the
  // second left the name Plan in the first untouched.
  EXPECT_EQ(count("SELECT count(*) FROM GoogleFile"), 2);
  EXPECT_EQ(store_->getGoogleFile(a, "g1")->name, "Plan");

  // Flagging every table as the upgrade does; then one account only.
  for (const auto table : StoreUtils::allTables) EXPECT_TRUE(store_->flagRecrawl(table, ""));
  // The empty account passed to flagRecrawl means all accounts, so the g1 rows of both a and b are
  // marked.
  EXPECT_TRUE(store_->getGoogleFile(a, "g1")->recrawl);
  EXPECT_TRUE(store_->getGoogleFile(b, "g1")->recrawl);
  EXPECT_TRUE(store_->getGoogleMail(a, "m1")->recrawl);
  EXPECT_TRUE(store_->getGoogleCalendarEvent(a, "e1")->recrawl);
  EXPECT_TRUE(store_->getMicrosoftCalendarEvent(a, "e1")->recrawl);
  EXPECT_TRUE(store_->getDropboxFile(a, "d1")->recrawl);
  EXPECT_TRUE(store_->getBoxFile(a, "x1")->recrawl);
  EXPECT_TRUE(store_->getSlackChannel(a, "C1")->recrawl);
  EXPECT_TRUE(store_->getTeamsMessage(a, "M1")->recrawl);
  EXPECT_TRUE(store_->getMicrosoftFile(a, "f1")->recrawl);
  EXPECT_TRUE(store_->getMicrosoftMail(a, "mm1")->recrawl);
  EXPECT_TRUE(store_->getLocalFile("/home/u/a b.txt")->recrawl);

  // Writing the row again clears its mark and shows the new name at once.
  ASSERT_TRUE(store_->upsertGoogleFile({"g1", a, "Renamed", 2, "", "", 1, 11, "", true}));
  EXPECT_EQ(store_->getGoogleFile(a, "g1")->name, "Renamed");
  EXPECT_FALSE(store_->getGoogleFile(a, "g1")->recrawl);
  // The rewrite touched only the row of account a, so the mark on b's row with the same id has to
  // survive.
  EXPECT_TRUE(store_->getGoogleFile(b, "g1")->recrawl);

  // Both rows still carry the mark from the loop above. Writing them again clears it, without
  // which the check that a is unmarked would fail.
  ASSERT_TRUE(store_->upsertDropboxFile({"d1", a, "a", "r", 0, 1, false}));
  ASSERT_TRUE(store_->upsertDropboxFile({"d1", b, "b", "r", 0, 1, false}));
  EXPECT_TRUE(store_->flagRecrawl("DropboxFile", b));
  EXPECT_FALSE(store_->getDropboxFile(a, "d1")->recrawl);
  EXPECT_TRUE(store_->getDropboxFile(b, "d1")->recrawl);

  // Table names go into statement text: only the crawl-state tables are taken.
  EXPECT_FALSE(store_->flagRecrawl("Indexing", ""));
  // The name must match a known table as a whole; one that merely begins with GoogleFile is
  // refused before any statement runs.
  EXPECT_FALSE(store_->flagRecrawl("GoogleFile; DROP TABLE Indexing", ""));
  EXPECT_FALSE(store_->deleteAccountItems("ConversationHistory", a, -1));
}

TEST_F(CrawlState, ReadsOfMissingKeysAreAbsent) {
  EXPECT_FALSE(store_->getGoogleFile("A", "nope"));
  EXPECT_FALSE(store_->getLocalFile("nope"));
  EXPECT_FALSE(store_->getTeamsMessage("A", "nope"));
  EXPECT_FALSE(store_->nextPendingBoxFile("A"));
  // A store without a database answers instead of crashing: writes and updates return false, reads
  // are absent, and the modified time is 0.0, just as for a missing channel.
  auto none = SqlStore::disconnected();
  EXPECT_FALSE(none->upsertGoogleFile({}));
  EXPECT_FALSE(none->getGoogleFile("A", "g"));
  EXPECT_FALSE(none->isLocalSkipDirectory("/"));
  EXPECT_DOUBLE_EQ(none->getSlackChannelModified("A", "C"), 0.0);
  EXPECT_FALSE(none->setStatus("Google", "A", "g", 1, 2));
  EXPECT_FALSE(none->flagRecrawl("GoogleFile", ""));
  EXPECT_FALSE(none->deleteGoogleItem("A", "g", 1));
}

TEST_F(CrawlState, PendingRows) {
  // Status 2 is not pending, so account A has nothing to fetch although it has a row. Status 1 is
  // what the nextPending calls look for.
  ASSERT_TRUE(store_->upsertGoogleFile({"g1", "A", "n", 1, "m", "w", 2, 1, "s", false}));
  EXPECT_FALSE(store_->nextPendingGoogleFile("A"));
  ASSERT_TRUE(store_->upsertGoogleFile({"g2", "A", "n2", 2, "m", "w", 1, 5, "s", false}));
  // Pending as well, but under account B; it must not be handed out to a caller asking for A.
  ASSERT_TRUE(store_->upsertGoogleFile({"g3", "B", "n3", 2, "m", "w", 1, 5, "s", false}));
  auto g = store_->nextPendingGoogleFile("A");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, "g2");
  EXPECT_EQ(g->account, "A");
  EXPECT_EQ(g->name, "n2");
  EXPECT_EQ(g->source, 2);
  EXPECT_EQ(g->status, 1);

  ASSERT_TRUE(store_->upsertMicrosoftFile({"f", "A", "n", "m", "dl", "w", 1, 3, "c", false}));
  // The pending read has to bring back the fields needed to fetch the item, not just its id: the
  // download address here, the channel for Teams and the revision for Box.
  EXPECT_EQ(store_->nextPendingMicrosoftFile("A")->downloadURL, "dl");
  ASSERT_TRUE(store_->upsertTeamsMessage({"M", "A", "T", "C", "s", "w", 1, 3, false}));
  EXPECT_EQ(store_->nextPendingTeamsMessage("A")->channelID, "C");
  ASSERT_TRUE(store_->upsertBoxFile({"x", "A", "n", "r", 1, 3, false}));
  EXPECT_EQ(store_->nextPendingBoxFile("A")->rev, "r");
  EXPECT_FALSE(store_->nextPendingBoxFile("B"));

  EXPECT_FALSE(store_->nextPendingGoogleMailId("A"));
  // Inserted with plain SQL because an upsert takes the id as a string and so cannot write NULL.
  ASSERT_TRUE(store_->execute(
      "INSERT INTO GoogleMail(id, account, modified, status) VALUES (NULL, 'A', 1, 1)"));
  // A pending row whose id is NULL reads as an empty string, which stays distinct from nullopt,
  // the answer when nothing is pending. Callers need to tell the two apart.
  EXPECT_EQ(store_->nextPendingGoogleMailId("A"), std::optional<std::string>(""));
}

TEST_F(CrawlState, SetStatus) {
  // The same event id under two accounts, so the calls below show which of the rows a status
  // change reaches.
  ASSERT_TRUE(store_->upsertGoogleCalendarEvent({"e", "A", "", "", "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertGoogleCalendarEvent({"e", "B", "", "", "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertLocalFile({"l", "n", 1, "t", 1, 1, false}));

  // Service and source choose the table: Google with source 3 means calendar events. An empty
  // account updates the id under all accounts, so both rows go to 2.
  EXPECT_TRUE(store_->setStatus("Google", "", "e", 3, 2));
  EXPECT_EQ(store_->getGoogleCalendarEvent("A", "e")->status, 2);
  EXPECT_EQ(store_->getGoogleCalendarEvent("B", "e")->status, 2);
  // With an account given, only that row moves to 7 and B's row stays at 2.
  EXPECT_TRUE(store_->setStatus("Google", "A", "e", 3, 7));
  EXPECT_EQ(store_->getGoogleCalendarEvent("A", "e")->status, 7);
  EXPECT_EQ(store_->getGoogleCalendarEvent("B", "e")->status, 2);
  // Service names are case-sensitive. An unknown one returns false and changes no row.
  EXPECT_FALSE(store_->setStatus("google", "", "e", 3, 9));
  EXPECT_EQ(store_->getGoogleCalendarEvent("B", "e")->status, 2);
  // The row was stored with source 1 but is updated through source 0, so for local files the
  // source does not narrow the match.
  EXPECT_TRUE(store_->setStatus("Local", "", "l", 0, 8));
  EXPECT_EQ(store_->getLocalFile("l")->status, 8);
}

TEST_F(CrawlState, ItemDeletesTakeKeywordRows) {
  ASSERT_TRUE(store_->upsertGoogleMail({"m", "", "A", "", "", 1, 1, false, false}));
  // Derived rows go under both A and B although only A has the mail, to show that the delete is
  // bound to its account.
  addKeywords("m", "A", 0);
  addKeywords("m", "B", 0);
  EXPECT_TRUE(store_->deleteGoogleItem("A", "m", 0));
  EXPECT_FALSE(store_->getGoogleMail("A", "m"));
  EXPECT_EQ(keywordRows("m", "A"), 0);
  EXPECT_EQ(calendarRows("m", "A"), 1);  // Google items keep calendar keyword rows
  EXPECT_EQ(keywordRows("m", "B"), 3);

  ASSERT_TRUE(store_->upsertMicrosoftCalendarEvent({"e", "A", "", "", "", "", 1, 1, "", false}));
  addKeywords("e", "A", 2);
  // Source 2 means calendar events for Microsoft, whereas Google uses 3 for them. Unlike the
  // Google item above, this delete takes the calendar keyword row too.
  EXPECT_TRUE(store_->deleteMicrosoftItem("A", "e", 2));
  EXPECT_FALSE(store_->getMicrosoftCalendarEvent("A", "e"));
  EXPECT_EQ(keywordRows("e", "A"), 0);
  EXPECT_EQ(calendarRows("e", "A"), 0);

  // A failing step is reported and takes nothing with it: the removal is one transaction.
  ASSERT_TRUE(store_->dropTable("MicrosoftMail"));
  // Source 0 points at the mail table just dropped, so removing the item itself must fail. The
  // derived rows written here show whether any other step was kept.
  addKeywords("x", "A", 0);
  EXPECT_FALSE(store_->deleteMicrosoftItem("A", "x", 0));
  // All three rows and the calendar row are still there. Without the transaction some could be
  // gone while the call reports failure.
  EXPECT_EQ(keywordRows("x", "A"), 3);
  EXPECT_EQ(calendarRows("x", "A"), 1);
}

TEST_F(CrawlState, AFailingStepOfAnItemOrAccountDeleteRemovesNothing) {
  ASSERT_TRUE(store_->upsertGoogleFile({"f", "A", "", 1, "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertMicrosoftFile({"g", "A", "", "", "", "", 1, 1, "", false}));
  // The derived rows are added while CalendarEntryKeywords still exists, because addKeywords
  // writes to that table as well.
  addKeywords("f", "A", 1);
  addKeywords("g", "A", 1);
  // The last statement of each removal fails.
  ASSERT_TRUE(store_->dropTable("CalendarEntryKeywords"));
  // deleteGoogleItem is not among these calls because it leaves calendar keyword rows alone.
  // Calendar rows cannot be counted afterwards, as their table is gone, so only the items and the
  // other three tables are checked.
  EXPECT_FALSE(store_->deleteMicrosoftItem("A", "g", 1));
  EXPECT_FALSE(store_->deleteGoogleAccountItems("A", -1));
  EXPECT_FALSE(store_->deleteMicrosoftAccountItems("A", 1));
  EXPECT_TRUE(store_->getGoogleFile("A", "f"));
  EXPECT_TRUE(store_->getMicrosoftFile("A", "g"));
  EXPECT_EQ(keywordRows("f", "A"), 3);
  EXPECT_EQ(keywordRows("g", "A"), 3);
}

TEST_F(CrawlState, AccountAndSourceDeletes) {
  // Google: source 2 removes the account's documents and their keyword rows; its Drive files
  // (source 1, the same table) stay whole.
  ASSERT_TRUE(store_->upsertGoogleFile({"f1", "A", "", 1, "", "", 1, 1, "", false}));
  // f1 and f2 share account and table and differ only in source, while f3 shares its source with
  // f2 but not its account. Deleting source 2 of A must therefore hit f2 alone.
  ASSERT_TRUE(store_->upsertGoogleFile({"f2", "A", "", 2, "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertGoogleFile({"f3", "B", "", 2, "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertGoogleMail({"m1", "", "A", "", "", 1, 1, false, false}));
  addKeywords("f1", "A", 1);
  addKeywords("f2", "A", 2);
  addKeywords("m1", "A", 0);
  EXPECT_TRUE(store_->deleteGoogleAccountItems("A", 2));
  EXPECT_TRUE(store_->getGoogleFile("A", "f1"));
  EXPECT_FALSE(store_->getGoogleFile("A", "f2"));
  EXPECT_TRUE(store_->getGoogleFile("B", "f3"));
  EXPECT_TRUE(store_->getGoogleMail("A", "m1"));
  EXPECT_EQ(keywordRows("f2", "A"), 0);
  // An account delete also clears calendar keyword rows, although deleteGoogleItem leaves them
  // behind.
  EXPECT_EQ(calendarRows("f2", "A"), 0);
  EXPECT_EQ(keywordRows("f1", "A"), 3);
  EXPECT_EQ(keywordRows("m1", "A"), 3);
  // Source -1 means all sources, so the mail and the remaining Drive file go together with their
  // keyword rows.
  EXPECT_TRUE(store_->deleteGoogleAccountItems("A", -1));
  EXPECT_FALSE(store_->getGoogleMail("A", "m1"));
  // Counts are never negative, so a sum of 0 proves that each of them is 0.
  EXPECT_EQ(keywordRows("f1", "A") + keywordRows("m1", "A"), 0);

  // Microsoft, every source.
  ASSERT_TRUE(store_->upsertMicrosoftMail({"mm", "A", "", "", "", "", 1, 1, false, false}));
  ASSERT_TRUE(store_->upsertMicrosoftFile({"mf", "A", "", "", "", "", 1, 1, "", false}));
  ASSERT_TRUE(store_->upsertMicrosoftCalendarEvent({"me", "A", "", "", "", "", 1, 1, "", false}));
  // Only the event gets derived rows; one item is enough to show that the delete over all sources
  // clears them, calendar rows included.
  addKeywords("me", "A", 2);
  EXPECT_TRUE(store_->deleteMicrosoftAccountItems("A", -1));
  EXPECT_FALSE(store_->getMicrosoftMail("A", "mm"));
  EXPECT_FALSE(store_->getMicrosoftFile("A", "mf"));
  EXPECT_FALSE(store_->getMicrosoftCalendarEvent("A", "me"));
  EXPECT_EQ(keywordRows("me", "A") + calendarRows("me", "A"), 0);

  // Slack through the generic account delete: one source, then all.
  ASSERT_TRUE(store_->upsertSlackChannel({"C1", "A", "", "", 1, 1, 1, false}));
  ASSERT_TRUE(store_->upsertSlackChannel({"C2", "A", "", "", 2, 1, 1, false}));
  addKeywords("C1", "A", 1);
  // The table is named directly here, and the source then narrows the rows: C1 has source 1 and
  // goes, C2 has source 2 and stays.
  EXPECT_TRUE(store_->deleteAccountItems("SlackChannel", "A", 1));
  EXPECT_FALSE(store_->getSlackChannel("A", "C1"));
  EXPECT_TRUE(store_->getSlackChannel("A", "C2"));
  EXPECT_EQ(keywordRows("C1", "A"), 3);  // its callers delete keyword rows themselves
  EXPECT_TRUE(store_->deleteAccountItems("SlackChannel", "A", -1));
  EXPECT_FALSE(store_->getSlackChannel("A", "C2"));

  // Local files: one source's rows, the whole skip list, and keyword rows under "Local".
  ASSERT_TRUE(store_->upsertLocalFile({"l1", "", 1, "", 1, 1, false}));
  ASSERT_TRUE(store_->upsertLocalFile({"l2", "", 2, "", 1, 1, false}));
  ASSERT_TRUE(store_->addLocalSkipDirectory("/a"));
  // Local files carry no account of their own, so their derived rows are filed under the fixed
  // name Local. The source given here has to match the file's source for the checks below to tell
  // l1 and l2 apart.
  addKeywords("l1", "Local", 1);
  addKeywords("l2", "Local", 2);
  EXPECT_TRUE(store_->deleteLocalFiles(2));
  EXPECT_TRUE(store_->getLocalFile("l1"));
  EXPECT_FALSE(store_->getLocalFile("l2"));
  // The skip list has no source to filter by, so even a delete limited to source 2 empties it. A
  // caller that removes one source has to add its skipped directories again.
  EXPECT_FALSE(store_->isLocalSkipDirectory("/a"));
  EXPECT_EQ(keywordRows("l1", "Local"), 3);
  EXPECT_EQ(keywordRows("l2", "Local"), 0);
  // As with accounts, -1 covers all sources and so takes l1, the file that the delete of source 2
  // left in place.
  EXPECT_TRUE(store_->deleteLocalFiles(-1));
  EXPECT_FALSE(store_->getLocalFile("l1"));
  EXPECT_EQ(keywordRows("l1", "Local"), 0);
}

TEST(CrawlStateLegacy, ColumnsOfLaterBuildsFailUntilMigrated) {
  // Declared before the store, so it is destroyed after it and outlives the open database file.
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  test::writeLegacyMainDatabase(file, 159);
  auto store = *SqlStore::open(file);
  // Against the old table layout a write fails, and a read finds nothing even for a row that is in
  // the file. An absent result before migration is therefore no proof that the item is missing.
  EXPECT_FALSE(store->upsertGoogleMail({"m", "t", "A", "", "", 1, 1, false, false}));
  EXPECT_FALSE(store->getGoogleMail("GoogleMail-account-0", "GoogleMail-id-0"));
  // The same store object is used on both sides of the migration, so it does not have to be
  // reopened for the new columns to work.
  ASSERT_TRUE(store->runMigrations(160, 160).has_value());
  EXPECT_TRUE(store->upsertGoogleMail({"m", "t", "A", "", "", 1, 1, false, false}));
  auto old = store->getGoogleMail("GoogleMail-account-0", "GoogleMail-id-0");
  ASSERT_TRUE(old);
  // The row that could not be read before has kept its sender. Its threadId comes back empty, so
  // code that reads migrated mail must cope with an empty thread id.
  EXPECT_EQ(old->sender, "GoogleMail-sender-0");
  EXPECT_EQ(old->threadId, "");
}

}  // namespace
}  // namespace quillfern
