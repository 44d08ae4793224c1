// Query, result and conversation records: equality rules and the stored JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "core/Conversation.h"
#include "core/QueryStatus.h"
#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "core/SummaryResult.h"

namespace quillfern {
namespace {

// Each call draws a new random id, so two results with the same link still differ in id. The
// values 1700000000.5 and 0.75 are exact in binary, so round trips can be checked with ==.
SearchResult result(std::string deeplink, std::string title = "Budget") {
  return SearchResult{Uuid::random(),
                      std::move(title),
                      SearchResultDisplayIcon::custom("box_logo"),
                      "Box · Ann",
                      "the excerpt",
                      std::move(deeplink),
                      1700000000.5,
                      false,
                      11,
                      0.75f};
}

// The first query has all its optional members set and the second has none of them. The second
// query's single result also lacks icon and score, and isRealtime is left unset, so one sample
// exercises both presence and absence at each level.
Conversation sampleConversation() {
  SingleQuery first{Uuid::random(),
                    "find the budget",
                    QueryStatus::ready,
                    "done",
                    {result("https://a"), result("https://b")},
                    SummaryResult{Uuid::random(), "The budget is…", {"https://a"}},
                    std::vector<SearchResult>{result("https://c")}};
  SearchResult plain = result("file:///home/ann/notes.txt");
  plain.displayIcon.reset();
  plain.matchQuality.reset();
  plain.isCalendarEntry = true;
  SingleQuery second{Uuid::random(), "and the calendar?", std::nullopt, std::nullopt,
                     {plain},        std::nullopt,        std::nullopt};
  return Conversation{Uuid::random(), 1700000000, 1700000100.125, {first, second}, std::nullopt};
}

// The two results differ in id, title, excerpt and score and share only the link. Equal objects
// must also hash alike, or unordered containers would keep both.
TEST(SearchResult, EqualityAndHashFollowTheDeeplinkAlone) {
  SearchResult a = result("https://x/1", "One");
  SearchResult b = result("https://x/1", "Other");
  b.excerpt = "different";
  b.matchQuality = 0.1f;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SearchResult>{}(a), std::hash<SearchResult>{}(b));
  EXPECT_NE(result("https://x/1", "Same"), result("https://x/2", "Same"));

  // Canonically equivalent links are the same link, and hash alike.
  SearchResult composed = result("https://x/caf\xC3\xA9");
  // The first link holds é as the single code point U+00E9, bytes C3 A9. This one holds a plain e
  // followed by the combining accent U+0301, bytes CC 81. A comparison of bytes would call them
  // different.
  SearchResult decomposed = result("https://x/cafe\xCC\x81");
  EXPECT_EQ(composed, decomposed);
  std::unordered_set<SearchResult> set{composed, decomposed};
  // A single element remains only if hash and equality both treat the two spellings as one. If
  // just the equality did, they could land in different buckets and both stay.
  EXPECT_EQ(set.size(), 1u);
}

// These raw values start at 0, so the probes just outside the range are -1 and 2.
TEST(SearchResult, TypeFromRawValue) {
  EXPECT_EQ(searchResultTypeFromRaw(0), SearchResultType::General);
  EXPECT_EQ(searchResultTypeFromRaw(1), SearchResultType::Calendar);
  EXPECT_EQ(searchResultTypeFromRaw(2), std::nullopt);
  EXPECT_EQ(searchResultTypeFromRaw(-1), std::nullopt);
}

// One object covers both kinds of absence: displayIcon is null and matchQuality is missing. The
// unknown member extra is ignored.
TEST(SearchResult, OptionalMembersMayBeMissingOrNullButRequiredOnesMayNot) {
  Json json = Json::parse(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "title": "t",
    "header": "h", "excerpt": "e", "deeplink": "d", "modified": 5, "isCalendarEntry": false,
    "table_id": 2, "displayIcon": null, "extra": [1]})");
  auto read = SearchResult::fromJson(json, "");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_FALSE(read->displayIcon.has_value());
  EXPECT_FALSE(read->matchQuality.has_value());
  EXPECT_EQ(read->modified, 5.0);  // a whole number is fine for a float field

