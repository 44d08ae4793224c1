/*
 * Routes sign-ins, crawls and unlinking to the providers whose name stands in the service's row of
 * the definitions table. A sign-in starts in authorizeAccount, which stores the callback and may
 * arm a wait; the answer returns as an event or an opened address and ends in deliver, which calls
 * that callback. A crawl first passes crawlMayStart, which checks the index, the parser program
 * and the content key, and then runs the configured providers one after another. The mutex guards
 * the callback, the waits and the webview routes; the flags of the crawl gate are used without it
 * and rely on one crawl running at a time.
 */
#include "sync/AuthHandler.h"

#include <algorithm>
#include <unordered_set>

#include "core/EventPayloads.h"
#include "core/ServiceDefinition.h"
#include "runtime/BundleInfo.h"
#include "runtime/Keychain.h"
#include "runtime/RedirectPrefix.h"

namespace quillfern {

namespace {

// These codes are compared with keys of the service definitions table and also serve as keys of
// waits_, so they have to agree with that table.
constexpr std::int64_t kLocalCode = 0;
constexpr std::int64_t kSlackCode = 3;
constexpr std::int64_t kMicrosoftCode = 4;
constexpr std::int64_t kTeamsCode = 5;
constexpr std::int64_t kBoxCode = 6;

std::string defaultMsalAddress() {
  const auto bundle = bundleInfoValue("CFBundleIdentifier").value_or("quillfern");
  return "msauth." + bundle + "://auth";
}

}  // namespace

std::shared_ptr<AuthHandler> AuthHandler::create(std::shared_ptr<SqlStore> store,
                                                 std::shared_ptr<LLModelHandler> handler,
                                                 Environment environment,
                                                 LocalProvider::Options local) {
  // The providers share the hub's surroundings unless told otherwise.
  auto& env = local.environment;
  // Only fields left empty are filled, so what the caller set for the local provider wins. This
  // has to happen before the environment is moved into the second create.
  if (!env.hub) env.hub = environment.hub;
  if (!env.clock) env.clock = environment.clock;
  if (!local.registry) local.registry = environment.registry;
  if (!local.analytics) local.analytics = environment.analytics;
  if (!local.contentKey) local.contentKey = environment.contentKey;
  // Google, Dropbox, Microsoft, Slack, Teams and Box come from the wiring, in this order.
  std::vector<std::shared_ptr<ProviderApi>> providers = std::move(environment.remoteProviders);
  // The local provider goes last because localProvider() looks only at the end of the list. Store
  // and handler are copied here, since the next statement moves them away.
  providers.push_back(std::make_shared<LocalProvider>(store, handler, std::move(local)));
  return create(std::move(providers), std::move(store), std::move(handler), std::move(environment));
}

std::shared_ptr<AuthHandler> AuthHandler::create(
    std::vector<std::shared_ptr<ProviderApi>> providers, std::shared_ptr<SqlStore> store,
    std::shared_ptr<LLModelHandler> handler, Environment environment) {
  std::shared_ptr<AuthHandler> hub(new AuthHandler(std::move(providers), std::move(store),
                                                   std::move(handler), std::move(environment)));
  // This cannot be done in the constructor: weak_from_this gives an empty pointer until a
  // shared_ptr owns the object, and the receivers' callbacks would then never find their handler.
  hub->registerReceivers();
  return hub;
}

// The search helpers are built from the member store_, not from the parameter already moved from,
// so store_ must be declared before them. The callback starts as one that does nothing, so an
// answer that comes before any sign-in is dropped quietly.
AuthHandler::AuthHandler(std::vector<std::shared_ptr<ProviderApi>> providers,
                         std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> handler,
                         Environment environment)
    : providerAPIs_(std::move(providers)),
      store_(std::move(store)),
      handler_(std::move(handler)),
      searchHelpers_(store_, environment.contentKey ? *environment.contentKey : encryptionKey()),
      hub_(environment.hub ? environment.hub : &QuillfernNotificationCenter::shared()),
      registry_(environment.registry ? environment.registry : &ServiceRegistry::shared()),
      analytics_(environment.analytics ? environment.analytics : &Analytics::shared()),
      clock_(std::move(environment.clock)),
      toMain_(std::move(environment.toMain)),
      msalRedirectAddress_(environment.msalRedirectAddress.empty()
                               ? defaultMsalAddress()
                               : std::move(environment.msalRedirectAddress)),
      authorizationCallback_([](const QuillfernAuthRequestResponse&) {}),
      currentContentKey_(std::move(environment.currentContentKey)),
      parserProgramPresent_(std::move(environment.parserProgramPresent)),
      alerts_(environment.alerts ? environment.alerts : &AlertRaiser::shared()) {
  // With a fixed key from the caller and no key function, the crawl gate sees the same key each
  // time and hands out no other. With neither, encryptionKey() is asked again at each crawl, so a
  // changed key is noticed.
  if (!currentContentKey_) {
    if (environment.contentKey) {
      currentContentKey_ = [key = *environment.contentKey] { return key; };
    } else {
      currentContentKey_ = [] { return encryptionKey(); };
    }
  }
  // The providers were made with the key of this moment (or the one given).
  handedKey_ = environment.contentKey ? *environment.contentKey : encryptionKey();
}

void AuthHandler::registerReceivers() {
  teamsAuthObserver_ = std::make_shared<TeamsAuthFinishedEvent>();
  pathSelectionObserver_ = std::make_shared<LocalPathSelectionEvent>();
  microsoftAuthObserver_ = std::make_shared<MicrosoftAuthFinishedEvent>();
  webviewRedirectObserver_ = std::make_shared<AuthWebviewRedirectReceivedObserver>();
  hub_->addObserver(teamsAuthObserver_, teamsAuthObserver_->eventName());
  hub_->addObserver(pathSelectionObserver_, pathSelectionObserver_->eventName());
  hub_->addObserver(microsoftAuthObserver_, microsoftAuthObserver_->eventName());
  hub_->addObserver(webviewRedirectObserver_, webviewRedirectObserver_->eventName());

  // The callbacks live in receivers this object owns; a shared pointer in them would form a cycle
  // and keep the handler alive for good.
  std::weak_ptr<AuthHandler> weak = weak_from_this();
  // Each wait fires once, at the next answer after it was armed.
  auto takeWait = [weak](std::int64_t code) -> std::optional<Uuid> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    std::lock_guard lock(self->mutex_);
    auto it = self->waits_.find(code);
    // No armed wait means that nobody here asked for this answer, so it is ignored. Finding and
    // erasing happen under one lock, so two answers arriving together cannot both claim the same
    // wait.
    if (it == self->waits_.end()) return std::nullopt;
    Uuid account = it->second;
    self->waits_.erase(it);
    return account;
  };
  pathSelectionObserver_->onChange([weak, takeWait] {
    auto account = takeWait(kLocalCode);
    auto self = weak.lock();
    if (!account || !self) return;
    // The outcome as it was posted, whatever a later post stores before the main queue runs.
    const bool chose = self->pathSelectionObserver_->selectionState();
    self->toMain([weak, id = *account, chose] {
      if (auto hub = weak.lock()) hub->finishLocalAuthorization(id, kLocalCode, chose);
    });
  });
  microsoftAuthObserver_->onChange([weak, takeWait] {
    auto self = weak.lock();
    // Only the existence of the wait matters here; its account id is not passed on, because the
    // completion goes by provider name.
    if (!self || !takeWait(kMicrosoftCode)) return;
    self->toMain([weak] {
      if (auto hub = weak.lock()) hub->finishMSALAuthorization("Microsoft");
    });
  });
  teamsAuthObserver_->onChange([weak, takeWait] {
    auto self = weak.lock();
    if (!self || !takeWait(kTeamsCode)) return;
    self->toMain([weak] {
      if (auto hub = weak.lock()) hub->finishMSALAuthorization("Teams");
    });
  });
  webviewRedirectObserver_->onChange([weak, takeWait] {
    auto self = weak.lock();
    if (!self) return;
    // Slack and Box share the window: one redirect is handled once, whichever waited.
    const bool slack = takeWait(kSlackCode).has_value();
    // Both waits are taken in separate statements on purpose. Joined in one || expression, a
    // waiting Slack sign-in would leave the Box wait armed for the next redirect.
    const bool box = takeWait(kBoxCode).has_value();
    if (slack || box) self->handleWebviewRedirect(self->webviewRedirectObserver_->redirectURL());
  });
}

