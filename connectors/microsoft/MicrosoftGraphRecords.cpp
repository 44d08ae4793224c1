/*
 * Maps the keys of Graph's JSON onto the record fields, one block for each record, and answers a
 * few questions about the result. Decoding runs from the page down to its parts, since reading a
 * field that is itself a record or a list of records decodes those in turn. The functions at the
 * end work on decoded records or on the bare HTTP status and keep no state.
 */
#include "connectors/microsoft/MicrosoftGraphRecords.h"

#include "sync/ReplyFault.h"

namespace quillfern::microsoft {

// The field's type decides what a missing key means: `id` is a plain string and so required, while
// `conversationId` is optional and may be left out.
QUILLFERN_JSON_RECORD(MicrosoftMailIDResponse)
r.read("id", out.id);
r.read("conversationId", out.conversationId);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftMailResponses)
r.read("value", out.value);
// Graph's key holds characters that no C++ field name can carry, so key and field differ here.
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(EmailAddress)
r.read("name", out.name);
r.read("address", out.address);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MailFrom)
r.read("emailAddress", out.emailAddress);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MailBody)
r.read("content", out.content);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(InternetMessageHeader)
r.read("name", out.name);
r.read("value", out.value);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftMailResponse)
r.read("id", out.id);
r.read("conversationId", out.conversationId);
r.read("subject", out.subject);
r.read("from", out.from);
r.read("body", out.body);
r.read("createdDateTime", out.createdDateTime);
r.read("hasAttachments", out.hasAttachments);
r.read("internetMessageHeaders", out.internetMessageHeaders);
r.read("webLink", out.webLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftAttachmentResponse)
r.read("@odata.type", out.odataType);
r.read("name", out.name);
r.read("contentBytes", out.contentBytes);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftAttachmentResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftDriveResponse)
r.read("id", out.id);
r.read("driveType", out.driveType);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftDriveResponses)
r.read("value", out.value);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftIdentity)
r.read("displayName", out.displayName);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftIdentitySet)
r.read("user", out.user);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(File)
r.read("mimeType", out.mimeType);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(Folder)
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftItemResponse)
r.read("id", out.id);
r.read("size", out.size);
r.read("name", out.name);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("createdBy", out.createdBy);
// `file` and `folder` are both optional and nothing here checks that exactly one is present, so a
// caller has to test for them.
r.read("file", out.file);
r.read("folder", out.folder);
r.read("webUrl", out.webUrl);
r.read("@microsoft.graph.downloadUrl", out.downloadLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftItemResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftCalendarResponse)
r.read("id", out.id);
r.read("name", out.name);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftCalendarResponses)
r.read("value", out.value);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftEventTime)
r.read("dateTime", out.dateTime);
r.read("timeZone", out.timeZone);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftEventResponse)
r.read("id", out.id);
r.read("subject", out.subject);
// Optional, unlike a message's body, so an event without one still decodes.
r.read("body", out.body);
r.read("start", out.start);
r.read("end", out.end);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("webLink", out.webLink);
r.read("organizer", out.organizer);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftEventResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftErrorObject)
r.read("code", out.code);
r.read("status", out.status);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(MicrosoftErrorResponse)
r.read("error", out.error);
QUILLFERN_JSON_RECORD_END

bool isFileWithContent(const MicrosoftAttachmentResponse& attachment) {
  // An attachment that does not name its type is taken for a file, provided it has a name and
  // content. Content that is present but empty still counts.
  return attachment.contentBytes && attachment.name &&
         attachment.odataType.value_or("#microsoft.graph.fileAttachment") ==
             "#microsoft.graph.fileAttachment";
}

GraphFailure classifyGraphError(long status) {
  if (status == 401) return GraphFailure::permission;
  // A server fault other than these four (501 Not Implemented, say) answers the request itself.
  const bool serverDown = status == 500 || status == 502 || status == 503 || status == 504;
  // The bound below 500 keeps the shared rule from judging server faults: 501 fails both tests and
  // ends as `read`. A status of 0 or less, which is no HTTP status, ends there too.
  const bool ofTheMoment =
      status > 0 && status < 500 && faultOfStatus(status) == ReplyFault::transient;
  return serverDown || ofTheMoment ? GraphFailure::network : GraphFailure::read;
}

std::string personText(const std::optional<MailFrom>& person) {
  // The same single space that a person with both parts missing gives below. A name alone gives a
  // trailing space, an address alone a leading one.
  if (!person) return " ";
  return person->emailAddress.name.value_or("") + " " + person->emailAddress.address.value_or("");
}

std::string bodyText(const std::optional<MailBody>& body) {
  // A missing body and a body without content both give an empty text, so the caller cannot tell
  // them apart.
  return body ? body->content.value_or("") : std::string();
}

}  // namespace quillfern::microsoft
