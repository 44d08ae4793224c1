// The sign-in window's PIN page: five one-character boxes, "Verify" and the last check's
// error. A box that receives a character hands the keyboard to the next one (after the last,
// to none); an emptied box keeps it. Pasting five or more number characters into any box
// fills all five. The joined boxes are the model's PIN; "Verify" sends it once all five hold a
// character, and stays enabled while the check runs. Box 0 takes the keyboard each time the
// page appears.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <array>
#include <optional>
#include <string>

#include "ui/firstrun/LoginViewModel.h"
#include "ui/firstrun/qt/PageParts.h"
#include "ui/firstrun/qt/SingleDigitField.h"

namespace quillfern {

class PinInputView : public ReturnKeyPage {
 public:
  static constexpr int kBoxes = 5;

  explicit PinInputView(LoginViewModel& viewModel, QWidget* parent = nullptr);

  void render();

  const std::array<std::string, kBoxes>& pins() const { return pins_; }
  // The box that has the keyboard; none when no box has it.
  std::optional<int> focusedField() const { return focusedField_; }
  SingleDigitField* box(int index) const { return boxes_[static_cast<std::size_t>(index)]; }
  QLabel* errorLine() const { return error_; }
  QPushButton* verifyButton() const { return verify_; }
  ProgressIndicator* indicator() const { return indicator_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setFocusedField(std::optional<int> index);
  void boxChanged(int index, const QString& value);
  void paste(const std::string& text);
  void verify();
  std::string joined() const;

  LoginViewModel& viewModel_;
  std::array<std::string, kBoxes> pins_;
  std::optional<int> focusedField_;
  std::array<SingleDigitField*, kBoxes> boxes_{};
  QLabel* error_ = nullptr;
  QPushButton* verify_ = nullptr;
  ProgressIndicator* indicator_ = nullptr;
};

}  // namespace quillfern
