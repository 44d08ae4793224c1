#include "ui/account/qt/AccountViewStyle.h"

#include "ui/theme/SymbolTable.h"

namespace quillfern {

QColor statusQColor(StatusColor color, const QPalette& palette) {
  switch (color) {
    case StatusColor::red:
      return QColor(0xE0, 0x1B, 0x24);
    case StatusColor::orange:
      return QColor(0xFF, 0x78, 0x00);
    case StatusColor::label:
      break;
  }
  return palette.color(QPalette::WindowText);
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

static QString iconPath(const ServiceIcon& icon) {
  return icon.kind == ServiceIcon::Kind::systemSymbol ? symbolPath(icon.name)
                                                      : imagePath(icon.name);
}

QPixmap serviceIconPixmap(const ServiceIcon& icon, int width, qreal devicePixelRatio) {
  const QString path = iconPath(icon);
  return path.isEmpty() ? QPixmap() : iconPixmap(path, width, devicePixelRatio);
}

QIcon serviceIcon(const ServiceIcon& icon) {
  const QString path = iconPath(icon);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

QLabel* makeNote(const QString& text, bool thin, QWidget* parent) {
  auto* label = new QLabel(text, parent);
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
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void fillSourceBoxes(std::map<std::int64_t, QCheckBox*>& boxes,
                     const std::map<std::int64_t, std::string>& sources, QWidget* grid,
                     QGridLayout* layout, Qt::Alignment alignment,
                     const std::function<void(std::int64_t, bool)>& toggled) {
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
    QObject::connect(box, &QCheckBox::toggled, box,
                     [toggled, source](bool ticked) { toggled(source, ticked); });
    layout->addWidget(box, index / 2, index % 2, alignment);
    boxes[source] = box;
    ++index;
  }
}

}  // namespace quillfern
