/*
 * Sorts Google's replies into the shared faults by looking inside the error body as well as at the
 * status. For a whole reply the status is judged first, and the body is parsed only when a 403 may
 * be throttling. A body that came under a success is judged by its envelope alone. Both ways use
 * the same rate-limit test.
 */
#include "connectors/google/GoogleReplyFault.h"

#include "runtime/JsonCoding.h"

namespace quillfern::google {

namespace {

// The "error" member of a body that is an object holding one; null otherwise. The body goes
// through the shared parse, which bounds its nesting.
std::optional<Json> errorMember(std::string_view body) {
  auto json = parseJsonText(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("error");
  if (it == json->end() || it->is_null()) return std::nullopt;
  // Returned as a copy, because the parsed document ends with this function.
  return *it;
}

bool namesRateLimit(const Json& error) {
  if (!error.is_object()) return false;
  auto errors = error.find("errors");
  if (errors == error.end() || !errors->is_array()) return false;
  for (const auto& e : *errors) {
    if (!e.is_object()) continue;
    auto reason = e.find("reason");
    // An entry of another shape is skipped, so it cannot hide a rate limit named later in the
    // array.
    if (reason == e.end() || !reason->is_string()) continue;
    const auto& text = reason->get_ref<const std::string&>();
    if (text == "rateLimitExceeded" || text == "userRateLimitExceeded") return true;
  }
  return false;
}

}  // namespace

bool isRateLimited(std::string_view body) {
  const auto error = errorMember(body);
  return error && namesRateLimit(*error);
}

ReplyFault googleFaultOf(const WaitedReply& reply) {
  const auto fault = faultOf(reply);
  if (fault == ReplyFault::refused && reply.status() == 403 && isRateLimited(reply.reply->body))
    return ReplyFault::transient;
  return fault;
}

std::optional<ReplyFault> envelopeFault(std::string_view body) {
  const auto error = errorMember(body);
  if (!error) return std::nullopt;
  // Reasons go before the code: code 403 with "userRateLimitExceeded" is transient, whatever the
  // status alone would give.
  if (namesRateLimit(*error)) return ReplyFault::transient;
  if (error->is_object()) {
    auto code = error->find("code");
    if (code != error->end() && code->is_number_integer()) {
      const auto fault = faultOfStatus(code->get<long>());
      // An envelope that names no failure is still no record.
      return fault == ReplyFault::none ? ReplyFault::refused : fault;
    }
  }
  // An "error" without an integer code ends here, such as {"error": "invalid_grant"}.
  return ReplyFault::refused;
}

bool asksGoogleToWait(const WaitedReply& reply, Requested requested) {
  if (!reply.reply) return false;
  if (asksSourceToWait(reply.status(), requested)) return true;
  return reply.status() == 403 && isRateLimited(reply.reply->body);
}

}  // namespace quillfern::google
