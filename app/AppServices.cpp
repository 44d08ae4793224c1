#include "app/AppServices.h"

#include <string>

#include "app/AppLog.h"
#include "app/VectorIndexRecovery.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "inference/SharedLLMContext.h"
#include "runtime/AutoUpdater.h"
#include "runtime/Keychain.h"
#include "search/ConversationHistoryManager.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertManager.h"

namespace quillfern {

void openStores(AppServices& services, const StoreLocations& locations) {
  Analytics& analytics = locations.analytics ? *locations.analytics : Analytics::shared();

  auto store = locations.mainDatabase.empty() ? SqlStore::openMain()
                                              : SqlStore::open(locations.mainDatabase);
  if (store) {
    services.sqlStore = *store;
  } else {
    // Start-up goes on: every query then finds no connection and reports so.
    appLog("the main database could not be opened; running without it");
    analytics.logDebugMessage(LogLevel::error, "The main database could not be opened");
    services.sqlStore = SqlStore::disconnected();
  }

  SharedLLMContext::Options modelOptions;
  modelOptions.log = locations.modelLog;
  services.sharedModelContext = SharedLLMContext::make(std::move(modelOptions));
  services.keywordIndexer = std::make_shared<KeywordIndexer>(services.sqlStore);

  services.vectorIndexRecovered =
      recoverVectorIndex(locations.settings, *services.sqlStore, analytics);
  services.modelHandler =
      std::make_shared<LLModelHandler>(services.keywordIndexer, services.sharedModelContext,
                                       services.vectorIndexRecovered, locations.vectors);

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

std::unique_ptr<AppServices> startServices() {
  auto services = std::make_unique<AppServices>();
  setUpEncryptionKey();
  openStores(*services, StoreLocations{});

  services->alertManager = &AlertManager::shared();
  services->autoUpdater = std::make_shared<AutoUpdater>();
  services->actionHandler =
      std::make_shared<ActionHandler>(services->sqlStore, services->modelHandler);
  services->conversationHistoryManager =
      std::make_shared<ConversationHistoryManager>(services->sqlStore);
  return services;
}

void AppServices::shutDown() {
  if (modelHandler) modelHandler->shutdownInProgress = true;
}

}  // namespace quillfern
