// The settings window's content: the Crawling, Privacy and Shortcut tabs, the first one
// selected whenever the window opens.
//
// Each time a window of the application becomes main (the settings window itself when it
// opens, or another one while it is open), the view refreshes the two values its tabs share:
// the shown pause time, when crawling is paused, and whether there is history to delete.
// Popups do not count: a picker's popup takes the focus when it opens and gives it back when
// it closes, and neither is a window becoming main. The view listens only while it is shown.
// It never raises its own window on such a refresh (the window that became main keeps the
// focus); the scene opener raises it when it opens.
#pragma once

#include <QMetaObject>
#include <QTabWidget>
#include <QWindow>
#include <memory>

#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "search/ConversationHistoryManager.h"
#include "ui/settings/CrawlerSettingsView.h"
#include "ui/settings/KeyboardShortcutEditorView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/SettingsWindowState.h"

namespace quillfern {

class SettingsView : public QTabWidget {
 public:
  struct Services {
    UserData settings;
    std::shared_ptr<ConversationHistoryManager> conversationHistoryManager;
    ShortcutRecorderBinding shortcut;
    LoginItemService loginItem;                  // empty members: the session's autostart
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
  };

  static constexpr int kWidth = 800;
  static constexpr int kHeight = 340;

  explicit SettingsView(Services services, QWidget* parent = nullptr);

  // Both shared values from the settings and the store.
  void refresh();

  SettingsWindowState& state() { return state_; }
  CrawlerSettingsView* crawlerTab() const { return crawler_; }
  PrivacySettingsView* privacyTab() const { return privacy_; }
  KeyboardShortcutEditorView* shortcutTab() const { return shortcut_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Ctrl+Tab and Ctrl+PageDown to the next tab, with Shift or Ctrl+PageUp to the previous.
  void bindTabKeys();
  void onFocusWindowChanged(QWindow* window);

  Services services_;
  SettingsWindowState state_;
  CrawlerSettingsView* crawler_ = nullptr;
  PrivacySettingsView* privacy_ = nullptr;
  KeyboardShortcutEditorView* shortcut_ = nullptr;
  QMetaObject::Connection focusConnection_;
  bool focusWasPopup_ = false;
};

}  // namespace quillfern
