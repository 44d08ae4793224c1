#include "connectors/microsoft/MicrosoftGraphRecords.h"

namespace quillfern::microsoft {

#define QUILLFERN_BEGIN(Record)                                                    \
  JsonResult<Record> Record::fromJson(const Json& json, const std::string& path) { \
    Record out;                                                                    \
    JsonObjectReader r(json, path);
#define QUILLFERN_END                        \
  if (!r) return std::unexpected(r.error()); \
  return out;                                \
  }

QUILLFERN_BEGIN(MicrosoftMailIDResponse)
r.read("id", out.id);
r.read("conversationId", out.conversationId);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftMailResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_END

QUILLFERN_BEGIN(EmailAddress)
r.read("name", out.name);
r.read("address", out.address);
QUILLFERN_END

QUILLFERN_BEGIN(MailFrom)
r.read("emailAddress", out.emailAddress);
QUILLFERN_END

QUILLFERN_BEGIN(MailBody)
r.read("contentType", out.contentType);
r.read("content", out.content);
QUILLFERN_END

QUILLFERN_BEGIN(InternetMessageHeader)
r.read("name", out.name);
r.read("value", out.value);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftMailResponse)
r.read("id", out.id);
r.read("conversationId", out.conversationId);
r.read("subject", out.subject);
r.read("from", out.from);
r.read("body", out.body);
r.read("createdDateTime", out.createdDateTime);
r.read("hasAttachments", out.hasAttachments);
r.read("internetMessageHeaders", out.internetMessageHeaders);
r.read("webLink", out.webLink);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftAttachmentResponse)
r.read("name", out.name);
r.read("size", out.size);
r.read("contentBytes", out.contentBytes);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftAttachmentResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftDriveResponse)
r.read("id", out.id);
r.read("driveType", out.driveType);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftDriveResponses)
r.read("value", out.value);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftIdentity)
r.read("displayName", out.displayName);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftIdentitySet)
r.read("user", out.user);
QUILLFERN_END

QUILLFERN_BEGIN(File)
r.read("mimeType", out.mimeType);
QUILLFERN_END

QUILLFERN_BEGIN(Folder)
r.read("childCount", out.childCount);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftItemResponse)
r.read("id", out.id);
r.read("size", out.size);
r.read("name", out.name);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("createdBy", out.createdBy);
r.read("file", out.file);
r.read("folder", out.folder);
r.read("webUrl", out.webUrl);
r.read("@microsoft.graph.downloadUrl", out.downloadLink);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftItemResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftCalendarResponse)
r.read("id", out.id);
r.read("name", out.name);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftCalendarResponses)
r.read("value", out.value);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftEventTime)
r.read("dateTime", out.dateTime);
r.read("timeZone", out.timeZone);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftEventResponse)
r.read("id", out.id);
r.read("subject", out.subject);
r.read("body", out.body);
r.read("start", out.start);
r.read("end", out.end);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("webLink", out.webLink);
r.read("organizer", out.organizer);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftEventResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftErrorObject)
r.read("code", out.code);
r.read("status", out.status);
QUILLFERN_END

QUILLFERN_BEGIN(MicrosoftErrorResponse)
r.read("error", out.error);
QUILLFERN_END

}  // namespace quillfern::microsoft
