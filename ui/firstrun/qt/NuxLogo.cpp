/*
 * Paints a tinted pixmap whose place, size and opacity follow one number, while a gradient mask
 * can move over it. Two animations feed setEntrance() and setBand(), which store the value and ask
 * for a repaint; paintEvent() then works out the picture from those numbers and the two flags.
 * Nothing is drawn until enter() has run.
 */
#include "ui/firstrun/qt/NuxLogo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPauseAnimation>

#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

constexpr int kTopPadding = 50;
constexpr int kBottomPadding = 10;
constexpr qreal kBandWidth = 0.3;  // of the logo's width
constexpr qreal kFaint = 0.3;      // the logo's opacity outside the band

}  // namespace

NuxLogo::NuxLogo(QWidget* parent) : QWidget(parent) {
  setObjectName("nuxLogo");
  // 50 + 100 + 10 makes the widget 160 px high.
  setFixedHeight(kTopPadding + kFrame.height() + kBottomPadding);
  setMinimumWidth(kFrame.width());
  logo_ = tintedPixmap(iconPixmap(imagePath("nux_logo"), kFrame.width(), 2.0), accentColor());
  // A spring of 0.8 s that settles with a little overshoot (damping 0.7).
  spring_.setDuration(800);
  spring_.setStartValue(0.0);
  spring_.setEndValue(1.0);
  // OutBack runs past its end value before settling, so entrance_ is briefly above 1.
  QEasingCurve spring(QEasingCurve::OutBack);
  spring.setOvershoot(0.9);
  spring_.setEasingCurve(spring);
  connect(&spring_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setEntrance(value.toReal()); });
  // Once across and back, eased in, after a second.
  sweep_.addAnimation(new QPauseAnimation(1000, &sweep_));
  // The group plays its parts in turn, so a full sweep lasts 1 + 2 + 2 = 5 s.
  for (const auto& [from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    auto* pass = new QVariantAnimation(&sweep_);
    connect(pass, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setBand(value.toReal()); });
    pass->setDuration(2000);
    pass->setStartValue(from);
    pass->setEndValue(to);
    pass->setEasingCurve(QEasingCurve::InQuad);
    sweep_.addAnimation(pass);
  }
}

void NuxLogo::enter() {
  // This stays true after the spring ends, because paintEvent() draws nothing without it.
  animating_ = true;
  spring_.start();
  if (shimmerActive_) sweep_.start();
}

void NuxLogo::setShimmerActive(bool active) {
  shimmerActive_ = active;
  // Passing true does not start the sweep; only enter() does.
  if (!active) sweep_.stop();
  update();
}

void NuxLogo::setEntrance(qreal value) {
  entrance_ = value;
  update();
}

void NuxLogo::setBand(qreal value) {
  band_ = value;
  update();
}

void NuxLogo::paintEvent(QPaintEvent*) {
  // The state's end values: the spring only shapes the way there.
  const qreal p = animating_ ? entrance_ : 0.0;
  if (p <= 0.0) return;
  QPixmap frame = logo_;
  if (shimmerRunning()) {
    QPainter mask(&frame);
    // DestinationIn keeps the logo's colours and multiplies its alpha by the gradient's. Painting
    // detaches this copy, so logo_ stays unmasked for the next frame.
    mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const qreal w = kFrame.width() * frame.devicePixelRatio();
    const qreal centre = -kBandWidth * w / 2 + band_ * (1 + kBandWidth) * w;
    QLinearGradient band(centre - kBandWidth * w / 2, 0, centre + kBandWidth * w / 2, 0);
    band.setColorAt(0.0, QColor(0, 0, 0, static_cast<int>(255 * kFaint)));
    band.setColorAt(0.5, QColor(0, 0, 0, 255));
    band.setColorAt(1.0, QColor(0, 0, 0, static_cast<int>(255 * kFaint)));
    mask.fillRect(QRectF(0, 0, frame.width(), frame.height()), band);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Opacity is clamped because of the overshoot; position and scale follow it.
  painter.setOpacity(qBound<qreal>(0.0, p, 1.0));
  // At p = 0.5 the centre lies at 50 + 50 - 50 = 50 px and the scale is 0.8; at p = 1 they are 100
  // px and 1.
  const QPointF centre(width() / 2.0, kTopPadding + kFrame.height() / 2.0 - 100 * (1 - p));
  const qreal scale = 0.6 + 0.4 * p;
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.drawPixmap(
      QRectF(-kFrame.width() / 2.0, -kFrame.height() / 2.0, kFrame.width(), kFrame.height()), frame,
      QRectF(frame.rect()));
}

}  // namespace quillfern
