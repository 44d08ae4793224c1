/*
 * Signs a Google account in through the browser and stores the refresh token that results.
 * `addAccount` opens the consent page and listens on a loopback port; the redirect is handed to
 * the hub, and `completeAuthorization` takes it up, exchanges its code for tokens, has the user's
 * email fetched, and only then is the token saved and the completion answered. One sign-in at a
 * time is held in `signIn_`, under `mutex_`, and told from its predecessors by a number. Callbacks
 * reach the provider through a weak pointer to `self_` and give up once that is reset.
 */
#include "connectors/google/GoogleProvider.h"

#include "connectors/google/GoogleApiRecords.h"
#include "connectors/google/GoogleUtils.h"
#include "runtime/RedirectPrefix.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::google {

namespace {

// The token and user-information replies are small; a reply that will not end, or a huge
// one, must not hold a sign-in open for ever.
constexpr std::chrono::seconds kRequestTimeout{60};
// 1,048,576 bytes.
constexpr std::size_t kReplyCap = 1 << 20;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
void replace(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The registry lookup and the keychain item both use this spelling of the account, so they must
// change together.
std::string accountName(const Uuid& id) { return id.toString(); }

}  // namespace

void failAuthorizationRequest(const Error& error, const AuthorizationCompletion& completion,
                              std::string_view /*messagePrefix*/) {
  if (completion) completion(std::unexpected(Error::decoding_error(error.description())));
}

// A configuration given in the options wins; otherwise the settings are read during construction,
// from the environment's own store or else the shared one. `options` goes to the base class
// without a move because the members after it still take their parts from it.
GoogleProvider::GoogleProvider(std::shared_ptr<SqlStore> store,
                               std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : OAuthProvider(kProviderName, std::move(store), std::move(llmHandler), options),
      configuration_(options.configuration
                         ? std::move(*options.configuration)
                         : GoogleConfiguration::fromSettings(options.environment.settings
                                                                 ? *options.environment.settings
                                                                 : UserData::shared())),
      openBrowser_(std::move(options.openBrowser)),
      requestTimeout_(options.requestTimeout),
      parser_(options.parseInProcess ? DataParser::inProcess() : DataParser()) {
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics_->logDebugMessage(LogLevel::error, line); }));
}

// The sign-in is taken out first and its receiver destroyed last. With `self_` reset in between,
// an outcome that arrives during the wait finds nothing to lock and returns.
GoogleProvider::~GoogleProvider() {
  auto ending = takeSignIn();
  self_.reset();
  // Destroying the receiver waits for its outcome thread, outside the lock it may take.
  ending.reset();
}

// Reports through the main queue because the caller may be the receiver's own outcome thread:
// ending the sign-in destroys the receiver, which waits for that thread, so doing it there would
// make the thread wait for itself.
void GoogleProvider::failSignIn(std::uint64_t number, Error error) {
  std::weak_ptr<GoogleProvider*> alive = self_;
  toMain([alive, number, error = std::move(error)] {
    auto self = alive.lock();
    if (!self) return;
    GoogleProvider& provider = **self;
    std::shared_ptr<AuthHandler> hub;
    std::optional<SignIn> ended;
    {
      // If sign-in 3 fails after sign-in 4 has begun, the numbers differ and nothing is reported.
      // The ended sign-in is swapped into a variable that outlives the lock, so both its
      // receiver's destruction and the call to the hub happen with the mutex free.
      std::lock_guard lock(provider.mutex_);
      // A sign-in that was replaced or answered meanwhile has nothing left to report.
      if (!provider.signIn_ || provider.signIn_->number != number) return;
      ended.swap(provider.signIn_);
      hub = provider.hub_.lock();
    }
    if (hub) hub->forwardAuthResult(std::unexpected(error), kProviderName);
  });
}

