// The keyring of the crawl benchmarks: in memory, as no Secret Service runs beside them.
#pragma once

#include <map>
#include <mutex>

#include "platform/SecretStore.h"
#include "runtime/Bytes.h"

namespace quillfern {

// Keeps secrets in a map keyed by their whole attribute set, with one mutex held through each
// store, search and removal, so calls from several threads take turns and nothing outlives the
// object.
class MemorySecrets : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretError> store(const platform::SecretAttributes& attributes,
                                                   std::string_view, const Bytes& secret) override {
    std::lock_guard lock(mutex_);
    // Storing again under an equal attribute set replaces the secret; the unnamed second argument
    // is dropped.
    items_[attributes] = secret;
    return {};
  }
  std::expected<std::vector<platform::SecretRecord>, platform::SecretError> search(
      const platform::SecretAttributes& attributes) override {
    std::lock_guard lock(mutex_);
    std::vector<platform::SecretRecord> out;
    for (const auto& [key, secret] : items_) {
      // A subset match: a query {a=1} finds an item keyed {a=1, b=2}, and an empty query finds
      // every item.
      bool all = true;
      for (const auto& [name, value] : attributes) {
        auto it = key.find(name);
        all = all && it != key.end() && it->second == value;
      }
      if (all) out.push_back({key, secret});
    }
    return out;
  }
  std::expected<std::size_t, platform::SecretError> removeExact(
      const platform::SecretAttributes& attributes) override {
    std::lock_guard lock(mutex_);
    // Unlike search, the whole set must be equal, so the count is 0 or 1.
    return items_.erase(attributes);
  }

 private:
  std::mutex mutex_;
  std::map<platform::SecretAttributes, Bytes> items_;
};

}  // namespace quillfern
