/*
 * Hands out build-time macros as string views, and the build stops with a message if the pass
 * phrase macro is missing. No settings are read here: a caller that lets a setting take precedence
 * must look it up itself and fall back to these values, as sharedAnalyticsClient() does.
 */
#include "runtime/AppConfiguration.h"

#ifndef QUILLFERN_FALLBACK_PASSPHRASE
#error "QUILLFERN_FALLBACK_PASSPHRASE comes from runtime/CMakeLists.txt"
#endif

namespace quillfern {

std::string_view configuredFallbackPassphrase() { return QUILLFERN_FALLBACK_PASSPHRASE; }
std::string_view configuredAnalyticsEndpoint() { return QUILLFERN_ANALYTICS_ENDPOINT; }
std::string_view configuredAnalyticsApiKey() { return QUILLFERN_ANALYTICS_API_KEY; }
std::string_view configuredMicrosoftSignInAddress() { return QUILLFERN_MICROSOFT_SIGN_IN_ADDRESS; }
std::string_view configuredMicrosoftGraphAddress() { return QUILLFERN_MICROSOFT_GRAPH_ADDRESS; }
std::string_view configuredMicrosoftClientId() { return QUILLFERN_MICROSOFT_CLIENT_ID; }
std::string_view configuredMicrosoftLegacyClientId() {
  return QUILLFERN_MICROSOFT_LEGACY_CLIENT_ID;
}
std::string_view configuredDiscordURL() { return QUILLFERN_DISCORD_URL; }
std::string_view configuredLegalNotice() { return QUILLFERN_LEGAL_NOTICE; }
std::string_view configuredWebAddress() { return QUILLFERN_WEB_ADDRESS; }

}  // namespace quillfern