// A function supplied in the environment takes the place of the main queue and may run the task at
// once. Callers must therefore not hold mutex_, which the tasks lock again on their way through
// deliver.
void AuthHandler::toMain(MainTask task) const {
  if (toMain_) {
    toMain_(std::move(task));
  } else {
    postToMain(std::move(task));
  }
}

std::int64_t AuthHandler::now() const { return (clock_ ? *clock_ : *currentClock()).nowSeconds(); }

std::vector<std::shared_ptr<ProviderApi>> AuthHandler::providersNamed(
    const std::string& name) const {
  std::vector<std::shared_ptr<ProviderApi>> found;
  for (const auto& p : providerAPIs_) {
    if (p->providerName() == name) found.push_back(p);
  }
  return found;
}

std::vector<std::shared_ptr<ProviderApi>> AuthHandler::providersOf(std::int64_t serviceCode) const {
  const auto& table = serviceDefinitions();
  auto row = table.find(serviceCode);
  // An unknown code gives an empty list, so the loops over providers in the callers simply do
  // nothing.
  if (row == table.end()) return {};
  return providersNamed(row->second.provider);
}

std::shared_ptr<ProviderApi> AuthHandler::provider(const std::string& name) const {
  auto found = providersNamed(name);
  return found.empty() ? nullptr : found.front();
}

