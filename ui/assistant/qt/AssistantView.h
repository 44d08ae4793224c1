// The assistant window's content: the conversation shelf above the query area, the query
// field with its send, filter and history buttons, and the lower shelves below. It draws the
// AssistantModel and forwards typing, Return and clicks to it; the window it sits in follows
// the model's height (see makeAssistantView).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/UserData.h"
#include "search/RealtimeQueryManager.h"
#include "ui/assistant/AssistantModel.h"
#include "ui/assistant/qt/ViewContext.h"
#include "ui/theme/FocusOrder.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/WindowPlacement.h"

namespace quillfern {

class AuthHandler;
class AutoUpdater;
class LocalModelDownloader;
class ChangelogView;
class ConversationView;
class HistoryView;
class MissingAccountsMessage;
class SearchSuggestionsView;
class SearchFiltersView;

class AssistantView : public ThemeBackground {
 public:
  struct Options {
    AssistantModel::Services services;
    std::shared_ptr<ResultOpener> opener;          // null: the desktop's
    std::function<void(const std::string&)> copy;  // null: the system clipboard
  };

  explicit AssistantView(Options options, QWidget* parent = nullptr);
  ~AssistantView() override;

  AssistantModel& model() { return *model_; }
  QLineEdit* queryField() const { return field_; }
  QToolButton* sendButton() const { return send_; }
  QToolButton* filterButton() const { return filter_; }
  QToolButton* historyButton() const { return history_; }
  QToolButton* changelogButton() const { return changelog_; }
  QProgressBar* spinner() const { return spinner_; }
  ConversationView* conversationView() const { return conversation_; }
  HistoryView* historyView() const { return historyView_; }        // null while closed
  SearchFiltersView* filtersView() const { return filtersView_; }  // null while closed
  ChangelogView* changelogView() const { return changelogView_; }
  MissingAccountsMessage* accountNotice() const { return notice_; }  // null while none shows
  // Null while a conversation over attached files runs.
  SearchSuggestionsView* suggestionsView() const { return suggestionsView_; }

  // Redraws everything from the model (called after each change of it).
  void refresh();

  // Called after each refresh with the new content height.
  std::function<void(int)> onHeightChanged;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The least the conversation shelf keeps on a short screen.
  static constexpr int kLeastConversationHeight = 200;

  // The conversation shelf and the view take the height their content needs, and the window
  // follows; `onlyWhenChanged`: nothing is done while the heights are right already.
  void fitHeight(bool onlyWhenChanged = false);
  // Ctrl+W on the window the view sits in.
  void bindCloseKey();
  void updateLowerShelves();
  // Each lower shelf as tall as its content, on the side of the query area the model chose.
  void placeLowerShelf();
  int roomBelowWindow() const;  // the screen's room under the window, as it stands
  void updateNotice();
  // The window takes the content's height and stays inside the screen's available area.
  void followWindowHeight();
  void watchWindow(QWidget& window);
  int chromeHeight() const;  // the window's height besides this view
  int roomOnScreen() const;  // the most this view may be on the window's screen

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
  QWidget* noticeBox_ = nullptr;
  QVBoxLayout* noticeLayout_ = nullptr;
  MissingAccountsMessage* notice_ = nullptr;
  std::string noticeKey_;
  QWidget* lowerShelf_ = nullptr;
  QVBoxLayout* lowerLayout_ = nullptr;
  HistoryView* historyView_ = nullptr;
  SearchFiltersView* filtersView_ = nullptr;
  int filtersOpening_ = 0;  // the model's opening the filter view was made for
  ChangelogView* changelogView_ = nullptr;
  SearchSuggestionsView* suggestionsView_ = nullptr;
  QTimer debounce_;
  bool refreshing_ = false;
  bool appeared_ = false;
  QPointer<QShortcut> closeKey_;  // on the window the view sits in
  QPointer<QShortcut> escapeKey_;
  bool lowerShelfShown_ = false;
  bool fieldFocusWanted_ = false;  // the model's focusOnInputField at the last refresh  // a lower shelf was open at the last refresh
  FocusOrder focusOrder_{this};
  QPointer<QWidget> watched_;     // the window this view sizes
  std::optional<QPoint> anchor_;  // where the window was put
  std::vector<QPoint> fitted_;    // where the view moved it, not yet reported back
};

// The view over the application's services, as the window catalogue builds it. Put into any
// window (or shown as one), the view makes that window follow its height: the top-left
// corner stays, the window grows down and moves up only as far as needed to stay inside the
// screen's available area.
// What the application shell lends the view besides the search side.
struct AssistantShell {
  AssistantNavigation navigation;            // its dismiss left empty: the view hides its window
  std::shared_ptr<AuthHandler> authHandler;  // null: the quick add starts no sign-in
  ServiceRegistry* registry = nullptr;       // null: no account notice
  // The update notice's "Update" asks it for a check; null: "Update" only hides the window.
  std::shared_ptr<AutoUpdater> autoUpdater;
  // The shared downloader of the local model; null: no download line.
  LocalModelDownloader* localModelDownloader = nullptr;
  // Where "flagAppUpdateAvailable" is kept; absent: the standard settings.
  std::optional<UserData> settings;
};

// The view takes each batch of files handed to `realtimeQueryManager`.
std::unique_ptr<AssistantView> makeAssistantView(
    std::shared_ptr<SearchManager> searchManager,
    std::shared_ptr<ConversationHistoryManager> conversationHistoryManager,
    std::shared_ptr<RealtimeQueryManager> realtimeQueryManager, AssistantShell shell = {});

}  // namespace quillfern
