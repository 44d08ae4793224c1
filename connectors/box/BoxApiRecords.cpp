#include "connectors/box/BoxApiRecords.h"

namespace quillfern::box {

#define QUILLFERN_BEGIN(Record)                                                    \
  JsonResult<Record> Record::fromJson(const Json& json, const std::string& path) { \
    Record out;                                                                    \
    JsonObjectReader r(json, path);
#define QUILLFERN_END                        \
  if (!r) return std::unexpected(r.error()); \
  return out;                                \
  }

QUILLFERN_BEGIN(BoxTokenResponse)
r.read("expiresIn", out.expiresIn);
r.read("tokenType", out.tokenType);
r.read("accessToken", out.accessToken);
r.read("refreshToken", out.refreshToken);
r.read("restrictedTo", out.restrictedTo);
QUILLFERN_END

QUILLFERN_BEGIN(BoxUserinfoResponse)
r.read("login", out.login);
QUILLFERN_END

QUILLFERN_BEGIN(BoxFileVersion)
r.read("id", out.id);
r.read("sha1", out.sha1);
QUILLFERN_END

QUILLFERN_BEGIN(BoxSharedLink)
r.read("url", out.url);
QUILLFERN_END

QUILLFERN_BEGIN(BoxItemResponse)
r.read("id", out.id);
r.read("name", out.name);
r.read("type", out.type);
r.read("size", out.size);
r.read("itemStatus", out.itemStatus);
r.read("modifiedAt", out.modifiedAt);
r.read("fileVersion", out.fileVersion);
r.read("sharedLink", out.sharedLink);
QUILLFERN_END

QUILLFERN_BEGIN(BoxItemResponses)
r.read("entries", out.entries);
r.read("totalCount", out.totalCount);
QUILLFERN_END

QUILLFERN_BEGIN(BoxErrorObject)
r.read("code", out.code);
r.read("status", out.status);
QUILLFERN_END

QUILLFERN_BEGIN(BoxErrorResponse)
r.read("error", out.error);
QUILLFERN_END

#undef QUILLFERN_BEGIN
#undef QUILLFERN_END

std::string BoxItemResponse::revision() const {
  if (fileVersion && fileVersion->sha1) return *fileVersion->sha1;
  return "0";
}

}  // namespace quillfern::box
