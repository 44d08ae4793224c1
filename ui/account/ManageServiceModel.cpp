/*
 * Holds the pane state of one linked account and carries its saves, deletions and renewed sign-ins
 * into the stored list. fillSources turns the account's record into numbered tick boxes,
 * sourceSelectionChanged compares the ticks with that record, and saveSourceChanges turns the
 * difference into events, a list edit, a new sign-in or a deletion. Edits find the account again
 * by id inside editServices, so they act on the list as it stands then. The reload follows a
 * successful edit and may drop this object, so methods that still need it afterwards hold a
 * shared_ptr to themselves or work from copies.
 */
#include "ui/account/ManageServiceModel.h"

#include <algorithm>

#include "core/EventPayloads.h"

namespace quillfern {
namespace {

// A negative code and a code missing from the table both give null, so callers need one test only.
const ServiceDefinition* definitionOf(std::int64_t code) {
  if (code < 0) return nullptr;
  const auto& definitions = serviceDefinitions();
  auto it = definitions.find(code);
  return it == definitions.end() ? nullptr : &it->second;
}

}  // namespace

bool storeReauthorisedAccount(const AccountWindowEnvironment& environment, const Service& account,
                              const QuillfernAuthRequestResponse& response,
                              const std::function<void()>& loadServiceList) {
  // Only the id survives from the old record. The other fields come from the response or from a
  // fresh Service, since the whole stored record is replaced below.
  Service record;
  record.id = account.id;
  record.serviceDisplayName = response.serviceUsername;
  record.serviceCode = response.serviceCode;
  record.configuredSources = response.authorizedSources;
  record.userConfiguredSources = response.userConfiguredSources;
  // Status 0 makes statusSection return nothing, so the pane goes back to showing sources instead
  // of an error.
  record.serviceStatus = 0;
  record.isInitialCrawlFinished = false;
  // By id, not by code and name: the service may report another name than the stored one
  // (the folders account comes back as "Local"), and the account must not be listed twice.
  const auto edited = environment.registry->editServices([&](std::vector<Service>& list) {
    auto it = std::ranges::find(list, account.id, &Service::id);
    if (it == list.end()) {
      list.push_back(record);
    } else {
      *it = record;
    }
  });
  // With no edit made, the window has nothing new to load and the permission alerts must stay.
  if (!edited) return false;
  if (loadServiceList) loadServiceList();
  postEvent<events::ClearAlerts>(*environment.hub,
                                 {AlertType::permissionError, response.serviceID.toString()});
  return true;
}

std::shared_ptr<ManageServiceModel> ManageServiceModel::create(
    AccountWindowEnvironment environment, Service selectedService,
    std::function<void()> loadServiceList, bool showAccountDeletionAlert,
    std::optional<Service> serviceBeingReauthenticated) {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr all the same, because the methods below call shared_from_this and weak_from_this.
  return std::shared_ptr<ManageServiceModel>(new ManageServiceModel(
      environment.resolved(), std::move(selectedService), std::move(loadServiceList),
      showAccountDeletionAlert, std::move(serviceBeingReauthenticated)));
}

ManageServiceModel::ManageServiceModel(AccountWindowEnvironment environment,
                                       Service selectedService,
                                       std::function<void()> loadServiceList,
                                       bool showAccountDeletionAlert,
                                       std::optional<Service> serviceBeingReauthenticated)
    : environment_(std::move(environment)),
      showAccountDeletionAlert_(showAccountDeletionAlert),
      serviceBeingReauthenticated_(std::move(serviceBeingReauthenticated)),
      selectedService_(std::move(selectedService)),
      loadServiceList_(std::move(loadServiceList)) {}

void ManageServiceModel::notify() const {
  if (changed_) changed_();
}

void ManageServiceModel::reload() const {
  // The reload may replace this pane: the operation runs from a copy.
  if (auto operation = loadServiceList_) operation();
}

std::optional<ServiceDefinition> ManageServiceModel::definition() const {
  if (const auto* d = definitionOf(selectedService_.serviceCode)) return *d;
  return std::nullopt;
}

// Status 0 or below gives no section. A positive status missing from the table still gives one:
// red, "Unknown Error", with reauthNeeded false.
std::optional<ManageServiceModel::StatusSection> ManageServiceModel::statusSection() const {
  if (selectedService_.serviceStatus <= 0) return std::nullopt;
  const auto& statuses = serviceStatusDefinitions();
  auto it = statuses.find(selectedService_.serviceStatus);
  if (it == statuses.end()) return StatusSection{kUnknownStatus, StatusColor::red, false};
  return StatusSection{it->second.message, it->second.displayColor, it->second.reauthNeeded};
}

// Rebuilds both containers from selectedService_, dropping any unsaved ticks. For a folders
// account holding A, B and C the boxes become 0, 1 and 2, all ticked; for other accounts the keys
// are the service's own source numbers and only the configured ones are ticked.
void ManageServiceModel::fillSources() {
  enabledServiceSources_.clear();
  availableServiceSources_.clear();
  const auto* d = definitionOf(selectedService_.serviceCode);
  serviceSupportsCustomSelection_ = d != nullptr && d->userConfigurableSources;
  if (serviceSupportsCustomSelection_) {
    // Every folder starts ticked, numbered by its position in the account's list.
    const auto& folders = selectedService_.userConfiguredSources;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      availableServiceSources_[static_cast<std::int64_t>(i)] = folders[i];
      enabledServiceSources_.insert(static_cast<std::int64_t>(i));
    }
    return;
  }
  // An unknown service offers no boxes, yet its stored sources still count as enabled, so the
  // ticks match the record.
  if (d != nullptr) availableServiceSources_ = d->sources;
  for (auto source : selectedService_.configuredSources) enabledServiceSources_.insert(source);
}

