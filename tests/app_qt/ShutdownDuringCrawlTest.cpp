// The real application quitting in the middle of a slow crawl: a linked Dropbox account whose
// imitation service on 127.0.0.1 answers one request every 2 seconds, a local file whose parse
// takes 20 seconds, a Microsoft token renewal that is never answered. SIGTERM must end the
// process within 5 seconds, abandoning what is under way; the single-instance lock goes only
// after the crawl stopped; and the next start crawls what the first one never finished.
//
// The application keeps its tokens under the keyring's shared service name, which every first
// start of an application in the other process tests wipes; these tests therefore share a
// session bus and keyring of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <chrono>
#include <fstream>
#include <thread>

#include "connectors/dropbox/DropboxConfiguration.h"
#include "connectors/dropbox/DropboxTokens.h"
#include "connectors/microsoft/MicrosoftConfiguration.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/MsalApplication.h"
#include "core/CrawlStatus.h"
#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "platform/FolderBookmark.h"
#include "platform/LibsecretStore.h"
#include "runtime/Analytics.h"
#include "runtime/Keychain.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "storage/SqlStore.h"
#include "sync/LocalFolderGrants.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/dropbox/FakeDropbox.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/RecordingHttpServer.h"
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

// One for the process: libsecret keeps talking to the first bus it met.
PrivateKeyring& sharedKeyring() {
  static test::Machine folders;
  static PrivateKeyring keyring(folders);
  return keyring;
}

class App {
 public:
  explicit App(const test::Machine& folders,
               const std::filesystem::path& program = test::binaryFolder() / "quillfern",
               const QProcessEnvironment* environment = nullptr) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(environment ? *environment : folders.environment());
    process_.start(QString::fromStdString(program.string()), {});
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
  // `meanwhile` runs between the signal and the wait.
  qint64 terminate(const std::function<void()>& meanwhile = {}) {
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (meanwhile) meanwhile();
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

// The settings and keyring of a first run that is done, with the content key in place.
void setUpFirstRun(UserData& settings) {
  settings.setBool("nuxShown", true);
  Keychain chain(std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings);
  ASSERT_TRUE(chain.storeEncryptionKey(*SymmetricKey::generate()));
  settings.setString("useEncryption", "enabled");
}

// Links the account in the settings, as the account hub does.
void link(UserData& settings, const Service& service) {
  QuillfernNotificationCenter hub;
  Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
  ServiceRegistry registry(settings, hub, analytics);
  ASSERT_TRUE(registry.editServices([&](std::vector<Service>& list) { list.push_back(service); }));
}

Service serviceOf(std::string_view id, std::string name, std::int64_t code) {
  Service service;
  service.id = *Uuid::parse(std::string(id));
  service.serviceDisplayName = std::move(name);
  service.serviceCode = code;
  return service;
}

// SIGTERM ends the application within 5 seconds, and its crawl stops before the lock goes.
void expectQuickQuit(App& app, const std::function<void()>& meanwhile = {}) {
  const qint64 took = app.terminate(meanwhile);
  EXPECT_GE(took, 0) << app.output();
  EXPECT_LT(took, 5000) << app.output();
  const auto stopped = app.output().find("crawler loop stopped");
  const auto released = app.output().find("lock released");
  ASSERT_NE(stopped, std::string::npos) << app.output();
  ASSERT_NE(released, std::string::npos) << app.output();
  EXPECT_LT(stopped, released) << "the lock went before the crawl stopped";
}

TEST(ShutdownDuringCrawl, SigtermEndsASlowCrawlWithinSecondsAndTheNextStartCrawlsWhatWasLeft) {
  test::testApplication();
  test::Machine folders;
  std::filesystem::create_directories(folders.folder() / "config/quillfern");
  ASSERT_TRUE(sharedKeyring().ready()) << "no private session bus";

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
    setUpFirstRun(settings);
    Keychain chain(std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings);
    ASSERT_EQ(chain.saveToken(std::string_view(dropbox.userID), kAccount), KeychainStatus::success);
    const dropbox::DropboxTokens tokens{dropbox.accessToken, dropbox.refreshToken};
    ASSERT_TRUE(tokens.save(chain, dropbox.userID));
    Service service = serviceOf(kAccount, "ann@example.com", 2);
    service.configuredSources = {0};
    link(settings, service);
  }
  const auto downloads = [&] { return dropbox.server.requestsTo("/2/files/download").size(); };
  const auto lockFile = folders.folder() / "documents/quillfern.lock";

  {
    App app(folders);
    ASSERT_TRUE(app.waitFor("running (process")) << app.output();
    ASSERT_TRUE(waitUntil([&] { return downloads() >= 1; })) << app.output();
    ASSERT_TRUE(std::filesystem::exists(lockFile));
    expectQuickQuit(app);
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

// The application beside a parser program of the test's choice: the executable linked into a
// folder of its own (it looks for the parser beside itself), its libraries through a link.
class AppCopy {
 public:
  explicit AppCopy(const test::Machine& folders) : bin_(folders.folder() / "app/bin") {
    std::filesystem::create_directories(bin_);
    place("quillfern", "quillfern");
    std::filesystem::create_directory_symlink(test::binaryFolder().parent_path() / "lib",
                                              bin_.parent_path() / "lib");
  }
  void useParser(const char* program) { place(program, "quillfern-parser-worker"); }
  std::filesystem::path program() const { return bin_ / "quillfern"; }

 private:
  void place(const char* built, const char* as) {
    const auto to = bin_ / as;
    std::filesystem::remove(to);
    std::error_code linkFailed;
    std::filesystem::create_hard_link(test::binaryFolder() / built, to, linkFailed);
    if (linkFailed) std::filesystem::copy_file(test::binaryFolder() / built, to);
  }
  std::filesystem::path bin_;
};

// A document that parses for 20 seconds: quitting kills its parser and leaves the file for the next
// start, which waits for the lock of the instance still quitting and then indexes the file.
TEST(ShutdownDuringCrawl, SigtermEndsALongParseWithinSecondsAndTheNextStartIndexesTheFile) {
  test::testApplication();
  test::Machine folders;
  std::filesystem::create_directories(folders.folder() / "config/quillfern");
  ASSERT_TRUE(sharedKeyring().ready()) << "no private session bus";
  const auto docs = folders.folder() / "docs";
  std::filesystem::create_directories(docs);
  std::ofstream(docs / "long.pdf", std::ios::binary) << test::makePdf(
      {{.content = test::pdfText(72, 700, 12, "misbehave:slow The lighthouse inventory")}});
  {
    UserData settings(folders.folder() / "config/quillfern/settings.json");
    setUpFirstRun(settings);
    auto bookmark = platform::FolderBookmark::create(docs);
    ASSERT_TRUE(bookmark);
    LocalFolderGrants(settings).add({bookmark->path}, {bookmark->serialize()});
    Service service = serviceOf(kLocalAccountId, "Local", 0);
    service.userConfiguredSources = {bookmark->path};
    link(settings, service);
  }
  AppCopy copy(folders);
  copy.useParser("test-misbehaving-parser-worker");
  const auto marker = folders.folder() / "state/parse-began";
  auto environment = folders.environment();
  environment.insert("QUILLFERN_TEST_SLOW_PARSE_MARKER", QString::fromStdString(marker.string()));
  const auto rowStatus = [&]() -> std::optional<int> {
    auto opened = SqlStore::open(folders.folder() / "cache/quillfern/quillfern.db");
    if (!opened) return std::nullopt;
    const auto status = (*opened)->queryStrings("SELECT status FROM LocalFile");
    if (status.empty()) return std::nullopt;
    return std::stoi(status.front());
  };
  std::optional<App> next;
  {
    App app(folders, copy.program(), &environment);
    ASSERT_TRUE(app.waitFor("running (process")) << app.output();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); })) << app.output();
    // The real parser from here on, for the start made while this one quits.
    copy.useParser("quillfern-parser-worker");
    expectQuickQuit(app, [&] { next.emplace(folders, copy.program(), &environment); });
  }
  EXPECT_NE(rowStatus(), std::optional<int>(CrawlStatus::kUnreadable)) << "blamed on the file";
  EXPECT_NE(rowStatus(), std::optional<int>(CrawlStatus::kIndexed));

  ASSERT_TRUE(next->waitFor("running (process")) << next->output();
  EXPECT_FALSE(next->output().find("not starting") != std::string::npos) << next->output();
  ASSERT_TRUE(waitUntil([&] { return rowStatus() == CrawlStatus::kIndexed; })) << next->output();
  EXPECT_GE(next->terminate(), 0) << next->output();
}

