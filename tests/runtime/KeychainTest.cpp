#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/LibsecretStore.h"
#include "platform/Sha256.h"
#include "runtime/AppConfiguration.h"
#include "runtime/Keychain.h"
#include "runtime/SealedText.h"
#include "tests/fixtures/KeyringDaemon.h"
#include "tests/fixtures/TempDir.h"

extern char** environ;

namespace quillfern {
namespace {

// Items of a service name of the test's own, so tests running side by side (and the
// application's own items) never see each other's items.
std::string uniqueService() {
  std::random_device rd;
  return "QuillfernTest-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

std::shared_ptr<platform::SecretStore> secretService() {
  return std::make_shared<platform::LibsecretStore>("org.quillfern.Secret");
}

bool haveSecretService() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveSecretService()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  }
  void TearDown() override {
    if (keychain_) keychain_->deleteKeychainItems();
  }
  Keychain& keychain() {
    if (!keychain_)
      keychain_ = std::make_unique<Keychain>(secretService(), UserData(dir_ / "settings.json"),
                                             uniqueService());
    return *keychain_;
  }
  UserData settings() { return UserData(dir_ / "settings.json"); }

  test::TempDir dir_;
  std::unique_ptr<Keychain> keychain_;
};

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(KeychainTest, StoreReadReplaceDelete) {
  auto& kc = keychain();
  const std::string account = "5A0C6D3E-1111-4E09-B888-113495A4874A";
  EXPECT_EQ(kc.loadToken(account), std::nullopt);
  ASSERT_EQ(kc.saveToken(std::string_view("t1"), account), KeychainStatus::success);
  EXPECT_EQ(kc.loadToken(account), bytesOf("t1"));
  ASSERT_EQ(kc.saveToken(std::string_view("t2"), account), KeychainStatus::success);
  EXPECT_EQ(kc.loadToken(account), bytesOf("t2"));
  // One item only: the replace removed the first.
  auto items = secretService()->search({{"service", kc.service()}, {"account", account}});
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);
  kc.deleteToken(account);
  EXPECT_EQ(kc.loadToken(account), std::nullopt);
  kc.deleteToken(account);  // deleting what is gone is no error
  kc.deleteToken("never-stored");
}

TEST_F(KeychainTest, BinaryTokensAndAccountsStayApart) {
  auto& kc = keychain();
  const Bytes binary = {0, 1, 2, 0xFF, 0, 0x80};
  ASSERT_EQ(kc.saveToken(binary, "a"), KeychainStatus::success);
  ASSERT_EQ(kc.saveToken(std::string_view("other"), "b"), KeychainStatus::success);
  EXPECT_EQ(kc.loadToken("a"), binary);
  EXPECT_EQ(kc.loadToken("b"), bytesOf("other"));
  EXPECT_EQ(kc.loadToken("A"), std::nullopt);  // accounts compare exactly
}

TEST_F(KeychainTest, FirstStartMakesOneKeyItemAndLaterStartsKeepIt) {
  auto& kc = keychain();
  EXPECT_EQ(kc.encryptionKey(), ContentKey::none());  // nothing set up yet
  kc.setUpEncryptionKey();
  EXPECT_EQ(settings().getString("useEncryption"), "enabled");
  auto items = secretService()->search({{"service", kc.service()}});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_FALSE((*items)[0].attributes.contains("account"));
  EXPECT_EQ((*items)[0].secret.size(), 32u);
  const ContentKey key = kc.encryptionKey();
  ASSERT_TRUE(key.hasKey());
  EXPECT_EQ(key.key()->bytes(), (*items)[0].secret);

  kc.setUpEncryptionKey();  // the next start changes nothing
  EXPECT_EQ(kc.encryptionKey(), key);
  EXPECT_EQ(secretService()->search({{"service", kc.service()}})->size(), 1u);
}

