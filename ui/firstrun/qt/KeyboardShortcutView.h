// The last page of the first run: a picture of the global shortcut that calls up the
// assistant, how to use it, and "Search now", which finishes the first run ("nuxShown") and
// asks the shell for the assistant window in place of this one. The picture follows the
// desktop's style as it is when the page is made; the first line names the default shortcut,
// the button the one assigned now.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "core/InterfaceStyle.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"

namespace quillfern {

class KeyboardShortcutView : public QWidget {
 public:
  static constexpr const char* kNavigationTitle = "Get started";

  struct Environment {
    UserData settings;                           // "nuxShown"
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    // Usage events; empty: the application's analytics.
    std::function<void(std::string_view type, std::string_view text)> trackEvent;
    // The display text of the assistant's shortcut; "" (or empty) for none assigned.
    std::function<std::string()> assistantShortcutText;
    // The desktop's style now; empty: the theme's style source.
    std::function<InterfaceStyle()> interfaceStyle;
  };

  explicit KeyboardShortcutView(Environment environment, QWidget* parent = nullptr);

  InterfaceStyle currentStyle() const { return currentStyle_; }
  const QString& shortcutImage() const { return shortcutImage_; }
  QLabel* picture() const { return picture_; }
  QPushButton* searchButton() const { return search_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void track(std::string_view type, std::string_view text) const;
  void drawPicture();

  Environment environment_;
  InterfaceStyle currentStyle_;
  QString shortcutImage_ = "keyboard_shortcut";
  QLabel* picture_ = nullptr;
  QPushButton* search_ = nullptr;
};

}  // namespace quillfern
