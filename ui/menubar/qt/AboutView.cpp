/*
 * Builds the fixed-size about page once, in the constructor, from the texts and functions in its
 * Environment, so later changes of the settings don't reach a view that is already up. After that
 * two clicks drive it: the feedback row hands a checked URL to openURL or the desktop, and the
 * update button starts a check on the updater. The answer comes back on the updater's thread, is
 * posted to the main queue, and ends in a message box that replaces the one before it.
 */
#include "ui/menubar/qt/AboutView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "runtime/AppConfiguration.h"
#include "runtime/BundleInfo.h"
#include "runtime/DiagnosticLog.h"
#include "runtime/MainQueue.h"
#include "ui/theme/MouseInsideModifier.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"
#include "ui/theme/TitleWidth.h"

namespace quillfern {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A text that keeps its characters as they are (no markup), centred, in `color` when given.
QLabel* centredText(const QString& text, QWidget* parent, std::optional<QColor> color = {}) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color.value_or(toQColor(themeTextColor())));
  label->setPalette(palette);
  return label;
}

// The feedback row: a click anywhere on it.
class ClickRow : public QWidget {
 public:
  ClickRow(std::function<void()> clicked, QWidget* parent)
      : QWidget(parent), clicked_(std::move(clicked)) {}

 protected:
  // The labels in the row leave the mouse alone, so clicks on the icon or the text arrive here
  // too. The release has to fall inside the row: a press that is dragged out and let go elsewhere
  // does nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      clicked_();
    }
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

// A setting wins as soon as it is present, even when it is empty, because value_or falls back only
// on nullopt. isActive and openURL stay unset, so the view asks the updater itself and lets the
// desktop open links.
AboutView::Environment AboutView::standardEnvironment(AutoUpdater* autoUpdater,
                                                      const UserData& settings) {
  Environment environment;
  environment.autoUpdater = autoUpdater;
  environment.discordURL =
      settings.getString("discordURL").value_or(std::string(configuredDiscordURL()));
  environment.legalNotice =
      settings.getString("legalNotice").value_or(std::string(configuredLegalNotice()));
  environment.webAddress =
      settings.getString("webAddress").value_or(std::string(configuredWebAddress()));
  return environment;
}

std::optional<std::string> AboutView::versionLine(const std::optional<std::string>& version,
                                                  const std::optional<std::string>& build) {
  // Half a line is never built: version 2.0.1 without a build gives nullopt, and the constructor
  // then adds no label.
  if (!version || !build) return std::nullopt;
  return "Version " + *version + ", Build: " + *build;
}

