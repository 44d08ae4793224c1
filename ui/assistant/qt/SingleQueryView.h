// One question with what it has produced so far, drawn from its record alone: the question
// line (Markdown, copy, stop), progress and status, then the answer or the result list.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "core/SingleQuery.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleQueryView : public QWidget {
 public:
  SingleQueryView(const SingleQuery& query, const ViewContext& context,
                  std::function<void()> stopInputStreamCallback, QWidget* parent = nullptr);

  QToolButton* copyButton() const { return copy_; }  // null unless shown
  QToolButton* stopButton() const { return stop_; }  // null for a follow-up marker
  QProgressBar* progress() const { return progress_; }
  QLabel* statusText() const { return status_; }

 private:
  QToolButton* copy_ = nullptr;
  QToolButton* stop_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace quillfern