// Starts a sign-in and returns without waiting for the user. Success comes back later as a
// redirect through the hub; a failure to start, a receiver error or a timeout goes through
// `failSignIn`.
void GoogleProvider::addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) {
  std::optional<SignIn> replaced;
  std::uint64_t number = 0;
  {
    // Only the swap and the new number need the lock. The old sign-in is destroyed after it is
    // released, since its receiver waits for a thread that may want the same mutex.
    std::lock_guard lock(mutex_);
    replaced.swap(signIn_);
    number = ++signIns_;
  }
  replaced.reset();  // its receiver stops: only the newest sign-in can come back

  // The proof ties the steps together: its state must come back in the redirect, and its challenge
  // goes out in the address while the matching verifier is held back for the token request.
  auto proof = OAuthProof::make();
  std::shared_ptr<LoopbackRedirectReceiver> receiver;
  if (proof) {
    std::weak_ptr<GoogleProvider*> alive = self_;
    auto started = LoopbackRedirectReceiver::start(
        std::string(kGoogleRedirectPath), proof->state, configuration_.signInTimeout,
        [alive, number](LoopbackRedirectReceiver::Outcome outcome) {
          auto self = alive.lock();
          if (!self) return;
          GoogleProvider& provider = **self;
          if (!outcome) {
            provider.failSignIn(number, outcome.error());
            return;
          }
          const std::weak_ptr<AuthHandler> hub = provider.linkedHub();
          // The hub's own road: "new_account_auth_callback" follows the redirect as ever.
          provider.toMain([hub, url = std::move(*outcome)] {
            if (auto h = hub.lock()) h->handleAuthRedirect(url, kProviderName);
          });
        });
    if (started) receiver = std::move(*started);
  }

  SignIn signIn{accountID, proof ? *proof : OAuthProof{}, {}, {}, receiver, number};
  // The sign-in is stored even though it cannot proceed, because `failSignIn` reports only for the
  // number currently held. Its redirect address stays empty, which `completeAuthorization` treats
  // as no sign-in at all.
  if (!proof || !receiver) {
    setSignIn(std::move(signIn));
    failSignIn(number, proof ? Error::network_error("no loopback port for the sign-in redirect")
                             : proof.error());
    return;
  }
  signIn.redirectURI = receiver->redirectURI();

  std::string url = configuration_.authEndpoint +
                    "/o/oauth2/auth?client_id={client_id}&response_type=code&scope={scope}"
                    "&redirect_uri={redirect_uri}&access_type=offline";
  // The braces belong to the placeholders, so the parameter names before the equals signs survive.
  // Spaces are encoded last, to catch those the inserted values bring in.
  replace(url, "{client_id}", configuration_.clientId);
  replace(url, "{redirect_uri}", signIn.redirectURI);
  replace(url, "{scope}", GoogleUtils::scopeString(sources));
  replace(url, " ", "%20");
  url += "&state=" + signIn.proof.state + "&code_challenge=" + signIn.proof.codeChallenge +
         "&code_challenge_method=S256";
  signIn.authorizationURL = url;
  // Stored before the browser opens, as the redirect may arrive at once and a failed opening must
  // find its number here.
  setSignIn(std::move(signIn));
  const bool opened = openBrowser_ && openBrowser_(url);
  if (!opened) failSignIn(number, Error::network_error("the browser could not be opened"));
}

void GoogleProvider::completeAuthorization(const std::string& redirectURL,
                                           AuthorizationCompletion completion) {
  std::optional<SignIn> signIn = takeSignIn();  // one redirect per sign-in
  if (!signIn || signIn->redirectURI.empty()) {
    if (completion) completion(std::unexpected(Error(Error::Code::invalid_response)));
    return;
  }
  // The redirect must match the address this sign-in listens on and carry its state. An empty
  // state is refused outright, so a missing one cannot pass by equalling an empty proof.
  const auto expected = RedirectPrefix::parse(signIn->redirectURI);
  const auto state = queryItemValue(redirectURL, "state");
  if (!expected || !expected->matches(redirectURL) || state.empty() ||
      state != signIn->proof.state) {
    // Any local process can reach the port: nothing is exchanged for a stranger's address.
    if (completion) completion(std::unexpected(Error(Error::Code::code_not_found_in_redirect_URL)));
    return;
  }

  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  request.addParameter("code", redirectCode(redirectURL));
  request.addParameter("grant_type", "authorization_code");
  request.addParameter("client_id", configuration_.clientId);
  request.addParameter("client_secret", configuration_.clientSecret);
  // OAuth requires the same redirect address here as in the authorization request, although
  // nothing is redirected this time.
  request.addParameter("redirect_uri", signIn->redirectURI);
  // Google hashes this verifier with SHA-256 and compares it with the challenge sent earlier, so
  // both must come from the same proof.
  request.addParameter("code_verifier", signIn->proof.codeVerifier);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = kRequestTimeout;
  request.maxReplyBytes = kReplyCap;
  std::weak_ptr<GoogleProvider*> alive = self_;
  const Uuid accountID = signIn->accountID;
  request.execute([alive, accountID, completion](std::expected<RestReply, Error> reply) {
    if (!reply) {
      failAuthorizationRequest(reply.error(), completion, "Error while retrieving access token: ");
      return;
    }
    auto self = alive.lock();
    if (!self) return;
    (*self)->handleTokenReply(reply->body, accountID, completion);
  });
  // The receiver has done its work; the rest of the sign-in runs on the session's threads.
}