TEST_F(KeychainTest, TheKeyIsFoundAmongTokenItemsWhateverTheirOrder) {
  auto& kc = keychain();
  ASSERT_EQ(kc.saveToken(std::string_view("t-before"), "acct-1"), KeychainStatus::success);
  auto key = SymmetricKey::generate();
  ASSERT_TRUE(key);
  ASSERT_TRUE(kc.storeEncryptionKey(*key));
  ASSERT_EQ(kc.saveToken(std::string_view("t-after"), "acct-2"), KeychainStatus::success);
  ASSERT_EQ(kc.saveToken(std::string_view("t-third"), "acct-3"), KeychainStatus::success);
  EXPECT_EQ(kc.loadEncryptionKey(), *key);
  // Storing the key replaces the key item alone.
  EXPECT_EQ(kc.loadToken("acct-1"), bytesOf("t-before"));
  EXPECT_EQ(kc.loadToken("acct-2"), bytesOf("t-after"));
  auto other = SymmetricKey::generate();
  ASSERT_TRUE(kc.storeEncryptionKey(*other));
  EXPECT_EQ(kc.loadEncryptionKey(), *other);
  EXPECT_EQ(secretService()->search({{"service", kc.service()}})->size(), 4u);
}

// Lost settings (a damaged or deleted file) run set-up again; the keyring still holds the key
// that sealed the stored text, and the accounts' tokens.
TEST_F(KeychainTest, SetUpAfterWipedSettingsKeepsTheKeyAndEveryToken) {
  auto& kc = keychain();
  kc.setUpEncryptionKey();
  const ContentKey key = kc.encryptionKey();
  ASSERT_TRUE(key.hasKey());
  ASSERT_EQ(kc.saveToken(std::string_view("old"), "acct"), KeychainStatus::success);
  ASSERT_EQ(kc.saveToken(std::string_view("session"), "userSessionKey"), KeychainStatus::success);
  ASSERT_TRUE(settings().remove("useEncryption"));

  Keychain restarted(secretService(), settings(), kc.service());
  restarted.setUpEncryptionKey();
  EXPECT_EQ(settings().getString("useEncryption"), "enabled");
  EXPECT_EQ(restarted.encryptionKey(), key);
  EXPECT_EQ(restarted.loadToken("acct"), bytesOf("old"));
  EXPECT_EQ(restarted.loadToken("userSessionKey"), bytesOf("session"));
  EXPECT_EQ(secretService()->search({{"service", kc.service()}})->size(), 3u);
}

TEST_F(KeychainTest, DeleteKeychainItemsOnAnEmptyServiceSucceeds) {
  EXPECT_TRUE(keychain().deleteKeychainItems());
}

TEST_F(KeychainTest, EnabledButTheKeyItemIsGoneMeansMissingNotUnsealed) {
  auto& kc = keychain();
  kc.setUpEncryptionKey();
  ASSERT_TRUE(kc.deleteKeychainItems());  // the keyring was reset
  EXPECT_EQ(settings().getString("useEncryption"), "enabled");
  EXPECT_TRUE(kc.encryptionKey().isMissing());
}

// The value "useEncryption" takes decides the key; only exactly "enabled" reads the keyring.
TEST_F(KeychainTest, UseEncryptionValuesOtherThanEnabledGiveTheFallbackKey) {
  auto& kc = keychain();
  const auto fallback = symmetricKeyFromPassphrase(configuredFallbackPassphrase());
  for (const char* value : {"disabled", "Enabled", "ENABLED", "enabled ", ""}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(settings().setString("useEncryption", value));
    EXPECT_EQ(kc.encryptionKey(), ContentKey(fallback));
  }
}

