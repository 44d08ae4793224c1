/*
 * Runs the pane that links a new account: which service is chosen, which of its sources are
 * ticked, and what note is shown. Choosing a service resets its sources, and adding hands code and
 * ticks to a helper whose outcome returns through toMain. Success reloads the account list,
 * failure stores a message for the pane. Settings are read afresh at each question, and a change
 * to one only triggers a redraw.
 */
#include "ui/account/AddNewServiceModel.h"

#include "core/ServiceDefinition.h"
#include "runtime/DiagnosticLog.h"
#include "sync/AccountAdditionHelper.h"

namespace quillfern {
namespace {

constexpr std::string_view kMaxCrawlAgeKey = "maxCrawlAge";
constexpr std::string_view kCanCrawlImagesKey = "canCrawlImages";

// Both parts are needed: a good status with the code -1 still names no linked service.
bool linked(const QuillfernAuthRequestResponse& response) {
  return response.authStatus && response.serviceCode != -1;
}

}  // namespace

std::shared_ptr<AddNewServiceModel> AddNewServiceModel::create(
    AccountWindowEnvironment environment, std::int64_t newServiceCode,
    std::int64_t maxCrawlAgeDefault, bool canCrawlImagesDefault,
    std::function<void()> loadServiceList) {
  std::shared_ptr<AddNewServiceModel> model(
      new AddNewServiceModel(environment.resolved(), newServiceCode, maxCrawlAgeDefault,
                             canCrawlImagesDefault, std::move(loadServiceList)));
  // Has to wait until the shared_ptr exists; in the constructor weak_from_this would be empty and
  // no redraw would ever reach the model.
  model->watchSettings();
  return model;
}

AddNewServiceModel::AddNewServiceModel(AccountWindowEnvironment environment,
                                       std::int64_t newServiceCode, std::int64_t maxCrawlAgeDefault,
                                       bool canCrawlImagesDefault,
                                       std::function<void()> loadServiceList)
    : environment_(std::move(environment)),
      newServiceCode_(newServiceCode),
      maxCrawlAgeDefault_(maxCrawlAgeDefault),
      canCrawlImagesDefault_(canCrawlImagesDefault),
      loadServiceList_(std::move(loadServiceList)) {}

// Takes back the callbacks from the settings, which outlive the pane. A redraw already on its way
// to the main thread finds the weak pointer expired and does nothing.
AddNewServiceModel::~AddNewServiceModel() {
  for (auto token : settingsCallbacks_) environment_.settings->removeChangeCallback(token);
}

void AddNewServiceModel::watchSettings() {
  auto redraw = [weak = weak_from_this(), toMain = environment_.toMain](const std::string&) {
    toMain([weak] {
      if (auto self = weak.lock()) self->notify();
    });
  };
  for (auto key : {kMaxCrawlAgeKey, kCanCrawlImagesKey})
    settingsCallbacks_.push_back(
        environment_.settings->addChangeCallback(std::string(key), redraw));
}

void AddNewServiceModel::notify() const {
  if (changed_) changed_();
}

std::int64_t AddNewServiceModel::maxCrawlAgeMonths() const {
  // The default stands in only for a value that is not set: a stored 0 stays 0, and bottomNote
  // relies on that.
  return environment_.settings->getInt(kMaxCrawlAgeKey).value_or(maxCrawlAgeDefault_);
}

bool AddNewServiceModel::canCrawlImages() const {
  return environment_.settings->getBool(kCanCrawlImagesKey).value_or(canCrawlImagesDefault_);
}

void AddNewServiceModel::loadServiceCodes() {
  // Emptied first, so a second call does not list the services twice.
  serviceCodes_.clear();
  for (const auto& [code, definition] : serviceDefinitions()) serviceCodes_.push_back(code);
  // The picker opens on a service this build can link: opening on one it cannot would greet
  // the user with a refusal and a greyed Add.
  if (notSetUpMessage(newServiceCode_)) {
    // The first service that can be linked wins. If there is none, the choice stays and its
    // not-set-up text is shown. The code is set directly, so this does not count as a selection by
    // the user.
    for (auto code : serviceCodes_)
      if (!notSetUpMessage(code)) {
        newServiceCode_ = code;
        break;
      }
  }
  refreshAvailableSources();
  notify();
}

void AddNewServiceModel::setNewServiceCode(std::int64_t code) {
  // Choosing the same service again keeps the ticks and a shown error; going on would tick every
  // source anew.
  if (code == newServiceCode_) return;
  newServiceCode_ = code;
  showErrorMessage_ = false;
  // The sources are renewed before the notification, so the view never draws the new service with
  // the old one's boxes.
  refreshAvailableSources();
  ++serviceSelectionCounter_;
  notify();
}

void AddNewServiceModel::refreshAvailableSources() {
  // What the user reads names no setting; the log keeps which one is missing, once a service.
  if (auto missing = missingConfiguration(newServiceCode_);
      missing && loggedMissing_.insert(newServiceCode_).second)
    diagnosticLine(*missing);
  // A code without a definition ends up with no sources, no ticks and no custom selection, instead
  // of keeping those of the previous service.
  selectedServiceSources_.clear();
  const auto& definitions = serviceDefinitions();
  const auto it = definitions.find(newServiceCode_);
  availableServiceSources_ =
      it == definitions.end() ? std::map<std::int64_t, std::string>{} : it->second.sources;
  // A newly chosen service starts with every source ticked.
  for (const auto& [source, label] : availableServiceSources_)
    selectedServiceSources_.insert(source);
  serviceSupportsCustomSelection_ = it != definitions.end() && it->second.userConfigurableSources;
}

void AddNewServiceModel::sourceToggled(std::int64_t source, bool ticked) {
  if (ticked) {
    selectedServiceSources_.insert(source);
  } else {
    selectedServiceSources_.erase(source);
  }
  notify();
}

void AddNewServiceModel::addSelectedService() {
  if (!canAdd()) return;  // the button is disabled; a sign-in could only fail
  // The outcome may arrive on any thread and after this pane was replaced: the pane's own
  // reaction needs the pane, the window's reload does not.
  auto completion = [weak = weak_from_this(), toMain = environment_.toMain,
                     reload = loadServiceList_](const QuillfernAuthRequestResponse& response) {
    toMain([weak, reload, response] {
      if (auto self = weak.lock()) {
        self->handleAccountAdditionResult(response);
      } else if (linked(response) && reload) {
        reload();
      }
    });
  };
  auto helper = AccountAdditionHelper::create(
      environment_.authHandler, std::move(completion),
      {environment_.hub, environment_.registry, environment_.analytics});
  // No minimum: with every box unticked the empty list goes on as it is.
  helper->addAccount(newServiceCode_, std::vector<std::int64_t>(selectedServiceSources_.begin(),
                                                                selectedServiceSources_.end()));
}

void AddNewServiceModel::handleAccountAdditionResult(const QuillfernAuthRequestResponse& response) {
  if (linked(response)) {
    // The old error goes before the reload, and no member is touched after it.
    showErrorMessage_ = false;
    notify();
    // The reload replaces this pane: the operation runs from a copy.
    if (auto reload = loadServiceList_) reload();
    return;
  }
  // The text is in place before the flag and the notification, since errorMessage returns it only
  // while the flag is set.
  errorMessage_ = response.diagnosticMessage;
  showErrorMessage_ = true;
  notify();
}

// Without an account hub neither this nor notSetUpMessage has anything to report, so each service
// then passes as set up.
std::optional<std::string> AddNewServiceModel::missingConfiguration(std::int64_t code) const {
  return environment_.authHandler ? environment_.authHandler->notConfiguredMessage(code)
                                  : std::nullopt;
}

std::optional<std::string> AddNewServiceModel::notSetUpMessage(std::int64_t code) const {
  return environment_.authHandler ? environment_.authHandler->notSetUpText(code) : std::nullopt;
}

std::string AddNewServiceModel::serviceLabel(std::int64_t code) const {
  // A code without a name gives an empty label, to which the mark may still be added.
  std::string label = serviceDefinitionName(code).value_or("");
  if (notSetUpMessage(code)) label += kNotSetUpMark;
  return label;
}

std::string AddNewServiceModel::errorMessage() const {
  // The failure of the last attempt goes before the standing not-set-up text; choosing another
  // service clears the flag and lets that text through again.
  if (showErrorMessage_) return errorMessage_;
  return notSetUpMessage(newServiceCode_).value_or("");
}

const char* AddNewServiceModel::folderImageNote() const {
  return canCrawlImages() ? kLocalCrawlTextImages : kLocalCrawlTextNoImages;
}

AddNewServiceModel::BottomNote AddNewServiceModel::bottomNote() const {
  // There is room for one note, and an error outranks the crawl age: with an age of 0 and a failed
  // sign-in, only the error is shown.
  if (showErrorMessage_ || notSetUpMessage(newServiceCode_)) return BottomNote::error;
  if (maxCrawlAgeMonths() == 0) return BottomNote::crawlAge;
  return BottomNote::none;
}

std::string AddNewServiceModel::crawlAgeNote() {
  return "Indexing will ignore all data older than " + std::to_string(kShownCrawlAgeMonths) +
         " months. This behavior can be changed in Settings -> Crawling";
}

}  // namespace quillfern