std::shared_ptr<LocalProvider> AuthHandler::localProvider() const {
  if (providerAPIs_.empty()) return nullptr;
  // The cast gives null when the last provider is of another type, as can happen with a list the
  // caller put together; callers have to check.
  return std::dynamic_pointer_cast<LocalProvider>(providerAPIs_.back());
}

// ---- Signing in

std::optional<std::string> AuthHandler::notConfiguredMessage(std::int64_t serviceCode) const {
  // The first provider that lacks a setting decides the message. For a service named Slack and a
  // missing setting X it reads "Slack is not configured: set X".
  for (const auto& p : providersOf(serviceCode)) {
    if (auto setting = p->missingConfiguration()) {
      const auto name = serviceDefinitionName(serviceCode).value_or(p->providerName());
      return name + " is not configured: set " + *setting;
    }
  }
  return std::nullopt;
}

// Uses the detailed message only as a test and leaves the setting's name out of the text. A
// service without a name yields "Linking these accounts is not set up in this build".
std::optional<std::string> AuthHandler::notSetUpText(std::int64_t serviceCode) const {
  if (!notConfiguredMessage(serviceCode)) return std::nullopt;
  return "Linking " + serviceDefinitionName(serviceCode).value_or("these") +
         " accounts is not set up in this build";
}

void AuthHandler::authorizeAccount(const Uuid& accountID, std::int64_t serviceCode,
                                   const std::vector<std::int64_t>& sources,
                                   AuthCallback completion) {
  const auto providers = providersOf(serviceCode);
  // Without its client identifier a sign-in can only fail, and say something misleading.
  const auto notConfigured = notConfiguredMessage(serviceCode);
  {
    // The completion and the wait are in place before the provider starts: an answer that
    // comes back at once (a chooser that cannot open) is not lost.
    std::lock_guard lock(mutex_);
    // An empty completion keeps the callback of the sign-in before it.
    if (completion) authorizationCallback_ = std::move(completion);
    // Without this reset, an earlier success would make deliver swallow a failure of the new
    // sign-in.
    additionSucceeded_ = false;
    if (!providers.empty() && !notConfigured) {
      switch (serviceCode) {
        case kLocalCode:
        case kSlackCode:
        case kMicrosoftCode:
        case kTeamsCode:
        case kBoxCode:
          waits_[serviceCode] = accountID;  // one wait per service: a new one replaces it
          break;
        default:
          break;  // Google and Dropbox answer through opened addresses
      }
    }
  }
  // Reached after the lock is released, because deliver takes mutex_ itself. The same holds for
  // addAccount below: an answer that comes back at once claims its wait under that mutex.
  if (notConfigured) return deliver(QuillfernAuthRequestResponse::failure(*notConfigured));
  for (const auto& p : providers) p->addAccount(accountID, sources);
}

