// The account window's state: the linked accounts in stored order followed by an "Add new"
// entry, which entry is selected, and whether the window counts as active. The list is
// reloaded when the window appears, when a pane asks, and when an alert is created (alerts go
// with status changes, which the list shows as the colour of an account's name); an alert
// that arrives while the window is in the background is served once the window is active
// again.
//
// Main thread only. The receiver of "alert_created" counts posts on the posting thread and
// hands the news to the main thread; posts that pile up before it runs make one reload.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ControlActiveState.h"
#include "core/Service.h"
#include "core/ServiceDefinition.h"
#include "sync/AlertReceivers.h"
#include "ui/account/AccountWindowEnvironment.h"

namespace quillfern {

class AccountManagerModel : public std::enable_shared_from_this<AccountManagerModel> {
 public:
  static constexpr std::int64_t kAddNewCode = -1;  // the unsaved "Add new" entry
  static constexpr const char* kAddNewTitle = "Add new";
  static constexpr const char* kFallbackSymbol = "link.badge.plus";
  static constexpr const char* kNavigationTitle = "Add accounts";

  // How a row looks: its icon and the colour of its title.
  struct RowLook {
    ServiceIcon icon;
    StatusColor color = StatusColor::label;
  };

  // Registers the receiver of "alert_created" on the event hub (receivers stay registered).
  static std::shared_ptr<AccountManagerModel> create(AccountWindowEnvironment environment);

  // The reload: the stored list, then a new "Add new" entry; the selection stays when it
  // names an entry of the new list, otherwise "Add new" is selected.
  void loadServiceList();
  // The reload as the panes call it: it does nothing once this model is gone.
  std::function<void()> reloadOperation();

  void appeared() { loadServiceList(); }
  void onAlertCreated();
  void onWindowWillClose();
  void onActiveStateChanged(ControlActiveState state);
  void select(const Uuid& id);

  const std::vector<Service>& configuredServicesList() const { return configuredServicesList_; }
  const std::optional<Uuid>& selectedService() const { return selectedService_; }
  // The entry whose id is selected; none when no entry matches.
  std::optional<Service> selectedEntry() const;
  bool isWindowStateActive() const { return isWindowStateActive_; }
  bool serviceLoadPending() const { return serviceLoadPending_; }
  std::int64_t reloadCount() const { return reloadCount_; }
  const AccountWindowEnvironment& environment() const { return environment_; }

  static RowLook rowLook(const Service& entry);
  static bool isAddNew(const Service& entry) { return entry.serviceCode == kAddNewCode; }

  // Called after every change of the list, the selection or the activity.
  void setChangeCallback(std::function<void()> callback) { changed_ = std::move(callback); }

 private:
  explicit AccountManagerModel(AccountWindowEnvironment environment);
  void notify() const;

  AccountWindowEnvironment environment_;
  std::vector<Service> configuredServicesList_;
  std::optional<Uuid> selectedService_;
  bool serviceLoadPending_ = false;
  bool isWindowStateActive_ = true;
  std::shared_ptr<AlertCreationResponseObserver> newAlertObserver_;
  std::int64_t alertsSeen_ = 0;  // the receiver's count already served
  std::int64_t reloadCount_ = 0;
  std::function<void()> changed_;
};

}  // namespace quillfern
