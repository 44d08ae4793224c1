// The real application quitting in the middle of a slow crawl: a linked Dropbox account whose
// imitation service on 127.0.0.1 answers one request every 2 seconds. SIGTERM must end the
// process within 5 seconds, abandoning the download under way; the single-instance lock goes
// only after the crawl stopped; and the next start crawls the files the first one never
// finished.
//
// The application keeps its tokens under the keyring's shared service name, which every first
// start of an application in the other process tests wipes; this test therefore runs its own
// session bus and keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <chrono>
#include <thread>

#include "connectors/dropbox/DropboxConfiguration.h"
#include "connectors/dropbox/DropboxTokens.h"
#include "core/ServiceRegistry.h"
#include "platform/LibsecretStore.h"
#include "runtime/Analytics.h"
#include "runtime/Keychain.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "storage/SqlStore.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/dropbox/FakeDropbox.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace shutdown_crawl_test {

constexpr int kWaitMs = 90000;  // bounds a failing test: the first crawl starts after 30 s
constexpr const char* kAccount = "5E2B8C1D-7A3F-4B6E-9C0D-1F2E3A4B5C6D";

// A session bus with an unlocked keyring of this test's own; this process and the
// applications it starts use it.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const test::Machine& folders) {
    bus_.setProcessEnvironment(folders.environment());
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus_.waitForStarted(kWaitMs) || !bus_.waitForReadyRead(kWaitMs)) return;
    address_ = bus_.readLine().trimmed().toStdString();
    QProcess keyring;
    auto env = folders.environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
    keyring.setProcessEnvironment(env);
    keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
    keyring.waitForStarted(kWaitMs);
    keyring.write("shutdown-keyring");
    keyring.closeWriteChannel();
    keyring.waitForFinished(kWaitMs);  // the daemon goes on in the background
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateKeyring() {
    // The keyring daemon leaves with its bus.
    bus_.terminate();
    bus_.waitForFinished(kWaitMs);
  }
  bool ready() const { return !address_.empty(); }

 private:
  QProcess bus_;
  std::string address_;
};

class App {
 public:
  explicit App(const test::Machine& folders) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(folders.environment());
    process_.start(QString::fromStdString((test::binaryFolder() / "quillfern").string()), {});
    process_.waitForStarted(kWaitMs);
  }
  ~App() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }
  bool waitFor(std::string_view text) {
    QElapsedTimer timer;
    timer.start();
    while (output_.find(text) == std::string::npos && timer.elapsed() < kWaitMs) {
      if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) break;
      output_ += process_.readAll().toStdString();
    }
    return output_.find(text) != std::string::npos;
  }
  // Milliseconds from SIGTERM to the end of the process; -1 when it did not end cleanly.
  qint64 terminate() {
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(kWaitMs)) return -1;
    output_ += process_.readAll().toStdString();
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) return -1;
    return timer.elapsed();
  }
  const std::string& output() const { return output_; }

 private:
  QProcess process_;
  std::string output_;
};

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ShutdownDuringCrawl, SigtermEndsASlowCrawlWithinSecondsAndTheNextStartCrawlsWhatWasLeft) {
  test::testApplication();
  test::Machine folders;
  std::filesystem::create_directories(folders.folder() / "config/quillfern");
  PrivateKeyring keyring(folders);
  ASSERT_TRUE(keyring.ready()) << "no private session bus";

  dropbox::test::FakeDropbox dropbox;
  dropbox.editFiles([](std::vector<dropbox::test::FakeFile>& files) {
    for (const char* n : {"one", "two", "three"}) {
      dropbox::test::FakeFile f;
      f.id = std::string("id:") + n;
      f.name = std::string(n) + ".txt";
      f.pathLower = "/" + f.name;
      f.rev = std::string("rev-") + n;
      f.content = std::string("The harbour notes of part ") + n + ".";
      f.size = f.content.size();
      f.clientModified = "2026-12-01T08:00:00Z";
      files.push_back(f);
    }
  });
  // One request every 2 seconds; the wait ends early when the server goes.
  dropbox.setHook([](const std::string&, const httplib::Request&, httplib::Response&) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return false;
  });

  {
    UserData settings(folders.folder() / "config/quillfern/settings.json");
    settings.setString(dropbox::DropboxConfiguration::kApiHostKey, dropbox.baseURL());
    settings.setString(dropbox::DropboxConfiguration::kContentHostKey, dropbox.baseURL());
    settings.setString(dropbox::DropboxConfiguration::kAuthHostKey, dropbox.baseURL());
    settings.setString(dropbox::DropboxConfiguration::kAppKeyKey, "abcdefghijklmno");
    settings.setBool("nuxShown", true);
    Keychain chain(std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings);
    ASSERT_TRUE(chain.storeEncryptionKey(*SymmetricKey::generate()));
    settings.setString("useEncryption", "enabled");
    ASSERT_EQ(chain.saveToken(std::string_view(dropbox.userID), kAccount), KeychainStatus::success);
    const dropbox::DropboxTokens tokens{dropbox.accessToken, dropbox.refreshToken};
    ASSERT_TRUE(tokens.save(chain, dropbox.userID));
    QuillfernNotificationCenter hub;
    Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
    ServiceRegistry registry(settings, hub, analytics);
    Service service;
    service.id = *Uuid::parse(kAccount);
    service.serviceDisplayName = "ann@example.com";
    service.serviceCode = 2;
    service.configuredSources = {0};
    ASSERT_TRUE(
        registry.editServices([&](std::vector<Service>& list) { list.push_back(service); }));
  }
  const auto downloads = [&] { return dropbox.server.requestsTo("/2/files/download").size(); };
  const auto lockFile = folders.folder() / "documents/quillfern.lock";

  {
    App app(folders);
    ASSERT_TRUE(app.waitFor("running (process")) << app.output();
    ASSERT_TRUE(waitUntil([&] { return downloads() >= 1; })) << app.output();
    ASSERT_TRUE(std::filesystem::exists(lockFile));
    const qint64 took = app.terminate();
    EXPECT_GE(took, 0) << app.output();
    EXPECT_LT(took, 5000) << app.output();
    const auto stopped = app.output().find("crawler loop stopped");
    const auto released = app.output().find("lock released");
    ASSERT_NE(stopped, std::string::npos) << app.output();
    ASSERT_NE(released, std::string::npos) << app.output();
    EXPECT_LT(stopped, released) << "the lock went before the crawl stopped";
    EXPECT_FALSE(std::filesystem::exists(lockFile));
  }
  EXPECT_EQ(downloads(), 1u) << "the quitting crawl went on to the next file";
  {
    auto opened = SqlStore::open(folders.folder() / "cache/quillfern/quillfern.db");
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE((*opened)->queryStrings("SELECT id FROM DropboxFile WHERE status = 2").empty());
  }

  {
    App app(folders);
    ASSERT_TRUE(app.waitFor("running (process")) << app.output();
    ASSERT_TRUE(waitUntil([&] { return downloads() >= 4; })) << app.output();
    // The last download's index step, then the end of the pass.
    ASSERT_TRUE(waitUntil([&] {
      auto opened = SqlStore::open(folders.folder() / "cache/quillfern/quillfern.db");
      return opened &&
             (*opened)->queryStrings("SELECT id FROM DropboxFile WHERE status = 2").size() == 3;
    })) << app.output();
    EXPECT_GE(app.terminate(), 0) << app.output();
  }
}

}  // namespace shutdown_crawl_test
}  // namespace
}  // namespace quillfern
