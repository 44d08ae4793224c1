#include "ui/assistant/qt/ConversationView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include "ui/assistant/qt/SingleQueryView.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {

ConversationView::ConversationView(ConversationModel& model, ViewContext context, QWidget* parent)
    : QScrollArea(parent), model_(model), context_(std::move(context)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(11, 11, 11, 11);
  progress_ = new QProgressBar(content_);
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  column_->addWidget(progress_);
  status_ = new QLabel(content_);
  status_->setObjectName("attachmentStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setContentsMargins(8, 8, 8, 8);
  column_->addWidget(status_);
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
  // Ctrl+W closes the focused window; the application keeps running.
  auto* close = new QShortcut(QKeySequence::Close, this);
  close->setContext(Qt::ApplicationShortcut);
  connect(close, &QShortcut::activated, this, [] {
    if (auto* window = QApplication::activeWindow()) window->close();
  });
  column_->addWidget(feedbackRow_);
  column_->addStretch(1);
  setWidget(content_);
  content_->setAutoFillBackground(false);  // setWidget turns it on; the gradient shows through
  model_.setScrollHandle([this](const std::string& id) {
    // After the rows are rebuilt and laid out.
    QTimer::singleShot(0, this, [this, id] {
      if (auto it = rows_.find(id); it != rows_.end()) ensureWidgetVisible(it->second, 0, 0);
    });
  });
  refresh();
}

void ConversationView::refresh() {
  for (auto& [id, row] : rows_) {
    column_->removeWidget(row);
    row->hide();  // deleted on the next turn of the event loop; gone from sight now
    row->deleteLater();
  }
  rows_.clear();
  const bool attached = model_.isRealtimeConversation();
  progress_->setVisible(attached && model_.processingRealtimeConversationWip());
  status_->setVisible(attached);
  status_->setText(QString::fromStdString(model_.conversationStatus()));
  refreshFeedback();
  auto stop = [this] { model_.stopSummaryStream(); };
  int at = 2;  // under the attachment status
  auto add = [&](const SingleQuery& q, std::string id) {
    auto* row = new SingleQueryView(q, context_, stop, content_);
    column_->insertWidget(at++, row);
    rows_[std::move(id)] = row;
  };
  if (const auto& conversation = model_.currentConversation())
    for (const auto& q : conversation->queries) add(q, q.id.toString());
  if (const auto& q = model_.currentQuery())
    add(*q, std::to_string(ConversationModel::kCurrentQueryScrollID));
}

void ConversationView::refreshFeedback() {
  const auto& f = model_.feedback();
  thumbsUp_->setIcon(symbolIcon(f.rlhfPositiveFeedback() ? "hand.thumbsup.fill" : "hand.thumbsup"));
  thumbsDown_->setIcon(
      symbolIcon(f.rlhfNegativeFeedback() ? "hand.thumbsdown.fill" : "hand.thumbsdown"));
  thumbsUp_->setVisible(f.showThumbsup());
  thumbsDown_->setVisible(f.showThumbsdown());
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
    const bool granted = box->clickedButton() == grant;
    model_.feedbackPromptClosed();
    if (granted) model_.grantFeedbackAccess();
  });
  prompt_ = box;
  box->open();  // never a nested loop: the answers arrive as they come
}

}  // namespace quillfern
