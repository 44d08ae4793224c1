/*
 * Keeps the recent-items shelf's rows, heading and result type in step with the active tab.
 * Appearing, switching tabs, becoming visible, a refresh and a purge all lead to the same full
 * reload, which reads the list, tells the view and then reports to the host whether modified items
 * exist.
 */
#include "ui/assistant/ChangelogModel.h"

#include "runtime/MainQueue.h"
#include "runtime/QuillfernEventReceiver.h"

namespace quillfern {

std::optional<ChangelogModel::ButtonIdentifier> ChangelogModel::buttonFromRaw(int raw) {
  switch (raw) {
    case 1:
      return ButtonIdentifier::RecentlyOpened;
    case 2:
      return ButtonIdentifier::RecentlyModifiedDocs;
    default:
      return std::nullopt;
  }
}

ChangelogModel::ChangelogModel(Services services)
    : services_(std::move(services)), handle_(std::make_shared<Handle>(Handle{this})) {
  auto receiver = std::make_shared<QuillfernEventReceiver<std::vector<std::string>>>(kPurgeEvent);
  // The receiver holds the handle weakly, so its registration on the hub does not keep it alive.
  // The handle is locked inside the posted task, so a model destroyed between the event and the
  // task is noticed.
  std::weak_ptr<Handle> weak = handle_;
  receiver->onChange([weak] {
    // On the posting thread: only the main queue touches the model.
    postToMain([weak] {
      if (auto handle = weak.lock(); handle && handle->model) handle->model->onPurge();
    });
  });
  auto* hub = services_.hub ? services_.hub : &QuillfernNotificationCenter::shared();
  hub->addObserver(std::move(receiver), kPurgeEvent);
}

ChangelogModel::~ChangelogModel() { handle_->model = nullptr; }

void ChangelogModel::appear() { loadEntries(); }

void ChangelogModel::select(ButtonIdentifier tab) {
  if (tab == currentSelection_) return;
  currentSelection_ = tab;
  loadEntries();
}

void ChangelogModel::onVisibilityChanged(bool visible) {
  if (visible) loadEntries();
}

void ChangelogModel::onRefreshTrigger() { loadEntries(); }

void ChangelogModel::onPurge() { loadEntries(); }

// Without a fetch function each list is empty, so the host is told that no modified items exist.
std::vector<SearchResult> ChangelogModel::fetch(RecentDataType type) const {
  return services_.fetchRecentItems ? services_.fetchRecentItems(type)
                                    : std::vector<SearchResult>{};
}

void ChangelogModel::loadEntries() {
  const bool modified = currentSelection_ == ButtonIdentifier::RecentlyModifiedDocs;
  displayText_ = modified ? "Recently modified" : "Recently opened";
  resultType_ =
      modified ? SingleResultSource::recentlyModified : SingleResultSource::recentlyClicked;
  // The rows must be replaced before reportAvailability runs, since it reads them instead of
  // fetching again when the modified tab is active.
  displayResults_ = fetch(modified ? RecentDataType::modified : RecentDataType::clicked);
  if (onChanged_) onChanged_();
  reportAvailability();
}

void ChangelogModel::reportAvailability() {
  if (!services_.changelogCallback) return;
  // Only modified items open the shelf by themselves; opened ones never count.
  const bool exist = currentSelection_ == ButtonIdentifier::RecentlyModifiedDocs
                         ? !displayResults_.empty()
                         : !fetch(RecentDataType::modified).empty();
  services_.changelogCallback(exist);
}

}  // namespace quillfern
