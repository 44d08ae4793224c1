/*
 * Settles one interface style for the process and derives the shared gradient and text colour from
 * it. The first call of currentInterfaceStyle closes installation, asks the installed reader or
 * the desktop, and keeps the answer, from which backgroundPalette and themeTextColor cache their
 * colours. A reader must therefore be installed before any of these three runs.
 */
#include "ui/theme/Theme.h"

#include <mutex>

#include "ui/theme/DesktopStyle.h"

namespace quillfern {
namespace {

std::mutex readerMutex;
InterfaceStyleReader& reader() {
  static InterfaceStyleReader r;
  return r;
}
bool styleRead = false;

}  // namespace

bool installInterfaceStyleReader(InterfaceStyleReader r) {
  std::lock_guard lock(readerMutex);
  if (styleRead) return false;
  reader() = std::move(r);
  return true;
}

InterfaceStyle currentInterfaceStyle() {
  static const InterfaceStyle style = [] {
    InterfaceStyleReader r;
    {
      std::lock_guard lock(readerMutex);
      styleRead = true;
      r = reader();
    }
    // Runs with the lock released, so a reader that calls installInterfaceStyleReader gets false
    // instead of deadlocking.
    return r ? r() : readDesktopStyle();
  }();
  return style;
}

InterfaceStyle readInterfaceStyleSource() {
  InterfaceStyleReader r;
  {
    std::lock_guard lock(readerMutex);
    // Leaves styleRead alone, so asking here does not close installation.
    r = reader();
  }
  return r ? r() : readDesktopStyle();
}

std::array<RgbaColor, 3> backgroundPaletteFor(InterfaceStyle style) {
  if (style == InterfaceStyle::Dark)
    return {colorFromHex("#1E2433"), colorFromHex("#2C3647"), colorFromHex("#1A1F2E")};
  return {colorFromHex("#FFF5F2"), colorFromHex("#FFFFFF"), colorFromHex("#FFFAF7")};
}

RgbaColor themeTextColorFor(InterfaceStyle style) {
  return colorFromHex(style == InterfaceStyle::Dark ? "#D1E3FF" : "#1A365D");
}

const std::array<RgbaColor, 3>& backgroundPalette() {
  static const auto palette = backgroundPaletteFor(currentInterfaceStyle());
  return palette;
}

const RgbaColor& themeTextColor() {
  static const auto color = themeTextColorFor(currentInterfaceStyle());
  return color;
}

}  // namespace quillfern
