/*
 * Builds the connector's configuration in two steps: the compiled-in values fill the fields, then
 * settings that hold text overwrite them one by one.
 */
#include "connectors/box/BoxConfiguration.h"

namespace quillfern::box {

namespace {

void override(const UserData& settings, const char* key, std::string& value) {
  // An absent or empty setting leaves the built-in value standing, so a setting cannot blank a
  // field.
  if (auto text = settings.getString(key); text && !text->empty()) value = *text;
}

}  // namespace

BoxConfiguration BoxConfiguration::fromSettings(const UserData& settings) {
  BoxConfiguration c;
  c.apiHost = QUILLFERN_BOX_API_HOST;
  c.accountHost = QUILLFERN_BOX_ACCOUNT_HOST;
  c.clientId = QUILLFERN_BOX_CLIENT_ID;
  c.clientSecret = QUILLFERN_BOX_CLIENT_SECRET;
  c.websiteAddress = QUILLFERN_BOX_WEBSITE_ADDRESS;
  override(settings, kApiHostKey, c.apiHost);
  override(settings, kAccountHostKey, c.accountHost);
  override(settings, kClientIdKey, c.clientId);
  override(settings, kClientSecretKey, c.clientSecret);
  override(settings, kWebsiteAddressKey, c.websiteAddress);
  return c;
}

}  // namespace quillfern::box
