/*
 * Assembles the settings tabs around one shared SettingsWindowState and keeps that state current
 * while the view is shown. Showing the view selects the first tab, starts listening for focus
 * changes and refreshes; hiding it stops the listening. In between, onFocusWindowChanged filters
 * out popups and child windows before it calls refresh. The state's setters then notify the tabs,
 * so refresh never touches a tab directly.
 */
#include "ui/settings/SettingsView.h"

#include <QGuiApplication>
#include <QShortcut>
#include <QShowEvent>
#include <utility>

#include "core/CalendarMath.h"
#include "runtime/Clock.h"
#include "ui/theme/Localized.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

constexpr double kHistoryWindowSeconds = 604'800;  // the 7 days the history keeps

bool isPopup(const QWindow* window) {
  const Qt::WindowType type = window->type();
  return type == Qt::Popup || type == Qt::ToolTip;
}

// Standard padding around a tab's content.
QWidget* padded(QWidget* content) {
  content->setContentsMargins(12, 12, 12, 12);
  return content;
}

}  // namespace

SettingsView::SettingsView(Services services, QWidget* parent)
    : QTabWidget(parent), services_(std::move(services)) {
  setFixedSize(kWidth, kHeight);
  setPalette(themePalette());

  crawler_ = new CrawlerSettingsView(services_.settings, state_, CrawlerSettingsView::Defaults{},
                                     services_.hub, this);
  privacy_ = new PrivacySettingsView(services_.settings, state_,
                                     services_.conversationHistoryManager, services_.loginItem,
                                     PrivacySettingsView::Defaults{}, services_.hub, this);
  shortcut_ = new KeyboardShortcutEditorView(services_.shortcut, this);
  addTab(crawler_, symbolIcon("doc.richtext"), localized("Crawling"));
  addTab(padded(privacy_), symbolIcon("lock.square"), localized("Privacy"));
  addTab(padded(shortcut_), symbolIcon("keyboard"), localized("Shortcut"));
  setCurrentIndex(0);
  bindTabKeys();
}

void SettingsView::bindTabKeys() {
  // The tab widget turns its pages with Ctrl+Tab only while the focus is inside it, and never
  // with Ctrl+PageDown; these work in the whole window, whichever control has the focus.
  const auto step = [this](int by) {
    // Adding count() keeps the left side of % from going negative. With three tabs, stepping back
    // from 0 gives (0 - 1 + 3) % 3 = 2, and stepping on from 2 gives (2 + 1 + 3) % 3 = 0.
    if (count() > 0) setCurrentIndex((currentIndex() + by + count()) % count());
  };
  // Qt reports Tab pressed with Shift as Key_Backtab, so the backward entry names that key.
  const struct {
    QKeySequence keys;
    int by;
  } kKeys[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
               {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
               {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
  for (const auto& k : kKeys) {
    auto* shortcut = new QShortcut(k.keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    // Copied because the lambda outlives kKeys, which is gone once this method returns.
    const int by = k.by;
    connect(shortcut, &QShortcut::activated, this, [step, by] { step(by); });
  }
}

void SettingsView::refresh() {
  const auto& settings = services_.settings;
  // While crawling is not paused the shown time is left as it was.
  if (settings.getBool("crawlingPaused").value_or(false)) {
    const double at = settings.getDouble("crawlPauseTime").value_or(0);
    state_.setPauseTimeString(QString::fromStdString(formatDate(at, "yyyy-MM-dd HH:mm")));
  }
  // Stays false without a manager or a store. The clicks are queried only if no conversation was
  // found.
  bool history = false;
  if (services_.conversationHistoryManager) {
    if (const auto& store = services_.conversationHistoryManager->store()) {
      // A failing query reads as empty: no history to delete.
      history =
          !store->loadConversationHistory(currentClock()->now() - kHistoryWindowSeconds).empty() ||
          !store->loadRecentClicks(0, 0).empty();
    }
  }
  state_.setHasConversationHistory(history);
}

void SettingsView::showEvent(QShowEvent* event) {
  QTabWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimized window; skipping
  // them keeps the tab the user had selected.
  if (event->spontaneous()) return;
  // The window opened: first tab, fresh values.
  setCurrentIndex(0);
  if (!focusConnection_) {
    focusConnection_ = connect(qApp, &QGuiApplication::focusWindowChanged, this,
                               [this](QWindow* window) { onFocusWindowChanged(window); });
  }
  focusWasPopup_ = false;
  refresh();
}

void SettingsView::hideEvent(QHideEvent* event) {
  QTabWidget::hideEvent(event);
  if (event->spontaneous()) return;
  disconnect(focusConnection_);
  // An empty connection is what lets the next showEvent connect again.
  focusConnection_ = {};
}

// The flag is updated before any return. Settings to popup sets it and stops; popup back to
// settings clears it but stops on fromPopup; the next move to another top-level window refreshes.
void SettingsView::onFocusWindowChanged(QWindow* window) {
  const bool fromPopup = std::exchange(focusWasPopup_, window != nullptr && isPopup(window));
  if (window == nullptr || focusWasPopup_ || fromPopup) return;
  if (window->parent() != nullptr) return;  // only top-level windows become main
  refresh();
}

}  // namespace quillfern
