/*
 * Settles at construction which services a provider works with, given or shared, and then routes
 * its main-thread tasks and REST requests through them. The link to the account hub comes later
 * and is read and written under the sign-in lock.
 */
#include "sync/OAuthProvider.h"

namespace quillfern {

// Members are initialised in the order of their declaration, so `keychain_` must stay declared
// before `encryptKey_`, which may read from it. The keychain is asked for a key only when the
// options carry none.
OAuthProviderBase::OAuthProviderBase(std::string provider, std::shared_ptr<SqlStore> store,
                                     std::shared_ptr<LLModelHandler> llmHandler,
                                     OAuthProviderOptions options)
    : ProviderBase(std::move(provider), options.environment),
      store_(std::move(store)),
      llmHandler_(std::move(llmHandler)),
      settings_(options.environment.settings ? *options.environment.settings : UserData()),
      registry_(options.registry ? options.registry : &ServiceRegistry::shared()),
      analytics_(options.analytics ? options.analytics : &Analytics::shared()),
      keychain_(options.keychain ? options.keychain : &Keychain::shared()),
      session_(std::move(options.session)),
      encryptKey_(options.contentKey ? *options.contentKey : keychain_->encryptionKey()),
      toMain_(std::move(options.toMain)) {}

void OAuthProviderBase::attach(std::weak_ptr<AuthHandler> hub) {
  std::lock_guard lock(mutex_);
  hub_ = std::move(hub);
}

// Returns a copy, so the caller can lock the pointer and call the hub without holding `mutex_`.
std::weak_ptr<AuthHandler> OAuthProviderBase::linkedHub() const {
  std::lock_guard lock(mutex_);
  return hub_;
}

void OAuthProviderBase::toMain(MainTask task) const {
  if (toMain_) {
    toMain_(std::move(task));
  } else {
    postToMain(std::move(task));
  }
}

NetworkBuilder OAuthProviderBase::builder(const std::string& host) const {
  NetworkBuilder b = session_ ? NetworkBuilder(session_) : NetworkBuilder();
  b.url = host;
  b.contentTypeValue = "application/json";
  return b;
}

}  // namespace quillfern
