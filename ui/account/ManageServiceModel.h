// The pane of one linked account: its service and name, then either its error status with a
// button to sign in again, or its sources (for the local-folders account: its folders) as tick
// boxes with "Save changes" while the ticks differ from what is stored, and "Delete linked
// account" behind a confirmation question.
//
// Saving and deleting rewrite the stored list and tell the crawler through events: one
// "source_deletion" per unticked source or folder, 1 second apart (the pause is the
// environment's sleeper, on the main thread), "service_deletion" for a deleted account, and
// "clear_alerts" for the account's permission alerts after a successful re-authorisation or
// when an account of status 1 is deleted. A folder is named by its position in the account's
// folder list as this pane holds it, which is the list before the save.
//
// Every store changes only the record with the account's id, in one edit of the stored list,
// so crawl times and statuses the crawler writes meanwhile are kept. When the stored list
// cannot be read, nothing is stored and nothing posted.
//
// Main thread only. A re-authorisation's outcome goes through the main thread; if the pane is
// gone by then, its stored effects (store, reload, "clear_alerts") still happen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/QuillfernAuthRequestResponse.h"
#include "core/Service.h"
#include "core/ServiceDefinition.h"
#include "ui/account/AccountWindowEnvironment.h"

namespace quillfern {

class ManageServiceModel : public std::enable_shared_from_this<ManageServiceModel> {
 public:
  static constexpr std::chrono::milliseconds kRemovalPause{1000};
  static constexpr const char* kReadsNotice = "Quillfern reads the following";
  static constexpr const char* kSaveTitle = "Save changes";
  static constexpr const char* kReauthenticateTitle = "Reauthenticate";
  static constexpr const char* kRetryTitle = "Retry connection";
  static constexpr const char* kUnknownStatus = "Unknown Error";
  static constexpr const char* kDeleteTitle = "Delete linked account";
  static constexpr const char* kConfirmTitle = "Confirm action";
  static constexpr const char* kConfirmMessage = "This action cannot be undone";
  static constexpr const char* kConfirmButton = "Confirm";

  // The status section of an account whose status is above 0.
  struct StatusSection {
    std::string message;
    StatusColor color = StatusColor::red;
    bool reauthNeeded = false;  // "Reauthenticate"; otherwise "Retry connection"
  };

  // The window passes its entry, its reload, false and none.
  static std::shared_ptr<ManageServiceModel> create(
      AccountWindowEnvironment environment, Service selectedService,
      std::function<void()> loadServiceList, bool showAccountDeletionAlert = false,
      std::optional<Service> serviceBeingReauthenticated = std::nullopt);

  // The pane appears: the tick boxes from the account.
  void loadSelectedService();
  // The window reloaded and handed the pane the account's new record; the ticks follow new
  // stored sources unless the user has changed them.
  void setSelectedService(Service service);

  void sourceSelectionChanged(std::int64_t number, bool ticked);
  // "Reauthenticate": signs the account in again with its stored sources.
  void reauthenticate();
  void reauthenticateService(const std::vector<std::int64_t>& sources);
  void saveSourceChanges();
  void requestDeletion();  // "Delete linked account"
  void dismissDeletion();  // the question closed without "Confirm"
  void confirmDeletion();  // "Confirm"
  void handleReauthenticationResult(const QuillfernAuthRequestResponse& response);

  const Service& selectedService() const { return selectedService_; }
  // The account's service, or none for a negative or unknown code (an empty pane).
  std::optional<ServiceDefinition> definition() const;
  // Present while the account's status is above 0.
  std::optional<StatusSection> statusSection() const;
  const std::map<std::int64_t, std::string>& availableServiceSources() const {
    return availableServiceSources_;
  }
  const std::set<std::int64_t>& enabledServiceSources() const { return enabledServiceSources_; }
  bool serviceSupportsCustomSelection() const { return serviceSupportsCustomSelection_; }
  bool showSaveButton() const { return showSaveButton_; }
  bool showAuthErrorMessage() const { return showAuthErrorMessage_; }
  const std::string& authErrorMessage() const { return authErrorMessage_; }
  bool showAccountDeletionAlert() const { return showAccountDeletionAlert_; }
  const std::optional<Service>& serviceBeingReauthenticated() const {
    return serviceBeingReauthenticated_;
  }

  // Called after every change the pane shows.
  void setChangeCallback(std::function<void()> callback) { changed_ = std::move(callback); }

 private:
  ManageServiceModel(AccountWindowEnvironment environment, Service selectedService,
                     std::function<void()> loadServiceList, bool showAccountDeletionAlert,
                     std::optional<Service> serviceBeingReauthenticated);
  void fillSources();
  void deleteLinkedAccount();
  void reload() const;
  void notify() const;

  AccountWindowEnvironment environment_;
  std::map<std::int64_t, std::string> availableServiceSources_;
  std::set<std::int64_t> enabledServiceSources_;
  bool showAccountDeletionAlert_;
  std::optional<Service> serviceBeingReauthenticated_;
  bool serviceSupportsCustomSelection_ = false;
  bool showSaveButton_ = false;
  bool showAuthErrorMessage_ = false;
  std::string authErrorMessage_;
  Service selectedService_;
  std::function<void()> loadServiceList_;
  std::function<void()> changed_;
};

// Stores a successful re-authorisation of `account`: the account starts over as a new one
// under its own id, in place of the stored record with that id (appended when there is none),
// then the window reloads and the account's permission alerts are cleared. Needs no pane.
// Returns false, having done nothing, when the stored list cannot be edited.
bool storeReauthorisedAccount(const AccountWindowEnvironment& environment, const Service& account,
                              const QuillfernAuthRequestResponse& response,
                              const std::function<void()>& loadServiceList);

}  // namespace quillfern
