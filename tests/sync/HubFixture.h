// The surroundings of the account hub, the crawler loop and the local-folders connector in one
// place: a real settings file, registry, database, keyword indexer and vector store in a
// temporary folder, a hub of events of their own, a manual clock and an analytics sink that
// keeps what was sent. Also a provider that only records what it was asked, for the hub's and
// the loop's routing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/NetworkMonitor.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AccountAdditionHelper.h"
#include "sync/AlertRaiser.h"
#include "sync/AuthHandler.h"
#include "sync/CrawlerLoop.h"
#include "sync/FolderPicker.h"
#include "sync/LocalProvider.h"
#include "sync/ProviderBase.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::test {

inline constexpr double kHubStart = 1'800'000'000.0;

// What each recording provider was asked, in call order across providers ("Local:crawl").
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingProvider : public ProviderBase {
 public:
  RecordingProvider(std::string name, CallLog& log, Environment env)
      : ProviderBase(name, std::move(env)), log_(log) {}

  void addAccount(const Uuid& id, const std::vector<std::int64_t>&) override {
    log_.add(providerName() + ":add:" + id.toString());
  }
  void removeAccount(const Uuid& id) override {
    removeWhilePaused([&] { log_.add(providerName() + ":removeAccount:" + id.toString()); });
  }
  void removeSource(const Uuid& id, std::int64_t source) override {
    removeWhilePaused([&] {
      log_.add(providerName() + ":removeSource:" + id.toString() + ":" + std::to_string(source));
    });
  }
  void pauseCrawling() override {
    log_.add(providerName() + ":pause");
    ProviderBase::pauseCrawling();
  }
  void resumeCrawling() override {
    log_.add(providerName() + ":resume");
    ProviderBase::resumeCrawling();
  }
  void completeAuthorization(const std::string& url, AuthorizationCompletion done) override {
    log_.add(providerName() + ":complete:" + url);
    if (onComplete) onComplete(url, std::move(done));
  }

  std::function<void(const std::string&, AuthorizationCompletion)> onComplete;

 protected:
  void crawlPass() override { log_.add(providerName() + ":crawl"); }

 private:
  CallLog& log_;
};

// A chooser that answers at once with what the test set.
class ScriptedPicker : public FolderPicker {
 public:
  void chooseFolders(const FolderPickerRequest& request, Completion done) override {
    requests.push_back(request);
    done(answer);
  }
  std::optional<std::vector<std::filesystem::path>> answer;
  std::vector<FolderPickerRequest> requests;
};

// A network path that never reports a change, so the crawler loop keeps the network
// "available".
class SilentNetworkPath : public NetworkMonitor::PathSource {
 public:
  void start(std::function<void(bool)>) override {}
};

class HubFixture : public ::testing::Test {
 protected:
  HubFixture() {
    auto opened = SqlStore::open(dir / "quillfern.db");
    if (!opened) throw std::runtime_error("could not open the test store");
    store = *opened;
    indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
    SharedLLMContext::Options models;
    models.embeddingConfig.modelPath.reset();  // local files are indexed by keywords only
    models.chatConfig.modelPath.reset();
    models.log = [](LogLevel, std::string_view) {};
    models.hub = &hub;
    vectors = std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db");
    llm = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false, vectors,
                                           &hub);
  }

  ProviderBase::Environment providerEnvironment() {
    return ProviderBase::Environment{&hub, &raiser, clock, settings};
  }

  LocalProvider::Options localOptions(std::shared_ptr<FolderPicker> picker = nullptr) {
    LocalProvider::Options options;
    options.environment = providerEnvironment();
    options.registry = &registry;
    options.analytics = &analytics;
    options.picker = std::move(picker);
    options.contentKey = ContentKey::none();
    options.parseThreads = 2;
    options.parseInProcess = true;
    options.home = dir.path();
    return options;
  }

  // What the account hub is made with here: the fixture's hub, registry, analytics and clock.
  AuthHandler::Environment hubEnvironment(ContentKey key = ContentKey::none()) {
    AuthHandler::Environment env;
    env.hub = &hub;
    env.registry = &registry;
    env.analytics = &analytics;
    env.clock = clock;
    env.contentKey = std::move(key);
    return env;
  }
  // What the crawler loop is made with here; its network path is the caller's.
  CrawlerLoop::Options loopOptions() {
    CrawlerLoop::Options options;
    options.hub = &hub;
    options.registry = &registry;
    options.analytics = &analytics;
    options.clock = clock;
    options.settings = settings;
    return options;
  }

  // Lets the loop's next cycle run: its 30 seconds pass on the clock, not in real time.
  // Counted once the loop waits, so that a cycle an earlier advance woke is not taken for it.
  void nextLoopCycle(CrawlerLoop& loop) {
    ASSERT_TRUE(eventually([&] { return clock->waiters() > 0; }));
    const auto done = loop.cycles();
    clock->advance(CrawlerLoop::kCycleSeconds);
    loop.waitForCycles(done + 1);
  }

  // The user adds these folders through the account window's picker; the hub's answer comes
  // on the main queue.
  void grantFolders(const std::shared_ptr<AuthHandler>& auth, ScriptedPicker& picker,
                    std::vector<std::filesystem::path> folders) {
    picker.answer = std::move(folders);
    std::optional<QuillfernAuthRequestResponse> outcome;
    auto helper = AccountAdditionHelper::create(
        auth, [&](const QuillfernAuthRequestResponse& r) { outcome = r; },
        AccountAdditionHelper::Environment{&hub, &registry, &analytics});
    helper->addAccount(0, {});
    ASSERT_TRUE(drainMainQueueUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->authStatus);
  }

  // The remote log lines sent so far.
  std::vector<std::string> logLines() {
    std::lock_guard lock(sentMutex);
    std::vector<std::string> lines;
    for (const auto& event : sent) {
      auto it = event.properties.find("message");
      if (it == event.properties.end()) continue;
      if (auto* text = std::get_if<std::string>(&it->second))
        lines.push_back(event.name + ":" + *text);
    }
    return lines;
  }
  std::vector<std::string> eventsNamed(const std::string& name) {
    std::lock_guard lock(sentMutex);
    std::vector<std::string> texts;
    for (const auto& event : sent) {
      if (event.name != name) continue;
      std::string text;
      for (const auto& [key, value] : event.properties) {
        if (auto* piece = std::get_if<std::string>(&value)) text += *piece;
      }
      texts.push_back(text);
    }
    return texts;
  }

  // A linked local-folders account with these folders.
  void linkLocal(const std::vector<std::string>& folders) {
    Service service;
    service.id = *Uuid::parse(std::string(kLocalAccountId));
    service.serviceDisplayName = "Local";
    service.serviceCode = 0;
    service.userConfiguredSources = folders;
    registry.editServices(
        [&](std::vector<Service>& list) { list = mergeService(list, service, true); });
  }

  TempDir dir;
  QuillfernNotificationCenter hub;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kHubStart);
  UserData settings{dir / "settings.json"};
  std::mutex sentMutex;
  std::vector<AnalyticsEvent> sent;
  Analytics analytics{settings, clock, [this](AnalyticsEvent e) {
                        std::lock_guard lock(sentMutex);
                        sent.push_back(std::move(e));
                      }};
  ServiceRegistry registry{settings, hub, analytics};
  AlertRaiser raiser{settings, hub, clock};
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<KeywordIndexer> indexer;
  std::shared_ptr<EmbeddingsStore> vectors;
  std::shared_ptr<LLModelHandler> llm;
};

}  // namespace quillfern::test
