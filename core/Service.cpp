/*
 * Hashes a linked account and converts it to and from JSON. The hash folds the fields one after
 * another into a running value, so their order is part of the result. The JSON reader and writer
 * use the same nine member names and have to be changed together.
 */
#include "core/Service.h"

#include <functional>

namespace quillfern {
namespace {

// Not symmetric in its arguments: the running seed is shifted and the value is not, so sources 1,
// 2 and 2, 1 normally give different hashes.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
std::size_t hashOptional(std::size_t seed, const std::optional<T>& value) {
  // Mixing in presence first keeps an absent value apart from a present zero or false: absent adds
  // one step with 0, present adds a step with 1 and then the value.
  seed = combine(seed, value.has_value());
  return value ? combine(seed, std::hash<T>{}(*value)) : seed;
}

}  // namespace

// Built on std::hash, whose results may differ between runs of the program, so the value suits
// containers in memory and not storage.
std::size_t Service::hash() const {
  std::size_t h = std::hash<Uuid>{}(id);
  h = combine(h, std::hash<std::string>{}(serviceDisplayName));
  h = combine(h, std::hash<std::int64_t>{}(serviceCode));
  for (auto s : configuredSources) h = combine(h, std::hash<std::int64_t>{}(s));
  // The length marks where this list ends, so that its elements are not simply run together with
  // the ones hashed next.
  h = combine(h, configuredSources.size());
  for (const auto& s : userConfiguredSources) h = combine(h, std::hash<std::string>{}(s));
  h = combine(h, userConfiguredSources.size());
  h = combine(h, std::hash<std::int64_t>{}(serviceStatus));
  h = hashOptional(h, isInitialCrawlFinished);
  h = hashOptional(h, lastCrawlStartTime);
  return hashOptional(h, lastCrawlEndTime);
}

JsonResult<Service> Service::fromJson(const Json& json, const std::string& path) {
  Service out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("serviceDisplayName", out.serviceDisplayName);
  r.read("serviceCode", out.serviceCode);
  r.read("configuredSources", out.configuredSources);
  r.read("userConfiguredSources", out.userConfiguredSources);
  r.read("serviceStatus", out.serviceStatus);
  r.read("isInitialCrawlFinished", out.isInitialCrawlFinished);
  r.read("lastCrawlStartTime", out.lastCrawlStartTime);
  r.read("lastCrawlEndTime", out.lastCrawlEndTime);
  // Errors from the reads above surface here, before the partly filled account can reach the
  // caller.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> Service::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("serviceDisplayName", serviceDisplayName);
  w.write("serviceCode", serviceCode);
  w.write("configuredSources", configuredSources);
  w.write("userConfiguredSources", userConfiguredSources);
  w.write("serviceStatus", serviceStatus);
  w.write("isInitialCrawlFinished", isInitialCrawlFinished);
  w.write("lastCrawlStartTime", lastCrawlStartTime);
  w.write("lastCrawlEndTime", lastCrawlEndTime);
  return std::move(w).finish();
}

}  // namespace quillfern
