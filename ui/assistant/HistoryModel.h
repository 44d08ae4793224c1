// The history shelf's state: the conversations saved during the last seven days, newest
// first, read from the main database each time the shelf is shown. A pick hands the
// conversation's id back to the assistant window. Main thread only; the read is synchronous.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Conversation.h"
#include "runtime/Clock.h"
#include "runtime/Uuid.h"
#include "storage/SqlStore.h"

namespace quillfern {

class HistoryModel {
 public:
  static constexpr double kWindowSeconds = 604800;  // seven days

  struct Row {
    Uuid id;
    std::string lastQuery;
    std::string timeText;  // relativeTimeText, as the row is built
  };

  // `store` null: nothing is listed. `clock` null: the process clock.
  HistoryModel(std::shared_ptr<SqlStore> store, std::shared_ptr<Clock> clock,
               std::function<void(const Uuid&)> assistantCallback);

  // The shelf was shown, or the host's trigger changed.
  void loadRecentConversations();
  // A click on a row.
  void pick(const Uuid& id) const;

  const std::vector<ConversationHistory>& sortedConversationHistory() const { return sorted_; }
  std::vector<Row> rows() const;

 private:
  double now() const;

  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<Clock> clock_;
  std::function<void(const Uuid&)> assistantCallback_;
  std::unordered_map<Uuid, ConversationHistory> conversationHistory_;
  std::vector<ConversationHistory> sorted_;
};

}  // namespace quillfern
