/*
 * Turns a connector's settings into one HTTP transfer. The builder copies its fields into a task,
 * the task copies them into a fresh request for each call, and the request gathers encoded
 * parameters in its path or its body, depending on the method text. Executing flattens the request
 * into the session's form and maps the result onto one of two completion shapes. Only the session
 * is shared along the way, so later changes to a builder's text fields leave existing tasks and
 * requests untouched.
 */
#include "runtime/Network.h"

#include "runtime/CurlSession.h"
#include "runtime/UrlHelpers.h"

namespace quillfern {

std::string_view methodText(RequestMethod method) {
  switch (method) {
    case RequestMethod::post:
      return "POST";
    case RequestMethod::get:
      return "GET";
    case RequestMethod::put:
      return "PUT";
  }
  // Reached only when the value matches no enumerator, such as one cast from an integer.
  return "GET";
}

namespace Network {
namespace {

std::string pair(std::string_view key, std::string_view value) {
  return percentEncode(key) + "=" + percentEncode(value);
}

}  // namespace

Request& Request::addParameters(const std::map<std::string, std::string>& parameters) {
  std::string joined;
  // The map iterates in key order, so the pairs come out sorted whatever order they were inserted
  // in: b=2 and a=1 give "a=1&b=2".
  for (const auto& [key, value] : parameters) {
    if (!joined.empty()) joined += '&';
    joined += pair(key, value);
  }
  if (methodString == "GET") {
    path += "?" + joined;
  } else {
    bodyString += joined;
  }
  return *this;
}

Request& Request::addParameter(std::string_view key, std::string_view value) {
  if (value.empty()) return *this;
  if (methodString == "GET") {
    // The first pair opens the query and later ones extend it: "/items" becomes "/items?a=1", then
    // "/items?a=1&b=2".
    path += path.find('?') == std::string::npos ? '?' : '&';
    path += pair(key, value);
  } else {
    bodyString += '&';
    bodyString += pair(key, value);
  }
  return *this;
}

HttpRequest Request::httpRequest() const {
  HttpRequest request;
  request.url = baseURL + path;
  request.method = methodString;
  request.body = bodyString;
  request.timeout = timeout;
  request.maxBodyBytes = maxReplyBytes;
  request.headers.emplace_back("Content-Type", contentTypeValue);
  if (!authorizationKey.empty()) request.headers.emplace_back("Authorization", authorizationKey);
  // These are appended, not merged: a name already in the list gets a second entry and the earlier
  // one stays.
  for (const auto& extra : valuesAdditional) {
    for (const auto& [name, value] : extra) request.headers.emplace_back(name, value);
  }
  return request;
}

void Request::execute(Completion completion) const {
  // Without a session the completion runs on the calling thread, before this call returns.
  if (!session) {
    completion(std::unexpected(Error(Error::Code::invalid_response)));
    return;
  }
  // The session reports an address it cannot use as a transport failure, which ends up as
  // `invalid_response` like any other call without a reply.
  auto task = session->dataTask(httpRequest(), [completion = std::move(completion)](HttpResult r) {
    if (r.body) {
      completion(std::move(*r.body));
    } else {
      completion(std::unexpected(Error(Error::Code::invalid_response)));
    }
  });
  if (task) task->resume();
}

std::shared_ptr<URLSessionTask> Request::execute(ReplyCompletion completion) const {
  if (!session) {
    completion(std::unexpected(Error::network_error("no session")));
    return nullptr;
  }
  auto task = session->dataTask(httpRequest(), [completion = std::move(completion)](HttpResult r) {
    // The capped case must be tested first, because it also carries an error text and would
    // otherwise be reported as a plain network error.
    if (r.error && r.capped)
      return completion(std::unexpected(Error(Error::Code::capped, std::move(*r.error))));
    if (r.error) return completion(std::unexpected(Error::network_error(std::move(*r.error))));
    if (!r.response) return completion(std::unexpected(Error::network_error("no response")));
    // A response without a body becomes an empty string, so a bare 204 still counts as a reply.
    completion(RestReply{r.response->statusCode, std::move(r.response->headers),
                         r.body ? std::move(*r.body) : std::string()});
  });
  if (task) task->resume();
  return task;
}

Request NetworkTask::request(std::string path, RequestMethod method) const {
  Request request;
  request.session = session;
  request.baseURL = baseURL;
  request.contentTypeValue = contentTypeValue;
  request.methodString = std::string(methodText(method));
  request.path = std::move(path);
  request.authorizationKey = authorizationKey;
  return request;
}

}  // namespace Network

NetworkBuilder::NetworkBuilder(std::shared_ptr<URLSessionProtocol> s) : session(std::move(s)) {}

NetworkBuilder::NetworkBuilder() : NetworkBuilder(CurlSession::shared()) {}

Network::NetworkTask NetworkBuilder::build() const {
  Network::NetworkTask task;
  task.session = session;
  task.baseURL = url;
  task.contentTypeValue = contentTypeValue;
  task.authorizationKey = authorizationKey;
  return task;
}

}  // namespace quillfern
