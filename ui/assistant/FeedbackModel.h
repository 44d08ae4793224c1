// The feedback row under the questions: a thumbs-up sends a usage event once; every
// thumbs-down sends one, and uploads the conversation when the user has agreed
// ("rlhfLoggingEnabled") or else asks for that agreement, at most once a day per run.
// The ratings go to the analytics client itself, whatever "analyticsEnabled" says.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/Conversation.h"
#include "runtime/AnalyticsClient.h"
#include "runtime/Clock.h"
#include "runtime/UserData.h"

namespace quillfern {

class FeedbackModel {
 public:
  static constexpr double kConsentIntervalSeconds = 86400;

  struct Services {
    std::function<void(AnalyticsEvent)> track;                  // null: the shared client
    std::function<bool(const Conversation&)> sendConversation;  // null: the feedback upload
    std::optional<UserData> settings;                           // absent: the standard ones
    std::shared_ptr<Clock> clock;                               // null: the process clock
    // When the prompt was last asked for; null: the one of the process (0 at start).
    std::shared_ptr<double> lastConsentRequestTime;
  };

  FeedbackModel() : FeedbackModel(Services{}) {}
  explicit FeedbackModel(Services services);

  void thumbsUp();
  void thumbsDown(const std::optional<Conversation>& shown);
  // "Grant access" in the prompt.
  void grantFeedbackAccess(const std::optional<Conversation>& shown);
  // The prompt closed, whichever way.
  void promptClosed() { requestRlhfTelemetryApproval_ = false; }
  // A new question or another conversation.
  void reset();

  bool rlhfPositiveFeedback() const { return rlhfPositiveFeedback_; }
  bool rlhfNegativeFeedback() const { return rlhfNegativeFeedback_; }
  bool showThumbsup() const { return showThumbsup_; }
  bool showThumbsdown() const { return showThumbsdown_; }
  bool requestRlhfTelemetryApproval() const { return requestRlhfTelemetryApproval_; }

 private:
  void track(const char* name);
  void send(const Conversation& conversation);
  UserData& settings();

  Services services_;
  bool rlhfPositiveFeedback_ = false;
  bool rlhfNegativeFeedback_ = false;
  bool showThumbsup_ = true;
  bool showThumbsdown_ = true;
  bool requestRlhfTelemetryApproval_ = false;
};

}  // namespace quillfern
