// The pane that links a new account: the service chosen in the picker, its sources as tick
// boxes (all ticked whenever the service changes), what the pane tells the user about the
// folder chooser and the crawl age, and the failure text of the last linking.
//
// A service that this build cannot link (its client identifier is not configured) says so in
// its picker row and, once chosen, in the bottom line in words for the user, and offers no
// Add; the setting it lacks goes to the application's log.
//
// "Add" hands the choice to a fresh AccountAdditionHelper, which signs in and stores the
// account; each press starts another linking. The outcome comes back through the main
// thread: a success asks the window to reload (which replaces this pane), a failure shows
// its text. When the pane is gone by then, only the reload of a success still happens.
//
// "maxCrawlAge" and "canCrawlImages" are read live, so a value written elsewhere shows at
// once; their change callbacks come on the writing thread and go through the main thread.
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
#include "ui/account/AccountWindowEnvironment.h"

namespace quillfern {

class AddNewServiceModel : public std::enable_shared_from_this<AddNewServiceModel> {
 public:
  static constexpr std::int64_t kShownCrawlAgeMonths = 60;  // what a stored 0 means
  static constexpr const char* kPickerLabel = "Add service";
  static constexpr const char* kAddTitle = "Add";
  static constexpr const char* kReadOnlyNotice =
      "Quillfern will request read-only access to the following.";
  static constexpr const char* kFolderNotice =
      "A new window will open where you can select which directories to search in";
  static constexpr const char* kLocalCrawlTextNoImages =
      "All documents and PDF's in the selected folders will be crawled. Toggle image crawling "
      "in Settings";
  static constexpr const char* kLocalCrawlTextImages =
      "All images, documents and PDF's in the selected folders will be crawled";
  static constexpr const char* kNotSetUpMark = " (not set up)";

  enum class BottomNote { error, crawlAge, none };

  // The window passes 1, 0 and false.
  static std::shared_ptr<AddNewServiceModel> create(AccountWindowEnvironment environment,
                                                    std::int64_t newServiceCode,
                                                    std::int64_t maxCrawlAgeDefault,
                                                    bool canCrawlImagesDefault,
                                                    std::function<void()> loadServiceList);
  ~AddNewServiceModel();
  AddNewServiceModel(const AddNewServiceModel&) = delete;
  AddNewServiceModel& operator=(const AddNewServiceModel&) = delete;

  // The pane appears: the picker's codes, then the chosen service's sources.
  void loadServiceCodes();
  // The picker chose `code`; an equal code changes nothing.
  void setNewServiceCode(std::int64_t code);
  void sourceToggled(std::int64_t source, bool ticked);
  void addSelectedService();
  void handleAccountAdditionResult(const QuillfernAuthRequestResponse& response);

  std::int64_t newServiceCode() const { return newServiceCode_; }
  const std::vector<std::int64_t>& serviceCodes() const { return serviceCodes_; }
  const std::map<std::int64_t, std::string>& availableServiceSources() const {
    return availableServiceSources_;
  }
  const std::set<std::int64_t>& selectedServiceSources() const { return selectedServiceSources_; }
  bool serviceSupportsCustomSelection() const { return serviceSupportsCustomSelection_; }
  std::int64_t serviceSelectionCounter() const { return serviceSelectionCounter_; }
  bool showErrorMessage() const { return showErrorMessage_; }
  // The last linking's failure, or else why the chosen service cannot be linked.
  std::string errorMessage() const;
  // The picker's text for a service.
  std::string serviceLabel(std::int64_t code) const;
  // "Linking <service> accounts is not set up in this build"; absent when the service can be
  // linked.
  std::optional<std::string> notSetUpMessage(std::int64_t code) const;
  // Whether Add may be pressed: the chosen service can be linked in this build.
  bool canAdd() const { return !notSetUpMessage(newServiceCode_); }
  std::int64_t maxCrawlAgeMonths() const;
  bool canCrawlImages() const;

  // What the pane shows under the picker and at the bottom.
  const char* folderImageNote() const;
  BottomNote bottomNote() const;
  static std::string crawlAgeNote();

  // Called after every change the pane shows.
  void setChangeCallback(std::function<void()> callback) { changed_ = std::move(callback); }

 private:
  AddNewServiceModel(AccountWindowEnvironment environment, std::int64_t newServiceCode,
                     std::int64_t maxCrawlAgeDefault, bool canCrawlImagesDefault,
                     std::function<void()> loadServiceList);
  void watchSettings();
  void refreshAvailableSources();
  void notify() const;
  // The setting the service lacks, for the log (with the setting's name); absent when none.
  std::optional<std::string> missingConfiguration(std::int64_t code) const;

  AccountWindowEnvironment environment_;
  std::int64_t newServiceCode_;
  std::vector<std::int64_t> serviceCodes_;
  std::map<std::int64_t, std::string> availableServiceSources_;
  std::set<std::int64_t> selectedServiceSources_;
  bool serviceSupportsCustomSelection_ = false;
  std::int64_t serviceSelectionCounter_ = 0;
  bool showErrorMessage_ = false;
  std::string errorMessage_;
  std::int64_t maxCrawlAgeDefault_;
  bool canCrawlImagesDefault_;
  std::function<void()> loadServiceList_;
  std::vector<std::uint64_t> settingsCallbacks_;
  std::function<void()> changed_;
  std::set<std::int64_t> loggedMissing_;  // services whose missing setting was logged
};

}  // namespace quillfern
