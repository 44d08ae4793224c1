/*
 * Covers the named entries UserData keeps on top of its generic settings: release, access paths,
 * bookmarks and token dictionaries of older accounts. The second half runs migrateLegacyTokens,
 * which reads each provider's dictionary, saves what can be carried to a Keychain and removes what
 * is settled from the settings. Those tests use a real secret service on the session bus and are
 * skipped without one. The last test swaps in a store that refuses writes to show which entries
 * must stay.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "platform/LibsecretStore.h"
#include "runtime/Keychain.h"
#include "runtime/UserData.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Copies the characters without a terminating zero, so the result compares equal to stored token
// bytes.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(UserData, NothingStoredGivesEmptyValues) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  EXPECT_EQ(data.getCurrentRelease(), "");
  EXPECT_TRUE(data.getAccessPaths().empty());
  EXPECT_TRUE(data.getBookmarks().empty());
  EXPECT_TRUE(data.getLegacyAccounts().empty());
  for (const auto& provider : UserData::legacyTokenProviders()) {
    SCOPED_TRACE(provider);
    EXPECT_TRUE(data.getAccessTokens(provider).empty());
  }
}

TEST(UserData, ReleaseAndLegacyAccountsRoundTrip) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  data.setCurrentRelease("1.4.2");
  data.setLegacyAccounts({"A", "B"});
  EXPECT_EQ(data.getCurrentRelease(), "1.4.2");
  EXPECT_EQ(data.getLegacyAccounts(), (std::vector<std::string>{"A", "B"}));
  // The literal key pins the name in the file: renaming it would lose the value stored by earlier
  // runs.
  EXPECT_EQ(data.getString("quillfern_current_release"), "1.4.2");
}

// A dictionary is taken whole or not at all: with {"a": "1", "b": 2} even the valid "a" is left
// out.
TEST(UserData, TokenDictionariesWithAnyNonTextEntryReadAsEmpty) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  const struct {
    const char* name;
    nlohmann::json value;
    std::map<std::string, std::string> expected;
  } kCases[] = {
      {"texts", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
      {"a number among texts", {{"a", "1"}, {"b", 2}}, {}},
      {"nested", {{"a", {{"x", "y"}}}}, {}},
      {"not a dictionary", nlohmann::json::array({"a"}), {}},
      {"a text", "a", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(data.setJson("quillfern_Google_access_token", c.value));
    EXPECT_EQ(data.getAccessTokens("Google"), c.expected);
  }
}

TEST(UserData, AccessPathsKeepGrantOrderAndRemoveByIndex) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  data.addAccessPaths({"/home/u/a", "/home/u/b"});
  // "/home/u/a" is already stored and "/home/u/c" comes twice in this call. Each path is kept
  // once, at the place where it first appeared, so only c and d are added.
  data.addAccessPaths({"/home/u/c", "/home/u/a", "/home/u/d", "/home/u/c"});
  EXPECT_EQ(data.getAccessPaths(),
            (std::vector<std::string>{"/home/u/a", "/home/u/b", "/home/u/c", "/home/u/d"}));
  data.removeAccessPath(4);  // == length: nothing
  // Of the negative indexes just -1 has a meaning, so -2 must be ignored like an index past the
  // end.
  data.removeAccessPath(-2);
  EXPECT_EQ(data.getAccessPaths().size(), 4u);
  data.removeAccessPath(1);
  EXPECT_EQ(data.getAccessPaths(),
            (std::vector<std::string>{"/home/u/a", "/home/u/c", "/home/u/d"}));
  // -1 removes the whole list, and with it the key, instead of leaving an empty array behind.
  data.removeAccessPath(-1);
  EXPECT_FALSE(data.contains(UserData::LOCAL_ACCESS_PATHS));
  EXPECT_TRUE(data.getAccessPaths().empty());
}

TEST(UserData, BookmarksRoundTripInOrderAndRemoveByIndex) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  // Zero bytes and an empty bookmark are included because both would be lost if bookmarks were
  // handled as plain text or empty ones were skipped.
  const std::vector<Bytes> marks = {bytesOf("first"), Bytes{0, 255, 0}, Bytes{}, bytesOf("last")};
  data.saveBookmarks(marks);
  EXPECT_EQ(data.getBookmarks(), marks);
  data.removeBookmark(4);  // == length: nothing
  EXPECT_EQ(data.getBookmarks(), marks);
  data.removeBookmark(1);
  EXPECT_EQ(data.getBookmarks(), (std::vector<Bytes>{bytesOf("first"), Bytes{}, bytesOf("last")}));
  data.removeBookmark(-1);
  EXPECT_FALSE(data.contains(UserData::LOCAL_ACCESS_BOOKMARKS));
}

TEST(UserData, AnUnreadableBookmarkArchiveReadsEmptyAndIsNotRewritten) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  // The damage goes from no JSON at all, over a wrong type and a missing member, to a proper list
  // holding an unreadable entry.
  for (const std::string bad :
       {"plain bytes", "{\"bookmarks\": 5}", "{\"other\": []}", "{\"bookmarks\": [\"@@\"]}"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(data.setData(UserData::LOCAL_ACCESS_BOOKMARKS, bytesOf(bad)));
    EXPECT_TRUE(data.getBookmarks().empty());
    // The list reads as empty, so index 0 is already past its end. Writing the empty list back
    // here would destroy the stored bytes, which the next line compares.
    data.removeBookmark(0);
    EXPECT_EQ(data.getData(UserData::LOCAL_ACCESS_BOOKMARKS), bytesOf(bad));
  }
  // A value of the wrong kind under the bookmark key is handled like an unreadable archive.
  ASSERT_TRUE(data.setString(UserData::LOCAL_ACCESS_BOOKMARKS, "not data"));
  EXPECT_TRUE(data.getBookmarks().empty());
}

// ---- Moving earlier builds' tokens into the keychain ----

class MigrationTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why that
  // one checks keychain_ for null.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    std::random_device rd;
    // The process number and a random number give each test its own service name, so parallel runs
    // don't see or delete each other's items.
    keychain_ = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), data_,
        "QuillfernMigrationTest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  }
  void TearDown() override {
    // The items live in the secret service and not in the temporary folder, so they have to be
    // deleted by hand.
    if (keychain_) keychain_->deleteKeychainItems();
  }
  // Writes the raw dictionary under the provider's key, as the migration expects to find it. A
  // failed ASSERT in here ends this helper only, not the calling test.
  void store(const std::string& provider, const nlohmann::json& dict) {
    ASSERT_TRUE(data_.setJson(UserData::accessTokensKey(provider), dict));
  }

  // The order of these members matters: data_ needs the folder, and the keychain is given data_.
  // Destruction runs the other way, so the keychain goes first.
  test::TempDir dir_;
  UserData data_{dir_ / "settings.json"};
  std::unique_ptr<Keychain> keychain_;
};

TEST_F(MigrationTest, GoogleAndTeamsTokensMoveIntoTheKeychainAndTheirKeysGo) {
  store("Google", {{"ACCT-G", "google-token"}});
  // One provider may hold several accounts; each account name becomes the name its token is stored
  // under.
  store("Teams", {{"ACCT-T1", "teams-1"}, {"ACCT-T2", "teams-2"}});
  data_.migrateLegacyTokens(*keychain_);
  EXPECT_EQ(keychain_->loadToken("ACCT-G"), bytesOf("google-token"));
  EXPECT_EQ(keychain_->loadToken("ACCT-T1"), bytesOf("teams-1"));
  EXPECT_EQ(keychain_->loadToken("ACCT-T2"), bytesOf("teams-2"));
  EXPECT_FALSE(data_.contains("quillfern_Google_access_token"));
  EXPECT_FALSE(data_.contains("quillfern_Teams_access_token"));

  // A second run changes nothing.
  ASSERT_EQ(keychain_->saveToken(std::string_view("newer"), "ACCT-G"), KeychainStatus::success);
  data_.migrateLegacyTokens(*keychain_);
  EXPECT_EQ(keychain_->loadToken("ACCT-G"), bytesOf("newer"));
}

// The value is split at ":" and empty pieces are dropped. "::lead:" leaves the one piece "lead",
// which is carried; "x::y" leaves two, so nothing is; "a:b:c" leaves three and gives "a".
TEST_F(MigrationTest, DropboxCarriesItsFirstPieceUnlessThereAreExactlyTwo) {
  const struct {
    const char* account;
    const char* value;
    std::optional<std::string> token;
  } kCases[] = {
      {"D1", "only", "only"},       {"D2", "one:two", std::nullopt}, {"D3", "a:b:c", "a"},
      {"D4", "::lead:", "lead"},    {"D5", ":::", std::nullopt},     {"D6", "", std::nullopt},
      {"D7", "x::y", std::nullopt},
  };
  nlohmann::json dict = nlohmann::json::object();
  for (const auto& c : kCases) dict[c.account] = c.value;
  store("Dropbox", dict);
  data_.migrateLegacyTokens(*keychain_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(keychain_->loadToken(c.account),
              c.token ? std::optional<Bytes>(bytesOf(*c.token)) : std::nullopt);
  }
  // Entries with nothing to carry count as settled too, so the key goes although four of the seven
  // accounts got no token.
  EXPECT_FALSE(data_.contains("quillfern_Dropbox_access_token"));
}

TEST_F(MigrationTest, OtherProvidersAreDroppedWithoutKeychainWrites) {
  store("Microsoft", {{"M", "ms-token"}});
  store("Slack", {{"S", "slack-token"}});
  store("Box", {{"B", "box-token"}});
  data_.addAccessPaths({"/kept"});
  data_.migrateLegacyTokens(*keychain_);
  for (const char* p : {"Microsoft", "Slack", "Box"})
    EXPECT_FALSE(data_.contains(UserData::accessTokensKey(p)));
  for (const char* a : {"M", "S", "B"}) EXPECT_EQ(keychain_->loadToken(a), std::nullopt);
  // The granted paths are tied to the Local provider alone; dropping other providers must not
  // touch them.
  EXPECT_EQ(data_.getAccessPaths(), (std::vector<std::string>{"/kept"}));  // no Local entry
}

TEST_F(MigrationTest, TheLastLocalEntryTakesTheGrantedFoldersWithIt) {
  store("Local", {{"L", "x"}});
  data_.addAccessPaths({"/granted"});
  data_.saveBookmarks({bytesOf("mark")});
  data_.migrateLegacyTokens(*keychain_);
  EXPECT_FALSE(data_.contains("quillfern_Local_access_token"));
  // Once the last Local account is gone the granted paths and bookmarks belong to nobody, so both
  // keys are removed and the token "x" is not carried over.
  EXPECT_FALSE(data_.contains(UserData::LOCAL_ACCESS_PATHS));
  EXPECT_FALSE(data_.contains(UserData::LOCAL_ACCESS_BOOKMARKS));
  EXPECT_EQ(keychain_->loadToken("L"), std::nullopt);
}

// A keychain that refuses every write: the entries must stay for the next start.
class RefusingWrites : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretError> store(const platform::SecretAttributes&,
                                                   std::string_view, const Bytes&) override {
    return std::unexpected(platform::SecretError::locked);
  }
  // Searching succeeds with no results, so only the failed write can make the migration keep an
  // entry.
  std::expected<std::vector<platform::SecretRecord>, platform::SecretError> search(
      const platform::SecretAttributes&) override {
    return std::vector<platform::SecretRecord>{};
  }
  std::expected<std::size_t, platform::SecretError> removeExact(
      const platform::SecretAttributes&) override {
    return 0;
  }
};

TEST(UserDataMigration, AFailedKeychainWriteKeepsTheEntry) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  // The two Google accounts part ways within one dictionary: the migration has to write back a
  // smaller one instead of keeping or removing the key as a whole.
  ASSERT_TRUE(data.setJson("quillfern_Google_access_token", {{"G1", "t1"}, {"G2", ""}}));
  ASSERT_TRUE(data.setJson("quillfern_Microsoft_access_token", {{"M", "m"}}));
  Keychain refusing(std::make_shared<RefusingWrites>(), data, "QuillfernRefusing");
  data.migrateLegacyTokens(refusing);
  // G1 stays for a later try; G2 had no token to carry and goes; Microsoft needs no write.
  EXPECT_EQ(data.getAccessTokens("Google"), (std::map<std::string, std::string>{{"G1", "t1"}}));
  EXPECT_FALSE(data.contains("quillfern_Microsoft_access_token"));
}

}  // namespace
}  // namespace quillfern
