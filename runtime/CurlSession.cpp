/*
 * Runs HTTP requests and file downloads on one libcurl multi handle held in a shared Impl. A
 * CurlTask wraps a Transfer: resume checks the address and queues it for the worker, cancel queues
 * it on a second list, and both wake the worker. The worker configures the easy handles, drives
 * curl and turns each outcome into a job for the delivery threads. Transfer::state, under its own
 * mutex, settles which outcome counts; mutex guards the two request lists and deliveryMutex the
 * job queue. At shutdown the worker fails what is left before it lets the delivery threads drain
 * and exit.
 */
#include "runtime/CurlSession.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/UrlHelpers.h"

namespace quillfern {
namespace {

// Sessions may be built on several threads at once, so call_once makes the global set-up run a
// single time; later callers wait until it is done.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Gives nothing when the text does not parse or lacks a scheme or host. The flag lets schemes
// unknown to curl through, so refusalReason can name the scheme instead of calling the address
// invalid.
std::optional<UrlParts> splitUrl(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      parts = UrlParts{scheme, host};
    }
    // Both strings are allocated by curl and copied into parts above. Either may still be null
    // here if its lookup failed or was never tried, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parts;
}

}  // namespace

namespace curl_detail {

enum class Kind { data, download };
// Moves forward only: created, then resumed, then finished. A task cancelled before it was resumed
// goes straight from created to finished.
enum class State { created, resumed, finished };

struct Transfer {
  Kind kind = Kind::data;
  HttpRequest request;
  DataTaskCompletion completion;
  CurlSession::DownloadHandlers handlers;
  std::filesystem::path tempDirectory;

  std::mutex stateMutex;
  State state = State::created;

  // Owned by the worker thread while the transfer runs.
  CURL* easy = nullptr;
  // curl keeps the pointer to this list without copying it, so it has to live as long as the
  // transfer. The same holds for errorBuffer.
  curl_slist* headerList = nullptr;
  std::string body;
  HttpHeaders responseHeaders;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  FILE* file = nullptr;
  std::filesystem::path tempFile;
  // Starts at -1, a count curl never reports, so the first positive count always differs from it.
  int64_t lastReported = -1;
  bool overCap = false;  // the body passed request.maxBodyBytes

  // Runs on whichever thread drops the last reference, often a delivery thread. The easy handle
  // must therefore have left the multi handle by then.
  ~Transfer() {
    if (headerList != nullptr) curl_slist_free_all(headerList);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace curl_detail

using curl_detail::Kind;
using curl_detail::State;
using curl_detail::Transfer;

// Shared by the CurlSession and its detached threads, so it can outlive the session object until
// the last thread returns.
struct CurlSession::Impl : std::enable_shared_from_this<CurlSession::Impl> {
  Options options;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<std::shared_ptr<Transfer>> toAdd;
  std::vector<std::shared_ptr<Transfer>> toCancel;
  bool stopping = false;

  std::mutex deliveryMutex;
  std::condition_variable deliveryReady;
  std::deque<std::function<void()>> deliveries;
  bool deliveryStopping = false;

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Separate from construction because shared_from_this works only once a shared_ptr owns the
  // object. The multi handle is made before the worker that uses it starts. A deliveryThreads of 0
  // or less still gives one thread, so completions have somewhere to run.
  void start() {
    multi = curl_multi_init();
    // Each thread keeps the state alive; the last one to leave frees it.
    std::thread([self = shared_from_this()] { self->runWorker(); }).detach();
    for (int i = 0; i < std::max(1, options.deliveryThreads); ++i) {
      std::thread([self = shared_from_this()] { self->runDelivery(); }).detach();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Without the wake-up the worker could sit in its poll for up to a second before it sees the
    // flag.
    curl_multi_wakeup(multi);
  }

  void deliver(std::function<void()> job) {
    {
      std::lock_guard lock(deliveryMutex);
      if (!deliveryStopping) {
        deliveries.push_back(std::move(job));
        deliveryReady.notify_one();
        return;
      }
    }
    // The delivery threads are gone (the session was closed): report here rather than never.
    job();
  }

  void runDelivery() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(deliveryMutex);
        deliveryReady.wait(lock, [&] { return deliveryStopping || !deliveries.empty(); });
        // The wait ends with an empty queue only when stopping, so jobs queued before the stop are
        // still run before the thread leaves.
        if (deliveries.empty()) return;
        job = std::move(deliveries.front());
        deliveries.pop_front();
      }
      // Run without the lock, so a slow completion does not keep other threads from adding or
      // taking jobs.
      job();
    }
  }

  void enqueue(const std::shared_ptr<Transfer>& transfer) {
    {
      std::lock_guard lock(mutex);
      // Tested under the mutex the worker holds when it reads stopping. A transfer is thus either
      // in toAdd before the worker's final sweep or failed here, and none is left waiting.
      if (!stopping) {
        toAdd.push_back(transfer);
      } else {
        failLater(transfer, "the session was closed");
        return;
      }
    }
    curl_multi_wakeup(multi);
  }

  void cancel(const std::shared_ptr<Transfer>& transfer) {
    {
      std::lock_guard lock(mutex);
      toCancel.push_back(transfer);
    }
    curl_multi_wakeup(multi);
  }

  // Hands a failure to the delivery threads; the transfer's resources are released first.
  void failLater(const std::shared_ptr<Transfer>& transfer, std::string reason,
                 bool capped = false) {
    {
      // The first outcome to get here wins. A cancel that arrives after the transfer has finished
      // changes nothing and reports nothing.
      std::lock_guard lock(transfer->stateMutex);
      if (transfer->state == State::finished) return;
      transfer->state = State::finished;
    }
    if (transfer->file != nullptr) {
      std::fclose(transfer->file);
      transfer->file = nullptr;
    }
    // The path is empty for data requests and for downloads that never got a temporary file. A
    // removal error is ignored, as the failure being reported matters more.
    if (!transfer->tempFile.empty()) {
      std::error_code ec;
      std::filesystem::remove(transfer->tempFile, ec);
    }
    deliver([transfer, reason = std::move(reason), capped] {
      if (transfer->kind == Kind::data) {
        if (transfer->completion) transfer->completion(HttpResult{{}, {}, reason, capped});
      } else if (transfer->handlers.failed) {
        transfer->handlers.failed(reason);
      }
    });
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // A short count, for example on a full disk, differs from what curl offered, and curl then
    // ends the transfer with a write error.
    if (transfer->file != nullptr) return std::fwrite(data, 1, bytes, transfer->file);
    // Checked before appending, so an endless or hostile reply never grows past the cap.
    if (const auto cap = transfer->request.maxBodyBytes;
        cap && bytes > *cap - std::min(*cap, transfer->body.size())) {
      // With a cap of 100 and 80 bytes held, a chunk of 20 fits and one of 21 ends up here. curl
      // reports this as a plain write error, so the flag tells finish the real cause.
      transfer->overCap = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->body.append(data, bytes);
    return bytes;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      transfer->responseHeaders.clear();  // a new response (after a redirect or 100-continue)
      return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
      }
      return std::string(s);
    };
    transfer->responseHeaders.emplace_back(trim(line.substr(0, colon)),
                                           trim(line.substr(colon + 1)));
    return bytes;
  }

