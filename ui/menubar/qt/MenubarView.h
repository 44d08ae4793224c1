// The popover's content, 200 x 230: the alert line, a divider and the six rows. Showing it
// builds the rows and refreshes the alert line; hiding it counts a closing, which lets the
// alert table drop what was seen. A row lights up when the pointer crosses it and stays lit
// until another is crossed.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/menubar/MenubarAlertModel.h"
#include "ui/menubar/MenubarModel.h"
#include "ui/menubar/qt/MenubarAlertView.h"

class QLabel;

namespace quillfern {

class MenubarView : public QWidget {
 public:
  struct Environment {
    MenubarModel::Environment menu;
    // Its click handler is the popover's routing, whatever is set here.
    MenubarAlertModel::Environment alerts;
    // Hands a callback that runs after each change of the download status; empty: none.
    std::function<void(std::function<void()>)> watchDownloadStatus;
    MenubarAlertView::Ticker ticker = MenubarAlertView::standardTicker();
  };

  explicit MenubarView(Environment environment, QWidget* parent = nullptr);
  ~MenubarView() override;

  MenubarModel& model() { return *model_; }
  MenubarAlertModel& alertModel() { return *alertModel_; }
  MenubarAlertView* alertView() const { return alertView_; }
  // The row widgets, in order (six once the popover has been shown).
  const std::vector<QWidget*>& rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class ItemRowView;
  void redrawRows();

  std::unique_ptr<MenubarModel> model_;
  std::unique_ptr<MenubarAlertModel> alertModel_;
  MenubarAlertView* alertView_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<QWidget*> rows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillfern
