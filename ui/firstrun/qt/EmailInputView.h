// The sign-in window's first page: the address field and "Continue", which goes on to the
// confirmation page only for a valid address (Return alike). The field takes the keyboard
// each time the page appears.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "ui/firstrun/LoginViewModel.h"
#include "ui/firstrun/qt/PageParts.h"

namespace quillfern {

class EmailInputView : public ReturnKeyPage {
 public:
  explicit EmailInputView(LoginViewModel& viewModel, QWidget* parent = nullptr);

  // The model changed.
  void render();

  QLineEdit* field() const { return field_; }
  QPushButton* continueButton() const { return continue_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  LoginViewModel& viewModel_;
  QLineEdit* field_ = nullptr;
  QPushButton* continue_ = nullptr;
};

}  // namespace quillfern
