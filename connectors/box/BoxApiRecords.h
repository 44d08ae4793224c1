// The records that Box's JSON answers are read into. Every answer is decoded strictly, with
// snake-case keys turned into the field names ("item_status" as "itemStatus"; keys without an
// underscore stay as they are): a required field missing or null, or any declared field of the
// wrong JSON kind, fails the whole answer; undeclared keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::box {

struct BoxTokenResponse {
  std::optional<std::int64_t> expiresIn;
  std::optional<std::string> tokenType;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::vector<std::string>> restrictedTo;

  static JsonResult<BoxTokenResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxTokenResponse&) const = default;
};

struct BoxUserinfoResponse {
  std::optional<std::string> login;

  static JsonResult<BoxUserinfoResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxUserinfoResponse&) const = default;
};

struct BoxFileVersion {
  std::optional<std::string> id;
  std::optional<std::string> sha1;

  static JsonResult<BoxFileVersion> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxFileVersion&) const = default;
};

struct BoxSharedLink {
  std::optional<std::string> url;

  static JsonResult<BoxSharedLink> fromJson(const Json& json, const std::string& path);
  bool operator==(const BoxSharedLink&) const = default;
};

struct BoxItemResponse {
  std::string id;
  std::string name;
  std::optional<std::string> type;
  std::optional<std::int64_t> size;
  std::optional<std::string> itemStatus;
  std::optional<std::string> modifiedAt;
  std::optional<BoxFileVersion> fileVersion;
  std::optional<BoxSharedLink> sharedLink;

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

// Every Box answer goes through this one decoding.
template <class T>
JsonResult<T> decodeBoxReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

}  // namespace quillfern::box
