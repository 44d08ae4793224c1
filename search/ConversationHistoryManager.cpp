/*
 * Saves conversations and keeps the history short: each save is followed by pruning and a purge
 * event, so cleanup needs no timer of its own. Without a store, saving reports false, listing is
 * empty and loading gives nothing.
 */
#include "search/ConversationHistoryManager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/DiagnosticLog.h"

namespace quillfern {

// The hub is held as a plain pointer and not owned, so one passed in must outlive this object.
ConversationHistoryManager::ConversationHistoryManager(std::shared_ptr<SqlStore> store,
                                                       QuillfernNotificationCenter* hub,
                                                       std::shared_ptr<Clock> clock)
    : store_(std::move(store)),
      hub_(hub ? hub : &QuillfernNotificationCenter::shared()),
      clock_(clock ? std::move(clock) : currentClock()) {}

bool ConversationHistoryManager::saveConversation(const Conversation& conversation) {
  const bool saved = store_ && store_->upsertConversation(conversation);
  if (!saved) {
    const auto json = conversation.toJson();
    // The replace handler swaps invalid UTF-8 for a substitute character, so logging a failed save
    // cannot throw on the text that may have caused it. If no JSON can be made, the id alone is
    // logged.
    diagnosticLine("Error inserting conversation " +
                   (json ? json->dump(-1, ' ', false, Json::error_handler_t::replace)
                         : conversation.id.toString()));
  }
  // Seven days are 604,800 seconds, so at 1,000,000.9 the cutoff is 395,200.9, cut to 395,200.
  // Both deletions use this one value.
  const double cutoff = std::trunc(clock_->now() - cutOffDays_ * kSecondsPerDay);
  if (store_) {
    store_->deleteConversationsBefore(cutoff);
    store_->deleteRecentClicksBefore(cutoff);
  }
  // The receivers read the payload as a list of conversation ids; empty means "check all".
  hub_->post(kPurgeEvent, std::vector<std::string>{});
  return saved;
}

std::vector<ConversationHistory> ConversationHistoryManager::listConversations() const {
  std::vector<ConversationHistory> out;
  if (!store_) return out;
  for (auto& [id, entry] : store_->loadConversationHistory(0)) out.push_back(std::move(entry));
  std::ranges::sort(out, [](const ConversationHistory& a, const ConversationHistory& b) {
    // The id decides between equal times because `sort` does not keep the order of equal elements;
    // without it such entries could change places between calls.
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.id.toString() < b.id.toString();
  });
  return out;
}

std::optional<Conversation> ConversationHistoryManager::loadConversation(const Uuid& id) const {
  if (!store_) return std::nullopt;
  return store_->loadConversation(id);
}

}  // namespace quillfern
