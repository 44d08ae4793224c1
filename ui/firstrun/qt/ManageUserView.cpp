/*
 * Hosts the sign-in pages and keeps them in step with the LoginViewModel it owns. Pages and the
 * back button change only the model; its notification runs render(), which compares the model's
 * path with shown_, pops and pushes pages until they agree, then refreshes each page. Apart from
 * that, showing or activating the window runs route(), which either closes it in favour of another
 * window or asks for the regular activation policy.
 */
#include "ui/firstrun/qt/ManageUserView.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/firstrun/qt/EmailConfirmationView.h"
#include "ui/firstrun/qt/EmailInputView.h"
#include "ui/firstrun/qt/PinInputView.h"
#include "ui/theme/Localized.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

ManageUserView::ManageUserView(Environment environment, QWidget* parent)
    : ThemeBackground(parent), environment_(std::move(environment)) {
  setObjectName("manageUserView");
  setWindowTitle("Manage user");
  setMinimumSize(kMinimumSide, kMinimumSide);
  setPalette(themePalette());
  // Filled in before the model is made, because the model takes its own copy of the environment.
  if (!environment_.login.localize) {
    environment_.login.localize = [](std::string_view english) {
      return localized(std::string(english).c_str()).toStdString();
    };
  }
  viewModel_ = std::make_unique<LoginViewModel>(environment_.login);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new NavigationStack(QString(), true, this);
  emailPage_ = new EmailInputView(*viewModel_, stack_);
  stack_->setRoot(emailPage_);
  stack_->onBack([this] { viewModel_->pop(); });
  layout->addWidget(stack_);
  viewModel_->onChange([this] { render(); });
}

// Members are destroyed before QWidget deletes its children, so without the explicit delete the
// pages would outlive viewModel_.
ManageUserView::~ManageUserView() {
  // The pages hold the model by reference: they go first.
  delete stack_;
  stack_ = nullptr;
}

void ManageUserView::render() {
  const auto& path = viewModel_->path();
  // Counts the leading steps that shown_ and the path share, so their pages survive. Going from
  // {emailConfirmation, pinEntry} to {emailConfirmation} gives 1: popTo(1) removes the PIN page
  // and the confirmation page stays.
  std::size_t same = 0;
  while (same < shown_.size() && same < path.size() && shown_[same] == path[same]) ++same;
  if (same < shown_.size()) stack_->popTo(static_cast<int>(same));
  shown_.resize(same);
  for (std::size_t i = same; i < path.size(); ++i) {
    QWidget* page = nullptr;
    if (path[i] == LoginStep::emailConfirmation) {
      page = new EmailConfirmationView(*viewModel_, stack_);
    } else {
      page = new PinInputView(*viewModel_, stack_);
    }
    stack_->push(page);
    shown_.push_back(path[i]);
  }
  emailPage_->render();
  // New pages and kept ones are refreshed alike; pushedPage() skips the root, which was rendered
  // just above.
  for (int i = 0; i < stack_->depth(); ++i) {
    QWidget* page = pushedPage(i);
    if (auto* confirmation = dynamic_cast<EmailConfirmationView*>(page)) confirmation->render();
    if (auto* pin = dynamic_cast<PinInputView*>(page)) pin->render();
  }
}

void ManageUserView::route() {
  const auto page = environment_.pageToNavigateTo ? environment_.pageToNavigateTo() : std::nullopt;
  if (page && *page != kWindowName) {
    dismiss();
    return;
  }
  // Counted even when no callback is set, and again for each show and each activation.
  ++regularPolicyRequests_;
  if (environment_.setActivationPolicyRegular) environment_.setActivationPolicyRegular();
}

void ManageUserView::dismiss() {
  // A show and an activation may both ask before the timer fires; the flag lets one close be
  // queued.
  if (dismissing_) return;
  dismissing_ = true;
  // Not from inside the show or activation that asked: the window closes once they return.
  QTimer::singleShot(0, this, [this] {
    dismissing_ = false;
    window()->close();
  });
}

void ManageUserView::showEvent(QShowEvent* event) {
  ThemeBackground::showEvent(event);
  route();
}

bool ManageUserView::event(QEvent* event) {
  // The host window passes its activation on to its visible children.
  if (event->type() == QEvent::WindowActivate) route();
  return ThemeBackground::event(event);
}

}  // namespace quillfern
