// The icons the views name by symbol ("paperplane") or by image ("gmail_logo"), each mapped to
// an SVG among the application's resources. The desktop's icon theme is not used: headless
// and on many desktops it has none of these, and the views must look the same everywhere.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <span>
#include <string_view>

namespace quillfern {

struct IconFile {
  std::string_view name;  // the name the views use
  std::string_view file;  // resource path
};

std::span<const IconFile> symbolTable();
std::span<const IconFile> imageTable();

// The resource path of a symbol or image, or empty for a name not in the table.
QString symbolPath(std::string_view name);
QString imagePath(std::string_view name);

// Null icons for unknown names, so a view shows a blank rather than another picture.
QIcon symbolIcon(std::string_view name);
// Drawn in `tint` (invalid: the file's own colours).
QIcon symbolIcon(std::string_view name, const QColor& tint);
// The colour symbols are drawn in, for the theme's style.
QColor symbolColor();
// The application's own icon, for every window (task lists, window switchers); the install
// puts the same file in the desktop's icon theme for the desktop entry.
QIcon applicationIcon();
inline constexpr const char* kApplicationIconPath = ":/icons/quillfern.svg";
// Drawn at `width` pixels wide, the height following the image's aspect ratio.
QPixmap iconPixmap(const QString& path, int width, qreal devicePixelRatio = 1.0);

}  // namespace quillfern
