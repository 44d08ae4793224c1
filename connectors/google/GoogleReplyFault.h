// Google's reading of the shared reply faults. Google answers its rate limits as 403 with the
// reason "rateLimitExceeded" or "userRateLimitExceeded" in the error envelope: that is
// throttling, a fault of the moment, not a refusal of the item. Some error replies also come
// under a 200, as an error envelope in place of the record asked for.
#pragma once

#include <optional>
#include <string_view>

#include "sync/ReplyFault.h"
#include "sync/RequestAndWait.h"

namespace quillfern::google {

// True when the body is Google's error envelope naming one of its rate limits.
bool isRateLimited(std::string_view body);

// faultOf, with a rate-limited 403 read as transient.
ReplyFault googleFaultOf(const WaitedReply& reply);

// The fault named by a body that is Google's error envelope ({"error": {"code": ...}}, or the
// token endpoint's {"error": "..."}); absent when the body is no envelope.
std::optional<ReplyFault> envelopeFault(std::string_view body);

// True when the reply asks the source to wait: 429, 503, or a rate-limited 403; for a part of
// an item (asksSourceToWait), its throttling alone.
bool asksGoogleToWait(const WaitedReply& reply, Requested requested = Requested::item);

}  // namespace quillfern::google
