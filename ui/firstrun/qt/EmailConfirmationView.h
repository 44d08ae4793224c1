// The sign-in window's second page: the address as typed and "Continue", which asks the
// service to mail a PIN. The button stays enabled while the request runs (a grey indicator
// turns inside it); the last request's error shows above it in red.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "ui/firstrun/LoginViewModel.h"
#include "ui/firstrun/qt/PageParts.h"

namespace quillfern {

class EmailConfirmationView : public ReturnKeyPage {
 public:
  explicit EmailConfirmationView(LoginViewModel& viewModel, QWidget* parent = nullptr);

  void render();

  QLabel* emailLabel() const { return email_; }
  QLabel* errorLine() const { return error_; }
  QPushButton* continueButton() const { return continue_; }
  ProgressIndicator* indicator() const { return indicator_; }

 private:
  LoginViewModel& viewModel_;
  QLabel* email_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* continue_ = nullptr;
  ProgressIndicator* indicator_ = nullptr;
};

}  // namespace quillfern
