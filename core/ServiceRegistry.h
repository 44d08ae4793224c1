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
// A stored value that cannot be read whole (damaged at any layer: its kind, its Base64, its
// JSON, one record) gives the records that can be read (see StoredServiceList), and is never
// lost: before anything is written over it, a copy of it is kept beside the settings file, and
// records that fail to read stay in the list through every edit. One alert and one remote log
// line per run say that accounts could not be read and where the copy is. Edits work on the
// records that can be read, so an account can still be added.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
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
  undecodableStoredList,  // the stored value could not be read and no copy of it could be
                          // kept; left untouched
  encodingFailed,         // the new list could not be encoded; nothing stored
  writeFailed,            // the settings file could not be written; nothing changed
};

struct StoredServiceList;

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
  // config", level warn); accounts that cannot be read also raise an alert on `hub`.
  ServiceRegistry(UserData& settings, QuillfernNotificationCenter& hub, Analytics& analytics);

  // The registry on the standard settings, the process-wide hub and the shared analytics.
  static ServiceRegistry& shared();

  // ---- Reading ----
  // The stored list in stored order; empty when nothing is stored. Of a damaged value, the
  // records that can be read (the copy, the alert and the log line the first time).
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
  // Replaces the stored list (records of a damaged value that could not be read stay). Prefer
  // `editServices` for any change based on the stored list.
  void saveServices(const std::vector<Service>& services);
  // One atomic load-change-save. `change` runs under the settings lock and must not touch the
  // settings itself. Over a damaged value, `change` gets the records that can be read; a change
  // that leaves them as they were writes nothing, and nothing is written before the damaged
  // value's copy is kept.
  std::expected<void, RegistryError> editServices(
      const std::function<void(std::vector<Service>&)>& change);

  // Where the copy of a damaged value with this fingerprint is kept: beside the settings file.
  std::filesystem::path damagedCopyPath(const std::string& fingerprint) const;

  // The alert's text, followed by the copy's path; its origin.
  static constexpr const char* kUnreadableText =
      "Some linked accounts could not be read and are not crawled; the stored list is kept in ";
  static constexpr const char* kUnreadableOrigin = "Accounts";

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
  // Keeps the copy of a damaged value, once for each damage; false when it cannot be written.
  bool keepDamagedCopy(const StoredServiceList& list, const Json& value) const;
  // The alert and the log line, once a run for each damage.
  void reportDamage(const StoredServiceList& list, bool copyKept) const;

  UserData& settings_;
  QuillfernNotificationCenter& hub_;
  Analytics& analytics_;
  mutable std::mutex damageMutex_;
  mutable std::set<std::string> copiesKept_;  // fingerprints whose copy is on disk
  mutable std::set<std::string> reported_;    // fingerprints reported in this run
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
