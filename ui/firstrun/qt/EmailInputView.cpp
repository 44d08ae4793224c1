/*
 * Passes the typed address to the LoginViewModel and opens the confirmation step once it is valid.
 * Each edit goes to setEmail(), and the owner answers the model's notification by calling
 * render(), which sets the button from the model's address. "Continue" adds a step to the model's
 * path; building the next page is the owner's work.
 */
#include "ui/firstrun/qt/EmailInputView.h"

#include <QTimer>
#include <QVBoxLayout>

#include "ui/firstrun/EmailAddress.h"
#include "ui/theme/Localized.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {

EmailInputView::EmailInputView(LoginViewModel& viewModel, QWidget* parent)
    : ReturnKeyPage(parent), viewModel_(viewModel) {
  setObjectName("emailInputView");
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addSpacing(50);
  layout->addWidget(makeTitle(localized("Enter email address"), this));
  layout->addSpacing(50 + 20);
  field_ = new QLineEdit(this);
  field_->setObjectName("emailField");
  field_->setPlaceholderText(localized("Email"));
  field_->setAlignment(Qt::AlignCenter);
  field_->setFixedWidth(200);
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Text, toQColor(themeTextColor()));
  field_->setPalette(palette);
  // No autocorrection: the address is sent as typed.
  field_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  field_->setText(QString::fromStdString(viewModel_.loginState().email));
  layout->addWidget(field_, 0, Qt::AlignHCenter);
  layout->addSpacing(50);
  continue_ = makeProminentButton(localized("Continue"), this);
  continue_->setObjectName("continueButton");
  layout->addWidget(continue_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  setDefaultButton(continue_);

  // textEdited is emitted for the user's edits but not for setText(), so render() can write to the
  // field without calling the model again.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { viewModel_.setEmail(text.toStdString()); });
  connect(continue_, &QPushButton::clicked, this, [this] {
    // Checked again on the click, so the step does not depend on the button's enabled state alone.
    if (!isValidEmail(viewModel_.loginState().email)) return;
    viewModel_.push(LoginStep::emailConfirmation);
  });
  render();
}

void EmailInputView::render() {
  const QString email = QString::fromStdString(viewModel_.loginState().email);
  // setText() moves the cursor to the end and clears the undo history; without this comparison,
  // typing in the middle of the address would throw the cursor to its end at each key.
  if (field_->text() != email) field_->setText(email);
  continue_->setEnabled(isValidEmail(viewModel_.loginState().email));
}

void EmailInputView::showEvent(QShowEvent* event) {
  ReturnKeyPage::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace quillfern
