// The account window's pane for one linked account: icon, service and name, then the error
// status with its button, or the sources (folders) as tick boxes with "Save changes"; at the
// bottom the failure text of a re-authorisation and "Delete linked account", which asks
// first. Thin over ManageServiceModel.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ui/account/ManageServiceModel.h"

namespace quillfern {

class ManageServiceView : public QWidget {
 public:
  ManageServiceView(AccountWindowEnvironment environment, Service selectedService,
                    std::function<void()> loadServiceList, bool showAccountDeletionAlert = false,
                    std::optional<Service> serviceBeingReauthenticated = std::nullopt,
                    QWidget* parent = nullptr);

  ManageServiceModel& model() { return *model_; }
  const Uuid& accountId() const { return model_->selectedService().id; }
  // The window reloaded: the account's new record, the pane's ticks as they are.
  void setSelectedService(Service service);

  QCheckBox* sourceBox(std::int64_t number) const;
  QPushButton* saveButton() const { return save_; }
  QPushButton* statusButton() const { return statusButton_; }
  QPushButton* deleteButton() const { return delete_; }
  // The confirmation question while it is open.
  QMessageBox* confirmation() const { return confirmation_.data(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildLayout();
  void render();
  void rebuildSourceBoxes();
  void syncConfirmation();

  std::shared_ptr<ManageServiceModel> model_;
  bool appeared_ = false;
  bool empty_ = false;  // no definition: nothing is shown
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* statusButton_ = nullptr;
  QLabel* readsNotice_ = nullptr;
  QWidget* sourceGrid_ = nullptr;
  QGridLayout* sourceLayout_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* authError_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPointer<QMessageBox> confirmation_;
  std::map<std::int64_t, QCheckBox*> boxes_;
  std::map<std::int64_t, std::string> boxesFor_;
};

}  // namespace quillfern
