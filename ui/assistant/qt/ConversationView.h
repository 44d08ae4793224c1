// The conversation pane: the attachment status, then a scroll area with the download lines,
// one question row per question of the conversation shown, the question in flight and the
// feedback row, and under it the update notice. The model scrolls the list by row identity.
//
// Rows are kept between refreshes: a row is built anew only when its question changed, and an
// answer being written grows in place, so typing and streamed pieces cost one row at most.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/assistant/ConversationModel.h"
#include "ui/assistant/qt/ViewContext.h"

namespace quillfern {

class SingleQueryView;

class ConversationView : public QWidget {
 public:
  ConversationView(ConversationModel& model, ViewContext context, QWidget* parent = nullptr);

  // Brings the rows and notices in line with the model.
  void refresh();
  // The height that shows everything at this width, without scrolling.
  int wantedHeight(int width) const;
  // Called whenever the rows' layout may have changed its height (an answer growing, a
  // panel opening), besides refresh.
  std::function<void()> onContentChanged;
  // Rows by identity: a question's id text, "999999" for the question in flight.
  const std::map<std::string, SingleQueryView*>& rows() const { return rows_; }
  // Rows built since the pane was made (a row kept or grown in place counts once).
  int rowsBuilt() const { return rowsBuilt_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The attachment status, shown over the rows in a conversation over attached files.
  QProgressBar* attachmentProgress() const { return progress_; }
  QLabel* attachmentStatus() const { return status_; }
  // The feedback row and its consent prompt (null while the prompt is closed).
  QToolButton* thumbsUpButton() const { return thumbsUp_; }
  QToolButton* thumbsDownButton() const { return thumbsDown_; }
  QMessageBox* consentPrompt() const { return prompt_; }
  // The two grey lines of the local model's download (hidden while it has nothing to say).
  QLabel* downloadLine() const { return downloadLine_; }
  QLabel* downloadNote() const { return downloadNote_; }
  // The update notice and its buttons (hidden while no new version is announced).
  QWidget* updateNotice() const { return updateNotice_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* dismissButton() const { return dismiss_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    Uuid question;
    std::string identity;
    SingleQueryView* view = nullptr;
  };

  void refreshRows();
  void refreshFeedback();
  void refreshNotices();
  void openConsentPrompt();
  // Scrolls to the row asked for last, once it is laid out and on screen.
  void scrollWhenLaidOut();

  ConversationModel& model_;
  ViewContext context_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* downloadLine_ = nullptr;
  QLabel* downloadNote_ = nullptr;
  QWidget* feedbackRow_ = nullptr;
  QToolButton* thumbsUp_ = nullptr;
  QToolButton* thumbsDown_ = nullptr;
  QWidget* updateNotice_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QPointer<QMessageBox> prompt_;
  std::vector<Row> order_;  // as laid out
  std::map<std::string, SingleQueryView*> rows_;
  int rowsBuilt_ = 0;
  std::optional<std::string> scrollTarget_;
  // The row scrolled to last, held in view while the rows settle, until the user scrolls.
  std::optional<std::string> pinned_;
};

}  // namespace quillfern