  // Everything else stays as in the read that just succeeded, so the failure is due to the missing
  // link alone.
  json.erase("deeplink");
  auto missing = SearchResult::fromJson(json, "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, JsonErrorKind::keyNotFound);
}

// An icon is an object with one case name, whose payload sits under the key "_0". Extra members
// beside the payload are ignored, but a missing payload, one that is not text, or two cases at
// once fail the read.
TEST(SearchResult, DisplayIconCoding) {
  const struct {
    const char* name;
    const char* json;
    std::optional<SearchResultDisplayIcon> icon;
  } kCases[] = {
      {"system", R"({"system": {"_0": "calendar"}})", SearchResultDisplayIcon::system("calendar")},
      {"custom with extra inner member", R"({"custom": {"_0": "box_logo", "more": 1}})",
       SearchResultDisplayIcon::custom("box_logo")},
      {"no payload", R"({"system": {}})", std::nullopt},
      {"payload of wrong kind", R"({"custom": {"_0": 4}})", std::nullopt},
      {"two cases", R"({"system": {"_0": "a"}, "custom": {"_0": "b"}})", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto icon = SearchResultDisplayIcon::fromJson(Json::parse(c.json), "");
    EXPECT_EQ(icon.has_value(), c.icon.has_value());
    if (icon && c.icon) {
      EXPECT_EQ(*icon, *c.icon);
    }
  }
  auto written = SearchResultDisplayIcon::system("calendar").toJson();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, Json::parse(R"({"system": {"_0": "calendar"}})"));
  // The name is the same, so the case alone must make the two icons differ.
  EXPECT_NE(SearchResultDisplayIcon::system("x"), SearchResultDisplayIcon::custom("x"));
}

TEST(QueryStatus, CaseObjectCoding) {
  const struct {
    const char* name;
    const char* json;
    std::optional<QueryStatus> status;
    // Set where the object holds no known case or more than one, because only those failures are
    // expected to carry the fixed key-count text. The other bad inputs merely have to fail.
    bool keyCountError;
  } kCases[] = {
      {"ready", R"({"ready": {}})", QueryStatus::ready, false},
      {"loading beside an unknown member", R"({"loading": {}, "other": {}})", QueryStatus::loading,
       false},
      {"summaryStreaming", R"({"summaryStreaming": {}})", QueryStatus::summaryStreaming, false},
      {"empty object", R"({})", std::nullopt, true},
      {"two cases", R"({"ready": {}, "loading": {}})", std::nullopt, true},
      {"case holding true", R"({"ready": true})", std::nullopt, false},
      {"a bare string", R"("ready")", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto status = JsonCodec<QueryStatus>::read(Json::parse(c.json), "status");
    EXPECT_EQ(status.has_value(), c.status.has_value());
    if (status) {
      EXPECT_EQ(*status, *c.status);
    }
    if (c.keyCountError) {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().description, "Invalid number of keys found, expected one.");
      EXPECT_EQ(status.error().type, "QueryStatus");
    }
  }
  // Walks the raw values 0 to 7 and sends each through write and read. A status numbered 8 or
  // higher is not reached unless the bound is raised.
  for (int i = 0; i < 8; ++i) {
    auto s = static_cast<QueryStatus>(i);
    auto back = JsonCodec<QueryStatus>::read(*JsonCodec<QueryStatus>::write(s, ""), "");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(*JsonCodec<QueryStatus>::write(QueryStatus::ready, ""),
            Json::parse(R"({"ready": {}})"));
}

TEST(SingleQuery, AbsentMembersAreLeftOut) {
  SingleQuery q{Uuid::random(), "q", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt};
  auto json = q.toJson();
  ASSERT_TRUE(json.has_value());
  // The three keys are id, query and searchResults. The exact count shows that none of the four
  // unset optionals was written as null, while the empty result list still appears as an array.
  EXPECT_EQ(json->size(), 3u);
  EXPECT_TRUE(json->contains("id") && json->contains("query"));
  EXPECT_EQ((*json)["searchResults"], Json::array());
}

TEST(SingleQuery, EqualityTakesEveryFieldInOrder) {
  SingleQuery base = sampleConversation().queries[0];
  SingleQuery same = base;
  // Query equality compares its results with their own operator, which looks at the link only.
  // Changing an excerpt or dropping an icon therefore leaves the queries equal.
  same.searchResults[0].excerpt = "changed excerpt";
  same.searchResults[0].displayIcon.reset();
  EXPECT_EQ(base, same);

  SingleQuery reordered = base;
  std::swap(reordered.searchResults[0], reordered.searchResults[1]);
  EXPECT_NE(base, reordered);

  SingleQuery otherAnswer = base;
  // The text and references stay the same, so it is the summary's id that makes the queries
  // differ.
  otherAnswer.summary->id = Uuid::random();
  EXPECT_NE(base, otherAnswer);

  SingleQuery noMessage = base;
  noMessage.statusMessage.reset();
  EXPECT_NE(base, noMessage);

  SingleQuery noContext = base;
  noContext.expandedContext.reset();
  EXPECT_NE(base, noContext);
}

TEST(Conversation, RoundTripKeepsEveryFieldAndAbsence) {
  Conversation c = sampleConversation();
  auto text = encodeJson(c);
  ASSERT_TRUE(text.has_value());
  auto back = decodeJson<Conversation>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->id, c.id);
  EXPECT_EQ(back->ctime, c.ctime);
  EXPECT_EQ(back->mtime, c.mtime);
  EXPECT_FALSE(back->isRealtime.has_value());  // absent stays absent, not false
  // Fatal on purpose, because the loop below indexes both queries.
  ASSERT_EQ(back->queries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back->queries[i], c.queries[i]);
    const auto& got = back->queries[i].searchResults;
    const auto& want = c.queries[i].searchResults;
    // Result equality would pass on the link alone, so each member is compared here to show that
    // nothing was lost in the stored form.
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].id, want[k].id);
      EXPECT_EQ(got[k].title, want[k].title);
      EXPECT_EQ(got[k].displayIcon, want[k].displayIcon);
      EXPECT_EQ(got[k].header, want[k].header);
      EXPECT_EQ(got[k].excerpt, want[k].excerpt);
      EXPECT_EQ(got[k].modified, want[k].modified);
      EXPECT_EQ(got[k].isCalendarEntry, want[k].isCalendarEntry);
      EXPECT_EQ(got[k].table_id, want[k].table_id);
      EXPECT_EQ(got[k].matchQuality, want[k].matchQuality);
    }
  }
  EXPECT_EQ(back->queries[0].summary->references, c.queries[0].summary->references);

  Json json = Json::parse(*text);
  EXPECT_FALSE(json.contains("isRealtime"));
  // The parsed text is inspected as well, since a decoded record cannot tell a key that was left
  // out from one written as null.
  EXPECT_EQ(json["queries"][0]["status"], Json::parse(R"({"ready": {}})"));
  EXPECT_FALSE(json["queries"][1].contains("status"));
  EXPECT_FALSE(json["queries"][1]["searchResults"][0].contains("displayIcon"));
  EXPECT_EQ(json["queries"][0]["searchResults"][0]["table_id"], 11);
  EXPECT_EQ(json["id"], c.id.toString());  // upper case

  // An explicit false must come back as false and not turn into an absent flag.
  c.isRealtime = false;
  auto withFlag = decodeJson<Conversation>(*encodeJson(c));
  ASSERT_TRUE(withFlag.has_value());
  EXPECT_EQ(withFlag->isRealtime, false);
}

