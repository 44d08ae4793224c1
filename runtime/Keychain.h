// Secrets live in the desktop keyring (Secret Service), never in the settings: one item per
// account token, and one item without account holding the content key that seals stored
// text. All items carry the service attribute "Quillfern".
//
// The setting "useEncryption" records, once, how the content key was set up:
//   absent      no key yet: text is stored unsealed;
//   "enabled"   the key item is in the keyring: that key (if it cannot be read, the key is
//               missing and nothing new can be sealed);
//   other text  the desktop has no Secret Service at all ("disabled"): the fallback key, the
//               SHA-256 of the fallback pass phrase of the application's configuration.
// Set-up is tried while the setting is absent. A keyring that is locked, does not answer or
// refuses leaves it absent, so the next start tries again; until then the key of this run is
// missing (sealing refuses) rather than the fallback, which anyone could open. A key item the
// keyring still holds is taken up again, and set-up never touches token items.
//
// A key item whose secret is not 32 bytes long is damaged: no key of ours has that length, so
// it never sealed anything, yet it may be the user's to inspect. It is never used and never
// replaced by set-up; the key is then damaged (a missing key that says why) until the user
// removes the item.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"
#include "runtime/Bytes.h"
#include "runtime/ContentKey.h"
#include "runtime/UserData.h"

namespace quillfern {

// 0 is success; anything else tells why the keyring did not take the call.
enum class KeychainStatus : std::int32_t {
  success = 0,
  unavailable = 1,  // no secret service answered
  locked = 2,       // the keyring is locked
  failed = 3,       // the service refused
};

class Keychain {
 public:
  static constexpr std::string_view kDefaultService = "Quillfern";
  static constexpr std::string_view kUseEncryptionKey = "useEncryption";
  static constexpr std::size_t kContentKeyBytes = 32;  // the length of every content key

  // `service` is the service attribute of every item (tests use their own, so they never touch
  // the application's items); `settings` holds "useEncryption"; `fallbackPassphrase` defaults
  // to the configured one.
  Keychain(std::shared_ptr<platform::SecretStore> store, UserData settings,
           std::string service = std::string(kDefaultService),
           std::optional<std::string> fallbackPassphrase = std::nullopt);

  // The application's keychain: the Secret Service and the standard settings.
  static Keychain& shared();

  const std::string& service() const { return service_; }

  // Replaces the token item of `account` (deleting the old one first); returns the add's status.
  KeychainStatus saveToken(std::span<const std::uint8_t> token, std::string_view account);
  KeychainStatus saveToken(std::string_view token, std::string_view account);
  // The token of `account`: nullopt when the keyring holds none, the status when the keyring
  // cannot be read (not running, locked, refusing), which says nothing about the account.
  std::expected<std::optional<Bytes>, KeychainStatus> readToken(std::string_view account);
  // The same as text; an empty or non-UTF-8 item reads as none (see loadTextToken).
  std::expected<std::optional<std::string>, KeychainStatus> readTextToken(
      std::string_view account);
  // The token of `account`; nullopt when there is none or the keyring cannot be read.
  std::optional<Bytes> loadToken(std::string_view account);
  // The token of `account` as text; nullopt when there is none, it is empty or it is not
  // UTF-8 (a damaged item must not reach a request as a token).
  std::optional<std::string> loadTextToken(std::string_view account);
  // Deleting an absent item is no error; failures are not reported.
  void deleteToken(std::string_view account);

  // Once per start, before any component asks for a key: while "useEncryption" is absent,
  // takes up the key item the keyring still holds or stores a new 256-bit key, and records
  // "enabled"; records "disabled" only when there is no Secret Service at all.
  void setUpEncryptionKey();
  // Replaces the key item (the one item without account); token items stay. True when the
  // add succeeded.
  bool storeEncryptionKey(const SymmetricKey& key);
  // Removes every item of the service (tokens included); true unless some removal failed.
  bool deleteKeychainItems();
  // The key item's key (the one item without account); nullopt when absent, unreadable or
  // damaged.
  std::optional<SymmetricKey> loadEncryptionKey();
  // The key situation for a component made now (see above).
  ContentKey encryptionKey();
  // The fallback key, computed on first use and kept.
  const SymmetricKey& fallbackEncryptionKey();

 private:
  platform::SecretAttributes tokenAttributes(std::string_view account) const;
  platform::SecretAttributes serviceAttributes() const;
  // What the keyring holds as the key item; its error when it cannot tell.
  struct KeyItem {
    std::optional<SymmetricKey> key;  // a usable key item
    bool damaged = false;             // no usable key item, but one of the wrong length
  };
  std::expected<KeyItem, platform::SecretError> findKeyItem();
  std::expected<void, platform::SecretError> storeKeyItem(const SymmetricKey& key);

  std::shared_ptr<platform::SecretStore> store_;
  UserData settings_;
  std::string service_;
  std::string fallbackPassphrase_;
  std::once_flag fallbackOnce_;
  std::optional<SymmetricKey> fallback_;
  std::atomic<bool> setUpFailed_{false};        // this run's set-up could not finish
  std::atomic<bool> setUpFoundDamaged_{false};  // ... because the key item is damaged
};

// The SHA-256 digest of the text's UTF-8 bytes, as a 256-bit key.
SymmetricKey symmetricKeyFromPassphrase(std::string_view passphrase);

// The same operations on `Keychain::shared()`.
KeychainStatus saveToken(std::span<const std::uint8_t> token, std::string_view account);
std::optional<Bytes> loadToken(std::string_view account);
void deleteToken(std::string_view account);
void setUpEncryptionKey();
ContentKey encryptionKey();

}  // namespace quillfern