void AuthHandler::handleAuthRedirect(const std::string& url, const std::string& provider) {
  std::weak_ptr<AuthHandler> weak = weak_from_this();
  for (const auto& p : providersNamed(provider)) {
    // The provider may answer after this handler is gone; the weak pointer then lets the result
    // drop.
    p->completeAuthorization(url, [weak, provider](AuthorizationResult result) {
      if (auto self = weak.lock()) self->forwardAuthResult(result, provider);
    });
    // Tells listeners that the redirect was handed to a provider. The result may still be on its
    // way, so this is no sign of a successful link.
    postEvent<events::NewAccountAuthCallback>(*hub_, 1);
  }
}

void AuthHandler::handleSDKAuthorization(const std::string& token, const std::string& provider) {
  std::weak_ptr<AuthHandler> weak = weak_from_this();
  for (const auto& p : providersNamed(provider)) {
    p->completeSDKAuthorization(token, [weak](AuthorizationResult result) {
      if (auto self = weak.lock()) self->forwardSDKAuthResult(result);
    });
  }
}

// The single exit for sign-in results, called for successes and failures alike. After a success
// has set the flag, later failures are held back until authorizeAccount clears it, while further
// successes still pass.
void AuthHandler::deliver(const QuillfernAuthRequestResponse& response) {
  AuthCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (additionSucceeded_ && !response.authStatus) return;  // a late failure
    // A success with serviceCode -1 is delivered but does not set the flag, so a failure that
    // follows it still reaches the callback.
    if (response.authStatus && response.serviceCode != -1) additionSucceeded_ = true;
    // Copied so that it runs without the lock; a callback that starts another sign-in would
    // otherwise block on mutex_.
    callback = authorizationCallback_;
  }
  if (callback) callback(response);
}

void AuthHandler::forwardAuthResult(const AuthorizationResult& result,
                                    const std::string& provider) {
  if (result) {
    deliver(*result);
  } else {
    deliver(QuillfernAuthRequestResponse::failure(authErrorMessage(result.error(), provider)));
  }
}

void AuthHandler::forwardSDKAuthResult(const AuthorizationResult& result) {
  if (result) {
    deliver(*result);
  } else {
    deliver(QuillfernAuthRequestResponse::failure(result.error().description()));
  }
}

// Runs for a cancelled choice too: authStatus is then false, the callback still hears of it unless
// a success came first, and the event is posted either way.
void AuthHandler::finishLocalAuthorization(const Uuid& accountID, std::int64_t serviceCode,
                                           bool chose) {
  auto local = localProvider();
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = serviceCode;
  response.serviceUsername = "Local";
  response.authStatus = chose;
  if (local) response.userConfiguredSources = local->dirPaths();
  deliver(response);
  postEvent<events::NewAccountAuthCallback>(*hub_, 1);
}

void AuthHandler::finishMSALAuthorization(const std::string& provider) {
  // The finished event brings no address along, so the app's own redirect address is used and the
  // sign-in completes on the same path as an opened one.
  handleAuthRedirect(msalRedirectAddress_, provider);
}

