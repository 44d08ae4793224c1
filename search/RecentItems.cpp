/*
 * Writes opened results to the store and reads recent items back from it. recordClick hands its
 * write to a background task, while fetchRecentItems reads on the caller's thread, so a fetch made
 * right after a click may not show it yet. Both use the process clock when none was given.
 */
#include "search/RecentItems.h"

#include "runtime/TaskQueue.h"
#include "storage/SearchHelpers.h"

namespace quillfern {

RecentItems::RecentItems(std::shared_ptr<SqlStore> store, std::shared_ptr<Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

SearchResultDisplayIcon RecentItems::iconForTable(std::int32_t tableId) {
  return displayIconForServiceType(tableId);
}

void RecentItems::recordClick(const SearchResult& result) {
  // Fields not copied here keep their defaults; the icon is worked out again from table_id on
  // reading.
  SearchResult copy;
  copy.id = result.id;
  copy.title = result.title;
  copy.deeplink = result.deeplink;
  copy.isCalendarEntry = result.isCalendarEntry;
  copy.table_id = result.table_id;
  // The store and clock travel with the task, so a click outlives this object.
  postGlobal(TaskPriority::background,
             [store = store_, clock = clock_ ? clock_ : currentClock(), copy]() mutable {
               // Stamped when the task runs, not when the click happened, so a busy pool shifts
               // the time slightly.
               copy.modified = static_cast<double>(clock->nowSeconds());
               store->addRecentClick(copy);
             });
}

std::vector<SearchResult> RecentItems::fetchRecentItems(RecentDataType type) const {
  const auto clock = clock_ ? clock_ : currentClock();
  const std::int64_t now = clock->nowSeconds();
  if (type == RecentDataType::clicked) {
    // With now at 1700000000, the window starts at 1697408000.
    auto clicks = store_->loadRecentClicks(now - kClickWindowSeconds, 0);
    for (auto& click : clicks) click.displayIcon = iconForTable(click.table_id);
    return clicks;
  }
  std::vector<SearchResult> results;
  for (const auto& entry : store_->loadRecentEntries(type)) {
    SearchResult result;
    // A new identifier on each fetch, so it cannot match an item across two fetches.
    result.id = Uuid::random();
    result.title = entry.title;
    result.displayIcon = iconForTable(entry.tableId);
    result.deeplink = entry.deeplink;
    // An entry without a timestamp counts as modified now.
    result.modified = entry.documentMetadata.timestamp
                          ? static_cast<double>(*entry.documentMetadata.timestamp)
                          : static_cast<double>(now);
    result.isCalendarEntry = entry.documentMetadata.type == DocumentMetadataType::calendar;
    result.table_id = entry.tableId;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace quillfern
