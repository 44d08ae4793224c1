// The records that Slack's Web API replies are read into: the token exchange, one page of the
// conversation list, one page of a conversation's history, and Slack's error object. Keys are
// matched as Slack writes them (snake case); only the error object is read through snake-case
// conversion, which leaves "ok" and "error" as they are. A required field missing, or any field
// of the wrong JSON kind, fails the whole reply; keys a record does not name are ignored. Only
// what the connector reads is named, and only what it cannot do without is required: Slack's
// objects gain and lose fields between workspaces and over time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::slack {

struct SlackAuthUser {
  std::string id;
  std::string access_token;

  static JsonResult<SlackAuthUser> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackAuthUser&) const = default;
};

struct SlackAuthTeam {
  std::string name;

  static JsonResult<SlackAuthTeam> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackAuthTeam&) const = default;
};

// An app installed for a whole organisation gets "team": null and the organisation as
// "enterprise".
struct SlackTokenResponse {
  SlackAuthUser authed_user;
  std::optional<SlackAuthTeam> team;
  std::optional<SlackAuthTeam> enterprise;

  // The workspace's name, else the organisation's, else empty.
  std::string workspaceName() const;

  static JsonResult<SlackTokenResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackTokenResponse&) const = default;
};

// Paging, and Slack's warnings beside it: a page with warnings only is the last one.
struct SlackMetadataResponse {
  std::optional<std::string> next_cursor;  // empty or absent on the last page

  static JsonResult<SlackMetadataResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackMetadataResponse&) const = default;
};

// One conversation. A missing kind flag is false (a public channel); a conversation without
// "context_team_id" belongs to the workspace the token was given for.
struct SlackChannelResponse {
  std::string id;
  std::optional<std::string> name;  // direct messages have none
  std::optional<bool> is_im;
  std::optional<bool> is_mpim;
  std::optional<bool> is_group;
  std::optional<std::string> context_team_id;

  static JsonResult<SlackChannelResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackChannelResponse&) const = default;
};

struct SlackChannelsResponse {
  std::vector<SlackChannelResponse> channels;
  std::optional<SlackMetadataResponse> response_metadata;

  static JsonResult<SlackChannelsResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackChannelsResponse&) const = default;
};

struct SlackMessageResponse {
  std::optional<std::string> ts;  // seconds since 1970 with a six-digit fraction
  std::optional<std::string> text;

  static JsonResult<SlackMessageResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackMessageResponse&) const = default;
};

struct SlackHistoryResponse {
  std::vector<SlackMessageResponse> messages;  // newest first
  std::optional<SlackMetadataResponse> response_metadata;

  static JsonResult<SlackHistoryResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackHistoryResponse&) const = default;
};

// auth.test: who the token speaks for; its workspace's id.
struct SlackIdentityResponse {
  std::optional<std::string> team_id;

  static JsonResult<SlackIdentityResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackIdentityResponse&) const = default;
};

struct SlackErrorResponse {
  bool ok = false;
  std::optional<std::string> error;

  static JsonResult<SlackErrorResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const SlackErrorResponse&) const = default;
};

// The page's next cursor, or empty when it has no paging information.
std::string nextCursor(const std::optional<SlackMetadataResponse>& metadata);

template <class T>
JsonResult<T> decodeSlackReply(std::string_view body) {
  return decodeJson<T>(body);
}
inline JsonResult<SlackErrorResponse> decodeSlackError(std::string_view body) {
  return decodeSnakeCaseJson<SlackErrorResponse>(body);
}

}  // namespace quillfern::slack