// A key item of a length no content key has (a damaged keyring, an item edited by hand) never
// sealed anything and may be the user's to look at: it is never used and never replaced, and
// the key is damaged, so that nothing is sealed, until the user removes it.
TEST_F(KeychainTest, AKeyItemOfTheWrongLengthIsDamagedAndLeftAsItIs) {
  const struct {
    const char* name;
    std::optional<std::string> useEncryption;  // as the settings hold it before the start
    std::size_t length;
  } kCases[] = {
      {"first start, 31 bytes", std::nullopt, 31}, {"first start, 64 bytes", std::nullopt, 64},
      {"first start, 1 byte", std::nullopt, 1},    {"set up before, 16 bytes", "enabled", 16},
      {"set up before, 33 bytes", "enabled", 33},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    UserData settings(dir / "settings.json");
    if (c.useEncryption) { ASSERT_TRUE(settings.setString("useEncryption", *c.useEncryption)); }
    const std::string service = uniqueService();
    const Bytes damaged(c.length, 0xA5);
    ASSERT_TRUE(secretService()->store({{"service", service}}, service, damaged));

    Keychain kc(secretService(), settings, service);
    kc.setUpEncryptionKey();
    EXPECT_EQ(settings.getString("useEncryption"), c.useEncryption);
    const ContentKey key = kc.encryptionKey();
    EXPECT_TRUE(key.isDamaged());
    EXPECT_TRUE(key.isMissing());
    EXPECT_FALSE(key.hasKey());
    EXPECT_EQ(sealText("harbour notes", key), std::unexpected(SealError::keyMissing));
    EXPECT_EQ(kc.loadEncryptionKey(), std::nullopt);
    kc.setUpEncryptionKey();  // a second try changes nothing either
    auto items = secretService()->search({{"service", service}});
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].secret, damaged);

    // The user removes it: a start that had not set up a key makes one now.
    ASSERT_TRUE(kc.deleteKeychainItems());
    Keychain later(secretService(), settings, service);
    later.setUpEncryptionKey();
    EXPECT_FALSE(later.encryptionKey().isDamaged());
    if (!c.useEncryption) { EXPECT_TRUE(later.encryptionKey().hasKey()); }
    later.deleteKeychainItems();
  }
}

TEST(KeychainFallback, FallbackKeyIsTheDigestOfThePassphraseComputedOnce) {
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  Keychain kc(secretService(), settings, uniqueService(), "fourteen-chars");
  const auto digest = platform::sha256(std::string_view("fourteen-chars"));
  EXPECT_EQ(kc.fallbackEncryptionKey().bytes(), Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(&kc.fallbackEncryptionKey(), &kc.fallbackEncryptionKey());
  EXPECT_EQ(configuredFallbackPassphrase().size(), 14u);
  Keychain configured(secretService(), settings, uniqueService());
  EXPECT_EQ(configured.fallbackEncryptionKey(),
            symmetricKeyFromPassphrase(configuredFallbackPassphrase()));
}

// A secret service that refuses every call the way a locked keyring or a dead bus does.
class RefusingStore : public platform::SecretStore {
 public:
  explicit RefusingStore(platform::SecretError error) : error_(error) {}
  std::expected<void, platform::SecretError> store(const platform::SecretAttributes&,
                                                   std::string_view, const Bytes&) override {
    return std::unexpected(error_);
  }
  std::expected<std::vector<platform::SecretRecord>, platform::SecretError> search(
      const platform::SecretAttributes&) override {
    return std::unexpected(error_);
  }
  std::expected<std::size_t, platform::SecretError> removeExact(
      const platform::SecretAttributes&) override {
    return std::unexpected(error_);
  }

 private:
  platform::SecretError error_;
};

// Only a desktop without any Secret Service gets the fallback key; a keyring that is locked,
// does not answer or refuses leaves set-up to the next start, and this run seals nothing.
TEST(KeychainRefused, SetUpFallsBackOnlyWithoutAnySecretService) {
  const struct {
    const char* name;
    platform::SecretError error;
    KeychainStatus status;
    std::optional<std::string> recorded;
  } kCases[] = {
      {"locked", platform::SecretError::locked, KeychainStatus::locked, std::nullopt},
      {"no answer", platform::SecretError::unavailable, KeychainStatus::unavailable, std::nullopt},
      {"refused", platform::SecretError::failed, KeychainStatus::failed, std::nullopt},
      {"no secret service", platform::SecretError::noService, KeychainStatus::unavailable,
       "disabled"},
  };
  if (!haveSecretService()) GTEST_SKIP() << "needs the session bus that test.sh starts";
  const auto fallback = symmetricKeyFromPassphrase(configuredFallbackPassphrase());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    UserData settings(dir / "settings.json");
    const std::string service = uniqueService();
    Keychain kc(std::make_shared<RefusingStore>(c.error), settings, service);
    kc.setUpEncryptionKey();
    EXPECT_EQ(settings.getString("useEncryption"), c.recorded);
    const ContentKey key = kc.encryptionKey();
    EXPECT_EQ(key, c.recorded ? ContentKey(fallback) : ContentKey::missing());
    EXPECT_EQ(kc.encryptionKey(), key);
    EXPECT_EQ(kc.saveToken(std::string_view("t"), "a"), c.status);
    EXPECT_EQ(kc.loadToken("a"), std::nullopt);
    EXPECT_FALSE(kc.deleteKeychainItems());
    // The next start, with a keyring that works again.
    Keychain later(secretService(), settings, service);
    later.setUpEncryptionKey();
    if (c.recorded) {
      EXPECT_EQ(later.encryptionKey(), ContentKey(fallback));  // "disabled" stays for good
    } else {
      EXPECT_EQ(settings.getString("useEncryption"), "enabled");
      EXPECT_TRUE(later.encryptionKey().hasKey());
      EXPECT_NE(later.encryptionKey(), ContentKey(fallback));
    }
    later.deleteKeychainItems();
  }
}

