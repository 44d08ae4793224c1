// The provider of the Google service (service code 1, provider "Google"). A sign-in opens
// Google's authorization page in the user's browser and sends the browser back to a one-request
// receiver on 127.0.0.1 (a fresh port each time); the receiver hands the address to the account
// hub on the main queue, and the hub gives it back here to exchange the code for tokens, keep
// the refresh token in the keyring under the account's upper-case id, and read the account's
// e-mail address.
//
// A redirect counts only for the sign-in under way and only with that sign-in's `state`; the
// exchange proves itself with the PKCE verifier. A second `addAccount` ends the first sign-in:
// its receiver stops, and a redirect of the first is refused.
//
// Threads: `addAccount` and `completeAuthorization` run on the main thread; the replies are
// handled on the REST session's threads, which also call the completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/google/GoogleConfiguration.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Error.h"
#include "runtime/Keychain.h"
#include "runtime/MainQueue.h"
#include "runtime/Network.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/URLSessionProtocol.h"
#include "storage/SqlStore.h"
#include "sync/AuthHandler.h"
#include "sync/ProviderBase.h"

namespace quillfern::google {

// Reports a failed request of a sign-in as `decoding_error` carrying the request's error. The
// prefix names the step for whoever reads the code; it is sent nowhere.
void failAuthorizationRequest(const Error& error, const AuthorizationCompletion& completion,
                              std::string_view messagePrefix);

class GoogleProvider : public ProviderBase {
 public:
  static constexpr const char* kProviderName = "Google";
  static constexpr std::int64_t kServiceCode = 1;
  static constexpr const char* kTokenPath = "/oauth2/v4/token";
  static constexpr const char* kUserinfoPath = "/oauth2/v1/userinfo/";

  // Opens an address in the user's browser; false when it could not.
  using BrowserOpener = std::function<bool(const std::string& url)>;

  struct Options {
    ProviderBase::Environment environment;
    ServiceRegistry* registry = nullptr;               // null: the shared registry
    Analytics* analytics = nullptr;                    // null: the shared analytics
    Keychain* keychain = nullptr;                      // null: the shared keychain
    std::shared_ptr<URLSessionProtocol> session;       // null: the process-wide session
    std::optional<GoogleConfiguration> configuration;  // absent: from the settings
    BrowserOpener openBrowser;                         // empty: every sign-in fails at once
    MainExecutor toMain;                               // empty: postToMain
  };

  GoogleProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                 Options options);
  ~GoogleProvider() override;

  // The hub that redirects and failures of a sign-in go to; the wiring sets it once the hub
  // exists (the hub is made from its providers).
  void attach(std::weak_ptr<AuthHandler> hub);

  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;
  void removeAccount(const Uuid& accountID) override;

  // The authorization address of the sign-in under way ("" when none): what the browser got.
  std::string pendingAuthorizationURL() const;

 protected:
  void crawlPass() override;

 private:
  struct SignIn {
    Uuid accountID;
    OAuthProof proof;
    std::string redirectURI;
    std::string authorizationURL;
    std::shared_ptr<LoopbackRedirectReceiver> receiver;
    std::uint64_t number = 0;
  };

  NetworkBuilder builder() const;
  void handleTokenReply(const std::string& body, const Uuid& accountID,
                        const AuthorizationCompletion& completion);
  void fetchUserEmail(const std::string& accessToken, const Uuid& accountID,
                      std::vector<std::int64_t> granted, const AuthorizationCompletion& completion);
  // Tells the hub that the sign-in `number` failed before any redirect came (main queue).
  void failSignIn(std::uint64_t number, Error error);
  void toMain(MainTask task) const;

  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<LLModelHandler> llmHandler_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
  Keychain* keychain_;
  std::shared_ptr<URLSessionProtocol> session_;
  GoogleConfiguration configuration_;
  BrowserOpener openBrowser_;
  MainExecutor toMain_;

  mutable std::mutex mutex_;
  std::weak_ptr<AuthHandler> hub_;
  std::optional<SignIn> signIn_;  // the one sign-in under way
  std::uint64_t signIns_ = 0;
  // Alive while the provider is: receivers' outcomes check it before reaching back.
  std::shared_ptr<GoogleProvider*> self_ = std::make_shared<GoogleProvider*>(this);
};

}  // namespace quillfern::google