void ManageServiceModel::loadSelectedService() {
  showAuthErrorMessage_ = false;
  fillSources();
  notify();
}

void ManageServiceModel::setSelectedService(Service service) {
  // Sources granted by a re-authorisation elsewhere show as ticks, unless the user is editing.
  const bool sourcesChanged =
      service.serviceCode != selectedService_.serviceCode ||
      service.configuredSources != selectedService_.configuredSources ||
      service.userConfiguredSources != selectedService_.userConfiguredSources;
  selectedService_ = std::move(service);
  // While the save button shows, the ticks are the user's unsaved edits and a refill would throw
  // them away.
  if (sourcesChanged && !showSaveButton_) fillSources();
  notify();
}

void ManageServiceModel::sourceSelectionChanged(std::int64_t number, bool ticked) {
  if (ticked) {
    enabledServiceSources_.insert(number);
  } else {
    enabledServiceSources_.erase(number);
  }
  if (serviceSupportsCustomSelection_) {
    // Folders all start ticked, so comparing sizes is enough: with three folders and one unticked,
    // 2 differs from 3 and the button shows; ticking it again hides it.
    showSaveButton_ = enabledServiceSources_.size() != availableServiceSources_.size();
  } else {
    // Compared as sets, so the stored order does not matter: stored 2, 1 equals ticks 1, 2, and
    // undoing a change hides the button again.
    const std::set<std::int64_t> stored(selectedService_.configuredSources.begin(),
                                        selectedService_.configuredSources.end());
    showSaveButton_ = stored != enabledServiceSources_;
  }
  notify();
}

void ManageServiceModel::reauthenticate() {
  reauthenticateService(selectedService_.configuredSources);
}

void ManageServiceModel::reauthenticateService(const std::vector<std::int64_t>& sources) {
  // Remembered before the sign-in starts, because handleReauthenticationResult stores the outcome
  // under this record's id and stores nothing without it.
  serviceBeingReauthenticated_ = selectedService_;
  if (!environment_.authHandler) return;
  // Called by the hub when the sign-in ends, on any thread. What is stored is decided by the
  // account captured here, so it still happens when the pane has been replaced meanwhile.
  // The hub keeps the completion: it must not keep the hub in turn.
  AccountWindowEnvironment stored = environment_;
  stored.authHandler.reset();
  // The weak pointer lets the pane go while a sign-in is pending.
  auto completion = [weak = weak_from_this(), environment = std::move(stored),
                     account = selectedService_,
                     reload = loadServiceList_](const QuillfernAuthRequestResponse& response) {
    // The response is captured by value because the reference may be gone by the time the main
    // thread runs this. Without a pane a failure has nowhere to be shown and is dropped.
    environment.runOnMain([weak, environment, account, reload, response] {
      if (auto self = weak.lock()) {
        self->handleReauthenticationResult(response);
      } else if (response.authStatus) {
        storeReauthorisedAccount(environment, account, response, reload);
      }
    });
  };
  environment_.authHandler->authorizeAccount(selectedService_.id, selectedService_.serviceCode,
                                             sources, std::move(completion));
}

void ManageServiceModel::handleReauthenticationResult(
    const QuillfernAuthRequestResponse& response) {
  if (!response.authStatus) {
    authErrorMessage_ = response.diagnosticMessage;
    showAuthErrorMessage_ = true;
    notify();
    return;
  }
  showAuthErrorMessage_ = false;
  // Cleared before the store: if the reload hands this pane its new record, setSelectedService
  // refills the ticks with the granted sources only while this flag is false.
  showSaveButton_ = false;
  notify();
  if (!serviceBeingReauthenticated_) return;
  // Held by the caller's copy while the reload replaces this pane.
  auto self = shared_from_this();
  storeReauthorisedAccount(environment_, *serviceBeingReauthenticated_, response, loadServiceList_);
}

