#include "app/AppServices.h"

#include <unistd.h>

#include <atomic>
#include <set>
#include <string>

#include "app/AppLog.h"
#include "app/KeywordIndexUpgrade.h"
#include "app/VectorIndexRecovery.h"
#include "connectors/box/BoxWiring.h"
#include "connectors/dropbox/DropboxWiring.h"
#include "connectors/google/GoogleWiring.h"
#include "connectors/microsoft/MicrosoftWiring.h"
#include "connectors/slack/SlackWiring.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "inference/LocalModelDownloader.h"
#include "inference/SharedLLMContext.h"
#include "inference/StoreHealthCheck.h"
#include "parsers/ParserWorker.h"
#include "platform/PrivateFolders.h"
#include "platform/XdgFolders.h"
#include "runtime/AutoUpdater.h"
#include "runtime/Keychain.h"
#include "search/ConversationHistoryManager.h"
#include "search/LLModelQuestionModels.h"
#include "search/RealtimeQueryManager.h"
#include "search/SearchManager.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "storage/StoreDamage.h"
#include "storage/StoreUtils.h"
#include "sync/AlertManager.h"
#include "sync/AlertRaiser.h"
#include "sync/AuthHandler.h"
#include "sync/CrawlerLoop.h"
#include "sync/FolderPicker.h"

