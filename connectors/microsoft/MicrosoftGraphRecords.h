// The records that Microsoft Graph's JSON replies are read into. Every reply is decoded
// strictly, after snake-case keys are turned into the field names ("created_date_time" as
// "createdDateTime"): a required field missing or null, or any declared field of the wrong
// JSON kind, fails the whole reply; undeclared keys are ignored. Times stay the text Graph
// sends, and attachment content stays Base64 text: the crawls read what they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::microsoft {

#define QUILLFERN_GRAPH_RECORD(Record)                                           \
  static JsonResult<Record> fromJson(const Json& json, const std::string& path); \
  bool operator==(const Record&) const = default

// ---- Mail

struct MicrosoftMailIDResponse {
  std::string id;
  std::optional<std::string> conversationId;
  QUILLFERN_GRAPH_RECORD(MicrosoftMailIDResponse);
};

// One page of the mailbox listing; `nextLink` ("@odata.nextLink") is absent on the last page.
struct MicrosoftMailResponses {
  std::optional<std::vector<MicrosoftMailIDResponse>> value;
  std::optional<std::string> nextLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftMailResponses);
};

struct EmailAddress {
  std::string name;
  std::string address;
  QUILLFERN_GRAPH_RECORD(EmailAddress);
};

// The sender of a message, or the organizer of an event.
struct MailFrom {
  EmailAddress emailAddress;
  QUILLFERN_GRAPH_RECORD(MailFrom);
};

// The body of a message or an event.
struct MailBody {
  std::string contentType;
  std::string content;
  QUILLFERN_GRAPH_RECORD(MailBody);
};

struct InternetMessageHeader {
  std::string name;
  std::string value;
  QUILLFERN_GRAPH_RECORD(InternetMessageHeader);
};

struct MicrosoftMailResponse {
  std::string id;
  std::optional<std::string> conversationId;
  std::string subject;
  std::optional<MailFrom> from;
  MailBody body;
  std::string createdDateTime;
  bool hasAttachments = false;
  std::optional<std::vector<InternetMessageHeader>> internetMessageHeaders;
  std::optional<std::string> webLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftMailResponse);
};

struct MicrosoftAttachmentResponse {
  std::string name;
  std::int64_t size = 0;
  std::string contentBytes;  // Base64
  QUILLFERN_GRAPH_RECORD(MicrosoftAttachmentResponse);
};

struct MicrosoftAttachmentResponses {
  std::optional<std::vector<MicrosoftAttachmentResponse>> value;
  std::optional<std::string> nextLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftAttachmentResponses);
};

// ---- Files

struct MicrosoftDriveResponse {
  std::string id;
  std::string driveType;
  QUILLFERN_GRAPH_RECORD(MicrosoftDriveResponse);
};

// The user's drives: one reply is all there is (no next page).
struct MicrosoftDriveResponses {
  std::optional<std::vector<MicrosoftDriveResponse>> value;
  QUILLFERN_GRAPH_RECORD(MicrosoftDriveResponses);
};

struct MicrosoftIdentity {
  std::optional<std::string> displayName;
  QUILLFERN_GRAPH_RECORD(MicrosoftIdentity);
};

struct MicrosoftIdentitySet {
  std::optional<MicrosoftIdentity> user;
  QUILLFERN_GRAPH_RECORD(MicrosoftIdentitySet);
};

// Present on files only.
struct File {
  std::string mimeType;
  QUILLFERN_GRAPH_RECORD(File);
};

// Present on folders only.
struct Folder {
  std::int64_t childCount = 0;
  QUILLFERN_GRAPH_RECORD(Folder);
};

struct MicrosoftItemResponse {
  std::string id;
  std::int64_t size = 0;
  std::string name;
  std::string lastModifiedDateTime;
  std::optional<MicrosoftIdentitySet> createdBy;
  std::optional<File> file;
  std::optional<Folder> folder;
  std::optional<std::string> webUrl;
  std::optional<std::string> downloadLink;  // "@microsoft.graph.downloadUrl"
  QUILLFERN_GRAPH_RECORD(MicrosoftItemResponse);
};

// One page of a folder's children.
struct MicrosoftItemResponses {
  std::optional<std::vector<MicrosoftItemResponse>> value;
  std::optional<std::string> nextLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftItemResponses);
};

// ---- Calendars

struct MicrosoftCalendarResponse {
  std::string id;
  std::string name;
  QUILLFERN_GRAPH_RECORD(MicrosoftCalendarResponse);
};

// The user's calendars: one reply is all there is (no next page).
struct MicrosoftCalendarResponses {
  std::optional<std::vector<MicrosoftCalendarResponse>> value;
  QUILLFERN_GRAPH_RECORD(MicrosoftCalendarResponses);
};

// A date and time of day as text, with the name of its zone.
struct MicrosoftEventTime {
  std::string dateTime;
  std::string timeZone;
  QUILLFERN_GRAPH_RECORD(MicrosoftEventTime);
};

struct MicrosoftEventResponse {
  std::string id;
  std::optional<std::string> subject;
  std::optional<MailBody> body;
  std::optional<MicrosoftEventTime> start;
  std::optional<MicrosoftEventTime> end;
  std::optional<std::string> lastModifiedDateTime;
  std::optional<std::string> webLink;
  std::optional<MailFrom> organizer;
  QUILLFERN_GRAPH_RECORD(MicrosoftEventResponse);
};

// One page of a calendar's events.
struct MicrosoftEventResponses {
  std::optional<std::vector<MicrosoftEventResponse>> value;
  std::optional<std::string> nextLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftEventResponses);
};

// ---- Errors

// The envelope of an unusable reply, with an integer `code`. Graph's own error bodies carry a
// text code ("InvalidAuthenticationToken"), so they do not decode as this record: the crawls
// tell failures apart by the HTTP status instead.
struct MicrosoftErrorObject {
  std::int64_t code = 0;
  std::string status;
  QUILLFERN_GRAPH_RECORD(MicrosoftErrorObject);
};

struct MicrosoftErrorResponse {
  MicrosoftErrorObject error;
  QUILLFERN_GRAPH_RECORD(MicrosoftErrorResponse);
};

#undef QUILLFERN_GRAPH_RECORD

// Every Graph reply of both Microsoft providers goes through this one decoding.
template <class T>
JsonResult<T> decodeGraphReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

}  // namespace quillfern::microsoft
