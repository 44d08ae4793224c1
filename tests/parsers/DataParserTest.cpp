// The dispatch table: which extensions and MIME types reach which parser, the case rules, and
// the UTF-8 fallback.
#include <gtest/gtest.h>

#include <string>

#include "parsers/DataParser.h"
#include "tests/fixtures/Base64Fixture.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

// Feeds DataParser bytes or JSON built in memory and compares what comes back. The extension picks
// the reader in parse, the MIME type picks it in parseGoogleFile, and parseAttachment checks the
// extension first, then unwraps JSON and Base64 before the bytes reach a reader. Two outcomes stay
// apart: an empty string when there is no readable text or an attachment type is not handled, and
// an error code when the input breaks the format its type calls for.
TEST(DataParser, Lists) {
  const DataParser parser;
  EXPECT_EQ(parser.supportedFiles,
            (std::vector<std::string>{"docx", "pptx", "xlsx", "pdf", "txt"}));
  EXPECT_EQ(parser.supportedImages, (std::vector<std::string>{"gif", "png", "jpg", "jpeg"}));
  EXPECT_EQ(parser.supportedGFiles,
            (std::vector<std::string>{"application/vnd.google-apps.document",
                                      "application/vnd.google-apps.spreadsheet",
                                      "application/vnd.google-apps.presentation"}));
}

// Support is an exact match, so a capital letter, a leading dot or an empty string fails it. The
// images flag decides whether png is accepted. The web extensions html, htm and php are refused
// here although parse can read them, so this answer is narrower than what parse takes.
TEST(DataParser, IsSupported) {
  const DataParser parser;
  const struct {
    const char* extension;
    bool images;
    bool expected;
  } kCases[] = {
      {"docx", false, true}, {"pptx", false, true}, {"xlsx", false, true}, {"pdf", false, true},
      {"txt", false, true},  {"png", false, false}, {"png", true, true},   {"gif", true, true},
      {"jpg", true, true},   {"jpeg", true, true},  {"html", true, false}, {"htm", true, false},
      {"php", true, false},  {"PDF", true, false},  {"Docx", true, false}, {".pdf", true, false},
      {"", true, false},     {"PNG", true, false},
  };
  for (const auto& c : kCases) {
    // The png extension appears twice, with the flag off and on, so the trace must carry the flag
    // to tell the two rows apart.
    SCOPED_TRACE(std::string(c.extension) + (c.images ? " with images" : ""));
    EXPECT_EQ(parser.isSupported(c.extension, c.images), c.expected);
  }
}

