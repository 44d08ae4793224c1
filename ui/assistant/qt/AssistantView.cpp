#include "ui/assistant/qt/AssistantView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <limits>

#include "inference/LocalModelDownloader.h"
#include "runtime/AutoUpdater.h"
#include "search/RecentItems.h"
#include "sync/AccountAdditionHelper.h"
#include "ui/assistant/qt/ChangelogView.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/DesktopResultOpener.h"
#include "ui/assistant/qt/HistoryView.h"
#include "ui/assistant/qt/MissingAccountsMessage.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/assistant/qt/SearchFiltersView.h"
#include "ui/assistant/qt/SearchSuggestionsView.h"
#include "ui/assistant/qt/ShelfButton.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/WindowCloseWatcher.h"

namespace quillfern {

AssistantView::AssistantView(Options options, QWidget* parent)
    : ThemeBackground(parent), options_(std::move(options)) {
  // The application's palette is the theme's from start-up on (applyApplicationTheme); the
  // view does not change it, or windows opened before it would differ from those after.
  setPalette(themePalette());
  if (!options_.opener) options_.opener = std::make_shared<DesktopResultOpener>();
  if (!options_.services.navigation.dismiss)
    options_.services.navigation.dismiss = [this] { window()->hide(); };
  model_ = std::make_unique<AssistantModel>(options_.services);
  auto search = options_.services.search;
  auto telemetry = options_.services.telemetry;
  context_.opener = options_.opener.get();
  context_.clicks = {[search](const SearchResult& r) {
                       if (search) search->recordClick(r);
                     },
                     telemetry.trackResultClick};
  context_.copy = options_.copy;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  conversation_ = new ConversationView(model_->conversation(), context_, this);
  conversation_->setFixedHeight(0);
  conversation_->onContentChanged = [this] { fitHeight(true); };
  column->addWidget(conversation_);

  queryArea_ = new QWidget(this);
  queryArea_->setMinimumWidth(600);
  auto* area = new QVBoxLayout(queryArea_);
  area->setContentsMargins(10, 6, 10, 0);
  area->setSpacing(2);
  auto* fieldRow = new QHBoxLayout;
  field_ = new QLineEdit(queryArea_);
  field_->setFrame(false);
  QFont big = field_->font();
  big.setPointSizeF(big.pointSizeF() * 1.25);
  field_->setFont(big);
  // The gradient shows through the field while it takes input; disabled (no account linked
  // yet) it keeps the theme's flat fill and grey placeholder, so it does not look typeable.
  QPalette clear = field_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive})
    clear.setColor(group, QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  field_->setTextMargins(4, 0, 4, 0);
  fieldRow->addWidget(field_, 1);
  spinner_ = new QProgressBar(queryArea_);
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(28, 6);
  fieldRow->addWidget(spinner_);
  fieldRow->addSpacing(8);
  send_ = symbolButton("paperplane", queryArea_);
  send_->setObjectName("send");
  // The prominent button: white on the accent, in both styles; the paper plane points up and
  // to the right.
  const QPixmap plane = iconPixmap(symbolPath("paperplane"), 32, 2.0)
                            .transformed(QTransform().rotate(40), Qt::SmoothTransformation);
  send_->setIcon(QIcon(tintedPixmap(plane, Qt::white)));
  send_->setAutoRaise(false);
  const QColor accent = accentColor();
  send_->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2;"
                               " border-radius: 6px; padding: 3px 6px; }"
                               "QToolButton:pressed { background: %2; }"
                               "QToolButton:disabled { background: %3; border-color: %3; }")
                           .arg(accent.name(), accent.darker(120).name(),
                                QColor(0x8E, 0x8E, 0x93, 0x60).name(QColor::HexArgb)));
  filter_ = symbolButton("slider.horizontal.3", queryArea_);
  history_ = symbolButton("clock.arrow.circlepath", queryArea_);
  for (auto* b : {send_, filter_, history_}) fieldRow->addWidget(b);
  area->addLayout(fieldRow);
  noticeBox_ = new QWidget(queryArea_);
  noticeLayout_ = new QVBoxLayout(noticeBox_);
  noticeLayout_->setContentsMargins(0, 0, 0, 0);
  area->addWidget(noticeBox_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  changelog_ = symbolButton("chevron.left", queryArea_);
  changelog_->setIconSize({12, 12});
  bottom->addWidget(changelog_);
  bottom->addSpacing(15);
  area->addLayout(bottom);
  area->addSpacing(4);
  column->addWidget(queryArea_);

  // The lower shelves share one place: at most one of them is open, 200 high; the others are
  // absent or 0 high (the recent-items and suggestion shelves stay, to keep their state).
  lowerShelf_ = new QWidget(this);
  lowerShelf_->setFixedHeight(AssistantModel::kShelfHeight);
  lowerLayout_ = new QVBoxLayout(lowerShelf_);
  lowerLayout_->setContentsMargins(10, 0, 10, 0);
  lowerLayout_->setSpacing(0);
  changelogView_ = new ChangelogView(model_->changelog(), context_, lowerShelf_);
  lowerLayout_->addWidget(changelogView_);
  column->addWidget(lowerShelf_);
  column->addStretch(1);

  debounce_.setSingleShot(true);
  debounce_.setInterval(static_cast<int>(AssistantModel::kDebounceSeconds * 1000));
  connect(&debounce_, &QTimer::timeout, this, [this] {
    // A timer may fire a little early against the model's clock; try again until it is due.
    if (!model_->deliverDueText() && model_->pendingTextDue()) debounce_.start(20);
  });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_->setInputQuery(text.toStdString());
    debounce_.start(static_cast<int>(AssistantModel::kDebounceSeconds * 1000));
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { model_->submitQuery(); });
  connect(send_, &QToolButton::clicked, this, [this] { model_->submitQuery(); });
  connect(filter_, &QToolButton::clicked, this, [this] { model_->toggleFilterShelf(); });
  connect(history_, &QToolButton::clicked, this, [this] { model_->toggleHistoryShelf(); });
  connect(changelog_, &QToolButton::clicked, this, [this] { model_->toggleChangelogShelf(); });

  // Typing redraws the query area only; the rows follow the conversation's own changes.
  model_->setOnChanged([this] { refresh(); });
  model_->conversation().setOnChanged([this] {
    conversation_->refresh();
    refresh();
  });
  model_->changelog().setOnChanged([this] { changelogView_->refresh(); });
  WindowCloseWatcher::shared().onWindowWillClose(this,
                                                 [this](QWidget*) { model_->onWindowWillClose(); });
  refresh();
}

bool AssistantView::event(QEvent* event) {
  // Every widget of a window hears of the window's activation, offscreen too.
  if (event->type() == QEvent::WindowActivate) {
    model_->onWindowActivation(ControlActiveState::active);
    // Whatever brought the window up, what the user types goes to the query field.
    if (model_->focusOnInputField() && field_->isEnabled())
      field_->setFocus(Qt::ActiveWindowFocusReason);
  } else if (event->type() == QEvent::WindowDeactivate)
    model_->onWindowActivation(ControlActiveState::inactive);
  return ThemeBackground::event(event);
}

AssistantView::~AssistantView() {
  // The key lives on the window, which may outlive the view.
  if (closeKey_ && closeKey_->parent() != this) delete closeKey_;
}

void AssistantView::bindCloseKey() {
  QWidget* w = window();
  if (closeKey_ && closeKey_->parent() == w) return;
  delete closeKey_;
  // Ctrl+W closes the window while it is active, wherever its focus is (or with none), and
  // the application keeps running.
  closeKey_ = new QShortcut(QKeySequence::Close, w);
  closeKey_->setContext(Qt::WindowShortcut);
  connect(closeKey_, &QShortcut::activated, w, [w] { w->close(); });
}

void AssistantView::showEvent(QShowEvent* event) {
  ThemeBackground::showEvent(event);
  bindCloseKey();
  // The window it now sits in (shown again, or new) takes its height.
  refresh();
  if (appeared_) return;
  appeared_ = true;
  model_->prepareOnAppear();
}

