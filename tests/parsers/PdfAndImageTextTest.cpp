// PDF and image text on files made in the test: hand-written PDFs drawn by poppler and images
// rendered by ImageMagick, read back by the real recognizer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "parsers/AdobePDFParser.h"
#include "parsers/ImageParser.h"
#include "tests/fixtures/ImageFixture.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using test::makePdf;
using test::PdfPage;
using test::pdfText;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// A small page with one visible word and one hidden word (in the text layer only).
PdfPage twoLayerPage(const std::string& visible, const std::string& hidden) {
  return {360, 100, pdfText(20, 40, 28, visible) + pdfText(20, 10, 10, hidden, 3)};
}

// A page that is one grey image and has no text layer, as a scanner makes it: the image fills
// a page of half its pixel size, so the parser draws it back at its own resolution.
PdfPage scannedPage(const test::GrayImage& image) {
  const double w = image.width / 2.0, h = image.height / 2.0;
  PdfPage page{w, h, test::pdfImage(w, 0, 0, h, 0, 0)};
  page.imageWidth = image.width;
  page.imageHeight = image.height;
  page.imagePixels = image.pixels;
  return page;
}

test::GrayImage scan(const test::TempDir& dir, const std::string& line) {
  auto image = test::renderTextGray(dir.path(), {line});
  EXPECT_FALSE(image.pixels.empty()) << "ImageMagick could not render the fixture";
  return image;
}

