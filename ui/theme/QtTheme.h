// The theme in Qt's terms: colours, the window palette, the background gradient and
// QuillfernText, the label in the theme's text colour.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include "core/InterfaceStyle.h"
#include "ui/theme/ThemeColor.h"

namespace quillfern {

QColor toQColor(const RgbaColor& color);

// The accent that tinted images and prominent buttons are drawn in, for the theme's style.
QColor accentColor();
QColor accentColorFor(InterfaceStyle style);

// The fill behind white text (a selected row, a prominent button): the accent darkened until
// the text on it reads (4.5:1; the accent itself gives 4.0, and 3.7 in the dark style).
QColor selectionColor();

// Text in the desktop's red (failures) and orange (warnings), in tints that read on the
// theme's background of each style.
QColor errorTextColorFor(InterfaceStyle style);
QColor warningTextColorFor(InterfaceStyle style);
// The style whose background `palette` has: the dark tints for a dark window.
InterfaceStyle styleOf(const QPalette& palette);

// The image drawn in one colour, as a template image is.
QPixmap tintedPixmap(const QPixmap& source, const QColor& color);

// Window, base and text roles from the theme, so plain Qt widgets read well on the gradient
// in both styles.
QPalette themePalette();
QPalette themePaletteFor(InterfaceStyle style);

// Secondary text (status lines, notes) in the theme's style, readable on its background.
QColor secondaryTextColor();
// The edge around a frameless window, so it stands out from what lies behind it.
QColor windowEdgeColor();

// Makes the theme the application's, once, before any window is built: every window then
// reads the same palette and style whichever opens first.
void applyApplicationTheme();

// Paints the palette's three colours top to bottom over its whole area; children sit on it.
class ThemeBackground : public QWidget {
 public:
  explicit ThemeBackground(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows its text verbatim (never as a translation key or markup) in the theme's text colour.
class QuillfernText : public QLabel {
 public:
  explicit QuillfernText(const QString& text, QWidget* parent = nullptr);
};

}  // namespace quillfern
