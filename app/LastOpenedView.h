// The window the interface should show next ("assistant-window", ...): written when a window
// is brought up, read by the views that follow it when they become active. One shared
// instance, made on first use. Main thread only; watchers are called after each write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillfern {

class LastOpenedView {
 public:
  static LastOpenedView& shared();

  const std::optional<std::string>& pageToNavigateTo() const { return pageToNavigateTo_; }
  // Every write is a change, the same value again included.
  void setPageToNavigateTo(std::optional<std::string> page);

  // Called after every write, for the rest of the instance's life.
  void watch(std::function<void(const std::optional<std::string>&)> watcher);

 private:
  std::optional<std::string> pageToNavigateTo_;
  std::vector<std::function<void(const std::optional<std::string>&)>> watchers_;
};

}  // namespace quillfern
