/*
 * Lets Fusion draw each primitive, then strokes an edge in the palette's Mid colour over check
 * boxes, radio buttons and tab frames, except while they show keyboard focus.
 */
#include "ui/theme/ThemeStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace quillfern {

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton &&
      element != PE_FrameTabWidget)
    return;
  // The keyboard focus keeps the style's own highlighted edge.
  if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
  // The caller goes on drawing with this painter, so its pen, brush and render hint must come back
  // unchanged.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, element != PE_FrameTabWidget);
  QColor edge = option->palette.color(QPalette::Mid);
  if (!(option->state & State_Enabled)) edge.setAlphaF(0.5f);
  painter->setPen(QPen(edge, 1));
  painter->setBrush(Qt::NoBrush);
  // Over the style's own edge, on the same half-pixel grid.
  const QRectF rect = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  // For a 13-pixel box at 0, rect runs from 0.5 to 12.5 and the pen fills pixels 0 and 12; the
  // circle runs from 1 to 12.
  if (element == PE_IndicatorRadioButton)
    painter->drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  else
    painter->drawRect(rect);
  painter->restore();
}

}  // namespace quillfern