void AuthHandler::handleWebviewRedirect(const std::string& redirectURL) {
  for (const auto& route : webviewRoutes()) {
    // Scheme, host and port equal and the path at a segment boundary: a look-alike host or
    // a longer path does not finish anybody's sign-in.
    const auto prefix = RedirectPrefix::parse(route.prefix);
    if (!prefix || !prefix->matches(redirectURL)) continue;
    std::weak_ptr<AuthHandler> weak = weak_from_this();
    toMain([weak, redirectURL, provider = route.provider] {
      if (auto self = weak.lock()) self->handleAuthRedirect(redirectURL, provider);
    });
    // The first matching route wins, so the order in which routes were added matters. An address
    // that matches none is ignored.
    return;
  }
}

bool AuthHandler::addWebviewRoute(WebviewRoute route) {
  // A prefix that cannot be parsed could never match, so it is refused and the list stays as it
  // was. Duplicates are accepted; the earlier one is used.
  if (!RedirectPrefix::parse(route.prefix)) return false;
  std::lock_guard lock(mutex_);
  webviewRoutes_.push_back(std::move(route));
  return true;
}

std::vector<AuthHandler::WebviewRoute> AuthHandler::webviewRoutes() const {
  // Handing out a copy lets callers walk the routes, and call code that locks mutex_, while
  // another thread adds one.
  std::lock_guard lock(mutex_);
  return webviewRoutes_;
}

std::vector<std::string> AuthHandler::webviewRedirectPrefixes() const {
  std::vector<std::string> prefixes;
  for (const auto& route : webviewRoutes()) prefixes.push_back(route.prefix);
  return prefixes;
}

std::string AuthHandler::authErrorMessage(const Error& error, const std::string& provider) {
  // There is no default case, so a compiler can point out an error code added later; the return
  // after the switch still gives such a code a text.
  switch (error.code()) {
    case Error::Code::network_error:
    case Error::Code::capped:
      return "Error connecting to service -  " + error.underlying();
    case Error::Code::decoding_error:
      return "Malformed response from service (" + error.underlying() + ")";
    case Error::Code::code_not_found_in_redirect_URL:
      return "Error authenticating with service (no code in redirect URL)";
    case Error::Code::invalid_response:
      return "Invalid response from service";
    case Error::Code::invalid_credential:
      return "Authentication failure - incorrect password?";
    case Error::Code::insufficient_scopes:
      return "Insufficient permissions granted. Unable to link account";
    case Error::Code::invalid_username:
      return "Authentication failure - could not retrieve email address";
    case Error::Code::invalid_account:
      return provider == "Microsoft" ? "Account linking aborted by user"
                                     : "Wrong account used to enable additional sources";
    case Error::Code::not_found:
    case Error::Code::failed_to_store:
      return "Error linking service - " + error.description();
  }
  return "Error linking service - " + error.description();
}

// ---- The crawler's requests

std::set<std::string> AuthHandler::configuredProviderNames() {
  // A set, so two accounts with one provider lead to a single crawl of it. The accounts are read
  // anew at each call, which lets a newly linked one join the next cycle.
  std::set<std::string> names;
  const auto& table = serviceDefinitions();
  for (const auto& service : registry_->loadServices()) {
    auto row = table.find(service.serviceCode);
    if (row == table.end()) {
      analytics_->logMessage(LogLevel::error,
                             "No configured provider for " + std::to_string(service.serviceCode));
      continue;
    }
    names.insert(row->second.provider);
  }
  return names;
}

