// Google Docs, Sheets and Slides resources: the join rules and the strict decoding.
#include <gtest/gtest.h>

#include <string>

#include "parsers/GoogleDocumentParser.h"
#include "parsers/GoogleSheetParser.h"
#include "parsers/GoogleSheetsListParser.h"
#include "parsers/GoogleSlideParser.h"

namespace quillfern {
namespace {

// Runs each Google parser on small JSON texts and compares either the joined text or the error
// code. The two template helpers work with any parser that has a static decode, and the string
// builders nest runs into paragraphs or shapes so that a case spells out just the part it varies.
// Text pieces are joined by one space with the title first; an absent title adds nothing, while an
// empty one still leaves its space. Decoding is strict about types, yet treats null in an optional
// field as absent.
template <class Parser>
std::string textOf(const std::string& json) {
  auto decoded = Parser::decode(json);
  // EXPECT is used because an ASSERT can't return from a function that yields a value. The test
  // therefore goes on, and the placeholder returned below makes the caller's comparison fail as
  // well.
  EXPECT_TRUE(decoded.has_value()) << decoded.error().description();
  return decoded ? decoded->extractText() : "<failed>";
}

template <class Parser>
ParseErrorCode failureOf(const std::string& json) {
  auto decoded = Parser::decode(json);
  EXPECT_FALSE(decoded.has_value());
  // If decoding succeeds there is no error to read. The code returned instead is one that no case
  // in these tests expects, so the caller's comparison fails too.
  return decoded ? ParseErrorCode::notAnArchive : decoded.error().code;
}

// The content is pasted in as raw JSON, so a caller passes the quotes along with the text. That
// lets run("1") build a run whose content is a number. Docs paragraphs and Slides shapes both use
// this textRun form.
std::string run(const std::string& content) { return R"({"textRun":{"content":)" + content + "}}"; }
std::string para(const std::string& elements) {
  return R"({"paragraph":{"elements":[)" + elements + "]}}";
}

// Line feeds belong to the runs and the joining space is added regardless: "Plan", "alpha", "\n"
// and "beta\n" give "Plan alpha \n beta\n". An empty run still counts as a piece, so "a", "" and
// "b" give two spaces between the letters. Text inside table cells is not collected.
TEST(GoogleDocumentParser, JoinRules) {
  const struct {
    const char* name;
    std::string json;
    std::string expected;
  } kCases[] = {
      {"title and two paragraphs",
       R"({"title":"Plan","body":{"content":[)" + para(run(R"("alpha")") + "," + run(R"("\n")")) +
           "," + para(run(R"("beta\n")")) + "]}}",
       "Plan alpha \n beta\n"},
      {"empty body", R"({"title":"Only","body":{}})", "Only"},
      {"no body key", R"({"title":"Only"})", "Only"},
      {"neither key", R"({"documentId":"x"})", ""},
      {"empty title still joins",
       R"({"title":"","body":{"content":[)" + para(run(R"("w")")) + "]}}", " w"},
      {"empty run is an empty piece",
       R"({"body":{"content":[)" + para(run(R"("a")") + "," + run(R"("")") + "," + run(R"("b")")) +
           "]}}",
       "a  b"},
      {"section breaks and tables add nothing",
       R"({"body":{"content":[{"sectionBreak":{}},{"table":{"tableRows":[{"tableCells":[{"content":[)" +
           para(run(R"("cell")")) + "]}]}]}}," + para(run(R"("text")")) + "]}}",
       "text"},
      {"null fields are absent",
       R"({"title":null,"body":{"content":[{"paragraph":null},{"paragraph":{"elements":null}},)" +
           para(R"({"textRun":null},{"pageBreak":{}},{"textRun":{"content":null}})") + "]}}",
       ""},
      {"undeclared keys are ignored",
       R"({"documentId":"1","revisionId":"r","namedStyles":{"styles":[1,2]},"inlineObjects":{},)"
       R"("title":"T","body":{"content":[{"paragraph":{"paragraphStyle":{"x":1},"elements":[)"
       R"({"startIndex":1,"textRun":{"content":"c","textStyle":{"bold":true}}}]}}]}})",
       "T c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf<GoogleDocumentParser>(c.json), c.expected);
  }
}

// A null is accepted as the value of an optional field but not as an entry of the content list,
// where an object is required. A wrong type is reported at whatever depth it occurs.
TEST(GoogleDocumentParser, StrictDecoding) {
  const struct {
    const char* name;
    std::string json;
    ParseErrorCode code;
  } kCases[] = {
      {"not JSON", "{", ParseErrorCode::jsonSyntax},
      {"top level array", "[]", ParseErrorCode::jsonWrongType},
      {"number title", R"({"title":5})", ParseErrorCode::jsonWrongType},
      {"null entry in content", R"({"body":{"content":[null]}})", ParseErrorCode::jsonWrongType},
      {"body not an object", R"({"body":[]})", ParseErrorCode::jsonWrongType},
      {"elements not an array", R"({"body":{"content":[{"paragraph":{"elements":{}}}]}})",
       ParseErrorCode::jsonWrongType},
      {"run content a number", R"({"body":{"content":[)" + para(run("1")) + "]}}",
       ParseErrorCode::jsonWrongType},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf<GoogleDocumentParser>(c.json), c.code);
  }
}

// Rows and cells are flattened into one sequence, so row boundaries are lost. An empty cell is a
// piece and an empty row is not: "a", "", "b", then [] and "c\nd" give two spaces after the a but
// a single one before the c.
TEST(GoogleSheetParser, JoinRulesAndDecoding) {
  const struct {
    const char* name;
    std::string json;
    std::string expected;
  } kCases[] = {
      {"two rows", R"({"range":"S!A1:B2","majorDimension":"ROWS","values":[["a","b"],["c"]]})",
       "a b c"},
      {"no values key", R"({"range":"S!A1"})", ""},
      {"empty values", R"({"values":[]})", ""},
      {"empty cell and empty row", R"({"values":[["a","","b"],[],["c\nd"]]})", "a  b c\nd"},
      {"null values", R"({"values":null})", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf<GoogleSheetParser>(c.json), c.expected);
  }
  // Cells must be JSON strings. Numbers are refused instead of being converted to text, and so is
  // a null cell, although null for the whole values field is accepted.
  EXPECT_EQ(failureOf<GoogleSheetParser>(R"({"values":[[1,2]]})"), ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSheetParser>(R"({"values":[["a",null]]})"),
            ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSheetParser>(R"({"values":["a"]})"), ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSheetParser>(R"({"values":{}})"), ParseErrorCode::jsonWrongType);
}

TEST(GoogleSheetsListParser, TitlesAndRequiredKeys) {
  // Five sheets yield three titles. The entry without properties and the one without a title are
  // skipped, while the empty title and the repeated "First" are kept. A position in the result is
  // therefore not a sheet's position in the list.
  auto list = GoogleSheetsListParser::decode(
      R"({"spreadsheetId":"id","properties":{"title":"Book"},"sheets":[)"
      R"({"properties":{"sheetId":0,"title":"First","gridProperties":{"rowCount":10}}},)"
      R"({},{"properties":{"sheetId":2}},{"properties":{"title":""}},{"properties":{"title":"First"}}]})");
  ASSERT_TRUE(list.has_value()) << list.error().description();
  EXPECT_EQ(list->sheetTitles(), (std::vector<std::string>{"First", "", "First"}));
  EXPECT_EQ(list->spreadsheetId, "id");

  auto empty = GoogleSheetsListParser::decode(R"({"spreadsheetId":"id","sheets":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->sheetTitles().empty());

  EXPECT_EQ(failureOf<GoogleSheetsListParser>(R"({"sheets":[]})"), ParseErrorCode::jsonMissingKey);
  EXPECT_EQ(failureOf<GoogleSheetsListParser>(R"({"spreadsheetId":"id"})"),
            ParseErrorCode::jsonMissingKey);
  // For a required key null counts as missing, so the code is jsonMissingKey and not
  // jsonWrongType.
  EXPECT_EQ(failureOf<GoogleSheetsListParser>(R"({"spreadsheetId":null,"sheets":[]})"),
            ParseErrorCode::jsonMissingKey);
  // The id of a sheet plays no part in the titles, but it is still decoded and must be a whole
  // number.
  EXPECT_EQ(failureOf<GoogleSheetsListParser>(
                R"({"spreadsheetId":"id","sheets":[{"properties":{"sheetId":1.5}}]})"),
            ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSheetsListParser>(R"({"spreadsheetId":"id","sheets":[3]})"),
            ParseErrorCode::jsonWrongType);
}

std::string textBox(const std::string& elements, const char* type = "TEXT_BOX") {
  return std::string(R"({"objectId":"o","shape":{"shapeType":")") + type +
         R"(","text":{"textElements":[)" + elements + "]}}}";
}

