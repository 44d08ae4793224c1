#include "runtime/AppConfiguration.h"

#ifndef QUILLFERN_FALLBACK_PASSPHRASE
#error "QUILLFERN_FALLBACK_PASSPHRASE comes from runtime/CMakeLists.txt"
#endif

namespace quillfern {

std::string_view configuredFallbackPassphrase() { return QUILLFERN_FALLBACK_PASSPHRASE; }
std::string_view configuredAnalyticsEndpoint() { return QUILLFERN_ANALYTICS_ENDPOINT; }
std::string_view configuredAnalyticsApiKey() { return QUILLFERN_ANALYTICS_API_KEY; }

}  // namespace quillfern