namespace quillfern {
namespace {

// The origin of the alerts about the stores themselves, which belong to no account.
constexpr std::string_view kStoreAlertOrigin = "Quillfern";

// An alert about the stores, to the sink the locations gave or the shared alert road.
void alertAboutStores(const std::function<void(std::string_view)>& sink, std::string_view text) {
  if (sink) {
    sink(text);
  } else {
    raiseServiceAlert(kStoreAlertOrigin, text, AlertType::readFailure, AlertUrgency::medium, 0);
  }
}

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

void openStores(AppServices& services, const StoreLocations& locations) {
  Analytics& analytics = locations.analytics ? *locations.analytics : Analytics::shared();

  // A file SQLite cannot read at all is kept for the user, beside a new one: what it held
  // comes back from the services at the next crawls; so does what a damaged table held, made
  // again in the file itself. Tables of an earlier layout, and the keyword rows of an earlier
  // schema, are brought forward in the background, after the start.
  constexpr auto earlier = SqlStore::EarlierLayout::LeftForLater;
  services.storeAlert = locations.storeAlert;
  const auto folder = platform::cacheFolder();
  const auto path = !locations.mainDatabase.empty() ? locations.mainDatabase
                    : folder ? *folder / SqlStore::DB_FILE_NAME
                             : std::filesystem::path();
  auto store = path.empty() ? SqlStore::openMain(earlier)
                            : openReplacingDamaged(path, &services.mainDatabaseDamage, earlier);
  const auto& damage = services.mainDatabaseDamage;
  if (!damage.movedAside.empty()) {
    appLog("the main database could not be read; moved to " + damage.movedAside.string() +
           " and a new one made");
  } else if (!damage.rebuilt.empty()) {
    appLog(
        "the main database had damaged tables; made again, empty, every item marked for a "
        "new fetch: " +
        listed(damage.rebuilt));
  }
  if (store) {
    services.sqlStore = *store;
  } else {
    // Start-up goes on: every query then finds no connection and reports so, and the user is
    // told at every start (raiseStoreAlerts).
    services.mainDatabaseError = store.error();
    appLog("the main database could not be opened (" + std::string(describe(store.error())) +
           "); running without it");
    analytics.logDebugMessage(LogLevel::error, "The main database could not be opened");
    services.sqlStore = SqlStore::disconnected();
  }

  SharedLLMContext::Options modelOptions;
  modelOptions.log = locations.modelLog;
  if (locations.embeddingModel)
    modelOptions.embeddingConfig.modelPath = locations.embeddingModel->string();
  services.sharedModelContext = SharedLLMContext::make(std::move(modelOptions));
  services.contentKey = locations.contentKey ? *locations.contentKey : encryptionKey();
  services.keywordIndexer =
      std::make_shared<KeywordIndexer>(services.sqlStore, services.contentKey);

  services.vectorIndexRecovered =
      recoverVectorIndex(locations.settings, *services.sqlStore, analytics);
  // The vectors of a main database moved aside, or of its pieces made again, belong to pieces
  // that no longer exist.
  services.modelHandler = std::make_shared<LLModelHandler>(
      services.keywordIndexer, services.sharedModelContext,
      services.vectorIndexRecovered || damage.piecesLost(), locations.vectors);

  if (const auto vectors = services.modelHandler->embeddingsStore();
      vectors && !vectors->movedAside().empty()) {
    services.vectorsMovedAside = vectors->movedAside();
    appLog("the vector file could not be read; moved to " + services.vectorsMovedAside.string() +
           " and a new one made");
    // Every item is fetched again, its vectors with it.
    for (const auto table : StoreUtils::allTables) services.sqlStore->flagRecrawl(table, "");
  }

  std::weak_ptr<LLModelHandler> handler = services.modelHandler;
  services.releaseManager = std::make_shared<ReleaseManager>(
      services.sqlStore,
      [handler] {
        if (auto h = handler.lock()) h->resetEmbeddings();
      },
      locations.settings);
  services.upgrade = services.releaseManager->performUpgradeTasks();
  // A statement that could not be applied is not tried again (the build has advanced), so
  // whoever looks into a damaged database later needs to know which one it was.
  for (const auto& failure : services.upgrade.migrationFailures) {
    analytics.logDebugMessage(LogLevel::error,
                              "Migration of build " + std::to_string(failure.build) +
                                  " failed: " + failure.statement + ": " + failure.message);
  }
}

void startKeywordIndexUpgrade(AppServices& services, const UserData& settings) {
  KeywordIndexUpgrade::Options options;
  options.settings = settings;
  services.keywordIndexUpgrade =
      std::make_unique<KeywordIndexUpgrade>(services.sqlStore, std::move(options));
}

AppServices::AppServices() = default;
AppServices::~AppServices() = default;
AppServices::AppServices(AppServices&&) noexcept = default;
AppServices& AppServices::operator=(AppServices&&) noexcept = default;

std::unique_ptr<AppServices> startServices(const ServiceEnvironment& environment) {
  auto services = std::make_unique<AppServices>();
  // Before the stores open: what they make then inherits the narrowed modes.
  for (const auto& [path, error] : platform::narrowOwnFolders())
    appLog("could not make " + path.string() + " private: " + error.message());
  setUpEncryptionKey();
  openStores(*services, StoreLocations{});

  services->alertManager = &AlertManager::shared();
  startKeywordIndexUpgrade(*services, UserData());
  services->autoUpdater = std::make_shared<AutoUpdater>();
  services->actionHandler =
      std::make_shared<ActionHandler>(services->sqlStore, services->modelHandler);
  services->conversationHistoryManager =
      std::make_shared<ConversationHistoryManager>(services->sqlStore);

  LocalProvider::Options local;
  local.picker = environment.folderPicker;
  google::GoogleProvider::Options googleOptions;
  googleOptions.openBrowser = environment.openBrowser;
  AuthHandler::Environment hubEnvironment;
  // A file parsed without its program would be stored as unreadable for good: without the
  // program, nothing is fetched at all.
  hubEnvironment.parserProgramPresent = [] {
    return ::access(ParserWorker::installedProgram().c_str(), X_OK) == 0;
  };
  microsoft::MsalProviderOptions microsoftOptions;
  microsoftOptions.openSignInWindow = environment.openSignInWindow;
  microsoft::addMicrosoftProviders(services->sqlStore, services->modelHandler, hubEnvironment,
                                   std::move(microsoftOptions));
  slack::SlackProvider::Options slackOptions;
  slackOptions.openSignInWindow = environment.openSignInWindow;
  auto slackProvider = slack::addSlackProvider(services->sqlStore, services->modelHandler,
                                               hubEnvironment, std::move(slackOptions));
  dropbox::DropboxProvider::Options dropboxOptions;
  dropboxOptions.openBrowser = environment.openBrowser;
  auto dropboxProvider = dropbox::addDropboxProvider(services->sqlStore, services->modelHandler,
                                                     hubEnvironment, std::move(dropboxOptions));
  box::BoxProvider::Options boxOptions;
  boxOptions.openSignInWindow = environment.openSignInWindow;
  auto boxProvider = box::addBoxProvider(services->sqlStore, services->modelHandler, hubEnvironment,
                                         std::move(boxOptions));
  services->authHandler = google::makeHubWithGoogle(services->sqlStore, services->modelHandler,
                                                    std::move(hubEnvironment), std::move(local),
                                                    std::move(googleOptions))
                              .hub;
  slack::attachSlack(*services->authHandler, *slackProvider);
  dropboxProvider->attach(services->authHandler);
  box::attachBoxProvider(boxProvider, services->authHandler);
  std::weak_ptr<AuthHandler> hub = services->authHandler;
  services->handleAuthRedirect = [hub](const std::string& url, const std::string& provider) {
    if (auto h = hub.lock()) h->handleAuthRedirect(url, provider);
  };

  services->searchManager =
      std::make_shared<SearchManager>(services->sqlStore, services->modelHandler);
  RealtimeQueryManager::Config attachments;
  attachments.sqlStore = services->sqlStore;
  attachments.sharedModelContext = services->sharedModelContext;
  attachments.questionModels = [](std::shared_ptr<LLModelHandler> handler) {
    return LLModelQuestionModels::over(std::move(handler));
  };
  services->realtimeQueryManager = std::make_shared<RealtimeQueryManager>(std::move(attachments));
  std::weak_ptr<RealtimeQueryManager> realtime = services->realtimeQueryManager;
  services->purgeConversationStorage = [realtime](const std::vector<std::string>& ids) {
    // The posters send the empty list: every conversation that left the history.
    if (auto r = realtime.lock()) {
      r->purgeConversationStorage(ids.empty() ? std::nullopt : std::optional(ids));
    }
  };
  services->localModelDownloader = &LocalModelDownloader::shared();
  return services;
}

void AppServices::submitFiles(std::vector<std::string> fileURLs) {
  ++realTimeRequestState;
  if (realtimeQueryManager) {
    realtimeQueryManager->submitFiles(std::move(fileURLs));
    return;
  }
  submittedFileURLs.push_back(std::move(fileURLs));
}

void AppServices::raiseStoreAlerts() {
  if (storeAlertsRaised) return;
  storeAlertsRaised = true;
  if (mainDatabaseError) {
    alertAboutStores(storeAlert, kStoreUnavailableText);
  } else if (mainDatabaseDamage.any() || !vectorsMovedAside.empty()) {
    alertAboutStores(storeAlert, StoreHealthCheck::kRebuiltText);
  }
}

void AppServices::startStoreCheck(std::chrono::milliseconds firstCheckAfter) {
  if (storeCheck) return;
  StoreHealthCheck::Options check;
  check.firstCheckAfter = firstCheckAfter;
  check.store = sqlStore;
  check.vectors = modelHandler ? modelHandler->embeddingsStore() : nullptr;
  if (modelHandler) {
    std::weak_ptr<LLModelHandler> handler = modelHandler;
    check.embedPieces = [handler](std::span<const std::string> texts) {
      auto h = handler.lock();
      return h ? h->embedAsPieces(texts) : std::nullopt;
    };
  }
  check.contentKey = contentKey;
  check.rebuilt = [sink = storeAlert](const std::string& line) {
    appLog(line);
    alertAboutStores(sink, StoreHealthCheck::kRebuiltText);
  };
  // Every read of a damaged history reports it again: the user hears of it once a start.
  check.unrepaired = [sink = storeAlert,
                      told = std::make_shared<std::atomic<bool>>(false)](const std::string& line) {
    appLog(line);
    if (!told->exchange(true)) alertAboutStores(sink, kHistoryDamagedText);
  };
  check.tidied = [](const std::string& line) { appLog(line); };
  check.cutShort = [](const std::string& line) { appLog(line); };
  // No crawl runs yet: every piece handed out so far is written or given up.
  if (modelHandler) check.settledPieces = modelHandler->currentKey();
  storeCheck = std::make_unique<StoreHealthCheck>(std::move(check));
  storeCheck->start();
}

void AppServices::startBackgroundWork() {
  raiseStoreAlerts();
  // Without the account hub (a shell without services, as in tests) there is nothing to crawl.
  if (crawlerLoop || !authHandler) return;
  startStoreCheck();
  std::shared_ptr<AlertManager> alerts =
      alertManager != nullptr ? alertManager->shared_from_this() : nullptr;
  crawlerLoop = std::make_unique<CrawlerLoop>(authHandler, std::move(alerts), modelHandler,
                                              CrawlerLoop::Options{});
  crawlerLoop->start();
}

void AppServices::shutDown() {
  // Indexing stops at its next check and the providers at theirs (a request under way is
  // abandoned), so the loop's pass under way ends within moments.
  if (modelHandler) modelHandler->shutdownInProgress = true;
  if (authHandler) authHandler->shutDown();
  // A parse may run for minutes: its worker is killed, and the file, not blamed for it, is read
  // again at the next start.
  ParserWorker::abandonAll();
  storeCheck.reset();
  if (crawlerLoop) {
    crawlerLoop.reset();  // waits for its thread
    appLog("crawler loop stopped");
  }
  // Waits for attached files still being indexed and questions still running.
  realtimeQueryManager.reset();
  // Ends after the table under way; the next start builds the rest.
  keywordIndexUpgrade.reset();
}

}  // namespace quillfern
