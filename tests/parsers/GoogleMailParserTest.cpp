// Gmail message and attachment resources: Base64url bodies, headers, the mailing-list flag,
// attachments and the date, on small JSON messages written out in the test.
#include <gtest/gtest.h>

#include <string>

#include "parsers/Base64Url.h"
#include "parsers/GoogleAttachmentParser.h"
#include "parsers/GoogleMailParser.h"
#include "runtime/Clock.h"
#include "tests/fixtures/Base64Fixture.h"

namespace quillfern {
namespace {

using test::base64Url;

// Builds Gmail-shaped JSON from small helpers, decodes it, and checks what parse makes of it. A
// message passes through strict decoding first; then headers give sender, subject and the list
// flag, and the parts give the text and the attachment map. Base64 decoding is tested on its own
// first, since the bodies depend on it. Each expected message text begins with a space, and a
// message without a readable body gives just that space.
constexpr double kNow = 1'700'000'000.0;
// A fixed clock makes the fallback time exact. The default message date lies 0.123 seconds after
// it, so a parsed date can't be mistaken for the fallback.
const ManualClock kClock(kNow);

std::string part(const std::string& mime, const std::string& text) {
  // The size counts the bytes before encoding. An empty text would give size 0, which the decoder
  // treats as no body.
  return R"({"mimeType":")" + mime + R"(","headers":[],"body":{"size":)" +
         std::to_string(text.size()) + R"(,"data":")" + base64Url(text) + R"("}})";
}

// The rest of the payload is pasted straight after the headers list, so it must be empty or begin
// with its own comma.
std::string message(const std::string& headers, const std::string& payloadRest,
                    const std::string& date = "1700000000123") {
  return R"({"id":"m1","threadId":"t1","labelIds":["INBOX"],"internalDate":")" + date +
         R"(","payload":{"headers":[)" + headers + "]" + payloadRest + "}}";
}

GoogleMailParser decoded(const std::string& json) {
  auto mail = GoogleMailParser::decode(json);
  EXPECT_TRUE(mail.has_value()) << mail.error().description();
  // After a failed decode an empty message is returned, so callers can chain calls on the result
  // while the failure is already recorded.
  return mail ? *mail : GoogleMailParser{};
}

TEST(Base64Url, Rule) {
  const struct {
    const char* name;
    // The size is just a gate: absent or zero means no data, and any other value here lets
    // decoding go on without being compared to the length. A size of 1 still yields all six bytes
    // of "hello!".
    std::optional<int64_t> size;
    // Padding is worked out from the raw length, stray characters included. Four line-break
    // characters bring 8 letters to 12, which needs no padding and decodes. Two bring them to 10,
    // so two '=' follow letters that were already complete, and decoding fails. Empty data is
    // different again: it gives an empty string, not nullopt.
    std::optional<std::string> data;
    std::optional<std::string> expected;
  } kCases[] = {
      // 22 characters get two '=' appended, 24 none.
      {"22 characters", 16, base64Url("sixteen bytes!!!"), "sixteen bytes!!!"},
      {"24 characters", 18, base64Url("eighteen bytes!!!!"), "eighteen bytes!!!!"},
      {"23 characters", 17, base64Url("seventeen bytes!!"), "seventeen bytes!!"},
      {"URL-safe alphabet", 3, "-_-_", "\xfb\xff\xbf"},
      {"characters outside the alphabet are skipped", 6, "aGVs\r\n\r\nbG8h", "hello!"},
      {"but still count toward the padding", 6, "aGVs\r\nbG8h", std::nullopt},
      {"size zero", 0, "aGVsbG8h", std::nullopt},
      {"no size", std::nullopt, "aGVsbG8h", std::nullopt},
      {"no data", 5, std::nullopt, std::nullopt},
      {"one stray character too many", 3, "aGVsb", std::nullopt},
      {"data after padding", 3, "aGV=sbG8", std::nullopt},
      {"size taken from the field, not the data", 1, "aGVsbG8h", "hello!"},
      {"empty data", 4, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBase64URL(c.size, c.data), c.expected);
  }
  EXPECT_EQ(decodeBase64URLText(2, base64Url("\xff\xfe")), "");
  // The text is six bytes long because the accented letter takes two, yet size 5 does not cut it
  // short.
  EXPECT_EQ(decodeBase64URLText(5, base64Url("h\xc3\xa9llo")), "h\xc3\xa9llo");
}

