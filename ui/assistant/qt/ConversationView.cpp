#include "ui/assistant/qt/ConversationView.h"

#include <QScrollBar>
#include <QTimer>

#include "ui/assistant/qt/SingleQueryView.h"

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

}  // namespace quillfern
