// The records of Graph's replies about teams, channels and channel messages, decoded as the
// Microsoft records are (MicrosoftGraphRecords.h: strict, snake-case keys converted, times as
// text). A reply that does not decode is classified by its HTTP status (`classifyGraphError`).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/microsoft/MicrosoftGraphRecords.h"

namespace quillfern::microsoft {

#define QUILLFERN_TEAMS_RECORD(Record)                                           \
  static JsonResult<Record> fromJson(const Json& json, const std::string& path); \
  bool operator==(const Record&) const = default

// Only the ids of teams and channels are read: names, descriptions and creation times (null
// for shared channels) are Graph's to leave out.
struct TeamsListResponse {
  std::string id;
  QUILLFERN_TEAMS_RECORD(TeamsListResponse);
};

// The teams the user has joined: one reply is all there is (no next page).
struct TeamsListResponses {
  std::optional<std::vector<TeamsListResponse>> value;
  QUILLFERN_TEAMS_RECORD(TeamsListResponses);
};

struct TeamsChannelResponse {
  std::string id;
  QUILLFERN_TEAMS_RECORD(TeamsChannelResponse);
};

// A team's channels: one reply is all there is (no next page).
struct TeamsChannelResponses {
  std::optional<std::vector<TeamsChannelResponse>> value;
  QUILLFERN_TEAMS_RECORD(TeamsChannelResponses);
};

// A message's body: "html" (what Teams sends for what people write: paragraphs, mentions as
// <at> elements, <attachment> placeholders for cards) or "text".
struct TeamsMessageBodyResponse {
  std::optional<std::string> contentType;
  std::optional<std::string> content;
  QUILLFERN_TEAMS_RECORD(TeamsMessageBodyResponse);
};

// One message or reply; also the whole reply for a single message. Graph sends null for the
// modification time of a message never edited: its creation time stands in.
struct TeamsMessageResponse {
  std::string id;
  std::optional<std::string> subject;
  std::optional<std::string> messageType;
  std::optional<std::string> createdDateTime;
  std::optional<std::string> lastModifiedDateTime;
  std::optional<TeamsMessageBodyResponse> body;
  std::optional<std::string> webUrl;
  QUILLFERN_TEAMS_RECORD(TeamsMessageResponse);
};

// One page of a channel's messages or of a message's replies.
struct TeamsMessageResponses {
  std::optional<std::vector<TeamsMessageResponse>> value;
  std::optional<std::string> nextLink;  // "@odata.nextLink"; absent on the last page
  QUILLFERN_TEAMS_RECORD(TeamsMessageResponses);
};

#undef QUILLFERN_TEAMS_RECORD

}  // namespace quillfern::microsoft
