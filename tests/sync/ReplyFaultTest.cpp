// What a failed reply costs an item, and how long a throttled source waits.
#include <gtest/gtest.h>

#include "runtime/DateParsing.h"
#include "sync/ReplyFault.h"

namespace quillfern {
namespace {

// Checks how a reply becomes a fault, how a fault becomes an item's outcome, and how long a reply
// asks the crawler to wait. The table runs each status through both mappings: 401 stands alone,
// 408, 429, the 5xx rows and status 0 are transient, and the other 4xx rows fail the item. Replies
// that carry an error instead of a status follow, and the second test feeds header values and a
// fixed present time to the wait calculation.
TEST(ReplyFault, OnlyARefusalOfTheItemCountsAgainstIt) {
  const struct {
    long status;
    ReplyFault fault;
    FetchOutcome outcome;
  } kCases[] = {
      {200, ReplyFault::none, FetchOutcome::fetched},
      {304, ReplyFault::none, FetchOutcome::fetched},
      {400, ReplyFault::refused, FetchOutcome::failed},
      {403, ReplyFault::refused, FetchOutcome::failed},
      {404, ReplyFault::refused, FetchOutcome::failed},
      {410, ReplyFault::refused, FetchOutcome::failed},
      {415, ReplyFault::refused, FetchOutcome::failed},
      {422, ReplyFault::refused, FetchOutcome::failed},
      {401, ReplyFault::unauthorized, FetchOutcome::unauthorized},
      {408, ReplyFault::transient, FetchOutcome::transient},
      {429, ReplyFault::transient, FetchOutcome::transient},
      {500, ReplyFault::transient, FetchOutcome::transient},
      {502, ReplyFault::transient, FetchOutcome::transient},
      {503, ReplyFault::transient, FetchOutcome::transient},
      {504, ReplyFault::transient, FetchOutcome::transient},
      {0, ReplyFault::transient, FetchOutcome::transient},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(faultOfStatus(c.status), c.fault);
    EXPECT_EQ(fetchOutcomeOf(c.fault), c.outcome);
  }

  WaitedReply none{std::unexpected(Error::network_error("connection refused"))};
  EXPECT_EQ(faultOf(none), ReplyFault::transient);
  WaitedReply capped{std::unexpected(Error(Error::Code::capped, "too large"))};
  EXPECT_EQ(faultOf(capped), ReplyFault::tooLarge);
  EXPECT_EQ(fetchOutcomeOf(ReplyFault::tooLarge), FetchOutcome::failed);
  // Content past the cap is the item's size; a record past it (a message) went wrong on the way.
  EXPECT_EQ(itemOutcomeOf(ReplyFault::tooLarge, capped), FetchOutcome::failed);
  // The same fault and reply as above; the extra argument alone turns a failed item into an item
  // fault.
  EXPECT_EQ(itemOutcomeOf(ReplyFault::tooLarge, capped, PastCap::misbehaved),
            FetchOutcome::itemFault);
  // Also a network error, like the refused connection above, but the last flag makes it a stop
  // instead of a transient fault.
  WaitedReply stopped{std::unexpected(Error::network_error("cancelled")), false, true};
  EXPECT_EQ(faultOf(stopped), ReplyFault::stopped);
  WaitedReply throttled{RestReply{429, {{"retry-after", "7"}}, ""}};
  EXPECT_EQ(faultOf(throttled), ReplyFault::transient);
  // The 0 given as the present time plays no part, since "7" is a count of seconds and not a date.
  EXPECT_EQ(retryAfterOf(throttled, 0), std::chrono::seconds(7));
}

// An empty result means the value could not be read, which differs from a wait of 0. A number too
// long for a long still counts as a long wait and is capped, while a sign or a fraction makes the
// value unreadable.
TEST(ReplyFault, RetryAfterInSecondsOrAsADateCappedAtAnHour) {
  const double now = 784'111'777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    const char* value;
    std::optional<long> seconds;
  } kCases[] = {
      {"120", 120},
      {" 5 ", 5},
      {"0", 0},
      {"86400", 3600},
      {"99999999999999999999999", 3600},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0},
      {"Sun, 06 Nov 1994 10:49:37 GMT", 3600},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
  };
  // Dates are measured from now: 08:50:07 is 30 seconds ahead, 08:49:00 is past and gives 0, and
  // 10:49:37 is 7200 seconds ahead and is cut to 3600.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto wait = retryAfterOf(c.value, now);
    // Stops here on a mismatch, so the expected seconds below are read only when present.
    ASSERT_EQ(wait.has_value(), c.seconds.has_value());
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds);
    }
  }
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT")->time_since_epoch().count(),
            784'111'777);
  // Being transient is not enough to ask for a wait: 500 is transient in the first table, yet it
  // does not.
  EXPECT_TRUE(asksToWait(429));
  EXPECT_TRUE(asksToWait(503));
  EXPECT_FALSE(asksToWait(500));
}

}  // namespace
}  // namespace quillfern
