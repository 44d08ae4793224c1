#include "tests/microsoft/FakeGraph.h"

#include <thread>

#include "platform/Base64.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::microsoft::test {

namespace {

std::vector<std::string> segments(const std::string& target) {
  std::vector<std::string> out;
  const std::string path = target.substr(0, target.find('?'));
  std::size_t at = 1;
  while (at <= path.size()) {
    const auto end = path.find('/', at);
    out.push_back(percentDecode(path.substr(at, end == std::string::npos ? end : end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

Json sender(const std::optional<std::pair<std::string, std::string>>& who) {
  return Json{{"emailAddress", {{"name", who->first}, {"address", who->second}}}};
}

Json eventTime(const std::pair<std::string, std::string>& time) {
  return Json{{"dateTime", time.first}, {"timeZone", time.second}};
}

}  // namespace

FakeGraph::FakeGraph(quillfern::test::RecordingHttpServer& server) : server_(server) {
  server_.onOthers(
      [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

void FakeGraph::fault(const std::string& key, GraphFault fault) {
  std::lock_guard lock(mutex_);
  faults_[key] = std::move(fault);
}

void FakeGraph::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<std::string> FakeGraph::mailFilters() const {
  std::lock_guard lock(mutex_);
  return mailFilters_;
}
std::vector<std::string> FakeGraph::eventFilters() const {
  std::lock_guard lock(mutex_);
  return eventFilters_;
}
std::vector<std::string> FakeGraph::fetchedMessages() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}
std::vector<std::string> FakeGraph::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

bool FakeGraph::answerFault(const std::string& key, httplib::Response& res) {
  std::optional<GraphFault> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = faults_.find(key); it != faults_.end()) found = it->second;
  }
  if (!found) return false;
  if (found->delay.count() > 0) std::this_thread::sleep_for(found->delay);
  res.status = found->status;
  for (const auto& [name, value] : found->headers) res.set_header(name, value);
  res.set_content(found->body, found->contentType);
  return true;
}

std::string FakeGraph::page(const std::string& base, const std::string& key, std::size_t from,
                            const Json& items, httplib::Response& res) {
  const std::size_t index = pageSize == 0 ? 0 : from / pageSize;
  if (answerFault(key + ":" + std::to_string(index), res)) return {};
  Json value = Json::array();
  for (std::size_t i = from; i < items.size() && i < from + pageSize; ++i)
    value.push_back(items[i]);
  Json body = {{"value", value}};
  if (repeatNextLinkFrom > 0 && index + 1 >= repeatNextLinkFrom) {
    body["@odata.nextLink"] = server_.baseURL() + base + "?$skip=" + std::to_string(from);
  } else if (from + pageSize < items.size()) {
    body["@odata.nextLink"] =
        server_.baseURL() + base + "?$skip=" + std::to_string(from + pageSize);
  }
  res.set_content(body.dump(), "application/json");
  return {};
}

void FakeGraph::answer(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mutex_);
    authorizations_.push_back(req.get_header_value("Authorization"));
  }
  const auto parts = segments(req.target);
  const std::size_t from =
      req.has_param("$skip") ? std::stoul(req.get_param_value("$skip")) : std::size_t{0};
  res.status = 200;
  if (parts.size() >= 3 && parts[0] == "v1.0" && parts[1] == "me" && parts[2] == "messages") {
    if (parts.size() == 3) {
      {
        std::lock_guard lock(mutex_);
        if (req.has_param("$filter")) mailFilters_.push_back(req.get_param_value("$filter"));
      }
      Json ids = Json::array();
      for (const auto& m : messages) ids.push_back({{"id", m.id}, {"conversationId", "c-" + m.id}});
      page("/v1.0/me/messages", "mail", from, ids, res);
      return;
    }
    const std::string& id = parts[3];
    const FakeMessage* message = nullptr;
    for (const auto& m : messages) {
      if (m.id == id) message = &m;
    }
    if (parts.size() == 4) {
      {
        std::lock_guard lock(mutex_);
        fetched_.push_back(id);
      }
      if (answerFault(id, res)) return;
      if (!message) {
        res.status = 404;
        res.set_content(R"({"error":{"code":"ErrorItemNotFound"}})", "application/json");
        return;
      }
      Json headers = Json::array();
      for (const auto& [name, value] : message->headers)
        headers.push_back({{"name", name}, {"value", value}});
      Json body = {{"id", message->id},
                   {"conversationId", "c-" + message->id},
                   {"subject", message->subject},
                   {"body", {{"contentType", "text"}, {"content", message->body}}},
                   {"createdDateTime", message->createdDateTime},
                   {"hasAttachments", !message->attachments.empty()},
                   {"internetMessageHeaders", headers},
                   {"webLink", "https://outlook.example/" + message->id}};
      if (message->from) body["from"] = sender(message->from);
      res.set_content(body.dump(), "application/json");
      return;
    }
    if (parts.size() == 5 && parts[4] == "attachments") {
      if (answerFault(id + "/attachments", res)) return;
      Json value = Json::array();
      if (message) {
        for (const auto& a : message->attachments) {
          const std::vector<std::uint8_t> bytes(a.bytes.begin(), a.bytes.end());
          value.push_back({{"name", a.name},
                           {"size", static_cast<std::int64_t>(a.bytes.size())},
                           {"contentBytes", platform::base64Encode(bytes)}});
        }
      }
      res.set_content(Json{{"value", value}}.dump(), "application/json");
      return;
    }
  }
  if (parts.size() >= 3 && parts[0] == "v1.0" && parts[1] == "me" && parts[2] == "calendars") {
    if (parts.size() == 3) {
      if (answerFault("calendars", res)) return;
      Json value = Json::array();
      for (const auto& c : calendars) value.push_back({{"id", c.id}, {"name", c.name}});
      res.set_content(Json{{"value", value}}.dump(), "application/json");
      return;
    }
    if (parts.size() == 5 && parts[4] == "events") {
      {
        std::lock_guard lock(mutex_);
        if (req.has_param("$filter")) eventFilters_.push_back(req.get_param_value("$filter"));
      }
      Json events = Json::array();
      for (const auto& c : calendars) {
        if (c.id != parts[3]) continue;
        events = Json::array();
        for (const auto& e : c.events) {
          Json event = {{"id", e.id},
                        {"body", {{"contentType", "text"}, {"content", e.body}}},
                        {"lastModifiedDateTime", e.lastModifiedDateTime},
                        {"webLink", "https://outlook.example/event/" + e.id}};
          if (e.subject) event["subject"] = *e.subject;
          if (e.start) event["start"] = eventTime(*e.start);
          if (e.end) event["end"] = eventTime(*e.end);
          if (e.organizer) event["organizer"] = sender(e.organizer);
          events.push_back(event);
        }
      }
      page("/v1.0/me/calendars/" + percentEncode(parts[3]) + "/events", "events:" + parts[3], from,
           events, res);
      return;
    }
  }
  res.status = 404;
  res.set_content(R"({"error":{"code":"ResourceNotFound"}})", "application/json");
}

}  // namespace quillfern::microsoft::test
