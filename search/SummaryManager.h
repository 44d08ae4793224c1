// Writes the answer to a question from its results and the conversation so far, and asks the
// maker's service whether a question follows up an earlier one. Answers come from the
// service ("/v1/llm"); when that fails in any way, or while a rate-limit reply locks server
// answers, they come from the local chat model, whose text is handed out while it is written.
//
// Threads: `summarize` returns once the request is sent; the reply, and any local fallback,
// runs on a session thread. While server answers are locked the local answer runs on the
// caller's thread. `rewriteFollowupQuestion` blocks its caller for at most the follow-up
// limit; a reply that comes later is dropped and touches nothing of the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Conversation.h"
#include "core/InferenceRequest.h"
#include "core/PreviousLLMInteraction.h"
#include "core/SingleQuery.h"
#include "inference/LLModelHandler.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/URLSessionProtocol.h"
#include "runtime/UserManager.h"
#include "search/QuestionModels.h"

namespace quillfern {

class SummaryManager {
 public:
  static constexpr std::string_view kPromptPlaceholder =
      "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nYou are a helpful "
      "assistant. Current date is [DATE], Current time is [TIME]. If the query is unclear "
      "summarize the context\n<|eot_id|><|start_header_id|>user<|end_header_id|>\n\nContext: "
      "[PROMPT_CONTEXT]\nQuery: [QUESTION]<|eot_id|><|start_header_id|>assistant<|end_header_id|>";
  static constexpr std::int64_t kUsableContextSize = 3892;  // characters for prompt and context
  static constexpr std::string_view kFallbackNotice =
      "Cloud LLM failure, falling back to local model...\n\n";
  static constexpr std::string_view kMissingModelError = "Missing model, needs re-download";
  static constexpr std::string_view kBusyModelError = "Bad response from llm local inference";
  // Answers are a few kilobytes; a reply far beyond that is refused rather than held.
  static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

  struct Handlers {
    std::function<void(std::optional<std::string>)> onComplete;
    std::function<void(std::string)> onError;
    // (more text follows, text) -> true to let local generation go on.
    std::function<bool(bool, const std::string&)> onPartial;
  };

  struct Config {
    UserManager* userManager = nullptr;                                  // null: the shared one
    std::shared_ptr<URLSessionProtocol> session;                         // null: the shared session
    QuillfernNotificationCenter* hub = nullptr;                          // null: the shared hub
    std::shared_ptr<Clock> clock;                                        // null: the current clock
    std::function<void(std::string_view, std::string_view)> trackEvent;  // null: analytics
    std::chrono::milliseconds followupLimit{std::chrono::seconds(10)};
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  };

  explicit SummaryManager(std::shared_ptr<QuestionModels> llmHandler);
  SummaryManager(std::shared_ptr<QuestionModels> llmHandler, Config config);
  // Over the local models' handler itself.
  explicit SummaryManager(std::shared_ptr<LLModelHandler> llmHandler);
  SummaryManager(std::shared_ptr<LLModelHandler> llmHandler, Config config);

  const std::string& inferenceURL() const { return inferenceURL_; }
  const std::string& followupURL() const { return followupURL_; }

  // Exactly one of onComplete and onError runs, once; onPartial may run before it.
  void summarize(const SingleQuery& query, bool general,
                 const std::optional<Conversation>& conversation, Handlers handlers);
  // The rewritten question, "" for a follow-up that needs no new search, or absent (search
  // the text as typed) on any failure or when nothing arrived within the follow-up limit.
  std::optional<std::string> rewriteFollowupQuestion(
      const std::string& question, const std::vector<PreviousLLMInteraction>& history);
  void localInference(const InferenceRequest& request, Handlers handlers);
  void handleServerError(long status, const std::string& body);

  // The request for the service, without client data.
  static InferenceRequest buildInferenceRequest(const SingleQuery& query,
                                                const std::optional<Conversation>& conversation);
  // The local model's prompt for the request at the given time.
  std::string localPrompt(const InferenceRequest& request) const;

 private:
  void requestServerSummary(InferenceRequest request, Handlers handlers);
  void fallBackToLocal(const std::string& failure, const InferenceRequest& request,
                       Handlers handlers);

  std::shared_ptr<QuestionModels> llmHandler_;
  Config config_;
  UserManager& userManager_;
  std::string inferenceURL_;
  std::string followupURL_;
};

}  // namespace quillfern