// A Microsoft account whose token must be renewed, against an identity platform on 127.0.0.1
// that never answers: quitting gives the renewal up at once.
TEST(ShutdownDuringCrawl, SigtermEndsAStalledMicrosoftRenewalWithinSeconds) {
  test::testApplication();
  test::Machine folders;
  std::filesystem::create_directories(folders.folder() / "config/quillfern");
  ASSERT_TRUE(sharedKeyring().ready()) << "no private session bus";
  test::RecordingHttpServer identity;  // the identity platform, and Graph
  constexpr const char* kTokenPath = "/common/oauth2/v2.0/token";
  identity.script(kTokenPath, test::ScriptedReply(200, "{}").after(std::chrono::seconds(120)));
  {
    UserData settings(folders.folder() / "config/quillfern/settings.json");
    setUpFirstRun(settings);
    settings.setString(microsoft::MicrosoftConfiguration::kSignInAddressKey, identity.baseURL());
    settings.setString(microsoft::MicrosoftConfiguration::kGraphAddressKey, identity.baseURL());
    settings.setString(microsoft::MicrosoftConfiguration::kClientIdKey,
                       "6731de76-14a6-49ae-97bc-6eba6914391e");
    settings.setBool(microsoft::MicrosoftProvider::kLegacyMigratedKey, true);
    Keychain chain(std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings);
    const microsoft::MsalTokenItem item{"ann@contoso.com", "rt-0", "at-0", 0};  // long expired
    ASSERT_EQ(chain.saveToken(item.toJson()->dump(),
                              microsoft::MsalApplication::cacheKey("Microsoft", kAccount)),
              KeychainStatus::success);
    Service service =
        serviceOf(kAccount, "ann@contoso.com", microsoft::MicrosoftProvider::kServiceCode);
    service.configuredSources = {0};
    link(settings, service);
  }
  {
    App app(folders);
    ASSERT_TRUE(app.waitFor("running (process")) << app.output();
    ASSERT_TRUE(waitUntil([&] { return !identity.requestsTo(kTokenPath).empty(); }))
        << app.output();
    expectQuickQuit(app);
  }
  identity.interruptDelays();
}

}  // namespace shutdown_crawl_test
}  // namespace
}  // namespace quillfern