// The checks run in a fixed order and the first that fails ends the cycle, leaving the alerts of
// later checks as they were. Each flag remembers what has been told, so a lasting condition is
// reported once and not at every cycle.
bool AuthHandler::crawlMayStart() {
  if (store_ && store_->awaitsSchemaUpgrade()) {
    // The store refuses keyword writes until its schema is brought forward: every item fetched
    // and parsed now would be thrown away. The upgrade's own alert tells the user; crawling
    // goes on at the first cycle after it.
    if (!upgradeWaitLogged_) {
      analytics_->logMessage(LogLevel::info,
                             "Crawling waits for the upgrade of the search index");
      upgradeWaitLogged_ = true;
    }
    return false;
  }
  // Rearms the message, so a later wait for an upgrade is logged again.
  upgradeWaitLogged_ = false;
  if (parserProgramPresent_) {
    if (!parserProgramPresent_()) {
      // Every file would fail for a reason that is not the file's: nothing is fetched.
      if (!parserAlertRaised_) {
        alerts_->raiseServiceAlert(kParserAlertOrigin, kParserMissingText, AlertType::readFailure,
                                   AlertUrgency::high, 0);
        analytics_->logMessage(LogLevel::error, "Parser program missing; crawling stopped");
        parserAlertRaised_ = true;
      }
      return false;
    }
    if (parserAlertRaised_) {
      // Withdraws exactly the alert raised above, by its type and origin. That alert has lifetime
      // 0, so it would not expire by itself.
      postEvent<events::ClearAlerts>(*hub_, AlertClear{AlertType::readFailure, kParserAlertOrigin});
      parserAlertRaised_ = false;
    }
  }

  // Read once, so the key that is checked is the same one that is handed out below.
  const ContentKey key = currentContentKey_();
  if (key.isDamaged() || key.isMissing()) {
    // A key item no key of ours can be, or no key at all: nothing can be sealed, so no item is
    // touched until the keyring gives a usable key. It is the keyring's trouble, not the
    // accounts': one alert, told once, until the keyring gives something else.
    if (!keyringAlertRaised_) {
      alerts_->raiseUserActionAlert(kKeyringAlertOrigin, kKeyringAlertOrigin);
      analytics_->logMessage(LogLevel::error,
                             key.isDamaged()
                                 ? "The content key in the keyring is damaged; crawling stopped"
                                 : "The content key cannot be read from the keyring; crawling "
                                   "stopped");
      keyringAlertRaised_ = true;
    }
    // Outside the block above so that a key first damaged and then missing is still noted,
    // although no second alert is raised. A damaged key alone does not set it, since that does not
    // explain tokens that could not be read.
    if (!key.isDamaged()) keyWasMissing_ = true;
    return false;
  }
  if (keyringAlertRaised_) {
    postEvent<events::ClearAlerts>(*hub_,
                                   AlertClear{AlertType::userActionNeeded, kKeyringAlertOrigin});
    keyringAlertRaised_ = false;
  }
  if (keyWasMissing_) {
    // The accounts' permission alerts of that time (a token the locked keyring would not give)
    // were the keyring's too, whatever the connector: withdrawn with it.
    for (const auto& service : registry_->loadServices()) {
      postEvent<events::ClearAlerts>(*hub_,
                                     AlertClear{AlertType::permissionError, service.idText()});
      // Window 0 without recording empties the counter, so refusals from the time without a key do
      // not count towards the three that are held back before an alert.
      alerts_->recentAlertCount(service.idText(), AlertType::permissionError, 0, false);
    }
    keyWasMissing_ = false;
  }
  // Compared first, so an unchanged key is not handed out at every crawl. The search helpers are
  // rebuilt because they were made with the old key. handedKey_ is set last: if a provider throws
  // before that, the next cycle hands the key to all of them again.
  if (!handedKey_ || !(*handedKey_ == key)) {
    for (const auto& p : providerAPIs_) p->useContentKey(key);
    searchHelpers_ = SearchHelpers(store_, key);
    handedKey_ = key;
  }
  return true;
}

void AuthHandler::crawlConfiguredProviders() {
  if (shutDown_.load()) return;
  const auto names = configuredProviderNames();
  // With no linked accounts the gate is not asked at all, so nobody is alerted about a parser or a
  // key that nothing needs yet.
  if (names.empty() || !crawlMayStart()) return;
  for (const auto& p : providerAPIs_) {
    // Checked again before each provider: a shutdown during one pass keeps the next from starting.
    if (shutDown_.load()) return;
    if (!names.contains(p->providerName())) continue;
    try {
      p->crawl();
    } catch (const std::exception& e) {
      // The pass of this provider ends here; the others and the application go on.
      analytics_->logMessage(LogLevel::error,
                             "Crawl of " + p->providerName() + " failed: " + e.what());
    } catch (...) {
      analytics_->logMessage(LogLevel::error, "Crawl of " + p->providerName() + " failed");
    }
    // Done after each provider, failed ones included, so items stored before an error appear
    // without waiting for the rest of the cycle.
    refreshRecentEntries();
  }
}

