/*
 * Binds the JSON keys of Graph's team, channel and message replies to the record fields. The list
 * records hold element records, and a message holds its body record.
 */
#include "connectors/microsoft/TeamsGraphRecords.h"

namespace quillfern::microsoft {

QUILLFERN_JSON_RECORD(TeamsListResponse)
r.read("id", out.id);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsListResponses)
r.read("value", out.value);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsChannelResponse)
r.read("id", out.id);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsChannelResponses)
r.read("value", out.value);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsMessageBodyResponse)
r.read("contentType", out.contentType);
r.read("content", out.content);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsMessageResponse)
r.read("id", out.id);
r.read("subject", out.subject);
r.read("messageType", out.messageType);
r.read("createdDateTime", out.createdDateTime);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("body", out.body);
r.read("webUrl", out.webUrl);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(TeamsMessageResponses)
r.read("value", out.value);
// An absent link has to end the listing in the caller, because `listingPagePath` takes an empty
// link as a request for the first page.
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_JSON_RECORD_END

}  // namespace quillfern::microsoft
