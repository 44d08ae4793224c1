// The long-lived services of the application, made once at start-up in a fixed order and kept
// until the process ends. `openStores` is the part that touches the stores on disk (the main
// database, the models, the vector index recovery and the upgrade tasks); it runs only once
// the single-instance lock is held, since the upgrade may rebuild both databases and assumes
// nobody else has them open. `startServices` runs the whole sequence.
//
// This is the one place where the services of the subsystems are wired together: a subsystem
// that lands (the account hub, the crawler loop, the attached-files pipeline, the model
// download) gets its field and its line here, and the shell reaches it through these fields.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/ReleaseManager.h"
#include "app/ActionHandler.h"
#include "runtime/Analytics.h"
#include "runtime/ContentKey.h"
#include "runtime/UserData.h"
#include "storage/StoreDamage.h"
#include "storage/StoreError.h"
#include "sync/SignInWindow.h"

namespace quillfern {

class AlertManager;
class AuthHandler;
class AutoUpdater;
class CrawlerLoop;
class FolderPicker;
class KeywordIndexUpgrade;
class ConversationHistoryManager;
class EmbeddingsStore;
class KeywordIndexer;
class LLModelHandler;
class LocalModelDownloader;
class RealtimeQueryManager;
class SearchManager;
class SharedLLMContext;
class SqlStore;
class StoreHealthCheck;

// Where the stores are; the defaults are the application's own files.
struct StoreLocations {
  UserData settings;                         // the standard settings
  std::filesystem::path mainDatabase;        // empty: quillfern.db in the cache folder
  std::shared_ptr<EmbeddingsStore> vectors;  // null: the main vector store
  Analytics* analytics = nullptr;            // null: the shared remote log
  std::function<void(LogLevel, std::string_view)> modelLog;  // empty: the remote log
  std::optional<ContentKey> contentKey;                      // absent: the keychain's
  // The alerts about the stores themselves, by their text; empty: the shared alert road.
  std::function<void(std::string_view text)> storeAlert;
  std::optional<std::filesystem::path> embeddingModel;  // absent: the application's own file
};

struct AppServices {
  std::shared_ptr<SqlStore> sqlStore;
  std::shared_ptr<SharedLLMContext> sharedModelContext;
  std::shared_ptr<KeywordIndexer> keywordIndexer;
  bool vectorIndexRecovered = false;  // "quillfern_usearch_safe" was 1: vectors re-created
  std::shared_ptr<LLModelHandler> modelHandler;
  std::shared_ptr<ReleaseManager> releaseManager;
  UpgradeReport upgrade;
  // The keyword tables of an earlier build's layout, built again in the background.
  std::unique_ptr<KeywordIndexUpgrade> keywordIndexUpgrade;

  AlertManager* alertManager = nullptr;  // the shared table
  std::shared_ptr<AutoUpdater> autoUpdater;
  std::shared_ptr<ActionHandler> actionHandler;
  std::shared_ptr<ConversationHistoryManager> conversationHistoryManager;
  std::shared_ptr<AuthHandler> authHandler;
  std::shared_ptr<SearchManager> searchManager;
  std::shared_ptr<RealtimeQueryManager> realtimeQueryManager;
  LocalModelDownloader* localModelDownloader = nullptr;  // the shared one, with its loop

  // Background work, started once launching has finished (startBackgroundWork).
  std::unique_ptr<CrawlerLoop> crawlerLoop;
  std::unique_ptr<StoreHealthCheck> storeCheck;  // damage noticed and rebuilt
  // What a main database too damaged to open was given: moved aside, or tables made again.
  DamageAtOpen mainDatabaseDamage;
  // Where a vector file SQLite could not read at all was moved; empty: nothing moved.
  std::filesystem::path vectorsMovedAside;
  // Why no main database could be had at all; absent when one is open.
  std::optional<StoreError> mainDatabaseError;
  // What the pieces' texts are sealed with, for the check that compares vectors with them.
  ContentKey contentKey;
  // Where the alerts about the stores go (StoreLocations::storeAlert).
  std::function<void(std::string_view text)> storeAlert;
  bool storeAlertsRaised = false;
  // Told once a start when the conversation history is damaged (it exists nowhere else, so it
  // is never made again).
  static constexpr std::string_view kHistoryDamagedText =
      "Part of the conversation history is damaged and cannot be read; the rest is kept";
  // Told when no main database can be had, at every start.
  static constexpr std::string_view kStoreUnavailableText =
      "The search index could not be opened: nothing can be searched or indexed. Quillfern "
      "tries again at its next start";

  // Sign-in redirects (URL, provider name) for the account hub; empty until it is wired.
  std::function<void(const std::string& url, const std::string& provider)> handleAuthRedirect;
  // Deletes the attachment stores of these conversations (empty: of every conversation no
  // longer in the history); empty until the attached-files pipeline is wired.
  std::function<void(const std::vector<std::string>&)> purgeConversationStorage;

  // Files handed to the application, one batch per hand-over: to the attached-files
  // pipeline, whose batches the assistant window takes. Without it (a shell without
  // services) they wait here.
  void submitFiles(std::vector<std::string> fileURLs);
  std::vector<std::vector<std::string>> submittedFileURLs;
  std::int64_t realTimeRequestState = 0;  // changes once per batch

  AppServices();
  ~AppServices();
  AppServices(AppServices&&) noexcept;
  AppServices& operator=(AppServices&&) noexcept;

  // The crawler loop and the check of the stores, on threads of their own, after the alerts
  // about the stores' state at the open.
  void startBackgroundWork();
  // Once the alert table listens: tells the user that the main database was replaced or
  // rebuilt, or that none could be had (at every start until one can).
  void raiseStoreAlerts();
  // The background check of both stores, its repairs told to the log and the alert road; its
  // first look after `firstCheckAfter`, so that the window comes first.
  void startStoreCheck(std::chrono::milliseconds firstCheckAfter = std::chrono::seconds(10));
  // Called once on termination, before the services go: ends the crawler loop (waiting for
  // its thread) and tells the inference handler to stop at its next check.
  void shutDown();
};

// What the application hands the services from its user interface.
struct ServiceEnvironment {
  std::shared_ptr<FolderPicker> folderPicker;  // null: no folder can be granted
  // Opens the Google sign-in page in the user's browser; empty: Google cannot be linked.
  std::function<bool(const std::string&)> openBrowser;
  // Opens the sign-in web view (Microsoft, Teams, Slack); empty: those cannot be linked.
  SignInWindowOpener openSignInWindow;
};

// Steps 4 to 9 of the start-up: the main database (a store without a connection when it
// cannot be opened; keyword tables of an earlier build's layout left as they are), the
// shared models, the keyword index, the vector index recovery, the inference handler
// (resetting the vectors when the recovery asks for it) and the upgrade tasks, whose reset of
// the vectors goes to that handler.
void openStores(AppServices& services, const StoreLocations& locations);

// Builds the keyword tables of an earlier build's layout again on a thread of its own (see
// KeywordIndexUpgrade), once the alert table listens for its alert.
void startKeywordIndexUpgrade(AppServices& services, const UserData& settings);

// The whole start-up: the content key, `openStores` over the standard locations, then the
// services that need them.
std::unique_ptr<AppServices> startServices(const ServiceEnvironment& environment);

}  // namespace quillfern
