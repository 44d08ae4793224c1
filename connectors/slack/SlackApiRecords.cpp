#include "connectors/slack/SlackApiRecords.h"

namespace quillfern::slack {

#define QUILLFERN_BEGIN(Record)                                                    \
  JsonResult<Record> Record::fromJson(const Json& json, const std::string& path) { \
    Record out;                                                                    \
    JsonObjectReader r(json, path);
#define QUILLFERN_END                        \
  if (!r) return std::unexpected(r.error()); \
  return out;                                \
  }

QUILLFERN_BEGIN(SlackAuthUser)
r.read("id", out.id);
r.read("scope", out.scope);
r.read("access_token", out.access_token);
r.read("token_type", out.token_type);
QUILLFERN_END

QUILLFERN_BEGIN(SlackAuthTeam)
r.read("id", out.id);
r.read("name", out.name);
QUILLFERN_END

QUILLFERN_BEGIN(SlackTokenResponse)
r.read("authed_user", out.authed_user);
r.read("team", out.team);
QUILLFERN_END

QUILLFERN_BEGIN(SlackMetadataResponse)
r.read("next_cursor", out.next_cursor);
QUILLFERN_END

QUILLFERN_BEGIN(SlackChannelResponse)
r.read("id", out.id);
r.read("name", out.name);
r.read("updated", out.updated);
r.read("is_im", out.is_im);
r.read("is_mpim", out.is_mpim);
r.read("is_group", out.is_group);
r.read("is_channel", out.is_channel);
r.read("context_team_id", out.context_team_id);
QUILLFERN_END

QUILLFERN_BEGIN(SlackChannelsResponse)
r.read("channels", out.channels);
r.read("response_metadata", out.response_metadata);
QUILLFERN_END

QUILLFERN_BEGIN(SlackMessageResponse)
r.read("ts", out.ts);
r.read("user", out.user);
r.read("text", out.text);
QUILLFERN_END

QUILLFERN_BEGIN(SlackHistoryResponse)
r.read("ok", out.ok);
r.read("messages", out.messages);
r.read("response_metadata", out.response_metadata);
QUILLFERN_END

QUILLFERN_BEGIN(SlackErrorResponse)
r.read("ok", out.ok);
r.read("error", out.error);
QUILLFERN_END

#undef QUILLFERN_BEGIN
#undef QUILLFERN_END

std::string nextCursor(const std::optional<SlackMetadataResponse>& metadata) {
  return metadata ? metadata->next_cursor : std::string();
}

}  // namespace quillfern::slack
