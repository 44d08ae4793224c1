// Decoding of Box's answers: snake-case keys, strict kinds, all or nothing.
#include <gtest/gtest.h>

#include "connectors/box/BoxApiRecords.h"

namespace quillfern::box {
namespace {

// Hands literal JSON bodies to `decodeBoxReply` and checks the `has_value()` of what comes back.
// The first test asks only whether a body decodes, over a table that mixes three record types; the
// second looks at which values land in which fields. Neither needs a server or a provider.
TEST(BoxRecordsTest, DecodingTable) {
  struct Case {
    std::string name;
    std::string body;
    // Hides the record type behind one signature, so rows for pages, tokens and errors can share
    // the table.
    std::function<bool(std::string_view)> decodes;
    bool expected;
  };
  const auto page = [](std::string_view b) {
    return decodeBoxReply<BoxItemResponses>(b).has_value();
  };
  const auto token = [](std::string_view b) {
    return decodeBoxReply<BoxTokenResponse>(b).has_value();
  };
  const auto error = [](std::string_view b) {
    return decodeBoxReply<BoxErrorResponse>(b).has_value();
  };
  // Decoding is not the same as success: `{"error":"invalid_grant"}` decodes as a token record
  // although it holds no token, so callers must still look at the fields.
  const std::vector<Case> cases{
      {"token without refresh token", R"({"access_token":"a","expires_in":3600})", token, true},
      {"refused grant", R"({"error":"invalid_grant"})", token, true},
      {"token with a numeric access token", R"({"access_token":5})", token, false},
      {"page without entries", R"({"total_count":0})", page, true},
      {"size as text", R"({"entries":[{"id":"1","name":"a","size":"10"}]})", page, false},
      {"item without name", R"({"entries":[{"id":"1","type":"file"}]})", page, true},
      {"item without id", R"({"entries":[{"type":"file","name":"a"}]})", page, false},
      {"web link", R"({"entries":[{"id":"1","name":"l","type":"web_link"}]})", page, true},
      {"not JSON", "<html></html>", page, false},
      {"error envelope", R"({"error":{"code":401,"status":"x"}})", error, true},
      {"error code as text", R"({"error":{"code":"401","status":"x"}})", error, false},
      {"no error member", R"({"type":"error","status":401,"code":"unauthorized"})", error, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decodes(c.body), c.expected) << c.name;
}

TEST(BoxRecordsTest, FieldsComeFromSnakeAndCamelCaseKeys) {
  const auto page = decodeBoxReply<BoxItemResponses>(
      R"({"total_count":2,"entries":[
          {"id":"1","name":"a.txt","type":"file","size":7,"item_status":"active",
           "modified_at":"2012-12-12T10:53:43-08:00","file_version":{"id":"v","sha1":"abc"},
           "shared_link":null},
          {"id":"2","name":"b.txt","type":"file","itemStatus":"active"}]})");
  // Must stop the test here, since the lines below dereference `page`.
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->totalCount, 2);
  // Guards the indexing of entries 0 and 1.
  ASSERT_EQ(page->entries->size(), 2u);
  const auto& first = (*page->entries)[0];
  EXPECT_EQ(first.size, 7);
  EXPECT_EQ(first.itemStatus, "active");
  EXPECT_EQ(first.modifiedAt, "2012-12-12T10:53:43-08:00");
  // The revision is the file version's `sha1` ("abc"), not its `id` ("v"). The second entry has no
  // `file_version` and gets "0".
  EXPECT_EQ(first.revision(), "abc");
  EXPECT_EQ((*page->entries)[1].itemStatus, "active");
  EXPECT_EQ((*page->entries)[1].revision(), "0");

  const auto token = decodeBoxReply<BoxTokenResponse>(
      R"({"access_token":"a","refresh_token":"r","restricted_to":[],"token_type":"bearer"})");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->accessToken, "a");
  EXPECT_EQ(token->refreshToken, "r");
  const auto error = decodeBoxReply<BoxErrorResponse>(R"({"error":{"code":503,"status":"x"}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->error.code, 503);
}

}  // namespace
}  // namespace quillfern::box
