// The recent-items shelf's state: the active tab (recently modified or recently opened), the
// heading and the rows it shows, and what it tells the host after each load (whether recently
// modified items exist). The host keeps the shelf at all times, open or closed, so it loads and
// reports even while it cannot be seen.
//
// Main thread only; the lists are read synchronously. The shelf's receiver of
// "purge_realtime_conversation_storage" stays on the hub for the life of the process: it only
// posts to the main queue, where the reload reaches the model through a handle that the model
// withdraws when it goes, so a purge after the shelf is gone does nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RecentDataEntry.h"
#include "core/SearchResult.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "ui/assistant/SingleResultSource.h"

namespace quillfern {

class ChangelogModel {
 public:
  static constexpr const char* kPurgeEvent = "purge_realtime_conversation_storage";

  enum class ButtonIdentifier { RecentlyOpened = 1, RecentlyModifiedDocs = 2 };
  static std::optional<ButtonIdentifier> buttonFromRaw(int raw);

  struct Services {
    std::function<std::vector<SearchResult>(RecentDataType)> fetchRecentItems;
    std::function<void(bool)> changelogCallback;  // whether recently modified items exist
    QuillfernNotificationCenter* hub = nullptr;   // null: the shared hub
  };

  explicit ChangelogModel(Services services);
  ~ChangelogModel();
  ChangelogModel(const ChangelogModel&) = delete;
  ChangelogModel& operator=(const ChangelogModel&) = delete;

  // Reactions.
  void appear();                           // the shelf comes on screen
  void select(ButtonIdentifier tab);       // a tab button; the active one loads nothing
  void onVisibilityChanged(bool visible);  // the host's switch; opening loads
  void onRefreshTrigger();                 // the host's refresh counter changed
  void onPurge();                          // a purge event, on the main thread
  void loadEntries();

  ButtonIdentifier currentSelection() const { return currentSelection_; }
  const std::vector<SearchResult>& displayResults() const { return displayResults_; }
  const std::string& displayText() const { return displayText_; }
  SingleResultSource resultType() const { return resultType_; }

  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  struct Handle {
    ChangelogModel* model = nullptr;
  };

  std::vector<SearchResult> fetch(RecentDataType type) const;
  void reportAvailability();

  Services services_;
  ButtonIdentifier currentSelection_ = ButtonIdentifier::RecentlyModifiedDocs;
  std::vector<SearchResult> displayResults_;
  std::string displayText_;
  SingleResultSource resultType_ = SingleResultSource::recentlyModified;
  std::shared_ptr<Handle> handle_;
  std::function<void()> onChanged_;
};

}  // namespace quillfern