void ManageServiceModel::saveSourceChanges() {
  // An account that is no longer stored (or a stored list that cannot be read) gets neither
  // events nor a record.
  if (!environment_.registry->findService(selectedService_.id)) return;
  // Keeps this object alive to the end of the method, since the reload or the deletion below may
  // release the window's reference to it.
  auto self = shared_from_this();
  auto& hub = *environment_.hub;

  if (serviceSupportsCustomSelection_) {
    const auto& folders = selectedService_.userConfiguredSources;
    std::vector<std::string> kept;
    // selectedService_ stays unchanged during the loop, so positions do not shift. With A, B and C
    // stored and B and C unticked, the events carry 1 and 2, and kept ends up holding A.
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const auto position = static_cast<std::int64_t>(i);
      if (enabledServiceSources_.contains(position)) {
        kept.push_back(folders[i]);
        continue;
      }
      postEvent<events::SourceDeletion>(hub, {selectedService_, position});
      environment_.sleep(kRemovalPause);
    }
    // An account without folders is not stored; unticking the last one deletes the whole account.
    if (kept.empty()) return deleteLinkedAccount();
    // Stays empty when the account left the list after the check above. The pane then keeps its
    // old record, and the reload shows what is really stored.
    std::optional<Service> stored;
    const auto edited = environment_.registry->editServices([&](std::vector<Service>& list) {
      auto it = std::ranges::find(list, selectedService_.id, &Service::id);
      if (it == list.end()) return;
      it->userConfiguredSources = kept;
      stored = *it;
    });
    if (!edited) return;
    showSaveButton_ = false;
    if (stored) {
      // Positions count in the stored folder list again.
      selectedService_ = *stored;
      fillSources();
    }
    notify();
    reload();
    return;
  }

  // Tested before the loop, so unticking everything deletes the account without announcing its
  // sources one by one.
  if (enabledServiceSources_.empty()) return deleteLinkedAccount();
  for (auto source : selectedService_.configuredSources) {
    if (enabledServiceSources_.contains(source)) continue;
    postEvent<events::SourceDeletion>(hub, {selectedService_, source});
    environment_.sleep(kRemovalPause);
  }
  // A source ticked but not configured needs the user's consent again. With 1 and 2 stored and 1
  // and 3 ticked, the loop above announces 2, and 3 makes this true, so the sign-in asks for 1 and
  // 3.
  const bool added = std::ranges::any_of(enabledServiceSources_, [&](std::int64_t s) {
    return std::ranges::find(selectedService_.configuredSources, s) ==
           selectedService_.configuredSources.end();
  });
  if (added) {
    // Stored only when the sign-in succeeds, with what the service granted.
    return reauthenticateService(
        std::vector<std::int64_t>(enabledServiceSources_.begin(), enabledServiceSources_.end()));
  }
  const std::vector<std::int64_t> sources(enabledServiceSources_.begin(),
                                          enabledServiceSources_.end());
  const auto edited = environment_.registry->editServices([&](std::vector<Service>& list) {
    auto it = std::ranges::find(list, selectedService_.id, &Service::id);
    if (it != list.end()) it->configuredSources = sources;
  });
  if (!edited) return;
  // The pane's copy must follow the store, as sourceSelectionChanged compares the next ticks with
  // it.
  selectedService_.configuredSources = sources;
  showSaveButton_ = false;
  notify();
  reload();
}

void ManageServiceModel::requestDeletion() {
  showAccountDeletionAlert_ = true;
  notify();
}

void ManageServiceModel::dismissDeletion() {
  showAccountDeletionAlert_ = false;
  notify();
}

void ManageServiceModel::confirmDeletion() {
  showAccountDeletionAlert_ = false;
  deleteLinkedAccount();
}

void ManageServiceModel::deleteLinkedAccount() {
  // An edit can succeed without the account being in the list. Then nothing was removed, and
  // neither a reload nor an event follows.
  bool found = false;
  const auto edited = environment_.registry->editServices([&](std::vector<Service>& list) {
    found = std::erase_if(list, [&](const Service& s) { return s.id == selectedService_.id; }) > 0;
  });
  if (!edited || !found) return;
  // The events carry the record this pane shows; copies, since the reload drops the pane.
  auto self = shared_from_this();
  const Service account = selectedService_;
  reload();
  postEvent<events::ServiceDeletion>(*environment_.hub, account);
  if (account.serviceStatus == 1) {
    postEvent<events::ClearAlerts>(*environment_.hub,
                                   {AlertType::permissionError, account.idText()});
  }
}

}  // namespace quillfern