// Once the key is in the keyring, a keyring that fails at a later start gives the missing key:
// never the fallback, under which new text would be sealed for anyone to open.
TEST(KeychainRefused, AnEnabledKeyThatCannotBeReadIsMissing) {
  for (auto error : {platform::SecretError::locked, platform::SecretError::unavailable,
                     platform::SecretError::failed, platform::SecretError::noService}) {
    SCOPED_TRACE(static_cast<int>(error));
    test::TempDir dir;
    UserData settings(dir / "settings.json");
    ASSERT_TRUE(settings.setString("useEncryption", "enabled"));
    Keychain kc(std::make_shared<RefusingStore>(error), settings, uniqueService());
    kc.setUpEncryptionKey();
    EXPECT_EQ(settings.getString("useEncryption"), "enabled");
    EXPECT_TRUE(kc.encryptionKey().isMissing());
    EXPECT_FALSE(kc.encryptionKey().hasKey());
  }
}

// ---- A second process finds the key the first one made ----

int runChild(const std::string& filter, const std::string& service, const std::string& file) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=" + filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("QUILLFERN_KEYCHAIN_CHILD_SERVICE=" + service);
  env.push_back("QUILLFERN_KEYCHAIN_CHILD_FILE=" + file);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs only as the child of the test below: writes the key it finds next to the settings.
TEST(KeychainChild, ReportsTheContentKey) {
  const char* service = std::getenv("QUILLFERN_KEYCHAIN_CHILD_SERVICE");
  const char* file = std::getenv("QUILLFERN_KEYCHAIN_CHILD_FILE");
  if (service == nullptr || file == nullptr) GTEST_SKIP() << "child of another test";
  Keychain kc(secretService(), UserData(file), service);
  kc.setUpEncryptionKey();
  const ContentKey key = kc.encryptionKey();
  ASSERT_TRUE(key.hasKey());
  std::ofstream out(std::string(file) + ".key");
  out << platform::toHex(key.key()->bytes());
}

TEST_F(KeychainTest, ANewProcessFindsTheKeyCreatedOnce) {
  const std::string service = uniqueService();
  const std::string file = (dir_ / "settings.json").string();
  ASSERT_EQ(runChild("KeychainChild.ReportsTheContentKey", service, file), 0);
  std::string first;
  std::ifstream(file + ".key") >> first;
  ASSERT_EQ(first.size(), 64u);
  ASSERT_EQ(runChild("KeychainChild.ReportsTheContentKey", service, file), 0);
  std::string second;
  std::ifstream(file + ".key") >> second;
  EXPECT_EQ(second, first);

  Keychain here(secretService(), UserData(file), service);
  EXPECT_EQ(platform::toHex(here.encryptionKey().key()->bytes()), first);
  EXPECT_TRUE(here.deleteKeychainItems());
}

