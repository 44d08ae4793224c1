// The one place where the rest of the system meets the providers. It holds every provider
// through ProviderApi, starts an account's sign-in with the right one and waits for the answer
// in the way that service gives it, hands the outcome to whoever asked, and turns failures into
// messages a user can read. It passes the crawler loop's requests (crawl, pause, resume,
// unlink an account or a source) to the providers that serve linked accounts, and after each
// crawl rebuilds the list of recently modified files.
//
// What the application shell and the sign-in window use:
// - `handleAuthRedirect(url, provider)` for an opened sign-in address of that provider;
// - `handleSDKAuthorization(token, provider)` when a service's client library signed in;
// - `webviewRedirectPrefixes()`: the addresses the sign-in window must catch, one per
//   provider that signs in there (none until such a provider exists); a caught address is
//   posted as "auth_webview_redirect" and routed back here by provider;
// - `localProvider()` for the folder chooser's owner.
//
// Waits: at most one is armed per service code; arming again replaces it. An outcome is handed
// to the completion of the latest `authorizeAccount`; once that addition has succeeded, a
// failure arriving later for it is dropped rather than shown over the success.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/QuillfernAuthRequestResponse.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/ContentKey.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "storage/SearchHelpers.h"
#include "storage/SqlStore.h"
#include "sync/LocalProvider.h"
#include "sync/ProviderApi.h"
#include "sync/AlertRaiser.h"
#include "sync/SignInReceivers.h"
#include "sync/webview/AuthWebviewRedirectReceivedObserver.h"

namespace quillfern {

using AuthCallback = std::function<void(const QuillfernAuthRequestResponse&)>;

class AuthHandler : public std::enable_shared_from_this<AuthHandler> {
 public:
  static constexpr std::int64_t kRecentWindow = 2'592'000;  // 30 days, in seconds
  static constexpr std::int64_t kRecentLimit = 30;
  static constexpr std::size_t kIdBatch = 100;

  struct Environment {
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    ServiceRegistry* registry = nullptr;         // null: the shared registry
    Analytics* analytics = nullptr;              // null: the shared analytics
    std::shared_ptr<Clock> clock;                // null: the current clock at each read
    std::optional<ContentKey> contentKey;        // absent: asked of the keychain once
    // The content key as the keyring gives it now, asked before every crawl; empty: the
    // keychain's when `contentKey` is absent, else `contentKey` for good.
    std::function<ContentKey()> currentContentKey;
    // Whether the parser program can be started now, asked before every crawl; empty: it is
    // not asked (the providers parse in process).
    std::function<bool()> parserProgramPresent;
    AlertRaiser* alerts = nullptr;  // null: the shared alert raiser
    MainExecutor toMain;                         // empty: postToMain
    // "msauth." + bundle identifier + "://auth"; empty: from the bundle information.
    std::string msalRedirectAddress;
    // The providers of the remote services, made by the wiring above this library, in the
    // fixed order; the local-folders provider follows them.
    std::vector<std::shared_ptr<ProviderApi>> remoteProviders;
  };

  // A web-view sign-in: addresses under `prefix` finish a sign-in of `provider`.
  struct WebviewRoute {
    std::string prefix;
    std::string provider;
  };

  // The providers of this build, in the fixed order (Google, Dropbox, Microsoft, Slack, Teams,
  // Box, Local) of those that exist: the local-folders provider, made with `local`.
  static std::shared_ptr<AuthHandler> create(std::shared_ptr<SqlStore> store,
                                             std::shared_ptr<LLModelHandler> handler,
                                             Environment environment, LocalProvider::Options local);
  // With the given providers; the local-folders provider, if any, comes last.
  static std::shared_ptr<AuthHandler> create(std::vector<std::shared_ptr<ProviderApi>> providers,
                                             std::shared_ptr<SqlStore> store,
                                             std::shared_ptr<LLModelHandler> handler,
                                             Environment environment);

  AuthHandler(const AuthHandler&) = delete;
  AuthHandler& operator=(const AuthHandler&) = delete;

  // ---- Signing in (main thread)
  // A service whose provider cannot link accounts in this build is refused at once with
  // `notConfiguredMessage`.
  void authorizeAccount(const Uuid& accountID, std::int64_t serviceCode,
                        const std::vector<std::int64_t>& sources, AuthCallback completion);
  void handleAuthRedirect(const std::string& url, const std::string& provider);
  void handleSDKAuthorization(const std::string& token, const std::string& provider);
  // "<service> is not configured: set <setting>" while the service's provider lacks its
  // client identifier; absent when accounts can be linked.
  std::optional<std::string> notConfiguredMessage(std::int64_t serviceCode) const;
  // The same in a user's words, "Linking <service> accounts is not set up in this build";
  // absent when accounts can be linked.
  std::optional<std::string> notSetUpText(std::int64_t serviceCode) const;

