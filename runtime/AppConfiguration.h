// Values of the application's configuration that are fixed at build time (CMake cache
// variables of the same names), as opposed to the user's settings.
#pragma once

#include <string_view>

namespace quillfern {

// The application's identifier: the stem of the second-instance socket's name
// ("<identifier>.OpenFile") and of the names the desktop knows the application by.
inline constexpr std::string_view kBundleIdentifier = "com.mardoventech.quillfern";

// The pass phrase of the fallback content key (14 characters in the shipped configuration).
std::string_view configuredFallbackPassphrase();
// Defaults of the analytics client; the settings "analyticsEndpoint" and "analyticsApiKey"
// take their place when present.
std::string_view configuredAnalyticsEndpoint();
std::string_view configuredAnalyticsApiKey();

// The Microsoft sign-in and Graph: the identity platform's sign-in base address and the Graph
// base address (each with its scheme), and the two application (client) identifiers, current
// and legacy. The settings "microsoftSignInAddress", "microsoftGraphAddress",
// "microsoftClientId" and "microsoftLegacyClientId" take their place when present.
std::string_view configuredMicrosoftSignInAddress();
std::string_view configuredMicrosoftGraphAddress();
std::string_view configuredMicrosoftClientId();
std::string_view configuredMicrosoftLegacyClientId();

// What the about window shows of the maker; the settings "discordURL", "legalNotice" and
// "webAddress" take their place when present.
std::string_view configuredDiscordURL();   // the community chat for feedback and support
std::string_view configuredLegalNotice();  // one line
std::string_view configuredWebAddress();   // shown as text

}  // namespace quillfern
