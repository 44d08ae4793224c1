/*
 * Keeps the state of one feedback row and turns its clicks into analytics events, uploads and a
 * consent request. Both ratings go through track(); a negative one then either uploads through
 * send() or, once the interval has passed, raises the consent flag. Injected services replace the
 * shared client, the uploader and the clock.
 */
#include "ui/assistant/FeedbackModel.h"

#include "search/ConversationFeedbackSender.h"

namespace quillfern {

FeedbackModel::FeedbackModel(Services services) : services_(std::move(services)) {
  if (!services_.lastConsentRequestTime) {
    // Models built without a slot of their own share this one, so a prompt in one of them holds
    // back the others.
    static const auto processWide = std::make_shared<double>(0.0);
    services_.lastConsentRequestTime = processWide;
  }
  if (!services_.settings) services_.settings.emplace();
}

UserData& FeedbackModel::settings() { return *services_.settings; }

void FeedbackModel::track(const char* name) {
  AnalyticsEvent event{name, {}};
  if (services_.track)
    services_.track(std::move(event));
  else
    sharedAnalyticsClient().track(std::move(event));
}

void FeedbackModel::send(const Conversation& conversation) {
  if (services_.sendConversation) {
    services_.sendConversation(conversation);
    return;
  }
  // The upload checks the agreement and the session again.
  ConversationFeedbackSender({nullptr, nullptr, settings()}).sendConversationFeedback(conversation);
}

void FeedbackModel::thumbsUp() {
  if (rlhfPositiveFeedback_) return;
  rlhfPositiveFeedback_ = true;
  showThumbsdown_ = false;
  track("rlhfPositive");
}

void FeedbackModel::thumbsDown(const std::optional<Conversation>& shown) {
  // Every click repeats the event and the upload or the prompt check.
  track("rlhfNegative");
  showThumbsup_ = false;
  rlhfNegativeFeedback_ = true;
  if (settings().getBool(std::string(ConversationFeedbackSender::kEnabledKey)).value_or(false)) {
    if (shown) send(*shown);
    return;
  }
  const double now = (services_.clock ? services_.clock : currentClock())->now();
  double& last = *services_.lastConsentRequestTime;
  // The time is stored when asking, not on an answer. Asked at 1000000, a click at 1086400 is
  // exactly 86400 later and stays quiet; one at 1086401 asks again.
  if (now - last > kConsentIntervalSeconds) {
    last = now;
    requestRlhfTelemetryApproval_ = true;
  }
}

void FeedbackModel::grantFeedbackAccess(const std::optional<Conversation>& shown) {
  // Stored before the upload, which checks the agreement in these same settings.
  settings().setBool(std::string(ConversationFeedbackSender::kEnabledKey), true);
  if (shown) send(*shown);
}

void FeedbackModel::reset() {
  showThumbsup_ = showThumbsdown_ = true;
  rlhfPositiveFeedback_ = rlhfNegativeFeedback_ = false;
}

}  // namespace quillfern
