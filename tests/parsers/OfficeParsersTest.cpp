// DOCX, PPTX and XLSX text on packages built in the test, and the run scanner checked against
// the ICU expression it stands for.
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "parsers/OfficeDocumentParser.h"
#include "parsers/OfficeSheetParser.h"
#include "parsers/OfficeSlideParser.h"
#include "parsers/TextRunScanner.h"
#include "parsers/XmlReferences.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

using test::makeDocx;
using test::makePptx;
using test::makeXlsx;
using test::slideXml;
using test::wordXml;

// A run's text is decoded, then trimmed, and followed by one space if anything is left. The order
// matters: "&#32;&#x9;" becomes a space and a tab and so adds nothing. Expected texts therefore
// end in a space.
TEST(OfficeDocumentParser, RunRules) {
  const struct {
    const char* name;
    // Each string is the inside of one paragraph, which wordXml wraps. Paragraph ends add nothing
    // of their own to the text.
    std::vector<std::string> paragraphs;
    std::string expected;
  } kCases[] = {
      {"two plain runs",
       {"<w:r><w:t>Hello</w:t></w:r><w:r><w:t>world</w:t></w:r>"},
       "Hello world "},
      {"preserved spaces are trimmed",
       {"<w:r><w:t xml:space=\"preserve\"> word </w:t></w:r>"},
       "word "},
      {"only spaces add nothing", {"<w:r><w:t xml:space=\"preserve\">   </w:t></w:r>"}, ""},
      {"empty run", {"<w:r><w:t></w:t></w:r><w:r><w:t>x</w:t></w:r>"}, "x "},
      {"references decoded once",
       {"<w:r><w:t>Fish &amp; chips, don&apos;t, caf&#233; &#x2014; &amp;lt;</w:t></w:r>"},
       "Fish & chips, don't, café — &lt; "},
      {"a run of a referenced space adds nothing", {"<w:r><w:t>&#32;&#x9;</w:t></w:r>"}, ""},
      {"tab, table and row elements do not match",
       {"<w:tbl><w:tr><w:tc><w:r><w:tab/><w:t>cell</w:t></w:r></w:tc></w:tr></w:tbl>"},
       "cell "},
      {"paragraphs run together",
       {"<w:r><w:t>one</w:t></w:r>", "<w:r><w:t>two</w:t></w:r>"},
       "one two "},
      {"a run cannot cross a line break",
       {"<w:r><w:t>split\nrun</w:t></w:r><w:r><w:t>ok</w:t></w:r>"},
       "ok "},
      {"capture starting with '>' is kept whole", {"<w:r><w:t>>arrow</w:t></w:r>"}, ">arrow "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = makeDocx(wordXml(c.paragraphs));
    auto text = OfficeDocumentParser(file).extractText();
    ASSERT_TRUE(text.has_value()) << text.error().description();
    EXPECT_EQ(*text, c.expected);
  }
}

// Decoding is a single pass whose output is not read again: "&amp;amp;" gives "&amp;", not "&".
// What is no valid reference stays as written, such as a surrogate (D800), a number past 10FFFF or
// an upper-case X. 99999999999 does not fit in 32 bits and must not wrap round to some character.
TEST(XmlReferences, DecodedOnceAndOnlyWhenXmlAllowsThem) {
  const struct {
    const char* name;
    // Views are enough here, as they point at string literals, which live as long as the program.
    std::string_view text, expected;
  } kCases[] = {
      {"the five entities", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"decimal and hexadecimal", "&#233;&#xE9;&#Xe9;&#x1F600;", "éé&#Xe9;😀"},
      {"leading zeros", "&#0065;", "A"},
      {"once only", "&amp;amp; &amp;#233;", "&amp; &#233;"},
      {"other names stay", "&nbsp; &AMP; &copy;", "&nbsp; &AMP; &copy;"},
      {"no semicolon", "AT&T and &amp", "AT&T and &amp"},
      {"names no allowed character", "&#0; &#xD800; &#x110000; &#99999999999; &#; &#x;",
       "&#0; &#xD800; &#x110000; &#99999999999; &#; &#x;"},
      {"a bare ampersand before a reference", "&&amp;", "&&"},
      {"nothing to decode", "plain text", "plain text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeXmlReferences(c.text), c.expected);
  }
}

TEST(OfficeDocumentParser, PackageShapes) {
  // A package without the main part has no text; bytes that are not a package are an error.
  const std::string noMain = test::makeZip({{"word/styles.xml", "<w:t>styled</w:t>"}});
  // The run in the styles part shows that text is taken from the main part alone, and that its
  // absence is no error.
  EXPECT_EQ(OfficeDocumentParser(noMain).extractText(), std::string());
  // Byte E9 opens a three-byte UTF-8 sequence, but '<' follows. The part is then dropped whole:
  // not even the valid "caf" comes through.
  const std::string latin1 = makeDocx("<w:t>caf\xe9</w:t>");
  EXPECT_EQ(OfficeDocumentParser(latin1).extractText(), std::string());
  // The first two letters fit an archive, so a check of those alone would not be enough.
  auto notZip = OfficeDocumentParser("PK but not really").extractText();
  ASSERT_FALSE(notZip.has_value());
  EXPECT_EQ(notZip.error().code, ParseErrorCode::notAnArchive);
}

TEST(OfficeSlideParser, SlidesAndRuns) {
  // The three runs are "Title", two spaces and nothing. Joined by single spaces they give "Title"
  // and 1 + 2 + 1 = 4 spaces, since slides, unlike documents, do not trim their runs.
  const std::string s1 = slideXml({"<a:t>Title</a:t>", "<a:t>  </a:t>", "<a:t></a:t>"});
  const std::string s2 = slideXml({"<a:t>Second</a:t>"});
  // Used as slide 4 with no slide 3 before it. Slides are read by number from 1 until one is
  // missing, so this text must not appear.
  const std::string s4 = slideXml({"<a:t>Fourth</a:t>"});
  const struct {
    const char* name;
    // The number is given with each slide, so that a case can leave a gap or have no slide 1.
    std::vector<std::pair<int, std::string>> slides;
    std::string expected;
  } kCases[] = {
      // Spaces and empty runs stay in a slide, joined by single spaces.
      {"one slide keeps spaces and empty runs", {{1, s1}}, "Title    "},
      {"slides join with a line feed", {{1, s1}, {2, s2}}, "Title    \nSecond"},
      {"a gap ends the slides", {{1, s2}, {2, s2}, {4, s4}}, "Second\nSecond"},
      {"no slide 1, no text", {{2, s2}}, ""},
      {"attributed run drops its attributes", {{1, "<a:t xml:space=\"x\">word</a:t>"}}, "word"},
      {"references decoded, spaces kept",
       {{1, "<a:t>&quot;Q&amp;A&quot;</a:t><a:t> &lt;b&gt; </a:t>"}},
       "\"Q&A\"  <b> "},
      {"unusual follow characters of the expression",
       {{1, "<a:t.dot</a:t><a:t*star</a:t>"}},
       "dot star"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = makePptx(c.slides);
    auto text = OfficeSlideParser(file).extractText();
    ASSERT_TRUE(text.has_value()) << text.error().description();
    EXPECT_EQ(*text, c.expected);
  }
}

std::vector<std::string> strings(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// A sheet gives its name, then a space and the trimmed value for each cell that has one. If a
// row's first cell is not in column A, its column letters come before the value: C7 holding 5
// gives "C 5". Nothing separates one sheet's text from the next sheet's name.
TEST(OfficeSheetParser, CellsAndSheets) {
  // Cells of type "s" refer to these by position, from 0. Entry 3 is made of rich runs: "Rich" and
  // " text " are joined and trimmed to "Rich text", and the run without text adds nothing. Indexes
  // 99 and -1 lie outside the table and add not even a space.
  const auto shared = strings({"<t>Name</t>", "<t>Age</t>", "<t xml:space=\"preserve\">  pad  </t>",
                               "<r><t>Rich</t></r><r><rPr/><t> text </t></r><r><rPr/></r>"});
  const struct {
    const char* name;
    std::vector<test::SheetFixture> sheets;
    // When false, the workbook gives no text at all, even for a cell that holds a plain number.
    bool withShared;
    std::string expected;
  } kCases[] = {
      {"shared strings and a number",
       {{"Sheet1",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
         "<row r=\"2\"><c r=\"A2\"><v>42</v></c></row>"}},
       true,
       "Sheet1 Name Age 42"},
      {"first cell not in column A adds its letters",
       {{"S", "<row r=\"7\"><c r=\"C7\"><v>5</v></c><c r=\"D7\"><v>6</v></c></row>"}},
       true,
       "S C 5 6"},
      {"values are trimmed; rich runs follow",
       {{"S", "<row><c r=\"A1\" t=\"s\"><v>2</v></c><c r=\"B1\" t=\"s\"><v>3</v></c></row>"}},
       true,
       "S pad Rich text"},
      {"no shared strings, no text",
       {{"Numbers", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}},
       false,
       ""},
      {"second sheet's name follows without a space",
       {{"One", "<row><c r=\"A1\"><v>1</v></c></row>"},
        {"Two", "<row><c r=\"A1\"><v>2</v></c></row>"}},
       true,
       "One 1Two 2"},
      {"shared index out of range adds nothing",
       {{"S",
         "<row><c r=\"A1\" t=\"s\"><v>99</v></c><c r=\"B1\" t=\"s\"><v>-1</v></c>"
         "<c r=\"C1\"><v>ok</v></c></row>"}},
       true,
       "S ok"},
      {"inline strings have no stored value",
       {{"S",
         "<row><c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"B1\"><v>x</v>"
         "</c></row>"}},
       true,
       "S x"},
      {"cells without references start in column A",
       {{"S", "<row><c><v>1</v></c><c><v>2</v></c></row>"}},
       true,
       "S 1 2"},
      {"empty value still adds its space",
       {{"S", "<row><c r=\"A1\"><v></v></c></row>"}},
       true,
       "S "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A null pointer asks the fixture for a workbook without shared strings, which differs from
    // one with an empty table.
    const std::string file = makeXlsx(c.sheets, c.withShared ? &shared : nullptr);
    auto text = OfficeSheetParser(file).extractText();
    ASSERT_TRUE(text.has_value()) << text.error().description();
    EXPECT_EQ(*text, c.expected);
  }
}

// Damage costs as much as depends on it: a bad worksheet loses its own text, a bad shared-string
// table the whole workbook.
TEST(OfficeSheetParser, UnreadableSheetIsSkippedButBrokenSharedStringsFail) {
  const auto shared = strings({"<t>kept</t>"});
  // The first worksheet is damaged (not well-formed XML).
  auto broken = makeXlsx({{"Bad", "<row><c r=\"A1\"><v>1</v></row>"},
                          {"Good", "<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
                         &shared);
  // The sheet's name is missing along with its cell, so a name may not be put out before its sheet
  // has been read to the end.
  EXPECT_EQ(OfficeSheetParser(broken).extractText(), std::string("Good kept"));
  // Sheets are read as a stream: one found damaged only after some of its cells adds none.
  auto lateFault = makeXlsx({{"Late", "<row><c r=\"A1\" t=\"s\"><v>0</v></c></row><row><c>"},
                             {"Good", "<row><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
                            &shared);
  // The first cell of "Late" is sound and resolves to "kept", which must be taken back when the
  // fault turns up after it.
  EXPECT_EQ(OfficeSheetParser(lateFault).extractText(), std::string("Good kept"));

  // The sheet used with this table holds just a number, so the failure does not depend on a cell
  // that refers to a shared string.
  const auto badShared = strings({"<t>unclosed"});
  auto result =
      OfficeSheetParser(makeXlsx({{"S", "<row><c r=\"A1\"><v>1</v></c></row>"}}, &badShared))
          .extractText();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ParseErrorCode::workbookUnreadable);

  auto notZip = OfficeSheetParser("not a workbook").extractText();
  ASSERT_FALSE(notZip.has_value());
  EXPECT_EQ(notZip.error().code, ParseErrorCode::notAnArchive);
  // A package without the workbook relationships cannot list its workbooks.
  auto noRels =
      OfficeSheetParser(test::makeZip({{"xl/workbook.xml", "<workbook/>"}})).extractText();
  ASSERT_FALSE(noRels.has_value());
  // The archive itself opens, so the error is about the entry and not notAnArchive as above.
  EXPECT_EQ(noRels.error().code, ParseErrorCode::entryUnreadable);
}

// The scanner must find exactly what the ICU expression finds, on text built to hit its
// corners: nested openers, missing closers, every line terminator, multi-byte text.
std::vector<std::string> icuCaptures(const std::string& pattern, const std::string& text) {
  // ICU calls do nothing once the status holds a failure, so it must start at zero; one variable
  // then carries the first error through to the loop.
  UErrorCode status = U_ZERO_ERROR;
  // With no flags set, '.' does not match a line terminator. That is the rule by which a run
  // cannot cross a line break.
  icu::RegexMatcher m(icu::UnicodeString::fromUTF8(pattern), 0, status);
  EXPECT_TRUE(U_SUCCESS(status));
  // The matcher refers to this string without copying it, so it has to be a named variable that
  // outlives the matching.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  m.reset(input);
  std::vector<std::string> out;
  while (m.find(status) && U_SUCCESS(status)) {
    std::string s;
    // Group 1 is the text between opener and closer. It is converted back to UTF-8 to be
    // comparable with the scanner's bytes.
    m.group(1, status).toUTF8String(s);
    out.push_back(s);
  }
  return out;
}

TEST(TextRunScanner, FindsWhatTheExpressionFinds) {
  // "<w:tab/>" and a bare "<w:t" start like an opener but lack a valid next character. The escapes
  // are line terminators, among them U+0085, U+2028 and U+2029, and an é. Every piece is whole
  // UTF-8, so any joined text is valid and survives the conversion in icuCaptures.
  const char* pieces[] = {"<w:t>",        "<w:t ",        "<w:t|",    "<w:t.",  "<w:tab/>",
                          "</w:t>",       "<w:t",         "x",        " ",      ">",
                          "\n",           "\r",           "\x0b",     "\x0c",   "\xc2\x85",
                          "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc3\xa9", "<",      "/",
                          "<a:t>",        "<a:t*",        "<a:t?",    "</a:t>", "<a:t."};
  // The fixed seed makes a run repeatable, so a failing text comes up again.
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  const TextRunScanner word("w:t", ">| ");
  // The second argument lists the characters that may follow the name. Inside the brackets of the
  // expression '.', '*', '?' and '|' stand for themselves, so "<a:t*" opens a run, while "<w:t."
  // does not.
  const TextRunScanner slide("a:t", ">| .*?");
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[pick(rng)];
    // The trace prints the generated text, without which a mismatch could not be told from the two
    // lists.
    SCOPED_TRACE(text);
    const auto check = [&](const TextRunScanner& scanner, const char* pattern) {
      std::vector<std::string> mine;
      // The captures are copied into strings so that both lists have the same type for the
      // comparison.
      for (auto v : scanner.captures(text)) mine.emplace_back(v);
      EXPECT_EQ(mine, icuCaptures(pattern, text));
    };
    // The pattern must be kept in step with the characters given to the scanner above; a change to
    // one alone makes the two disagree.
    check(word, "<w:t[>| ](.*?)<\\/w:t>");
    check(slide, "<a:t[>| .*?](.*?)<\\/a:t>");
  }
}

}  // namespace
}  // namespace quillfern
