#include "sync/SyncCrawler.h"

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
  std::int64_t frequency = settings_.getInt(kind->setting).value_or(0);
  if (frequency == 0) frequency = kind->defaultFrequency;
  auto it = stamps->find(accountID);
  const double last = it == stamps->end() ? 0.0 : it->second;
  return std::trunc(current - last) > static_cast<double>(frequency);
}

void SyncCrawler::stamp(std::string_view source, const std::string& accountID) {
  if (auto* stamps = const_cast<Stamps*>(mapOf(source))) (*stamps)[accountID] = now();
}

}  // namespace quillfern
