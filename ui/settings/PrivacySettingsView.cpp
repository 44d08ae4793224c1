/*
 * Lays out check boxes backed by user settings, a divider and a button that deletes the stored
 * history. A click on a box just writes its key; a SettingsWatcher then reports the change on the
 * main queue, and onSettingChanged reads the value back into the boxes. The launch box has one
 * more step there: a changed value is passed on to the login item service. Reading the service's
 * status also goes through the stored key, so clicks, outside changes and status readings share
 * one path. The button follows the history flag in the shared window state.
 */
#include "ui/settings/PrivacySettingsView.h"

#include "ui/settings/SettingsTabMetrics.h"

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "account/LaunchAtLogin.h"
#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "ui/theme/Localized.h"
#include "ui/settings/SettingsWatcher.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

// Each key is used for reading, writing and watching; a key left out of the watcher's list would
// still be stored, but the box would not follow a change made elsewhere.
constexpr std::string_view kAnalyticsEnabled = "analyticsEnabled";
constexpr std::string_view kLaunchOnLogin = "launchOnLogin";
constexpr std::string_view kRlhfLoggingEnabled = "rlhfLoggingEnabled";

// A check box whose text wraps inside the form's width (a QCheckBox's own text never wraps);
// a click on the text toggles the box, as on the box's own text.
class WrappedText : public QLabel {
 public:
  WrappedText(const QString& text, QCheckBox* box, QWidget* parent)
      : QLabel(text, parent), box_(box) {
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // A release outside the label does nothing, so a press can be abandoned by dragging away, as on
  // a real button. It uses click() rather than setChecked() because only click() emits `clicked`,
  // the signal that stores the value.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      box_->click();
    }
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* box_;
};

// Builds one row, appends it to `form` and returns the box for the caller to connect. `help` may
// be null, which leaves both parts without a tooltip. The box carries no text of its own, so the
// accessible name is what tells a screen reader its purpose.
QCheckBox* wrappedBox(const char* text, const char* help, QVBoxLayout* form, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* box = new QCheckBox(row);
  box->setCursor(Qt::PointingHandCursor);
  box->setAccessibleName(localized(text));
  auto* label = new WrappedText(localized(text), box, row);
  if (help != nullptr) {
    box->setToolTip(localized(help));
    label->setToolTip(localized(help));
  }
  // The label gets all the spare width, which is what its text wraps to; aligning the box to the
  // top keeps it beside the first line when the text runs over several.
  layout->addWidget(box, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  form->addWidget(row);
  return box;
}

}  // namespace

