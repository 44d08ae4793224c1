// The recent-items shelf: a heading, the rows of the active tab (or "No results yet") in a
// scrolling area, and the two tab buttons, recently modified and recently opened. The host
// keeps it at all times and only changes its height; it redraws whenever its model loads.
#pragma once

#include <QLabel>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "ui/assistant/ChangelogModel.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleResultView;

class ChangelogView : public QWidget {
 public:
  ChangelogView(ChangelogModel& model, ViewContext context, QWidget* parent = nullptr);

  void refresh();

  QToolButton* modifiedButton() const { return modified_; }
  QToolButton* openedButton() const { return opened_; }
  QLabel* heading() const { return heading_; }
  QLabel* emptyText() const { return empty_; }  // null while rows are shown
  const std::vector<SingleResultView*>& rows() const { return rows_; }
  // The height that shows the heading, every row and the tab buttons without scrolling.
  int wantedHeight() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ChangelogModel& model_;
  ViewContext context_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<SingleResultView*> rows_;
  QToolButton* modified_ = nullptr;
  QToolButton* opened_ = nullptr;
  QHBoxLayout* tabs_ = nullptr;
  bool appeared_ = false;
};

}  // namespace quillfern
