// The two values the settings window shares with its tabs: the pause time as shown on the
// Crawling tab and whether there is any history for the Privacy tab to delete. The window
// refreshes both when one of the application's windows becomes main; the tabs read them and
// write them back, and each learns of a change through its listener. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace quillfern {

class SettingsWindowState {
 public:
  const QString& pauseTimeString() const { return pauseTimeString_; }
  void setPauseTimeString(const QString& text) {
    if (text == pauseTimeString_) return;
    pauseTimeString_ = text;
    notify();
  }

  bool hasConversationHistory() const { return hasConversationHistory_; }
  void setHasConversationHistory(bool has) {
    if (has == hasConversationHistory_) return;
    hasConversationHistory_ = has;
    notify();
  }

  // Called after either value changed. The listeners are the tabs, which the window owns
  // and outlives, so none is ever removed.
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  void notify() {
    for (const auto& listener : listeners_) listener();
  }

  QString pauseTimeString_;             // "" until the first refresh
  bool hasConversationHistory_ = true;  // until the first refresh says otherwise
  std::vector<std::function<void()>> listeners_;
};

}  // namespace quillfern