void AssistantView::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  const auto& m = *model_;
  conversation_->setVisible(m.isResultShelfVisible());
  if (field_->text().toStdString() != m.inputQuery())
    field_->setText(QString::fromStdString(m.inputQuery()));
  field_->setPlaceholderText(QString::fromStdString(m.searchFieldMessage()));
  field_->setEnabled(!m.inputDisabled());
  for (auto* b : {send_, filter_, history_}) b->setEnabled(!m.inputDisabled());
  markOpen(filter_, m.isFilterShelfVisible());
  markOpen(history_, m.isHistoryShelfVisible());
  spinner_->setVisible(m.showsSuggestionSpinner());
  updateNotice();
  changelog_->setIcon(symbolIcon(m.isChangelogVisible() ? "chevron.down" : "chevron.left"));
  changelog_->setEnabled(!m.showMissingAccountsMessage());
  int lower = m.assistantShelfHeight() -
              (m.isResultShelfVisible() ? AssistantModel::kResultShelfHeight : 0);
  const bool anyLower = m.isHistoryShelfVisible() || m.isFilterShelfVisible() ||
                        m.isSearchSuggestionsAvailable() || m.isChangelogVisible();
  if (anyLower) lower -= AssistantModel::kShelfHeight;
  queryArea_->setFixedHeight(lower);
  lowerShelf_->setFixedHeight(anyLower ? AssistantModel::kShelfHeight : 0);
  updateLowerShelves();
  if (m.focusOnInputField())
    field_->setFocus();
  else
    field_->clearFocus();
  refreshing_ = false;
  fitHeight();
}

void AssistantView::fitHeight(bool onlyWhenChanged) {
  if (refreshing_) return;
  const auto& m = *model_;
  // The query area and the lower shelves; the conversation shelf is as tall as its questions
  // need, up to its full height, so no blank stretch stands under the last question.
  const int below = m.assistantShelfHeight() -
                    (m.isResultShelfVisible() ? AssistantModel::kResultShelfHeight : 0);
  int conversation = 0;
  if (m.isResultShelfVisible()) {
    conversation =
        std::min(conversation_->wantedHeight(width()), AssistantModel::kResultShelfHeight);
    // On a screen too short for the whole content the conversation shelf gives up what is
    // missing (down to a minimum), so the query field never leaves the screen.
    conversation = std::min(conversation, std::max(roomOnScreen() - below,
                                                   kLeastConversationHeight));
  }
  if (onlyWhenChanged && conversation_->height() == conversation &&
      height() == below + conversation)
    return;
  refreshing_ = true;
  conversation_->setFixedHeight(conversation);
  setFixedHeight(below + conversation);
  followWindowHeight();
  refreshing_ = false;
  if (onHeightChanged) onHeightChanged(height());
}

void AssistantView::resizeEvent(QResizeEvent* event) {
  ThemeBackground::resizeEvent(event);
  // Wrapped lines take another height at another width.
  if (event->oldSize().width() != width()) fitHeight(true);
}

int AssistantView::roomOnScreen() const {
  const QWidget* w = window();
  // Shown on its own (as tests draw it) the view keeps its whole height.
  if (w == this) return std::numeric_limits<int>::max();
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return std::numeric_limits<int>::max();
  const int frame = std::max(0, w->frameGeometry().height() - w->height());
  return s->availableGeometry().height() - chromeHeight() - frame;
}

