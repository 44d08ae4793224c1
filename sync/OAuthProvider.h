// What the providers of the online services that sign in through OAuth share beside
// ProviderBase: the services they are given (store, indexing handler, settings, registry,
// analytics, keychain, REST session, content key), the hub that a sign-in reports to, the post
// to the main thread, the REST client over the service's host, and the one sign-in under way
// with the lock that guards it. A connector derives from `OAuthProvider<ItsSignIn>` and keeps
// what differs: its endpoints, records, sign-in steps and crawl.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/ContentKey.h"
#include "runtime/Keychain.h"
#include "runtime/MainQueue.h"
#include "runtime/Network.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/URLSessionProtocol.h"
#include "runtime/UserData.h"
#include "storage/SqlStore.h"
#include "sync/AuthHandler.h"
#include "sync/ProviderBase.h"

namespace quillfern {

// The services an online provider is given; null or empty members take the shared ones.
struct OAuthProviderOptions {
  ProviderBase::Environment environment;
  ServiceRegistry* registry = nullptr;          // null: the shared registry
  Analytics* analytics = nullptr;               // null: the shared analytics
  Keychain* keychain = nullptr;                 // null: the shared keychain
  std::shared_ptr<URLSessionProtocol> session;  // null: the process-wide session
  MainExecutor toMain;                          // empty: postToMain
  std::optional<ContentKey> contentKey;         // absent: the keychain's, read once
};

// What a provider's options leave unset, taken from the hub it joins, so that every provider
// shares the hub's surroundings unless told otherwise.
inline void takeHubDefaults(OAuthProviderOptions& options,
                            const AuthHandler::Environment& environment) {
  auto& env = options.environment;
  if (!env.hub) env.hub = environment.hub;
  if (!env.clock) env.clock = environment.clock;
  if (!options.registry) options.registry = environment.registry;
  if (!options.analytics) options.analytics = environment.analytics;
  if (!options.toMain) options.toMain = environment.toMain;
  if (!options.contentKey) options.contentKey = environment.contentKey;
}

// A sign-in in the user's browser whose redirect comes back to a receiver on 127.0.0.1.
struct BrowserSignIn {
  Uuid accountID;
  OAuthProof proof;
  std::string redirectURI;
  std::string authorizationURL;
  std::shared_ptr<LoopbackRedirectReceiver> receiver;
  std::uint64_t number = 0;
};

class OAuthProviderBase : public ProviderBase {
 public:
  // Opens an address in the user's browser; false when it could not.
  using BrowserOpener = std::function<bool(const std::string& url)>;

  // The hub that a sign-in's redirects and failures go to; the wiring sets it once the hub
  // exists (the hub is made from its providers).
  void attach(std::weak_ptr<AuthHandler> hub);
  void useContentKey(const ContentKey& key) override { encryptKey_ = key; }

 protected:
  OAuthProviderBase(std::string provider, std::shared_ptr<SqlStore> store,
                    std::shared_ptr<LLModelHandler> llmHandler, OAuthProviderOptions options);

  // The scheme and host of the service's REST calls.
  virtual std::string apiHost() const = 0;

  // Runs `task` on the main thread: through the options' executor, else postToMain.
  void toMain(MainTask task) const;
  // A REST client of the provider's session over `host` (by default the service's), sending
  // JSON unless a request says otherwise.
  NetworkBuilder builder(const std::string& host) const;
  NetworkBuilder builder() const { return builder(apiHost()); }
  // The hub as `attach` left it, read under the sign-in lock.
  std::weak_ptr<AuthHandler> linkedHub() const;

  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<LLModelHandler> llmHandler_;
  UserData settings_;  // the environment's, else a store of its own
  ServiceRegistry* registry_;
  Analytics* analytics_;
  Keychain* keychain_;
  std::shared_ptr<URLSessionProtocol> session_;
  ContentKey encryptKey_;

  // Guards the sign-in under way and the hub: sign-ins begin on the main thread and end on
  // the session's or a receiver's threads.
  mutable std::mutex mutex_;
  std::weak_ptr<AuthHandler> hub_;

 private:
  MainExecutor toMain_;
};

// The same with the record of the connector's sign-in under way, which has its
// `authorizationURL`.
template <class SignIn>
class OAuthProvider : public OAuthProviderBase {
 public:
  // The authorization address of the sign-in under way ("" when none): what the browser or
  // the sign-in window got.
  std::string pendingAuthorizationURL() const {
    std::lock_guard lock(mutex_);
    return signIn_ ? signIn_->authorizationURL : std::string();
  }

 protected:
  using OAuthProviderBase::OAuthProviderBase;

  // Puts `signIn` in place as the one under way, before its page opens: a quick answer finds
  // it.
  void setSignIn(SignIn signIn) {
    std::lock_guard lock(mutex_);
    signIn_ = std::move(signIn);
  }
  // Takes the sign-in under way away (one answer per sign-in). The caller drops it, unlocked:
  // ending a receiver or a window may wait for a thread that takes the lock.
  std::optional<SignIn> takeSignIn() {
    std::optional<SignIn> taken;
    std::lock_guard lock(mutex_);
    taken.swap(signIn_);
    return taken;
  }

  std::optional<SignIn> signIn_;  // the one sign-in under way, under mutex_
  std::uint64_t signIns_ = 0;     // sign-ins begun, under mutex_: the newest one's number
};

}  // namespace quillfern
