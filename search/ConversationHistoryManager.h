// Keeps the history of conversations that the history list shows: every save writes the
// conversation to the main database, prunes history and recent clicks older than the
// retention window, and announces that stores of conversations that left the history may be
// purged. Runs on its caller's thread; the database calls are synchronous.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Conversation.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "storage/SqlStore.h"

namespace quillfern {

class ConversationHistoryManager {
 public:
  static constexpr const char* kPurgeEvent = "purge_realtime_conversation_storage";
  static constexpr std::int64_t kSecondsPerDay = 86'400;

  // `hub` and `clock` null: the shared hub and the current clock.
  explicit ConversationHistoryManager(std::shared_ptr<SqlStore> store,
                                      QuillfernNotificationCenter* hub = nullptr,
                                      std::shared_ptr<Clock> clock = nullptr);

  int cutOffDays() const { return cutOffDays_; }
  // The main database the history is kept in; the history list reads it directly.
  const std::shared_ptr<SqlStore>& store() const { return store_; }

  // True when the conversation was written. The pruning and the purge announcement happen
  // whether or not the write succeeded.
  bool saveConversation(const Conversation& conversation);

  // The stored conversations, newest first (by modification time; equal times by id).
  std::vector<ConversationHistory> listConversations() const;
  std::optional<Conversation> loadConversation(const Uuid& id) const;

 private:
  std::shared_ptr<SqlStore> store_;
  QuillfernNotificationCenter* hub_;
  std::shared_ptr<Clock> clock_;
  int cutOffDays_ = 7;
};

}  // namespace quillfern
