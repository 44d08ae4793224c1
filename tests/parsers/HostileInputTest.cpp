// Untrusted bytes of every kind: each gives the parser's empty or failed result, within bounded
// memory and time, and never a crash.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "parsers/AdobePDFParser.h"
#include "parsers/DataParser.h"
#include "parsers/GoogleMailParser.h"
#include "parsers/HtmlText.h"
#include "parsers/ImageParser.h"
#include "parsers/OfficeDocumentParser.h"
#include "parsers/OfficeSheetParser.h"
#include "parsers/OfficeSlideParser.h"
#include "parsers/ParserLimits.h"
#include "parsers/TextCap.h"
#include "runtime/Clock.h"
#include "tests/fixtures/HostileShapes.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

using test::be32;
using test::repeat;

using Result = std::expected<std::string, ParseError>;

// A PNG signature and header chunk claiming the given size, with nothing after it.
std::string pngClaiming(uint32_t width, uint32_t height) {
  // The length 5 is passed because the literal holds zero bytes, at which a plain C string would
  // end. Width, height and these five bytes make 4 + 4 + 5 = 13, the data length written in front
  // of the chunk below.
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // PNG takes the checksum over the chunk's type and data, not its length, so the header holds up
  // by itself and its claimed size is what gets tested.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(static_cast<uint32_t>(crc));
}

uint32_t le32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 64 00 00 00 gives 100. The cast keeps a byte of 0x80 or
  // more from being sign-extended over the bits already gathered. The caller must leave four bytes
  // from `at` on.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

void putLe32(std::string& bytes, size_t at, uint32_t v) {
  // Overwrites in place, so the length of the package and the offsets stored in it stay true.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The package with the uncompressed size of entry `path` rewritten to `size` in both its local
// header and its central-directory record, as a forger would.
std::string withDeclaredSize(std::string zip, const std::string& path, uint32_t size) {
  // The letters "PK" can also turn up in compressed data, so a hit counts only with a full
  // signature and the right name behind it.
  for (size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; at += 2) {
    // In a local header the name starts at byte 30 and its length is the 16 bits at 26; the mask
    // drops the extra-field length read along with it. Without the length check, a longer name
    // that begins with `path` would match too.
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, path.size(), path) == 0 &&
        (le32At(zip, at + 26) & 0xffff) == path.size()) {
      putLe32(zip, at + 22, size);
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 &&
               zip.compare(at + 46, path.size(), path) == 0 &&
               (le32At(zip, at + 28) & 0xffff) == path.size()) {
      // The central record has one more two-byte field near its start, so the size sits at 24
      // here, not at 22.
      putLe32(zip, at + 24, size);
    }
  }
  return zip;
}

std::string withFlippedByte(std::string bytes, std::string_view marker) {
  // The marker has to stand uncompressed in the bytes to be found; without it they come back
  // unchanged. Flipping 0x20 changes a letter's case, 'c' (0x63) to 'C' (0x43), and keeps the
  // length.
  const size_t at = bytes.find(marker);
  if (at != std::string::npos) bytes[at] ^= 0x20;
  return bytes;
}

