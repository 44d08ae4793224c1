// The surroundings of a Google crawl test: the hub fixture's real settings, registry, database
// and vector store, a tiny real embedding model, a keyring of the test's own, the imitation
// Google on 127.0.0.1, the manual clock installed for the crawl window, and ICU pinned to a
// zone west of UTC and an English locale.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "connectors/google/GoogleProvider.h"
#include "platform/LibsecretStore.h"
#include "runtime/SealedText.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/google/FakeGoogle.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/sync/HubFixture.h"

namespace quillfern::google::test {

inline constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
inline constexpr const char* kRefreshToken = "1//stored-refresh";

// Every alert posted, in order.
class AlertLog : public QuillfernObserver {
 public:
  void handleEvent(const std::string&, const std::any& payload) override {
    if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) {
      std::lock_guard lock(mutex_);
      alerts_.push_back(*alert);
    }
  }
  std::vector<std::string> texts(AlertType type) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : alerts_)
      if (a.type == type) out.push_back(a.alertText);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AlertDefinition> alerts_;
};

class GoogleCrawlFixture : public quillfern::test::HubFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    std::random_device rd;
    keychain = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings,
        "QuillfernGoogleCrawlTest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    hub.addObserver(alertLog, "new_alert");

    SharedLLMContext::Options models;
    models.embeddingConfig = quillfern::test::tinyEmbeddingConfig();
    models.chatConfig.modelPath.reset();
    models.log = [](LogLevel, std::string_view) {};
    models.hub = &hub;
    embedder = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false,
                                                vectors, &hub);
    ASSERT_NE(embedder->embContext(), nullptr);
  }
  void TearDown() override {
    provider.reset();
    if (keychain) keychain->deleteKeychainItems();
  }

  GoogleConfiguration configuration() {
    GoogleConfiguration c;
    c.clientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345";
    c.clientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
    c.authEndpoint = google.baseURL();
    c.apiHost = google.baseURL();
    c.docsHost = google.baseURL();
    c.sheetsHost = google.baseURL();
    c.slidesHost = google.baseURL();
    return c;
  }

  GoogleProvider& makeProvider(std::optional<ContentKey> key = ContentKey::none()) {
    GoogleProvider::Options options;
    options.environment = providerEnvironment();
    options.registry = &registry;
    options.analytics = &analytics;
    options.keychain = keychain.get();
    options.configuration = configuration();
    options.contentKey = std::move(key);
    options.requestTimeout = requestTimeout;
    options.session = session;
    options.parseInProcess = true;
    provider = std::make_shared<GoogleProvider>(store, embedder, std::move(options));
    return *provider;
  }

  // A linked Google account with a stored refresh token.
  void linkAccount(std::vector<std::int64_t> sources, const char* id = kAccount,
                   const std::string& name = "ann@example.com",
                   const std::string& refreshToken = kRefreshToken) {
    Service service;
    service.id = *Uuid::parse(id);
    service.serviceDisplayName = name;
    service.serviceCode = 1;
    service.configuredSources = std::move(sources);
    registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    keychain->saveToken(std::string_view(refreshToken), id);
  }

  std::optional<Service> account(const char* id = kAccount) {
    return registry.findService(*Uuid::parse(id));
  }

  // One crawler cycle later: every source is due again.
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
  std::optional<std::int32_t> mailStatus(const std::string& id, const char* acct = kAccount) {
    auto row = store->getGoogleMail(acct, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  // The opened texts of an item's Indexing rows, by ascending id.
  std::vector<std::pair<std::int64_t, std::string>> pieces(const std::string& id,
                                                           const ContentKey& key = {}) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    store->queryRows("SELECT id, content FROM Indexing WHERE metadata_id = ? ORDER BY id", {id},
                     [&](const Statement& r) {
                       out.emplace_back(r.int64(0), openText(r.text(1), key));
                       return true;
                     });
    return out;
  }
  std::int64_t chunkKeywordRows(const std::string& id) {
    return count("SELECT count(*) FROM ChunkKeywords WHERE metadata_id = ?", {id});
  }

  quillfern::test::IcuDefaults icu{"en_US", "America/Los_Angeles"};
  ScopedClock scopedClock{clock};
  FakeGoogle google;
  std::unique_ptr<Keychain> keychain;
  std::shared_ptr<AlertLog> alertLog = std::make_shared<AlertLog>();
  std::shared_ptr<LLModelHandler> embedder;
  // Long enough for a loaded sanitizer run; the time-out cases set their own, short one.
  std::chrono::milliseconds requestTimeout{10000};
  // Null: the process-wide session; the stall cases set one with a short stall limit.
  std::shared_ptr<URLSessionProtocol> session;
  std::shared_ptr<GoogleProvider> provider;
};

}  // namespace quillfern::google::test
