// Reply bodies in the shapes Slack documents for the methods the connector calls: fields left
// out (a conversation without "updated" or "context_team_id"), objects and lists the records do
// not name, messages of other subtypes, and Slack's error objects. Every conversation and
// message a body lists must come out as one entry.
#include <gtest/gtest.h>

#include "connectors/slack/SlackApiRecords.h"
#include "tests/fixtures/ReplyBodyTable.h"

namespace quillfern::slack {
namespace {

using quillfern::test::entryCount;

std::optional<std::size_t> slackChannels(std::string_view body) {
  return entryCount(decodeSlackReply<SlackChannelsResponse>(body),
                    &SlackChannelsResponse::channels);
}
std::optional<std::size_t> slackMessages(std::string_view body) {
  return entryCount(decodeSlackReply<SlackHistoryResponse>(body), &SlackHistoryResponse::messages);
}
template <class Record>
std::optional<std::size_t> slackOne(std::string_view body) {
  return quillfern::test::oneIfDecoded(decodeSlackReply<Record>(body));
}

TEST(SlackReplyBodiesTest, EveryListedEntryDecodes) {
  quillfern::test::expectReplyBodies({
      {"user token exchange", slackOne<SlackTokenResponse>,
       R"({"ok":true,"app_id":"A0KRD7HC3","authed_user":{"id":"U1234","scope":"channels:history",
           "access_token":"xoxp-1234","token_type":"user"},"team":{"id":"T9TK3CUKW",
           "name":"Softball Team"},"enterprise":null,"is_enterprise_install":false})",
       1},
      {"organisation-wide install: no workspace", slackOne<SlackTokenResponse>,
       R"({"ok":true,"app_id":"A0UQLM2KP","authed_user":{"id":"W0AB12CD","access_token":"xoxp-5678",
           "token_type":"user","scope":"channels:history"},"team":null,
           "enterprise":{"id":"E0AB12CDE","name":"Starship"},"is_enterprise_install":true})",
       1},
      {"conversations as documented", slackChannels,
       R"({"ok":true,"channels":[
           {"id":"C012AB3CD","name":"general","is_channel":true,"is_group":false,"is_im":false,
            "is_mpim":false,"is_private":false,"created":1449252889,"is_archived":false,
            "is_general":true,"unlinked":0,"name_normalized":"general","is_shared":false,
            "is_org_shared":false,"is_pending_ext_shared":false,"pending_shared":[],
            "parent_conversation":null,"creator":"U012A3CDE","is_ext_shared":false,
            "shared_team_ids":["T012AB3C4"],"pending_connected_team_ids":[],"is_member":true,
            "topic":{"value":"Company-wide announcements","creator":"","last_set":0},
            "purpose":{"value":"This channel is for team-wide communication","creator":"",
                       "last_set":0},"previous_names":[],"num_members":4},
           {"id":"G0AKFJBEU","name":"mpdm-ann--bob-1","is_group":true,"is_mpim":true,
            "is_private":true,"created":1493657761},
           {"id":"D0C0F7S8Y","created":1498500348,"is_im":true,"is_org_shared":false,
            "user":"U0BS9U4SV","is_user_deleted":false,"priority":0}],
           "response_metadata":{"next_cursor":"dGVhbTpDMDYxRkE1UEI="}})",
       3},
      {"a last page with warnings only", slackChannels,
       R"({"ok":true,"channels":[],"warning":"superfluous_charset",
           "response_metadata":{"warnings":["superfluous_charset"]}})",
       0},
      {"history with other subtypes", slackMessages,
       R"({"ok":true,"messages":[
           {"type":"message","user":"U012AB3CDE","text":"Quarterly numbers are in",
            "ts":"1512085950.000216","team":"T012AB3C4","blocks":[]},
           {"type":"message","subtype":"bot_message","bot_id":"B0AUB9Y4N","username":"deploy",
            "text":"Build 42 passed","ts":"1512085940.000215","attachments":[{"fallback":"x"}]},
           {"type":"message","subtype":"channel_join","user":"U061F7AUR",
            "text":"<@U061F7AUR> has joined the channel","ts":"1512085930.000214"},
           {"type":"message","user":"U061F7AUR","text":"","ts":"1512085920.000213",
            "files":[{"id":"F0123","name":"plan.pdf"}],"upload":true},
           {"type":"message","subtype":"tombstone","hidden":true,"ts":"1512085910.000212"}],
           "has_more":true,"pin_count":0,"channel_actions_ts":null,"channel_actions_count":0,
           "response_metadata":{"next_cursor":"bmV4dF90czoxNTEyMDg1ODYxMDAwNTQz"}})",
       5},
      {"workspace identity", slackOne<SlackIdentityResponse>,
       R"({"ok":true,"url":"https://subarachnoid.slack.com/","team":"Subarachnoid Workspace",
           "user":"grace","team_id":"T12345678","user_id":"W12345678"})",
       1},
      // Where the records stay strict.
      {"an error object is no page", slackChannels, R"({"ok":false,"error":"invalid_auth"})",
       std::nullopt},
      {"a conversation without its id", slackChannels, R"({"ok":true,"channels":[{"name":"x"}]})",
       std::nullopt},
      {"a kind flag as text", slackChannels, R"({"ok":true,"channels":[{"id":"C1","is_im":"no"}]})",
       std::nullopt},
      {"a message time as a number", slackMessages, R"({"ok":true,"messages":[{"ts":1512085950}]})",
       std::nullopt},
  });

  auto orgWide = decodeSlackReply<SlackTokenResponse>(
      R"({"authed_user":{"id":"W0AB12CD","access_token":"xoxp-5678"},"team":null,
          "enterprise":{"id":"E0AB12CDE","name":"Starship"}})");
  ASSERT_TRUE(orgWide);
  EXPECT_EQ(orgWide->workspaceName(), "Starship") << "the organisation names the account";

  auto list = decodeSlackReply<SlackChannelsResponse>(
      R"({"ok":true,"channels":[{"id":"C012AB3CD","name":"general"}],
          "response_metadata":{"warnings":["superfluous_charset"]}})");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->channels[0].context_team_id) << "the token's workspace stands in";
  EXPECT_EQ(nextCursor(list->response_metadata), "") << "warnings only: the last page";
}

TEST(SlackReplyBodiesTest, ErrorObjectsNameTheirCode) {
  const struct {
    const char* body;
    std::optional<std::string> code;  // absent: not Slack's error object
  } kErrors[] = {
      {R"({"ok":false,"error":"invalid_auth"})", "invalid_auth"},
      {R"({"ok":false,"error":"missing_scope","needed":"channels:history","provided":"identify"})",
       "missing_scope"},
      {R"({"ok":false,"error":"ratelimited"})", "ratelimited"},
      {R"({"ok":false,"error":"invalid_arguments","response_metadata":{"messages":["[ERROR] missing required field: channel"]}})",
       "invalid_arguments"},
      {R"({"ok":false,"error":"channel_not_found","warning":"superfluous_charset"})",
       "channel_not_found"},
      {"<html><body>503 Service Unavailable</body></html>", std::nullopt},
  };
  for (const auto& e : kErrors) {
    SCOPED_TRACE(e.body);
    auto error = decodeSlackError(e.body);
    EXPECT_EQ(error ? error->error : std::nullopt, e.code);
  }
}

}  // namespace
}  // namespace quillfern::slack
