// The Dropbox provider's sign-in and account lifecycle: the browser sign-in through the
// loopback receiver, the code exchange, the hand-over of the user identifier to the hub, the
// account's e-mail address, the removal and the pause.
#include "connectors/dropbox/DropboxProvider.h"

#include "runtime/RedirectPrefix.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::dropbox {

namespace {

// The token and account replies are small; a reply that will not end, or a huge one, must not
// hold a sign-in open for ever.
constexpr std::chrono::seconds kSignInRequestTimeout{60};
constexpr std::size_t kSignInReplyCap = 1 << 20;

}  // namespace

DropboxProvider::DropboxProvider(std::shared_ptr<SqlStore> store,
                                 std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : OAuthProvider(kProviderName, std::move(store), std::move(llmHandler), options),
      configuration_(options.configuration ? std::move(*options.configuration)
                                           : DropboxConfiguration::fromSettings(settings_)),
      openBrowser_(std::move(options.openBrowser)),
      requestTimeout_(options.requestTimeout),
      parser_(options.parseInProcess ? DataParser::inProcess() : DataParser()) {
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics_->logDebugMessage(LogLevel::error, line); }));
}

DropboxProvider::~DropboxProvider() {
  auto ending = takeSignIn();
  self_.reset();
  // Destroying the receiver waits for its outcome thread, outside the lock it may take.
  ending.reset();
}

std::optional<Uuid> DropboxProvider::idBeingAdded() const {
  std::lock_guard lock(mutex_);
  return idBeingAdded_;
}

void DropboxProvider::failSignIn(const Error& error, std::string_view step) {
  // The case and the step, never a code or a token.
  analytics_->logDebugMessage(LogLevel::error, "Error signing in to Dropbox (" + std::string(step) +
                                                   "): " + std::string(toString(error.code())));
}

void DropboxProvider::addAccount(const Uuid& accountID, const std::vector<std::int64_t>&) {
  takeSignIn().reset();  // its receiver stops: only the newest sign-in can come back
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++signIns_;
    idBeingAdded_ = accountID;
  }

  auto proof = OAuthProof::make();
  if (!proof) return failSignIn(proof.error(), "proof");
  std::weak_ptr<DropboxProvider*> alive = self_;
  auto started = LoopbackRedirectReceiver::start(
      kRedirectPath, proof->state, configuration_.signInTimeout,
      [alive, number](LoopbackRedirectReceiver::Outcome outcome) {
        auto self = alive.lock();
        if (!self) return;
        if (!outcome) return (*self)->failSignIn(outcome.error(), "redirect");
        (*self)->handleRedirect(number, *outcome);
      },
      configuration_.redirectPort);
  if (!started) return failSignIn(started.error(), "receiver");

  SignIn signIn{accountID, *proof, (*started)->redirectURI(), {}, *started, number};
  signIn.authorizationURL =
      configuration_.authHost + kAuthorizePath +
      "?client_id=" + percentEncode(configuration_.appKey) +
      "&response_type=code&token_access_type=offline&scope=" + percentEncode(kScopes) +
      "&redirect_uri=" + percentEncode(signIn.redirectURI) + "&state=" + signIn.proof.state +
      "&code_challenge=" + signIn.proof.codeChallenge + "&code_challenge_method=S256";
  const std::string url = signIn.authorizationURL;
  setSignIn(std::move(signIn));
  if (!openBrowser_ || !openBrowser_(url))
    failSignIn(Error::network_error("the browser could not be opened"), "browser");
}

void DropboxProvider::handleRedirect(std::uint64_t number, const std::string& redirectURL) {
  std::optional<SignIn> signIn;
  {
    std::lock_guard lock(mutex_);
    if (!signIn_ || signIn_->number != number) return;
    // One redirect per sign-in; the receiver is not destroyed on its own thread here.
    signIn = SignIn{signIn_->accountID, signIn_->proof, signIn_->redirectURI, {}, {}, number};
  }
  const auto expected = RedirectPrefix::parse(signIn->redirectURI);
  const auto state = queryItemValue(redirectURL, "state");
  if (!expected || !expected->matches(redirectURL) || state.empty() ||
      state != signIn->proof.state) {
    // Any local process can reach the port: nothing is exchanged for a stranger's address.
    return failSignIn(Error(Error::Code::code_not_found_in_redirect_URL), "state");
  }
  if (!redirectError(redirectURL).empty()) {
    return failSignIn(Error(Error::Code::invalid_credential), "refused");
  }
  const auto code = redirectCode(redirectURL);
  if (code.empty()) return failSignIn(Error(Error::Code::code_not_found_in_redirect_URL), "code");

  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("code", code);
  request.addParameter("grant_type", "authorization_code");
  request.addParameter("client_id", configuration_.appKey);
  request.addParameter("redirect_uri", signIn->redirectURI);
  request.addParameter("code_verifier", signIn->proof.codeVerifier);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = kSignInRequestTimeout;
  request.maxReplyBytes = kSignInReplyCap;
  std::weak_ptr<DropboxProvider*> alive = self_;
  request.execute([alive](std::expected<RestReply, Error> reply) {
    auto self = alive.lock();
    if (!self) return;
    DropboxProvider& provider = **self;
    if (!reply) return provider.failSignIn(reply.error(), "token");
    if (reply->status != 200) {
      return provider.failSignIn(
          Error::decoding_error(DropboxCallError::fromReply(reply->status, reply->body).text()),
          "token");
    }
    auto token = decodeDropboxReply<DropboxTokenResponse>(reply->body);
    if (!token) return provider.failSignIn(Error::decoding_error(token.error().message()), "token");
    if (!token->refreshToken || token->refreshToken->empty() || !token->accountId ||
        token->accountId->empty()) {
      return provider.failSignIn(Error(Error::Code::invalid_response), "token");
    }
    const DropboxTokens tokens{token->accessToken, *token->refreshToken};
    // A keyring that refuses is told to the user by the identifier's own store, next.
    if (!tokens.save(*provider.keychain_, *token->accountId))
      provider.failSignIn(Error(Error::Code::failed_to_store), "tokens");
    const std::weak_ptr<AuthHandler> hub = provider.linkedHub();
    provider.toMain([hub, userID = *token->accountId] {
      if (auto h = hub.lock()) h->handleSDKAuthorization(userID, kProviderName);
    });
  });
}