// The shape type is not looked at, so text in a rectangle is read like text in a text box. Tables,
// element groups and speaker notes are passed over even when they hold runs. As in documents, an
// empty title leaves a leading space.
TEST(GoogleSlideParser, JoinRules) {
  // An element without a run adds no piece at all, not even an empty one. Otherwise the marker
  // followed by "r" would come out with a space in front.
  const std::string marker = R"({"paragraphMarker":{"style":{}}})";
  const struct {
    const char* name;
    std::string json;
    std::string expected;
  } kCases[] = {
      {"title and two slides",
       R"({"title":"Deck","slides":[{"pageElements":[)" + textBox(run(R"("one")")) +
           R"(]},{"pageElements":[)" + textBox(run(R"("two")")) + "]}]}",
       "Deck one two"},
      {"missing page elements, images and text-less shapes add nothing",
       R"({"slides":[{},{"pageElements":[{"image":{"contentUrl":"u"}},{"shape":{"shapeType":"RECTANGLE"}}]},)"
       R"({"pageElements":[)" +
           textBox(run(R"("kept")")) + "]}]}",
       "kept"},
      {"paragraph marker then run",
       R"({"slides":[{"pageElements":[)" + textBox(marker + "," + run(R"("r")")) + "]}]}", "r"},
      {"a rectangle's text counts like a text box",
       R"({"slides":[{"pageElements":[)" + textBox(run(R"("rect")"), "RECTANGLE") + "]}]}", "rect"},
      {"tables, groups and notes are not read",
       R"({"slides":[{"pageElements":[{"table":{"tableRows":[{"tableCells":[{"text":{"textElements":[)" +
           run(R"("cell")") + R"(]}}]}]}},{"elementGroup":{"children":[)" +
           textBox(run(R"("grouped")")) +
           R"(]}}],"slideProperties":{"notesPage":{"pageElements":[)" + textBox(run(R"("notes")")) +
           "]}}}]}",
       ""},
      {"neither key", R"({"presentationId":"p"})", ""},
      {"empty title",
       R"({"title":"","slides":[{"pageElements":[)" + textBox(run(R"("x")")) + "]}]}", " x"},
      {"line breaks stay inside runs",
       R"({"slides":[{"pageElements":[)" + textBox(run(R"("a\n")") + "," + run(R"("b\n")")) +
           "]}]}",
       "a\n b\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf<GoogleSlideParser>(c.json), c.expected);
  }
  EXPECT_EQ(failureOf<GoogleSlideParser>(R"({"slides":{}})"), ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSlideParser>(R"({"slides":[{"pageElements":[{"shape":[]}]}]})"),
            ParseErrorCode::jsonWrongType);
  EXPECT_EQ(failureOf<GoogleSlideParser>(R"({"title":true})"), ParseErrorCode::jsonWrongType);
}

}  // namespace
}  // namespace quillfern
