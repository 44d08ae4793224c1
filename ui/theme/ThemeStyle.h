// The desktop style the windows are drawn in, with the edges of check boxes, radio buttons and
// tab frames drawn in the palette's Mid colour: the plain style derives them from the window
// colour, which on the dark background leaves an unticked box or a frame all but invisible.
#pragma once

#include <QProxyStyle>

namespace quillfern {

class ThemeStyle : public QProxyStyle {
 public:
  ThemeStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace quillfern
