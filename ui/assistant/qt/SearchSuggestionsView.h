// The suggestion shelf under the query field: the first four suggestions as result rows. A
// click opens the item and counts it; the query field keeps its text.
#pragma once

#include <QScrollArea>
#include <vector>

#include "ui/assistant/SuggestionsModel.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleResultView;

class SearchSuggestionsView : public QWidget {
 public:
  SearchSuggestionsView(const SuggestionsModel& model, ViewContext context,
                        QWidget* parent = nullptr);

  // Rebuilds the rows when the model's list changed.
  void refresh();
  const SuggestionsModel* model() const { return &model_; }
  const std::vector<SingleResultView*>& rows() const { return rows_; }
  // The height that shows every row without scrolling.
  int wantedHeight() const;

 private:
  const SuggestionsModel& model_;
  ViewContext context_;
  QScrollArea* scroll_ = nullptr;
  std::vector<SingleResultView*> rows_;
  std::vector<Uuid> shown_;
  bool built_ = false;
};

}  // namespace quillfern
