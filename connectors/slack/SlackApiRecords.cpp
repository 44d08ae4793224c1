/*
 * Fills the Slack records from parsed JSON, one key at a time, each block serving one record type.
 * Records nest, so a token reply or a page of channels is read through the blocks of its parts.
 * The read calls look the same for required and optional keys; the field's type in the header
 * makes the difference.
 */
#include "connectors/slack/SlackApiRecords.h"

namespace quillfern::slack {

QUILLFERN_JSON_RECORD(SlackAuthUser)
r.read("id", out.id);
r.read("access_token", out.access_token);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackAuthTeam)
r.read("name", out.name);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackTokenResponse)
r.read("authed_user", out.authed_user);
r.read("team", out.team);
r.read("enterprise", out.enterprise);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackMetadataResponse)
r.read("next_cursor", out.next_cursor);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackChannelResponse)
r.read("id", out.id);
r.read("name", out.name);
r.read("is_im", out.is_im);
r.read("is_mpim", out.is_mpim);
r.read("is_group", out.is_group);
r.read("context_team_id", out.context_team_id);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackChannelsResponse)
r.read("channels", out.channels);
r.read("response_metadata", out.response_metadata);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackMessageResponse)
r.read("ts", out.ts);
r.read("text", out.text);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackHistoryResponse)
r.read("messages", out.messages);
r.read("response_metadata", out.response_metadata);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackIdentityResponse)
r.read("team_id", out.team_id);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(SlackErrorResponse)
r.read("ok", out.ok);
r.read("error", out.error);
QUILLFERN_JSON_RECORD_END

std::string SlackTokenResponse::workspaceName() const {
  // A team that is present wins even when its name is empty; the organisation is asked only when
  // there is no team.
  if (team) return team->name;
  return enterprise ? enterprise->name : std::string();
}

std::string nextCursor(const std::optional<SlackMetadataResponse>& metadata) {
  // Missing metadata, a missing cursor and an empty one all give the empty string, so a caller
  // needs one test for the last page.
  return metadata ? metadata->next_cursor.value_or("") : std::string();
}

}  // namespace quillfern::slack