void DropboxProvider::completeSDKAuthorization(const std::string& userID,
                                               AuthorizationCompletion completion) {
  std::optional<Uuid> accountID = idBeingAdded();
  if (!accountID) return;
  if (keychain_->saveToken(std::string_view(userID), accountID->toString()) !=
      KeychainStatus::success) {
    if (completion) completion(std::unexpected(Error(Error::Code::failed_to_store)));
    return;
  }
  requestAccountInfo(*accountID, std::move(completion));
  std::lock_guard lock(mutex_);
  if (idBeingAdded_ == accountID) idBeingAdded_.reset();
}

void DropboxProvider::requestAccountInfo(const Uuid& accountID,
                                         AuthorizationCompletion completion) {
  const auto userID = keychain_->loadTextToken(accountID.toString());
  const auto tokens = userID ? DropboxTokens::load(*keychain_, *userID) : std::nullopt;
  if (!tokens) {
    // The tokens did not reach the keyring: the account could never be crawled.
    if (completion) completion(std::unexpected(Error(Error::Code::failed_to_store)));
    return;
  }
  auto request = rpcRequest(configuration_.apiHost, kAccountPath, tokens->accessToken, "null");
  request.timeout = kSignInRequestTimeout;
  request.maxReplyBytes = kSignInReplyCap;
  std::weak_ptr<DropboxProvider*> alive = self_;
  request.execute([alive, accountID, completion](std::expected<RestReply, Error> reply) {
    auto self = alive.lock();
    if (!self) return;
    std::expected<DropboxAccountResponse, DropboxCallError> result =
        std::unexpected(DropboxCallError{DropboxErrorKind::reconnection, 0, "no reply"});
    if (reply && reply->status != 200) {
      result = std::unexpected(DropboxCallError::fromReply(reply->status, reply->body));
    } else if (reply) {
      auto account = decodeDropboxReply<DropboxAccountResponse>(reply->body);
      if (account) {
        result = std::move(*account);
      } else {
        result = std::unexpected(
            DropboxCallError{DropboxErrorKind::serialization, 200, account.error().message()});
      }
    }
    (*self)->reportAuthResult(result, completion, accountID);
  });
}

void DropboxProvider::reportAuthResult(
    const std::expected<DropboxAccountResponse, DropboxCallError>& reply,
    const AuthorizationCompletion& completion, const Uuid& accountID) {
  if (!completion) return;
  if (!reply) {
    completion(std::unexpected(Error::decoding_error(reply.error().text())));
    return;
  }
  const std::string email = reply->email.value_or("");
  if (email.empty()) {
    completion(std::unexpected(Error(Error::Code::not_found)));
    return;
  }
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = kServiceCode;
  response.serviceUsername = email;
  response.authStatus = true;
  completion(response);
}

bool DropboxProvider::userShared(const std::string& accountID, const std::string& userID) {
  for (const auto& other : registry_->serviceIDsWithCode(kServiceCode)) {
    if (other == accountID) continue;
    if (keychain_->loadTextToken(other) == userID) return true;
  }
  return false;
}

void DropboxProvider::removeAccount(const Uuid& accountID) {
  // The removal latch waits for a running pass to let go (a request under way is cancelled at
  // once), so nothing the pass writes can land after these deletes.
  removeWhilePaused([&] {
    const std::string account = accountID.toString();
    // The tokens first, found through the account's item, unless another linked account
    // signed in as the same Dropbox user still needs them.
    if (auto userID = keychain_->loadTextToken(account); userID && !userShared(account, *userID))
      keychain_->deleteToken(*userID);
    keychain_->deleteToken(account);

    const auto ids = store_->indexIdsForAccount(account, -1);
    if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
      if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
    }
    store_->deleteIndexingEntries(account, -1);
    store_->deleteAccountItems("DropboxFile", account, -1);
    store_->deleteKeywords(account, "", -1);
  });
}

void DropboxProvider::pauseCrawling() { pauseWithNotice(kPauseExpiry); }

}  // namespace quillfern::dropbox
