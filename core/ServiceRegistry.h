// The registry of linked accounts: the whole list of `Service` records, stored as one compact
// JSON array (a byte value) under the setting "configuredServices". There is no other copy and
// no cache: every read loads and decodes the whole list, every change loads, changes and saves
// it again.
//
// Changes from the crawler task (crawl times, first-crawl flag, status) and from the main
// thread (linking, re-linking, source changes, removal) must not lose each other's work, so
// every change is one `editServices` step: the settings store holds its lock from the load to
// the save. Code that changes the list (account linking, the account window) goes through
// `editServices` too, never through `loadServices` followed by `saveServices`.
//
// A stored value that cannot be decoded reads as an empty registry but is never overwritten by
// an edit: the accounts in it are not dropped because one record failed to read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Service.h"
#include "runtime/Uuid.h"

namespace quillfern {

class Analytics;
class QuillfernNotificationCenter;
class UserData;

inline constexpr std::string_view kConfiguredServicesKey = "configuredServices";

enum class RegistryError {
  undecodableStoredList,  // the stored bytes are not a list of services; left untouched
  encodingFailed,         // the new list could not be encoded; nothing stored
  writeFailed,            // the settings file could not be written; nothing changed
};

// The accounts by crawl state, each list in registry order.
struct ServicePartition {
  std::vector<Uuid> all;
  std::vector<Uuid> neverCrawled;       // no crawl has started
  std::vector<Uuid> firstCrawlRunning;  // started, never ended
  std::vector<Uuid> laterCrawlRunning;  // the last end is before the last start
};

// Puts a new or re-linked account into `list` (pure: neither loads nor saves). An element with
// the same serviceCode and serviceDisplayName (exact text) is replaced by `added`; with
// `merge`, the replacement keeps the element's configured sources and folders in front of the
// new ones. Without a match, `added` is appended.
std::vector<Service> mergeService(const std::vector<Service>& list, const Service& added,
                                  bool merge);

class ServiceRegistry {
 public:
  // Problems go to `analytics` as remote log lines ("Error reading config" and "Error writing
  // config", level warn).
  ServiceRegistry(UserData& settings, QuillfernNotificationCenter& hub, Analytics& analytics);

  // The registry on the standard settings, the process-wide hub and the shared analytics.
  static ServiceRegistry& shared();

  // ---- Reading ----
  // The stored list in stored order; empty when nothing (or no byte value) is stored, and
  // empty with the remote log line "Error reading config" when the bytes do not decode.
  std::vector<Service> loadServices() const;
  std::optional<Service> findService(const Uuid& id) const;
  // The operations taking an account id text compare it with each record's upper-case id
  // text exactly: a lower-case text matches nothing.
  std::vector<std::int64_t> configuredSourcesOfService(std::string_view idText) const;
  std::optional<std::string> displayNameOfService(std::string_view idText) const;
  std::vector<std::string> serviceIDsWithCode(std::int64_t serviceCode) const;
  std::optional<Service> localService() const;
  ServicePartition partitionServicesByCrawlState() const;

  // ---- Writing ----
  // Replaces the stored list. Prefer `editServices` for any change based on the stored list.
  void saveServices(const std::vector<Service>& services);
  // One atomic load-change-save. `change` runs under the settings lock and must not touch the
  // settings itself. Nothing is saved when the stored bytes are undecodable.
  std::expected<void, RegistryError> editServices(
      const std::function<void(std::vector<Service>&)>& change);

  // Start: lastCrawlStartTime = time. End: lastCrawlEndTime = time, but only when it is already
  // set and not 0, or when `force`. A time of 0 or less means now.
  void recordServiceCrawlTime(std::string_view idText, bool start, std::int32_t time, bool force);
  // True while the account's first crawl has not completed. A record with an end time counts
  // as done and gets its flag set (without an alert).
  bool isInitialCrawlPending(std::string_view idText);
  // Sets isInitialCrawlFinished of the account; when `finished` and not `suppressAlert`, posts
  // "new_alert" telling that the account can now be searched.
  void setInitialCrawlFinished(std::string_view idText, bool finished, bool suppressAlert);
  // Sets serviceStatus, when `status` is a key of serviceStatusDefinitions(); otherwise does
  // nothing at all.
  void setServiceStatus(const Uuid& id, std::int64_t status);

 private:
  std::expected<std::vector<Service>, RegistryError> decodeStored() const;

  UserData& settings_;
  QuillfernNotificationCenter& hub_;
  Analytics& analytics_;
};

// The same operations on ServiceRegistry::shared().
std::vector<Service> loadServices();
void saveServices(const std::vector<Service>& services);
std::optional<Service> findService(const Uuid& id);
std::vector<std::int64_t> configuredSourcesOfService(std::string_view idText);
std::optional<std::string> displayNameOfService(std::string_view idText);
std::vector<std::string> serviceIDsWithCode(std::int64_t serviceCode);
std::optional<Service> localService();
ServicePartition partitionServicesByCrawlState();
void recordServiceCrawlTime(std::string_view idText, bool start, std::int32_t time, bool force);
bool isInitialCrawlPending(std::string_view idText);
void setInitialCrawlFinished(std::string_view idText, bool finished, bool suppressAlert);
void setServiceStatus(const Uuid& id, std::int64_t status);

}  // namespace quillfern
