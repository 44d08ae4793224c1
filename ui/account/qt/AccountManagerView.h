// The account window's root view: the linked accounts and an "Add new" entry on the left, the
// pane of the selected entry on the right (AddNewServiceView for "Add new", ManageServiceView
// for an account). Any window can host it; its active state is its host window's activation,
// and it counts as inactive from the moment any window of the application closes. Thin over
// AccountManagerModel.
#pragma once

#include <QListWidget>
#include <QSplitter>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "ui/account/AccountManagerModel.h"

namespace quillfern {

class AddNewServiceView;
class ManageServiceView;

class AccountManagerView : public QWidget {
 public:
  static constexpr int kListWidth = 200;
  static constexpr int kMinimumWidth = 850;
  static constexpr int kMinimumHeight = 450;

  explicit AccountManagerView(AccountWindowEnvironment environment, QWidget* parent = nullptr);

  AccountManagerModel& model() { return *model_; }
  QListWidget* list() const { return list_; }
  // The pane now shown; at most one of the two is non-null.
  AddNewServiceView* addPane() const;
  ManageServiceView* managePane() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void render();
  void showPaneFor(const std::optional<Service>& entry);

  std::shared_ptr<AccountManagerModel> model_;
  QSplitter* splitter_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* detail_ = nullptr;
  QWidget* pane_ = nullptr;
  std::optional<Uuid> paneFor_;
  std::vector<Service> shownList_;  // what the rows show
};

}  // namespace quillfern