// The last initializer reads settings_, not the moved-from parameter; this works because settings_
// is declared before shownLaunchOnLogin_ in the class, and members are initialized in declaration
// order.
PrivacySettingsView::PrivacySettingsView(
    UserData settings, SettingsWindowState& state,
    std::shared_ptr<ConversationHistoryManager> conversationHistoryManager,
    LoginItemService loginItem, Defaults defaults, QuillfernNotificationCenter* hub,
    QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      state_(state),
      conversationHistoryManager_(std::move(conversationHistoryManager)),
      loginItem_(std::move(loginItem)),
      defaults_(defaults),
      hub_(hub != nullptr ? *hub : QuillfernNotificationCenter::shared()),
      shownLaunchOnLogin_(settings_.getBool(kLaunchOnLogin).value_or(defaults.launchOnLogin)) {
  // Empty members are filled in here so that later calls need no check; calling an empty
  // std::function throws.
  if (!loginItem_.enabled) loginItem_.enabled = [] { return launchAtLoginEnabled(); };
  if (!loginItem_.setLaunchAtLogin) {
    loginItem_.setLaunchAtLogin = [](bool on) { return setLaunchAtLogin(on); };
  }

  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  auto* formBox = new QWidget(this);
  formBox->setFixedWidth(kSettingsFormWidth);
  auto* form = new QVBoxLayout(formBox);
  form->setSpacing(8);
  analytics_ = wrappedBox(
      "Send aggregate usage analytics to Quillfern. This includes data on app usage, crashes "
      "and performance. No user data, including data on individual conversations, is "
      "collected",
      nullptr, form, formBox);
  launch_ =
      wrappedBox("Launch Quillfern on startup (Recommended)",
                 "Configuring Quillfern to automatically launch on startup enables it to show more "
                 "accurate results and allows it to be invoked within any app (Super+Shift+K)",
                 form, formBox);
  reporting_ = wrappedBox(
      "Automatically share low quality conversations when reported",
      "When selected, hitting the thumbs down button on a conversation results in it being "
      "reported. Unchecking this will ask for confirmation before sending",
      form, formBox);
  column->addWidget(formBox, 0, Qt::AlignHCenter);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  delete_ = new QPushButton(symbolIcon("trash"), localized("Delete conversation history"), this);
  delete_->setCursor(Qt::PointingHandCursor);
  column->addWidget(delete_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  // `clicked` comes from the user only: showing the stored values writes nothing.
  connect(analytics_, &QCheckBox::clicked, this,
          [this](bool on) { settings_.setBool(kAnalyticsEnabled, on); });
  connect(reporting_, &QCheckBox::clicked, this,
          [this](bool on) { settings_.setBool(kRlhfLoggingEnabled, on); });
  connect(launch_, &QCheckBox::clicked, this,
          [this](bool on) { settings_.setBool(kLaunchOnLogin, on); });
  connect(delete_, &QPushButton::clicked, this, [this] { deleteConversationHistory(); });

  // The first fill has to be explicit: the state's listeners and the settings watcher report
  // changes, not the values already there.
  showSettings();
  state_.addListener([this] { delete_->setEnabled(state_.hasConversationHistory()); });
  // The tab is the watcher's parent and deletes it, so no pointer is kept.
  new SettingsWatcher(
      settings_,
      {std::string(kAnalyticsEnabled), std::string(kLaunchOnLogin),
       std::string(kRlhfLoggingEnabled)},
      [this](const std::string& key) { onSettingChanged(key); }, this);
}

// The launch box is set from the remembered value, not from the store, so a change of another key
// leaves it in step with shownLaunchOnLogin_. Both move together in onSettingChanged.
void PrivacySettingsView::showSettings() {
  analytics_->setChecked(settings_.getBool(kAnalyticsEnabled).value_or(defaults_.analyticsEnabled));
  reporting_->setChecked(
      settings_.getBool(kRlhfLoggingEnabled).value_or(defaults_.rlhfLoggingEnabled));
  launch_->setChecked(shownLaunchOnLogin_);
  delete_->setEnabled(state_.hasConversationHistory());
}

// With true shown, a click that stores false arrives here as now == false: the value differs, is
// remembered, and setLaunchAtLogin(false) is called if the tab is visible. A second report of the
// same key finds false equal to false and stops, so the service is not called again.
void PrivacySettingsView::onSettingChanged(const std::string& key) {
  if (key != kLaunchOnLogin) {
    showSettings();
    return;
  }
  const bool now = settings_.getBool(kLaunchOnLogin).value_or(defaults_.launchOnLogin);
  launch_->setChecked(now);
  if (now == shownLaunchOnLogin_) return;
  // Remembered even while the tab is hidden, when the service is not called. The next showEvent
  // then writes the service's own status over the stored value.
  shownLaunchOnLogin_ = now;
  // Only while the tab is shown, as the switch is what the user acts on. The result is not
  // shown: the next reading of the status puts the switch right.
  if (isVisible()) loginItem_.setLaunchAtLogin(now);
}

// Writes the key and leaves the box alone; the box changes when the watcher reports the write.
void PrivacySettingsView::syncLaunchAtLogin() {
  settings_.setBool(kLaunchOnLogin, loginItem_.enabled());
}

bool PrivacySettingsView::event(QEvent* event) {
  // The window became active (also delivered to each visible child of it): read the status
  // again, in case the entry was changed behind our back.
  if (event->type() == QEvent::WindowActivate) syncLaunchAtLogin();
  return QWidget::event(event);
}

// Needed besides WindowActivate: turning to this tab in a window that is already active shows the
// page without activating anything.
void PrivacySettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncLaunchAtLogin();
}

void PrivacySettingsView::deleteConversationHistory() {
  // Read once, so that conversations and clicks are deleted up to the same moment.
  const double now = currentClock()->now();
  if (const auto& store = conversationHistoryManager_->store()) {
    // Failures show no message: the next refresh of the window finds what is left.
    // Through the click's own second: a conversation saved just before it has that stamp.
    store->deleteConversationsThrough(now);
    store->deleteRecentClicksThrough(now);
  }
  // Posted even when there is no store, since this purge does not depend on it.
  postEvent<events::PurgeRealtimeConversationStorage>(hub_, {});
  state_.setHasConversationHistory(false);
  delete_->setEnabled(false);
}

}  // namespace quillfern