int AssistantView::chromeHeight() const {
  QWidget* w = window();
  if (w == this || w->layout() == nullptr) return 0;
  // What the window's layout wants besides this view (its close bar, margins).
  w->layout()->invalidate();
  const int own = std::clamp(sizeHint().height(), minimumHeight(), maximumHeight());
  return std::max(0, w->layout()->sizeHint().height() - own);
}

void AssistantView::updateNotice() {
  const auto& m = *model_;
  noticeBox_->setVisible(m.showMissingAccountsMessage());
  const std::string key = !m.showMissingAccountsMessage() ? std::string()
                          : m.noConfiguredAccounts()      ? std::string("\x01")
                                                          : "\x02" + m.missingAccountsMessage();
  if (key == noticeKey_) return;
  noticeKey_ = key;
  if (notice_) {
    notice_->hide();
    notice_->deleteLater();  // a button of it may be what led here
    notice_ = nullptr;
  }
  if (key.empty()) return;
  notice_ = new MissingAccountsMessage(
      m.noConfiguredAccounts(), m.missingAccountsMessage(), AssistantModel::quickLinkOptions(),
      [this](std::int64_t code) { model_->quickAddAccount(code); },
      [this] { model_->openAccountManager(); },
      [this](std::int64_t code) { return model_->quickAddUnavailable(code); }, noticeBox_);
  noticeLayout_->addWidget(notice_);
}

void AssistantView::updateLowerShelves() {
  auto& m = *model_;
  const int open = AssistantModel::kShelfHeight;
  // The history shelf is built anew for each opening (its model is new then).
  if (historyView_ && (!m.isHistoryShelfVisible() || historyView_->model() != m.history())) {
    historyView_->hide();
    historyView_->deleteLater();
    historyView_ = nullptr;
  }
  if (m.isHistoryShelfVisible() && !historyView_ && m.history()) {
    historyView_ = new HistoryView(*m.history(), lowerShelf_);
    historyView_->setFixedHeight(open);
    lowerLayout_->insertWidget(0, historyView_);
  }
  // So is the filter shelf; its model goes first, and the old view must not reach it. (A new
  // model may sit where the old one was: the openings tell them apart.)
  if (filtersView_ && (!m.filters() || filtersOpening_ != m.filterShelfOpenings())) {
    filtersView_->detach();
    filtersView_->hide();
    filtersView_->deleteLater();
    filtersView_ = nullptr;
  }
  if (!filtersView_ && m.filters()) {
    filtersView_ = new SearchFiltersView(*m.filters(), lowerShelf_);
    filtersOpening_ = m.filterShelfOpenings();
    filtersView_->setFixedHeight(open);
    lowerLayout_->insertWidget(0, filtersView_);
  }
  changelogView_->setFixedHeight(m.isChangelogVisible() ? open : 0);
  // The suggestion shelf exists only outside conversations over attached files.
  if (suggestionsView_ && suggestionsView_->model() != m.suggestions()) {
    suggestionsView_->hide();
    suggestionsView_->deleteLater();
    suggestionsView_ = nullptr;
  }
  if (!suggestionsView_ && m.suggestions()) {
    suggestionsView_ = new SearchSuggestionsView(*m.suggestions(), context_, lowerShelf_);
    lowerLayout_->addWidget(suggestionsView_);
  }
  if (suggestionsView_) {
    suggestionsView_->refresh();
    suggestionsView_->setFixedHeight(m.isSearchSuggestionsAvailable() ? open : 0);
  }
}

