/*
 * Builds the labels and the button that the pages share, and holds two small behaviours: a spinner
 * that follows its button's size, and a page that turns Return into a click. The label makers
 * start from one plain-text, wrapping label and add alignment, font and colour. Colours are read
 * when a widget is made, and nothing here updates them afterwards.
 */
#include "ui/firstrun/qt/PageParts.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

// Changes one role in a copy of the label's palette, so its other colours stay. WindowText is the
// role a QLabel draws its text with.
void useColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text keeps Qt from guessing the format, so markup characters in a message show as typed.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  return label;
}

constexpr int kIndicatorSide = 13;  // a regular spinner at 0.4 of its size
constexpr int kIndicatorInset = 8;

}  // namespace

QLabel* makeTitle(const QString& text, QWidget* parent, bool title2) {
  auto* label = plainLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  // Scales the inherited size: 10 pt becomes 20, or 15 for title2. The font must be sized in
  // points, since pointSizeF() gives -1 for one sized in pixels.
  font.setPointSizeF(font.pointSizeF() * (title2 ? 1.5 : 2.0));
  label->setFont(font);
  useColor(label, toQColor(themeTextColor()));
  return label;
}

QLabel* makeLine(const QString& text, QWidget* parent, bool bold) {
  auto* label = plainLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  useColor(label, toQColor(themeTextColor()));
  return label;
}

QLabel* makeErrorLine(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setObjectName("errorLine");
  label->setAlignment(Qt::AlignCenter);
  useColor(label, errorTextColorFor(currentInterfaceStyle()));
  // Starts hidden; the page shows it when it has an error.
  label->hide();
  return label;
}

QLabel* makeStatusLine(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setObjectName("statusLine");
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  useColor(label, secondaryTextColor());
  return label;
}

QPushButton* makeProminentButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setCursor(Qt::PointingHandCursor);
  const QColor accent = selectionColor();
  // The four-argument arg() fills the places in one pass. HexArgb is needed for %3, because the
  // plain name() drops the alpha (0x40, about a quarter).
  button->setStyleSheet(QString("QPushButton { background: %1; color: white; border: 1px solid %2;"
                                " border-radius: 6px; padding: 6px 28px; }"
                                "QPushButton:pressed { background: %2; }"
                                "QPushButton:disabled { background: %3; color: %4;"
                                " border-color: %3; }")
                            .arg(accent.name(), accent.darker(120).name(),
                                 QColor(0x8E, 0x8E, 0x93, 0x40).name(QColor::HexArgb),
                                 QColor(0x8E, 0x8E, 0x93).name()));
  return button;
}

ProgressIndicator::ProgressIndicator(QPushButton* button) : QWidget(button), button_(button) {
  setObjectName("progressIndicator");
  // Clicks on the spinner fall through to the button beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(kIndicatorSide, kIndicatorSide);
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
  // Layouts resize the button after this constructor, so the position has to be worked out again
  // on each resize.
  button_->installEventFilter(this);
  hide();
  place();
}

void ProgressIndicator::setRunning(bool running) {
  setVisible(running);
  if (running) {
    place();
    raise();
    // Repeated calls are harmless to the timer: start() on a running one only begins its interval
    // anew.
    timer_.start();
  } else {
    timer_.stop();
  }
}

bool ProgressIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_ && event->type() == QEvent::Resize) place();
  // The event is only observed; the button still receives it.
  return QWidget::eventFilter(watched, event);
}

void ProgressIndicator::place() {
  // For a button of 120 x 32 this gives x = 120 - 8 - 13 = 99 and y = 19 / 2 = 9.
  move(button_->width() - kIndicatorInset - width(), (button_->height() - height()) / 2);
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x8E, 0x8E, 0x93), 2, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // The pen is 2 px wide, so half of it reaches 1 px outside the ring; the 1.5 px inset keeps the
  // stroke inside the widget.
  const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  // drawArc() counts in sixteenths of a degree, anticlockwise. The negative start therefore turns
  // the 270 degree arc clockwise.
  painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void ReturnKeyPage::keyPressEvent(QKeyEvent* event) {
  const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad's Enter carries KeypadModifier, which must not count as a modifier here.
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (returnKey && modifiers == Qt::NoModifier && default_ != nullptr) {
    if (default_->isEnabled()) default_->click();
    // Accepted even when the button is disabled, so the key does not travel on to the parent.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quillfern
