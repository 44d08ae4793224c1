/*
 * Builds a conversation pane and keeps it in step with its model. refresh() sets the attachment
 * status, the notices and the feedback row, then matches the question rows to the model's queries,
 * and last tries the scroll the model asked for, which needs the new rows in place. Button clicks
 * go the other way: they only call the model, and the widgets follow at the next refresh. A scroll
 * request is just stored in scrollTarget_ and waits there until the pane is visible.
 */
#include "ui/assistant/qt/ConversationView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>

#include "ui/assistant/qt/SingleQueryView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/TitleWidth.h"

namespace quillfern {
namespace {
namespace conversation_view {

QLabel* greyLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text, so that markup characters in the model's download text show as typed instead of
  // being read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, secondaryTextColor());
  label->setPalette(p);
  return label;
}

// Rows sit under the two download lines.
constexpr int kFirstRowIndex = 2;

}  // namespace conversation_view
}  // namespace

// The widgets made here stay for the pane's whole life, and refreshes only fill, show or hide
// them. Question rows are the exception: refreshRows makes and drops those.
ConversationView::ConversationView(ConversationModel& model, ViewContext context, QWidget* parent)
    : QWidget(parent), model_(model), context_(std::move(context)) {
  auto* pane = new QVBoxLayout(this);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->setSpacing(0);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  pane->addWidget(progress_);
  status_ = new QLabel(this);
  status_->setObjectName("attachmentStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setContentsMargins(8, 8, 8, 8);
  pane->addWidget(status_);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so long lines wrap and the list grows in height only;
  // that is why the horizontal bar can stay off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  pane->addWidget(scroll_, 1);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(11, 11, 11, 11);
  downloadLine_ = conversation_view::greyLine(content_);
  downloadLine_->setObjectName("downloadLine");
  // The download line and its note take indexes 0 and 1 of the column, which kFirstRowIndex counts
  // on. Hidden widgets keep their index, so the rows start at 2 even when there is nothing to say
  // about a download.
  column_->addWidget(downloadLine_);
  downloadNote_ = conversation_view::greyLine(content_);
  downloadNote_->setObjectName("downloadNote");
  downloadNote_->setText("All features will be enabled after models are ready");
  column_->addWidget(downloadNote_);
  // The feedback row follows the questions (they are inserted above it).
  feedbackRow_ = new QWidget(content_);
  auto* thumbs = new QHBoxLayout(feedbackRow_);
  thumbs->setContentsMargins(0, 0, 0, 0);
  for (auto** button : {&thumbsUp_, &thumbsDown_}) {
    *button = new QToolButton(feedbackRow_);
    (*button)->setAutoRaise(true);
    (*button)->setIconSize({16, 16});
    (*button)->setContentsMargins(5, 0, 0, 0);
    (*button)->setCursor(Qt::PointingHandCursor);
    // A hidden thumb keeps its place.
    QSizePolicy keep = (*button)->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    (*button)->setSizePolicy(keep);
    thumbs->addWidget(*button);
  }
  thumbs->addStretch(1);
  connect(thumbsUp_, &QToolButton::clicked, this, [this] { model_.thumbsUp(); });
  connect(thumbsDown_, &QToolButton::clicked, this, [this] { model_.thumbsDown(); });
  column_->addWidget(feedbackRow_);
  // Takes up the spare height, so a short conversation stays at the top instead of being spread
  // over the viewport.
  column_->addStretch(1);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);  // setWidget turns it on; the gradient shows through
  // Lets eventFilter see the list's layout requests, which reach content_ and not this pane.
  content_->installEventFilter(this);

  // Under the list: the new version's notice.
  updateNotice_ = new QWidget(this);
  updateNotice_->setObjectName("updateNotice");
  auto* notice = new QHBoxLayout(updateNotice_);
  notice->setContentsMargins(11, 4, 11, 8);
  auto* available = new QLabel("New version available", updateNotice_);
  available->setTextFormat(Qt::PlainText);
  notice->addWidget(available);
  update_ = new QPushButton("Update", updateNotice_);
  update_->setDefault(false);
  update_->setAutoDefault(false);
  notice->addWidget(update_);
  dismiss_ = new QPushButton("Dismiss", updateNotice_);
  dismiss_->setFlat(true);  // borderless
  dismiss_->setAutoDefault(false);
  dismiss_->setCursor(Qt::PointingHandCursor);
  notice->addWidget(dismiss_);
  notice->addStretch(1);
  pane->addWidget(updateNotice_);
  connect(update_, &QPushButton::clicked, this, [this] { model_.updateApplication(); });
  connect(dismiss_, &QPushButton::clicked, this, [this] { model_.dismissUpdateNotice(); });

  // Only notes the row wanted. It may not be built or laid out yet, so the scroll itself is left
  // to the next refresh or show.
  model_.setScrollHandle([this](const std::string& id) { scrollTarget_ = id; });
  refresh();
}

void ConversationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, as when a minimised window is restored; the
  // program had not hidden the pane, so nothing is read again.
  if (event->spontaneous()) return;
  // Each time the list comes on screen the download line is read afresh.
  model_.refreshDownloadText();
  // Carries out a scroll that was asked for while the pane was off screen.
  scrollWhenLaidOut();
}

// Adds up the parts outside the scroll area and the full height of the list inside it. The list's
// layout is asked, not the scroll area, whose own size hint does not stand for its whole content.
int ConversationView::wantedHeight(int width) const {
  const auto heightOf = [width](const QWidget* w) {
    // isHidden() is true only for a widget hidden explicitly, so the sum also works before the
    // window is first shown, when isVisible() would be false for all of them.
    if (w->isHidden()) return 0;
    const int wanted = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    // The clamp honours fixed heights: the progress bar has minimum and maximum both at 6, so it
    // counts as 6 whatever its size hint says.
    return std::clamp(wanted, w->minimumHeight(), w->maximumHeight());
  };
  const QLayout* rows = content_->layout();
  const int list = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width)
                                             : rows->totalSizeHint().height();
  return heightOf(progress_) + heightOf(status_) + list + heightOf(updateNotice_);
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
  // The list's layout was invalidated: some row changed its size.
  if (watched == content_ && event->type() == QEvent::LayoutRequest && onContentChanged)
    onContentChanged();
  // The event is passed on, not swallowed: the layout still has to act on the request.
  return QWidget::eventFilter(watched, event);
}

// The order matters at the end: refreshRows must have rebuilt rows_ before scrollWhenLaidOut looks
// the target up, since a target not found there is dropped.
void ConversationView::refresh() {
  const bool attached = model_.isRealtimeConversation();
  progress_->setVisible(attached && model_.processingRealtimeConversationWip());
  status_->setVisible(attached);
  status_->setText(QString::fromStdString(model_.conversationStatus()));
  refreshNotices();
  refreshFeedback();
  refreshRows();
  scrollWhenLaidOut();
}

void ConversationView::refreshNotices() {
  const auto& text = model_.localModelDownloadText();
  downloadLine_->setText(QString::fromStdString(text));
  downloadLine_->setVisible(!text.empty());
  downloadNote_->setVisible(!text.empty());
  updateNotice_->setVisible(model_.newAppUpdateAvailable());
}

void ConversationView::refreshRows() {
  // What the list should hold, in order.
  struct Wanted {
    // Points at the model's query instead of copying it, so this list is of use only within this
    // call.
    const SingleQuery* query;
    std::string identity;
  };
  std::vector<Wanted> wanted;
  if (const auto& conversation = model_.currentConversation())
    for (const auto& q : conversation->queries) wanted.push_back({&q, q.id.toString()});
  if (const auto& q = model_.currentQuery())
    wanted.push_back({&*q, std::to_string(ConversationModel::kCurrentQueryScrollID)});

  // Rows are found by their question: the question in flight keeps its row when its results
  // move it into the conversation.
  std::map<Uuid, SingleQueryView*> old;
  for (const auto& row : order_) old[row.question] = row.view;
  std::vector<Row> next;
  next.reserve(wanted.size());
  for (const auto& w : wanted) {
    const SingleQuery& q = *w.query;
    SingleQueryView* view = nullptr;
    if (auto it = old.find(q.id); it != old.end()) {
      // A row that cannot take the query in place stays in old, so the loop below removes it and a
      // new row is built in its stead.
      if (it->second->showInPlace(q)) view = it->second;
      if (view) old.erase(it);
    }
    if (!view) {
      const Uuid question = q.id;
      // The callback holds the question's id, not the query, because the row outlives this refresh
      // while the pointer does not.
      view = new SingleQueryView(q, context_, [this, question] { model_.stopSummaryStream(question); },
                                 content_);
      ++rowsBuilt_;
    }
    next.push_back({q.id, w.identity, view});
  }
  // What is left in old belongs to no wanted question. These rows leave the column before the
  // placing loop, which compares by index and would otherwise find the kept rows shifted.
  for (auto& [id, view] : old) {
    column_->removeWidget(view);
    view->hide();  // deleted on the next turn of the event loop; gone from sight now
    view->deleteLater();
  }
  // Lay the rows out in order; only rows that are new or moved are touched.
  for (std::size_t i = 0; i < next.size(); ++i) {
    // Everything before this index is already in place. With A and B laid out and A, C, B wanted,
    // A matches at 2, C is inserted at 3 and pushes B to 4, where B matches and is left alone.
    const int at = conversation_view::kFirstRowIndex + static_cast<int>(i);
    QLayoutItem* item = column_->itemAt(at);
    if (item && item->widget() == next[i].view) continue;
    column_->removeWidget(next[i].view);
    column_->insertWidget(at, next[i].view);
    // Layouts skip hidden widgets, so the row is shown now to be counted when the scroll step
    // measures the list in this same refresh.
    next[i].view->show();
  }
  order_ = std::move(next);
  // Rebuilt whole because a kept row can change identity: the question in flight is filed under
  // kCurrentQueryScrollID, and under its own id text once it is in the conversation.
  rows_.clear();
  for (const auto& row : order_) rows_[row.identity] = row.view;
}

