#include "sync/RequestAndWait.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace quillfern {

namespace {

// How often the wait looks at the stop condition; short beside any transfer.
constexpr std::chrono::milliseconds kStopCheck{20};

struct Slot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<std::expected<RestReply, Error>> reply;
};

}  // namespace

WaitedReply requestAndWait(const Network::Request& request,
                           const std::function<bool()>& shouldStop) {
  auto slot = std::make_shared<Slot>();
  const auto started = std::chrono::steady_clock::now();
  auto task = request.execute([slot](std::expected<RestReply, Error> reply) {
    std::lock_guard lock(slot->mutex);
    slot->reply = std::move(reply);
    slot->arrived.notify_all();
  });

  WaitedReply out{std::unexpected(Error::network_error("no reply"))};
  std::unique_lock lock(slot->mutex);
  while (!slot->reply) {
    if (shouldStop && shouldStop()) {
      out.stopped = true;
      if (task) {
        lock.unlock();
        task->cancel();
        lock.lock();
        // The cancelled transfer still completes once; its reply is dropped with the slot.
      }
      return out;
    }
    slot->arrived.wait_for(lock, kStopCheck);
  }
  out.reply = std::move(*slot->reply);
  if (!out.reply && out.reply.error().code() == Error::Code::network_error && request.timeout) {
    // The transport says only that it failed; a failure at the time-out is the time-out.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    out.timedOut = elapsed + std::chrono::milliseconds(50) >= *request.timeout;
  }
  return out;
}

}  // namespace quillfern
