// When a provider last crawled each source kind of each account, and whether a kind is due
// again. The stamps live in memory only, so after a launch every kind of every account is due
// in the first cycle. Only the crawler task reads and writes them, so they need no lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/Clock.h"
#include "runtime/UserData.h"

namespace quillfern {

class SyncCrawler {
 public:
  using Stamps = std::unordered_map<std::string, double>;  // account id text -> seconds

  // The four source kinds and their frequency settings (seconds; absent or 0 takes the
  // default).
  struct Kind {
    std::string_view name;
    std::string_view setting;
    std::int64_t defaultFrequency;
  };
  static constexpr Kind kDoc{"doc", "docCrawlFrequency", 1800};
  static constexpr Kind kMail{"mail", "mailCrawlFrequency", 1800};
  static constexpr Kind kMessage{"message", "messageCrawlFrequency", 300};
  static constexpr Kind kCalendar{"calendar", "calendarCrawlFrequency", 300};

  // `clock` null means the current clock at each call.
  explicit SyncCrawler(UserData settings = UserData(), std::shared_ptr<Clock> clock = nullptr);

  // True when the whole seconds since `accountID`'s last stamp for `source` exceed the kind's
  // frequency. A kind other than the four is never due.
  bool isCrawlDue(std::string_view source, const std::string& accountID) const;

  // Records that `source` of `accountID` was crawled now; does nothing for an unknown kind.
  // A pass that went through also ends a throttling streak.
  void stamp(std::string_view source, const std::string& accountID);

  // After a reply that asked the source to wait (429, 503): the kind is not due before the wait
  // is over. The server's Retry-After when it gave one (already capped at an hour); otherwise
  // kFirstHoldOff, doubled at each throttled pass in a row, never longer than the kind's
  // frequency.
  static constexpr std::chrono::seconds kFirstHoldOff{30};
  void holdOff(std::string_view source, const std::string& accountID,
               std::optional<std::chrono::seconds> retryAfter);
  // Seconds since 1970 before which the kind is not due; 0 when it is not held off.
  double heldOffUntil(std::string_view source, const std::string& accountID) const;

  // The maps, for providers that stamp at a moment of their own.
  Stamps doc;
  Stamps mail;
  Stamps message;
  Stamps calendar;

 private:
  const Stamps* mapOf(std::string_view source) const;
  std::int64_t frequencyOf(const Kind& kind) const;
  double now() const;

  struct HoldOff {
    double until = 0;
    int streak = 0;  // throttled passes in a row without Retry-After
  };
  std::map<std::pair<std::string, std::string>, HoldOff> holdOffs_;  // (kind, account)

  UserData settings_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace quillfern
