/*
 * Collects events from any thread in a queue and posts them in batches from one background thread.
 * track() appends under mutex_ and wakes run() once enough events wait; run() otherwise sleeps
 * until the flush interval has passed, then calls upload(), which takes the whole queue and sends
 * it as one JSON body. flush() does the same on the caller's thread. Lock uploadMutex_ before
 * mutex_, and do not hold mutex_ during network work, or track() would block on the server.
 */
#include "runtime/AnalyticsClient.h"

#include <curl/curl.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/AppConfiguration.h"
#include "runtime/UserData.h"

namespace quillfern {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl treats a count other than the one offered as a write error, so the full size is returned
// although the data is ignored.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

nlohmann::json toJson(const AnalyticsValue& value) {
  return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

enum class UploadOutcome { sent, refused, retry };

UploadOutcome post(const std::string& endpoint, const std::string& body, long timeoutSeconds) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return UploadOutcome::retry;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps this pointer and does not copy the data, so body must stay alive and unchanged
  // until curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  // Keeps curl from using signals for its timeouts, which is needed because uploads run on threads
  // other than the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The transport result comes before the status: a transfer that breaks off after a 200 header
  // still counts as retry, so the server may receive the same batch twice.
  if (rc != CURLE_OK) return UploadOutcome::retry;
  if (status >= 200 && status < 300) return UploadOutcome::sent;
  // The server will never take this batch: keeping it would block every later one.
  if (status >= 400 && status < 500 && status != 408 && status != 429)
    return UploadOutcome::refused;
  return UploadOutcome::retry;
}

}  // namespace

// clock_ must stay declared before sessionId_ and lastFlush_, since both initialisers read it. The
// session identifier is whole milliseconds: a start at 1700000000.25 seconds gives 1700000000250.
AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options, std::shared_ptr<Clock> clock)
    : options_(std::move(options)),
      clock_(clock ? std::move(clock) : currentClock()),
      sessionId_(static_cast<std::int64_t>(std::floor(clock_->now() * 1000))),
      lastFlush_(clock_->now()) {
  if (options_.flushQueueSize == 0) options_.flushQueueSize = 1;
  // Started last, because run() uses the other members, including the options corrected just
  // above.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// The stop request ends a wait in run(), but an upload under way is finished first, so destruction
// can take as long as the upload timeout.
AnalyticsClient::~AnalyticsClient() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void AnalyticsClient::track(AnalyticsEvent event) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(event), clock_->now()});
  while (queue_.size() > options_.maxQueued) queue_.pop_front();
  // Only signals the uploader thread; the upload itself never happens on the tracking thread.
  if (queue_.size() >= options_.flushQueueSize) wake_.request_stop();
}

std::size_t AnalyticsClient::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::uint64_t AnalyticsClient::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// A refused batch counts as done. Events tracked while the upload ran make the result false even
// when the batch itself was accepted.
bool AnalyticsClient::flush() { return upload() && pending() == 0; }

bool AnalyticsClient::upload() {
  std::lock_guard uploading(uploadMutex_);
  std::deque<Queued> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the queue in one short step, so track() can go on filling it while this
    // batch is built and posted.
    batch.swap(queue_);
    lastFlush_ = clock_->now();
  }
  if (batch.empty()) return true;
  if (options_.endpoint.empty()) return true;  // not configured: nowhere to send them

  nlohmann::json events = nlohmann::json::array();
  for (const auto& q : batch) {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [k, v] : q.event.properties) properties[k] = toJson(v);
    nlohmann::json e = {
        {"name", q.event.name}, {"properties", std::move(properties)}, {"time", q.time}};
    if (options_.sessionTracking) e["sessionId"] = sessionId_;
    events.push_back(std::move(e));
  }
  nlohmann::json body = {{"apiKey", options_.apiKey}, {"events", std::move(events)}};
  if (options_.sessionTracking) body["sessionId"] = sessionId_;
  // The default error handler throws on text that is not valid UTF-8, and an exception leaving
  // run() would end the process. Replacement characters keep the rest of the batch.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  const UploadOutcome outcome = post(options_.endpoint, text, options_.timeoutSeconds);
  std::lock_guard lock(mutex_);
  ++uploads_;
  // The interval is counted from the end of the attempt: with 30 seconds, an upload that fails at
  // 135 is retried at 165.
  lastFlush_ = clock_->now();
  // Only a batch to be retried goes back. With maxQueued at 1000, 30 returned events and 990 newer
  // ones make 1020, and the 20 oldest of the returned batch are dropped.
  if (outcome != UploadOutcome::retry) return true;
  // Put the batch back in front of what arrived meanwhile, keeping the newest on overflow.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue_.push_front(std::move(*it));
  while (queue_.size() > options_.maxQueued) queue_.pop_front();
  return false;
}

void AnalyticsClient::run(std::stop_token stop) {
  bool lastFailed = false;
  while (!stop.stop_requested()) {
    std::stop_source wake;
    double deadline;
    bool due;
    {
      std::lock_guard lock(mutex_);
      // A used stop source stays stopped, so it is replaced before the next wait. The local copy
      // shares its state with wake_: a track() that comes after the lock is released still stops
      // the token waited on below, and no wake-up is lost.
      if (wake_.stop_requested()) wake_ = std::stop_source();
      wake = wake_;
      deadline = lastFlush_ + options_.flushIntervalSeconds;
      const bool timeUp = clock_->now() >= deadline;
      // After a failed upload only the timer retries, so a dead server is not hammered.
      due =
          !queue_.empty() && (timeUp || (!lastFailed && queue_.size() >= options_.flushQueueSize));
      // Moves the window on when there is nothing to send; with a deadline already past, the wait
      // below would return at once and the loop would spin.
      if (timeUp && queue_.empty()) {
        lastFlush_ = clock_->now();
        deadline = lastFlush_ + options_.flushIntervalSeconds;
      }
    }
    if (due) {
      lastFailed = !upload();
      continue;
    }
    // If stop was requested since the loop test, the callback runs during its construction, so the
    // wait below starts with a stopped token.
    std::stop_callback onStop(stop, [wake]() mutable { wake.request_stop(); });
    clock_->waitUntil(deadline, wake.get_token());
  }
}

AnalyticsClient& sharedAnalyticsClient() {
  // The settings are read once, when the client is made; a later change to them has no effect on
  // the running process.
  static AnalyticsClient* client = [] {
    UserData settings;
    AnalyticsClientOptions options;
    options.endpoint = settings.getString("analyticsEndpoint")
                           .value_or(std::string(configuredAnalyticsEndpoint()));
    options.apiKey =
        settings.getString("analyticsApiKey").value_or(std::string(configuredAnalyticsApiKey()));
    // Leaked on purpose: events may be tracked from background threads until the very end.
    return new AnalyticsClient(std::move(options), currentClock());
  }();
  return *client;
}

}  // namespace quillfern
