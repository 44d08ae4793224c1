/*
 * Turns the result of a request into a fault, and the fault into what the fetch loop does with the
 * item. `faultOf` sorts the reply, `itemOutcomeOf` first picks out faults that concern one item
 * alone, and `fetchOutcomeOf` maps the rest. `retryAfterOf` separately reads how long the server
 * wants to be left alone. The functions keep no state.
 */
#include "sync/ReplyFault.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runtime/DateParsing.h"

namespace quillfern {

ReplyFault faultOfStatus(long status) {
  // Tested before the range below, where 0 would pass as a success.
  if (status == 0) return ReplyFault::transient;
  if (status < 400) return ReplyFault::none;
  if (status == 401) return ReplyFault::unauthorized;
  // Time-out, conflict with a change under way, locked, too early, throttled: all of the moment.
  if (status == 408 || status == 409 || status == 423 || status == 425 || status == 429)
    return ReplyFault::transient;
  if (status >= 500) return ReplyFault::transient;
  return ReplyFault::refused;
}

ReplyFault faultOf(const WaitedReply& reply) {
  // A stopped wait also carries an error in `reply`, so `stopped` has to be looked at first or the
  // pass would see a transient fault.
  if (reply.stopped) return ReplyFault::stopped;
  if (!reply.reply)
    return reply.reply.error().code() == Error::Code::capped ? ReplyFault::tooLarge
                                                             : ReplyFault::transient;
  return faultOfStatus(reply.reply->status);
}

FetchOutcome fetchOutcomeOf(ReplyFault fault) {
  switch (fault) {
    case ReplyFault::none:
      return FetchOutcome::fetched;
    case ReplyFault::refused:
    case ReplyFault::tooLarge:
      return FetchOutcome::failed;
    case ReplyFault::unauthorized:
      return FetchOutcome::unauthorized;
    case ReplyFault::transient:
      return FetchOutcome::transient;
    case ReplyFault::stopped:
      return FetchOutcome::stop;
  }
  return FetchOutcome::transient;
}

FetchOutcome itemOutcomeOf(ReplyFault fault, const WaitedReply& reply, PastCap pastCap,
                           Requested requested) {
  // With `Requested::item`, a 500 becomes `itemFault` while a 503 stays `transient`. With
  // `Requested::part` the 503 is an `itemFault` too, and 429 alone stays `transient`.
  if (fault == ReplyFault::transient && !asksSourceToWait(reply.status(), requested))
    return FetchOutcome::itemFault;
  if (fault == ReplyFault::tooLarge && pastCap == PastCap::misbehaved)
    return FetchOutcome::itemFault;
  return fetchOutcomeOf(fault);
}

bool asksToWait(long status) { return status == 429 || status == 503; }

bool asksSourceToWait(long status, Requested requested) {
  return requested == Requested::part ? status == 429 : asksToWait(status);
}

std::optional<std::chrono::seconds> retryAfterOf(std::string_view value, double now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  // The number must use up the whole value; anything else, such as a date, falls through to the
  // date parser.
  if (const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      ec == std::errc() && end == value.data() + value.size()) {
    if (seconds < 0) return std::nullopt;
    return std::min(std::chrono::seconds(seconds), kLongestRetryAfter);
  } else if (ec == std::errc::result_out_of_range && end == value.data() + value.size()) {
    // A number too large for long long is still a readable wait, so it gets the cap instead of
    // being tried as a date.
    return kLongestRetryAfter;
  }
  const auto at = parseHttpDate(value);
  if (!at) return std::nullopt;
  const double wait = static_cast<double>(at->time_since_epoch().count()) - now;
  if (wait <= 0) return std::chrono::seconds(0);
  // Rounded up so that the wait does not end before the date: 10.2 seconds left gives 11.
  return std::min(std::chrono::seconds(static_cast<long long>(std::ceil(wait))),
                  kLongestRetryAfter);
}

std::optional<std::chrono::seconds> retryAfterOf(const WaitedReply& reply, double now) {
  if (!reply.reply) return std::nullopt;
  const auto value = reply.reply->header("Retry-After");
  return value ? retryAfterOf(*value, now) : std::nullopt;
}

}  // namespace quillfern