// A keyring that ends, comes back or is locked while the process runs: a read says that it
// cannot be read (never that the token is gone), and once it is back the same keychain reads
// it again, whether or not a read met it away.
TEST(KeychainReturn, AKeyringThatComesBackIsReadAgainInTheSameProcess) {
  if (std::system("command -v dbus-run-session >/dev/null && "
                  "command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  if (!test::runsOnPrivateBus()) return;
  test::TempDir dir;
  test::KeyringDaemon keyring(dir / "keyring");
  ASSERT_TRUE(keyring.start());
  Keychain kc(secretService(), UserData(dir / "settings.json"), uniqueService());
  ASSERT_EQ(kc.saveToken(std::string_view("token"), "A"), KeychainStatus::success);
  // What a read found, as text.
  const auto read = [&](const char* account) -> std::string {
    auto found = kc.readToken(account);
    if (!found) return found.error() == KeychainStatus::locked ? "locked" : "unreachable";
    return *found ? std::string((*found)->begin(), (*found)->end()) : "none";
  };
  ASSERT_EQ(read("A"), "token");

  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(keyring.stop(signal));
    EXPECT_EQ(read("A"), "unreachable");
    EXPECT_EQ(kc.saveToken(std::string_view("other"), "B"), KeychainStatus::unavailable);
    ASSERT_TRUE(keyring.start());
    EXPECT_EQ(read("A"), "token");
    EXPECT_EQ(read("B"), "none");
  }
  // Ended and back with no call in between: the first call after finds it.
  ASSERT_TRUE(keyring.stop(SIGTERM));
  ASSERT_TRUE(keyring.start());
  EXPECT_EQ(kc.saveToken(std::string_view("again"), "A"), KeychainStatus::success);
  EXPECT_EQ(read("A"), "again");

  ASSERT_TRUE(keyring.lock());
  EXPECT_EQ(read("A"), "locked");
  ASSERT_TRUE(keyring.unlock());
  EXPECT_EQ(read("A"), "again");
  EXPECT_TRUE(kc.deleteKeychainItems());
}

// Without a bus, calls fail at once instead of hanging, and set-up waits for a later start:
// a session bus that is not there now may well be there next time.
TEST(KeychainNoService, ADeadBusFailsQuicklyAndLeavesSetUpForLater) {
  const char* child = std::getenv("QUILLFERN_KEYCHAIN_DEAD_BUS");
  if (child == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::TempDir dir;
    const std::string cmd = "env DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string() +
                            " QUILLFERN_KEYCHAIN_DEAD_BUS=" + (dir / "s.json").string() + " '" +
                            self + "' --gtest_filter=KeychainNoService.ADeadBus* >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    UserData settings(dir / "s.json");
    EXPECT_FALSE(settings.contains("useEncryption"));
    return;
  }
  Keychain kc(secretService(), UserData(child), uniqueService());
  EXPECT_EQ(kc.saveToken(std::string_view("t"), "a"), KeychainStatus::unavailable);
  EXPECT_EQ(kc.loadToken("a"), std::nullopt);
  kc.setUpEncryptionKey();
  EXPECT_TRUE(kc.encryptionKey().isMissing());
}

// A working bus on which no Secret Service runs and none can be started: the fallback key.
TEST(KeychainNoService, ABusWithoutAnySecretServiceFallsBackForGood) {
  const char* child = std::getenv("QUILLFERN_KEYCHAIN_EMPTY_BUS");
  if (child == nullptr) {
    if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs dbus-run-session";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::TempDir dir;
    const auto config = test::writeBusWithoutServices(dir.path());
    const std::string cmd = "dbus-run-session --config-file='" + config.string() +
                            "' -- env QUILLFERN_KEYCHAIN_EMPTY_BUS=" + (dir / "s.json").string() +
                            " '" + self +
                            "' --gtest_filter=KeychainNoService.ABusWithout* >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    UserData settings(dir / "s.json");
    EXPECT_EQ(settings.getString("useEncryption"), "disabled");
    return;
  }
  Keychain kc(secretService(), UserData(child), uniqueService());
  kc.setUpEncryptionKey();
  EXPECT_EQ(kc.encryptionKey(),
            ContentKey(symmetricKeyFromPassphrase(configuredFallbackPassphrase())));
}

}  // namespace
}  // namespace quillfern
