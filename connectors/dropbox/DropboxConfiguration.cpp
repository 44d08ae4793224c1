/*
 * Starts from the built-in values and lays the user's settings over them; a setting that is absent
 * or unusable leaves the value beneath it.
 */
#include "connectors/dropbox/DropboxConfiguration.h"

#include <algorithm>

namespace quillfern::dropbox {

namespace {

// Empty text counts as absent, so a setting cannot blank a host or the key.
void override(const UserData& settings, const char* key, std::string& value) {
  if (auto text = settings.getString(key); text && !text->empty()) value = *text;
}

}  // namespace

DropboxConfiguration DropboxConfiguration::fromSettings(const UserData& settings) {
  DropboxConfiguration c;
  c.appKey = QUILLFERN_DROPBOX_APP_KEY;
  override(settings, kAppKeyKey, c.appKey);
  override(settings, kAuthHostKey, c.authHost);
  override(settings, kApiHostKey, c.apiHost);
  override(settings, kContentHostKey, c.contentHost);
  // Checked before narrowing to int: 65536 or -1 keeps port 0.
  if (auto port = settings.getInt(kRedirectPortKey); port && *port > 0 && *port < 65536)
    c.redirectPort = static_cast<int>(*port);
  // At most a day: the receiver's wait must stay a representable time.
  constexpr std::int64_t kLongest = 86'400;
  // 100000 becomes 86400; zero or less keeps the default 300.
  if (auto seconds = settings.getInt(kSignInTimeoutKey); seconds && *seconds > 0)
    c.signInTimeout = std::chrono::seconds(std::min(*seconds, kLongest));
  return c;
}

}  // namespace quillfern::dropbox
