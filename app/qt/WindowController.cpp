#include "app/qt/WindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "runtime/Clock.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"
#include "ui/theme/WindowPlacement.h"

namespace quillfern {
namespace {

// The window's edge, drawn above the view: the view paints its own background over the whole
// of its area, which would leave the edge showing only beside the close button (at scale 2 a
// column two pixels wide at the top corner, unlike the rest of the border).
class WindowEdge : public QWidget {
 public:
  explicit WindowEdge(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    window->installEventFilter(this);
    setGeometry(window->rect());
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      raise();
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(windowEdgeColor());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

WindowController::WindowController(std::unique_ptr<QWidget> rootView, bool shouldGrabFocus)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      shouldGrabFocus_(shouldGrabFocus),
      ctime_(currentClock()->now()) {
  setWindowTitle("Quillfern");
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 6, 8, 0);
  auto* close = new QToolButton(this);
  close->setText(QString::fromUtf8("\u2715"));
  close->setToolTip("Close");
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  QObject::connect(close, &QToolButton::clicked, this, [this] { this->close(); });
  closeButton_ = close;
  bar->addWidget(close);
  bar->addStretch(1);
  layout->addLayout(bar);
  rootView_ = rootView.release();
  rootView_->setParent(this);
  layout->addWidget(rootView_, 1);
  new WindowEdge(this);

  // The application becoming active again brings a focus-grabbing window back to the front.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                   [this](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive && isVisible()) grabFocus();
                   });
}

WindowController::~WindowController() = default;

void WindowController::grabFocus() {
  if (!shouldGrabFocus_) return;
  raise();
  activateWindow();
}

void WindowController::orderFront() {
  const bool again = shownBefore_;
  shownBefore_ = true;
  // A close releases the native window; the one made for this showing would be placed by the
  // desktop, wherever it likes, while Qt reports the place the window should have (its
  // content may have just set it). Given before the map, the place travels with it, so the
  // window never appears elsewhere first; given again after, it holds where a desktop ignores
  // the hint.
  if (again && windowHandle() != nullptr) windowHandle()->setFramePosition(pos());
  show();
  if (again && windowHandle() != nullptr) windowHandle()->setFramePosition(pos());
  raise();
  grabFocus();
}

bool WindowController::placeOnScreen(double xFraction, double yFraction) {
  return quillfern::placeOnScreen(*this, xFraction, yFraction);
}

bool WindowController::placeCentred() { return quillfern::placeCentred(*this); }

void WindowController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  grabFocus();
}

void WindowController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto& colors = backgroundPalette();
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, toQColor(colors[0]));
  gradient.setColorAt(0.5, toQColor(colors[1]));
  gradient.setColorAt(1, toQColor(colors[2]));
  painter.fillRect(rect(), gradient);
}

void WindowController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && willClose_) {
    // The callback may replace itself (a new rendered window); call a copy.
    const auto willClose = willClose_;
    willClose();
  }
}

void WindowController::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  dragging_ = false;
  pressAt_ = event->globalPosition().toPoint();
  dragOffset_ = pressAt_ - frameGeometry().topLeft();
}

void WindowController::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
    pressed_ = dragging_ = false;
    return QWidget::mouseMoveEvent(event);
  }
  const QPoint at = event->globalPosition().toPoint();
  if (!dragging_) {
    if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // The window manager moves the window when it can (a bare X server or the offscreen
    // platform cannot).
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
      pressed_ = false;
      return;
    }
    dragging_ = true;
  }
  move(at - dragOffset_);
}

void WindowController::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quillfern
