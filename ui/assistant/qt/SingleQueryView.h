// One question with what it has produced so far, drawn from its record alone: the question
// line (Markdown, copy, stop), progress and status, then the answer or the result list.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "core/SingleQuery.h"
#include "ui/assistant/ResultLayouts.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleQueryView : public QWidget {
 public:
  SingleQueryView(const SingleQuery& query, const ViewContext& context,
                  std::function<void()> stopInputStreamCallback, QWidget* parent = nullptr);

  // The record the row was drawn from.
  const SingleQuery& query() const { return query_; }
  // Shows `query` in place when only the answer text differs from what the row shows (an
  // answer being written); false when the row must be built anew.
  bool showInPlace(const SingleQuery& query);
  // Whether the row shows exactly this record (results compared by identity).
  bool shows(const SingleQuery& query) const;

  QToolButton* copyButton() const { return copy_; }  // null unless shown
  QToolButton* stopButton() const { return stop_; }  // null for a follow-up marker
  QProgressBar* progress() const { return progress_; }
  QLabel* statusText() const { return status_; }
  AnswerText* answerText() const { return answer_; }  // null without an answer view

 private:
  SingleQuery query_;
  QuestionRowLayout layout_;
  AnswerText* answer_ = nullptr;
  QToolButton* copy_ = nullptr;
  QToolButton* stop_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace quillfern
