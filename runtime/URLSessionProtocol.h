// The one seam through which the REST client reaches the network: a session makes a task for
// a request, the caller starts it, and the completion receives the body, the response and the
// transport's error (each may be missing). Tests and other transports stand in for the real
// session by implementing this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfern {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;  // sent in this order; a repeated name is sent twice
  std::string body;     // raw bytes
  // Whole-transfer limit; none waits as long as the server keeps sending.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest body accepted (data tasks); a longer one ends the transfer with an error.
  std::optional<std::size_t> maxBodyBytes;
};

struct HttpResponse {
  long statusCode = 0;
  HttpHeaders headers;  // of the final response, after redirects
  std::string url;      // the address that answered, after redirects
};

struct HttpResult {
  std::optional<std::string> body;  // present whenever a response arrived, even an empty one
  std::optional<HttpResponse> response;
  std::optional<std::string> error;  // the transport's readable reason when it failed
  bool capped = false;               // it failed because the body passed maxBodyBytes
};

using DataTaskCompletion = std::function<void(HttpResult)>;

// A transfer that has not begun until `resume`; `cancel` ends it with an error.
class URLSessionTask {
 public:
  virtual ~URLSessionTask() = default;
  virtual void resume() = 0;
  virtual void cancel() = 0;
};

class URLSessionProtocol {
 public:
  virtual ~URLSessionProtocol() = default;
  // The completion runs exactly once, on a thread of the session, never on the caller's.
  virtual std::shared_ptr<URLSessionTask> dataTask(HttpRequest request,
                                                   DataTaskCompletion completion) = 0;
};

}  // namespace quillfern
