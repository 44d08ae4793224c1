// The real session behind URLSessionProtocol, over libcurl. One worker thread drives every
// transfer through a multi handle; completions run on a small pool of delivery threads, so a
// completion that waits for another request cannot stall the transfers.
//
// Safety rules that hold for every request: TLS peers and host names are always verified,
// plain http is refused except to 127.0.0.1 and ::1 (local test servers), redirects are
// followed only to https (or within loopback), and a transfer that cannot connect or stops
// moving data is ended by the connect time-out and the stall limit, since callers cannot
// abandon a transfer once it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "runtime/URLSessionProtocol.h"

namespace quillfern {

class CurlSession : public URLSessionProtocol {
 public:
  struct Options {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // A transfer that moves less than one byte per second for this long is ended.
    std::chrono::milliseconds stallTime{std::chrono::seconds(60)};
    long maxRedirects = 10;
    int deliveryThreads = 4;
  };

  struct DownloadHandlers {
    // Bytes written so far and bytes expected (-1 while unknown); runs on the worker thread.
    std::function<void(int64_t written, int64_t expected)> progress;
    // The whole body sits in a temporary file that the handler now owns (moves or removes).
    std::function<void(std::filesystem::path tempFile, HttpResponse response)> finished;
    std::function<void(std::string error)> failed;
  };

  CurlSession();
  explicit CurlSession(Options options);
  ~CurlSession() override;
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // The process-wide session; it lives until the process ends.
  static std::shared_ptr<CurlSession> shared();

  std::shared_ptr<URLSessionTask> dataTask(HttpRequest request,
                                           DataTaskCompletion completion) override;

  // Streams the body into a temporary file inside `tempDirectory` (same file system as the
  // destination, so the caller can rename it into place). Exactly one of finished/failed runs.
  virtual std::shared_ptr<URLSessionTask> downloadTask(HttpRequest request,
                                                       std::filesystem::path tempDirectory,
                                                       DownloadHandlers handlers);

  // Why a request would be refused before any byte is sent (scheme or host not allowed, not
  // an address); empty when it may be sent.
  static std::string refusalReason(const std::string& url);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillfern
