/*
 * Shows the address held by the shared LoginViewModel and lets the user ask for the PIN mail. A
 * click just calls requestLogin(); the page does not navigate, because the model adds the PIN step
 * to its path when the answer arrives. Progress and errors reach the widgets through render(),
 * which the owner calls after each change of the model.
 */
#include "ui/firstrun/qt/EmailConfirmationView.h"

#include <QVBoxLayout>

#include "ui/theme/Localized.h"

namespace quillfern {

EmailConfirmationView::EmailConfirmationView(LoginViewModel& viewModel, QWidget* parent)
    : ReturnKeyPage(parent), viewModel_(viewModel) {
  setObjectName("emailConfirmationView");
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addSpacing(50);
  layout->addWidget(makeTitle(localized("We will verify this email"), this));
  layout->addSpacing(50 + 20);
  email_ = makeLine(QString(), this);
  email_->setObjectName("emailLabel");
  layout->addWidget(email_);
  layout->addSpacing(50);
  error_ = makeErrorLine(this);
  layout->addWidget(error_);
  layout->addSpacing(20);
  continue_ = makeProminentButton(localized("Continue"), this);
  continue_->setObjectName("continueButton");
  layout->addWidget(continue_, 0, Qt::AlignHCenter);
  indicator_ = new ProgressIndicator(continue_);
  layout->addStretch(1);
  setDefaultButton(continue_);
  connect(continue_, &QPushButton::clicked, this, [this] { viewModel_.requestLogin(); });
  render();
}

void EmailConfirmationView::render() {
  email_->setText(QString::fromStdString(viewModel_.loginState().email));
  error_->setText(QString::fromStdString(viewModel_.loginRequestErrorString()));
  error_->setVisible(viewModel_.showLoginRequestError());
  // Disabled only for an empty address with no request running; a running request keeps it enabled
  // whatever the address.
  continue_->setEnabled(!(viewModel_.loginState().email.empty() && !viewModel_.loginRequestWIP()));
  indicator_->setRunning(viewModel_.loginRequestWIP());
}

}  // namespace quillfern
