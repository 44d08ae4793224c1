// Why a Dropbox call brought no usable reply, by the kinds the connector tells apart: the HTTP
// status of the reply (401 authorisation, 403 access, 409 route, 429 rate limit, 5xx internal
// server, 400 bad input, any other status but 200 an HTTP error), no reply at all
// (reconnection), a 200 reply that is not the expected record (serialization), or a call that
// could not be made (client).
#pragma once

#include <string>
#include <string_view>

namespace quillfern::dropbox {

enum class DropboxErrorKind {
  internalServer,
  badInput,
  rateLimit,
  http,
  authorization,
  access,
  route,
  serialization,
  reconnection,
  client,
};

std::string_view kindName(DropboxErrorKind kind);

struct DropboxCallError {
  DropboxErrorKind kind = DropboxErrorKind::client;
  long status = 0;      // of the reply; 0 when none came
  std::string summary;  // the reply's error_summary, or what failed; never a token

  // The kind of a reply whose status is not 200; its body's error_summary when it has one.
  static DropboxCallError fromReply(long status, std::string_view body);

  // A fault of the moment (throttling, an outage, no reply, a 408 and the like), which says
  // nothing about what was asked for.
  bool isTransient() const;

  // One readable line: "route error (HTTP 409): path/not_found/..".
  std::string text() const;
};

}  // namespace quillfern::dropbox
