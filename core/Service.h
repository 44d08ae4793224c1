// One linked account: a Google, Microsoft 365, Teams, Dropbox, Box or Slack account, or the
// folders of this computer. The registry stores the list of these under "configuredServices".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "runtime/Uuid.h"

namespace quillfern {

struct Service {
  // The account identifier; this computer's account always has kLocalAccountId.
  Uuid id;
  std::string serviceDisplayName;  // as the service reports it (an address or a user name)
  std::int64_t serviceCode = 0;    // a key of serviceDefinitions()
  std::vector<std::int64_t> configuredSources;     // source numbers that are crawled
  std::vector<std::string> userConfiguredSources;  // items the user chose (local: folders)
  std::int64_t serviceStatus = 0;                  // a key of serviceStatusDefinitions()
  // True once the first full crawl ended. A record made in memory starts with false; one read
  // from storage without the key stays absent.
  std::optional<bool> isInitialCrawlFinished = false;
  std::optional<std::int32_t> lastCrawlStartTime;  // seconds since 1970
  std::optional<std::int32_t> lastCrawlEndTime;    // seconds since 1970

  // The upper-case account id text under which tables, keychain items and alerts name it.
  std::string idText() const { return id.toString(); }

  friend bool operator==(const Service&, const Service&) = default;
  std::size_t hash() const;

  static JsonResult<Service> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern

template <>
struct std::hash<quillfern::Service> {
  std::size_t operator()(const quillfern::Service& s) const noexcept { return s.hash(); }
};
