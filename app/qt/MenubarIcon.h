// The application's status icon: a black rounded square with a light quill, edged in a light
// outline so that it stays visible on dark and light panels alike, and, when an alert asks
// for attention, a coloured dot at the bottom right of the centre.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <optional>
#include <string_view>

namespace quillfern {

// The badge of a colour name: "red", "yellow", "orange", "blue"; nothing (no dot) for any
// other text, the empty text included.
std::optional<QColor> badgeColor(std::string_view name);

// The icon at `size` pixels square, with the badge of `colorName`.
QPixmap menubarIconPixmap(std::string_view colorName, int size = 22);
// The same at the sizes panels ask for.
QIcon menubarIcon(std::string_view colorName);

}  // namespace quillfern
