/*
 * Sorts a failed Dropbox reply into a kind and renders it as text. The status alone picks the
 * kind; the body adds only a summary. The later questions read just the stored fields, so they
 * work equally for errors filled in directly when no reply came.
 */
#include "connectors/dropbox/DropboxCallError.h"

#include "connectors/dropbox/DropboxApiRecords.h"

namespace quillfern::dropbox {

std::string_view kindName(DropboxErrorKind kind) {
  switch (kind) {
    case DropboxErrorKind::internalServer:
      return "internal server error";
    case DropboxErrorKind::badInput:
      return "bad input";
    case DropboxErrorKind::rateLimit:
      return "rate limit";
    case DropboxErrorKind::http:
      return "HTTP error";
    case DropboxErrorKind::authorization:
      return "authorisation error";
    case DropboxErrorKind::access:
      return "access error";
    case DropboxErrorKind::route:
      return "route error";
    case DropboxErrorKind::serialization:
      return "serialization error";
    case DropboxErrorKind::reconnection:
      return "reconnection error";
    case DropboxErrorKind::client:
      return "client error";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn about a kind left out.
  return "client error";
}

DropboxCallError DropboxCallError::fromReply(long status, std::string_view body) {
  DropboxCallError error;
  error.status = status;
  if (status == 401) {
    error.kind = DropboxErrorKind::authorization;
  } else if (status == 403) {
    error.kind = DropboxErrorKind::access;
  } else if (status == 409) {
    error.kind = DropboxErrorKind::route;
  } else if (status == 429) {
    error.kind = DropboxErrorKind::rateLimit;
  } else if (status >= 500 && status < 600) {
    error.kind = DropboxErrorKind::internalServer;
  } else if (status == 400) {
    error.kind = DropboxErrorKind::badInput;
  } else {
    // Whatever is left lands here, 404 and 408 alike, so the stored status is still needed to tell
    // them apart.
    error.kind = DropboxErrorKind::http;
  }
  // Only the service's own summary is kept: an HTML page or a stray body says nothing useful
  // and may be long.
  if (auto envelope = decodeDropboxReply<DropboxErrorResponse>(body); envelope)
    error.summary = envelope->errorSummary.substr(0, 200);
  // A body that did not decode leaves the summary empty without changing the kind.
  return error;
}

bool DropboxCallError::isTransient() const {
  switch (kind) {
    case DropboxErrorKind::internalServer:
    case DropboxErrorKind::rateLimit:
    case DropboxErrorKind::reconnection:
      return true;
    // The one kind that does not settle the answer by itself: 408 gives true, 404 false.
    case DropboxErrorKind::http:
      // 408, 423, 425: the other statuses of the moment.
      return status == 408 || status == 423 || status == 425;
    case DropboxErrorKind::badInput:
    case DropboxErrorKind::authorization:
    case DropboxErrorKind::access:
    case DropboxErrorKind::route:
    case DropboxErrorKind::serialization:
    case DropboxErrorKind::client:
      return false;
  }
  return false;
}

std::string DropboxCallError::text() const {
  std::string out(kindName(kind));
  // Status 0 means no reply, so no number is shown: a reconnection error with the summary "no
  // reply" reads "reconnection error: no reply".
  if (status != 0) out += " (HTTP " + std::to_string(status) + ")";
  if (!summary.empty()) out += ": " + summary;
  return out;
}

}  // namespace quillfern::dropbox
