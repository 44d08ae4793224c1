/*
 * Builds one request from the question, its results and the conversation, then gets the answer
 * from the server or from the local model. Both paths share that request: a failed server call
 * reports the failure and passes the same request on to the local path, which turns it into a
 * size-limited prompt. Rate-limit replies set a lock in the user manager, which the next question
 * checks before it sends anything. The follow-up check uses the same session and error handling
 * but turns the asynchronous reply into a blocking call.
 */
#include "search/SummaryManager.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/CalendarMath.h"
#include "platform/UnicodeText.h"
#include "runtime/APIErrorResponse.h"
#include "runtime/Analytics.h"
#include "runtime/CurlSession.h"
#include "runtime/Network.h"
#include "search/LLModelQuestionModels.h"

namespace quillfern {
namespace {

constexpr const char* kMissingModelEvent = "missing_model";
constexpr const char* kRemoteFailureEvent = "remoteLLMFailure";

// The deep links of the results, each once, in the order they first appear.
std::vector<std::string> uniqueDeeplinks(const std::vector<SearchResult>& results) {
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  for (const auto& r : results) {
    // The set only answers whether a link is new; the vector keeps the order.
    if (seen.insert(r.deeplink).second) links.push_back(r.deeplink);
  }
  return links;
}

// The first `count` user-perceived characters of the text.
std::string graphemePrefix(std::string_view text, std::size_t count) {
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !it) return std::string(text.substr(0, count));
  it->setText(unicode);
  int32_t end = it->first();
  for (std::size_t i = 0; i < count; ++i) {
    // Boundaries are UTF-16 offsets, so a letter with a combining accent advances the end by two
    // units but counts once. A text shorter than the count stops at its last boundary and is
    // returned whole.
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

// Replaces the placeholders in one pass over the template, so that a value that happens to
// hold a placeholder's text (a document quoting "[QUESTION]") is never substituted again.
std::string fillTemplate(std::string_view text,
                         const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const auto& [name, value] : values) {
      // Near the end of the text substr returns fewer characters than the name has, so the
      // comparison just fails and the character is copied as it is.
      if (text.substr(at, name.size()) == name) {
        out += value;
        at += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

}  // namespace

SummaryManager::SummaryManager(std::shared_ptr<QuestionModels> llmHandler)
    : SummaryManager(std::move(llmHandler), Config{}) {}

SummaryManager::SummaryManager(std::shared_ptr<LLModelHandler> llmHandler)
    : SummaryManager(LLModelQuestionModels::over(std::move(llmHandler)), Config{}) {}

SummaryManager::SummaryManager(std::shared_ptr<LLModelHandler> llmHandler, Config config)
    : SummaryManager(LLModelQuestionModels::over(std::move(llmHandler)), std::move(config)) {}

// The user manager reference is bound from the stored config, so that field must stay declared
// before it. Absent settings are replaced here once, which lets the other methods use them without
// null checks. The model handler may stay null and is checked where it is used.
SummaryManager::SummaryManager(std::shared_ptr<QuestionModels> llmHandler, Config config)
    : llmHandler_(std::move(llmHandler)),
      config_(std::move(config)),
      userManager_(config_.userManager ? *config_.userManager : UserManager::shared()) {
  if (!config_.session) config_.session = CurlSession::shared();
  if (!config_.hub) config_.hub = &QuillfernNotificationCenter::shared();
  if (!config_.clock) config_.clock = currentClock();
  if (!config_.trackEvent) {
    config_.trackEvent = [](std::string_view name, std::string_view text) {
      quillfern::trackEvent(name, text);
    };
  }
  inferenceURL_ = userManager_.requestAddress("/llm");
  followupURL_ = userManager_.requestAddress("/checkFollowupQuestion");
}

// Each earlier question adds up to two history entries: its excerpts, flagged false and carrying
// their links, then its written answer, flagged true and without links. A question with neither
// adds nothing.
InferenceRequest SummaryManager::buildInferenceRequest(
    const SingleQuery& query, const std::optional<Conversation>& conversation) {
  InferenceRequest request;
  if (conversation) {
    for (const auto& earlier : conversation->queries) {
      std::string response;
      for (const auto& r : earlier.searchResults) response += r.excerpt + "\n";
      if (earlier.expandedContext) {
        for (const auto& r : *earlier.expandedContext) response += r.excerpt + "\n";
      }
      if (!response.empty()) {
        request.chatHistory.push_back(
            ChatHistory{earlier.query, response, false, uniqueDeeplinks(earlier.searchResults)});
      }
      if (earlier.summary && !earlier.summary->text.empty()) {
        request.chatHistory.push_back(
            ChatHistory{earlier.query, earlier.summary->text, true, std::vector<std::string>{}});
      }
    }
  }
  // Expanded context replaces the search results as the text to read, while the sources still come
  // from the search results alone.
  const auto& contextResults = query.expandedContext ? *query.expandedContext : query.searchResults;
  for (const auto& r : contextResults) request.context += r.excerpt + "\n\n";
  request.query = query.query;
  request.sources = uniqueDeeplinks(query.searchResults);
  return request;
}

// The lock is checked before the client data is fetched, because a local answer needs none. A
// failure to get client data ends the question with an error and does not start the local model.
void SummaryManager::summarize(const SingleQuery& query, bool general,
                               const std::optional<Conversation>& conversation, Handlers handlers) {
  auto request = buildInferenceRequest(query, conversation);
  request.responseValidationRequired = general;
  if (userManager_.isAccountLocked()) return localInference(request, std::move(handlers));
  auto clientData = userManager_.clientData();
  if (!clientData) return handlers.onError(clientData.error().localizedDescription());
  request.clientData = std::move(*clientData);
  requestServerSummary(std::move(request), std::move(handlers));
}

// The body is serialized before the request moves into the reply handler, which keeps it for a
// possible local answer.
void SummaryManager::requestServerSummary(InferenceRequest request, Handlers handlers) {
  auto body = request.toJson();
  if (!body) return fallBackToLocal(body.error().message(), request, std::move(handlers));

  NetworkBuilder builder(config_.session);
  builder.url = inferenceURL_;
  auto call = builder.build().request("", RequestMethod::post);
  call.bodyString = body->dump();
  call.timeout = config_.requestTimeout;
  call.maxReplyBytes = kMaxReplyBytes;
  // The question task waits for one of the handlers and may drop this manager as soon as one
  // has run, so nothing of `this` is touched after a handler was called.
  call.execute([this, request = std::move(request),
                handlers = std::move(handlers)](std::expected<RestReply, Error> reply) mutable {
    if (!reply) return fallBackToLocal(reply.error().description(), request, std::move(handlers));
    if (reply->status == 200) {
      // A 200 reply that cannot be decoded is treated like a failed call and also ends in a local
      // answer.
      auto answer = decodeJson<InferenceResponse>(reply->body);
      if (!answer) {
        return fallBackToLocal("Error parsing JSON: " + answer.error().message(), request,
                               std::move(handlers));
      }
      // A successful answer resets the lock time to zero. This has to precede the completion
      // handler, after which the manager may be gone.
      userManager_.setAccountLockExpiryTime(0);
      return handlers.onComplete(std::move(answer->response));
    }
    // The status is dealt with first: the local answer ends the question.
    handleServerError(reply->status, reply->body);
    fallBackToLocal("Server error: Status code " + std::to_string(reply->status), request,
                    std::move(handlers));
  });
}

void SummaryManager::fallBackToLocal(const std::string& failure, const InferenceRequest& request,
                                     Handlers handlers) {
  config_.trackEvent(kRemoteFailureEvent, failure);
  // The handler's result is ignored here, so returning false for the notice does not stop the
  // local answer.
  if (handlers.onPartial) handlers.onPartial(true, std::string(kFallbackNotice));
  localInference(request, std::move(handlers));
}

// A 429 reply carries the lock expiry as a decimal number in its message; if that does not parse,
// the current lock stays as it was. A 403 clears the session, and other statuses change nothing.
void SummaryManager::handleServerError(long status, const std::string& body) {
  if (status == 429) {
    auto error = APIErrorResponse::fromJsonText(body);
    if (!error) return;
    std::string_view digits = error->message;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // Eighteen digits always fit a signed 64-bit integer, so the loop below cannot overflow. A
    // lone sign leaves no digits and is rejected too.
    if (digits.empty() || digits.size() > 18 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return;
    }
    std::int64_t time = 0;
    // For "120" the value goes 1, 12, 120.
    for (char c : digits) time = time * 10 + (c - '0');
    userManager_.setAccountLockExpiryTime(negative ? -time : time);
  } else if (status == 403) {
    userManager_.clearSession();
  }
}

std::string SummaryManager::localPrompt(const InferenceRequest& request) const {
  const double now = config_.clock->now();
  // Date and time go in first, so that their real length is counted before the room for the
  // context is worked out.
  const std::string dated = fillTemplate(
      kPromptPlaceholder,
      {{"[DATE]", formatDate(now, "d MMMM yyyy")}, {"[TIME]", formatDate(now, "HH:mm")}});
  const auto used = static_cast<std::int64_t>(platform::graphemeCount(dated));
  // A dated template of 400 characters leaves 3892 - 400 = 3492 for the context. The clamp to zero
  // matters because a negative difference would become a huge unsigned size.
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(0, kUsableContextSize - used));

  std::string context;
  const auto pieces = llmHandler_ ? llmHandler_->splitIntoPieces(request.context, room)
                                  : std::vector<std::string>{};
  // Only the first piece is used, and only if it fits the room. With no pieces, or one that is too
  // long, the context is cut at a character boundary instead.
  if (!pieces.empty() && platform::graphemeCount(pieces.front()) <= room) {
    context = pieces.front();
  } else {
    context = graphemePrefix(request.context, room);
  }
  return fillTemplate(dated, {{"[PROMPT_CONTEXT]", context}, {"[QUESTION]", request.query}});
}

// Generation has three outcomes: an error naming a model file, which is also posted to the hub; an
// empty result, reported as busy; or the full text, which goes to the completion handler.
void SummaryManager::localInference(const InferenceRequest& request, Handlers handlers) {
  if (!llmHandler_) return handlers.onError(std::string(kBusyModelError));
  const std::string prompt = localPrompt(request);

  // Per answer: the first piece is held back and handed out with the second, so an answer
  // of a single piece arrives only through the completion handler.
  std::string heldBack;
  bool streaming = false;
  // For the pieces "Al", "so" and " fine" the partial handler gets "Also" and then " fine". The
  // callback refers to locals of this function, so it must not be called after the function
  // returns.
  auto forwardGeneratedPiece = [&](bool more, const std::string& piece) {
    if (!streaming) {
      heldBack = piece;
      streaming = true;
      return true;
    }
    std::string text = piece;
    if (!heldBack.empty()) {
      text = heldBack + text;
      heldBack.clear();
    }
    // The handler's answer is passed back to the generator; without a handler generation goes on.
    return handlers.onPartial ? handlers.onPartial(more, text) : true;
  };
  auto generated = llmHandler_->generateLocally(prompt, forwardGeneratedPiece);
  if (!generated) {
    config_.hub->post(kMissingModelEvent, generated.error().modelFileName);
    return handlers.onError(std::string(kMissingModelError));
  }
  if (!*generated) return handlers.onError(std::string(kBusyModelError));
  handlers.onComplete(std::move(**generated));
}

// Sends the check asynchronously and waits on a slot that the reply handler co-owns, so the slot
// outlives whichever side finishes first.
std::optional<std::string> SummaryManager::rewriteFollowupQuestion(
    const std::string& question, const std::vector<PreviousLLMInteraction>& history) {
  auto clientData = userManager_.clientData();
  if (!clientData) return std::nullopt;
  const LLMFollowupQuestionCheckRequest body{std::move(*clientData), history, question};
  auto json = body.toJson();
  if (!json) return std::nullopt;

  // Shared with the reply: once the wait is over the reply finds `abandoned` set and leaves
  // everything alone, so a late reply never writes into what the caller has released.
  struct Slot {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    bool abandoned = false;
    std::optional<std::string> answer;
  };
  auto slot = std::make_shared<Slot>();

  NetworkBuilder builder(config_.session);
  builder.url = followupURL_;
  auto call = builder.build().request("", RequestMethod::post);
  call.bodyString = json->dump();
  call.timeout = config_.requestTimeout;
  call.maxReplyBytes = kMaxReplyBytes;
  auto task = call.execute([this, slot](std::expected<RestReply, Error> reply) {
    std::lock_guard lock(slot->mutex);
    // This test must come before any use of the manager, which may no longer exist once the caller
    // has given up.
    if (slot->abandoned) return;
    if (reply && reply->status == 200) {
      auto verdict = decodeJson<LLMFollowupQuestionCheckResponse>(reply->body);
      if (verdict) slot->answer = std::move(verdict->rewritten_query);
    } else if (reply) {
      // Under the slot's lock: the waiting caller, and with it this manager, stays until
      // the error is handled.
      handleServerError(reply->status, reply->body);
    }
    // Set for failed replies as well, so the caller wakes at once with an absent answer instead of
    // sitting out the limit.
    slot->done = true;
    slot->arrived.notify_all();
  });

  std::unique_lock lock(slot->mutex);
  // A reply that came before this point has already set the flag, so the wait returns immediately.
  // With the default settings it gives up after 10 seconds, well before the 60-second request
  // timeout.
  slot->arrived.wait_for(lock, config_.followupLimit, [&] { return slot->done; });
  if (!slot->done) {
    slot->abandoned = true;
    // The lock is released before the cancel because the reply handler takes the same mutex and
    // would deadlock if the cancel ran it on this thread.
    lock.unlock();
    if (task) task->cancel();
    return std::nullopt;
  }
  return slot->answer;
}

}  // namespace quillfern