AboutView::AboutView(Environment environment, QWidget* parent)
    : ThemeBackground(parent),
      environment_(std::move(environment)),
      appVersion_(bundleInfoValue(kBundleShortVersionKey)),
      appBuild_(bundleInfoValue(kBundleVersionKey)) {
  setFixedSize(800, 300);
  // Set before the rows are made: the feedback text and the button's style sheet read their link
  // colour from this palette further down.
  setPalette(themePalette());
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);

  auto* logo = new QLabel(this);
  logo->setFixedSize(80, 50);
  logo->setPixmap(
      tintedPixmap(iconPixmap(imagePath("nux_logo"), 80, devicePixelRatioF()), accentColor()));
  layout->addWidget(logo, 0, Qt::AlignHCenter);
  layout->addSpacing(10);

  auto* title = centredText(QStringLiteral("Quillfern"), this);
  QFont titleFont = title->font();
  titleFont.setPixelSize(26);
  title->setFont(titleFont);
  layout->addWidget(title);

  if (auto line = versionLine(appVersion_, appBuild_)) {
    versionLabel_ = centredText(qt(*line), this);
    versionLabel_->setObjectName(QStringLiteral("versionLine"));
    layout->addWidget(versionLabel_);
  }
  layout->addWidget(centredText(qt(environment_.legalNotice), this));
  layout->addWidget(
      centredText(QStringLiteral("All trademarks are property of their respective owners"), this));
  layout->addWidget(centredText(qt(environment_.webAddress), this));
  layout->addSpacing(10);

  feedbackRow_ = new ClickRow([this] { openFeedbackLink(); }, this);
  feedbackRow_->setObjectName(QStringLiteral("feedbackRow"));
  auto* row = new QHBoxLayout(feedbackRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* chat = new QLabel(feedbackRow_);
  chat->setPixmap(iconPixmap(imagePath("discord_logo"), 20, devicePixelRatioF()));
  row->addWidget(chat, 0, Qt::AlignVCenter);
  auto* feedback = centredText(QStringLiteral("Feedback and Support"), feedbackRow_,
                               palette().color(QPalette::Link));
  feedback->setWordWrap(false);  // one line beside its icon
  row->addWidget(feedback, 0, Qt::AlignVCenter);
  showPointingHandOnHover(feedbackRow_);
  layout->addWidget(feedbackRow_, 0, Qt::AlignHCenter);
  layout->addSpacing(50);

  // An isActive function decides alone when given; otherwise the updater is asked, and with no
  // updater the answer is false. For the button this is settled once: if inactive now,
  // updateButton_ stays null for the life of the view.
  const bool active = environment_.isActive ? environment_.isActive()
                      : environment_.autoUpdater != nullptr
                          ? environment_.autoUpdater->isSparkleActive()
                          : false;
  if (active) {
    updateButton_ = new QPushButton(QStringLiteral("Check for updates"), this);
    updateButton_->setFlat(true);
    updateButton_->setCursor(Qt::PointingHandCursor);
    updateButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
            .arg(palette().color(QPalette::Link).name()));
    connect(updateButton_, &QPushButton::clicked, this, [this] { checkForUpdates(); });
    layout->addWidget(updateButton_, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

void AboutView::openFeedbackLink() {
  // Strict parsing refuses malformed text instead of repairing it. A text such as chat/room still
  // parses, as a relative URL, and is stopped by its empty scheme.
  const QUrl url(qt(environment_.discordURL), QUrl::StrictMode);
  // Our own setting, but a text without a scheme is no link the browser could open.
  if (!url.isValid() || url.scheme().isEmpty()) return;
  if (environment_.openURL) {
    environment_.openURL(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

void AboutView::checkForUpdates() {
  const bool active = environment_.isActive ? environment_.isActive()
                      : environment_.autoUpdater != nullptr
                          ? environment_.autoUpdater->isSparkleActive()
                          : false;
  if (!active || environment_.autoUpdater == nullptr) return;
  // The callback holds a weak reference: if the view is destroyed before the result gets its turn
  // on the main queue, lock() fails and the result is dropped. The result is captured by value
  // because the posted function may run after the updater's reference has ended.
  std::weak_ptr<bool> alive = alive_;
  environment_.autoUpdater->checkForUpdates(
      [this, alive](const AutoUpdater::UserCheckResult& result) {
        // On the updater's thread: the window is touched on the main thread, if it is there.
        postToMain([this, alive, result] {
          if (alive.lock()) showCheckResult(result);
        });
      });
}

QMessageBox* AboutView::updateMessage() const {
  return findChild<QMessageBox*>(QStringLiteral("updateMessage"));
}

void AboutView::showCheckResult(const AutoUpdater::UserCheckResult& result) {
  using Outcome = AutoUpdater::UserCheckResult::Outcome;
  // A closed box is deleted only once control is back in the event loop, so for now the old one is
  // still a child of this view. If it kept its name, updateMessage() could return it instead of
  // the new box.
  if (auto* old = updateMessage()) {
    old->setObjectName(QString());
    old->close();
  }
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("updateMessage"));
  // Closing frees the box; if the view goes first, it takes the box along as its child.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QStringLiteral("Check for updates"));
  box->setTextFormat(Qt::PlainText);
  switch (result.outcome) {
    case Outcome::updateFound: {
      const AppcastItem& item = *result.update;
      // The short version is preferred: short 2.1 with version 60 shows 2.1, while an empty short
      // string shows 60.
      const std::string version =
          item.shortVersionString.empty() ? item.version : item.shortVersionString;
      box->setIcon(QMessageBox::Information);
      box->setText(qt("Quillfern " + version + " is available."));
      break;
    }
    case Outcome::upToDate:
      box->setIcon(QMessageBox::Information);
      box->setText(QStringLiteral("Quillfern is up to date."));
      break;
    case Outcome::failed:
      // The reason names settings and servers: it goes to the log and the details.
      diagnosticLine("update check: " + result.reason);
      box->setDetailedText(qt(result.reason));
      // Trying again can't help a build that isn't set up for updates, so it gets a plain notice
      // and the advice to install a newer one; other failures get a warning.
      if (result.notSetUp) {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("This build of Quillfern does not look for updates."));
        box->setInformativeText(QStringLiteral("Install a newer build to update it."));
      } else {
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("The check for updates failed."));
        box->setInformativeText(
            QStringLiteral("Quillfern could not reach its update server. Check the internet "
                           "connection and try again later."));
      }
      break;
  }
  widenForTitle(*box);
  box->open();  // never exec(): the window and the application go on
}

AboutView::~AboutView() { *alive_ = false; }

}  // namespace quillfern
