// The desktop's Secret Service (gnome-keyring and the like) over D-Bus, through libsecret.
#pragma once

#include <string>

#include "platform/SecretStore.h"

namespace quillfern::platform {

// Items go to the default collection; nothing ever prompts (a locked collection is reported as
// `SecretError::locked`). A keyring that ended and came back (restarted, or started again after
// a crash) is reached again by the next call, in the same process. Safe from any thread.
class LibsecretStore final : public SecretStore {
 public:
  // `schemaName` names the item schema; items of other schemas are never matched.
  explicit LibsecretStore(std::string schemaName);
  ~LibsecretStore() override;

  std::expected<void, SecretError> store(const SecretAttributes& attributes, std::string_view label,
                                         const Bytes& secret) override;
  std::expected<std::vector<SecretRecord>, SecretError> search(
      const SecretAttributes& attributes) override;
  std::expected<std::size_t, SecretError> removeExact(const SecretAttributes& attributes) override;

 private:
  std::string schemaName_;
};

}  // namespace quillfern::platform
