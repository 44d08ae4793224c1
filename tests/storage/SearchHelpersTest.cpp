/*
 * Exercises how an indexing entry becomes a search result. The entry's table code picks the
 * crawl-state table, its account and item pick the row, and that row supplies title, header, link
 * and modified time. The excerpt comes from the entry's own content, opened with the key the
 * helper was built with. Tests therefore write rows to store_ first, then build a SearchHelpers
 * for a key and call makeSearchResult. The remaining tests cover the window of neighbours around
 * an entry index and the icon chosen for a table code.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/LocalAccount.h"
#include "runtime/SealedText.h"
#include "storage/SearchHelpers.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

// The resolver passed in helpers() has no address for this account, so its Gmail link takes the
// inbox form.
constexpr std::string_view kAccount = "5A1E0C3B-2D4F-4A6B-8C9D-0E1F2A3B4C5D";
constexpr std::string_view kNamedAccount = "9B8A7C6D-5E4F-4321-8765-0FEDCBA98765";
// A whole number of seconds, so headers built from it end in .0. Adding 0.5, as G2 does, gives
// 1709294400.5, which a double holds exactly.
constexpr double kModified = 1709294400.0;

// Only the fill byte varies, so testKey(1) and testKey(2) are different keys while equal fills
// give equal ones.
SymmetricKey testKey(std::uint8_t fill) { return SymmetricKey(Bytes(32, fill)); }

class SearchHelpersTest : public test::StoreTest {
 protected:
  // Only kNamedAccount resolves to an address; nullopt for the others selects the link form that
  // needs none. The key is taken by value, so a test can build several helpers from one
  // ContentKey.
  SearchHelpers helpers(ContentKey key) {
    return SearchHelpers(store_, std::move(key), [](std::string_view account) {
      return account == kNamedAccount ? std::optional<std::string>("ann@example.org")
                                      : std::nullopt;
    });
  }

  // Entries built here all have index 7. That does no harm, because the row is found by table,
  // account and item.
  IndexingEntry entry(std::int32_t table, std::string account, std::string item,
                      std::string content = "") {
    return {7, std::move(account), table, 0, std::move(item), 0, std::move(content)};
  }

  // ASSERT_TRUE needs a function returning void, so a failed seal is recorded with EXPECT_TRUE and
  // the caller goes on with empty content.
  std::string sealed(std::string_view text, const ContentKey& key) {
    auto stored = sealText(text, key);
    EXPECT_TRUE(stored.has_value());
    return stored.value_or("");
  }
};

TEST_F(SearchHelpersTest, ResultsPerSourceTable) {
  const std::string a(kAccount);
  // The name holds the full path here, and the expected link is made from that name, not from the
  // id L1.
  ASSERT_TRUE(store_->upsertLocalFile(
      {"L1", "/home/ann/Budget Review.docx", 0, "docx", 2, kModified, false}));
  ASSERT_TRUE(store_->upsertGoogleFile({"G1", a, "Plan", 1, "doc", "", 2, kModified, "", false}));
  // G1 has no stored link and G2 has one. The pair covers both branches: a Drive address built
  // from the id, and the stored link used unchanged.
  ASSERT_TRUE(store_->upsertGoogleFile(
      {"G2", a, "Linked", 1, "doc", "https://docs.example/d/G2", 2, kModified + 0.5, "", false}));
  ASSERT_TRUE(
      store_->upsertGoogleMail({"M1", "T1", a, "Ann", "Budget", 2, kModified, false, false}));
  // The same table as M1 but under the account with a known address, so the link carries authuser
  // and points into all mail instead of the inbox.
  ASSERT_TRUE(store_->upsertGoogleMail(
      {"M2", "T2", std::string(kNamedAccount), "Bob", "Hi", 2, kModified, false, false}));
  ASSERT_TRUE(store_->upsertDropboxFile({"D1", a, "/team/notes.txt", "r1", 2, kModified, false}));
  ASSERT_TRUE(store_->upsertSlackChannel({"C1", a, "general", "T9", 0, 2, kModified, false}));
  // Both link fields are empty, so the result falls back to the OneDrive start page, which does
  // not depend on the id F1.
  ASSERT_TRUE(
      store_->upsertMicrosoftFile({"F1", a, "Deck", "pptx", "", "", 2, kModified, "", false}));
  ASSERT_TRUE(store_->upsertMicrosoftMail(
      {"O1", a, "T", "Cy", "Offsite", "https://mail.example/O1", 2, kModified, false, false}));
  // The modified time 1.0 differs from the start time on purpose: the header must end in
  // 2024-03-01T09:00, while the result still reports 1.0 as modified.
  ASSERT_TRUE(store_->upsertGoogleCalendarEvent(
      {"E1", a, "Standup", "2024-03-01T09:00", "2024-03-01T09:15", "", 2, 1.0, "", false}));
  ASSERT_TRUE(store_->upsertMicrosoftCalendarEvent(
      {"E2", a, "Review", "Mon 10:00", "Mon 11:00", "", 2, 2.0, "", false}));
  ASSERT_TRUE(
      store_->upsertTeamsMessage({"TM1", a, "team", "chan", "Launch", "", 2, kModified, false}));
  ASSERT_TRUE(store_->upsertBoxFile({"B1", a, "Contract.pdf", "r", 2, kModified, false}));

  // A header is a kind, a name and a time joined by colons. It can differ from the title: M1 has
  // the title "Ann Budget" from sender and subject, but the header mail:Budget:1709294400.0 uses
  // the subject alone.
  const struct {
    std::string_view name;
    std::int32_t table;
    std::string account, item;
    std::string title, header, deeplink;
    SearchResultDisplayIcon icon;
    bool calendar;
    double modified;
  } kCases[] = {
      {"local file", 1, std::string(kLocalAccountId), "L1", "/home/ann/Budget Review.docx",
       "doc:/home/ann/Budget Review.docx:1709294400.0", "file:///home/ann/Budget%20Review.docx",
       SearchResultDisplayIcon::system("folder.fill"), false, kModified},
      {"drive file without link", 2, a, "G1", "Plan", "doc:Plan:1709294400.0",
       "https://drive.google.com/file/d/G1/view",
       SearchResultDisplayIcon::custom("google_drive_logo"), false, kModified},
      {"drive file with link", 2, a, "G2", "Linked", "doc:Linked:1709294400.5",
       "https://docs.example/d/G2", SearchResultDisplayIcon::custom("google_drive_logo"), false,
       kModified + 0.5},
      {"gmail without display name", 3, a, "M1", "Ann Budget", "mail:Budget:1709294400.0",
       "https://mail.google.com/mail/u/#inbox/M1", SearchResultDisplayIcon::custom("gmail_logo"),
       false, kModified},
      {"gmail of a named account", 3, std::string(kNamedAccount), "M2", "Bob Hi",
       "mail:Hi:1709294400.0", "https://mail.google.com/mail?authuser=ann@example.org#all/M2",
       SearchResultDisplayIcon::custom("gmail_logo"), false, kModified},
      {"dropbox", 4, a, "D1", "/team/notes.txt", "doc:/team/notes.txt:1709294400.0",
       "https://www.dropbox.com/home/team/notes.txt",
       SearchResultDisplayIcon::custom("dropbox_logo"), false, kModified},
      {"slack", 5, a, "C1", "general", "message:general:1709294400.0",
       "https://app.slack.com/client/T9/C1", SearchResultDisplayIcon::custom("slack_logo"), false,
       kModified},
      {"onedrive", 6, a, "F1", "Deck", "doc:Deck:1709294400.0", "https://onedrive.live.com/",
       SearchResultDisplayIcon::custom("onedrive_logo"), false, kModified},
      {"outlook mail with link", 7, a, "O1", "Cy Offsite", "mail:Offsite:1709294400.0",
       "https://mail.example/O1", SearchResultDisplayIcon::custom("outlook_logo"), false,
       kModified},
      {"google calendar: header by start time", 8, a, "E1",
       "Standup 2024-03-01T09:00 2024-03-01T09:15", "event:Standup:2024-03-01T09:00",
       "https://www.google.com/calendar/", SearchResultDisplayIcon::custom("google_calendar_logo"),
       true, 1.0},
      {"outlook calendar", 9, a, "E2", "Review Mon 10:00 Mon 11:00", "event:Review:Mon 10:00",
       "https://outlook.office.com/calendar/", SearchResultDisplayIcon::system("calendar"), true,
       2.0},
      {"teams", 10, a, "TM1", "Launch", "message:Launch:1709294400.0",
       "https://teams.microsoft.com/v2/", SearchResultDisplayIcon::custom("teams_logo"), false,
       kModified},
      {"box", 11, a, "B1", "Contract.pdf", "doc:Contract.pdf:1709294400.0",
       "https://app.box.com/file/B1", SearchResultDisplayIcon::custom("box_logo"), false,
       kModified},
  };
  const ContentKey key(testKey(3));
  const auto h = helpers(key);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result =
        h.makeSearchResult(entry(c.table, c.account, c.item, sealed("the piece", key)), 0.75f);
    // Guards the dereferences below. A failure leaves the whole test, so the cases after it are
    // not run.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->title, c.title);
    EXPECT_EQ(result->header, c.header);
    EXPECT_EQ(result->deeplink, c.deeplink);
    EXPECT_EQ(result->displayIcon, c.icon);
    EXPECT_EQ(result->isCalendarEntry, c.calendar);
    EXPECT_EQ(result->modified, c.modified);
    EXPECT_EQ(result->table_id, c.table);
    EXPECT_EQ(result->excerpt, "the piece");
    EXPECT_EQ(result->matchQuality, std::optional<float>(0.75f));
    EXPECT_FALSE(result->id.isNil());
  }
}

TEST_F(SearchHelpersTest, EveryResultGetsItsOwnId) {
  ASSERT_TRUE(store_->upsertBoxFile({"B1", std::string(kAccount), "x", "r", 2, 1, false}));
  const auto h = helpers(ContentKey::none());
  const auto e = entry(11, std::string(kAccount), "B1");
  // Both results come from the same entry, so an id derived from its index, account or item would
  // make them equal and fail here.
  EXPECT_NE(h.makeSearchResult(e, std::nullopt)->id, h.makeSearchResult(e, std::nullopt)->id);
  EXPECT_EQ(h.makeSearchResult(e, std::nullopt)->matchQuality, std::nullopt);
}

TEST_F(SearchHelpersTest, NoResultWithoutATableARowOrATitle) {
  const std::string a(kAccount);
  ASSERT_TRUE(store_->upsertGoogleFile({"G0", a, "", 1, "doc", "", 2, kModified, "", false}));
  ASSERT_TRUE(store_->upsertGoogleMail({"M0", "T", a, "", "", 2, kModified, false, false}));
  const auto h = helpers(ContentKey::none());
  // Codes 0 and 12 lie just outside the range 1 to 11 that has tables, so the lookup has nowhere
  // to go whatever the item is.
  EXPECT_FALSE(h.makeSearchResult(entry(0, a, "G0"), 1.0f));
  EXPECT_FALSE(h.makeSearchResult(entry(12, a, "G0"), 1.0f));
  EXPECT_FALSE(h.makeSearchResult(entry(2, a, "G0"), 1.0f)) << "empty name";
  EXPECT_FALSE(h.makeSearchResult(entry(2, a, "missing"), 1.0f)) << "no crawl-state row";
  EXPECT_FALSE(h.makeSearchResult(entry(2, "OTHER", "G0"), 1.0f)) << "row of another account";
  // The title is sender, space, subject. Two empty fields still give one character, which passes
  // the empty-title check that rejects G0 above.
  const auto mail = h.makeSearchResult(entry(3, a, "M0"), 1.0f);
  ASSERT_TRUE(mail) << "sender and subject empty still give a title of one space";
  EXPECT_EQ(mail->title, " ");
}

TEST_F(SearchHelpersTest, ExcerptsThatCannotBeOpenedAreEmpty) {
  const std::string a(kAccount);
  ASSERT_TRUE(store_->upsertBoxFile({"B1", a, "Contract.pdf", "r", 2, kModified, false}));
  const ContentKey right(testKey(1));
  const ContentKey wrong(testKey(2));
  const auto stored = sealed("secret terms", right);
  // The row stays the same and only key and content change. A result must come back in each case,
  // because failing to open the text costs the excerpt and not the hit itself.
  const struct {
    std::string_view name;
    ContentKey key;
    std::string content, excerpt;
  } kCases[] = {
      {"right key", right, stored, "secret terms"},
      {"wrong key", wrong, stored, ""},
      {"no key for sealed text", ContentKey::none(), stored, ""},
      {"key missing from the keyring", ContentKey::missing(), stored, ""},
      {"empty content", right, "", ""},
      {"damaged content", right, "not base64 at all!", ""},
      {"unsealed text opens without a key", ContentKey::none(), sealed("plain", ContentKey::none()),
       "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = helpers(c.key).makeSearchResult(entry(11, a, "B1", c.content), 1.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->excerpt, c.excerpt);
  }
}

TEST_F(SearchHelpersTest, LoadsEntriesWithTheirNeighboursAndSkipsMissingOnes) {
  // Odd indexes belong to item G1 and even ones to G0, so adjacent entries are from different
  // items. The gap between 5 and 20 leaves 20 without a neighbour at distance 1.
  for (std::uint64_t id : {1, 2, 3, 4, 5, 20}) {
    ASSERT_TRUE(store_->upsertIndexingEntry(
        {id, std::string(kAccount), 2, 1, "G" + std::to_string(id % 2), 0, ""}));
  }
  // The second argument is the reach on each side. Index 3 gets 2 and 4, index 1 gets only 2
  // because there is no 0, and 20 gets nothing. Index 10 has no entry and produces no window, so
  // four requested indexes give three windows, in the order requested rather than sorted.
  const auto windows = helpers(ContentKey::none()).loadIndexingEntries({3, 10, 20, 1}, 1);
  ASSERT_EQ(windows.size(), 3u);
  std::vector<std::uint64_t> firsts;
  for (const auto& w : windows) firsts.push_back(w.first.index);
  EXPECT_EQ(firsts, (std::vector<std::uint64_t>{3, 20, 1}));
  auto ids = [](const std::vector<IndexingEntry>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& e : v) out.push_back(e.index);
    return out;
  };
  EXPECT_EQ(ids(windows[0].second), (std::vector<std::uint64_t>{2, 4})) << "other items too";
  EXPECT_TRUE(windows[1].second.empty());
  EXPECT_EQ(ids(windows[2].second), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(helpers(ContentKey::none()).loadIndexingEntries({}, 5).empty());
}

TEST(DisplayIcon, ByTableCode) {
  // Codes 0, 12 and -1 belong to no table and get the same folder icon as local files. An unknown
  // code thus still yields an icon here, whereas makeSearchResult gives no result for 0 and 12.
  const struct {
    std::int32_t code;
    SearchResultDisplayIcon icon;
  } kCases[] = {
      {0, SearchResultDisplayIcon::system("folder.fill")},
      {1, SearchResultDisplayIcon::system("folder.fill")},
      {2, SearchResultDisplayIcon::custom("google_drive_logo")},
      {3, SearchResultDisplayIcon::custom("gmail_logo")},
      {4, SearchResultDisplayIcon::custom("dropbox_logo")},
      {5, SearchResultDisplayIcon::custom("slack_logo")},
      {6, SearchResultDisplayIcon::custom("onedrive_logo")},
      {7, SearchResultDisplayIcon::custom("outlook_logo")},
      {8, SearchResultDisplayIcon::custom("google_calendar_logo")},
      {9, SearchResultDisplayIcon::system("calendar")},
      {10, SearchResultDisplayIcon::custom("teams_logo")},
      {11, SearchResultDisplayIcon::custom("box_logo")},
      {12, SearchResultDisplayIcon::system("folder.fill")},
      {-1, SearchResultDisplayIcon::system("folder.fill")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(displayIconForServiceType(c.code), c.icon);
  }
}

}  // namespace
}  // namespace quillfern
