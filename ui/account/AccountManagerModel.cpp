/*
 * Keeps the account window's list, selection and activity in step with the stored accounts.
 * Reloads from the window, the panes and new alerts all end in loadServiceList, which rebuilds the
 * list, repairs the selection and then notifies the view. An alert travels from the observer
 * through toMain to onAlertCreated, which reloads at once or leaves a mark that the next
 * activation serves.
 */
#include "ui/account/AccountManagerModel.h"

#include <algorithm>

namespace quillfern {

std::shared_ptr<AccountManagerModel> AccountManagerModel::create(
    AccountWindowEnvironment environment) {
  // The object must be owned by a shared_ptr before the callback is set, since the callback needs
  // a weak pointer to it.
  std::shared_ptr<AccountManagerModel> model(new AccountManagerModel(environment.resolved()));
  model->newAlertObserver_ = std::make_shared<AlertCreationResponseObserver>();
  std::weak_ptr<AccountManagerModel> weak = model;
  // Holds the model weakly: the hub keeps the receiver registered, and a strong pointer here would
  // keep a closed window's model alive.
  model->newAlertObserver_->onChange([weak, toMain = model->environment_.toMain] {
    toMain([weak] {
      if (auto self = weak.lock()) self->onAlertCreated();
    });
  });
  model->environment_.hub->addObserver(model->newAlertObserver_,
                                       model->newAlertObserver_->eventName());
  return model;
}

AccountManagerModel::AccountManagerModel(AccountWindowEnvironment environment)
    : environment_(std::move(environment)) {}

void AccountManagerModel::notify() const {
  if (changed_) changed_();
}

std::function<void()> AccountManagerModel::reloadOperation() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->loadServiceList();
  };
}

void AccountManagerModel::loadServiceList() {
  ++reloadCount_;
  configuredServicesList_ = environment_.registry->loadServices();
  Service addNew;
  addNew.id = Uuid::random();
  addNew.serviceDisplayName = kAddNewTitle;
  addNew.serviceCode = kAddNewCode;
  addNew.serviceStatus = 0;
  addNew.isInitialCrawlFinished = false;
  configuredServicesList_.push_back(addNew);
  // The "Add new" entry gets a fresh id on each reload, so a selection of the old one is never
  // found and moves to the new one. A linked account keeps its stored id and stays selected while
  // it is still in the list.
  const bool kept =
      selectedService_ && std::ranges::any_of(configuredServicesList_, [&](const Service& s) {
        return s.id == *selectedService_;
      });
  if (!kept) selectedService_ = addNew.id;
  notify();
}

void AccountManagerModel::onAlertCreated() {
  // Three posts before the first turn runs give a count of 3: that turn reloads and stores 3, and
  // the other two find it equal and leave.
  const auto seen = newAlertObserver_->snapshot().stateChanged;
  if (seen == alertsSeen_) return;  // served by an earlier turn
  alertsSeen_ = seen;
  if (isWindowStateActive_) {
    loadServiceList();
  } else {
    serviceLoadPending_ = true;
  }
}

void AccountManagerModel::onWindowWillClose() { isWindowStateActive_ = false; }

void AccountManagerModel::onActiveStateChanged(ControlActiveState state) {
  // Only `inactive` counts as background; any other state makes the window active and serves a
  // waiting reload.
  if (state == ControlActiveState::inactive) {
    isWindowStateActive_ = false;
    return;
  }
  isWindowStateActive_ = true;
  if (serviceLoadPending_) {
    // Cleared before the reload, whose callback may look at this model.
    serviceLoadPending_ = false;
    loadServiceList();
  }
}

void AccountManagerModel::select(const Uuid& id) {
  if (selectedService_ == id) return;
  selectedService_ = id;
  notify();
}

// Returns a copy, which stays valid when a reload replaces the list. `select` does not check its
// id, so a selection can be without an entry.
std::optional<Service> AccountManagerModel::selectedEntry() const {
  if (!selectedService_) return std::nullopt;
  for (const auto& s : configuredServicesList_) {
    if (s.id == *selectedService_) return s;
  }
  return std::nullopt;
}

AccountManagerModel::RowLook AccountManagerModel::rowLook(const Service& entry) {
  RowLook look;
  const auto& definitions = serviceDefinitions();
  if (auto it = definitions.find(entry.serviceCode); it != definitions.end()) {
    look.icon = it->second.icon;
  } else {
    look.icon = {ServiceIcon::Kind::systemSymbol, kFallbackSymbol};
  }
  const auto& statuses = serviceStatusDefinitions();
  // A status without a definition keeps the default label colour.
  if (auto it = statuses.find(entry.serviceStatus); it != statuses.end())
    look.color = it->second.displayColor;
  return look;
}

}  // namespace quillfern
