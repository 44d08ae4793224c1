/*
 * Runs the two ends of a Slack account's life here: signing in and being removed. addAccount
 * builds the authorization address, records the sign-in and opens the window;
 * completeAuthorization matches a redirect to that record, takes the record and posts the code;
 * processTokenResponse checks the reply, stores the user token and answers the caller. The sign-in
 * and its window are shared between threads under mutex_, while callbacks that can outlast the
 * provider reach it through a weak reference to self_. Both removals end in removeStored.
 */
#include "connectors/slack/SlackProvider.h"

#include "connectors/slack/SlackUtils.h"
#include "core/EventPayloads.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::slack {

namespace {

// The token reply is small; a reply that will not end, or a huge one, must not hold a sign-in
// open for ever.
constexpr std::chrono::seconds kSignInRequestTimeout{60};
constexpr std::size_t kTokenReplyCap = 1 << 20;

}  // namespace

// A configuration given in the options is taken whole and the settings are not read. The options
// go to the base first, as an lvalue, and their own members are moved out only after that.
SlackProvider::SlackProvider(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : OAuthProvider(kProviderName, std::move(store), std::move(llmHandler), options),
      configuration_(options.configuration
                         ? std::move(*options.configuration)
                         : SlackConfiguration::fromSettings(options.environment.settings
                                                                ? *options.environment.settings
                                                                : UserData::shared())),
      openSignInWindow_(std::move(options.openSignInWindow)),
      requestTimeout_(options.requestTimeout) {
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics_->logMessage(LogLevel::error, line); }));
  // The window closes once it has caught its redirect, whoever handles the address.
  std::weak_ptr<SlackProvider*> alive = self_;
  webviewRedirectObserver_->onChange([alive] {
    auto self = alive.lock();
    if (!self) return;
    (*self)->toMain([alive] {
      // Checked a second time because the provider may be destroyed between the posting of this
      // task and its run.
      auto provider = alive.lock();
      if (!provider) return;
      std::shared_ptr<SignInWindow> window;
      {
        std::lock_guard lock((*provider)->mutex_);
        // Moving the pointer out leaves window_ null, so a second redirect finds nothing to close,
        // and close() runs after the lock is released.
        window = std::move((*provider)->window_);
      }
      if (window) window->close();
    });
  });
  hub().addObserver(webviewRedirectObserver_, webviewRedirectObserver_->eventName());
}

// The body runs before any member is torn down, so a callback that starts later finds lock() empty
// and returns.
SlackProvider::~SlackProvider() { self_.reset(); }

