// The usage-analytics client: queues named events with properties, and uploads them in
// batches to the analytics endpoint (HTTP POST of a JSON body) when 30 are queued or 30
// seconds have passed since the last upload, whichever comes first. Time is read from the
// injected clock.
//
// Upload body: {"apiKey": ..., "sessionId": <ms at client start>, "events": [{"name": ...,
// "properties": {...}, "time": <seconds since 1970>, "sessionId": ...}]}. A batch the server
// accepts (2xx) or refuses outright (other 4xx than 408 and 429) is dropped; after a network
// failure or any other status it is kept and sent with the next upload. At most `maxQueued`
// events wait; past that the oldest go. Without an endpoint events are dropped unsent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "runtime/Clock.h"

namespace quillfern {

using AnalyticsValue = std::variant<std::string, std::int64_t, double, bool>;
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

struct AnalyticsEvent {
  std::string name;
  AnalyticsProperties properties;
  bool operator==(const AnalyticsEvent&) const = default;
};

struct AnalyticsClientOptions {
  std::string endpoint;             // http(s) address of the upload; empty: nothing is sent
  std::string apiKey;               // the analytics service's key
  std::size_t flushQueueSize = 30;  // events
  double flushIntervalSeconds = 30.0;
  bool sessionTracking = true;  // every event carries the session identifier
  std::size_t maxQueued = 1000;
  long timeoutSeconds = 30;  // per upload
};

class AnalyticsClient {
 public:
  AnalyticsClient(AnalyticsClientOptions options, std::shared_ptr<Clock> clock);
  // Stops the uploader; events still queued are not sent.
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // Safe from any thread; never blocks on the network.
  void track(AnalyticsEvent event);

  // Uploads what is queued now, on the calling thread; true when nothing is left waiting.
  bool flush();

  std::size_t pending() const;
  // Uploads attempted so far (for tests and diagnostics).
  std::uint64_t uploads() const;

 private:
  struct Queued {
    AnalyticsEvent event;
    double time;
  };
  void run(std::stop_token stop);
  // One upload of what is queued now; false only when the batch must be sent again (the
  // server was unreachable or asked for a retry). Events that arrived meanwhile wait.
  bool upload();
  void wake();

  AnalyticsClientOptions options_;
  std::shared_ptr<Clock> clock_;
  std::int64_t sessionId_;

  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  std::stop_source wake_;  // replaced after each wake-up; a stop here only means "look now"
  double lastFlush_;
  std::uint64_t uploads_ = 0;

  std::mutex uploadMutex_;  // one upload at a time
  std::jthread thread_;
};

// The process-wide client, made on first use with the settings "analyticsEndpoint" and
// "analyticsApiKey" (the configured values when absent) and the current clock; never destroyed.
AnalyticsClient& sharedAnalyticsClient();

}  // namespace quillfern
