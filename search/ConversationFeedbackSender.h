// Sends a finished conversation to the maker's service as feedback, only while the user
// allows it ("rlhfLoggingEnabled", off when absent) and a session is signed in. Fire and
// forget: the reply is not read, and nothing is kept when the upload fails.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/Conversation.h"
#include "runtime/URLSessionProtocol.h"
#include "runtime/UserData.h"
#include "runtime/UserManager.h"

namespace quillfern {

class ConversationFeedbackSender {
 public:
  static constexpr std::string_view kEnabledKey = "rlhfLoggingEnabled";
  static constexpr std::string_view kPath = "/conversationFeedback";  // below the API's "v1"
  static constexpr std::chrono::milliseconds kTimeout{std::chrono::seconds(5)};

  struct Config {
    UserManager* userManager = nullptr;           // null: the shared one
    std::shared_ptr<URLSessionProtocol> session;  // null: the shared session
    std::optional<UserData> settings;             // absent: the standard settings
  };

  ConversationFeedbackSender();
  explicit ConversationFeedbackSender(Config config);

  // Returns at once. False when nothing was sent (not allowed, not signed in, no encoding).
  bool sendConversationFeedback(const Conversation& conversation);

 private:
  Config config_;
};

}  // namespace quillfern
