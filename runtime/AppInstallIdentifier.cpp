#include "runtime/AppInstallIdentifier.h"

#include <cstdint>
#include <utility>

#include "platform/SecureRandom.h"
#include "runtime/UserData.h"

namespace quillfern {
namespace {

constexpr std::string_view kKey = "appIdentifier";

// A version-4 UUID in upper-case text, from the random source; nothing when it fails.
std::optional<std::string> randomUuidText(const RandomBytesSource& random) {
  auto bytes = random(16);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  auto& b = *bytes;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<std::string> appInstallIdentifier(UserData& settings) {
  return appInstallIdentifier(settings, platform::secureRandomBytes);
}

std::optional<std::string> appInstallIdentifier(UserData& settings,
                                                const RandomBytesSource& random) {
  if (auto stored = settings.getString(kKey)) return *stored;
  // An empty identifier stored now would name this installation for good.
  auto made = randomUuidText(random);
  if (!made) return std::nullopt;
  // Checked again and written in one step, so two first calls cannot each store their own.
  std::string identifier = std::move(*made);
  (void)settings.update([&](SettingsValues& values) -> SettingsResult {
    if (auto stored = values.getString(kKey)) {
      identifier = *stored;
      return {};
    }
    return values.setString(kKey, identifier);
  });
  return identifier;
}

std::optional<std::string> appInstallIdentifier() {
  return appInstallIdentifier(UserData::shared());
}

}  // namespace quillfern