void AssistantView::followWindowHeight() {
  QWidget* w = window();
  // Exactly as tall as the content: a window left taller shows blank bands around it.
  const int total = height() + chromeHeight();
  if (w != this) {
    w->setFixedHeight(total);
    watchWindow(*w);
  }
  if (!w->isVisible()) return;
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  // From where the window was put (by the placement rule or the user), moved only as far as
  // it must to lie inside the screen; a shrinking window goes back toward that place.
  const QPoint from = anchor_.value_or(w->pos());
  anchor_ = from;
  // The window manager's frame, where it draws one, lies inside the screen too.
  const QSize frame = w->frameGeometry().size() - w->size();
  const QPoint at = placeWithin(s->availableGeometry(), from,
                                QSize(w->width(), total) + frame.expandedTo(QSize(0, 0)));
  if (at == w->pos()) return;
  // The window system reports each of these moves later, maybe after the next one is asked.
  fitted_.push_back(at);
  if (fitted_.size() > 8) fitted_.erase(fitted_.begin());
  w->move(at);
}

void AssistantView::watchWindow(QWidget& w) {
  if (watched_ == &w) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = &w;
  anchor_.reset();
  w.installEventFilter(this);
}

bool AssistantView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && watched_ != nullptr) {
    if (event->type() == QEvent::Move) {
      // A move of our own keeps the place the window was put; any other (the placement
      // rule, the user's drag) is the new place.
      const auto ours = std::find(fitted_.begin(), fitted_.end(), watched_->pos());
      if (ours == fitted_.end())
        anchor_ = watched_->pos();
      else
        fitted_.erase(fitted_.begin(), ours + 1);
    }
  }
  return ThemeBackground::eventFilter(watched, event);
}

std::unique_ptr<AssistantView> makeAssistantView(
    std::shared_ptr<SearchManager> searchManager,
    std::shared_ptr<ConversationHistoryManager> conversationHistoryManager,
    std::shared_ptr<RealtimeQueryManager> realtimeQueryManager, AssistantShell shell) {
  std::shared_ptr<RecentItems> recent;
  if (searchManager) recent = std::make_shared<RecentItems>(searchManager->store());
  std::weak_ptr<RealtimeQueryManager> realtime = realtimeQueryManager;
  AssistantModel::Services services{makeSearchManagerBackend(searchManager, recent),
                                    std::move(conversationHistoryManager),
                                    AssistantTelemetry::shared(), nullptr};
  // The attachment pipeline resets itself when a conversation is left.
  services.popSubmittedFiles = [realtime] {
    auto r = realtime.lock();
    return r ? r->popSubmittedFiles() : std::vector<std::string>{};
  };
  services.attachments = makeRealtimePipeline(realtimeQueryManager);
  services.navigation = std::move(shell.navigation);
  services.registry = shell.registry;
  services.notices.settings = shell.settings ? std::move(shell.settings) : UserData();
  if (auto updater = shell.autoUpdater) {
    // A check the user asked for; the updater does nothing before it is active.
    services.notices.checkForUpdates = [updater] {
      if (updater->isSparkleActive()) updater->checkForUpdates();
    };
  }
  if (LocalModelDownloader* downloader = shell.localModelDownloader) {
    services.notices.downloadStatusText = [downloader] { return downloader->statusText(); };
    services.notices.watchDownloadStatus = [downloader](std::function<void()> changed) {
      downloader->onStatusChange(std::move(changed));
    };
  }
  if (auto authHandler = shell.authHandler) {
    services.addAccount = [authHandler](std::int64_t code, std::vector<std::int64_t> sources,
                                        std::function<void()> finished) {
      // The hub keeps the helper until the sign-in ends.
      auto helper = AccountAdditionHelper::create(
          authHandler, [finished](const QuillfernAuthRequestResponse&) { finished(); });
      helper->addAccount(code, sources);
    };
    services.notSetUpText = [authHandler](std::int64_t code) {
      return authHandler->notSetUpText(code);
    };
  }
  auto view = std::make_unique<AssistantView>(
      AssistantView::Options{std::move(services), nullptr, nullptr});
  if (realtimeQueryManager) {
    QPointer<AssistantView> weak(view.get());
    realtimeQueryManager->watchRequestState([weak] {
      if (weak) weak->model().submitRealtimeQuery();
    });
  }
  return view;
}

}  // namespace quillfern
