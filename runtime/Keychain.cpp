#include "runtime/Keychain.h"

#include "platform/LibsecretStore.h"
#include "platform/Sha256.h"
#include "runtime/AppConfiguration.h"

namespace quillfern {
namespace {

constexpr const char* kSchema = "org.quillfern.Secret";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

KeychainStatus toStatus(platform::SecretError e) {
  switch (e) {
    case platform::SecretError::unavailable:
      return KeychainStatus::unavailable;
    case platform::SecretError::locked:
      return KeychainStatus::locked;
    case platform::SecretError::failed:
      return KeychainStatus::failed;
    case platform::SecretError::noService:
      return KeychainStatus::unavailable;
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

std::expected<std::optional<Bytes>, KeychainStatus> Keychain::readToken(
    std::string_view account) {
  const auto attributes = tokenAttributes(account);
  auto found = store_->search(attributes);
  if (!found) return std::unexpected(toStatus(found.error()));
  for (auto& record : *found)
    if (record.attributes == attributes) return std::move(record.secret);
  return std::nullopt;
}

std::optional<Bytes> Keychain::loadToken(std::string_view account) {
  auto read = readToken(account);
  if (!read) return std::nullopt;
  return std::move(*read);
}

void Keychain::deleteToken(std::string_view account) {
  (void)store_->removeExact(tokenAttributes(account));
}

void Keychain::setUpEncryptionKey() {
  if (settings_.contains(kUseEncryptionKey)) return;
  const auto fail = [this](platform::SecretError error) {
    if (error == platform::SecretError::noService) {
      // No keyring on this desktop, now or later: the fallback key for good.
      if (settings_.setString(kUseEncryptionKey, "disabled")) return;
    }
    setUpFailed_ = true;
  };
  // The settings may be lost while the keyring kept its items: the key that sealed the stored
  // text is then still the key.
  auto held = findKeyItem();
  if (!held) return fail(held.error());
  if (held->damaged) {
    // Replacing it would lose what the user may still want to look at; sealing waits for them.
    setUpFoundDamaged_ = true;
    setUpFailed_ = true;
    return;
  }
  if (!held->key) {
    auto key = SymmetricKey::generate(32);
    if (!key) return fail(platform::SecretError::failed);
    if (auto stored = storeKeyItem(*key); !stored) return fail(stored.error());
  }
  if (!settings_.setString(kUseEncryptionKey, "enabled")) setUpFailed_ = true;
}

bool Keychain::storeEncryptionKey(const SymmetricKey& key) { return storeKeyItem(key).has_value(); }

std::expected<void, platform::SecretError> Keychain::storeKeyItem(const SymmetricKey& key) {
  // Only the item without account: tokens of the accounts and the session stay.
  (void)store_->removeExact(serviceAttributes());
  return store_->store(serviceAttributes(), service_, key.bytes());
}

std::expected<Keychain::KeyItem, platform::SecretError> Keychain::findKeyItem() {
  auto found = store_->search(serviceAttributes());
  if (!found) return std::unexpected(found.error());
  KeyItem item;
  for (auto& record : *found) {
    if (record.attributes.contains(kAccountAttribute)) continue;
    if (record.secret.size() != kContentKeyBytes) {
      item.damaged = true;
      continue;
    }
    // A usable item wins over a damaged one beside it: only a usable key can have sealed text.
    item.key = SymmetricKey(std::move(record.secret));
    item.damaged = false;
    return item;
  }
  return item;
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
  auto item = findKeyItem();
  if (!item) return std::nullopt;
  return std::move(item->key);
}

ContentKey Keychain::encryptionKey() {
  const auto state = settings_.getString(kUseEncryptionKey);
  if (!state) {
    // Set-up failed this run: nothing may be sealed until a later start finishes it.
    if (setUpFailed_ && !settings_.contains(kUseEncryptionKey))
      return setUpFoundDamaged_ ? ContentKey::damaged() : ContentKey::missing();
    // A value of another kind still counts as set up: it is not "enabled", so the fallback.
    if (!settings_.contains(kUseEncryptionKey)) return ContentKey::none();
    return fallbackEncryptionKey();
  }
  if (*state == "enabled") {
    auto item = findKeyItem();
    if (item && item->key) return std::move(*item->key);
    if (item && item->damaged) return ContentKey::damaged();
    return ContentKey::missing();
  }
  return fallbackEncryptionKey();
}

const SymmetricKey& Keychain::fallbackEncryptionKey() {
  std::call_once(fallbackOnce_,
                 [this] { fallback_ = symmetricKeyFromPassphrase(fallbackPassphrase_); });
  return *fallback_;
}

std::expected<std::optional<std::string>, KeychainStatus> Keychain::readTextToken(
    std::string_view account) {
  auto bytes = readToken(account);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes || (*bytes)->empty()) return std::nullopt;
  std::string text((*bytes)->begin(), (*bytes)->end());
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> Keychain::loadTextToken(std::string_view account) {
  auto text = readTextToken(account);
  if (!text) return std::nullopt;
  return std::move(*text);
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
