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

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A small page with one visible word and one hidden word (in the text layer only).
PdfPage twoLayerPage(const std::string& visible, const std::string& hidden) {
  return {360, 100, pdfText(20, 40, 28, visible) + pdfText(20, 10, 10, hidden, 3)};
}

TEST(AdobePDFParser, TenPagesAreRecognizedElevenAreReadFromTheTextLayer) {
  const std::vector<PdfPage> ten(10, twoLayerPage("LANTERN", "hiddenword"));
  const std::string recognized = upper(AdobePDFParser(makePdf(ten)).extractText());
  EXPECT_EQ(occurrences(recognized, "LANTERN"), 10u) << recognized;
  EXPECT_EQ(recognized.find("HIDDENWORD"), std::string::npos) << recognized;
  ASSERT_FALSE(recognized.empty());
  EXPECT_EQ(recognized[0], ' ');

  std::vector<PdfPage> eleven(11, twoLayerPage("LANTERN", "hiddenword"));
  const std::string layer = AdobePDFParser(makePdf(eleven)).extractText();
  EXPECT_EQ(occurrences(layer, "hiddenword"), 11u) << layer;
  EXPECT_EQ(layer[0], ' ');
}

TEST(AdobePDFParser, PagesWithoutText) {
  // Eleven pages with nothing on them: one space per page from the text layer.
  const std::vector<PdfPage> blank(11, PdfPage{200, 200, "0 0 m 10 10 l S"});
  EXPECT_EQ(AdobePDFParser(makePdf(blank)).extractText(), std::string(11, ' '));
  // In a short PDF a page on which recognition finds nothing adds nothing, even with a text
  // layer (here invisible text).
  const std::vector<PdfPage> hiddenOnly(2, PdfPage{200, 100, pdfText(10, 40, 12, "secret", 3)});
  EXPECT_EQ(AdobePDFParser(makePdf(hiddenOnly)).extractText(), "");
}

TEST(AdobePDFParser, OddPageSizes) {
  // A fractional media box is cut to whole points and still drawn.
  const std::vector<PdfPage> fractional{{612.7, 792.3, pdfText(72, 700, 36, "ORCHARD")}};
  EXPECT_NE(upper(AdobePDFParser(makePdf(fractional)).extractText()).find("ORCHARD"),
            std::string::npos);
  // An enormous page is drawn at a smaller scale rather than into gigabytes.
  const std::vector<PdfPage> huge{{14400, 14400, pdfText(100, 7000, 1200, "HUGE")}};
  EXPECT_NE(upper(AdobePDFParser(makePdf(huge)).extractText()).find("HUGE"), std::string::npos);
  // A page turned a quarter is drawn whole: its text, set at right angles on the unturned
  // page, reads upright once turned.
  const std::vector<PdfPage> turned{
      {200, 612, "BT /F1 40 Tf 0 1 -1 0 100 50 Tm (SIDEWAYS) Tj ET", 90}};
  EXPECT_NE(upper(AdobePDFParser(makePdf(turned)).extractText()).find("SIDEWAYS"),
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
