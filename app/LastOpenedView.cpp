#include "app/LastOpenedView.h"

#include <utility>

namespace quillfern {

LastOpenedView& LastOpenedView::shared() {
  static LastOpenedView* instance = new LastOpenedView();  // lives for the process
  return *instance;
}

void LastOpenedView::setPageToNavigateTo(std::optional<std::string> page) {
  pageToNavigateTo_ = std::move(page);
  // A watcher may add another; call a copy.
  const auto watchers = watchers_;
  for (const auto& watcher : watchers) watcher(pageToNavigateTo_);
}

void LastOpenedView::watch(std::function<void(const std::optional<std::string>&)> watcher) {
  watchers_.push_back(std::move(watcher));
}

}  // namespace quillfern
