// The records that Google's JSON replies are read into. Every reply is decoded strictly, with
// snake-case keys turned into the field names ("access_token" as "accessToken"): a required
// field missing or null, or any declared field of the wrong JSON kind, fails the whole reply;
// undeclared keys are ignored. Only what the connector reads is declared, and only what it
// cannot do without is required. Google's 64-bit counts (size) stay text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::google {

// A refresh may leave out "scope"; a sign-in without it has no granted service to show.
struct GoogleTokenResponse {
  std::optional<std::string> scope;
  std::string accessToken;
  std::optional<std::string> refreshToken;

  static JsonResult<GoogleTokenResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleTokenResponse&) const = default;
};

struct GoogleUserinfoResponse {
  std::string email;

  static JsonResult<GoogleUserinfoResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleUserinfoResponse&) const = default;
};

struct GoogleMailResponse {
  std::string id;
  std::optional<std::string> threadId;

  static JsonResult<GoogleMailResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleMailResponse&) const = default;
};

struct GoogleMailsResponse {
  std::optional<std::vector<GoogleMailResponse>> messages;
  std::optional<std::string> nextPageToken;
  // Gmail leaves "messages" out when nothing matches, and then estimates 0.
  std::optional<std::int64_t> resultSizeEstimate;

  static JsonResult<GoogleMailsResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleMailsResponse&) const = default;
};

struct GoogleFileUser {
  std::optional<std::string> displayName;
  std::optional<std::string> emailAddress;

  static JsonResult<GoogleFileUser> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleFileUser&) const = default;
};

// A file Drive sends without a type cannot be read and is passed over; one without its
// modification time keeps the time it was stored with.
struct GoogleFileResponse {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> size;
  std::optional<bool> trashed;
  std::optional<std::string> mimeType;
  std::optional<std::string> webViewLink;
  std::optional<std::string> modifiedTime;
  std::optional<GoogleFileUser> sharingUser;
  std::optional<bool> ownedByMe;

  // "me" for an own file, else the sharer's display name, else its address, else empty.
  std::string sharer() const;

  static JsonResult<GoogleFileResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleFileResponse&) const = default;
};

struct GoogleFilesResponse {
  std::optional<std::vector<GoogleFileResponse>> files;
  std::optional<std::string> nextPageToken;

  static JsonResult<GoogleFilesResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleFilesResponse&) const = default;
};

struct GoogleCalendarResponse {
  std::string id;

  static JsonResult<GoogleCalendarResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleCalendarResponse&) const = default;
};

struct GoogleCalendarsResponse {
  std::optional<std::vector<GoogleCalendarResponse>> items;
  std::optional<std::string> nextPageToken;

  static JsonResult<GoogleCalendarsResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleCalendarsResponse&) const = default;
};

struct GoogleEventTime {
  std::optional<std::string> dateTime;
  std::optional<std::string> timeZone;
  std::optional<std::string> date;

  static JsonResult<GoogleEventTime> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleEventTime&) const = default;
};

struct GoogleEventAttendee {
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<bool> organizer;

  static JsonResult<GoogleEventAttendee> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleEventAttendee&) const = default;
};

struct GoogleEventResponse {
  std::string id;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> summary;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::string> htmlLink;
  std::optional<std::vector<GoogleEventAttendee>> attendees;
  std::optional<GoogleEventTime> start;
  std::optional<GoogleEventTime> end;

  static JsonResult<GoogleEventResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleEventResponse&) const = default;
};

struct GoogleEventsResponse {
  std::optional<std::vector<GoogleEventResponse>> items;
  std::optional<std::string> nextPageToken;

  static JsonResult<GoogleEventsResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleEventsResponse&) const = default;
};

// Google's error envelope in both of its shapes: with "status" (the newer APIs) or with
// "errors" only (the older ones); the HTTP-style code is all that is read.
struct GoogleErrorObject {
  std::int64_t code = 0;

  static JsonResult<GoogleErrorObject> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleErrorObject&) const = default;
};

struct GoogleErrorResponse {
  GoogleErrorObject error;

  static JsonResult<GoogleErrorResponse> fromJson(const Json& json, const std::string& path);
  bool operator==(const GoogleErrorResponse&) const = default;
};

// Every Google reply goes through this one decoding.
template <class T>
JsonResult<T> decodeGoogleReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

// What a reply that is not the expected record says went wrong.
enum class GoogleFailure {
  permission,  // 401
  network,     // 500, 502, 503, 504, or a rate limit
  read,        // any other code, or no error envelope at all
};
// By the reply's HTTP status; the body decides only for a reply that claims success (an
// error envelope under 200) or came without a status (0).
GoogleFailure classifyGoogleError(long status, std::string_view body);

}  // namespace quillfern::google