void AuthHandler::shutDown() {
  // Set before the providers are told: when an interrupted pass returns to the crawl loop, the
  // loop already sees the flag and stops.
  shutDown_.store(true);
  for (const auto& p : providerAPIs_) p->shutDown();
}

void AuthHandler::pauseConfiguredProviders() {
  const auto names = configuredProviderNames();
  for (const auto& p : providerAPIs_) {
    if (names.contains(p->providerName())) p->pauseCrawling();
  }
}

void AuthHandler::resumeConfiguredProviders() {
  const auto names = configuredProviderNames();
  for (const auto& p : providerAPIs_) {
    if (names.contains(p->providerName())) p->resumeCrawling();
  }
}

void AuthHandler::unlinkSource(const Uuid& accountID, std::int64_t serviceCode,
                               std::int64_t sourceID) {
  for (const auto& p : providersOf(serviceCode)) {
    p->pauseCrawling();
    p->removeSource(accountID, sourceID);
    p->resumeCrawling();
  }
}

void AuthHandler::unlinkService(const Uuid& accountID, std::int64_t serviceCode) {
  for (const auto& p : providersOf(serviceCode)) p->removeAccount(accountID);
}

std::optional<std::int64_t> AuthHandler::sourceIdentifier(const Service& account,
                                                          std::int64_t position) {
  // For other services the position is itself the source's number. Local folders have numbers of
  // their own, which the local provider looks up; without that provider there is no answer.
  if (account.serviceCode != kLocalCode) return position;
  auto local = localProvider();
  if (!local) return std::nullopt;
  return local->folderNumberAt(account, position);
}

void AuthHandler::refreshRecentEntries() {
  const std::int64_t since = now() - kRecentWindow;
  const auto records =
      store_->recentDocumentMetadata(since, kRecentLimit, DocumentMetadataType::file);
  // The two lists run in parallel: entry i of both describes one document, so they must grow
  // together.
  std::vector<std::string> ids;
  std::vector<std::string> accounts;
  for (const auto& record : records) {
    if (!record.identifier) continue;
    ids.push_back(record.identifier->id);
    accounts.push_back(record.identifier->account);
  }
  DocumentSet seen;
  DocumentPieceIds pieces;
  // One lookup covers all documents instead of one each. Only the piece ids are used afterwards;
  // the set of seen documents is filled because the call takes it.
  if (!ids.empty()) store_->indexIdsByDocument(ids, accounts, kIdBatch, seen, pieces);

  std::vector<RecentDataEntry> entries;
  std::unordered_set<std::string> links;
  for (const auto& record : records) {
    if (!record.identifier) continue;
    auto it = pieces.find(*record.identifier);
    // A document with metadata but no indexed piece is left out of the list.
    if (it == pieces.end() || it->second.empty()) continue;
    // One piece is enough, because only the title, the link and the table id are taken from it.
    const auto windows = searchHelpers_.loadIndexingEntries({it->second.front()}, 1);
    // A piece listed by the keyword rows but gone from the Indexing table: the index is being
    // rewritten, so the old list stays.
    if (windows.empty()) return;
    const auto& entry = windows.front().first;
    auto result = searchHelpers_.makeSearchResult(entry, std::nullopt);
    if (!result) continue;
    // When two records lead to the same link, the one earlier in the store's order is kept.
    if (!links.insert(result->deeplink).second) continue;
    entries.push_back(
        {record, result->title, result->deeplink, entry.table_id, RecentDataType::modified});
  }
  // Replaces the list in one call after everything is gathered. With no recent documents an empty
  // list is passed.
  store_->replaceRecentEntries(entries, RecentDataType::modified);
}

}  // namespace quillfern
