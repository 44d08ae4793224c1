// The account window's pane for its "Add new" entry: a service picker with "Add", the chosen
// service's sources as tick boxes in two columns (or, for this computer's folders, what the
// folder chooser will do), and at the bottom the red failure text or the crawl-age note.
// Thin over AddNewServiceModel.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ui/account/AddNewServiceModel.h"

namespace quillfern {

class AddNewServiceView : public QWidget {
 public:
  AddNewServiceView(AccountWindowEnvironment environment, std::int64_t newServiceCode,
                    std::int64_t maxCrawlAgeDefault, bool canCrawlImagesDefault,
                    std::function<void()> loadServiceList, QWidget* parent = nullptr);

  AddNewServiceModel& model() { return *model_; }
  QComboBox* picker() const { return picker_; }
  QPushButton* addButton() const { return add_; }
  // The tick box of a source number; null when the service has no such source.
  QCheckBox* sourceBox(std::int64_t source) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void rebuildSourceBoxes();

  std::shared_ptr<AddNewServiceModel> model_;
  bool appeared_ = false;
  QComboBox* picker_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* readOnlyNotice_ = nullptr;
  QWidget* sourceGrid_ = nullptr;
  QGridLayout* sourceLayout_ = nullptr;
  QLabel* folderNotice_ = nullptr;
  QLabel* imageNote_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* crawlAgeNote_ = nullptr;
  std::map<std::int64_t, QCheckBox*> boxes_;
  std::int64_t boxesForCounter_ = -1;
  std::int64_t boxesForCode_ = -1;
};

}  // namespace quillfern
