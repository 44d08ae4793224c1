// Generic secrets kept by the desktop's secret service, found by their attributes (string
// pairs). `LibsecretStore` is the real one; the interface lets callers be tried against a
// service that refuses, which a healthy test keyring never does.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace quillfern::platform {

using SecretAttributes = std::map<std::string, std::string>;

enum class SecretError {
  unavailable,  // no answer: no session bus, or a service that did not reply in time
  locked,       // the collection or item is locked and cannot be unlocked without a prompt
  failed,       // the service refused the call
  noService,    // the bus answered: no secret service runs on it, and none can be started
};

struct SecretRecord {
  SecretAttributes attributes;  // every attribute the item has
  Bytes secret;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Adds an item with exactly `attributes` (an item with the same attributes is replaced).
  virtual std::expected<void, SecretError> store(const SecretAttributes& attributes,
                                                 std::string_view label, const Bytes& secret) = 0;

  // Every item whose attributes include all of `attributes`, with its secret.
  virtual std::expected<std::vector<SecretRecord>, SecretError> search(
      const SecretAttributes& attributes) = 0;

  // Deletes the items whose attribute set equals `attributes` exactly (an item that has more
  // attributes is kept); returns how many went.
  virtual std::expected<std::size_t, SecretError> removeExact(
      const SecretAttributes& attributes) = 0;
};

}  // namespace quillfern::platform