// The inputs are built first because the lambdas in the table capture them by reference and run
// only in the loop at the end.
TEST(HostileInput, EachIsHandled) {
  const DataParser parser;
  const std::string docx = test::makeDocx(test::wordXml({"<w:r><w:t>intact</w:t></w:r>"}));
  // Stored, not deflated, so that the text can be found and altered in the package. The entry then
  // still reads in full but disagrees with its recorded checksum.
  const std::string storedDocx =
      test::makeZip({{"word/document.xml", "<w:t>checksummed text</w:t>", /*stored=*/true}});
  // Passed straight to the Office parsers below, so that a few megabytes are enough to pass a
  // limit.
  const ZipLimits small{1 << 20, 3 << 19};  // 1 MiB per entry, 1.5 MiB per file
  const std::string bomb = test::makeZip({{"word/document.xml", std::string(8 << 20, 'a')}});
  // Each slide holds 921,600 spaces, under the 1,048,576 allowed per entry. Together they make at
  // least 1,843,200, over the 1,572,864 allowed per file, so the sum alone trips the limit.
  const std::string twoHalves =
      test::makePptx({{1, std::string(900 << 10, ' ')}, {2, std::string(900 << 10, ' ')}});
  // The last closer lacks its '>', so none of the 400,000 openers has an end. Searching the rest
  // of the 2 MB line again from each opener would take quadratic time.
  const std::string unclosedRuns = test::makeDocx(repeat("<w:t>", 400'000) + "</w:t");
  const std::string longRun = test::makeDocx("<w:t>" + std::string(4 << 20, 'x') + "</w:t>");
  // Balanced and therefore well-formed: the sheet has to be read through, and its cell still gives
  // its value.
  const std::string deepXml = repeat("<d>", 200'000) + repeat("</d>", 200'000);
  const std::vector<std::string> shared{"<t>s</t>"};
  const std::string deepSheet =
      test::makeXlsx({{"Deep", "<row><c r=\"A1\"><v>1</v></c>" + deepXml + "</row>"}}, &shared);
  const std::string pdf = test::makePdf({{200, 100, test::pdfText(10, 50, 12, "x")}});
  const std::string absurdPdf =
      test::makePdf(std::vector<test::PdfPage>(1, {1e30, 1e30, test::pdfText(10, 50, 12, "big")}));
  // No bracket is closed, yet the expected error is the depth, which must be noticed before the
  // end of the input is.
  const std::string deepJson = repeat("[", 100'000);
  std::string deepParts = R"({"id":"m","internalDate":"1","payload":)";
  // Each round opens an object and an array, so 300 parts nest 600 levels deep inside the message
  // object. The second loop closes them in reverse, which leaves the depth as the one thing wrong.
  for (int i = 0; i < 300; ++i) deepParts += R"({"headers":[],"parts":[)";
  deepParts += R"({"headers":[]})";
  for (int i = 0; i < 300; ++i) deepParts += "]}";
  deepParts += "}";

  const struct {
    const char* name;
    std::function<Result()> run;
    std::optional<ParseErrorCode> error;  // none: a text is expected
    // Compared only when no error is expected; the error cases leave it empty.
    std::string text;
  } kCases[] = {
      {"truncated docx", [&] { return parser.parse(docx.substr(0, docx.size() / 2), "docx"); },
       ParseErrorCode::notAnArchive, ""},
      {"empty docx", [&] { return parser.parse("", "docx"); }, ParseErrorCode::notAnArchive, ""},
      {"checksum mismatch",
       [&] { return parser.parse(withFlippedByte(storedDocx, "checksummed"), "docx"); },
       ParseErrorCode::entryUnreadable, ""},
      {"entry inflating past its cap",
       [&] { return OfficeDocumentParser(bomb, small).extractText(); },
       ParseErrorCode::entryTooLarge, ""},
      {"entry whose headers understate its size",
       [&] {
         // The headers promise 100 bytes and the data inflates to 8 MiB, so the limit has to count
         // the bytes that come out, not the declared size.
         return OfficeDocumentParser(withDeclaredSize(bomb, "word/document.xml", 100), small)
             .extractText();
       },
       ParseErrorCode::entryTooLarge, ""},
      {"entries inflating past the file's cap",
       [&] { return OfficeSlideParser(twoHalves, small).extractText(); },
       ParseErrorCode::archiveTooLarge, ""},
      {"half a million unclosed runs on one line",
       [&] { return parser.parse(unclosedRuns, "docx"); }, std::nullopt, ""},
      {"one run of four million characters",
       [&] {
         auto r = parser.parse(longRun, "docx");
         // The expected size is 4,194,304 letters plus the space that follows a run. A short word
         // stands in for the text, so the table need not hold a second copy.
         if (r && r->size() == (4u << 20) + 1) return Result(std::string("long"));
         return r;
       },
       std::nullopt, "long"},
      {"deeply nested worksheet XML", [&] { return parser.parse(deepSheet, "xlsx"); }, std::nullopt,
       "Deep 1"},
      {"truncated pdf", [&] { return parser.parse(pdf.substr(0, pdf.size() / 3), "pdf"); },
       std::nullopt, ""},
      {"garbage pdf", [&] { return parser.parse("%PDF-1.7\n" + repeat("\xff\x00", 1000), "pdf"); },
       std::nullopt, ""},
      {"absurd media box", [&] { return parser.parse(absurdPdf, "pdf"); }, std::nullopt, " "},
      {"image claiming a gigapixel", [&] { return parser.parse(pngClaiming(60000, 60000), "png"); },
       std::nullopt, ""},
      {"image header only", [&] { return parser.parse(pngClaiming(100, 100), "png"); },
       std::nullopt, ""},
      {"invalid UTF-8 text", [&] { return parser.parse("ok\xed\xa0\x80", "txt"); }, std::nullopt,
       ""},
      {"overlong UTF-8 text", [&] { return parser.parse("\xc0\xaf", "txt"); }, std::nullopt, ""},
      {"deeply nested HTML",
       [&] { return parser.parse(repeat("<div>", 300'000) + "deep", "html"); }, std::nullopt, ""},
      {"nesting that real pages use",
       [&] {
         // 800 open elements must keep their text, while the 300,000 of the case above give none:
         // a depth limit has to lie between the two.
         return parser.parse(repeat("<div><span>", 400) + "deep" + repeat("</span></div>", 400),
                             "html");
       },
       std::nullopt, "deep"},
      {"deeply nested JSON",
       [&] { return parser.parseGoogleFile(deepJson, "application/vnd.google-apps.document"); },
       ParseErrorCode::jsonTooDeep, ""},
      {"wrong JSON type",
       [&] {
         return parser.parseGoogleFile(R"({"values":[[true]]})",
                                       "application/vnd.google-apps.spreadsheet");
       },
       ParseErrorCode::jsonWrongType, ""},
      {"invalid UTF-8 inside JSON",
       [&] {
         return parser.parseGoogleFile("{\"title\":\"\xff\"}",
                                       "application/vnd.google-apps.document");
       },
       ParseErrorCode::jsonSyntax, ""},
      {"mail parts nested past the JSON limit",
       [&] {
         auto m = GoogleMailParser::decode(deepParts);
         // The decoded mail is another type than the result, so its error is wrapped again by
         // hand.
         if (!m) return Result(std::unexpected(m.error()));
         return Result(m->parse(ManualClock()).text);
       },
       ParseErrorCode::jsonTooDeep, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = c.run();
    if (c.error) {
      // Reading the error of a result that holds a value is undefined, hence ASSERT. It also
      // leaves the test, so the cases after a failed one do not run.
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error().code, *c.error) << r.error().description();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().description();
      EXPECT_EQ(*r, c.text);
    }
  }
}

// The shapes that once ran for minutes or claimed gigabytes, each a few kilobytes, parsed
// through the parser process under tight limits: each ends within them, with its own result.
// No wall clock is read here; the worker's limits are what bound each case.
TEST(HostileInput, ShapesThatHungOrBlewUpEndWithinTheWorkersLimits) {
  ParserLimits limits;
  limits.cpuSeconds = 6;
  limits.addressSpaceBytes = ParserLimits::kMinAddressSpaceBytes;
  const DataParser parser(limits);
  // The text expected of the shared-string workbook: the sheet's name, then a space and the string
  // for each cell. The 1 << 20 here must equal the length passed to longSharedStringXlsx.
  std::string capped = "S";
  while (capped.size() < kMaxTextBytes) capped += " " + std::string(1 << 20, 'w');
  // The loop stops at or past the cap, in general in the middle of a string, so the overshoot is
  // cut off.
  capped.resize(kMaxTextBytes);

  const struct {
    const char* name;
    std::string extension;
    std::string bytes;
    std::optional<ParseErrorCode> error;  // none: the text is expected
    std::string text;
    bool mayRunOut = false;  // near the limit on slow builds: limitExceeded counts too
  } kCases[] = {
      {"stray end tags", "html", test::strayEndTagsHtml(100'000), std::nullopt, ""},
      {"self-closed divs", "html", test::selfClosedDivsHtml(100'000), std::nullopt, ""},
      {"svg shapes close themselves", "html",
       "<svg>" + repeat("<path d=\"M0 0\"/>", 5000) + "</svg><p>drawn</p>", std::nullopt, "drawn"},
      {"nested forms, drawn", "pdf", test::makeNestedFormPdf(1, 6, 10),
       ParseErrorCode::limitExceeded, ""},
      {"nested forms, text layer", "pdf", test::makeNestedFormPdf(11, 6, 10),
       ParseErrorCode::limitExceeded, ""},
      {"one long shared string in many cells", "xlsx", test::longSharedStringXlsx(1 << 20, 4000),
       std::nullopt, capped},
      {"a sheet of empty cells", "xlsx", test::emptyCellsXlsx(4 << 20), std::nullopt, "Empty"},
      {"100 megapixels", "png", test::whitePng(10'000, 10'000), std::nullopt, "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = parser.parse(c.bytes, c.extension);
    // Only running out of a limit is excused; another error still fails the case below.
    if (c.mayRunOut && !r && r.error().code == ParseErrorCode::limitExceeded) continue;
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << r->substr(0, 200);
      EXPECT_EQ(r.error().code, *c.error) << r.error().description();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().description();
      // The size is checked by itself, and the text with EXPECT_TRUE, because EXPECT_EQ would
      // print both huge strings on a mismatch.
      EXPECT_EQ(r->size(), c.text.size());
      EXPECT_TRUE(*r == c.text) << r->substr(0, 200);
    }
  }
}

TEST(HostileInput, ErrorsNameNoDocumentContent) {
  // Error texts go to the remote log; they must not carry what the document says.
  const DataParser parser;
  const std::string secret = "TopSecretPayload";
  // Three ways to fail near the secret: as a bare word that is not JSON, as a valid title beside a
  // body of the wrong type, and in a package entry whose checksum no longer fits.
  const std::vector<Result> results{
      parser.parseGoogleFile("{\"title\": " + secret, "application/vnd.google-apps.document"),
      parser.parseGoogleFile("{\"title\": \"" + secret + "\", \"body\": 7}",
                             "application/vnd.google-apps.document"),
      parser.parse(
          withFlippedByte(test::makeZip({{"word/document.xml", "<w:t>" + secret + "</w:t>", true}}),
                          secret),
          "docx"),
  };
  for (const Result& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().description().find(secret), std::string::npos) << r.error().description();
  }
}

}  // namespace
}  // namespace quillfern