void SlackProvider::addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) {
  auto proof = OAuthProof::make();
  // Without a proof the state stays empty, and completeAuthorization turns down every redirect for
  // such a sign-in.
  SignIn signIn{accountID, sources, proof ? proof->state : std::string(), {}};
  // Each value encoded once: the redirect page carries a "?" of its own.
  signIn.authorizationURL = configuration_.apiHost + kAuthorizePath +
                            "?user_scope=" + percentEncode(SlackUtils::userScopes(sources)) +
                            "&client_id=" + percentEncode(configuration_.clientId) +
                            "&redirect_uri=" + percentEncode(configuration_.redirectPage) +
                            "&state=" + percentEncode(signIn.state);
  // Copied because signIn is moved into signIn_ before the window needs the address.
  const std::string url = signIn.authorizationURL;
  std::shared_ptr<SignInWindow> previous;
  {
    std::lock_guard lock(mutex_);
    // A new sign-in replaces one still under way, whose redirect then fails the state comparison.
    // It is recorded before the window opens, so even a very quick redirect finds it.
    signIn_ = std::move(signIn);
    previous = std::move(window_);
  }
  if (previous) previous->close();
  // Without a random state no redirect could be told from a stranger's: nothing opens.
  if (!proof || !openSignInWindow_) return;
  auto window = openSignInWindow_({url, configuration_.redirectPage, true, {}});
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

void SlackProvider::completeAuthorization(const std::string& redirectURL,
                                          AuthorizationCompletion completion) {
  std::optional<SignIn> signIn;
  {
    std::lock_guard lock(mutex_);
    if (!signIn_) return;  // no sign-in under way: nobody to answer
    const auto state = queryItemValue(redirectURL, "state");
    // A failed check leaves signIn_ in place, so a later redirect with the right state can still
    // finish the sign-in.
    if (!redirectError(redirectURL).empty() || state.empty() || state != signIn_->state) {
      if (completion) completion(std::unexpected(Error(Error::Code::invalid_credential)));
      return;
    }
    signIn.swap(signIn_);  // a code is exchanged once
  }

  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("code", redirectCode(redirectURL));
  request.addParameter("client_id", configuration_.clientId);
  request.addParameter("client_secret", configuration_.clientSecret);
  // OAuth requires the same redirect_uri here as in the authorization request, so both read
  // configuration_.redirectPage.
  request.addParameter("redirect_uri", configuration_.redirectPage);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = kSignInRequestTimeout;
  request.maxReplyBytes = kTokenReplyCap;
  std::weak_ptr<SlackProvider*> alive = self_;
  // The account and sources are copied into the callback because signIn is gone by the time the
  // reply arrives.
  request.execute([alive, accountID = signIn->accountID, sources = signIn->sources,
                   completion](std::expected<RestReply, Error> reply) {
    if (!reply) {
      if (completion)
        completion(std::unexpected(Error::decoding_error(reply.error().description())));
      return;
    }
    auto self = alive.lock();
    // With the provider gone the reply is dropped and completion is not called; a transport
    // failure, handled above, is still reported.
    if (!self) return;
    if (reply->status >= 400) {
      (*self)->analytics_->logDebugMessage(
          LogLevel::error,
          "Error processing slack token HTTP status " + std::to_string(reply->status));
      if (completion)
        completion(
            std::unexpected(Error::decoding_error("HTTP status " + std::to_string(reply->status))));
      return;
    }
    (*self)->processTokenResponse(reply->body, accountID, sources, completion);
  });
}

void SlackProvider::processTokenResponse(const std::string& body, const Uuid& accountID,
                                         const std::vector<std::int64_t>& sources,
                                         const AuthorizationCompletion& completion) {
  auto token = decodeSlackReply<SlackTokenResponse>(body);
  if (!token) {
    // The decoder's message names the kind and place of the fault, never a value.
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing slack token " + token.error().message());
    if (completion) completion(std::unexpected(Error::decoding_error(token.error().message())));
    return;
  }
  // For example, workspace "Team One" and user "U024" give "Team One (U024)".
  const std::string displayName = token->workspaceName() + " (" + token->authed_user.id + ")";
  const std::string account = accountID.toString();
  const auto known = registry_->displayNameOfService(account);
  // Signing in again under a known account id must yield the same workspace and user, or the
  // stored token is left untouched. An account with no recorded name accepts whichever one
  // arrives.
  if (known && !known->empty() && *known != displayName) {
    if (completion) completion(std::unexpected(Error(Error::Code::invalid_account)));
    return;
  }
  // Saved before success is reported, so authStatus is true only once the keyring holds the token.
  if (keychain_->saveToken(std::string_view(token->authed_user.access_token), account) !=
      KeychainStatus::success) {
    if (completion) completion(std::unexpected(Error(Error::Code::failed_to_store)));
    return;
  }
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = kServiceCode;
  response.serviceUsername = displayName;
  response.authStatus = true;
  response.authorizedSources = sources;
  if (completion) completion(response);
}

// Sources are numbered 0 to 2, so -1 can stand for the whole account.
void SlackProvider::removeAccount(const Uuid& accountID) { removeStored(accountID, -1); }

void SlackProvider::removeSource(const Uuid& accountID, std::int64_t sourceID) {
  removeStored(accountID, sourceID);
}

void SlackProvider::removeStored(const Uuid& accountID, std::int64_t source) {
  // The removal latch waits for a running pass to let go, so nothing it writes lands after.
  removeWhilePaused([&] {
    const std::string account = accountID.toString();
    // Read before the entries are deleted below, because the vectors are removed by these ids.
    const auto ids = store_->indexIdsForAccount(account, source);
    // Only the vector removal depends on the model handler; the store's rows are deleted even when
    // it is absent or shutting down.
    if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
      if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
    }
    store_->deleteIndexingEntries(account, source);
    store_->deleteAccountItems("SlackChannel", account, source);
    store_->deleteKeywords(account, "", source);
    // Removing a single source, say 1, keeps the token, which the account's other sources still
    // need.
    if (source < 0) keychain_->deleteToken(account);
  });
}

}  // namespace quillfern::slack