TEST(Conversation, LowerCaseIdentifiersReadBackEqual) {
  Conversation c = sampleConversation();
  Json json = Json::parse(*encodeJson(c));
  // Ids are written as upper-case hex, so only A to F need changing, while digits and hyphens
  // stay. The JSON node is taken by reference, so the change lands in the document itself.
  auto lower = [](Json& id) {
    std::string text = id.get<std::string>();
    for (char& ch : text)
      if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    id = text;
  };
  // Changes one id at each level, namely the conversation, a query and a result, so all three
  // readers have to accept lower case.
  lower(json["id"]);
  lower(json["queries"][0]["id"]);
  lower(json["queries"][0]["searchResults"][1]["id"]);
  auto back = JsonCodec<Conversation>::read(json, "");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->id, c.id);
  EXPECT_EQ(back->queries[0].id, c.queries[0].id);
  EXPECT_EQ(back->queries[0].searchResults[1].id, c.queries[0].searchResults[1].id);
}

TEST(Conversation, ANonFiniteScoreAnywhereFailsTheWholeWrite) {
  Conversation c = sampleConversation();
  // This result had no score in the sample. The bad value sits two lists deep, in the second
  // query's first result, and still makes the whole encoding fail with no partial text returned.
  c.queries[1].searchResults[0].matchQuality = std::nanf("");
  auto text = encodeJson(c);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, JsonErrorKind::invalidValue);
  // Each level adds its own part to the path, with indexes counted from zero, so queries[1] is the
  // second query.
  EXPECT_EQ(text.error().path, "queries[1].searchResults[0].matchQuality");
}

TEST(Conversation, AFailureDeepInsideFailsTheWholeRead) {
  Json json = Json::parse(*encodeJson(sampleConversation()));
  // A fraction cannot go into the integer table_id. The error comes back through the result, query
  // and conversation readers with its full path, and no conversation with a gap is returned.
  json["queries"][0]["searchResults"][1]["table_id"] = 2.5;
  auto read = JsonCodec<Conversation>::read(json, "");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().path, "queries[0].searchResults[1].table_id");
}

// The members are compared one by one, and 12.5 is exact in binary, so the time can be checked
// with ==.
TEST(ConversationHistory, RoundTrip) {
  ConversationHistory h{Uuid::random(), 12.5, "last question"};
  auto back = decodeJson<ConversationHistory>(*encodeJson(h));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, h.id);
  EXPECT_EQ(back->mtime, 12.5);
  EXPECT_EQ(back->lastQuery, "last question");
}

TEST(SummaryResult, EqualityComparesAllFields) {
  SummaryResult a{Uuid::random(), "text", {"r1", "r2"}};
  // The copy keeps the random id, so each later inequality comes from the one member changed.
  // Copying a again before the second change undoes the first.
  SummaryResult b = a;
  EXPECT_EQ(a, b);
  b.references.pop_back();
  EXPECT_NE(a, b);
  b = a;
  b.text = "other";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quillfern
