// The Privacy tab: whether usage analytics and remote log lines are sent, whether the
// application starts at login, whether a conversation rated down is reported without asking,
// and the button that deletes the stored history (no confirmation).
//
// The session's autostart entry owns the launch-at-login state: the tab reads it whenever it
// appears or its window becomes active, and every change of the shown value, by a click or by
// that reading, registers or unregisters the application to match.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "search/ConversationHistoryManager.h"
#include "ui/settings/SettingsWindowState.h"

namespace quillfern {

// The login-item service: its status, and the one call that changes it.
struct LoginItemService {
  std::function<bool()> enabled;               // empty: launchAtLoginEnabled
  std::function<bool(bool)> setLaunchAtLogin;  // empty: quillfern::setLaunchAtLogin
};

class PrivacySettingsView : public QWidget {
 public:
  struct Defaults {
    bool launchOnLogin = true;
    bool rlhfLoggingEnabled = false;
    bool analyticsEnabled = true;
  };

  // `state` is the window's and outlives the tab; `hub` null: the shared hub.
  PrivacySettingsView(UserData settings, SettingsWindowState& state,
                      std::shared_ptr<ConversationHistoryManager> conversationHistoryManager,
                      LoginItemService loginItem, Defaults defaults,
                      QuillfernNotificationCenter* hub = nullptr, QWidget* parent = nullptr);

  // "launchOnLogin" from the login item's status.
  void syncLaunchAtLogin();
  // Deletes every stored conversation and opened result, announces the purge of the
  // attachment stores and disables the button until the window finds history again.
  void deleteConversationHistory();

  QCheckBox* analyticsBox() const { return analytics_; }
  QCheckBox* launchBox() const { return launch_; }
  QCheckBox* reportingBox() const { return reporting_; }
  QPushButton* deleteButton() const { return delete_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showSettings();
  void onSettingChanged(const std::string& key);

  UserData settings_;
  SettingsWindowState& state_;
  std::shared_ptr<ConversationHistoryManager> conversationHistoryManager_;
  LoginItemService loginItem_;
  Defaults defaults_;
  QuillfernNotificationCenter& hub_;
  QCheckBox* analytics_ = nullptr;
  QCheckBox* launch_ = nullptr;
  QCheckBox* reporting_ = nullptr;
  QPushButton* delete_ = nullptr;
  bool shownLaunchOnLogin_;  // the value last shown, to tell a change of it
};

}  // namespace quillfern