void ConversationView::scrollWhenLaidOut() {
  if (!scrollTarget_ || !isVisible()) return;  // kept until the list is on screen
  const auto it = rows_.find(*scrollTarget_);
  if (it == rows_.end()) {
    // No such row in the current list: the request is dropped, so it cannot cause a jump at some
    // later refresh.
    scrollTarget_.reset();
    return;
  }
  // The new rows' sizes are known only once every pending layout has run, inner ones first.
  for (int pass = 0; pass < 4; ++pass)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  content_->layout()->activate();
  // The content gets its full height now, since the scroll bar clamps setValue to its range and a
  // range from the old height could stop short of the row.
  if (content_->height() < content_->minimumSizeHint().height())
    content_->resize(content_->width(), content_->minimumSizeHint().height());
  QWidget* row = it->second;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int top = row->y();
  const int height = row->height();
  // With 400 visible and the bar at 0, a row at 500 of height 100 ends at 600, so the bar goes to
  // 200 and the row sits at the bottom edge. A row of height 600 would put the bar at 500. A row
  // already fully in view leaves the bar alone.
  const int visible = scroll_->viewport()->height();
  // The whole row when it fits; else its question line at the top.
  if (height > visible || top < bar->value())
    bar->setValue(top);
  else if (top + height > bar->value() + visible)
    bar->setValue(top + height - visible);
  // Done once per request, so later refreshes leave the user's own scrolling alone.
  scrollTarget_.reset();
}

void ConversationView::refreshFeedback() {
  const auto& f = model_.feedback();
  thumbsUp_->setIcon(symbolIcon(f.rlhfPositiveFeedback() ? "hand.thumbsup.fill" : "hand.thumbsup"));
  thumbsDown_->setIcon(
      symbolIcon(f.rlhfNegativeFeedback() ? "hand.thumbsdown.fill" : "hand.thumbsdown"));
  thumbsUp_->setVisible(f.showThumbsup());
  thumbsDown_->setVisible(f.showThumbsdown());
  // The model can go on asking over several refreshes; prompt_ keeps that to one open box.
  if (f.requestRlhfTelemetryApproval() && !prompt_) openConsentPrompt();
}

void ConversationView::openConsentPrompt() {
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle("Confirm action");
  box->setText("Confirm action");
  box->setIconPixmap(iconPixmap(symbolPath("info.circle"), 48, devicePixelRatioF()));
  box->setInformativeText(
      "Also share a log of this conversation for analysis to improve the quality of responses? "
      "No files, emails, messages or other information will be shared. You can turn off this "
      "behavior in Settings.\n\nSelecting Cancel will only share your feedback without the "
      "conversation log");
  auto* grant = box->addButton("Grant access", QMessageBox::AcceptRole);
  box->addButton("Cancel", QMessageBox::RejectRole);  // Escape too
  connect(box, &QMessageBox::finished, this, [this, box, grant] {
    // Closing is reported for both answers, and the grant follows it only when that button was the
    // one clicked.
    const bool granted = box->clickedButton() == grant;
    model_.feedbackPromptClosed();
    if (granted) model_.grantFeedbackAccess();
  });
  // Set before the box opens, so a refresh meanwhile finds it. The pointer turns null when the box
  // is deleted after closing, which lets a later request open a new one.
  prompt_ = box;
  widenForTitle(*box);
  box->open();  // never a nested loop: the answers arrive as they come
}

}  // namespace quillfern
