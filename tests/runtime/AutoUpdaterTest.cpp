/*
 * Runs AutoUpdater against a test HTTP server that offers an appcast feed and an archive signed
 * with a key made for the test. A check reads the feed, picks an item newer than the installed
 * version and sets a flag in the settings; a check the user asked for also calls showUpdate. The
 * archive is requested only by fetchUpdate, which hands it on when its signature fits. Scheduled
 * checks follow a ManualClock, so a day passes in one call, and the last test covers version
 * comparison alone.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/Base64.h"
#include "runtime/AutoUpdater.h"
#include "runtime/BundleInfo.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// A signing key pair of the test's own.
class SigningKey {
 public:
  // key_ is still null here, which makes EVP_PKEY_keygen allocate the key. The context serves only
  // the generation and is freed at once; the key lives until the destructor.
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  std::string publicKeyBase64() const {
    // A raw Ed25519 public key is 32 bytes. The size variable goes in as the room available and
    // comes back as the length written.
    std::vector<std::uint8_t> raw(32);
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_, raw.data(), &size);
    return platform::base64Encode(raw);
  }
  std::string sign(const std::string& message) const {
    std::vector<std::uint8_t> signature(64);
    size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // message is signed in one EVP_DigestSign call and not fed in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, signature.data(), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return platform::base64Encode(signature);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Builds a feed with two items, so the updater has to choose: version 90, older than the installed
// 100, comes first, and the item made from the arguments second. The length of 11 fits the archive
// text "new release". Each raw literal ends at the first )" it meets, so the quote that opens an
// attribute stays in the text before the inserted value.
std::string feed(const std::string& archiveURL, const std::string& version,
                 const std::string& signature) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="https://quillfern.app/xml-namespaces/appcast">
  <channel>
    <title>Quillfern</title>
    <item>
      <title>Old</title>
      <sparkle:version>90</sparkle:version>
      <enclosure url=")" +
         archiveURL + R"(-old" length="3" sparkle:edSignature="AAAA"/>
    </item>
    <item>
      <title>New</title>
      <sparkle:version>)" +
         version + R"(</sparkle:version>
      <sparkle:shortVersionString>2.0</sparkle:shortVersionString>
      <enclosure url=")" +
         archiveURL + R"(" length="11" type="application/octet-stream"
                 sparkle:edSignature=")" +
         signature + R"("/>
    </item>
  </channel>
</rss>)";
}

class AutoUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed version that decides what counts as newer: 200 is an update, 100 is not.
    setBundleInfo({{"CFBundleVersion", "100"}});
    settings_.setString(AutoUpdater::kFeedURLKey, server_.baseURL() + "/appcast.xml");
    settings_.setString(AutoUpdater::kPublicKeyKey, key_.publicKeyBase64());
    server_.on("/Quillfern-2.0.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/octet-stream");
    });
  }
  // The bundle info is set by a free function and outlives the fixture, so it is cleared for the
  // tests that follow.
  void TearDown() override { setBundleInfo({}); }

  // The body is built here and captured by value, so the handler touches no fixture member while
  // it answers. A second call replaces the feed, which the tests that loop over cases rely on.
  void serveFeed(const std::string& version, const std::string& signature) {
    const auto body = feed(server_.baseURL() + "/Quillfern-2.0.tar.gz", version, signature);
    server_.on("/appcast.xml", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/rss+xml");
    });
  }

  AutoUpdater::Config config(bool scheduler = false) {
    AutoUpdater::Config c;
    c.settings = settings_;
    c.session = session_;
    c.clock = clock_;
    c.downloadFolder = dir_ / "updates";
    c.startScheduler = scheduler;
    // A background check can call this away from the test's thread, and shown_ has no lock. Where
    // such a check runs, read shown_ only after the updater is destroyed.
    c.showUpdate = [this](const AppcastItem& item) { shown_.push_back(item.version); };
    return c;
  }

  bool flag() const { return settings_.getBool(AutoUpdater::kFlagKey).value_or(false); }
  size_t archiveRequests() const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == "/Quillfern-2.0.tar.gz";
    return n;
  }
  bool updatesFolderEmpty() const {
    std::error_code ec;
    // A folder that was never created makes is_empty set ec, and that counts as empty too. The
    // order matters: ec is filled by the left operand before the right one reads it.
    return std::filesystem::is_empty(dir_ / "updates", ec) || ec;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  test::RecordingHttpServer server_;
  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  SigningKey key_;
  std::string archive_ = "new release";
  std::vector<std::string> shown_;
};

TEST_F(AutoUpdaterTest, StartsWithAutomaticChecksAndNoAutomaticDownloads) {
  AutoUpdater updater(config());
  EXPECT_TRUE(updater.isSparkleActive());
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  EXPECT_TRUE(updater.delegateHandler().supportsGentleScheduledUpdateReminders());
  EXPECT_FALSE(updater.delegateHandler().standardUserDriverShouldHandleShowingScheduledUpdate(
      AppcastItem{}, true));
  EXPECT_FALSE(flag());
}

TEST_F(AutoUpdaterTest, NewerSignedItemFlagsTheUpdateWithoutDownloadingIt) {
  serveFeed("200", key_.sign(archive_));
  AutoUpdater updater(config());
  // The result has two layers. The outer one holds an error when the check itself failed; the
  // inner optional is empty when the check worked but found nothing newer.
  auto found = updater.check(AutoUpdater::CheckKind::scheduled);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "200");
  EXPECT_EQ((*found)->shortVersionString, "2.0");
  EXPECT_TRUE(flag());
  EXPECT_TRUE(shown_.empty());  // a scheduled update shows no updater window
  // Announcing an update fetches nothing, also at the next check while it is pending.
  ASSERT_TRUE(updater.check(AutoUpdater::CheckKind::scheduled).has_value());
  EXPECT_EQ(archiveRequests(), 0u);
  EXPECT_TRUE(updatesFolderEmpty());

  // The user dealt with it.
  updater.delegateHandler().standardUserDriverDidReceiveUserAttentionForUpdate(**found);
  EXPECT_FALSE(flag());

  // A check the user asked for shows what it found.
  ASSERT_TRUE(updater.check(AutoUpdater::CheckKind::userInitiated).has_value());
  // One entry after three checks: the two scheduled ones added none.
  EXPECT_EQ(shown_, std::vector<std::string>{"200"});
}

// The signature is proven when the archive is fetched to install: only an archive that checks
// is handed on; one that does not is removed. An item without a usable signature is never
// announced at all.
TEST_F(AutoUpdaterTest, OnlyAnArchiveWhoseSignatureChecksIsInstalled) {
  // The two flags differ because a check sees only the signature's form, while whether it fits the
  // bytes is known after the download. A well-formed signature over other bytes is therefore
  // announced but not installable.
  const struct {
    const char* name;
    std::string signature;
    bool announced;
    bool installable;
  } kCases[] = {
      {"good signature", key_.sign("new release"), true, true},
      {"signature of other bytes", key_.sign("something else"), true, false},
      {"signature by another key", SigningKey().sign("new release"), true, false},
      {"not base64", "%%%", false, false},
      {"no signature", "", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The flag, the folder and shown_ outlast each updater, so leftovers of one case would
    // otherwise decide the expectations of the next.
    settings_.remove(AutoUpdater::kFlagKey);
    std::error_code ec;
    std::filesystem::remove_all(dir_ / "updates", ec);
    shown_.clear();
    serveFeed("200", c.signature);
    AutoUpdater updater(config());
    auto found = updater.check(AutoUpdater::CheckKind::userInitiated);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->has_value(), c.announced);
    EXPECT_EQ(flag(), c.announced);
    EXPECT_EQ(shown_.size(), c.announced ? 1u : 0u);
    if (!c.announced) continue;
    auto archive = updater.fetchUpdate(**found);
    EXPECT_EQ(archive.has_value(), c.installable);
    if (c.installable) {
      // The file name is made from the item's version, here 200.
      EXPECT_EQ(*archive, dir_ / "updates" / "update-200.archive");
      std::ifstream in(*archive);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new release");
    } else {
      EXPECT_TRUE(updatesFolderEmpty());
    }
  }
}

// The check a view asks for runs in the background: a second request while the first is still
// waiting for the feed returns at once and adds no check.
TEST_F(AutoUpdaterTest, AManualCheckNeverWaitsForTheOneUnderWay) {
  // The feed handler waits at this gate until the test opens it, which keeps the first check under
  // way for as long as the test needs. The 30-second limit stops a failed test from blocking the
  // server for good.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  const auto body = feed(server_.baseURL() + "/Quillfern-2.0.tar.gz", "200", key_.sign(archive_));
  server_.on("/appcast.xml", [&, body](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gateMutex);
    gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    res.set_content(body, "application/rss+xml");
  });
  auto updater = std::make_unique<AutoUpdater>(config());
  std::mutex heardMutex;
  std::vector<std::string> heard;  // both callers hear the one check
  auto hear = [&](const AutoUpdater::UserCheckResult& r) {
    std::lock_guard lock(heardMutex);
    heard.push_back(r.update ? r.update->version : "none");
  };
  updater->checkForUpdates(hear);
  // Once the request has arrived, the first check is known to be waiting for the feed, so the next
  // call surely overlaps it.
  ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
  // Called on another thread so that a checkForUpdates that blocked would show up as a timeout
  // below, not as a hanging test.
  auto second = std::async(std::launch::async, [&] { updater->checkForUpdates(hear); });
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    // Changed under the lock so that the handler cannot test the condition, miss the change and
    // then sleep through the notification.
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  second.wait();
  EXPECT_TRUE(test::eventually([&] { return flag(); }));
  updater.reset();  // waits for the check under way
  // A single feed request although two callers were answered: the second call joined the running
  // check.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(shown_, std::vector<std::string>{"200"});
  EXPECT_EQ(heard, (std::vector<std::string>{"200", "200"}));
}

TEST_F(AutoUpdaterTest, UserCheckReportsEachOutcome) {
  using Outcome = AutoUpdater::UserCheckResult::Outcome;
  const struct {
    const char* name;
    std::function<void()> arrange;
    Outcome outcome;
    std::string reason;
  } kCases[] = {
      {"newer", [&] { serveFeed("200", key_.sign(archive_)); }, Outcome::updateFound, ""},
      {"nothing newer", [&] { serveFeed("100", key_.sign(archive_)); }, Outcome::upToDate, ""},
      {"feed down",
       [&] {
         server_.on("/appcast.xml",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
       },
       Outcome::failed, "the feed answered with status 503"},
      {"no key", [&] { settings_.setString(AutoUpdater::kPublicKeyKey, ""); }, Outcome::failed,
       "no valid update signing key is configured"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cases build on the state left by earlier ones. The "no key" case blanks the key in settings_
    // and nothing puts it back, so it has to stay last. It also runs while the feed still answers
    // 503, yet the reason names the key: a missing key takes precedence over a failing feed.
    c.arrange();
    AutoUpdater updater(config());
    std::promise<AutoUpdater::UserCheckResult> done;
    updater.checkForUpdates([&](const auto& r) { done.set_value(r); });
    // The future may be taken after the callback has already run, because the promise keeps the
    // value.
    auto reply = done.get_future();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = reply.get();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.update.has_value(), c.outcome == Outcome::updateFound);
    // Separates a setup that lacks its key from a feed that is down; both have the outcome failed.
    EXPECT_EQ(result.notSetUp, std::string_view(c.name) == "no key");
  }
}

TEST_F(AutoUpdaterTest, NothingNewerFetchesNoArchive) {
  // Equal to the installed version, and equal is not newer.
  serveFeed("100", key_.sign(archive_));
  AutoUpdater updater(config());
  auto found = updater.check(AutoUpdater::CheckKind::scheduled);
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(archiveRequests(), 0u);
  EXPECT_FALSE(flag());
}

TEST_F(AutoUpdaterTest, BrokenFeedsAndSettingsAreReported) {
  // The tags are never closed, so the check has to return an error and not report that there is
  // nothing newer.
  server_.on("/appcast.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<rss><channel><item>", "application/rss+xml");
  });
  AutoUpdater updater(config());
  EXPECT_FALSE(updater.check(AutoUpdater::CheckKind::scheduled).has_value());
  // Eight base64 characters with one pad stand for five bytes, too few for a 32-byte Ed25519 key.
  settings_.setString(AutoUpdater::kPublicKeyKey, "c2hvcnQ=");
  EXPECT_FALSE(updater.check(AutoUpdater::CheckKind::scheduled).has_value());
  settings_.remove(AutoUpdater::kFeedURLKey);
  EXPECT_FALSE(updater.check(AutoUpdater::CheckKind::scheduled).has_value());
  EXPECT_FALSE(flag());
}

TEST_F(AutoUpdaterTest, SchedulerChecksWhenDueByTheClock) {
  serveFeed("200", key_.sign(archive_));
  // A last check at the current time puts the next one a full day away; without it the scheduler
  // could find a check due at once.
  settings_.setDouble(AutoUpdater::kLastCheckKey, clock_->now());
  AutoUpdater updater(config(/*scheduler=*/true));
  // Not due yet: wait until the scheduler sleeps on the clock, then move time.
  ASSERT_TRUE(test::eventually([&] { return clock_->waiters() == 1; }));
  EXPECT_TRUE(server_.requests().empty());
  // Exactly 86,400 s is enough for the check to be due.
  clock_->advance(86400);
  ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
  EXPECT_TRUE(test::eventually([&] { return flag(); }));
  // The next day's check reads the feed again and still fetches no archive.
  ASSERT_TRUE(test::eventually([&] { return clock_->waiters() == 1; }));
  clock_->advance(86400);
  ASSERT_TRUE(server_.waitForRequests(2, std::chrono::seconds(10)));
  EXPECT_EQ(archiveRequests(), 0u);
}

TEST(Appcast, VersionsCompareByNumbers) {
  // The order is the sign of a against b. Number parts compare by value, so 10 beats 9 and "010"
  // reads as 10; when the shared parts are equal, further numbers win, as in "2.0.1" over "2";
  // letters compare as text. The swapped call must give exactly the negated result, so the
  // function has to return -1, 0 or 1.
  const struct {
    const char *a, *b;
    int order;
  } kCases[] = {{"1.10", "1.9", 1}, {"2", "2.0.1", -1},       {"1.0", "1.0", 0},
                {"010", "9", 1},    {"1.0.1", "1.0 beta", 1}, {"1.0a", "1.0b", -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.order);
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order);
  }
}

}  // namespace
}  // namespace quillfern
