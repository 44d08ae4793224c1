// Colours of the theme as plain values, and the reading of the hexadecimal colour texts the
// palettes are written in.
#pragma once

#include <string_view>

namespace quillfern {

// sRGB channels and opacity, each from 0 to 1.
struct RgbaColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};

// "#RGB", "#RRGGBB" or "#AARRGGBB" (the "#" and any other non-alphanumeric ends are trimmed).
// The length of the trimmed text picks the layout, not the digits read, so "ZZZZZZ" reads as
// 0 (opaque black) and any other length gives the near-invisible (1, 1, 0, 1)/255.
RgbaColor colorFromHex(std::string_view hex);

}  // namespace quillfern