TEST(GoogleMailParser, HeadersAndFlags) {
  // Sender lookup is case-sensitive and takes the first match, so the earlier "from" is passed
  // over and the second "From" is ignored. The mailing-list check ignores case, which is why
  // "LIST-ID" sets the flag.
  const std::string headers =
      R"({"name":"from","value":"lower@example.com"},{"name":"From","value":"Ann <ann@example.com>"},)"
      R"({"name":"From","value":"second@example.com"},{"name":"Subject","value":"Hello"},)"
      R"({"name":"LIST-ID","value":"<list.example.com>"})";
  const auto parsed = decoded(message(headers, "")).parse(kClock);
  EXPECT_EQ(parsed.thread, std::optional<std::string>("t1"));
  EXPECT_EQ(parsed.sender, "Ann <ann@example.com>");
  EXPECT_EQ(parsed.subject, "Hello");
  EXPECT_TRUE(parsed.isMailingList);
  EXPECT_EQ(parsed.text, " ");
  EXPECT_DOUBLE_EQ(parsed.time, 1700000000.123);

  // The whole header name has to match, so X-List-Id does not count although it contains a listed
  // name. List-Archive is not among the names that mark a list.
  const struct {
    const char* header;
    bool list;
  } kLists[] = {{"List-Unsubscribe", true}, {"list-unsubscribe-post", true}, {"List-Post", true},
                {"List-Help", true},        {"List-Archive", false},         {"X-List-Id", false}};
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.header);
    const std::string h = std::string(R"({"name":")") + c.header + R"(","value":"v"})";
    EXPECT_EQ(decoded(message(h, "")).isMailingList(), c.list);
  }

  const auto bare = decoded(R"({"id":"m","internalDate":"1"})").parse(kClock);
  EXPECT_EQ(bare.thread, std::nullopt);
  EXPECT_EQ(bare.sender, "");
  EXPECT_EQ(bare.subject, "");
  EXPECT_FALSE(bare.isMailingList);
  EXPECT_EQ(bare.text, " ");
  EXPECT_TRUE(bare.attachments.empty());
}

// The date is a string of milliseconds and the result is in seconds, so "1500" and "1.5e3" both
// give 1.5. Zero and negative values are real dates. Text that is not entirely a finite decimal
// number, such as "12 " with its trailing space or the overflowing "1e400", falls back to the
// clock.
TEST(GoogleMailParser, Timestamp) {
  const struct {
    const char* date;
    double expected;
  } kCases[] = {{"1500", 1.5}, {"1.5e3", 1.5}, {"+2000", 2.0},  {"0", 0.0},
                {"abc", kNow}, {"", kNow},     {"12 ", kNow},   {"inf", kNow},
                {"nan", kNow}, {"0x10", kNow}, {"1e400", kNow}, {"-1000", -1.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_DOUBLE_EQ(decoded(message("", "", c.date)).timestamp(kClock), c.expected);
  }
}

TEST(GoogleMailParser, Bodies) {
  std::string deepHtml;
  // No div is closed, so each one nests inside the one before and the final x sits 1500 levels
  // down.
  for (int i = 0; i < 1500; ++i) deepHtml += "<div>";
  deepHtml += "x";
  // A body directly on the payload is returned as it is, markup and references included, while
  // text gathered from parts is joined and then cleaned as HTML. One decoding turns &amp;quot;
  // into &quot; and &lt;br&gt; into <br>. A second pass would make the first a plain quote and
  // drop the second as a tag.
  const struct {
    const char* name;
    std::string payloadRest;
    std::string expected;
  } kCases[] = {
      {"single plain part", R"(,"body":{"size":5,"data":")" + base64Url("plain") + R"("})",
       " plain"},
      {"single HTML part keeps its markup",
       R"(,"body":{"size":20,"data":")" + base64Url("<p>Hi &amp; bye</p>") + R"("})",
       " <p>Hi &amp; bye</p>"},
      {"alternatives give both, whitespace collapsed",
       R"(,"parts":[)" + part("text/plain", "Hello\r\n  there") + "," +
           part("text/html", "<div>Hello <b>there</b> &amp; more</div>") + "]",
       " Hello there Hello there & more"},
      {"nested multipart",
       R"(,"parts":[{"headers":[],"parts":[)" + part("text/plain", "deep") + "]}," +
           part("text/plain", "top") + "]",
       " deep top"},
      // Gmail sends no "headers" for a part without any.
      {"parts without headers",
       R"(,"parts":[{"mimeType":"multipart/alternative","parts":[{"mimeType":"text/plain",)"
       R"("body":{"size":4,"data":")" +
           base64Url("bare") + R"("}}]}])",
       " bare"},
      // Mixed around alternative, as every mail with an attachment is: the escaped text of
      // the HTML part is decoded once, not once per level of the tree.
      {"references decoded once at any depth",
       R"(,"parts":[{"mimeType":"multipart/alternative","headers":[],"parts":[)" +
           part("text/html",
                "<p>Use the &lt;br&gt; tag; if a&lt;b then say &amp;quot;less&amp;quot;</p>") +
           R"(]},{"filename":"a.pdf","headers":[],"body":{"attachmentId":"X","size":100}}])",
       " Use the <br> tag; if a<b then say &quot;less&quot;"},
      {"attachment part adds an empty piece",
       R"(,"parts":[)" + part("text/plain", "body") +
           R"(,{"filename":"a.pdf","headers":[],"body":{"attachmentId":"X","size":100}}])",
       " body"},
      // Markup too deep to parse leaves the joined parts as they are.
      {"unparseable HTML stays as joined",
       R"(,"parts":[)" + part("text/plain", "a") + "," + part("text/html", deepHtml) + "]",
       " a " + deepHtml},
      {"size zero body", R"(,"body":{"size":0,"data":")" + base64Url("hidden") + R"("})", " "},
      {"body not UTF-8", R"(,"body":{"size":2,"data":")" + base64Url("\xff\xfe") + R"("})", " "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(message("", c.payloadRest)).parse(kClock).text, c.expected);
  }
}

