// The about window's content, 800 x 300 on the theme's gradient: the logo and name, the
// running version and build, the maker's notices and address, the feedback row that opens
// the maker's community chat, and the button that asks the updater for a check. The result
// of that check is shown in a message that does not block the window.
#pragma once

#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "runtime/AutoUpdater.h"
#include "runtime/UserData.h"
#include "ui/theme/QtTheme.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace quillfern {

class AboutView : public ThemeBackground {
 public:
  struct Environment {
    AutoUpdater* autoUpdater = nullptr;  // null: no updater, no button
    // Whether the updater is active; empty: what the updater says of itself.
    std::function<bool()> isActive;
    std::string discordURL;
    std::string legalNotice;
    std::string webAddress;
    // Opens a link in the browser; empty: the desktop's URL opener.
    std::function<void(const QUrl&)> openURL;
  };

  // The build values, each replaced by its setting ("discordURL", "legalNotice",
  // "webAddress") when that is present.
  static Environment standardEnvironment(AutoUpdater* autoUpdater, const UserData& settings);

  // Reads the version and build from the information dictionary, once.
  explicit AboutView(Environment environment, QWidget* parent = nullptr);
  ~AboutView() override;

  // "Version 2.0.1, Build: 57"; nothing unless both are there.
  static std::optional<std::string> versionLine(const std::optional<std::string>& version,
                                                const std::optional<std::string>& build);

  // The feedback row's click: the link opened when the text is a URL with a scheme, else
  // nothing.
  void openFeedbackLink();
  // The button's click.
  void checkForUpdates();

  QWidget* feedbackRow() const { return feedbackRow_; }
  QPushButton* updateButton() const { return updateButton_; }
  QLabel* versionLabel() const { return versionLabel_; }
  // The last check's message, while it is open.
  QMessageBox* updateMessage() const;

 private:
  void showCheckResult(const AutoUpdater::UserCheckResult& result);

  Environment environment_;
  std::optional<std::string> appVersion_;
  std::optional<std::string> appBuild_;
  QWidget* feedbackRow_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
