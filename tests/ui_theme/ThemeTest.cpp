/*
 * Pins down the colours and pictures the interface is drawn with. Hex parsing and the choice
 * between light and dark are checked as tables of inputs, palettes against fixed bytes, and symbol
 * and logo names against the files they lead to. The last test ties these together by measuring
 * contrast for the palettes of both styles. The process-wide style is read once and then kept, so
 * the tests that install a reader depend on nothing having read it before them.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "tests/fixtures/ContrastRatio.h"
#include "ui/theme/DesktopStyle.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"
#include "ui/theme/ThemeColor.h"

namespace quillfern {
namespace {

// Colours are compared as whole bytes, which leaves out the rounding noise of the doubles in
// RgbaColor and makes a failure readable.
struct Bytes {
  int r, g, b, a;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
Bytes bytes(const RgbaColor& c) {
  // Rounds to the nearest byte: a channel stored as 128/255 may multiply back to just under 128,
  // and a plain cast would then give 127.
  auto k = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return {k(c.red), k(c.green), k(c.blue), k(c.alpha)};
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Bytes;
// without it a mismatch prints as raw memory.
void PrintTo(const Bytes& b, std::ostream* os) {
  *os << "(" << b.r << "," << b.g << "," << b.b << "," << b.a << ")";
}

// Spaces and "#" do not count towards the length. Three digits are doubled (F becomes FF), six are
// RGB with full alpha, and eight put alpha first: 80FF0000 is red 255 at alpha 128. Another
// length, the empty text included, gives the fixed bytes 1, 1, 0, 1. Digits are read up to the
// first bad one, so "#12G456" yields the value 0x12, which lands in the lowest byte, blue, and
// "ZZZZZZ" yields black.
TEST(ColorFromHex, ChannelsByTrimmedLength) {
  const struct {
    const char* text;
    Bytes expected;
  } kCases[] = {
      {"#1A365D", {26, 54, 93, 255}},
      {"#D1E3FF", {209, 227, 255, 255}},
      {"FFF", {255, 255, 255, 255}},
      {"#fff", {255, 255, 255, 255}},
      {"  #FFF5F2 ", {255, 245, 242, 255}},
      {"80FF0000", {255, 0, 0, 128}},
      {"12345", {1, 1, 0, 1}},
      {"ZZZZZZ", {0, 0, 0, 255}},
      {"", {1, 1, 0, 1}},
      {"#12G456", {0, 0, 0x12, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bytes(colorFromHex(c.text)), c.expected);
  }
}

// A portal answer of 1 means dark and 2 means light, and either settles the matter before GNOME's
// setting counts. GNOME decides when the portal gives no answer, and light is what remains.
TEST(DesktopStyle, PortalThenGnomeThenLight) {
  using U = std::optional<std::uint32_t>;
  using S = std::optional<std::string>;
  const struct {
    const char* name;
    U portal;
    S gnome;
    InterfaceStyle expected;
  } kCases[] = {
      {"portal dark", 1u, S("default"), InterfaceStyle::Dark},
      {"portal light wins over gnome", 2u, S("prefer-dark"), InterfaceStyle::Light},
      {"portal no preference", 0u, std::nullopt, InterfaceStyle::Light},
      {"no portal, gnome dark", std::nullopt, S("prefer-dark"), InterfaceStyle::Dark},
      {"no portal, gnome light", std::nullopt, S("prefer-light"), InterfaceStyle::Light},
      {"neither", std::nullopt, std::nullopt, InterfaceStyle::Light},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sources capture the row by reference, which holds because they are used up within the
    // same turn of the loop.
    DesktopStyleSources sources{[&] { return c.portal; }, [&] { return c.gnome; }};
    EXPECT_EQ(resolveDesktopStyle(sources), c.expected);
  }
  // Sources with nothing set in them count as no answer, not as an error.
  EXPECT_EQ(resolveDesktopStyle({}), InterfaceStyle::Light);
}

// The real sources on this machine: without a portal or GNOME schema they must answer
// "nothing" rather than abort the process.
TEST(DesktopStyle, RealSourcesDoNotAbort) {
  // The answer depends on the machine, so either style is right; the test is that the call
  // returns.
  const auto style = readDesktopStyle();
  EXPECT_TRUE(style == InterfaceStyle::Dark || style == InterfaceStyle::Light);
}

// ctest runs each test in its own process, so each style is read fresh once.
void expectProcessStyle(InterfaceStyle style) {
  // The installer returns false once the style has been read. When both ProcessStyle tests run in
  // one process, the second can no longer choose its style and is skipped instead of failing.
  if (!installInterfaceStyleReader([style] { return style; }))
    GTEST_SKIP() << "the style of this process was read already";
  // This call reads the style and fixes it; the palette and text colour taken without an argument
  // must then match those asked for by style.
  EXPECT_EQ(currentInterfaceStyle(), style);
  EXPECT_EQ(backgroundPalette(), backgroundPaletteFor(style));
  EXPECT_EQ(themeTextColor(), themeTextColorFor(style));
  // Read once: a later reader changes nothing.
  const auto other = style == InterfaceStyle::Dark ? InterfaceStyle::Light : InterfaceStyle::Dark;
  // The late reader offers the opposite style, so the next line would show it if it were taken up.
  EXPECT_FALSE(installInterfaceStyleReader([other] { return other; }));
  EXPECT_EQ(currentInterfaceStyle(), style);
}
TEST(ProcessStyle, DarkIsKeptForTheProcess) { expectProcessStyle(InterfaceStyle::Dark); }
TEST(ProcessStyle, LightIsKeptForTheProcess) { expectProcessStyle(InterfaceStyle::Light); }

// The text colours are those of the hex cases above: #1A365D is 26, 54, 93 and #D1E3FF is 209,
// 227, 255.
TEST(Palettes, LightAndDark) {
  const auto light = backgroundPaletteFor(InterfaceStyle::Light);
  const auto dark = backgroundPaletteFor(InterfaceStyle::Dark);
  EXPECT_EQ(bytes(light[0]), (Bytes{0xFF, 0xF5, 0xF2, 255}));
  EXPECT_EQ(bytes(light[1]), (Bytes{0xFF, 0xFF, 0xFF, 255}));
  EXPECT_EQ(bytes(light[2]), (Bytes{0xFF, 0xFA, 0xF7, 255}));
  EXPECT_EQ(bytes(dark[0]), (Bytes{0x1E, 0x24, 0x33, 255}));
  EXPECT_EQ(bytes(dark[1]), (Bytes{0x2C, 0x36, 0x47, 255}));
  EXPECT_EQ(bytes(dark[2]), (Bytes{0x1A, 0x1F, 0x2E, 255}));
  EXPECT_EQ(bytes(themeTextColorFor(InterfaceStyle::Light)), (Bytes{26, 54, 93, 255}));
  EXPECT_EQ(bytes(themeTextColorFor(InterfaceStyle::Dark)), (Bytes{209, 227, 255, 255}));
}

TEST(SymbolTable, EveryNameHasADrawableFile) {
  for (auto table : {symbolTable(), imageTable()}) {
    for (const auto& entry : table) {
      SCOPED_TRACE(std::string(entry.name));
      // The length is passed along because the table's text need not end in a null byte.
      const QString path = QString::fromUtf8(entry.file.data(), entry.file.size());
      // A missing file ends the whole test here, since trying to draw it would only add a second
      // failure for the same cause.
      ASSERT_TRUE(QFile::exists(path));
      // A file can exist and still not decode; a null pixmap shows that.
      EXPECT_FALSE(iconPixmap(path, 15).isNull());
    }
  }
  for (const char* name :
       {"paperplane", "slider.horizontal.3", "clock.arrow.circlepath", "chevron.down",
        "chevron.left", "doc.on.doc", "stop.fill", "doc.fill", "calendar", "folder.fill"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(symbolPath(name).isEmpty());
  }
  // An unknown name gives an empty path and a null icon, so a caller can test for either.
  EXPECT_TRUE(symbolPath("no.such.symbol").isEmpty());
  EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
}


TEST(SymbolTable, PlaceholderLogosCarryTheirServicesInitial) {
  const struct {
    const char* image;
    const char* letter;
  } kCases[] = {{"dropbox_logo", ">D<"}, {"box_logo", ">B<"}, {"google_logo", ">G<"},
                {"slack_logo", ">S<"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.image);
    QFile file(imagePath(c.image));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The angle brackets make the letter count only as the text of a markup element, not as part
    // of an attribute or a tag name.
    EXPECT_TRUE(file.readAll().contains(c.letter));
  }
}

TEST(ThemeContrast, TextAndControlsReadOnTheirBackgroundsInBothStyles) {
  const auto ratio = test::contrastRatio;
  for (auto style : {InterfaceStyle::Light, InterfaceStyle::Dark}) {
    SCOPED_TRACE(std::string(rawValue(style)));
    const QPalette p = themePaletteFor(style);
    // Text lies over the palette's own window colour and over the background colours of the style,
    // so it has to be readable on each of them.
    std::vector<QColor> window{p.color(QPalette::Window)};
    for (const auto& c : backgroundPaletteFor(style)) window.push_back(toQColor(c));
    // Built anew for each style, as its colours come from that style's palette. The placeholder
    // colour appears twice: as text it needs 4.5 on the window colours, as a symbol 3.0 on a
    // button.
    const struct {
      const char* name;
      QColor foreground;
      std::vector<QColor> backgrounds;
      double least;  // text 4.5, controls 3
    } kCases[] = {
        {"window text", p.color(QPalette::WindowText), window, 4.5},
        {"grey lines and placeholders", p.color(QPalette::PlaceholderText), window, 4.5},
        {"field text", p.color(QPalette::Text), {p.color(QPalette::Base)}, 4.5},
        {"button text", p.color(QPalette::ButtonText), {p.color(QPalette::Button)}, 4.5},
        {"links", p.color(QPalette::Link), window, 4.5},
        {"edges of boxes and frames", p.color(QPalette::Mid),
         {p.color(QPalette::Base), p.color(QPalette::Window), p.color(QPalette::Button)}, 3.0},
        {"symbols on buttons", p.color(QPalette::PlaceholderText),
         {p.color(QPalette::Button), p.color(QPalette::Window)}, 3.0},
        {"the send button's icon", QColor(Qt::white), {accentColorFor(style)}, 3.0},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      for (const auto& background : c.backgrounds) {
        // Names the background in a failure, because one row can be measured against several.
        SCOPED_TRACE(background.name().toStdString());
        EXPECT_GE(ratio(c.foreground, background), c.least);
      }
    }
  }
}

}  // namespace
}  // namespace quillfern