// Checks the token reply in order: readable, with a refresh token, with at least one granted
// service. Each failed check answers the completion and stops, before anything is stored.
void GoogleProvider::handleTokenReply(const std::string& body, const Uuid& accountID,
                                      const AuthorizationCompletion& completion) {
  auto token = decodeGoogleReply<GoogleTokenResponse>(body);
  if (!token) {
    // The decoder's message names the kind and place of the fault, never a value.
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing google token " + token.error().message());
    completion(std::unexpected(Error::decoding_error(token.error().message())));
    return;
  }
  // The record leaves this field optional because a refresh reply may omit it; a sign-in cannot do
  // without it, as it is the token that gets saved.
  if (!token->refreshToken || token->refreshToken->empty()) {
    completion(std::unexpected(Error(Error::Code::invalid_response)));
    return;
  }
  auto granted = GoogleUtils::servicesFromGrantedScopes(token->scope.value_or(""));
  if (granted.empty()) {
    completion(std::unexpected(Error(Error::Code::insufficient_scopes)));
    return;
  }
  // Saved only once the user is known to be the account's own: a re-link that signs in as
  // someone else must leave the stored token as it was.
  fetchUserEmail(token->accessToken, *token->refreshToken, accountID, std::move(granted),
                 completion);
}

// Asks Google whose tokens these are, and finishes the sign-in in the reply's callback. The
// refresh token travels along in the closure and is stored nowhere until the email has been
// checked.
void GoogleProvider::fetchUserEmail(const std::string& accessToken, const std::string& refreshToken,
                                    const Uuid& accountID, std::vector<std::int64_t> granted,
                                    const AuthorizationCompletion& completion) {
  // A client of its own: a running pass of another account keeps its token.
  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + accessToken;
  auto request = b.build().request(kUserinfoPath, RequestMethod::get);
  request.timeout = kRequestTimeout;
  request.maxReplyBytes = kReplyCap;
  std::weak_ptr<GoogleProvider*> alive = self_;
  request.execute([alive, accountID, refreshToken, granted = std::move(granted),
                   completion](std::expected<RestReply, Error> reply) {
    if (!reply) {
      failAuthorizationRequest(reply.error(), completion,
                               "Error while getting user email address: ");
      return;
    }
    auto self = alive.lock();
    if (!self) return;
    GoogleProvider& provider = **self;
    auto info = decodeGoogleReply<GoogleUserinfoResponse>(reply->body);
    if (!info) {
      provider.analytics_->logDebugMessage(
          LogLevel::error, "Error processing google userinfo " + info.error().message());
      completion(std::unexpected(Error::decoding_error(info.error().message())));
      return;
    }
    // An account without a recorded name accepts whichever user signed in. With one, the email
    // must equal it exactly, letter case included, or the sign-in ends as `invalid_account`.
    const auto known = provider.registry_->displayNameOfService(accountName(accountID));
    if (known && !known->empty() && *known != info->email) {
      completion(std::unexpected(Error(Error::Code::invalid_account)));
      return;
    }
    // Saving comes before the success answer, so a link is not announced whose token failed to
    // reach the keychain. Only the refresh token is written.
    if (provider.keychain_->saveToken(std::string_view(refreshToken), accountName(accountID)) !=
        KeychainStatus::success) {
      completion(std::unexpected(Error(Error::Code::failed_to_store)));
      return;
    }
    QuillfernAuthRequestResponse response;
    response.serviceID = accountID;
    response.serviceCode = kServiceCode;
    response.serviceUsername = info->email;
    response.authStatus = true;
    // These are the services Google granted, which may be fewer than `addAccount` asked for.
    response.authorizedSources = granted;
    completion(response);
  });
}

}  // namespace quillfern::google
