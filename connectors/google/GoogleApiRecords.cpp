/*
 * Maps the keys of Google's JSON replies to record fields, and sorts replies that are not the
 * expected record into the few kinds of failure the connector tells apart. The two halves meet in
 * `classifyGoogleError`, which decodes the error envelope with the same strict reader as any other
 * reply.
 */
#include "connectors/google/GoogleApiRecords.h"

#include "connectors/google/GoogleReplyFault.h"

namespace quillfern::google {

// Keys are written in their converted spelling, so a new field needs its camel-case name here even
// where Google sends snake case. The `read` calls look alike for required and optional fields; the
// member's type in the header makes the difference.
QUILLFERN_JSON_RECORD(GoogleTokenResponse)
r.read("scope", out.scope);
r.read("accessToken", out.accessToken);
r.read("refreshToken", out.refreshToken);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleUserinfoResponse)
r.read("email", out.email);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleMailResponse)
r.read("id", out.id);
r.read("threadId", out.threadId);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleMailsResponse)
r.read("messages", out.messages);
r.read("nextPageToken", out.nextPageToken);
r.read("resultSizeEstimate", out.resultSizeEstimate);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleFileUser)
r.read("displayName", out.displayName);
r.read("emailAddress", out.emailAddress);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleFileResponse)
r.read("id", out.id);
r.read("name", out.name);
r.read("size", out.size);
r.read("trashed", out.trashed);
r.read("mimeType", out.mimeType);
r.read("webViewLink", out.webViewLink);
r.read("modifiedTime", out.modifiedTime);
r.read("sharingUser", out.sharingUser);
r.read("ownedByMe", out.ownedByMe);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleFilesResponse)
r.read("files", out.files);
r.read("nextPageToken", out.nextPageToken);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleCalendarResponse)
r.read("id", out.id);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleCalendarsResponse)
r.read("items", out.items);
r.read("nextPageToken", out.nextPageToken);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleEventTime)
r.read("dateTime", out.dateTime);
r.read("timeZone", out.timeZone);
// Google fills this instead of `dateTime` for an all-day event.
r.read("date", out.date);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleEventAttendee)
r.read("email", out.email);
r.read("displayName", out.displayName);
r.read("organizer", out.organizer);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleEventResponse)
r.read("id", out.id);
r.read("created", out.created);
r.read("updated", out.updated);
r.read("summary", out.summary);
r.read("location", out.location);
r.read("description", out.description);
r.read("htmlLink", out.htmlLink);
r.read("attendees", out.attendees);
r.read("start", out.start);
r.read("end", out.end);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleEventsResponse)
r.read("items", out.items);
r.read("nextPageToken", out.nextPageToken);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleErrorObject)
r.read("code", out.code);
QUILLFERN_JSON_RECORD_END

QUILLFERN_JSON_RECORD(GoogleErrorResponse)
r.read("error", out.error);
QUILLFERN_JSON_RECORD_END

std::string GoogleFileResponse::sharer() const {
  // Ownership is tested first, so a sharer named on an own file is ignored; an absent `ownedByMe`
  // counts as not owned.
  if (ownedByMe.value_or(false)) return "me";
  if (!sharingUser) return {};
  if (sharingUser->displayName) return *sharingUser->displayName;
  return sharingUser->emailAddress.value_or("");
}

GoogleFailure classifyGoogleError(long status, std::string_view body) {
  long code = status;
  // A status of 0 also lands here. Under 200, an envelope with code 503 gives `network`, while a
  // body without an "error" object fails the strict decoding and gives `read`.
  if (status < 300) {
    auto envelope = decodeGoogleReply<GoogleErrorResponse>(body);
    if (!envelope) return GoogleFailure::read;
    code = static_cast<long>(envelope->error.code);
  }
  // A rate limit comes as 403 (or 429) and passes like any fault of the moment.
  if (code == 429 || (code == 403 && isRateLimited(body))) return GoogleFailure::network;
  switch (code) {
    case 401:
      return GoogleFailure::permission;
    case 500:
    case 502:
    case 503:
    case 504:
      return GoogleFailure::network;
    // A 403 that is no rate limit ends here together with codes such as 404, so it is not reported
    // as a lost permission; only 401 is.
    default:
      return GoogleFailure::read;
  }
}

}  // namespace quillfern::google
