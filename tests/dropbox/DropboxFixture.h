// The surroundings of a Dropbox test: the hub fixture's real settings, registry, database and
// vector store, a tiny real embedding model, a keyring of the test's own, the imitation Dropbox
// on 127.0.0.1 and the manual clock installed for the crawl window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <random>

#include "connectors/dropbox/DropboxProvider.h"
#include "platform/LibsecretStore.h"
#include "runtime/SealedText.h"
#include "tests/dropbox/FakeDropbox.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/sync/HubFixture.h"

namespace quillfern::dropbox::test {

inline constexpr const char* kAccount = "5E2B8C1D-7A3F-4B6E-9C0D-1F2E3A4B5C6D";

// Every alert posted, in order, with the number of indexed Dropbox rows when it came.
class AlertLog : public QuillfernObserver {
 public:
  std::function<std::int64_t()> indexedRows;

  void handleEvent(const std::string&, const std::any& payload) override {
    if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) {
      std::lock_guard lock(mutex_);
      alerts_.push_back(*alert);
      rowsAt_.push_back(indexedRows ? indexedRows() : -1);
    }
  }
  std::vector<AlertDefinition> of(AlertType type) const {
    std::lock_guard lock(mutex_);
    std::vector<AlertDefinition> out;
    for (const auto& a : alerts_)
      if (a.type == type) out.push_back(a);
    return out;
  }
  std::vector<std::int64_t> rowsWhen(AlertType type) const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < alerts_.size(); ++i)
      if (alerts_[i].type == type) out.push_back(rowsAt_[i]);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    alerts_.clear();
    rowsAt_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AlertDefinition> alerts_;
  std::vector<std::int64_t> rowsAt_;
};

class DropboxFixture : public quillfern::test::HubFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    std::random_device rd;
    keychain = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings,
        "QuillfernDropboxTest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    alertLog->indexedRows = [this] {
      return count("SELECT count(*) FROM DropboxFile WHERE status = 2");
    };
    hub.addObserver(alertLog, "new_alert");
  }
  void TearDown() override {
    provider.reset();
    if (keychain) keychain->deleteKeychainItems();
  }

  // The embedding model, made once per test that indexes.
  std::shared_ptr<LLModelHandler> embedder() {
    if (!embedder_) embedder_ = freshEmbedder();
    return embedder_;
  }
  // A handler of its own over the fixture's stores, as a restarted application makes.
  std::shared_ptr<LLModelHandler> freshEmbedder() {
    SharedLLMContext::Options models;
    models.embeddingConfig = quillfern::test::tinyEmbeddingConfig();
    models.chatConfig.modelPath.reset();
    models.log = [](LogLevel, std::string_view) {};
    models.hub = &hub;
    return std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false, vectors,
                                            &hub);
  }

  DropboxConfiguration configuration() {
    DropboxConfiguration c;
    c.appKey = "abcdefghijklmno";
    c.authHost = dropbox.baseURL();
    c.apiHost = dropbox.baseURL();
    c.contentHost = dropbox.baseURL();
    c.signInTimeout = std::chrono::seconds(30);
    return c;
  }

  DropboxProvider::Options options(Keychain* chain = nullptr) {
    DropboxProvider::Options o;
    o.environment = providerEnvironment();
    o.registry = &registry;
    o.analytics = &analytics;
    o.keychain = chain ? chain : keychain.get();
    o.configuration = configuration();
    o.contentKey = ContentKey::none();
    o.requestTimeout = requestTimeout;
    o.session = session;
    o.parseInProcess = true;
    o.openBrowser = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return true;
    };
    o.toMain = [this](MainTask task) {
      std::lock_guard lock(mutex);
      mainTasks.push_back(std::move(task));
      changed.notify_all();
    };
    return o;
  }

  DropboxProvider& makeProvider(Keychain* chain = nullptr) {
    provider = std::make_shared<DropboxProvider>(store, embedder(), options(chain));
    return *provider;
  }

  // A linked Dropbox account signed in as the fake's user.
  void linkAccount(const char* id = kAccount, const std::string& name = "ann@example.com") {
    Service service;
    service.id = *Uuid::parse(id);
    service.serviceDisplayName = name;
    service.serviceCode = 2;
    service.configuredSources = {0};
    registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    keychain->saveToken(std::string_view(dropbox.userID), id);
    DropboxTokens{dropbox.accessToken, dropbox.refreshToken}.save(*keychain, dropbox.userID);
  }

  std::optional<Service> account(const char* id = kAccount) {
    return registry.findService(*Uuid::parse(id));
  }

  // One crawler cycle later: the account is due again.
  void crawlAgain() {
    clock->advance(3600);
    provider->crawl();
  }

  std::int64_t count(const std::string& sql, const SqlValues& values = {}) {
    std::int64_t n = -1;
    store->queryRows(sql, values, [&](const Statement& r) {
      n = r.int64(0);
      return false;
    });
    return n;
  }
  std::optional<std::int32_t> status(const std::string& id, const char* acct = kAccount) {
    auto row = store->getDropboxFile(acct, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  std::int64_t pieces(const std::string& id) {
    return count("SELECT count(*) FROM Indexing WHERE metadata_id = ?", {id});
  }
  std::string tokenText(const std::string& account) {
    auto bytes = keychain->loadToken(account);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }

  // Runs the queued main tasks until `done` holds (at most 30 s).
  bool runMainUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mutex);
    while (!done()) {
      if (!mainTasks.empty()) {
        auto task = std::move(mainTasks.front());
        mainTasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
    return true;
  }

  quillfern::test::IcuDefaults icu{"en_US", "America/Los_Angeles"};
  ScopedClock scopedClock{clock};
  FakeDropbox dropbox;
  std::unique_ptr<Keychain> keychain;
  std::shared_ptr<AlertLog> alertLog = std::make_shared<AlertLog>();
  // Long beside a loaded machine; no test waits it out.
  std::chrono::milliseconds requestTimeout{60'000};
  std::shared_ptr<URLSessionProtocol> session;  // null: the process-wide session
  std::shared_ptr<DropboxProvider> provider;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MainTask> mainTasks;
  std::vector<std::string> opened;

 private:
  std::shared_ptr<LLModelHandler> embedder_;
};

}  // namespace quillfern::dropbox::test
