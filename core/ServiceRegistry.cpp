/*
 * Loads, queries and edits the stored list of linked accounts. Reads go through loadServices,
 * which decodes the setting afresh and gives the caller its own vector; changes go through
 * editServices, which runs a callback on the decoded records inside one settings update. Both
 * paths treat a damaged value alike: keepDamagedCopy tries to save a copy, then reportDamage
 * raises the alert and the log line, and two fingerprint sets under damageMutex_ prevent repeats.
 * Crawl times, the first-crawl flag and the status are small edits built on editServices, and the
 * free functions at the end forward to the shared registry.
 */
#include "core/ServiceRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/AlertDefinition.h"
#include "core/EventPayloads.h"
#include "core/ServiceDefinition.h"
#include "core/StoredServiceList.h"
#include "platform/AtomicFile.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"

namespace quillfern {
namespace {

constexpr std::string_view kReadError = "Error reading config";
constexpr std::string_view kWriteError = "Error writing config";


// Now in whole seconds, as the crawl times hold them. Times past 2038 do not fit the stored
// 32-bit field; they are held at its largest value rather than wrapping to a time in 1901.
std::int32_t nowCrawlSeconds() {
  std::int64_t now = currentClock()->nowSeconds();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      now, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A stored 0 counts as no time, just like an absent one, so callers may dereference the time only
// after this has returned true.
bool startedOrEnded(const std::optional<std::int32_t>& time) { return time && *time != 0; }

// The result points into the caller's vector, so that vector must outlive it and must not grow or
// shrink meanwhile. This is why the callers keep the loaded list in a local variable instead of
// passing a temporary.
const Service* firstWithIdText(const std::vector<Service>& services, std::string_view idText) {
  for (const auto& s : services)
    if (s.idText() == idText) return &s;
  return nullptr;
}

}  // namespace

std::vector<Service> mergeService(const std::vector<Service>& list, const Service& added,
                                  bool merge) {
  std::vector<Service> out;
  out.reserve(list.size() + 1);
  bool matched = false;
  for (const auto& element : list) {
    if (element.serviceCode != added.serviceCode ||
        element.serviceDisplayName != added.serviceDisplayName) {
      out.push_back(element);
      continue;
    }
    matched = true;
    // Everything except the two source lists comes from `added`, including the id, the status and
    // the crawl times, whether or not `merge` is set.
    Service replacement = added;
    if (merge) {
      // The lists are joined without dropping repeats: stored sources {0, 1} and added sources {1,
      // 3} give {0, 1, 1, 3}.
      replacement.configuredSources = element.configuredSources;
      replacement.configuredSources.insert(replacement.configuredSources.end(),
                                           added.configuredSources.begin(),
                                           added.configuredSources.end());
      replacement.userConfiguredSources = element.userConfiguredSources;
      replacement.userConfiguredSources.insert(replacement.userConfiguredSources.end(),
                                               added.userConfiguredSources.begin(),
                                               added.userConfiguredSources.end());
    }
    out.push_back(std::move(replacement));
  }
  if (!matched) out.push_back(added);
  return out;
}

ServiceRegistry::ServiceRegistry(UserData& settings, QuillfernNotificationCenter& hub,
                                 Analytics& analytics)
    : settings_(settings), hub_(hub), analytics_(analytics) {}

ServiceRegistry& ServiceRegistry::shared() {
  static ServiceRegistry registry(UserData::shared(), QuillfernNotificationCenter::shared(),
                                  Analytics::shared());
  return registry;
}

// The fingerprint is part of the file name, so values damaged in different ways get separate
// copies and a later one does not overwrite an earlier one.
std::filesystem::path ServiceRegistry::damagedCopyPath(const std::string& fingerprint) const {
  return settings_.file().parent_path() /
         (std::string(kConfiguredServicesKey) + "-unreadable-" + fingerprint + ".json");
}

bool ServiceRegistry::keepDamagedCopy(const StoredServiceList& list, const Json& value) const {
  // Held through the file check and the write, so two threads meeting the same damage cannot both
  // write the copy.
  std::lock_guard lock(damageMutex_);
  if (copiesKept_.contains(list.fingerprint)) return true;
  const auto path = damagedCopyPath(list.fingerprint);
  std::error_code ec;
  // A copy from an earlier run holds the same damage, as it was first met: keep that one.
  if (!std::filesystem::is_regular_file(path, ec)) {
    // A settings file of one key, so that the value can be put back as it was.
    const Json copy = {{std::string(kConfiguredServicesKey), value}};
    // A failed write returns before the fingerprint is recorded, so the next load or edit tries
    // again. Mode 0600 lets only the file's owner read the account data.
    if (!platform::writeFileAtomically(path, copy.dump(2), 0600)) return false;
  }
  copiesKept_.insert(list.fingerprint);
  return true;
}

void ServiceRegistry::reportDamage(const StoredServiceList& list, bool copyKept) const {
  {
    // The lock covers just the set and is released before logging and posting, so code reached
    // from those calls can load the list again without blocking on this mutex.
    std::lock_guard lock(damageMutex_);
    // The insert tests and marks in one step: of several threads reporting the same fingerprint,
    // one gets true and goes on.
    if (!reported_.insert(list.fingerprint).second) return;
  }
  analytics_.logMessage(LogLevel::warn, kReadError);
  AlertDefinition alert;
  alert.id = Uuid::random();
  alert.type = AlertType::readFailure;
  alert.urgency = AlertUrgency::medium;
  alert.originService = kUnreadableOrigin;
  alert.expires = 0;
  alert.badgeIcon = true;
  // Where accounts are linked again.
  alert.clickTarget = "account-manager-window";
  alert.alertText = copyKept ? kUnreadableText + damagedCopyPath(list.fingerprint).string()
                             : std::string("Some linked accounts could not be read and are not "
                                           "crawled; no copy could be kept, so the stored list "
                                           "is left as it is");
  postEvent<events::NewAlert>(hub_, std::move(alert));
}

std::vector<Service> ServiceRegistry::loadServices() const {
  const auto value = settings_.getJson(kConfiguredServicesKey);
  auto list = StoredServiceList::read(value);
  // The copy is attempted while the arguments are evaluated, before reportDamage runs, because the
  // alert's text depends on whether a copy exists.
  if (list.damaged()) reportDamage(list, keepDamagedCopy(list, *value));
  return std::move(list.services);
}

std::optional<Service> ServiceRegistry::findService(const Uuid& id) const {
  for (auto& s : loadServices())
    if (s.id == id) return s;
  return std::nullopt;
}

// An unknown account and an account without sources both give an empty list; displayNameOfService,
// in contrast, returns nothing for an unknown account.
std::vector<std::int64_t> ServiceRegistry::configuredSourcesOfService(
    std::string_view idText) const {
  auto services = loadServices();
  const Service* s = firstWithIdText(services, idText);
  return s ? s->configuredSources : std::vector<std::int64_t>{};
}

std::optional<std::string> ServiceRegistry::displayNameOfService(std::string_view idText) const {
  auto services = loadServices();
  const Service* s = firstWithIdText(services, idText);
  if (!s) return std::nullopt;
  return s->serviceDisplayName;
}

std::vector<std::string> ServiceRegistry::serviceIDsWithCode(std::int64_t serviceCode) const {
  std::vector<std::string> ids;
  for (const auto& s : loadServices())
    if (s.serviceCode == serviceCode) ids.push_back(s.idText());
  return ids;
}

std::optional<Service> ServiceRegistry::localService() const {
  for (auto& s : loadServices())
    if (s.serviceCode == 0) return s;
  return std::nullopt;
}

ServicePartition ServiceRegistry::partitionServicesByCrawlState() const {
  ServicePartition partition;
  for (const auto& s : loadServices()) {
    partition.all.push_back(s.id);
    // The order of the tests matters: the last comparison dereferences both times, which the first
    // two have shown to be set. With start 200, an absent end means the first crawl is running and
    // an end of 100 means a later one is. An end of 200 or more means no crawl is running, and the
    // account appears in `all` alone.
    if (!startedOrEnded(s.lastCrawlStartTime))
      partition.neverCrawled.push_back(s.id);
    else if (!startedOrEnded(s.lastCrawlEndTime))
      partition.firstCrawlRunning.push_back(s.id);
    else if (*s.lastCrawlEndTime < *s.lastCrawlStartTime)
      partition.laterCrawlRunning.push_back(s.id);
  }
  return partition;
}

// The outcome of the edit is dropped here, so a caller that must know whether the list was stored
// has to use editServices.
void ServiceRegistry::saveServices(const std::vector<Service>& services) {
  (void)editServices([&](std::vector<Service>& list) { list = services; });
}

std::expected<void, RegistryError> ServiceRegistry::editServices(
    const std::function<void(std::vector<Service>&)>& change) {
  // These variables carry the reason out of the callback. Its own error value, invalidValue,
  // serves just to make the update stop without writing and does not tell the cases apart.
  std::optional<RegistryError> failure;
  std::optional<StoredServiceList> damaged;
  bool copyKept = false;
  bool unchanged = false;
  auto written = settings_.update([&](SettingsValues& values) -> SettingsResult {
    const auto value = values.getJson(kConfiguredServicesKey);
    auto list = StoredServiceList::read(value);
    // The change works on a copy, so list.services remains as read and can be compared with the
    // result below.
    std::vector<Service> services = list.services;
    change(services);
    if (list.damaged()) {
      damaged = list;
      // Tried even when the change turns out to alter nothing, so the report after the update can
      // say where the copy is.
      copyKept = keepDamagedCopy(list, *value);
      // Rewriting what was read would only narrow the stored value to it.
      if (services == list.services) {
        unchanged = true;
        return std::unexpected(SettingsError::invalidValue);
      }
      // The stored value goes only once its copy is safe.
      if (!copyKept) {
        failure = RegistryError::undecodableStoredList;
        return std::unexpected(SettingsError::invalidValue);
      }
    }
    // Encoding goes through the list that was read, not through `services` alone, so that records
    // that could not be read stay in the stored value.
    auto text = list.textFor(services);
    if (!text) {
      failure = RegistryError::encodingFailed;
      return std::unexpected(SettingsError::invalidValue);
    }
    values.setData(kConfiguredServicesKey, Bytes(text->begin(), text->end()));
    return {};
  });
  // Reported only now: the remote log reads settings, and the settings lock is released.
  if (damaged) reportDamage(*damaged, copyKept);
  // This must come before the test of `written`: an unchanged damaged list cancelled the update
  // with an error on purpose, and would otherwise be returned as writeFailed.
  if (unchanged) return {};
  // A missing copy gets no write line of its own, since reportDamage has already dealt with that
  // damage.
  if (failure == RegistryError::encodingFailed) analytics_.logMessage(LogLevel::warn, kWriteError);
  if (failure) return std::unexpected(*failure);
  if (!written) {
    analytics_.logMessage(LogLevel::warn, kWriteError);
    return std::unexpected(RegistryError::writeFailed);
  }
  return {};
}

void ServiceRegistry::recordServiceCrawlTime(std::string_view idText, bool start, std::int32_t time,
                                             bool force) {
  // The time is settled before the edit starts, so waiting for the settings lock does not shift
  // it.
  if (time <= 0) time = nowCrawlSeconds();
  (void)editServices([&](std::vector<Service>& services) {
    for (auto& s : services) {
      if (s.idText() != idText) continue;
      // An end without `force` is ignored while no earlier end is recorded. With start 100 and no
      // end, a call for end 150 changes nothing and the account stays in firstCrawlRunning; the
      // same call with `force` stores 150.
      if (start)
        s.lastCrawlStartTime = time;
      else if (startedOrEnded(s.lastCrawlEndTime) || force)
        s.lastCrawlEndTime = time;
    }
  });
}

// This query may also write, because it can set a record's flag, so it must not be called from
// inside an editServices callback. An account that is not in the list counts as not pending.
bool ServiceRegistry::isInitialCrawlPending(std::string_view idText) {
  auto services = loadServices();
  const Service* s = firstWithIdText(services, idText);
  if (!s) return false;
  if (s->lastCrawlEndTime) {
    // A later crawl has ended, so the first one did long ago; records of earlier builds may
    // lack the flag.
    setInitialCrawlFinished(idText, true, true);
    return false;
  }
  // An absent flag, as in a record stored without the key, counts as pending just like false.
  return !(s->isInitialCrawlFinished && *s->isInitialCrawlFinished);
}

void ServiceRegistry::setInitialCrawlFinished(std::string_view idText, bool finished,
                                              bool suppressAlert) {
  // Filled inside the edit, so the name and the flag come from the same version of the list. It
  // stays empty when no record matches, which also stops the alert below.
  std::string displayName;
  auto edited = editServices([&](std::vector<Service>& services) {
    if (const Service* s = firstWithIdText(services, idText)) displayName = s->serviceDisplayName;
    for (auto& s : services)
      if (s.idText() == idText) s.isInitialCrawlFinished = finished;
  });
  // The alert follows only a successful edit, so the user is not told an account is ready when the
  // flag could not be stored. By now the settings update has ended, so posting happens outside its
  // lock.
  if (!edited || !finished || displayName.empty() || suppressAlert) return;

  AlertDefinition alert;
  alert.id = Uuid::random();
  alert.type = AlertType::actionDone;
  alert.urgency = AlertUrgency::informational;
  alert.originService = std::string(idText);
  alert.expires = 0;
  alert.seen = 0;
  alert.badgeIcon = false;
  alert.osNotification = true;
  alert.alertTitle = displayName + " ready to search!";
  // A first crawl always reaches back six months.
  alert.alertText = "Finished crawling last " + std::to_string(6) + " months for " + displayName;
  postEvent<events::NewAlert>(hub_, std::move(alert));
}

void ServiceRegistry::setServiceStatus(const Uuid& id, std::int64_t status) {
  // Checked before the edit, so an unknown status such as 3 neither takes the settings lock nor
  // rewrites the list.
  if (!serviceStatusDefinitions().contains(status)) return;
  (void)editServices([&](std::vector<Service>& services) {
    for (auto& s : services)
      if (s.id == id) s.serviceStatus = status;
  });
}

// From here on, each function works on the shared registry, whose first use constructs it. Code
// that holds a ServiceRegistry on other settings must call that object's methods, or it would read
// and change the standard list instead.
std::vector<Service> loadServices() { return ServiceRegistry::shared().loadServices(); }
void saveServices(const std::vector<Service>& services) {
  ServiceRegistry::shared().saveServices(services);
}
std::optional<Service> findService(const Uuid& id) {
  return ServiceRegistry::shared().findService(id);
}
std::vector<std::int64_t> configuredSourcesOfService(std::string_view idText) {
  return ServiceRegistry::shared().configuredSourcesOfService(idText);
}
std::optional<std::string> displayNameOfService(std::string_view idText) {
  return ServiceRegistry::shared().displayNameOfService(idText);
}
std::vector<std::string> serviceIDsWithCode(std::int64_t serviceCode) {
  return ServiceRegistry::shared().serviceIDsWithCode(serviceCode);
}
std::optional<Service> localService() { return ServiceRegistry::shared().localService(); }
ServicePartition partitionServicesByCrawlState() {
  return ServiceRegistry::shared().partitionServicesByCrawlState();
}
void recordServiceCrawlTime(std::string_view idText, bool start, std::int32_t time, bool force) {
  ServiceRegistry::shared().recordServiceCrawlTime(idText, start, time, force);
}
bool isInitialCrawlPending(std::string_view idText) {
  return ServiceRegistry::shared().isInitialCrawlPending(idText);
}
void setInitialCrawlFinished(std::string_view idText, bool finished, bool suppressAlert) {
  ServiceRegistry::shared().setInitialCrawlFinished(idText, finished, suppressAlert);
}
void setServiceStatus(const Uuid& id, std::int64_t status) {
  ServiceRegistry::shared().setServiceStatus(id, status);
}

}  // namespace quillfern
