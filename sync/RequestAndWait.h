// One REST call of a crawl pass as one blocking step of the crawler task: the request goes out
// and the task waits for its reply, so that no reply can arrive after the pass has gone on (or
// after the provider is gone). The request's own transfer time-out bounds the wait; a transfer
// that reaches it arrives as a failure, told apart as `timedOut`.
//
// The wait also watches the pass's stop condition: when the pass must stop (a pause, a removal
// waiting for the pass), the transfer is cancelled and the call returns at once as `stopped`,
// so that a removal never waits out a slow reply.
#pragma once

#include <expected>
#include <functional>

#include "runtime/Error.h"
#include "runtime/Network.h"
#include "runtime/RestReply.h"

namespace quillfern {

struct WaitedReply {
  std::expected<RestReply, Error> reply;
  bool timedOut = false;  // the transfer ended at the request's time-out
  bool stopped = false;   // abandoned because the pass had to stop

  // A reply arrived with a status below 400.
  bool succeeded() const { return reply.has_value() && reply->status < 400; }
  // The reply's status, 0 when none arrived.
  long status() const { return reply ? reply->status : 0; }
};

WaitedReply requestAndWait(const Network::Request& request,
                           const std::function<bool()>& shouldStop = {});

}  // namespace quillfern
