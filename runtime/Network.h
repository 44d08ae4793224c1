// The small REST client of the connectors. A connector fills a NetworkBuilder, builds a
// NetworkTask, asks it for one Request per call, adds parameters and headers, and executes it.
// Exactly one request goes out per execution: no retry, no status check; the caller decodes the
// body and decides what it means.
//
// Parameter keys and values are raw: the client percent-encodes them, once, so a code or token
// holding "&", "=", "+" or "#" cannot split or inject parameters. A path given to `request` is
// used as it is (paging links arrive already encoded).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Error.h"
#include "runtime/RestReply.h"
#include "runtime/URLSessionProtocol.h"

namespace quillfern {

enum class RequestMethod { post = 0, get = 1, put = 2 };

std::string_view methodText(RequestMethod method);

// The largest list page or record a service may answer with: far above any real page, and small
// enough that a server sending without end cannot grow the process by more. File content and
// exports take the crawl's size limit instead.
inline constexpr std::size_t kListReplyMaxBytes = 16 * 1024 * 1024;

namespace Network {

using Completion = std::function<void(std::expected<std::string, Error>)>;
// A lambda given to `execute` names its argument type, so that the two forms stay apart.
using ReplyCompletion = std::function<void(std::expected<RestReply, Error>)>;

class Request {
 public:
  std::shared_ptr<URLSessionProtocol> session;
  std::string baseURL;
  std::string contentTypeValue;
  std::string methodString;
  std::string path;
  std::string authorizationKey;
  // Extra headers: every pair of every map is sent, in list order.
  std::vector<std::map<std::string, std::string>> valuesAdditional;
  std::string bodyString;
  // Whole-transfer limit; none waits as long as the server keeps sending.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest body accepted; a longer reply ends the transfer as a failure. None: no limit.
  std::optional<std::size_t> maxReplyBytes;

  // GET: "?" and the encoded pairs joined by "&" go onto the path (a lone "?" for an empty
  // map); other methods: the pairs are appended to the body with no separator before them.
  Request& addParameters(const std::map<std::string, std::string>& parameters);
  // An empty value changes nothing. GET: "?" or "&" then the pair onto the path; other
  // methods: "&" then the pair onto the body (the token endpoints accept the leading "&").
  Request& addParameter(std::string_view key, std::string_view value);

  // The request as it will be sent (address, method, headers in order, body).
  HttpRequest httpRequest() const;

  // Sends the request and returns at once. The completion runs once, on a session thread:
  // with the body whenever a response arrived (whatever its status), else `invalid_response`.
  void execute(Completion completion) const;

  // Sends the request and returns at once with its transfer (null when none could be made),
  // which the caller may cancel. The completion runs once, on a session thread: with the
  // status, headers and body whenever a response arrived (whatever its status), else with
  // `network_error` carrying the transport's reason (refused address, time-out, cancelled,
  // reply over `maxReplyBytes`).
  std::shared_ptr<URLSessionTask> execute(ReplyCompletion completion) const;
};

class NetworkTask {
 public:
  std::shared_ptr<URLSessionProtocol> session;
  std::string baseURL;
  std::string contentTypeValue;
  std::string authorizationKey;
  std::string bodyString;
  std::string methodString;

  // `path` follows the base address and begins with "/"; it may already carry a query.
  Request request(std::string path, RequestMethod method) const;
};

}  // namespace Network

class NetworkBuilder {
 public:
  explicit NetworkBuilder(std::shared_ptr<URLSessionProtocol> session);
  // With the process-wide session.
  NetworkBuilder();

  std::shared_ptr<URLSessionProtocol> session;
  std::string url;               // scheme and host, no trailing slash
  std::string authorizationKey;  // the whole "Authorization" value; empty sends none
  std::string contentTypeValue = "application/json";

  // A task holding copies of the fields as they are now.
  Network::NetworkTask build() const;
};

}  // namespace quillfern
