// The filter shelf: the sender field, one check box per kind of source and the newer-than and
// older-than dates, each a switch over a date picker. It draws a SearchFiltersModel and hands
// the user's edits to it; the model rewrites the query.
//
// The pickers go no later than today. A QDateEdit clamps a later date and reports it as a
// change, so the pickers are set with their signals blocked and only a user's edit reaches the
// model: a later date named in the query shows as today while its token stays.
#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <array>
#include <vector>

#include "ui/assistant/SearchFiltersModel.h"

namespace quillfern {

class SearchFiltersView : public QWidget {
 public:
  explicit SearchFiltersView(SearchFiltersModel& model, QWidget* parent = nullptr);

  // Null once detached.
  const SearchFiltersModel* model() const { return model_; }
  // The host drops its model before it drops the view: no edit reaches it after this.
  void detach() { model_ = nullptr; }

  QLabel* heading() const { return heading_; }
  QLineEdit* senderField() const { return sender_; }
  const std::vector<QCheckBox*>& typeToggles() const { return types_; }
  QCheckBox* dateSwitch(SearchFiltersModel::DateFilter filter) const {
    return switches_[static_cast<int>(filter)];
  }
  QDateEdit* datePicker(SearchFiltersModel::DateFilter filter) const {
    return pickers_[static_cast<int>(filter)];
  }

  // Redraws every control from the model.
  void refresh();

 private:
  QWidget* dateFilter(SearchFiltersModel::DateFilter filter, const QString& displayText);
  void senderEdited(const QString& text);

  SearchFiltersModel* model_;
  QLabel* heading_ = nullptr;
  QLineEdit* sender_ = nullptr;
  std::vector<QCheckBox*> types_;
  std::array<QCheckBox*, 2> switches_{};
  std::array<QDateEdit*, 2> pickers_{};
};

}  // namespace quillfern
