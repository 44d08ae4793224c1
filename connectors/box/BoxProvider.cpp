// The Box provider's sign-in in the sign-in window, the exchange of the code, the current-user
// check, and the removal of an account.
#include "connectors/box/BoxProvider.h"

#include "core/EventPayloads.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/RedirectPrefix.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::box {

using google::failAuthorizationRequest;

namespace {

// The token and user answers are small; an answer that will not end, or a huge one, must not
// hold a sign-in open for ever.
constexpr std::chrono::seconds kSignInRequestTimeout{60};
constexpr std::size_t kSignInReplyCap = 1 << 20;

void replace(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

BoxProvider::BoxProvider(std::shared_ptr<SqlStore> store,
                         std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : OAuthProvider(kProviderName, std::move(store), std::move(llmHandler), options),
      configuration_(options.configuration
                         ? std::move(*options.configuration)
                         : BoxConfiguration::fromSettings(options.environment.settings
                                                              ? *options.environment.settings
                                                              : UserData::shared())),
      openSignInWindow_(std::move(options.openSignInWindow)),
      requestTimeout_(options.requestTimeout),
      refreshTransferTimeout_(std::max(options.refreshTransferTimeout, options.requestTimeout)),
      parser_(options.parseInProcess ? DataParser::inProcess() : DataParser()),
      webviewRedirectObserver_(std::make_shared<AuthWebviewRedirectReceivedObserver>()) {
  life_->provider = this;
  fetchLoop_.setReports(fetchReports(
      [this](const std::string& line) { analytics_->logDebugMessage(LogLevel::error, line); }));
  std::weak_ptr<Life> life = life_;
  std::weak_ptr<AuthWebviewRedirectReceivedObserver> receiver = webviewRedirectObserver_;
  webviewRedirectObserver_->onChange([life, receiver] {
    auto r = receiver.lock();
    auto l = life.lock();
    if (!r || !l) return;
    std::lock_guard lock(l->mutex);
    if (l->provider) l->provider->redirected(r->redirectURL());
  });
  hub().addObserver(webviewRedirectObserver_, webviewRedirectObserver_->eventName());
}

BoxProvider::~BoxProvider() {
  {
    // Answers that arrive from now on find no provider; one being handled ends first.
    std::lock_guard lock(life_->mutex);
    life_->provider = nullptr;
  }
  std::optional<SignIn> ending = takeSignIn();
  if (ending && ending->window) closeWindowLater(std::move(ending->window));
}

void BoxProvider::closeWindowLater(std::shared_ptr<SignInWindow> window) {
  // Never inside the window's own callbacks: the main queue closes it once they returned.
  toMain([window = std::move(window)] { window->close(); });
}

void BoxProvider::addAccount(const Uuid& accountID, const std::vector<std::int64_t>& /*sources*/) {
  std::optional<SignIn> replaced;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    replaced.swap(signIn_);
    number = ++signIns_;
  }
  if (replaced && replaced->window) closeWindowLater(std::move(replaced->window));

  // A random `state` ties the redirect to this sign-in: a page that sends the window to the
  // redirect address with a code of its own finishes nothing.
  auto proof = OAuthProof::make();
  std::string url = configuration_.accountHost + kAuthorizePath +
                    "?response_type=code&scope=root_readwrite&client_id={client_id}"
                    "&redirect_uri={redirect_uri}";
  replace(url, "{client_id}", configuration_.clientId);
  replace(url, "{redirect_uri}", configuration_.redirectURI());
  SignIn signIn{accountID, proof ? proof->state : std::string(), {}, nullptr, number};
  if (proof) url += "&state=" + signIn.state;
  signIn.authorizationURL = url;

  const auto fail = [&](std::string why) {
    std::shared_ptr<AuthHandler> hub;
    {
      std::lock_guard lock(mutex_);
      if (signIn_ && signIn_->number == number) signIn_.reset();
      hub = hub_.lock();
    }
    if (hub)
      hub->forwardAuthResult(std::unexpected(Error::network_error(std::move(why))), kProviderName);
  };
  setSignIn(std::move(signIn));
  if (!proof) return fail("no random source for the sign-in");
  if (!openSignInWindow_) return fail("no sign-in window");

  SignInWindowRequest request;
  request.url = url;
  request.redirectPrefix = configuration_.redirectURI();
  request.desktopUserAgent = false;
  std::weak_ptr<Life> life = life_;
  request.closedByUser = [life, number] {
    auto l = life.lock();
    if (!l) return;
    std::lock_guard lock(l->mutex);
    if (l->provider) l->provider->closedByUser(number);
  };
  auto window = openSignInWindow_(std::move(request));
  if (!window) return fail("the sign-in window did not open");
  std::shared_ptr<SignInWindow> unused;
  {
    std::lock_guard lock(mutex_);
    if (signIn_ && signIn_->number == number) {
      signIn_->window = std::move(window);
    } else {
      unused = std::move(window);
    }
  }
  if (unused) closeWindowLater(std::move(unused));
}

void BoxProvider::redirected(const std::string& url) {
  // Other sign-ins share the window's event: only Box's redirect address closes Box's window.
  const auto prefix = RedirectPrefix::parse(configuration_.redirectURI());
  if (!prefix || !prefix->matches(url)) return;
  std::shared_ptr<SignInWindow> window;
  {
    std::lock_guard lock(mutex_);
    if (signIn_) window = std::move(signIn_->window);
  }
  if (window) closeWindowLater(std::move(window));
}

void BoxProvider::closedByUser(std::uint64_t number) {
  std::optional<SignIn> ended;
  std::shared_ptr<AuthHandler> hub;
  {
    std::lock_guard lock(mutex_);
    if (!signIn_ || signIn_->number != number) return;
    ended.swap(signIn_);
    hub = hub_.lock();
  }
  // The handle goes on the main queue: this runs inside the window's close event.
  if (ended->window) closeWindowLater(std::move(ended->window));
  if (hub)
    hub->forwardAuthResult(std::unexpected(Error(Error::Code::invalid_credential)), kProviderName);
}

void BoxProvider::completeAuthorization(const std::string& redirectURL,
                                        AuthorizationCompletion completion) {
  std::optional<SignIn> signIn = takeSignIn();  // one redirect per sign-in
  if (!signIn) return;
  if (signIn->window) closeWindowLater(std::move(signIn->window));
  const auto refuse = [&] {
    if (completion) completion(std::unexpected(Error(Error::Code::invalid_credential)));
  };
  if (!redirectError(redirectURL).empty()) return refuse();
  const auto state = queryItemValue(redirectURL, "state");
  if (signIn->state.empty() || state != signIn->state) return refuse();

  auto request = builder().build().request(kTokenPath, RequestMethod::post);
  // Raw values: the client encodes each once.
  request.addParameter("code", redirectCode(redirectURL));
  request.addParameter("grant_type", "authorization_code");
  request.addParameter("client_id", configuration_.clientId);
  request.addParameter("client_secret", configuration_.clientSecret);
  request.addParameter("redirect_uri", configuration_.redirectURI());
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.timeout = kSignInRequestTimeout;
  request.maxReplyBytes = kSignInReplyCap;
  std::weak_ptr<Life> life = life_;
  const Uuid accountID = signIn->accountID;
  request.execute([life, accountID, completion](std::expected<RestReply, Error> reply) {
    if (!reply) {
      failAuthorizationRequest(reply.error(), completion,
                               "Error while retrieving box access token: ");
      return;
    }
    auto l = life.lock();
    if (!l) return;
    std::lock_guard lock(l->mutex);
    if (l->provider) l->provider->processTokenResponse(*reply, accountID, completion);
  });
}

void BoxProvider::processTokenResponse(const RestReply& reply, const Uuid& accountID,
                                       const AuthorizationCompletion& completion) {
  auto token = decodeBoxReply<BoxTokenResponse>(reply.body);
  if (!token) {
    // The decoder's message names the kind and place of the fault, never a value.
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing box token " + token.error().message());
    completion(std::unexpected(Error::decoding_error(token.error().message())));
    return;
  }
  // An error answer is no token, whatever its body holds: every member of the token record is
  // optional, so an error body can decode as one.
  if (reply.status >= 400 || !token->accessToken || token->accessToken->empty()) {
    completion(std::unexpected(Error(Error::Code::invalid_response)));
    return;
  }
  fetchUserEmail(accountID, *token->accessToken, token->refreshToken, completion);
}

void BoxProvider::fetchUserEmail(const Uuid& accountID, const std::string& accessToken,
                                 std::optional<std::string> refreshToken,
                                 const AuthorizationCompletion& completion) {
  // A client of its own: a running crawl keeps its token.
  NetworkBuilder b = builder();
  b.authorizationKey = "Bearer " + accessToken;
  auto request = b.build().request(kUserPath, RequestMethod::get);
  request.timeout = kSignInRequestTimeout;
  request.maxReplyBytes = kSignInReplyCap;
  std::weak_ptr<Life> life = life_;
  request.execute([life, accountID, refreshToken = std::move(refreshToken),
                   completion](std::expected<RestReply, Error> reply) {
    if (!reply) {
      failAuthorizationRequest(reply.error(), completion,
                               "Error while getting user email address: ");
      return;
    }
    auto l = life.lock();
    if (!l) return;
    std::lock_guard lock(l->mutex);
    if (l->provider)
      l->provider->processUserinfoResponse(*reply, accountID, refreshToken, completion);
  });
}

void BoxProvider::processUserinfoResponse(const RestReply& reply, const Uuid& accountID,
                                          const std::optional<std::string>& refreshToken,
                                          const AuthorizationCompletion& completion) {
  // An error answer is no user, though every member of the user record is optional.
  if (reply.status >= 400) {
    const std::string problem = "HTTP status " + std::to_string(reply.status);
    analytics_->logDebugMessage(LogLevel::error, "Error processing box user " + problem);
    completion(std::unexpected(Error::decoding_error(problem)));
    return;
  }
  auto info = decodeBoxReply<BoxUserinfoResponse>(reply.body);
  if (!info) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Error processing box user " + info.error().message());
    completion(std::unexpected(Error::decoding_error(info.error().message())));
    return;
  }
  const auto known = registry_->displayNameOfService(accountID.toString());
  if (known && !known->empty() && (!info->login || *info->login != *known)) {
    completion(std::unexpected(Error(Error::Code::invalid_account)));
    return;
  }
  if (refreshToken && !refreshToken->empty() &&
      keychain_->saveToken(std::string_view(*refreshToken), accountID.toString()) !=
          KeychainStatus::success) {
    completion(std::unexpected(Error(Error::Code::failed_to_store)));
    return;
  }
  QuillfernAuthRequestResponse response;
  response.serviceID = accountID;
  response.serviceCode = kServiceCode;
  response.serviceUsername = info->login.value_or(kDefaultAccountName);
  response.authStatus = true;
  completion(response);
}

void BoxProvider::removeAccount(const Uuid& accountID) {
  // The removal latch waits for a running pass to let go (a request under way is cancelled
  // at once), so nothing the pass writes can land after these deletes.
  removeWhilePaused([&] {
    const std::string account = accountID.toString();
    const auto ids = store_->indexIdsForAccount(account, -1);
    if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
      if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
    }
    store_->deleteIndexingEntries(account, -1);
    store_->execute("DELETE FROM BoxFile WHERE account = ?", {account});
    store_->deleteKeywords(account, "", -1);
    keychain_->deleteToken(account);
  });
}

}  // namespace quillfern::box
