/*
 * Builds the Slack configuration in layers: the built-in values come first, then non-empty user
 * settings replace them. The client id is settled last, because the redirect page depends on it.
 */
#include "connectors/slack/SlackConfiguration.h"

#include "connectors/google/GoogleConfiguration.h"
#include "connectors/google/GoogleUtils.h"

namespace quillfern::slack {

namespace {

// An absent or empty setting leaves the value untouched, so it must hold its default before the
// call.
void override(const UserData& settings, const char* key, std::string& value) {
  if (auto text = settings.getString(key); text && !text->empty()) value = *text;
}

}  // namespace

SlackConfiguration SlackConfiguration::fromSettings(const UserData& settings) {
  SlackConfiguration c;
  c.clientId = google::configuredSlackClientId();
  c.clientSecret = QUILLFERN_SLACK_CLIENT_SECRET;
  override(settings, kClientSecretKey, c.clientSecret);
  override(settings, kApiHostKey, c.apiHost);
  c.redirectPage = google::slackRedirectURL();
  if (auto id = settings.getString(kClientIdKey); id && !id->empty() && *id != c.clientId) {
    // The page names its client: another identifier needs its own page.
    c.clientId = *id;
    c.redirectPage = google::configuredWebsiteAddress(settings) + "/slack/?client_id" + c.clientId;
  }
  return c;
}

}  // namespace quillfern::slack
