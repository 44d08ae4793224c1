// The conversation pane: one question row per question of the conversation shown, then the
// question in flight, in a scroll area the model scrolls by row identity.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "ui/assistant/ConversationModel.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleQueryView;

class ConversationView : public QScrollArea {
 public:
  ConversationView(ConversationModel& model, ViewContext context, QWidget* parent = nullptr);

  // Rebuilds the rows from the model.
  void refresh();
  // Rows by identity: a question's id text, "999999" for the question in flight.
  const std::map<std::string, SingleQueryView*>& rows() const { return rows_; }
  // The attachment status, shown over the rows in a conversation over attached files.
  QProgressBar* attachmentProgress() const { return progress_; }
  QLabel* attachmentStatus() const { return status_; }
  // The feedback row and its consent prompt (null while the prompt is closed).
  QToolButton* thumbsUpButton() const { return thumbsUp_; }
  QToolButton* thumbsDownButton() const { return thumbsDown_; }
  QMessageBox* consentPrompt() const { return prompt_; }

 private:
  ConversationModel& model_;
  ViewContext context_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* feedbackRow_ = nullptr;
  QToolButton* thumbsUp_ = nullptr;
  QToolButton* thumbsDown_ = nullptr;
  QPointer<QMessageBox> prompt_;

  void refreshFeedback();
  void openConsentPrompt();
  std::map<std::string, SingleQueryView*> rows_;
};

}  // namespace quillfern