  static constexpr const char* kParserAlertOrigin = "Parser";
  static constexpr const char* kParserMissingText = "The document parser program is missing";
  // The origin (and the name in "User action needed for ...") of the damaged-key alert.
  static constexpr const char* kKeyringAlertOrigin = "Keyring";

  // ---- The crawler's requests
  // Each provider with linked accounts crawls, one after the other. Nothing is crawled while
  // the store waits for its schema upgrade (it would refuse the keyword rows), while
  // the content key cannot be read (each account gets the keyring alert; a damaged key item
  // one user-action alert instead) or the parser program is missing (one alert); a provider
  // that throws ends only its own pass.
  void crawlConfiguredProviders();
  // The application is quitting: every provider stops at its next check and none crawls again.
  void shutDown();
  bool isShutDown() const { return shutDown_.load(); }
  void pauseConfiguredProviders();
  void resumeConfiguredProviders();
  void unlinkSource(const Uuid& accountID, std::int64_t serviceCode, std::int64_t sourceID);
  void unlinkService(const Uuid& accountID, std::int64_t serviceCode);
  void refreshRecentEntries();
  // The source number that `unlinkSource` takes for the source at `position` of the account's
  // list: local folders by their stable number, other services by the number itself.
  std::optional<std::int64_t> sourceIdentifier(const Service& account, std::int64_t position);

  // ---- Internal, open for the shell and tests
  std::set<std::string> configuredProviderNames();
  static std::string authErrorMessage(const Error& error, const std::string& provider);
  void forwardAuthResult(const AuthorizationResult& result, const std::string& provider);
  void forwardSDKAuthResult(const AuthorizationResult& result);
  void finishLocalAuthorization(const Uuid& accountID, std::int64_t serviceCode, bool chose);
  void finishMSALAuthorization(const std::string& provider);
  void handleWebviewRedirect(const std::string& redirectURL);

  // A prefix that is no absolute address is refused (false).
  bool addWebviewRoute(WebviewRoute route);
  std::vector<WebviewRoute> webviewRoutes() const;
  std::vector<std::string> webviewRedirectPrefixes() const;

  const std::vector<std::shared_ptr<ProviderApi>>& providerAPIs() const { return providerAPIs_; }
  std::shared_ptr<ProviderApi> provider(const std::string& name) const;
  std::shared_ptr<LocalProvider> localProvider() const;
  const std::string& msalRedirectAddress() const { return msalRedirectAddress_; }

 private:
  AuthHandler(std::vector<std::shared_ptr<ProviderApi>> providers, std::shared_ptr<SqlStore> store,
              std::shared_ptr<LLModelHandler> handler, Environment environment);
  void registerReceivers();

  std::vector<std::shared_ptr<ProviderApi>> providersOf(std::int64_t serviceCode) const;
  // The checks before a crawl; false when nothing may be crawled now.
  bool crawlMayStart();
  std::vector<std::shared_ptr<ProviderApi>> providersNamed(const std::string& name) const;
  void deliver(const QuillfernAuthRequestResponse& response);
  void toMain(MainTask task) const;
  std::int64_t now() const;

  std::vector<std::shared_ptr<ProviderApi>> providerAPIs_;
  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<LLModelHandler> handler_;
  SearchHelpers searchHelpers_;
  QuillfernNotificationCenter* hub_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
  std::shared_ptr<Clock> clock_;
  MainExecutor toMain_;
  std::string msalRedirectAddress_;

  std::shared_ptr<TeamsAuthFinishedEvent> teamsAuthObserver_;
  std::shared_ptr<LocalPathSelectionEvent> pathSelectionObserver_;
  std::shared_ptr<MicrosoftAuthFinishedEvent> microsoftAuthObserver_;
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> webviewRedirectObserver_;

  mutable std::mutex mutex_;
  AuthCallback authorizationCallback_;
  bool additionSucceeded_ = false;
  // The armed waits by service code; for the local one, the account it was armed for.
  std::map<std::int64_t, Uuid> waits_;
  std::vector<WebviewRoute> webviewRoutes_;

  // Crawler thread only.
  std::function<ContentKey()> currentContentKey_;
  std::optional<ContentKey> handedKey_;  // the key the providers seal with
  std::function<bool()> parserProgramPresent_;
  bool parserAlertRaised_ = false;
  bool keyringAlertRaised_ = false;
  bool keyWasMissing_ = false;  // since the last crawl that had a usable key
  bool upgradeWaitLogged_ = false;  // while crawls wait for the store's schema upgrade
  AlertRaiser* alerts_;
  std::atomic<bool> shutDown_{false};
};

}  // namespace quillfern
