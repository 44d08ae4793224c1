/*
 * Maps the JSON members of Box's answers onto record fields, and derives two values from decoded
 * records: the error code of an answer and the revision of a file.
 */
#include "connectors/box/BoxApiRecords.h"

namespace quillfern::box {

QUILLFERN_JSON_RECORD(BoxTokenResponse)
r.read("accessToken", out.accessToken);
r.read("refreshToken", out.refreshToken);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxUserinfoResponse)
r.read("login", out.login);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxFileVersion)
r.read("sha1", out.sha1);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxItemResponse)
r.read("id", out.id);
r.read("name", out.name);
r.read("type", out.type);
r.read("size", out.size);
r.read("itemStatus", out.itemStatus);
r.read("modifiedAt", out.modifiedAt);
r.read("fileVersion", out.fileVersion);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxItemResponses)
r.read("entries", out.entries);
r.read("totalCount", out.totalCount);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxErrorObject)
r.read("code", out.code);
r.read("status", out.status);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(BoxErrorResponse)
r.read("error", out.error);
QUILLFERN_JSON_RECORD_END

std::int64_t boxErrorCode(long httpStatus, std::string_view body) {
  if (httpStatus >= 400) return httpStatus;
  // Reached only for a status below 400: a 200 whose body holds an `error` object with code 401
  // and a status text gives 401, while an ordinary listing lacks the required `error`, fails to
  // decode and gives 0.
  const auto envelope = decodeBoxReply<BoxErrorResponse>(body);
  return envelope ? envelope->error.code : 0;
}

std::string BoxItemResponse::revision() const {
  // Both levels are optional, so each is tested before it is read. An empty SHA-1 is returned as
  // it is, not as "0".
  if (fileVersion && fileVersion->sha1) return *fileVersion->sha1;
  return "0";
}

}  // namespace quillfern::box
