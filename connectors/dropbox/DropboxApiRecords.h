// The replies of the Dropbox calls the connector makes, decoded strictly after snake-case keys
// are turned into the records' names ("access_token" -> accessToken). A reply that does not
// hold what its record needs does not decode at all, so a half-read page is never taken for a
// listing. Only what the connector reads is declared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"

namespace quillfern::dropbox {

// POST /oauth2/token, for a code or a refresh token.
struct DropboxTokenResponse {
  std::string accessToken;
  std::optional<std::string> refreshToken;  // only for a code exchange
  std::optional<std::string> accountId;     // the user identifier; only for a code exchange

  static JsonResult<DropboxTokenResponse> fromJson(const Json& json, const std::string& path);
};

// POST /2/users/get_current_account.
struct DropboxAccountResponse {
  std::optional<std::string> email;

  static JsonResult<DropboxAccountResponse> fromJson(const Json& json, const std::string& path);
};

// One entry of a folder listing. A file carries its id, revision, size and client time; a
// folder its tag, name, id and lower-case path (either may be absent); a deleted entry its tag,
// name and lower-case path (Dropbox gives it no id); an entry of a kind Dropbox may add later
// is `other`, passed over with its siblings kept.
struct DropboxEntry {
  enum class Tag { file, folder, deleted, other };
  Tag tag = Tag::file;
  std::string name;
  std::optional<std::string> pathLower;
  std::string id;  // empty for a deleted entry, and for a folder listed without one
  std::string rev;
  std::uint64_t size = 0;
  std::string clientModified;  // "yyyy-MM-ddTHH:mm:ssZ", UTC

  static JsonResult<DropboxEntry> fromJson(const Json& json, const std::string& path);
};

// POST /2/files/list_folder and /2/files/list_folder/continue.
struct DropboxListFolderResponse {
  std::vector<DropboxEntry> entries;
  std::string cursor;
  bool hasMore = false;

  static JsonResult<DropboxListFolderResponse> fromJson(const Json& json, const std::string& path);
};

// The error body of a call: {"error_summary": "path/not_found/..", "error": {...}}.
struct DropboxErrorResponse {
  std::string errorSummary;

  static JsonResult<DropboxErrorResponse> fromJson(const Json& json, const std::string& path);
};

template <class T>
JsonResult<T> decodeDropboxReply(std::string_view body) {
  return decodeSnakeCaseJson<T>(body);
}

}  // namespace quillfern::dropbox
