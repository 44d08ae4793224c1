/*
 * Links Microsoft accounts and obtains their access tokens on top of `MsalApplication`. Linking
 * goes from `beginLinking` through `signInInteractively` to `finishInteractive`, which checks the
 * user, stores the tokens and notes the outcome in `linking_`; `completeAuthorization` takes that
 * note and answers the caller. Reading goes through `openAccountToken` and `silentToken`, which
 * turn failures into alerts, a service status and word on whether the other accounts are worth
 * trying. The application context and the linking are guarded by `mutex_`, because a sign-in's
 * outcome may arrive on a session thread.
 */
#include "connectors/microsoft/MsalProvider.h"

#include "connectors/microsoft/MicrosoftGraphRecords.h"
#include "runtime/AppConfiguration.h"

namespace quillfern::microsoft {

namespace {

std::string defaultRedirectUri() { return "msauth." + std::string(kBundleIdentifier) + "://auth"; }

}  // namespace

// An option left out falls back to the shared instance or the stored settings. The configuration
// may be read from `settings_`, so `settings_` has to be initialised before `configuration_`; the
// order of declaration in the class decides that, not the order of this list.
MsalProvider::MsalProvider(std::string provider, std::int64_t serviceCode,
                           std::shared_ptr<SqlStore> store,
                           std::shared_ptr<LLModelHandler> llmHandler, MsalProviderOptions options)
    : ProviderBase(std::move(provider), options.environment),
      store_(std::move(store)),
      llmHandler_(std::move(llmHandler)),
      encryptKey_(options.contentKey ? *options.contentKey : encryptionKey()),
      settings_(options.environment.settings ? *options.environment.settings : UserData::shared()),
      serviceCode_(serviceCode),
      registry_(options.registry ? options.registry : &ServiceRegistry::shared()),
      analytics_(options.analytics ? options.analytics : &Analytics::shared()),
      keychain_(options.keychain ? options.keychain : &Keychain::shared()),
      configuration_(options.configuration ? std::move(*options.configuration)
                                           : MicrosoftConfiguration::fromSettings(settings_)),
      redirectUri_(options.redirectUri.empty() ? defaultRedirectUri()
                                               : std::move(options.redirectUri)) {
  msalEnvironment_.session = std::move(options.session);
  msalEnvironment_.keychain = keychain_;
  msalEnvironment_.clock = options.environment.clock;
  msalEnvironment_.requestTimeout = configuration_.requestTimeout;
  interactive_ = std::make_unique<MsalInteractiveSignIn>(hub(), std::move(options.openSignInWindow),
                                                         std::move(options.toMain));
}

// `self_` goes first: the sign-in's callback holds it weakly, so an outcome that arrives
// afterwards finds it expired and is dropped. Only then is the sign-in itself torn down and its
// window closed.
MsalProvider::~MsalProvider() {
  self_.reset();
  interactive_.reset();
}

// The reason for a failure is dropped here and the caller gets null. A null context is allowed:
// `start` and `silentToken` report it as "no application", and `accountForUsername` finds nobody.
std::shared_ptr<const MsalApplication> MsalProvider::makeApplication(
    const std::string& clientId) const {
  auto made = MsalApplication::make({clientId, redirectUri_, configuration_.signInAddress},
                                    msalEnvironment_);
  return made ? *made : nullptr;
}

void MsalProvider::setApplication(std::shared_ptr<const MsalApplication> application, bool legacy) {
  std::lock_guard lock(mutex_);
  applicationContext_ = std::move(application);
  legacyContext_ = legacy;
}

// Returns a copy of the pointer, so a request under way keeps its application alive when
// `setApplication` puts another in its place.
std::shared_ptr<const MsalApplication> MsalProvider::applicationContext() const {
  std::lock_guard lock(mutex_);
  return applicationContext_;
}

bool MsalProvider::legacyContext() const {
  std::lock_guard lock(mutex_);
  return legacyContext_;
}

std::string MsalProvider::tokenItemName(const std::string& accountID) const {
  return MsalApplication::cacheKey(providerName(), accountID);
}

void MsalProvider::beginLinking(const Uuid& accountID) {
  // Before the sign-in starts, so that one failing at once still finds its linking.
  std::lock_guard lock(mutex_);
  linking_.IDBeingAdded = accountID;
  linking_.failure.reset();
}

// The callback keeps the application the sign-in began with, so the tokens are stored through that
// one even if the context changes meanwhile. Dereferencing it there needs no null check, because
// `start` refuses a null application and then does not call `done`.
void MsalProvider::signInInteractively(const Uuid& accountID,
                                       const std::vector<std::string>& scopes,
                                       const std::vector<std::int64_t>& sources) {
  auto application = applicationContext();
  std::weak_ptr<MsalProvider*> alive = self_;
  auto done = [alive, accountID, sources,
               application](std::expected<MsalInteractiveResult, MsalError> result) {
    auto self = alive.lock();
    if (!self) return;
    (*self)->finishInteractive(accountID, sources, *application, std::move(result));
  };
  auto started = interactive_->start(application, scopes, std::move(done));
  if (!started) {
    // The sign-in cannot begin (no application, no window): it ends now, once.
    analytics_->logDebugMessage(
        LogLevel::error, "Error processing microsoft interactive token " + started.error().text());
    postAuthFinished(false);
  }
}

void MsalProvider::finishInteractive(const Uuid& accountID,
                                     const std::vector<std::int64_t>& sources,
                                     const MsalApplication& application,
                                     std::expected<MsalInteractiveResult, MsalError> result) {
  if (!result) {
    analytics_->logDebugMessage(
        LogLevel::error, "Error processing microsoft interactive token " + result.error().text());
    postAuthFinished(false);
    return;
  }
  if (!result->username || result->username->empty()) {
    // A result that names nobody accepts nobody; the completion then reports that.
    postAuthFinished(true);
    return;
  }
  const std::string& username = *result->username;
  const auto known = registry_->displayNameOfService(accountID.toString());
  if (known && !known->empty() && *known != username) {
    {
      std::lock_guard lock(mutex_);
      linking_.userBeingAdded.reset();
    }
    postAuthFinished(false);
    return;
  }
  // The tokens are kept only for a user the linking accepts.
  if (!application.storeAccount(tokenItemName(accountID.toString()), username, *result)) {
    {
      std::lock_guard lock(mutex_);
      linking_.userBeingAdded.reset();
      // Without this note the completion would report `invalid_account`, its answer when no user
      // was accepted and no failure is recorded.
      linking_.failure = Error(Error::Code::failed_to_store);
    }
    postAuthFinished(false);
    return;
  }
  {
    // Written after the tokens are in the keyring and before the outcome is posted: a user in
    // `linking_` is what makes `completeAuthorization` answer with a linked account.
    std::lock_guard lock(mutex_);
    linking_.sourcesBeingAllowed = sources;
    linking_.userBeingAdded = username;
    linking_.failure.reset();
  }
  postAuthFinished(true);
}

// The redirect is unused, as the interactive sign-in has already redeemed it. The linking is taken
// out whole under the lock, so it is answered once: a second call, or one without `beginLinking`,
// returns without calling `completion`. The completion runs after the lock is released and may
// begin another linking.
void MsalProvider::completeAuthorization(const std::string& /*redirectURL*/,
                                         AuthorizationCompletion completion) {
  Linking ended;
  {
    std::lock_guard lock(mutex_);
    if (!linking_.IDBeingAdded) return;
    ended = std::exchange(linking_, Linking{});
  }
  if (!completion) return;
  if (!ended.userBeingAdded) {
    completion(
        std::unexpected(ended.failure ? *ended.failure : Error(Error::Code::invalid_account)));
    return;
  }
  completion(linkedResponse(*ended.IDBeingAdded, *ended.userBeingAdded, ended.sourcesBeingAllowed));
}

std::optional<MsalAccount> MsalProvider::accountForUsername(const std::string& accountID,
                                                            const std::string& username) const {
  auto application = applicationContext();
  if (!application) return std::nullopt;
  return application->accountForUsername(tokenItemName(accountID), username);
}

// Any failure becomes an empty text; `silentToken` has by then raised the alerts that apply.
std::string MsalProvider::acquireTokenSilently(const std::string& accountID,
                                               const MsalAccount& account) {
  return silentToken(accountID, account).value_or(std::string());
}

// Finds the cached account and gets its token. The flag in a refusal tells whether the remaining
// accounts would fail too: true for an unreadable keyring or a platform that gave no answer, false
// when only this account is missing or refused. So `invalid_grant` gives false, while a 503 reply,
// being of the network domain, gives true.
std::expected<std::string, MsalProvider::AccountTokenRefusal> MsalProvider::openAccountToken(
    const Uuid& id, const std::string& accountID, const std::string& displayName,
    std::string_view product) {
  auto application = applicationContext();
  // Starts as a successful search that found nobody, so having no application leads to the
  // reauthentication alert below and not to the keyring one.
  std::expected<std::optional<MsalAccount>, MsalError> found = std::optional<MsalAccount>();
  if (application) found = application->findAccount(tokenItemName(accountID), displayName);
  if (!found) {
    // Nothing is known of the account while the keyring is away, and the accounts after this
    // one would meet it too.
    alerts().keyringUnreachable();
    return std::unexpected(AccountTokenRefusal{true});
  }
  if (application) alerts().keyringAnswered();
  const auto& account = *found;
  if (!account) {
    alerts().raiseServiceAlert(
        accountID,
        "Reauthentication needed for " + std::string(product) + " account " + displayName,
        AlertType::permissionError, AlertUrgency::medium, 300);
    registry().setServiceStatus(id, 1);
    registry().recordServiceCrawlTime(accountID, false, 0, true);
    return std::unexpected(AccountTokenRefusal{false});
  }
  auto token = silentToken(accountID, *account);
  // The platform refused this account (its alert and status are set): the others may still
  // sign in. Nothing answered at all: the others would wait in vain too.
  if (!token) return std::unexpected(AccountTokenRefusal{!token.error().isMsalDomain()});
  registry().setServiceStatus(id, 0);
  registry().recordServiceCrawlTime(accountID, true, 0, true);
  // Set only once a token is in hand; a refusal above leaves the values of the account opened
  // before.
  passAccountID_ = accountID;
  passAccount_ = *account;
  renewedInPass_ = false;
  return std::move(*token);
}

// Without a `crawlingID` a permission failure raises its alert but leaves the service status
// alone. Network and other failures never change the status, as they do not show that the sign-in
// is lost.
void MsalProvider::reportGraphError(const std::string& accountID, long status,
                                    const std::optional<Uuid>& crawlingID,
                                    std::int64_t permissionExpiry) {
  analytics().logMessage(LogLevel::error, "service_error");
  const GraphFailure failure = classifyGraphError(status);
  if (failure == GraphFailure::permission) {
    if (crawlingID) registry().setServiceStatus(*crawlingID, 1);
    alerts().raiseServiceAlert(accountID, "Permissions error reading from Microsoft",
                               AlertType::permissionError, AlertUrgency::medium, permissionExpiry);
  } else if (failure == GraphFailure::network) {
    alerts().raiseServiceAlert(accountID, "Network error reading from Microsoft",
                               AlertType::networkError, AlertUrgency::low, 120);
  } else {
    alerts().raiseServiceAlert(accountID, "Error reading from Microsoft", AlertType::readFailure,
                               AlertUrgency::low, 300);
  }
}

// The order of the checks matters. A renewal that was stopped fails in the network domain, so
// `shouldStop` is asked before the domains are told apart, or a mere pause would raise a network
// alert. Only errors of the library's own domain, where the platform itself refused, reach the
// status changes at the end.
std::expected<std::string, MsalError> MsalProvider::silentToken(const std::string& accountID,
                                                                const MsalAccount& account,
                                                                bool renew) {
  auto application = applicationContext();
  if (!application) {
    return std::unexpected(MsalError::msal(MsalError::kInternal, "no application"));
  }
  auto token = application->acquireTokenSilent(silentScopes(accountID), account, renew,
                                               [this] { return shouldStop(); });
  if (token) return token;
  // A renewal given up for a pause, a removal or quitting says nothing about the account.
  if (shouldStop()) return token;
  const MsalError& error = token.error();
  analytics_->logDebugMessage(LogLevel::error,
                              "Error processing microsoft silent token " + error.text());
  if (error.isKeyringDomain()) {
    // The cache could not be read: the sign-in may well hold, the keyring must come back.
    alerts().keyringUnreachable();
    return token;
  }
  if (!error.isMsalDomain()) {
    // The platform did not answer, or is busy or down: the sign-in still holds, and the user
    // is told only that the service could not be reached.
    alerts().raiseNetworkErrorAlert(accountID, providerName());
    return token;
  }
  // An account identifier that is no UUID still gets its alert; only the status change is skipped.
  const auto id = Uuid::parse(accountID);
  if (error.code == MsalError::kInteractionRequired) {
    alerts().raiseUserActionAlert(accountID, providerName());
    if (id) registry_->setServiceStatus(*id, 1);
  } else {
    alerts().raiseUnauthorizedAlert(accountID, providerName());
    if (id) registry_->setServiceStatus(*id, 2);
  }
  return token;
}

// A negative `source` means the whole account goes, and with it the keyring item; with source 3,
// say, the tokens stay. The function passed on captures its surroundings by reference, so it must
// not be kept beyond this call.
void MsalProvider::removeStored(const Uuid& accountID, std::int64_t source,
                                const std::function<void(const std::string&)>& deleteRows) {
  removeWhilePaused([&] {
    const std::string account = accountID.toString();
    if (store_) {
      // The identifiers are read before the rows are deleted, because the vectors can only be
      // found through them.
      const auto ids = store_->indexIdsForAccount(account, source);
      if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
        if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
      }
      store_->deleteIndexingEntries(account, source);
      if (deleteRows) deleteRows(account);
    }
    // A source goes, the account stays signed in.
    if (source < 0) keychain_->deleteToken(tokenItemName(account));
  });
}

}  // namespace quillfern::microsoft
