#include "connectors/microsoft/TeamsGraphRecords.h"

namespace quillfern::microsoft {

#define QUILLFERN_BEGIN(Record)                                                    \
  JsonResult<Record> Record::fromJson(const Json& json, const std::string& path) { \
    Record out;                                                                    \
    JsonObjectReader r(json, path);
#define QUILLFERN_END                        \
  if (!r) return std::unexpected(r.error()); \
  return out;                                \
  }

QUILLFERN_BEGIN(TeamsListResponse)
r.read("id", out.id);
r.read("displayName", out.displayName);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsListResponses)
r.read("value", out.value);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsChannelResponse)
r.read("id", out.id);
r.read("displayName", out.displayName);
r.read("createdDateTime", out.createdDateTime);
r.read("description", out.description);
r.read("webUrl", out.webUrl);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsChannelResponses)
r.read("value", out.value);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsMessageBodyResponse)
r.read("content", out.content);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsMessageResponse)
r.read("id", out.id);
r.read("subject", out.subject);
r.read("messageType", out.messageType);
r.read("createdDateTime", out.createdDateTime);
r.read("lastModifiedDateTime", out.lastModifiedDateTime);
r.read("body", out.body);
r.read("webUrl", out.webUrl);
QUILLFERN_END

QUILLFERN_BEGIN(TeamsMessageResponses)
r.read("value", out.value);
r.read("@odata.nextLink", out.nextLink);
QUILLFERN_END

}  // namespace quillfern::microsoft
