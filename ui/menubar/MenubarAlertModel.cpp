#include "ui/menubar/MenubarAlertModel.h"

#include <utility>

#include "runtime/MainQueue.h"
#include "sync/AlertManager.h"

namespace quillfern {

MenubarAlertModel::MenubarAlertModel(Environment environment)
    : environment_(std::move(environment)),
      alertManager_(environment_.alertManager != nullptr ? *environment_.alertManager
                                                         : AlertManager::shared()),
      newAlertObserver_(std::make_shared<AlertCreationResponseObserver>()) {
  std::weak_ptr<bool> alive = alive_;
  newAlertObserver_->onChange([this, alive] {
    postToMain([this, alive] {
      if (alive.lock()) refreshAlerts();
    });
  });
  QuillfernNotificationCenter& hub =
      environment_.hub != nullptr ? *environment_.hub : QuillfernNotificationCenter::shared();
  hub.addObserver(newAlertObserver_, newAlertObserver_->eventName());
}

MenubarAlertModel::~MenubarAlertModel() { *alive_ = false; }

void MenubarAlertModel::show(std::string text, DisplayColor color, std::string target) {
  currentAlertText_ = std::move(text);
  currentDisplayColor_ = color;
  currentClickTarget_ = std::move(target);
  if (changed_) changed_();
}

void MenubarAlertModel::refreshAlerts() {
  // The table's own order, unsorted: every refresh starts again at its first alert.
  activeAlerts_ = alertManager_.activeAlerts();
  currentDisplayedAlertIndex_ = -1;
  showNextAlert();
}

void MenubarAlertModel::showNextAlert() {
  const std::string status =
      environment_.downloadStatusText ? environment_.downloadStatusText() : std::string();
  if (!status.empty()) {
    // The index and the id stay, so the cycle goes on after the alert shown last.
    show(status, DisplayColor::label, "");
    return;
  }
  if (activeAlerts_.empty()) {
    currentAlertId_.reset();
    show("Active", DisplayColor::label, "");
    return;
  }
  const int count = static_cast<int>(activeAlerts_.size());
  const int next = currentDisplayedAlertIndex_ + 1 < count ? currentDisplayedAlertIndex_ + 1 : 0;
  // One alert that is already shown stays as it is (and is not marked seen again).
  if (next == currentDisplayedAlertIndex_) return;
  const AlertDefinition& alert = activeAlerts_[static_cast<std::size_t>(next)];
  currentAlertId_ = alert.id;
  DisplayColor color = DisplayColor::label;
  if (alert.urgency == AlertUrgency::medium) color = DisplayColor::orange;
  if (alert.urgency == AlertUrgency::high) color = DisplayColor::red;
  std::string target = alert.clickTarget.value_or("");
  if (target.empty() && alert.type == AlertType::permissionError) target = "account-manager-window";
  currentDisplayedAlertIndex_ = next;
  show(alert.alertText, color, std::move(target));
  if (isMenubarOpen_) alertManager_.markAlertSeen(alert.id);
}

void MenubarAlertModel::menubarOpened() {
  isMenubarOpen_ = true;
  // The alert shown last, also when the download status has been shown since.
  if (currentAlertId_) alertManager_.markAlertSeen(*currentAlertId_);
}

void MenubarAlertModel::menubarClosed() {
  isMenubarOpen_ = false;
  alertManager_.clearSeenAlerts();
  // The line itself changes at the next tick or refresh; an index beyond a shorter list
  // wraps to the first alert then.
  activeAlerts_ = alertManager_.activeAlerts();
}

void MenubarAlertModel::click() {
  if (!currentClickTarget_.empty() && environment_.clickHandler) {
    environment_.clickHandler(currentClickTarget_);
  }
}

}  // namespace quillfern
