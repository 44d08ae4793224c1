// The records that Microsoft Graph's JSON replies are read into. Every reply is decoded
// strictly, after snake-case keys are turned into the field names ("created_date_time" as
// "createdDateTime"): a required field missing or null, or any declared field of the wrong
// JSON kind, fails the whole reply; undeclared keys are ignored. Only what the crawls read is
// declared, and only what they cannot do without (an identifier, a page's list where it has
// one) is required: Graph leaves out or sends null for most properties now and then. Times
// stay the text Graph sends, and attachment content stays Base64 text.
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

// Either part may be missing ("address" only for a mailbox without a display name).
struct EmailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
  QUILLFERN_GRAPH_RECORD(EmailAddress);
};

// The sender of a message, or the organizer of an event.
struct MailFrom {
  EmailAddress emailAddress;
  QUILLFERN_GRAPH_RECORD(MailFrom);
};

// The body of a message or an event; absent content is an empty body.
struct MailBody {
  std::optional<std::string> content;
  QUILLFERN_GRAPH_RECORD(MailBody);
};

struct InternetMessageHeader {
  std::string name;
  std::string value;
  QUILLFERN_GRAPH_RECORD(InternetMessageHeader);
};

// One message. A draft or a notice may come without subject, sender or creation time; a
// message that does not say whether it has attachments is asked for them. Its id and body
// (asked for by name, and sent for every message) are what tell it from an error body sent
// under 200.
struct MicrosoftMailResponse {
  std::string id;
  std::optional<std::string> conversationId;
  std::optional<std::string> subject;
  std::optional<MailFrom> from;
  MailBody body;
  std::optional<std::string> createdDateTime;
  std::optional<bool> hasAttachments;
  std::optional<std::vector<InternetMessageHeader>> internetMessageHeaders;
  std::optional<std::string> webLink;
  QUILLFERN_GRAPH_RECORD(MicrosoftMailResponse);
};

// One attachment of any kind: only a file attachment ("#microsoft.graph.fileAttachment") has
// content; an attached item or a reference to a file elsewhere has none and is passed over.
struct MicrosoftAttachmentResponse {
  std::optional<std::string> odataType;  // "@odata.type"
  std::optional<std::string> name;
  std::optional<std::string> contentBytes;  // Base64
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
  std::optional<std::string> driveType;  // "personal", "business", "documentLibrary"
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

// Present on files only; a file without a type is not one the crawl can read.
struct File {
  std::optional<std::string> mimeType;
  QUILLFERN_GRAPH_RECORD(File);
};

// Present on folders only: its presence is all that is read.
struct Folder {
  QUILLFERN_GRAPH_RECORD(Folder);
};

struct MicrosoftItemResponse {
  std::string id;
  std::optional<std::int64_t> size;  // absent: unknown, the download's own bound applies
  std::optional<std::string> name;
  std::optional<std::string> lastModifiedDateTime;  // a folder's is never read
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
  std::optional<std::string> name;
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

// Whether an attachment is a file with its content: attached items and references to files
// elsewhere have none, nor does a file attachment Graph sent without it.
bool isFileWithContent(const MicrosoftAttachmentResponse& attachment);

// What a failed Graph request means for the account, by its HTTP status alone: Graph's error
// bodies name codes of their own ("InvalidAuthenticationToken") that add nothing to it.
enum class GraphFailure {
  permission,  // 401: sign in again
  network,     // 500, 502, 503, 504, or a fault of the moment below 500 (408, 429)
  read,        // anything else
};
GraphFailure classifyGraphError(long status);

// "name address" of a sender or organizer, either part empty when absent.
std::string personText(const std::optional<MailFrom>& person);
// The content of a body, empty when there is none.
std::string bodyText(const std::optional<MailBody>& body);

// Every Graph reply of both Microsoft providers goes through this one decoding.
template <class T>
JsonResult<T> decodeGraphReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

}  // namespace quillfern::microsoft