TEST(DataParser, ParseRoutesByExactExtension) {
  const DataParser parser;
  const std::string docx = test::makeDocx(test::wordXml({"<w:r><w:t>routed</w:t></w:r>"}));
  const std::string pptx = test::makePptx({{1, test::slideXml({"<a:t>slide</a:t>"})}});
  // The cell has type s, so its value 0 is an index into this list. Entry 0 holds "cell", which
  // follows the sheet name to give "S cell".
  const std::vector<std::string> shared{"<t>cell</t>"};
  const std::string xlsx =
      test::makeXlsx({{"S", "<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}}, &shared);
  const std::string pdf =
      test::makePdf(std::vector<test::PdfPage>(11, {200, 100, test::pdfText(10, 50, 12, "page")}));
  const std::string page = "<html><body><p>Hi</p></body></html>";
  const struct {
    const char* name;
    const std::string* bytes;
    const char* extension;
    std::string expected;
  } kCases[] = {
      {"docx", &docx, "docx", "routed "},
      {"pptx", &pptx, "pptx", "slide"},
      {"xlsx", &xlsx, "xlsx", "S cell"},
      {"pdf of 11 pages is read from its text layer", &pdf, "pdf",
       " page page page page page page page page page page page"},
      {"htm", &page, "htm", "Hi"},
      {"html", &page, "html", "Hi"},
      {"php", &page, "php", "Hi"},
      // Other spellings fall through to the UTF-8 reading of the bytes themselves.
      {"upper-case HTML is plain text", &page, "HTML", page},
      {"Docx is not docx", &docx, "Docx", ""},  // a ZIP package is not valid UTF-8
      {"txt", &page, "txt", page},
      {"unknown", &page, "md", page},
      {"empty extension", &page, "", page},
      {"leading dot", &page, ".htm", page},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto text = parser.parse(*c.bytes, c.extension);
    // A failed ASSERT leaves the whole test, so later rows are not run. It has to stop here
    // because the next line reads the value, which an error result does not hold.
    ASSERT_TRUE(text.has_value()) << text.error().description();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(DataParser, PlainAndHtmlText) {
  const DataParser parser;
  EXPECT_EQ(parser.parse("caf\xc3\xa9 \xe2\x82\xac", "txt"),
            std::string("caf\xc3\xa9 \xe2\x82\xac"));
  // The byte e9 opens a three-byte UTF-8 sequence that has no continuation. The whole text is then
  // dropped: the result is empty, neither the readable "caf" nor an error.
  EXPECT_EQ(parser.parse("caf\xe9", "txt"), std::string());
  EXPECT_EQ(parser.parse("\xff\xfe<p>x</p>", "html"), std::string());
  EXPECT_EQ(parser.parse("", "txt"), std::string());
  // Title text is kept while style and script contents are dropped. Tags such as li and br
  // separate words, runs of spaces and line feeds shrink to one space, and none is left at either
  // end.
  const std::string nested =
      "<html><head><title>Page</title><style>p{color:red}</style><script>var x = 1;</script>"
      "</head><body>\n  <div><p>  Nested\n<b>bold\n</b></p>\n<p>words&amp;more</p></div>"
      "<ul><li>one</li><li>two</li></ul>line<br>break </body></html>\n";
  EXPECT_EQ(parser.parse(nested, "htm"),
            std::string("Page Nested bold words&more one two line break"));
}

TEST(DataParser, ParseGoogleFile) {
  const DataParser parser;
  const std::string doc =
      R"({"title":"T","body":{"content":[{"paragraph":{"elements":[{"textRun":{"content":"x"}}]}}]}})";
  EXPECT_EQ(parser.parseGoogleFile(doc, "application/vnd.google-apps.document"),
            std::string("T x"));
  EXPECT_EQ(parser.parseGoogleFile(R"({"values":[["a","b"]]})",
                                   "application/vnd.google-apps.spreadsheet"),
            std::string("a b"));
  EXPECT_EQ(parser.parseGoogleFile(R"({"title":"Deck","slides":[]})",
                                   "application/vnd.google-apps.presentation"),
            std::string("Deck"));
  // The same "not json" goes in under several MIME types. The error here shows that this type
  // reached the JSON decoder; the unchanged text below shows that the other types did not.
  auto bad = parser.parseGoogleFile("not json", "application/vnd.google-apps.document");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, ParseErrorCode::jsonSyntax);
  // Any other MIME type, a differently cased one included, is plain text.
  EXPECT_EQ(parser.parseGoogleFile("not json", "text/plain"), std::string("not json"));
  EXPECT_EQ(parser.parseGoogleFile("not json", "application/vnd.google-apps.Document"),
            std::string("not json"));
  EXPECT_EQ(parser.parseGoogleFile("\xc0\x80", "text/plain"), std::string());
}

TEST(DataParser, ParseAttachment) {
  const DataParser parser;
  // "hello" in URL-safe Base64 without padding.
  EXPECT_EQ(parser.parseAttachment(R"({"size":5,"data":"aGVsbG8"})", "txt"), std::string("hello"));
  // Images and unsupported types are never decoded, not even their JSON.
  EXPECT_EQ(parser.parseAttachment("{broken", "png"), std::string());
  EXPECT_EQ(parser.parseAttachment("{broken", "html"), std::string());
  // A zero size, a missing size or missing data each leave nothing to decode, and the result is an
  // empty string instead of an error, even when the other field is present.
  EXPECT_EQ(parser.parseAttachment(R"({"size":0,"data":"aGVsbG8"})", "pdf"), std::string());
  EXPECT_EQ(parser.parseAttachment(R"({"data":"aGVsbG8"})", "txt"), std::string());
  EXPECT_EQ(parser.parseAttachment(R"({"size":5})", "txt"), std::string());
  auto bad = parser.parseAttachment("{broken", "txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, ParseErrorCode::jsonSyntax);
  auto wrongType = parser.parseAttachment(R"({"size":"5","data":"aGVsbG8"})", "txt");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().code, ParseErrorCode::jsonWrongType);

  // A DOCX carried inside the attachment goes through the DOCX parser, errors included.
  const std::string docx = test::makeDocx(test::wordXml({"<w:r><w:t>attached</w:t></w:r>"}));
  const std::string b64 = test::base64Url(docx);
  // The size is the length of the raw package, not of its Base64 form. The URL-safe alphabet has
  // no quote or backslash, so the data can sit between JSON quotes unescaped.
  const std::string json = R"({"attachmentId":"A1","size":)" + std::to_string(docx.size()) +
                           R"(,"data":")" + b64 + "\"}";
  EXPECT_EQ(parser.parseAttachment(json, "docx"), std::string("attached "));
  // JSON and Base64 are both well formed here. The failure comes from the last stage, where the
  // three decoded bytes are not an archive.
  auto notDocx = parser.parseAttachment(R"({"size":3,"data":"YWJj"})", "docx");
  ASSERT_FALSE(notDocx.has_value());
  EXPECT_EQ(notDocx.error().code, ParseErrorCode::notAnArchive);
}

}  // namespace
}  // namespace quillfern
