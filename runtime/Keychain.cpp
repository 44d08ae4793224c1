#include "runtime/Keychain.h"

#include "platform/LibsecretStore.h"
#include "platform/Sha256.h"
#include "runtime/AppConfiguration.h"

namespace quillfern {
namespace {

constexpr const char* kSchema = "org.quillfern.Secret";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

KeychainStatus toStatus(platform::SecretError e) {
  switch (e) {
    case platform::SecretError::unavailable:
      return KeychainStatus::unavailable;
    case platform::SecretError::locked:
      return KeychainStatus::locked;
    case platform::SecretError::failed:
      return KeychainStatus::failed;
  }
  return KeychainStatus::failed;
}

}  // namespace

Keychain::Keychain(std::shared_ptr<platform::SecretStore> store, UserData settings,
                   std::string service, std::optional<std::string> fallbackPassphrase)
    : store_(std::move(store)),
      settings_(std::move(settings)),
      service_(std::move(service)),
      fallbackPassphrase_(
          fallbackPassphrase.value_or(std::string(configuredFallbackPassphrase()))) {}

Keychain& Keychain::shared() {
  // Leaked on purpose: background threads may still ask for tokens while the process exits.
  static auto* keychain =
      new Keychain(std::make_shared<platform::LibsecretStore>(kSchema), UserData());
  return *keychain;
}

platform::SecretAttributes Keychain::serviceAttributes() const {
  return {{kServiceAttribute, service_}};
}

platform::SecretAttributes Keychain::tokenAttributes(std::string_view account) const {
  return {{kServiceAttribute, service_}, {kAccountAttribute, std::string(account)}};
}

KeychainStatus Keychain::saveToken(std::span<const std::uint8_t> token, std::string_view account) {
  const auto attributes = tokenAttributes(account);
  (void)store_->removeExact(attributes);  // its outcome does not matter: the add decides
  auto added = store_->store(attributes, service_, Bytes(token.begin(), token.end()));
  return added ? KeychainStatus::success : toStatus(added.error());
}

KeychainStatus Keychain::saveToken(std::string_view token, std::string_view account) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(token.data());
  return saveToken(std::span<const std::uint8_t>(data, token.size()), account);
}

std::optional<Bytes> Keychain::loadToken(std::string_view account) {
  const auto attributes = tokenAttributes(account);
  auto found = store_->search(attributes);
  if (!found) return std::nullopt;
  for (auto& record : *found)
    if (record.attributes == attributes) return std::move(record.secret);
  return std::nullopt;
}

void Keychain::deleteToken(std::string_view account) {
  (void)store_->removeExact(tokenAttributes(account));
}

void Keychain::setUpEncryptionKey() {
  if (settings_.contains(kUseEncryptionKey)) return;
  auto key = SymmetricKey::generate(32);
  const bool stored = key && storeEncryptionKey(*key);
  (void)settings_.setString(kUseEncryptionKey, stored ? "enabled" : "disabled");
}

bool Keychain::storeEncryptionKey(const SymmetricKey& key) {
  (void)deleteKeychainItems();
  return store_->store(serviceAttributes(), service_, key.bytes()).has_value();
}

bool Keychain::deleteKeychainItems() {
  auto found = store_->search(serviceAttributes());
  if (!found) return false;
  bool allRemoved = true;
  // Remove each item by its own attribute set, so the key item's query (service alone) cannot
  // sweep up items that have more attributes, and vice versa.
  for (const auto& record : *found) {
    auto removed = store_->removeExact(record.attributes);
    if (!removed) allRemoved = false;
  }
  return allRemoved;
}

std::optional<SymmetricKey> Keychain::loadEncryptionKey() {
  auto found = store_->search(serviceAttributes());
  if (!found) return std::nullopt;
  for (auto& record : *found)
    if (!record.attributes.contains(kAccountAttribute))
      return SymmetricKey(std::move(record.secret));
  return std::nullopt;
}

ContentKey Keychain::encryptionKey() {
  const auto state = settings_.getString(kUseEncryptionKey);
  if (!state) {
    // A value of another kind still counts as set up: it is not "enabled", so the fallback.
    if (!settings_.contains(kUseEncryptionKey)) return ContentKey::none();
    return fallbackEncryptionKey();
  }
  if (*state == "enabled") {
    if (auto key = loadEncryptionKey()) return std::move(*key);
    return ContentKey::missing();
  }
  return fallbackEncryptionKey();
}

const SymmetricKey& Keychain::fallbackEncryptionKey() {
  std::call_once(fallbackOnce_,
                 [this] { fallback_ = symmetricKeyFromPassphrase(fallbackPassphrase_); });
  return *fallback_;
}

SymmetricKey symmetricKeyFromPassphrase(std::string_view passphrase) {
  const auto digest = platform::sha256(passphrase);
  return SymmetricKey(std::span<const std::uint8_t>(digest));
}

KeychainStatus saveToken(std::span<const std::uint8_t> token, std::string_view account) {
  return Keychain::shared().saveToken(token, account);
}
std::optional<Bytes> loadToken(std::string_view account) {
  return Keychain::shared().loadToken(account);
}
void deleteToken(std::string_view account) { Keychain::shared().deleteToken(account); }
void setUpEncryptionKey() { Keychain::shared().setUpEncryptionKey(); }
ContentKey encryptionKey() { return Keychain::shared().encryptionKey(); }

}  // namespace quillfern