// The map goes from file name to attachment id, so a later part with the same name replaces an
// earlier one: r2 wins over r1. A part without a file name is stored as "file.txt", but an empty
// name is kept as it is. Parts nested inside another part are not searched, so inner.pdf is
// absent.
TEST(GoogleMailParser, Attachments) {
  const std::string attachment = R"({"headers":[],"body":{"attachmentId":")";
  const std::string json = message(
      "",
      R"(,"parts":[)" + part("text/plain", "x") + "," + attachment + R"(first"}},)" + attachment +
          R"(second"}},{"filename":"","headers":[],"body":{"attachmentId":"e"}},)"
          R"({"filename":"r.docx","headers":[],"body":{"attachmentId":"r1"}},)"
          R"({"filename":"r.docx","headers":[],"body":{"attachmentId":"r2"}},)"
          R"({"headers":[],"parts":[{"filename":"inner.pdf","headers":[],"body":{"attachmentId":"in"}}]}])");
  const auto map = decoded(json).attachments();
  const std::map<std::string, std::string> expected{
      {"file.txt", "second"}, {"", "e"}, {"r.docx", "r2"}};
  EXPECT_EQ(map, expected);
}

// A message needs just an id and a date, and the date must be a string even though it holds a
// number. Once a header is present it needs its value.
TEST(GoogleMailParser, StrictDecoding) {
  const struct {
    const char* name;
    std::string json;
    ParseErrorCode code;
  } kCases[] = {
      {"missing id", R"({"internalDate":"1"})", ParseErrorCode::jsonMissingKey},
      {"missing date", R"({"id":"m"})", ParseErrorCode::jsonMissingKey},
      {"number date", R"({"id":"m","internalDate":1500})", ParseErrorCode::jsonWrongType},
      {"header without value",
       R"({"id":"m","internalDate":"1","payload":{"headers":[{"name":"From"}]}})",
       ParseErrorCode::jsonMissingKey},
      {"fractional size",
       R"({"id":"m","internalDate":"1","payload":{"headers":[],"body":{"size":1.5}}})",
       ParseErrorCode::jsonWrongType},
      {"headers not a list", R"({"id":"m","internalDate":"1","payload":{"headers":{}}})",
       ParseErrorCode::jsonWrongType},
      {"not JSON", R"({"id":)", ParseErrorCode::jsonSyntax},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto mail = GoogleMailParser::decode(c.json);
    ASSERT_FALSE(mail.has_value());
    EXPECT_EQ(mail.error().code, c.code);
  }
  EXPECT_TRUE(GoogleMailParser::decode(R"({"id":"m","internalDate":"1","payload":{}})"))
      << "a payload without headers has none";
}

TEST(GoogleAttachmentParser, DecodedData) {
  auto a = GoogleAttachmentParser::decode(R"({"attachmentId":"A","size":6,"data":"aGVsbG8h"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->decodedData(), std::optional<std::string>("hello!"));
  EXPECT_EQ(a->attachmentId, std::optional<std::string>("A"));
  // All fields are optional here, so an empty object decodes without error and the lack of data
  // shows up later as nullopt.
  auto empty = GoogleAttachmentParser::decode("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->decodedData(), std::nullopt);
}

}  // namespace
}  // namespace quillfern
