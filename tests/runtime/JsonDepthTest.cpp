// Nesting depth of parsed text: the one parse of outside text refuses more than kMaxJsonDepth
// levels with a failure value, and the snake-case conversion takes values of any depth without
// recursing, so that a small reply of nested brackets cannot overflow the stack.
#include <gtest/gtest.h>

#include <string>

#include "runtime/JsonCoding.h"
#include "runtime/StrictJson.h"

namespace quillfern {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `levels` arrays, one inside the other, around 1.
std::string arrays(int levels) { return repeat("[", levels) + "1" + repeat("]", levels); }
// `levels` objects, each under the snake-case key "outer_key".
std::string objects(int levels) {
  return repeat(R"({"outer_key":)", levels) + "1" + repeat("}", levels);
}
// Objects and arrays by turns: an even number of levels.
std::string mixed(int levels) {
  return repeat(R"({"item_list":[)", levels / 2) + "1" + repeat("]}", levels / 2);
}

// The number of levels above the innermost scalar, following the first member or element,
// counted without recursion; every key met on the way must be `key`.
int depthOf(const Json& json, std::string_view key = "") {
  int depth = 0;
  const Json* at = &json;
  while (at->is_array() || at->is_object()) {
    if (at->empty()) return depth + 1;
    if (at->is_object()) {
      EXPECT_EQ(at->begin().key(), key);
      if (at->begin().key() != key) return -1;
    }
    at = &*at->begin();
    ++depth;
  }
  return depth;
}

TEST(JsonDepth, TheSharedParseRefusesWhatNestsTooDeep) {
  const struct {
    const char* name;
    std::string text;
    int depth;  // 0: refused as too deep
    const char* key = "";
  } kCases[] = {
      {"arrays at the limit", arrays(kMaxJsonDepth), kMaxJsonDepth},
      {"arrays one past the limit", arrays(kMaxJsonDepth + 1), 0},
      {"objects at the limit", objects(kMaxJsonDepth), kMaxJsonDepth, "outer_key"},
      {"objects one past the limit", objects(kMaxJsonDepth + 1), 0},
      {"mixed at the limit", mixed(kMaxJsonDepth), kMaxJsonDepth, "item_list"},
      {"mixed one past the limit", mixed(kMaxJsonDepth + 2), 0},
      {"25,000 arrays", arrays(25'000), 0},
      {"25,000 objects", objects(25'000), 0},
      {"25,000 mixed", mixed(25'000), 0},
      {"unclosed brackets", repeat("[", 25'000), 0},
      {"shallow but long", "[" + repeat("[1],", 10'000) + "[1]]", 2},
      // Brackets inside strings, escaped quotes among them, are text and do not nest.
      {"brackets inside a string", "[\"" + repeat("[{", 1'000) + "\"]", 1},
      {"escaped quotes inside a string", "[\"\\\"" + repeat("[", 1'000) + "\\\\\"]", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseJsonText(c.text);
    const auto object = strict_json::parseObject(c.text);
    if (c.depth == 0) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind, JsonErrorKind::tooDeep) << parsed.error().message();
      EXPECT_TRUE(jsonNestsDeeperThan(c.text, kMaxJsonDepth));
      EXPECT_FALSE(object);
      EXPECT_FALSE(decodeSnakeCaseJson<std::vector<std::int32_t>>(c.text));
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(depthOf(*parsed, c.key), c.depth);
    EXPECT_FALSE(jsonNestsDeeperThan(c.text, kMaxJsonDepth));
    // Through the conversion as a snake-case reply is read: same depth, converted keys.
    const std::string converted = *c.key ? fromSnakeCase(c.key) : std::string();
    EXPECT_EQ(depthOf(convertFromSnakeCase(*parsed), converted), c.depth);
  }
}

TEST(JsonDepth, TheSnakeCaseConversionTakesAnyDepth) {
  // Values that did not come through the shared parse: nlohmann-json parses them with a stack
  // of its own, and built in code they may be deeper still.
  Json built = Json::object();
  Json* at = &built;
  for (int i = 0; i < 100'000; ++i) {
    at = &((*at)["outer_key"] = Json::object());
  }
  (*at)["leaf_value"] = "x";
  const struct {
    const char* name;
    Json value;
    int depth;
    const char* key;
  } kCases[] = {
      {"25,000 arrays", Json::parse(arrays(25'000)), 25'000, ""},
      {"25,000 objects", Json::parse(objects(25'000)), 25'000, "outerKey"},
      {"25,000 mixed", Json::parse(mixed(25'000)), 25'000, "itemList"},
      // Moved, never copied: copying a value recurses once per level.
      {"100,000 objects built in code", std::move(built), 100'001, "outerKey"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Json converted = convertFromSnakeCase(c.value);
    if (std::string_view(c.name).starts_with("100,000")) {
      // The innermost object holds the leaf under its own converted key.
      const Json* inner = &converted;
      for (int i = 0; i < 100'000; ++i) inner = &inner->at("outerKey");
      EXPECT_EQ(inner->at("leafValue"), "x");
      continue;
    }
    EXPECT_EQ(depthOf(converted, c.key), c.depth);
  }
}

TEST(JsonDepth, TheConversionKeepsWhatTheRecursiveOneGave) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } kCases[] = {
      {"nested keys", R"({"outer_key":[{"inner_key":1}],"plain":{"x_y":null}})",
       R"({"outerKey":[{"innerKey":1}],"plain":{"xY":null}})"},
      {"scalars and empties", R"([1,"a_b",true,null,{},[],2.5])", R"([1,"a_b",true,null,{},[],2.5])"},
      // "aB" sorts before "a_b": the later key's value is kept.
      {"two keys, one name", R"({"aB":2,"a_b":1})", R"({"aB":1})"},
      {"order of elements", R"([{"a_b":1},{"c_d":2},[3,{"e_f":4}]])",
       R"([{"aB":1},{"cD":2},[3,{"eF":4}]])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convertFromSnakeCase(Json::parse(c.text)), Json::parse(c.expected));
  }
}

}  // namespace
}  // namespace quillfern
