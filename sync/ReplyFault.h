// What a failed reply says about the item asked for, the same in every connector. Only a
// refusal of the item itself is held against it (and, three passes in a row, marks it
// unreadable); a refused token is the token's; everything else is a fault of the moment that
// must never cost an item: the row stays pending and the source is asked again later.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "sync/FetchLoop.h"
#include "sync/RequestAndWait.h"

namespace quillfern {

enum class ReplyFault {
  none,          // a reply with a status below 400
  refused,       // 400, 403, 404, 410, 415, 422 and the other refusals of the request itself
  unauthorized,  // 401: the token was refused
  transient,     // 408, 409, 423, 425, 429, 5xx, a time-out, no reply, a cut reply
  tooLarge,      // the reply passed the request's byte cap
  stopped,       // abandoned because the pass had to stop
};

// The status alone: 0 (no reply) is transient.
ReplyFault faultOfStatus(long status);
ReplyFault faultOf(const WaitedReply& reply);

// The fetch loop's outcome for an item whose reply failed with `fault` (`none` is fetched). A
// reply over the cap is the item's own size, so it is refused like the item.
FetchOutcome fetchOutcomeOf(ReplyFault fault);

// What a reply past the request's byte cap says about the item.
enum class PastCap {
  itemsSize,   // the reply is the item's content: the item is larger than the limit
  misbehaved,  // the reply is a record that carries no content bytes (a message without its
               // attachments): no real one comes near the cap, so a body that passes it went
               // wrong on the way, a fault of the moment
};

// Whose request a reply answers.
enum class Requested {
  item,  // the item's own (its download, export or detail)
  part,  // a part of an item that the service has just answered (a message's attachments or
         // replies): the service is up, so an outage of that request is the item's own
};

// The same for a reply to a request of the item: a fault of the moment is the item's and waits
// on its back-off, unless the reply asks the whole service to wait (429 or 503 for the item's
// own request; for a part, 429 alone: throttling concerns every request of the account). A
// reply past the cap is what `pastCap` says.
FetchOutcome itemOutcomeOf(ReplyFault fault, const WaitedReply& reply,
                           PastCap pastCap = PastCap::itemsSize,
                           Requested requested = Requested::item);

// A throttling or outage reply (429, 503) asks the source to wait; these are the statuses whose
// Retry-After is honoured.
bool asksToWait(long status);
// Whether a reply to a request of `requested` asks the whole source to wait (see itemOutcomeOf).
bool asksSourceToWait(long status, Requested requested);

// The wait a Retry-After value asks for, as seconds from `now` (seconds since 1970): a number of
// seconds or an HTTP date, capped at kLongestRetryAfter; nothing when absent or unreadable. A
// date in the past asks for no wait.
inline constexpr std::chrono::seconds kLongestRetryAfter{3600};
std::optional<std::chrono::seconds> retryAfterOf(std::string_view value, double now);
std::optional<std::chrono::seconds> retryAfterOf(const WaitedReply& reply, double now);

}  // namespace quillfern
