// The welcome page's logo and its entrance: it grows from 0.6 to full size, drops 100 px into
// place and fades in (a spring), while a highlight band sweeps across it once and back (the
// band masks the logo: outside it the logo shows faint). Only painting; the page says when.
#pragma once

#include <QPixmap>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

namespace quillfern {

class NuxLogo : public QWidget {
 public:
  static constexpr QSize kFrame{160, 100};

  explicit NuxLogo(QWidget* parent = nullptr);

  // The entrance and the sweep start.
  void enter();
  // The sweep may run (true) or stops for good (false).
  void setShimmerActive(bool active);

  bool isAnimating() const { return animating_; }
  bool shimmerRunning() const { return animating_ && shimmerActive_; }
  qreal entrance() const { return entrance_; }
  void setEntrance(qreal value);
  qreal band() const { return band_; }
  void setBand(qreal value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap logo_;
  bool animating_ = false;
  bool shimmerActive_ = true;
  qreal entrance_ = 0;  // 0 hidden, 1 in place
  qreal band_ = 0;      // where the band is, 0 (left) to 1 (right)
  QVariantAnimation spring_;
  QSequentialAnimationGroup sweep_;
};

}  // namespace quillfern
