/*
 * Keeps three things in step: the text in the boxes, pins_ and the view model's PIN. A typed
 * character comes through boxChanged() and a paste through paste(); both update pins_, hand the
 * joined string to the model and call render(). This class does not subscribe to the model, so a
 * change made there, such as the end of a check, shows only after render() is called.
 */
#include "ui/firstrun/qt/PinInputView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/firstrun/PinCharacters.h"
#include "ui/theme/Localized.h"

namespace quillfern {

PinInputView::PinInputView(LoginViewModel& viewModel, QWidget* parent)
    : ReturnKeyPage(parent), viewModel_(viewModel) {
  setObjectName("pinInputView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 40, 40, 40);
  layout->setSpacing(20);
  layout->addSpacing(30 - 20);
  layout->addWidget(makeTitle(localized("Enter verification PIN"), this));
  // Added to the layout's own spacing of 20, this makes a gap of 50.
  layout->addSpacing(50 - 20);
  layout->addWidget(makeLine(localized("Enter the 5-digit code sent to your email"), this));
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  row->setAlignment(Qt::AlignHCenter);
  for (int i = 0; i < kBoxes; ++i) {
    auto* box = new SingleDigitField(i, this);
    box->onValueChanged([this, i](const QString& value) { boxChanged(i, value); });
    box->onPaste([this](const std::string& numbers) { paste(numbers); });
    box->onFocusChanged([this, i](bool focused) {
      if (focused) {
        focusedField_ = i;
      } else if (focusedField_ == i) {
        focusedField_.reset();
      }
    });
    boxes_[static_cast<std::size_t>(i)] = box;
    row->addWidget(box);
  }
  layout->addLayout(row);
  error_ = makeErrorLine(this);
  layout->addWidget(error_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(16);
  buttons->setAlignment(Qt::AlignHCenter);
  verify_ = makeProminentButton(localized("Verify"), this);
  verify_->setObjectName("verifyButton");
  buttons->addWidget(verify_);
  layout->addLayout(buttons);
  indicator_ = new ProgressIndicator(verify_);
  layout->addStretch(1);
  setDefaultButton(verify_);
  connect(verify_, &QPushButton::clicked, this, [this] { verify(); });
  render();
}

// Empty boxes leave no mark: "1", "", "3" gives "13". The length alone shows that something is
// absent, not where.
std::string PinInputView::joined() const {
  std::string out;
  for (const auto& pin : pins_) out += pin;
  return out;
}

void PinInputView::render() {
  error_->setText(QString::fromStdString(viewModel_.pinValidationErrorString()));
  error_->setVisible(viewModel_.showPinValidationError());
  bool someEmpty = false;
  for (const auto& pin : pins_) someEmpty = someEmpty || pin.empty();
  // Disabled only when a box is empty and no check is running.
  verify_->setEnabled(!(someEmpty && !viewModel_.pinValidationWIP()));
  indicator_->setRunning(viewModel_.pinValidationWIP());
}

void PinInputView::showEvent(QShowEvent* event) {
  ReturnKeyPage::showEvent(event);
  // Only the focus is reset; characters entered before stay in their boxes.
  setFocusedField(0);
}

void PinInputView::setFocusedField(std::optional<int> index) {
  // Set before setFocus(), because the old box reports its loss of focus during that call. Its
  // handler clears the field only if it still names that box, so the new index survives.
  focusedField_ = index;
  if (index) {
    boxes_[static_cast<std::size_t>(*index)]->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (auto* box : boxes_) {
    if (box->hasFocus()) box->clearFocus();
  }
}

void PinInputView::boxChanged(int index, const QString& value) {
  pins_[static_cast<std::size_t>(index)] = value.toStdString();
  // The focus only moves forwards: an emptied box keeps it.
  if (!value.isEmpty()) {
    // Box 2 passes the keyboard to box 3; box 4 has no successor and gives it up.
    setFocusedField(index + 1 < kBoxes ? std::optional(index + 1) : std::nullopt);
  }
  viewModel_.setPin(joined());
  render();
}

void PinInputView::paste(const std::string& text) {
  const auto numbers = numberCharacters(text);
  // Fewer than five characters change nothing; of seven, the first five are used.
  if (numbers.size() < kBoxes) return;
  for (std::size_t k = 0; k < kBoxes; ++k) {
    pins_[k] = numbers[k];
    // setValue() does not report back, so boxChanged() stays out of it and the model gets one
    // setPin() with the whole PIN.
    boxes_[k]->setValue(QString::fromStdString(numbers[k]));
  }
  setFocusedField(std::nullopt);
  viewModel_.setPin(joined());
  render();
}

void PinInputView::verify() {
  // Tested here as well, since the button stays enabled during a check even if a box has been
  // emptied.
  for (const auto& pin : pins_) {
    if (pin.empty()) return;
  }
  // Five boxes of one character each: anything else is not a PIN the service could know.
  if (pinLength(joined()) != kBoxes) return;
  viewModel_.verifyPin();
}

}  // namespace quillfern
