// The install identifier: a random UUID text made once per installation and kept under the
// setting "appIdentifier"; the maker-service session sends it as its client identifier.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/CryptoError.h"

namespace quillfern {

class UserData;

// Where the identifier's random bytes come from (the secure random source by default).
using RandomBytesSource =
    std::function<std::expected<platform::Bytes, platform::CryptoError>(std::size_t count)>;

// The stored text, whatever it holds; on the first call a new upper-case UUID text is made
// and stored. Concurrent first calls agree on one identifier. Nothing when none is stored and
// the random source fails: nothing is stored then either, so a later call makes a real one.
std::optional<std::string> appInstallIdentifier(UserData& settings);
std::optional<std::string> appInstallIdentifier(UserData& settings,
                                                const RandomBytesSource& random);
std::optional<std::string> appInstallIdentifier();

}  // namespace quillfern
