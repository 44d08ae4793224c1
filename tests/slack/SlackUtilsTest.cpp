/*
 * Pins down two layers of the Slack connector without any network. The first test covers the
 * mappings between numeric sources and Slack's own terms: the scopes to ask for, the conversation
 * types to list, and the source a conversation belongs to. The second feeds JSON texts to the
 * decoders, which give a record when the required keys have the right types and no value
 * otherwise. The tests share no state.
 */
#include <gtest/gtest.h>

#include "connectors/slack/SlackApiRecords.h"
#include "connectors/slack/SlackUtils.h"

namespace quillfern::slack {
namespace {

TEST(SlackUtilsTest, ScopesAndTypesFollowTheSources) {
  EXPECT_EQ(SlackUtils::userScopes({0, 2}),
            "groups:read,groups:history,im:read,im:history,mpim:read,mpim:history");
  EXPECT_EQ(SlackUtils::userScopes({}), "");
  // Source 7 is unknown, yet it still takes its place in the joined list as an empty entry, which
  // leaves the comma at the end.
  EXPECT_EQ(SlackUtils::userScopes({1, 7}), "channels:read,channels:history,");

  const struct {
    std::vector<std::int64_t> sources;
    const char* types;
  } kCases[] = {
      {{0}, "private_channel"},
      {{1}, "public_channel"},
      {{2}, "im,mpim"},
      {{1, 2}, "public_channel,im,mpim"},
      {{}, ""},
      {{9}, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(SlackUtils::conversationTypes(c.sources), c.types);

  // The first two flags outrank the third: (true, false, true) gives 2, not 0. With no flag set
  // the answer is source 1.
  EXPECT_EQ(SlackUtils::sourceOf(true, false, true), 2);
  EXPECT_EQ(SlackUtils::sourceOf(false, true, false), 2);
  EXPECT_EQ(SlackUtils::sourceOf(false, false, true), 0);
  EXPECT_EQ(SlackUtils::sourceOf(false, false, false), 1);
}

TEST(SlackRecordsTest, RepliesDecodeStrictlyWithTheirKeysAsWritten) {
  auto token = decodeSlackReply<SlackTokenResponse>(
      R"({"ok":true,"app_id":"A1","authed_user":{"id":"U061NFTT2","scope":"channels:read",
          "access_token":"xoxp-1","token_type":"user"},"team":{"id":"T1","name":"Acme"}})");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->authed_user, (SlackAuthUser{"U061NFTT2", "xoxp-1"}));
  EXPECT_EQ(token->team, (SlackAuthTeam{"Acme"}));
  // Slack's error object is no token.
  EXPECT_FALSE(decodeSlackReply<SlackTokenResponse>(R"({"ok":false,"error":"invalid_code"})"));

  // Strictness is about the known keys: the unknown key "extra" is passed over, the missing name
  // becomes an absent optional, and a missing "ok" does not refuse the list.
  auto list = decodeSlackReply<SlackChannelsResponse>(
      R"({"channels":[{"id":"D1","updated":1700000000123,"is_im":true,"context_team_id":"T1",
          "extra":[1]}],"response_metadata":{"next_cursor":""}})");
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->channels[0].name.has_value());
  EXPECT_EQ(list->channels[0].context_team_id, "T1");

  const struct {
    const char* name;
    const char* body;
  } kRefused[] = {
      {"no channels", R"({"ok":true})"},
      {"team as a number", R"({"channels":[{"id":"C1","context_team_id":1}]})"},
      {"cursor as a number", R"({"channels":[],"response_metadata":{"next_cursor":0}})"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeSlackReply<SlackChannelsResponse>(c.body).has_value());
  }

  auto history =
      decodeSlackReply<SlackHistoryResponse>(R"({"ok":true,"messages":[{},{"text":"x"}]})");
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->messages.size(), 2u);
  EXPECT_EQ(nextCursor(history->response_metadata), "");
  EXPECT_FALSE(decodeSlackReply<SlackHistoryResponse>(R"({"ok":false,"error":"missing_scope"})"));

  // The error decoder accepts a successful reply too and leaves the error absent; text that is not
  // JSON gives no value.
  auto error = decodeSlackError(R"({"ok":true})");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->ok);
  EXPECT_FALSE(error->error.has_value());
  EXPECT_EQ(decodeSlackError(R"({"ok":false,"error":"ratelimited"})")->error, "ratelimited");
  EXPECT_FALSE(decodeSlackError("<html>busy</html>").has_value());
}

}  // namespace
}  // namespace quillfern::slack
