// The one-line status at the top of the menu-bar popover: "Active" with nothing to report,
// the local model's download status while there is one (it wins over alerts), and otherwise
// the alerts the alert table wants shown, one per tick, in the table's own order, wrapping
// after the last. An alert shown while the popover is open counts as seen; closing the
// popover lets the table drop what was seen.
//
// Plain C++ over the real alert table; the widget draws it and owns the tick. Main thread
// only; "alert_created" arrives on any thread and is handed to the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AlertDefinition.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/Uuid.h"
#include "sync/AlertReceivers.h"

namespace quillfern {

class AlertManager;

class MenubarAlertModel {
 public:
  static constexpr int kCycleMilliseconds = 3000;

  enum class DisplayColor { label, orange, red };

  struct Environment {
    AlertManager* alertManager = nullptr;        // null: AlertManager::shared()
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    // The local model's status line; "" (or no function) when nothing is outstanding.
    std::function<std::string()> downloadStatusText;
    // Where a click on a line with a target goes (the popover's routing).
    std::function<void(const std::string& target)> clickHandler;
  };

  explicit MenubarAlertModel(Environment environment);
  ~MenubarAlertModel();
  MenubarAlertModel(const MenubarAlertModel&) = delete;
  MenubarAlertModel& operator=(const MenubarAlertModel&) = delete;

  // The line is shown (each opening) or "alert_created" arrived: the list anew, from its
  // first alert.
  void refreshAlerts();
  // A tick, or a change of the download status.
  void showNextAlert();
  void menubarOpened();
  void menubarClosed();
  // A click on the line: its target, if it has one, goes to the click handler.
  void click();

  const std::string& currentAlertText() const { return currentAlertText_; }
  DisplayColor currentDisplayColor() const { return currentDisplayColor_; }
  const std::string& currentClickTarget() const { return currentClickTarget_; }
  const std::optional<Uuid>& currentAlertId() const { return currentAlertId_; }
  const std::vector<AlertDefinition>& activeAlerts() const { return activeAlerts_; }
  bool isMenubarOpen() const { return isMenubarOpen_; }

  // Called after every change of what the line shows.
  void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  void show(std::string text, DisplayColor color, std::string target);

  Environment environment_;
  AlertManager& alertManager_;
  std::shared_ptr<AlertCreationResponseObserver> newAlertObserver_;
  std::vector<AlertDefinition> activeAlerts_;
  int currentDisplayedAlertIndex_ = -1;  // none shown yet
  std::string currentAlertText_ = "Active";
  std::optional<Uuid> currentAlertId_;
  DisplayColor currentDisplayColor_ = DisplayColor::label;
  std::string currentClickTarget_;
  bool isMenubarOpen_ = false;
  std::function<void()> changed_;
  // The hub keeps the receiver's callback for ever; it reaches this object only while it
  // lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
