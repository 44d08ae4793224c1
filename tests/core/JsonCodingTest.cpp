// The strict JSON helpers: what each field type refuses, and the failure it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/JsonCoding.h"

namespace quillfern {
namespace {

// Holds one field for each kind of value under test, including a list and an optional, so a case
// can break a single key. JsonCodec reaches it through fromJson and toJson.
struct Sample {
  std::int32_t count = 0;
  std::int64_t big = 0;
  std::uint64_t unsignedValue = 0;
  double when = 0;
  float score = 0;
  bool flag = false;
  std::string text;
  Uuid id;
  std::vector<std::int64_t> numbers;
  std::optional<std::string> note;

  static JsonResult<Sample> fromJson(const Json& json, const std::string& path) {
    Sample out;
    // The reads are not checked one by one. The reader remembers a failure and tests false from
    // then on, so a single check at the end is enough, and a half-filled record is never returned.
    JsonObjectReader r(json, path);
    r.read("count", out.count);
    r.read("big", out.big);
    r.read("unsignedValue", out.unsignedValue);
    r.read("when", out.when);
    r.read("score", out.score);
    r.read("flag", out.flag);
    r.read("text", out.text);
    r.read("id", out.id);
    r.read("numbers", out.numbers);
    r.read("note", out.note);
    if (!r) return std::unexpected(r.error());
    return out;
  }
  JsonResult<Json> toJson(const std::string& path = {}) const {
    // The writer gets the path so that an error inside a nested record can name its place.
    // finish() is called on an rvalue, so the writer is used up and no member can follow.
    JsonObjectWriter w(path);
    w.write("count", count);
    w.write("big", big);
    w.write("unsignedValue", unsignedValue);
    w.write("when", when);
    w.write("score", score);
    w.write("flag", flag);
    w.write("text", text);
    w.write("id", id);
    w.write("numbers", numbers);
    w.write("note", note);
    return std::move(w).finish();
  }
};

// The values sit where a narrower type would lose them: big lies below the 32-bit range and
// unsignedValue is 2^64 - 1. The fractions .25 and 0.5 are exact in binary, so they can be
// compared with ==. The id is in lower case and note is missing on purpose.
Json validSample() {
  return Json::parse(R"({"count": 3, "big": -9000000000, "unsignedValue": 18446744073709551615,
    "when": 1700000000.25, "score": 0.5, "flag": true, "text": "hi",
    "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "numbers": [1, 2]})");
}

TEST(JsonCoding, ReadsAValidObjectAndWritesItBack) {
  auto sample = JsonCodec<Sample>::read(validSample(), "");
  ASSERT_TRUE(sample.has_value()) << sample.error().message();
  EXPECT_EQ(sample->count, 3);
  EXPECT_EQ(sample->big, -9000000000);
  EXPECT_EQ(sample->unsignedValue, std::numeric_limits<std::uint64_t>::max());
  // The id was read in lower case but comes out in upper case, so the written text differs from
  // the input while the value is the same.
  EXPECT_EQ(sample->id.toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_FALSE(sample->note.has_value());

  auto written = sample->toJson();
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->contains("note"));  // absent is left out, never null
  EXPECT_EQ((*written)["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Reads the record's own output, which shows that the upper-case id and the missing note are
  // both accepted again.
  auto again = JsonCodec<Sample>::read(*written, "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->when, 1700000000.25);
  EXPECT_EQ(again->numbers, (std::vector<std::int64_t>{1, 2}));
}

// The error kind follows a fixed scheme. A wrong JSON kind is typeMismatch, a right kind whose
// value does not fit is dataCorrupted, null for a required member is valueNotFound, and a missing
// key is keyNotFound. For example, the text "3" for count is a mismatch, while 2147483648, one
// above the int32 maximum, is corrupted data.
TEST(JsonCoding, StrictReadFailures) {
  const struct {
    const char* name;
    const char* key;
    Json value;  // null marker below means "remove the key"
    // Needed because a null value is a case of its own: the last two text cases both carry
    // nullptr, and only this flag tells a null member from a missing one.
    bool remove;
    JsonErrorKind kind;
    const char* path;
  } kCases[] = {
      {"fraction for int32", "count", 1.5, false, JsonErrorKind::dataCorrupted, "count"},
      {"int32 overflow", "count", 2147483648LL, false, JsonErrorKind::dataCorrupted, "count"},
      {"int32 underflow", "count", -2147483649LL, false, JsonErrorKind::dataCorrupted, "count"},
      {"string for int32", "count", "3", false, JsonErrorKind::typeMismatch, "count"},
      {"bool for int32", "count", true, false, JsonErrorKind::typeMismatch, "count"},
      {"fraction for int64", "big", 2.25, false, JsonErrorKind::dataCorrupted, "big"},
      {"too large for int64", "big", 9223372036854775808ULL, false, JsonErrorKind::dataCorrupted,
       "big"},
      {"negative for unsigned", "unsignedValue", -1, false, JsonErrorKind::dataCorrupted,
       "unsignedValue"},
      {"string for double", "when", "1", false, JsonErrorKind::typeMismatch, "when"},
      {"out of float range", "score", 1e300, false, JsonErrorKind::dataCorrupted, "score"},
      {"number for bool", "flag", 1, false, JsonErrorKind::typeMismatch, "flag"},
      {"number for text", "text", 7, false, JsonErrorKind::typeMismatch, "text"},
      {"bad uuid", "id", "not-a-uuid", false, JsonErrorKind::dataCorrupted, "id"},
      {"uuid in braces", "id", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false,
       JsonErrorKind::dataCorrupted, "id"},
      {"null element", "numbers", Json::array({1, nullptr}), false, JsonErrorKind::typeMismatch,
       "numbers[1]"},
      {"fraction element", "numbers", Json::array({1, 2.5}), false, JsonErrorKind::dataCorrupted,
       "numbers[1]"},
      {"object for array", "numbers", Json::object(), false, JsonErrorKind::typeMismatch,
       "numbers"},
      {"required null", "text", nullptr, false, JsonErrorKind::valueNotFound, "text"},
      {"required missing", "text", nullptr, true, JsonErrorKind::keyNotFound, "text"},
      {"optional of wrong kind", "note", 5, false, JsonErrorKind::typeMismatch, "note"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh valid object each time, so the changed key is the only possible cause of
    // the failure.
    Json json = validSample();
    if (c.remove)
      json.erase(c.key);
    else
      json[c.key] = c.value;
    auto result = JsonCodec<Sample>::read(json, "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message();
    // The path names the element as well as the member: in [1, 2.5] the second element fails, and
    // indexes count from zero, giving numbers[1].
    EXPECT_EQ(result.error().path, c.path);
  }
}

// The parser stores 2.0 and 1e3 as floating-point numbers, but their values are whole, so integer
// fields take them as 2 and 1000. A real fraction such as 1.5 is still refused.
TEST(JsonCoding, WholeNumbersInFloatFormAreAcceptedForIntegers) {
  Json json = validSample();
  json["count"] = 2.0;
  json["big"] = 1e3;
  auto result = JsonCodec<Sample>::read(json, "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->count, 2);
  EXPECT_EQ(result->big, 1000);
}

// Each row spoils one of the two floating-point fields and leaves the other at zero, so the
// reported path must be that of the spoiled field.
TEST(JsonCoding, NonFiniteNumbersCannotBeWritten) {
  const struct {
    const char* name;
    double when;
    float score;
    const char* path;
  } kCases[] = {
      {"nan double", std::nan(""), 0, "when"},
      {"infinite double", std::numeric_limits<double>::infinity(), 0, "when"},
      {"nan float", 0, std::numeric_limits<float>::quiet_NaN(), "score"},
      {"negative infinite float", 0, -std::numeric_limits<float>::infinity(), "score"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The remaining members keep their defaults, which can all be written, so nothing else can
    // cause the error.
    Sample s;
    s.when = c.when;
    s.score = c.score;
    auto text = encodeJson(s);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, JsonErrorKind::invalidValue);
    EXPECT_EQ(text.error().path, c.path);
  }
}

TEST(JsonCoding, FloatsAreWrittenInTheirShortestForm) {
  Sample s;
  s.score = 0.1f;
  auto text = encodeJson(s);
  ASSERT_TRUE(text.has_value());
  // Widened to double, 0.1f would print as 0.10000000149011612. The comma in the searched text
  // matters, because "score":0.1 alone is also a prefix of that longer form. It relies on compact
  // output and on another member following score.
  EXPECT_NE(text->find("\"score\":0.1,"), std::string::npos) << *text;
  auto back = decodeJson<Sample>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->score, 0.1f);
}

// Covers empty text, an unclosed object, a trailing comma, and a complete object with something
// after it. The last one shows that the whole text must be a single JSON value.
TEST(JsonCoding, TextThatIsNotJsonIsASyntaxError) {
  for (const char* text : {"", "{", "[1,]", "{\"count\": 1} trailing"}) {
    SCOPED_TRACE(text);
    auto result = decodeJson<Sample>(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonErrorKind::syntax);
  }
  // This text is valid JSON, so it gets past the parser and fails later, as a value of the wrong
  // kind.
  auto notObject = decodeJson<Sample>("[1]");
  ASSERT_FALSE(notObject.has_value());
  EXPECT_EQ(notObject.error().kind, JsonErrorKind::typeMismatch);
}

TEST(JsonCoding, CaseObjectsNeedExactlyOneKnownCase) {
  constexpr std::string_view kNames[] = {"on", "off"};
  const struct {
    const char* name;
    const char* json;
    // Position of the case in kNames, so "off" gives 1. No value means that the read must fail.
    std::optional<std::size_t> index;
    const char* description;
  } kCases[] = {
      {"one case", R"({"off": {}})", 1, nullptr},
      {"unknown members ignored", R"({"on": {"x": 1}, "other": 2})", 0, nullptr},
      {"none", R"({})", std::nullopt, "Invalid number of keys found, expected one."},
      {"two", R"({"on": {}, "off": {}})", std::nullopt,
       "Invalid number of keys found, expected one."},
      {"case not holding an object", R"({"on": true})", std::nullopt, nullptr},
  };
  // Only names listed in kNames count towards the one expected case. An object with "on" and
  // "other" therefore has one case, while {} has none and "on" with "off" has two.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto found = readJsonCase(Json::parse(c.json), "state", "Switch", kNames);
    if (c.index) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->index, *c.index);
      continue;
    }
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, JsonErrorKind::typeMismatch);
    // The fixed text, type and path are checked only where the number of cases is wrong. A case
    // that holds something other than an object is checked by its error kind alone.
    if (c.description) {
      EXPECT_EQ(found.error().description, c.description);
      EXPECT_EQ(found.error().type, "Switch");
      EXPECT_EQ(found.error().path, "state");
    }
  }
}

TEST(JsonCoding, UuidParsingAcceptsEitherCaseOnly36Characters) {
  auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Both must have parsed before the next line dereferences them.
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  // Each text breaks one rule: no hyphens, 35 characters, 37 characters, a G that is no hex digit,
  // and an underscore in place of the last hyphen.
  for (const char* bad :
       {"E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Uuid::parse(bad).has_value());
  }
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  // Index 14 is the first character of the third group (8 digits, a hyphen, 4 digits, a hyphen).
  // It holds the UUID version, which is 4 for random ones.
  EXPECT_EQ(a.toString()[14], '4');
  EXPECT_EQ(Uuid::parse(a.toString()), a);
}

}  // namespace
}  // namespace quillfern
