// The few looks the account window's panes share: status colours, service icons, the thin
// notes and the red failure line. Clickable controls show the pointing hand (each sets it). System
// colours only: the window follows the desktop's palette rather than the assistant's theme.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/ServiceDefinition.h"

namespace quillfern {

QColor statusQColor(StatusColor color, const QPalette& palette);
QString qText(const std::string& text);
// The icon of a service definition or a symbol, drawn `width` pixels wide.
QPixmap serviceIconPixmap(const ServiceIcon& icon, int width, qreal devicePixelRatio = 1.0);
// The icon for rows of a list or picker drawn with `palette`: it stays visible on the
// selected row.
QIcon serviceIcon(const ServiceIcon& icon, const QPalette& palette);
// A label that shows its text as written, word-wrapped; `thin` draws it in a light weight.
QLabel* makeNote(const QString& text, bool thin, QWidget* parent);
void setTextColor(QLabel* label, const QColor& color);
// The panes' grid of source boxes, two to a row: the old boxes go and each offered source gets
// a box named "source<N>", in a light, slightly smaller font, whose ticks go to `toggled`.
void fillSourceBoxes(std::map<std::int64_t, QCheckBox*>& boxes,
                     const std::map<std::int64_t, std::string>& sources, QWidget* grid,
                     QGridLayout* layout, Qt::Alignment alignment,
                     const std::function<void(std::int64_t, bool)>& toggled);

}  // namespace quillfern