  static int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // curl calls this often, even when no data moved, so repeated counts are dropped. It passes a
    // total of 0 when the length is unknown, which becomes -1 for the handler.
    if (now != transfer->lastReported && now > 0 && transfer->handlers.progress) {
      transfer->lastReported = now;
      transfer->handlers.progress(now, total > 0 ? total : -1);
    }
    return 0;
  }

  // Prepares the easy handle; an empty result means it may be added to the multi handle.
  std::string setUp(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return "could not create a transfer";
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    const auto parts = splitUrl(r.url);
    const bool loopback = parts && isLoopbackHost(parts->host);

    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Plain http is allowed on the line above because resume has already limited it to loopback
    // hosts. A redirect does not pass through that check, so its schemes are narrowed here by the
    // first host.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
    // curl counts this in whole seconds and takes 0 as no limit, so the time is rounded up and
    // kept at 1 or more: 1500 ms gives 2, and 0 ms gives 1.
    const long stallSeconds = std::max<long>(1, (options.stallTime.count() + 999) / 1000);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    // Limits the whole transfer, unlike the stall limit. Without it a transfer may last as long as
    // data keeps moving.
    if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));
    if (r.maxBodyBytes && t.kind == Kind::data) {
      // Refused at once when the server announces a longer body.
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*r.maxBodyBytes));
    }

    if (r.method == "GET" && r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // The size must be set before the copy: curl then copies that many bytes, zero bytes
      // included, instead of stopping at the first zero.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
      // The post fields make curl send a POST, so other methods replace the verb and keep the
      // body. A GET that carries a body also comes this way.
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    for (const auto& [name, value] : r.headers) {
      // curl reads "Name:" with nothing after it as an order to drop that header; "Name;" is its
      // form for sending one with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    if (t.kind == Kind::download) {
      std::string pattern = (t.tempDirectory / ".quillfern-download-XXXXXX").string();
      const int fd = mkstemp(pattern.data());
      if (fd < 0) return "could not create a temporary file in " + t.tempDirectory.string();
      // mkstemp has replaced the X's in place, so this is the real name. It is stored before
      // fdopen can fail, so that failLater removes the file in that case too.
      t.tempFile = pattern;
      t.file = fdopen(fd, "wb");
      if (t.file == nullptr) {
        ::close(fd);
        return "could not open the temporary file";
      }
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    }
    return {};
  }

  // Takes a transfer that has already left the multi handle. An HTTP status such as 404 still
  // comes with CURLE_OK, so it is delivered as a response and not as a failure.
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    if (code != CURLE_OK) {
      std::string reason = t->errorBuffer[0] != '\0' ? t->errorBuffer : curl_easy_strerror(code);
      // The cap shows up in two ways: the flag from onBody while data arrives, or curl's own
      // refusal of an announced length. Both arise only when maxBodyBytes is set, so reading it
      // below is valid.
      const bool capped = t->overCap || code == CURLE_FILESIZE_EXCEEDED;
      if (capped) {
        reason = "the reply is larger than " + std::to_string(*t->request.maxBodyBytes) + " bytes";
      }
      failLater(t, std::move(reason), capped);
      return;
    }
    HttpResponse response;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
    char* effective = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      response.url = effective;
    }
    response.headers = std::move(t->responseHeaders);
    if (t->file != nullptr) {
      // Buffered data can still fail to reach the disk after curl is done, so success is reported
      // only once the flush, the sync and the close have all worked.
      const bool flushed = std::fflush(t->file) == 0 && fsync(fileno(t->file)) == 0;
      const bool closed = std::fclose(t->file) == 0;
      t->file = nullptr;
      if (!flushed || !closed) {
        failLater(t, "could not write the downloaded file");
        return;
      }
    }
    {
      std::lock_guard lock(t->stateMutex);
      if (t->state == State::finished) return;
      t->state = State::finished;
    }
    deliver([t, response = std::move(response)]() mutable {
      if (t->kind == Kind::data) {
        if (t->completion) {
          t->completion(HttpResult{std::move(t->body), std::move(response), std::nullopt});
        }
      } else if (t->handlers.finished) {
        t->handlers.finished(t->tempFile, std::move(response));
      }
    });
  }

  void runWorker() {
    // Keeps each running transfer alive; curl and the callbacks hold only raw pointers to it.
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> adds;
      std::vector<std::shared_ptr<Transfer>> cancels;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        adds.swap(toAdd);
        cancels.swap(toCancel);
      }
      // New transfers go first, so one that was queued and cancelled within the same pass is found
      // in active below and removed from curl.
      for (auto& t : adds) {
        if (auto reason = setUp(*t); !reason.empty()) {
          failLater(t, reason);
          continue;
        }
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          failLater(t, "could not start the transfer");
          continue;
        }
        active[t->easy] = t;
      }
      for (auto& t : cancels) {
        // A transfer that never started has no easy handle, and one that has ended is no longer in
        // active. Both skip the removal, and failLater ignores the finished one.
        if (t->easy != nullptr && active.erase(t->easy) > 0) {
          curl_multi_remove_handle(multi, t->easy);
        }
        failLater(t, "cancelled");
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active.find(message->easy_handle);
        if (it == active.end()) continue;
        auto t = it->second;
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        finish(t, message->data.result);
      }
      // Sleeps until a socket is ready, curl has a time-out due, a second has passed or a wake-up
      // comes. A wake-up sent before the call still makes it return at once, so no request is
      // missed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      failLater(t, "the session was closed");
    }
    // Transfers queued after the last pass never reached curl. Since stopping is set, enqueue adds
    // no more once this list is taken.
    std::deque<std::shared_ptr<Transfer>> left;
    {
      std::lock_guard lock(mutex);
      left.swap(toAdd);
    }
    for (auto& t : left) failLater(t, "the session was closed");
    {
      std::lock_guard lock(deliveryMutex);
      // Set only after the failures above are queued, so the delivery threads report them before
      // they exit.
      deliveryStopping = true;
    }
    deliveryReady.notify_all();
  }
};

