#include "connectors/dropbox/DropboxApiRecords.h"

namespace quillfern::dropbox {

JsonResult<DropboxTokenResponse> DropboxTokenResponse::fromJson(const Json& json,
                                                                const std::string& path) {
  DropboxTokenResponse out;
  JsonObjectReader r(json, path);
  r.read("accessToken", out.accessToken);
  r.read("refreshToken", out.refreshToken);
  r.read("accountId", out.accountId);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<DropboxAccountResponse> DropboxAccountResponse::fromJson(const Json& json,
                                                                    const std::string& path) {
  DropboxAccountResponse out;
  JsonObjectReader r(json, path);
  r.read("email", out.email);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<DropboxEntry> DropboxEntry::fromJson(const Json& json, const std::string& path) {
  DropboxEntry out;
  JsonObjectReader r(json, path);
  std::string tag;
  r.read(".tag", tag);
  if (!r) return std::unexpected(r.error());
  // An entry of a kind not known here need not have what the known ones have.
  if (tag == "folder" || tag == "deleted" || tag == "file") r.read("name", out.name);
  if (!r) return std::unexpected(r.error());
  if (tag == "folder") {
    // Folders and deleted entries are never fetched, but their identity tells one page of a
    // listing from the next: two pages of folders with the same names are not the same page.
    out.tag = Tag::folder;
    std::optional<std::string> id;
    r.read("id", id);
    r.read("pathLower", out.pathLower);
    if (!r) return std::unexpected(r.error());
    out.id = id.value_or("");
  } else if (tag == "deleted") {
    // Dropbox gives a deleted entry no id: its path alone says which one it was.
    out.tag = Tag::deleted;
    r.read("pathLower", out.pathLower);
    if (!r) return std::unexpected(r.error());
  } else if (tag == "file") {
    out.tag = Tag::file;
    r.read("pathLower", out.pathLower);
    r.read("id", out.id);
    r.read("rev", out.rev);
    r.read("size", out.size);
    r.read("clientModified", out.clientModified);
    if (!r) return std::unexpected(r.error());
  } else {
    out.tag = Tag::other;
  }
  return out;
}

JsonResult<DropboxListFolderResponse> DropboxListFolderResponse::fromJson(const Json& json,
                                                                          const std::string& path) {
  DropboxListFolderResponse out;
  JsonObjectReader r(json, path);
  r.read("entries", out.entries);
  r.read("cursor", out.cursor);
  r.read("hasMore", out.hasMore);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<DropboxErrorResponse> DropboxErrorResponse::fromJson(const Json& json,
                                                                const std::string& path) {
  DropboxErrorResponse out;
  JsonObjectReader r(json, path);
  r.read("errorSummary", out.errorSummary);
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace quillfern::dropbox
