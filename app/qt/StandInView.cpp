/*
 * Lays out a bold heading above a wrapped text line in a widget of fixed size; only the text can
 * change afterwards.
 */
#include "app/qt/StandInView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quillfern {
namespace {

// The theme's light text colour (the window draws the background).
const QColor kText("#1A365D");

}  // namespace

StandInView::StandInView(const QString& heading, const QString& text, QSize size) {
  setFixedSize(size);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 12, 24, 24);
  auto* title = new QLabel(heading, this);
  QFont font = title->font();
  // Scales from the label's own font, so a 10 point default gives a 15 point heading.
  font.setPointSizeF(font.pointSizeF() * 1.5);
  font.setBold(true);
  title->setFont(font);
  text_ = new QLabel(text, this);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  for (auto* label : {title, text_}) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kText);
    label->setPalette(palette);
  }
  layout->addWidget(title);
  // The stretch of 1 gives the text the spare height, which keeps the heading at the top.
  layout->addWidget(text_, 1);
}

void StandInView::setText(const QString& text) { text_->setText(text); }

QString StandInView::text() const { return text_->text(); }

}  // namespace quillfern
