#include "ui/assistant/qt/AssistantView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QScreen>
#include <QTransform>
#include <cmath>

#include "search/RecentItems.h"
#include "ui/assistant/qt/ConversationView.h"
#include "ui/assistant/qt/DesktopResultOpener.h"
#include "ui/assistant/qt/ResultViews.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

QToolButton* symbolButton(const char* symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(symbol));
  button->setIconSize({16, 16});
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void markOpen(QToolButton* button, bool open) {
  button->setAutoRaise(!open);
  button->setAutoFillBackground(open);
  QPalette p = button->palette();
  p.setColor(QPalette::Button,
             open ? QColor(0, 122, 255) : QApplication::palette().color(QPalette::Button));
  button->setPalette(p);
}

}  // namespace

AssistantView::AssistantView(Options options, QWidget* parent)
    : ThemeBackground(parent), options_(std::move(options)) {
  // Every window shares the theme, and palettes set on a parent do not reach widgets that
  // Qt draws through its own style: the application palette does.
  QApplication::setPalette(themePalette());
  setPalette(themePalette());
  if (!options_.opener) options_.opener = std::make_shared<DesktopResultOpener>();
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
  conversation_->setFixedHeight(AssistantModel::kResultShelfHeight);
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
  QPalette clear = field_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  fieldRow->addWidget(field_, 1);
  spinner_ = new QProgressBar(queryArea_);
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(28, 6);
  fieldRow->addWidget(spinner_);
  fieldRow->addSpacing(8);
  send_ = symbolButton("paperplane", queryArea_);
  // The paper plane points up and to the right.
  send_->setIcon(QIcon(iconPixmap(symbolPath("paperplane"), 32)
                           .transformed(QTransform().rotate(40), Qt::SmoothTransformation)));
  send_->setAutoRaise(false);
  filter_ = symbolButton("slider.horizontal.3", queryArea_);
  history_ = symbolButton("clock.arrow.circlepath", queryArea_);
  for (auto* b : {send_, filter_, history_}) fieldRow->addWidget(b);
  area->addLayout(fieldRow);
  notice_ = new QLabel("Link an account to search your documents.", queryArea_);
  notice_->setTextFormat(Qt::PlainText);
  area->addWidget(notice_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  changelog_ = symbolButton("chevron.left", queryArea_);
  changelog_->setIconSize({12, 12});
  bottom->addWidget(changelog_);
  bottom->addSpacing(15);
  area->addLayout(bottom);
  area->addSpacing(4);
  column->addWidget(queryArea_);

  lowerShelf_ = new QWidget(this);
  lowerShelf_->setFixedHeight(AssistantModel::kShelfHeight);
  lowerLayout_ = new QVBoxLayout(lowerShelf_);
  lowerLayout_->setContentsMargins(20, 4, 20, 4);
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

  model_->setOnChanged([this] { refresh(); });
  model_->conversation().setOnChanged([this] { refresh(); });
  refresh();
}

void AssistantView::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  const auto& m = *model_;
  conversation_->setVisible(m.isResultShelfVisible());
  conversation_->refresh();
  if (field_->text().toStdString() != m.inputQuery())
    field_->setText(QString::fromStdString(m.inputQuery()));
  field_->setPlaceholderText(QString::fromStdString(m.searchFieldMessage()));
  field_->setEnabled(!m.inputDisabled());
  for (auto* b : {send_, filter_, history_}) b->setEnabled(!m.inputDisabled());
  markOpen(filter_, m.isFilterShelfVisible());
  markOpen(history_, m.isHistoryShelfVisible());
  spinner_->setVisible(m.searchSuggestionsWIP());
  notice_->setVisible(m.showMissingAccountsMessage());
  changelog_->setIcon(symbolIcon(m.isChangelogVisible() ? "chevron.down" : "chevron.left"));
  changelog_->setEnabled(!m.showMissingAccountsMessage());
  int lower = m.assistantShelfHeight() -
              (m.isResultShelfVisible() ? AssistantModel::kResultShelfHeight : 0);
  const bool anyLower = m.isHistoryShelfVisible() || m.isFilterShelfVisible() ||
                        m.isSearchSuggestionsAvailable() || m.isChangelogVisible();
  if (anyLower) lower -= AssistantModel::kShelfHeight;
  queryArea_->setFixedHeight(lower);
  lowerShelf_->setVisible(anyLower);
  rebuildLowerShelf();
  if (m.focusOnInputField())
    field_->setFocus();
  else
    field_->clearFocus();
  setFixedHeight(m.assistantShelfHeight());
  followWindowHeight(m.assistantShelfHeight());
  refreshing_ = false;
  if (onHeightChanged) onHeightChanged(m.assistantShelfHeight());
}

void AssistantView::rebuildLowerShelf() {
  while (auto* item = lowerLayout_->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  const auto& m = *model_;
  // The history, filter and recent-items shelves come later; their place and height are
  // kept here so the window already sizes as it will.
  const char* name = m.isHistoryShelfVisible()  ? "History"
                     : m.isFilterShelfVisible() ? "Filters"
                     : m.isChangelogVisible()   ? "Recent items"
                                                : nullptr;
  if (name) {
    auto* label = new QLabel(name, lowerShelf_);
    label->setObjectName("lowerShelfStandIn");
    lowerLayout_->addWidget(label);
  } else if (m.isSearchSuggestionsAvailable()) {
    const auto& list = m.searchSuggestionList();
    for (std::size_t i = 0; i < list.size() && i < 4; ++i)
      lowerLayout_->addWidget(
          new SingleResultView(layoutResultRow(i, list[i], SingleResultSource::searchSuggestions),
                               context_, lowerShelf_));
  }
  lowerLayout_->addStretch(1);
}

QPoint placeWithin(const QRect& available, const QPoint& topLeft, const QSize& size) {
  QPoint at = topLeft;
  const int overflow = at.y() + size.height() - (available.y() + available.height());
  if (overflow > 0) at.setY(std::max(available.y(), at.y() - overflow));
  return at;
}

void AssistantView::followWindowHeight(int height) {
  QWidget* w = window();
  // Whatever the window holds besides this view keeps its own height.
  const int extra = w == this ? 0 : std::max(0, w->height() - this->height());
  const int total = height + extra;
  if (w != this) {
    w->setMinimumHeight(0);
    w->setMaximumHeight(QWIDGETSIZE_MAX);
    w->resize(w->width(), total);
  }
  if (!w->isVisible()) return;
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QPoint at = placeWithin(s->availableGeometry(), w->pos(), QSize(w->width(), total));
  if (at != w->pos()) w->move(at);
}

std::unique_ptr<AssistantView> makeAssistantView(
    std::shared_ptr<SearchManager> searchManager,
    std::shared_ptr<ConversationHistoryManager> conversationHistoryManager,
    std::shared_ptr<RealtimeQueryManager> realtimeQueryManager) {
  std::shared_ptr<RecentItems> recent;
  if (searchManager) recent = std::make_shared<RecentItems>(searchManager->store());
  AssistantModel::Services services{
      makeSearchManagerBackend(searchManager, recent), std::move(conversationHistoryManager),
      AssistantTelemetry::shared(), nullptr, [realtime = std::move(realtimeQueryManager)] {
        if (realtime) realtime->reset();
      }};
  return std::make_unique<AssistantView>(
      AssistantView::Options{std::move(services), nullptr, nullptr});
}

}  // namespace quillfern
