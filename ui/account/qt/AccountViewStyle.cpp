/*
 * Shared drawing helpers for the account panes: status colours, service icons, note labels and the
 * grid of source tick boxes. Colours are taken from the palette passed in, so callers must ask
 * again when the palette changes.
 */
#include "ui/account/qt/AccountViewStyle.h"

#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {

// Red and orange use the theme's error and warning colours for this palette's style; any other
// value falls through to the ordinary text colour.
QColor statusQColor(StatusColor color, const QPalette& palette) {
  switch (color) {
    case StatusColor::red:
      return errorTextColorFor(styleOf(palette));
    case StatusColor::orange:
      return warningTextColorFor(styleOf(palette));
    case StatusColor::label:
      break;
  }
  return palette.color(QPalette::WindowText);
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Symbols and logos are looked up in separate places, so the icon's kind decides which lookup gets
// the name.
static QString iconPath(const ServiceIcon& icon) {
  return icon.kind == ServiceIcon::Kind::systemSymbol ? symbolPath(icon.name)
                                                      : imagePath(icon.name);
}

QPixmap serviceIconPixmap(const ServiceIcon& icon, int width, qreal devicePixelRatio) {
  const QString path = iconPath(icon);
  return path.isEmpty() ? QPixmap() : iconPixmap(path, width, devicePixelRatio);
}

QIcon serviceIcon(const ServiceIcon& icon, const QPalette& palette) {
  const QString path = iconPath(icon);
  if (path.isEmpty()) return QIcon();
  // The style's own selected look tints the picture with the selection colour, in which a
  // symbol drawn in that same colour vanishes: on a selected row a symbol takes the row's
  // text colour and a logo keeps its own colours.
  const bool symbol = icon.kind == ServiceIcon::Kind::systemSymbol;
  const QColor onSelection = palette.color(QPalette::HighlightedText);
  QIcon out;
  // Four widths at two pixel ratios give eight drawings, each added for the normal and the
  // selected state, so Qt can choose a close match instead of scaling one picture.
  for (int width : {16, 20, 24, 32})
    for (qreal ratio : {1.0, 2.0}) {
      const QPixmap drawn = iconPixmap(path, width, ratio);
      out.addPixmap(drawn, QIcon::Normal);
      out.addPixmap(symbol ? tintedPixmap(drawn, onSelection) : drawn, QIcon::Selected);
    }
  return out;
}

QLabel* makeNote(const QString& text, bool thin, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps a message containing angle brackets from being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (thin) {
    QFont font = label->font();
    font.setWeight(QFont::Light);
    label->setFont(font);
  }
  return label;
}

void setTextColor(QLabel* label, const QColor& color) {
  // Changes a copy of the label's own palette, so its other colours stay as they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void fillSourceBoxes(std::map<std::int64_t, QCheckBox*>& boxes,
                     const std::map<std::int64_t, std::string>& sources, QWidget* grid,
                     QGridLayout* layout, Qt::Alignment alignment,
                     const std::function<void(std::int64_t, bool)>& toggled) {
  // Deleting a box also removes it from the layout and ends its connection, which frees the grid
  // cells for the new ones.
  for (auto& [source, box] : boxes) delete box;
  boxes.clear();
  int index = 0;
  for (const auto& [source, label] : sources) {
    auto* box = new QCheckBox(qText(label), grid);
    box->setObjectName(QString("source%1").arg(source));
    box->setCursor(Qt::PointingHandCursor);
    QFont font = box->font();
    font.setWeight(QFont::Light);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    box->setFont(font);
    // Each connection holds its own copy of the callback and the source number, so both outlive
    // this call. Boxes start unticked; setting the ticks is left to the caller.
    QObject::connect(box, &QCheckBox::toggled, box,
                     [toggled, source](bool ticked) { toggled(source, ticked); });
    // Two columns, filled row by row in order of source number: the third box has index 2 and
    // lands in row 1, column 0.
    layout->addWidget(box, index / 2, index % 2, alignment);
    boxes[source] = box;
    ++index;
  }
}

}  // namespace quillfern
