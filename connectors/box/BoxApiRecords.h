// The records that Box's JSON answers are read into. Every answer is decoded strictly, with
// snake-case keys turned into the field names ("item_status" as "itemStatus"; keys without an
// underscore stay as they are): a required field missing or null, or any declared field of the
// wrong JSON kind, fails the whole answer; undeclared keys are ignored. Only what the connector
// reads is declared, and only an item's id is required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::box {

struct BoxTokenResponse {
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;

  static JsonResult<BoxTokenResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxTokenResponse&) const = default;
};

struct BoxUserinfoResponse {
  std::optional<std::string> login;

  static JsonResult<BoxUserinfoResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxUserinfoResponse&) const = default;
};

struct BoxFileVersion {
  std::optional<std::string> sha1;

  static JsonResult<BoxFileVersion> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxFileVersion&) const = default;
};

// One entry of a folder: a file, a folder or a web link. An entry without a type or a file
// without a name is passed over; a file without a time is dated when it is listed.
struct BoxItemResponse {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::int64_t> size;
  std::optional<std::string> itemStatus;
  std::optional<std::string> modifiedAt;
  std::optional<BoxFileVersion> fileVersion;

  // The file's revision: its version's SHA-1, or "0".
  std::string revision() const;

  static JsonResult<BoxItemResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxItemResponse&) const = default;
};

struct BoxItemResponses {
  std::optional<std::vector<BoxItemResponse>> entries;
  std::optional<std::int64_t> totalCount;

  static JsonResult<BoxItemResponses> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxItemResponses&) const = default;
};

struct BoxErrorObject {
  std::int64_t code = 0;
  std::string status;

  static JsonResult<BoxErrorObject> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxErrorObject&) const = default;
};

struct BoxErrorResponse {
  BoxErrorObject error;

  static JsonResult<BoxErrorResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxErrorResponse&) const = default;
};

// The HTTP-style code of a failed answer: its status when that is a failure; else the code
// of the envelope the body holds; else 0. Box's own error object ({"type":"error","status":
// 404,"code":"not_found",...}) comes with a failing status, which it repeats.
std::int64_t boxErrorCode(long httpStatus, std::string_view body);

// Every Box answer goes through this one decoding.
template <class T>
JsonResult<T> decodeBoxReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

}  // namespace quillfern::box
