// The assistant window's content: the conversation shelf above the query area, the query
// field with its send, filter and history buttons, and the lower shelves below. It draws the
// AssistantModel and forwards typing, Return and clicks to it; the window it sits in follows
// the model's height (AssistantWindow).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/assistant/AssistantModel.h"
#include "ui/assistant/qt/ViewContext.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {

class ConversationView;

class AssistantView : public ThemeBackground {
 public:
  struct Options {
    AssistantModel::Services services;
    std::shared_ptr<ResultOpener> opener;          // null: the desktop's
    std::function<void(const std::string&)> copy;  // null: the system clipboard
  };

  explicit AssistantView(Options options, QWidget* parent = nullptr);

  AssistantModel& model() { return *model_; }
  QLineEdit* queryField() const { return field_; }
  QToolButton* sendButton() const { return send_; }
  QToolButton* filterButton() const { return filter_; }
  QToolButton* historyButton() const { return history_; }
  QToolButton* changelogButton() const { return changelog_; }
  QProgressBar* spinner() const { return spinner_; }
  ConversationView* conversationView() const { return conversation_; }

  // Redraws everything from the model (called after each change of it).
  void refresh();

  // Called after each refresh with the new content height.
  std::function<void(int)> onHeightChanged;

 private:
  void rebuildLowerShelf();

  Options options_;
  std::unique_ptr<AssistantModel> model_;
  ViewContext context_;
  ConversationView* conversation_ = nullptr;
  QWidget* queryArea_ = nullptr;
  QLineEdit* field_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QToolButton* send_ = nullptr;
  QToolButton* filter_ = nullptr;
  QToolButton* history_ = nullptr;
  QToolButton* changelog_ = nullptr;
  QLabel* notice_ = nullptr;
  QWidget* lowerShelf_ = nullptr;
  QVBoxLayout* lowerLayout_ = nullptr;
  QTimer debounce_;
  bool refreshing_ = false;
};

// A top-level window holding an AssistantView; it keeps its top-left corner and grows down
// with the content, moving up only as far as needed to stay on the screen.
class AssistantWindow : public QWidget {
 public:
  explicit AssistantWindow(AssistantView::Options options, QWidget* parent = nullptr);
  AssistantView* view() const { return view_; }

 private:
  void followHeight(int height);
  AssistantView* view_ = nullptr;
};

// Where a window of `size` whose top-left corner is at `topLeft` goes inside `available`:
// unchanged when it fits, moved up (never above the top) when its bottom would leave it.
QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size);

}  // namespace quillfern
