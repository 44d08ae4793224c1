// The key situation of a component that seals or opens stored text, fixed when the component
// is made (from `encryptionKey()`):
//   - a key: text is sealed and opened with it;
//   - none: no key was ever set up; text is stored compressed but unsealed;
//   - missing: a key was set up but can no longer be read (the keyring was reset or is
//     unreachable). Nothing can be sealed then: writers get a failure instead of storing the
//     text unsealed, and readers see sealed text as empty. A key item the keyring gives back
//     in a length that no content key has is damaged: missing too, and told apart so that
//     the user hears that the keyring needs them.
#pragma once

#include <optional>

#include "platform/SymmetricKey.h"

namespace quillfern {

using SymmetricKey = platform::SymmetricKey;

class ContentKey {
 public:
  // No key set up.
  ContentKey() = default;
  // A key (implicit, so a `SymmetricKey` goes wherever a `ContentKey` is asked for).
  ContentKey(SymmetricKey key) : key_(std::move(key)) {}  // NOLINT(google-explicit-constructor)
  ContentKey(std::optional<SymmetricKey> key) : key_(std::move(key)) {}  // NOLINT

  static ContentKey none() { return {}; }
  static ContentKey missing() {
    ContentKey k;
    k.missing_ = true;
    return k;
  }
  static ContentKey damaged() {
    ContentKey k = missing();
    k.damaged_ = true;
    return k;
  }

  bool hasKey() const { return key_.has_value(); }
  bool isMissing() const { return missing_; }
  // Missing because the key item is damaged (see above).
  bool isDamaged() const { return damaged_; }
  // The key, or null for both "none" and "missing".
  const SymmetricKey* key() const { return key_ ? &*key_ : nullptr; }

  bool operator==(const ContentKey&) const = default;

 private:
  std::optional<SymmetricKey> key_;
  bool missing_ = false;
  bool damaged_ = false;
};

}  // namespace quillfern
