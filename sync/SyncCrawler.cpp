/*
 * Decides when a source kind of an account is crawled again, from two records: the time of its
 * last stamp and a hold-off. `isCrawlDue` asks for both to have run out. `stamp` renews the first
 * and clears the second, while `holdOff` only pushes the second further out, so a throttled pass
 * leaves the last stamp as it was.
 */
#include "sync/SyncCrawler.h"

#include <algorithm>
#include <cmath>

namespace quillfern {
namespace {

const SyncCrawler::Kind* kindOf(std::string_view source) {
  for (const auto* kind :
       {&SyncCrawler::kDoc, &SyncCrawler::kMail, &SyncCrawler::kMessage, &SyncCrawler::kCalendar})
    if (kind->name == source) return kind;
  return nullptr;
}

}  // namespace

SyncCrawler::SyncCrawler(UserData settings, std::shared_ptr<Clock> clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {}

double SyncCrawler::now() const { return clock_ ? clock_->now() : currentClock()->now(); }

const SyncCrawler::Stamps* SyncCrawler::mapOf(std::string_view source) const {
  if (source == kDoc.name) return &doc;
  if (source == kMail.name) return &mail;
  if (source == kMessage.name) return &message;
  if (source == kCalendar.name) return &calendar;
  return nullptr;
}

bool SyncCrawler::isCrawlDue(std::string_view source, const std::string& accountID) const {
  const double current = now();
  const Kind* kind = kindOf(source);
  const Stamps* stamps = mapOf(source);
  if (kind == nullptr || stamps == nullptr) return false;
  if (current < heldOffUntil(source, accountID)) return false;
  const std::int64_t frequency = frequencyOf(*kind);
  auto it = stamps->find(accountID);
  // An account without a stamp counts as crawled at 0, which makes it due at once with any
  // ordinary clock.
  const double last = it == stamps->end() ? 0.0 : it->second;
  // Fractions are dropped and the comparison is strict: at a frequency of 300, 300.9 seconds is
  // not yet due and 301 is.
  return std::trunc(current - last) > static_cast<double>(frequency);
}

std::int64_t SyncCrawler::frequencyOf(const Kind& kind) const {
  const std::int64_t frequency = settings_.getInt(kind.setting).value_or(0);
  return frequency == 0 ? kind.defaultFrequency : frequency;
}

void SyncCrawler::stamp(std::string_view source, const std::string& accountID) {
  if (auto* stamps = const_cast<Stamps*>(mapOf(source))) (*stamps)[accountID] = now();
  // Erasing the entry resets the streak as well, so the next throttling starts again from
  // `kFirstHoldOff`.
  holdOffs_.erase({std::string(source), accountID});
}

void SyncCrawler::holdOff(std::string_view source, const std::string& accountID,
                          std::optional<std::chrono::seconds> retryAfter) {
  const Kind* kind = kindOf(source);
  if (kind == nullptr) return;
  auto& held = holdOffs_[{std::string(source), accountID}];
  double wait = 0;
  if (retryAfter) {
    wait = static_cast<double>(retryAfter->count());
  } else {
    const double longest = static_cast<double>(std::max<std::int64_t>(frequencyOf(*kind), 1));
    // At a frequency of 300 the waits run 30, 60, 120, 240, then 300. The exponent stops at 30,
    // which keeps the power bounded however long the streak gets.
    wait = std::min(longest, static_cast<double>(kFirstHoldOff.count()) *
                                 std::pow(2.0, std::min(held.streak, 30)));
    ++held.streak;
  }
  // A later, shorter wait cannot bring an earlier end time forward.
  held.until = std::max(held.until, now() + wait);
}

double SyncCrawler::heldOffUntil(std::string_view source, const std::string& accountID) const {
  const auto it = holdOffs_.find({std::string(source), accountID});
  return it == holdOffs_.end() ? 0.0 : it->second.until;
}

}  // namespace quillfern