TEST(AdobePDFParser, ShortDocumentsReadTheirTextLayerAndRecognizeOnlyScans) {
  test::TempDir dir;
  const PdfPage layer = twoLayerPage("LANTERN", "hiddenword");
  const PdfPage scanned = scannedPage(scan(dir, "Quarterly harvest report"));
  // A page read from its layer gives the hidden word, which recognition never sees; a scanned
  // page gives its recognized line (with the recognizer's trailing space).
  const std::string fromLayer = " LANTERN\nhiddenword";
  const std::string recognized = " Quarterly harvest report ";
  const auto times = [](int n, const std::string& piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const auto pages = [](std::initializer_list<std::pair<int, PdfPage>> runs) {
    std::vector<PdfPage> out;
    for (const auto& [n, page] : runs) out.insert(out.end(), static_cast<size_t>(n), page);
    return out;
  };

  const struct {
    const char* name;
    std::vector<PdfPage> pages;
    std::string text;
  } kCases[] = {
      {"a page with a text layer is read from it", pages({{1, layer}}), fromLayer},
      {"a scanned page is recognized", pages({{1, scanned}}), recognized},
      {"a mixed file gives both, in page order", pages({{1, layer}, {1, scanned}, {1, layer}}),
       fromLayer + recognized + fromLayer},
      {"ten pages: the scan among them is still recognized", pages({{9, layer}, {1, scanned}}),
       times(9, fromLayer) + recognized},
      // Past the limit every page is read from its layer: the scan gives one space.
      {"eleven pages: no page is recognized", pages({{10, layer}, {1, scanned}}),
       times(10, fromLayer) + " "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AdobePDFParser(makePdf(c.pages)).extractText(), c.text);
  }
}

TEST(AdobePDFParser, PagesWithoutText) {
  // Eleven pages with nothing on them: one space per page from the text layer.
  const std::vector<PdfPage> blank(11, PdfPage{200, 200, "0 0 m 10 10 l S"});
  EXPECT_EQ(AdobePDFParser(makePdf(blank)).extractText(), std::string(11, ' '));
  // In a short PDF a page whose layer is empty and on which recognition finds nothing adds
  // nothing.
  const std::vector<PdfPage> shortBlank(2, PdfPage{200, 200, "1 0 0 RG 20 20 m 180 20 l S"});
  EXPECT_EQ(AdobePDFParser(makePdf(shortBlank)).extractText(), "");
  // Invisible text (a scanner's own text layer) is text: the page is read from it.
  const std::vector<PdfPage> hiddenOnly(2, PdfPage{200, 100, pdfText(10, 40, 12, "secret", 3)});
  EXPECT_EQ(AdobePDFParser(makePdf(hiddenOnly)).extractText(), " secret secret");
}

TEST(AdobePDFParser, OddPageSizes) {
  // Scanned pages, so that each is drawn and recognized.
  test::TempDir dir;
  const test::GrayImage orchard = scan(dir, "ORCHARD");
  // A fractional media box is cut to whole points and still drawn.
  PdfPage fractional = scannedPage(orchard);
  fractional.width += 0.7;
  fractional.height += 0.3;
  EXPECT_NE(upper(AdobePDFParser(makePdf({fractional})).extractText()).find("ORCHARD"),
            std::string::npos);
  // An enormous page is drawn at a smaller scale rather than into gigabytes.
  PdfPage huge = scannedPage(scan(dir, "HUGE"));
  huge.width = huge.height = 14400;
  huge.content = test::pdfImage(7200, 0, 0, 900, 100, 7000);
  EXPECT_NE(upper(AdobePDFParser(makePdf({huge})).extractText()).find("HUGE"), std::string::npos);
  // A page turned a quarter is drawn whole: its image, set at right angles on the unturned
  // page, reads upright once turned.
  PdfPage turned = scannedPage(scan(dir, "SIDEWAYS"));
  turned.width = 200;
  turned.height = 612;
  turned.rotate = 90;
  turned.content =
      test::pdfImage(0, turned.imageWidth / 2.0, -turned.imageHeight / 2.0, 0, 100, 50);
  EXPECT_NE(upper(AdobePDFParser(makePdf({turned})).extractText()).find("SIDEWAYS"),
            std::string::npos);
  // A page of zero width cannot be drawn and is read from its text layer.
  const std::vector<PdfPage> flat{{0, 792, pdfText(10, 10, 12, "flat")}};
  EXPECT_EQ(AdobePDFParser(makePdf(flat)).extractText(), " ");
}

TEST(AdobePDFParser, WithoutRecognitionShortDocumentsAreReadFromTheirTextLayer) {
  // A recognizer is made once per thread: a fresh thread with an empty data folder has none.
  test::TempDir noLanguageData;
  ASSERT_EQ(setenv("TESSDATA_PREFIX", noLanguageData.path().c_str(), 1), 0);
  std::string text;
  std::jthread([&] {
    text = AdobePDFParser(makePdf({twoLayerPage("LANTERN", "hiddenword")})).extractText();
  }).join();
  unsetenv("TESSDATA_PREFIX");
  EXPECT_NE(text.find("hiddenword"), std::string::npos) << text;
}

TEST(AdobePDFParser, LockedOrDamagedDocumentsGiveNoText) {
  const std::vector<PdfPage> pages(12, PdfPage{200, 100, pdfText(10, 40, 12, "guarded")});
  ASSERT_NE(AdobePDFParser(makePdf(pages)).extractText().find("guarded"), std::string::npos);
  EXPECT_EQ(AdobePDFParser(test::makeLockedPdf(pages)).extractText(), "");
  EXPECT_EQ(AdobePDFParser("%PDF-1.4 nothing else").extractText(), "");
}

TEST(ImageParser, RecognizesRenderedLinesInOrder) {
  test::TempDir dir;
  for (const char* format : {"png", "jpg", "gif"}) {
    SCOPED_TRACE(format);
    const std::string image = test::renderTextImage(
        dir.path(), format, {"Quarterly harvest report", "Lanterns glow brightly"});
    ASSERT_FALSE(image.empty()) << "ImageMagick could not render the fixture";
    const std::string text = ImageParser(image).extractText();
    EXPECT_EQ(text, "Quarterly harvest report Lanterns glow brightly ");
  }
}

TEST(ImageParser, NoTextGivesEmptyText) {
  test::TempDir dir;
  const std::string blank = test::renderTextImage(dir.path(), "png", {" "});
  ASSERT_FALSE(blank.empty());
  EXPECT_EQ(ImageParser(blank).extractText(), "");
  EXPECT_EQ(ImageParser("not an image at all").extractText(), "");
  EXPECT_EQ(ImageParser("").extractText(), "");
}

TEST(ImageParser, RecognizersWorkSideBySide) {
  test::TempDir dir;
  const std::string image = test::renderTextImage(dir.path(), "png", {"Parallel pages"});
  ASSERT_FALSE(image.empty());
  std::vector<std::string> results(3);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&r, &image] { r = ImageParser(image).extractText(); });
  }
  for (const auto& r : results) EXPECT_EQ(r, "Parallel pages ");
}

}  // namespace
}  // namespace quillfern