namespace {

// Holds the session weakly, so a task the caller keeps does not hold a closed session's state in
// memory.
class CurlTask : public URLSessionTask {
 public:
  CurlTask(std::weak_ptr<CurlSession::Impl> session, std::shared_ptr<Transfer> transfer)
      : session_(std::move(session)), transfer_(std::move(transfer)) {}

  void resume() override {
    {
      std::lock_guard lock(transfer_->stateMutex);
      // A second resume, or one after a cancel has been reported, does nothing, so a transfer is
      // never queued twice.
      if (transfer_->state != State::created) return;
      transfer_->state = State::resumed;
    }
    auto session = session_.lock();
    if (!session) {
      fail("the session was closed");
      return;
    }
    // Checked before queueing, so a refused address never gets an easy handle. The refusal still
    // arrives through the delivery threads.
    if (auto reason = CurlSession::refusalReason(transfer_->request.url); !reason.empty()) {
      session->failLater(transfer_, reason);
      return;
    }
    session->enqueue(transfer_);
  }

  void cancel() override {
    auto session = session_.lock();
    if (!session) return;
    session->cancel(transfer_);
  }

 private:
  void fail(const std::string& reason) {
    {
      std::lock_guard lock(transfer_->stateMutex);
      transfer_->state = State::finished;
    }
    // No delivery threads are left: report on this thread, which is never the caller's
    // completion context in normal use (the session is gone only at shutdown).
    if (transfer_->kind == Kind::data) {
      if (transfer_->completion) transfer_->completion(HttpResult{{}, {}, reason});
    } else if (transfer_->handlers.failed) {
      transfer_->handlers.failed(reason);
    }
  }

  std::weak_ptr<CurlSession::Impl> session_;
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace

CurlSession::CurlSession() : CurlSession(Options{}) {}

CurlSession::CurlSession(Options options) : impl_(std::make_shared<Impl>()) {
  initCurlOnce();
  impl_->options = options;
  impl_->start();
}

// Returns without waiting for the threads, so the failures of open transfers may be reported after
// the session object is gone.
CurlSession::~CurlSession() { impl_->stop(); }

std::shared_ptr<CurlSession> CurlSession::shared() {
  // Never destroyed: completions may still run while static objects are torn down at exit.
  static auto* session = new std::shared_ptr<CurlSession>(std::make_shared<CurlSession>());
  return *session;
}

std::string CurlSession::refusalReason(const std::string& url) {
  const auto parts = splitUrl(url);
  if (!parts) return "not a valid address: " + url;
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && isLoopbackHost(parts->host)) return {};
  if (parts->scheme == "http") return "plain http is refused for " + parts->host;
  return "unsupported address scheme: " + parts->scheme;
}

// Nothing is sent until the returned task is resumed.
std::shared_ptr<URLSessionTask> CurlSession::dataTask(HttpRequest request,
                                                      DataTaskCompletion completion) {
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = Kind::data;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  return std::make_shared<CurlTask>(impl_, std::move(transfer));
}

// The temporary file is likewise not created here but by the worker in setUp, so a bad directory
// is reported through handlers.failed.
std::shared_ptr<URLSessionTask> CurlSession::downloadTask(HttpRequest request,
                                                          std::filesystem::path tempDirectory,
                                                          DownloadHandlers handlers) {
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = Kind::download;
  transfer->request = std::move(request);
  transfer->handlers = std::move(handlers);
  transfer->tempDirectory = std::move(tempDirectory);
  return std::make_shared<CurlTask>(impl_, std::move(transfer));
}

}  // namespace quillfern
