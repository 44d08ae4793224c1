/*
 * Checks the user's permission, then the session, then the encoding, and posts the conversation
 * only when all three hold. Address and client block come from `UserManager`, so the upload is
 * signed like its other requests.
 */
#include "search/ConversationFeedbackSender.h"

#include "core/InferenceRequest.h"
#include "runtime/CurlSession.h"

namespace quillfern {

ConversationFeedbackSender::ConversationFeedbackSender() : ConversationFeedbackSender(Config{}) {}

ConversationFeedbackSender::ConversationFeedbackSender(Config config)
    : config_(std::move(config)) {}

bool ConversationFeedbackSender::sendConversationFeedback(const Conversation& conversation) {
  const UserData settings = config_.settings ? *config_.settings : UserData::shared();
  // Checked first, so without permission neither the session key nor the conversation is touched.
  if (!settings.getBool(kEnabledKey).value_or(false)) return false;
  UserManager& users = config_.userManager ? *config_.userManager : UserManager::shared();
  auto clientData = users.clientData();
  if (!clientData) return false;
  const ConversationFeedback feedback{std::move(*clientData), conversation};
  auto json = feedback.toJson();
  if (!json) return false;
  std::string body;
  try {
    // By default `dump` throws on invalid UTF-8; catching it turns bad text into a plain false for
    // the caller.
    body = json->dump();
  } catch (const std::exception&) {
    return false;  // text that is not UTF-8
  }
  HttpRequest request;
  request.url = users.requestAddress(kPath);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeout = kTimeout;
  request.maxBodyBytes = 64 * 1024;  // the reply is not read
  auto session = config_.session ? config_.session : CurlSession::shared();
  // With an empty handler a failed upload goes unnoticed, so the true returned below means handed
  // to the session, not delivered.
  auto task = session->dataTask(std::move(request), [](HttpResult) {});
  task->resume();
  return true;
}

}  // namespace quillfern
