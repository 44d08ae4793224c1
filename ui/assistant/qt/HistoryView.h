// The history shelf: one row per conversation of the last seven days, newest first, with its
// last question and how long ago it changed. A click on a row opens that conversation. Built
// anew each time the shelf opens, over the model the assistant made for that opening. A row
// takes the focus from Tab and the Up and Down keys, and Return opens it as a click does; with
// nothing to list, one line says so.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <functional>
#include <vector>

#include "ui/assistant/HistoryModel.h"

namespace quillfern {

class HistoryEntryView : public QWidget {
 public:
  HistoryEntryView(HistoryModel::Row row, std::function<void(const Uuid&)> callback,
                   QWidget* parent = nullptr);
  const HistoryModel::Row& row() const { return row_; }
  QLabel* queryText() const { return query_; }
  QLabel* timeText() const { return time_; }
  bool isHovering() const { return isHovering_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setHovering(bool hovering);
  void pick();

  HistoryModel::Row row_;
  std::function<void(const Uuid&)> callback_;
  QLabel* query_ = nullptr;
  QLabel* time_ = nullptr;
  bool isHovering_ = false;
};

class HistoryView : public QScrollArea {
 public:
  explicit HistoryView(HistoryModel& model, QWidget* parent = nullptr);
  const HistoryModel* model() const { return &model_; }
  const std::vector<HistoryEntryView*>& rows() const { return rows_; }
  QLabel* emptyNote() const { return empty_; }  // null when there are rows
  // The height that shows every row at this width, without scrolling.
  int wantedHeight(int width) const;

 private:
  HistoryModel& model_;
  std::vector<HistoryEntryView*> rows_;
  QLabel* empty_ = nullptr;
};

}  // namespace quillfern
