/*
 * Fills the configuration in steps: the build's values, the settings that replace them, the
 * trimming of the addresses, and last the request timeout.
 */
#include "connectors/microsoft/MicrosoftConfiguration.h"

#include <algorithm>

#include "runtime/AppConfiguration.h"

namespace quillfern::microsoft {

namespace {

void override(const UserData& settings, const char* key, std::string& value) {
  // An empty setting counts as none, so it cannot blank an address or a client identifier.
  if (auto text = settings.getString(key); text && !text->empty()) value = *text;
}

void trimSlash(std::string& address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
}

}  // namespace

MicrosoftConfiguration MicrosoftConfiguration::fromSettings(const UserData& settings) {
  MicrosoftConfiguration c;
  c.signInAddress = configuredMicrosoftSignInAddress();
  c.graphAddress = configuredMicrosoftGraphAddress();
  c.clientId = configuredMicrosoftClientId();
  c.legacyClientId = configuredMicrosoftLegacyClientId();
  override(settings, kSignInAddressKey, c.signInAddress);
  override(settings, kGraphAddressKey, c.graphAddress);
  override(settings, kClientIdKey, c.clientId);
  override(settings, kLegacyClientIdKey, c.legacyClientId);
  // Trimmed after the overrides, so that slashes from a setting go too.
  trimSlash(c.signInAddress);
  trimSlash(c.graphAddress);
  // At most a day, so that every wait stays a representable time.
  constexpr std::int64_t kLongest = 86'400;
  // A whole number is capped (100000 becomes 86400), but a fraction above a day is ignored and the
  // default stays, as it does for zero and negative values. 0.5 gives 500 ms.
  if (auto seconds = settings.getInt(kRequestTimeoutKey); seconds && *seconds > 0) {
    c.requestTimeout = std::chrono::seconds(std::min(*seconds, kLongest));
  } else if (auto fraction = settings.getDouble(kRequestTimeoutKey);
             fraction && *fraction > 0 && *fraction <= kLongest) {
    c.requestTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(*fraction * 1000));
  }
  return c;
}

}  // namespace quillfern::microsoft
