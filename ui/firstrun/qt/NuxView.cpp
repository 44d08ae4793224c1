/*
 * Runs the welcome page as a one-way sequence: the first show event starts the logo and a timer,
 * the timer reveals the button, and a press leads, directly or through a prompt, to the next page
 * on the stack. The flags entered_, showButton_ and pushed_ go from false to true and are not
 * reset, so each stage happens once per view. render() derives the button and the status line from
 * the current state and is called again after a change to it.
 */
#include "ui/firstrun/qt/NuxView.h"

#include <QVBoxLayout>

#include "account/LaunchAtLogin.h"
#include "runtime/Analytics.h"
#include "ui/account/qt/AccountManagerView.h"
#include "ui/firstrun/FirstRunMode.h"
#include "ui/firstrun/qt/PageParts.h"
#include "ui/theme/Localized.h"
#include "ui/theme/TitleWidth.h"

namespace quillfern {

NuxView::NuxView(Environment environment, QWidget* parent)
    : ThemeBackground(parent), environment_(std::move(environment)) {
  setObjectName("nuxView");
  setWindowTitle(localized(kNavigationTitle));
  setPalette(themePalette());
  // buttonPressed() and the prompt call these two without testing them, so empty ones must be
  // filled here.
  if (!environment_.launchAtLoginEnabled) environment_.launchAtLoginEnabled = launchAtLoginEnabled;
  if (!environment_.setLaunchAtLogin) environment_.setLaunchAtLogin = quillfern::setLaunchAtLogin;
  // The settings are always replaced by this page's, but an event callback the caller gave the
  // shortcut page is kept.
  environment_.shortcutPage.settings = environment_.settings;
  if (!environment_.shortcutPage.trackEvent) {
    environment_.shortcutPage.trackEvent = environment_.trackEvent;
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new NavigationStack(localized(kNavigationTitle), false, this);
  layout->addWidget(stack_);

  root_ = new QWidget(stack_);
  root_->setObjectName("welcomePage");
  root_->setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* column = new QVBoxLayout(root_);
  column->setSpacing(0);
  logo_ = new NuxLogo(root_);
  column->addWidget(logo_);
  column->addStretch(1);
  column->addSpacing(40);
  button_ = makeProminentButton(QString(), root_);
  button_->setObjectName("nuxButton");
  button_->hide();
  column->addWidget(button_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  statusLine_ = makeStatusLine(root_);
  statusLine_->hide();
  column->addWidget(statusLine_);
  stack_->setRoot(root_);

  buttonTimer_.setSingleShot(true);
  buttonTimer_.setInterval(kButtonDelayMs);
  connect(&buttonTimer_, &QTimer::timeout, this, [this] { revealButton(); });
  connect(button_, &QPushButton::clicked, this, [this] { buttonPressed(); });

  if (environment_.watchDownloadStatus) {
    // The callback holds only a weak pointer, so the flag dies with the view; lock() then fails
    // and the callback returns before it touches `this`. A shared pointer captured here would keep
    // the flag alive and defeat the test.
    std::weak_ptr<bool> alive = alive_;
    environment_.watchDownloadStatus([this, alive] {
      // On the main thread, after each change (never for the first value).
      if (!alive.lock()) return;
      localModelDownloadText_ =
          environment_.downloadStatusText ? environment_.downloadStatusText() : std::string();
      render();
    });
  }
  render();
}

NuxView::~NuxView() { *alive_ = false; }

double NuxView::now() const {
  return (environment_.clock ? environment_.clock : currentClock())->now();
}

// Worked out afresh from the settings and the time on each call, so the answer can change while
// the window is open. The qualified name is needed because the member hides the free function.
bool NuxView::isFirstRun() const { return quillfern::isFirstRun(environment_.settings, now()); }

void NuxView::track(std::string_view type, std::string_view text) const {
  if (environment_.trackEvent) {
    environment_.trackEvent(type, text);
  } else {
    trackEvent(type, text);
  }
}

void NuxView::render() {
  const bool firstRun = isFirstRun();
  button_->setText(firstRun ? localized("Get Started") : localized("Next: Add Accounts"));
  button_->setVisible(showButton_);
  statusLine_->setText(QString::fromStdString(localModelDownloadText_));
  // Three conditions must hold together: the button has been revealed, it is the first run, and
  // there is a text. A download that ends with an empty text thus hides the line again.
  statusLine_->setVisible(showButton_ && firstRun && !localModelDownloadText_.empty());
}

void NuxView::showEvent(QShowEvent* event) {
  ThemeBackground::showEvent(event);
  // Show events come again when a hidden window is shown; the flag keeps the entrance and its
  // usage event from repeating.
  if (!entered_) enter();
}

void NuxView::enter() {
  entered_ = true;
  // A finished first run leaves nothing to dismiss the root page to: it stays.
  if (!environment_.settings.getBool("nuxShown").value_or(false)) {
    ++activationRequests_;
    activateWindow();
    track("nuxStarted", "");
  }
  // The watcher does not report the first value, so the current text is fetched here.
  localModelDownloadText_ =
      environment_.downloadStatusText ? environment_.downloadStatusText() : std::string();
  logo_->enter();
  buttonTimer_.start();
  render();
}

void NuxView::revealButton() {
  // Ending the shimmer also drops the mask, so the logo is at full strength when the button
  // appears.
  logo_->setShimmerActive(false);
  showButton_ = true;
  render();
}

void NuxView::buttonPressed() {
  // Read once, so that the stored setting and the branch below rest on the same answer.
  const bool registered = environment_.launchAtLoginEnabled();
  (void)environment_.settings.setBool("launchOnLogin", registered);
  if (registered) {
    (void)environment_.setLaunchAtLogin(true);
    goOn();
    return;
  }
  askForLaunchAtLogin();
}

void NuxView::askForLaunchAtLogin() {
  // A second press while the prompt is open must not stack another one on top.
  if (prompt_ != nullptr) return;
  prompt_ = new QMessageBox(this);
  prompt_->setObjectName("launchAtLoginPrompt");
  prompt_->setIcon(QMessageBox::Question);
  prompt_->setWindowTitle(localized("Grant launch on startup permission?"));
  prompt_->setText(localized("Grant launch on startup permission?"));
  prompt_->setInformativeText(
      localized("Configuring Quillfern to automatically launch on startup enables it to show "
                "more accurate results and allows it to be invoked within any app"));
  // Both answers accept: with no rejecting button Escape has nothing to press.
  continue_ = prompt_->addButton(localized("Continue"), QMessageBox::AcceptRole);
  grant_ = prompt_->addButton(localized("Grant and Continue"), QMessageBox::AcceptRole);
  prompt_->setDefaultButton(grant_);
  prompt_->setAttribute(Qt::WA_DeleteOnClose);
  connect(prompt_, &QMessageBox::buttonClicked, this, [this](QAbstractButton* pressed) {
    // Compare before grant_ is cleared below; against a null pointer both answers would read as
    // "Continue".
    const bool grant = pressed == grant_;
    // The box deletes itself once closed, so the three pointers are cleared here to keep the
    // accessors from returning dangling ones.
    prompt_ = nullptr;
    grant_ = nullptr;
    continue_ = nullptr;
    (void)environment_.setLaunchAtLogin(grant);
    goOn();
  });
  widenForTitle(*prompt_);
  // open() returns at once; the answer arrives through the signal connected above.
  prompt_->open();
}

void NuxView::goOn() {
  if (pushed_) return;
  pushed_ = true;
  // Asked again at this moment instead of relying on the label render() last set.
  if (isFirstRun()) {
    stack_->push(new KeyboardShortcutView(environment_.shortcutPage, stack_));
  } else {
    stack_->push(new AccountManagerView(environment_.accounts, stack_));
  }
}

}  // namespace quillfern
