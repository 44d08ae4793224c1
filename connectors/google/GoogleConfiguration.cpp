/*
 * Builds the connector's configuration in layers: the header's defaults, then the build's
 * constants, then any non-empty setting on top. The website address follows the same pattern,
 * while the Slack identifier comes from the build alone.
 */
#include "connectors/google/GoogleConfiguration.h"

#include <algorithm>

namespace quillfern::google {

namespace {

// An empty setting counts as absent, so it leaves the value already there instead of blanking it.
void override(const UserData& settings, const char* key, std::string& value) {
  if (auto text = settings.getString(key); text && !text->empty()) value = *text;
}

}  // namespace

GoogleConfiguration GoogleConfiguration::fromSettings(const UserData& settings) {
  GoogleConfiguration c;
  c.clientId = QUILLFERN_GOOGLE_CLIENT_ID;
  c.clientSecret = QUILLFERN_GOOGLE_CLIENT_SECRET;
  override(settings, kClientIdKey, c.clientId);
  override(settings, kClientSecretKey, c.clientSecret);
  override(settings, kAuthEndpointKey, c.authEndpoint);
  override(settings, kApiHostKey, c.apiHost);
  override(settings, kDocsHostKey, c.docsHost);
  override(settings, kSlidesHostKey, c.slidesHost);
  override(settings, kSheetsHostKey, c.sheetsHost);
  // At most a day: the receiver's wait must stay a representable time.
  constexpr std::int64_t kLongest = 86'400;
  // Whole seconds are tried first and cut to the day: 100000 gives 86400 s. A value such as 2.5
  // that does not read as an integer becomes 2500 ms. Zero, negative values and fractions above a
  // day leave the default of 300 s.
  if (auto seconds = settings.getInt(kSignInTimeoutKey); seconds && *seconds > 0) {
    c.signInTimeout = std::chrono::seconds(std::min(*seconds, kLongest));
  } else if (auto fraction = settings.getDouble(kSignInTimeoutKey);
             fraction && *fraction > 0 && *fraction <= kLongest) {
    c.signInTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(*fraction * 1000));
  }
  return c;
}

std::string configuredSlackClientId() { return QUILLFERN_SLACK_CLIENT_ID; }

std::string configuredWebsiteAddress(const UserData& settings) {
  std::string address = QUILLFERN_WEBSITE_ADDRESS;
  override(settings, "websiteAddress", address);
  return address;
}

}  // namespace quillfern::google
