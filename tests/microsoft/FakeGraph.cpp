/*
 * Answers HTTP requests from in-memory mail, calendar, drive and team lists, so that a test can
 * script what a client reads and see what it sent. The constructor hooks `answer` into the
 * recording server; each request is counted there, split into path segments and offered to
 * `answerFiles`, then `answerTeams`, then the mail and calendar branches, with 404 as the last
 * resort. Scripted faults are looked up by key just before a resource is built, and paged listings
 * go through `page`, which has its own key per page. `mutex_` guards the faults, counters and
 * recordings, while the public lists and page settings are read without it, so change them when no
 * request is in flight.
 */
#include "tests/microsoft/FakeGraph.h"

#include <thread>

#include "platform/Base64.h"
#include "runtime/UrlHelpers.h"

namespace quillfern::microsoft::test {

namespace {

// Splits before decoding, so "/a%2Fb/c" gives "a/b" and "c" rather than three parts. A trailing
// slash adds an empty last segment, which changes the size the routes compare.
std::vector<std::string> segments(const std::string& target) {
  std::vector<std::string> out;
  const std::string path = target.substr(0, target.find('?'));
  // Starts past the leading slash; an empty path skips the loop and yields no segments.
  std::size_t at = 1;
  while (at <= path.size()) {
    const auto end = path.find('/', at);
    out.push_back(percentDecode(path.substr(at, end == std::string::npos ? end : end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Dereferences `who` unchecked, so callers test the optional first.
Json sender(const std::optional<std::pair<std::string, std::string>>& who) {
  return Json{{"emailAddress", {{"name", who->first}, {"address", who->second}}}};
}

Json eventTime(const std::pair<std::string, std::string>& time) {
  return Json{{"dateTime", time.first}, {"timeZone", time.second}};
}

}  // namespace

FakeGraph::FakeGraph(quillfern::test::RecordingHttpServer& server) : server_(server) {
  // The handler captures `this`, so this object has to stay in place for as long as the server can
  // pass requests to it.
  server_.onOthers(
      [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

void FakeGraph::fault(const std::string& key, GraphFault fault) {
  std::lock_guard lock(mutex_);
  // Assignment replaces an earlier fault of the same key, including what was left of its `times`.
  faults_[key] = std::move(fault);
}

void FakeGraph::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  // Moves the mark to the present, so `servedAfterLastFault` restarts at 0; `faultsServed_` keeps
  // its total.
  lastFaultAt_ = served_;
}

std::vector<std::string> FakeGraph::mailFilters() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can inspect it while further requests are
  // recorded.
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

std::size_t FakeGraph::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}
std::size_t FakeGraph::servedAfterLastFault() const {
  std::lock_guard lock(mutex_);
  // `answer` raises `served_` before a fault sets the mark, so the faulted request itself is not
  // counted. If the third request hits a fault, both are 3 and this gives 0; two more requests
  // make it 2.
  return served_ - lastFaultAt_;
}
std::size_t FakeGraph::faultsServed() const {
  std::lock_guard lock(mutex_);
  return faultsServed_;
}

std::optional<GraphFault> FakeGraph::takeFault(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(key);
  if (it == faults_.end()) return std::nullopt;
  // Copied before the entry may be erased below, so the result stays valid on the last use.
  GraphFault found = it->second;
  // With `times` 2 the first call leaves 1 and the second erases the entry. A `times` of 0 fails
  // the first test, is never decremented, and so the fault stays until it is replaced or cleared.
  if (found.times > 0 && --it->second.times == 0) faults_.erase(it);
  lastFaultAt_ = served_;
  ++faultsServed_;
  return found;
}

// Returns true once the fault has been written to `res`, and the caller must then stop. False
// means the resource should be answered as usual.
bool FakeGraph::answerFault(const std::string& key, httplib::Response& res) {
  {
    // A looping page is answered by the listing itself.
    std::lock_guard lock(mutex_);
    // Leaves the fault unspent, because `page` takes it itself. The lock's scope ends before
    // `takeFault`, which locks the same non-recursive mutex.
    if (auto it = faults_.find(key); it != faults_.end() && it->second.loop != PageLoop::none)
      return false;
  }
  const auto found = takeFault(key);
  if (!found) return false;
  quillfern::test::ScriptedReply reply(found->status, found->body);
  reply.contentType = found->contentType;
  reply.headers = found->headers;
  reply.delay = found->delay;
  reply.shape = found->shape;
  reply.trickleBytes = found->trickleBytes;
  reply.trickleEvery = found->trickleEvery;
  server_.answer(reply, res);
  return true;
}

// Writes one page of `items` to `res`, starting at offset `from`. `base` is the path the next link
// is built on, and `key` gets the page number appended to find a fault.
std::string FakeGraph::page(const std::string& base, const std::string& key, std::size_t from,
                            const Json& items, httplib::Response& res) {
  // Page numbers count from 0: with a page size of 2, offset 4 is page 2 and the fault key is
  // "mail:2". The test for 0 avoids a division by zero.
  const std::size_t index = pageSize == 0 ? 0 : from / pageSize;
  const std::string pageKey = key + ":" + std::to_string(index);
  PageLoop loop = PageLoop::none;
  {
    std::lock_guard lock(mutex_);
    if (auto it = faults_.find(pageKey); it != faults_.end()) loop = it->second.loop;
  }
  if (loop != PageLoop::none) {
    // Called for its counting: a looping page uses up one of the fault's `times` and moves the
    // last-fault mark, although it still delivers its items.
    takeFault(pageKey);
  } else if (answerFault(pageKey, res)) {
    return {};
  }
  Json value = Json::array();
  // An offset past the end gives an empty `value`, not an error.
  for (std::size_t i = from; i < items.size() && i < from + pageSize; ++i)
    value.push_back(items[i]);
  Json body = {{"value", value}};
  // `repeatNextLinkFrom` counts pages from 1 while `index` counts from 0, so a value of 2 starts
  // repeating at index 1. This test comes first and therefore wins over an `advance` fault.
  if (loop == PageLoop::repeat || (repeatNextLinkFrom > 0 && index + 1 >= repeatNextLinkFrom)) {
    body["@odata.nextLink"] = server_.baseURL() + base + "?$skip=" + std::to_string(from);
  } else if (loop == PageLoop::advance) {
    std::lock_guard lock(mutex_);
    // The growing counter makes each link a new string, so a client that compares links for
    // equality sees no repeat although the offset stands still.
    body["@odata.nextLink"] = server_.baseURL() + base + "?$skip=" + std::to_string(from) +
                              "&$skiptoken=" + std::to_string(++loops_);
  } else if (from + pageSize < items.size()) {
    body["@odata.nextLink"] =
        server_.baseURL() + base + "?$skip=" + std::to_string(from + pageSize);
  }
  res.set_content(body.dump(), "application/json");
  return {};
}

std::string FakeGraph::downloadPath(const FakeDriveItem& item) const {
  // The revision is part of the path, so raising it makes links from earlier listings stop
  // matching.
  return "/download/" + item.id + "/" + std::to_string(item.revision);
}

// Returns true when the request was one of the drive paths and `res` is filled, by a fault or by
// data; false lets `answer` try the next group.
bool FakeGraph::answerFiles(const std::vector<std::string>& parts, std::size_t from,
                            httplib::Response& res) {
  if (parts.size() == 3 && parts[0] == "v1.0" && parts[1] == "me" && parts[2] == "drives") {
    if (answerFault("drives", res)) return true;
    Json value = Json::array();
    for (const auto& d : drives) value.push_back({{"id", d.id}, {"driveType", d.driveType}});
    res.set_content(Json{{"value", value}}.dump(), "application/json");
    return true;
  }
  if (parts.size() == 6 && parts[0] == "v1.0" && parts[1] == "drives" && parts[3] == "items" &&
      parts[5] == "children") {
    // Gathers the direct children of one folder; an unknown drive or folder leaves the list empty
    // and is answered with 200.
    Json children = Json::array();
    for (const auto& d : drives) {
      if (d.id != parts[2]) continue;
      for (const auto& item : d.items) {
        if (item.parent != parts[4]) continue;
        Json j = {
            {"id", item.id},
            {"name", item.name},
            {"size", item.size.value_or(static_cast<std::int64_t>(item.content.size()))},
            {"lastModifiedDateTime",
             item.lastModifiedDateTime.empty() ? Json(nullptr) : Json(item.lastModifiedDateTime)},
            {"webUrl", "https://contoso.sharepoint.example/" + item.id},
            {"createdBy", {{"user", {{"displayName", "Ann Lee"}}}}}};
        if (item.folder) {
          j["folder"] = {{"childCount", 1}};
        } else {
          j["file"] = {{"mimeType", item.mimeType}};
          if (item.downloadLink) {
            // The query part plays no role in finding the item, since `segments` cuts the target
            // at "?".
            j["@microsoft.graph.downloadUrl"] =
                server_.baseURL() + downloadPath(item) + "?tempauth=x";
          }
        }
        children.push_back(j);
      }
    }
    page("/v1.0/drives/" + parts[2] + "/items/" + parts[4] + "/children", "children:" + parts[4],
         from, children, res);
    return true;
  }
  if (parts.size() == 3 && parts[0] == "download") {
    // Keyed by item id without the revision, so the fault also answers requests for an outdated
    // address.
    if (answerFault("download:" + parts[1], res)) return true;
    for (const auto& d : drives) {
      for (const auto& item : d.items) {
        if (item.id == parts[1] && std::to_string(item.revision) == parts[2]) {
          res.set_content(item.content, "application/octet-stream");
          return true;
        }
      }
    }
    // An address of an earlier revision has expired.
    res.status = 401;
    res.set_content("<html>expired</html>", "text/html");
    return true;
  }
  return false;
}

bool FakeGraph::answerTeams(const std::vector<std::string>& parts, std::size_t from,
                            httplib::Response& res) {
  const auto json = [&](const Json& body) { res.set_content(body.dump(), "application/json"); };
  if (parts.size() == 3 && parts[0] == "v1.0" && parts[1] == "me" && parts[2] == "joinedTeams") {
    if (answerFault("teams", res)) return true;
    Json value = Json::array();
    for (const auto& t : teams) value.push_back({{"id", t.id}, {"displayName", "Team " + t.id}});
    json({{"value", value}});
    return true;
  }
  if (parts.size() == 4 && parts[0] == "v1.0" && parts[1] == "teams" && parts[3] == "channels") {
    if (answerFault("channels:" + parts[2], res)) return true;
    Json value = Json::array();
    for (const auto& t : teams) {
      if (t.id != parts[2]) continue;
      for (const auto& c : t.channels) {
        // The shared entry sends its creation time and description as null, whereas the standard
        // entry below leaves the description key out.
        if (c.shared) {
          value.push_back({{"id", c.id},
                           {"createdDateTime", nullptr},
                           {"displayName", "Partners"},
                           {"description", nullptr},
                           {"membershipType", "shared"},
                           {"tenantId", "b3246f44-b4gb-4627-96c6-25b18fa2c910"}});
          continue;
        }
        value.push_back({{"id", c.id},
                         {"displayName", "General"},
                         {"createdDateTime", "2024-01-01T00:00:00Z"},
                         {"membershipType", "standard"}});
      }
    }
    json({{"value", value}});
    return true;
  }
  // Past this check at least six segments exist, so `parts[2]` and `parts[4]` can be read as team
  // and channel.
  if (parts.size() < 6 || parts[0] != "beta" || parts[1] != "teams" || parts[3] != "channels" ||
      parts[5] != "messages") {
    return false;
  }
  // Points into `teams`, so that list must not change while the request is answered. It stays null
  // for an unknown channel, which the branches below have to handle.
  const FakeChannel* channel = nullptr;
  for (const auto& t : teams) {
    if (t.id != parts[2]) continue;
    for (const auto& c : t.channels) {
      if (c.id == parts[4]) channel = &c;
    }
  }
  // An empty `modified` gives the fixed creation time and a null modification time; otherwise both
  // times are the same value. An unset type or subject leaves its key out instead of sending null.
  const auto messageJson = [](const std::string& id, const std::optional<std::string>& type,
                              const std::optional<std::string>& subject, const std::string& body,
                              const std::string& modified) {
    Json j = {{"id", id},
              {"createdDateTime", modified.empty() ? std::string(kNeverEditedCreated) : modified},
              {"lastModifiedDateTime", modified.empty() ? Json(nullptr) : Json(modified)},
              {"body", {{"contentType", "html"}, {"content", body}}},
              {"webUrl", "https://teams.example/" + id}};
    if (type) j["messageType"] = *type;
    if (subject) j["subject"] = *subject;
    return j;
  };
  // The base of next links: the channel id as the client encoded it.
  const std::string base =
      "/beta/teams/" + parts[2] + "/channels/" + percentEncodeAlphanumerics(parts[4]) + "/messages";
  if (parts.size() == 6) {
    Json value = Json::array();
    // An unknown channel lists as an empty page with status 200.
    if (channel) {
      for (const auto& m : channel->messages) {
        value.push_back(
            messageJson(m.id, m.messageType, m.subject, m.body, m.lastModifiedDateTime));
      }
    }
    page(base, "messages:" + parts[4], from, value, res);
    return true;
  }
  // Six segments have returned above, so `parts[6]` exists from here on.
  const FakeTeamsMessage* message = nullptr;
  if (channel) {
    for (const auto& m : channel->messages) {
      if (m.id == parts[6]) message = &m;
    }
  }
  if (parts.size() == 7) {
    if (answerFault("message:" + parts[6], res)) return true;
    // Falls through to the 404 at the end of `answer`. The fault is asked first, so one scripted
    // for an id that does not exist still answers.
    if (!message) return false;
    Json one = messageJson(message->id, message->messageType, message->subject, message->body,
                           message->lastModifiedDateTime);
    // Replaces the "html" set by `messageJson`; listings keep "html" whatever `contentType` says.
    one["body"]["contentType"] = message->contentType;
    Json attachments = Json::array();
    // Cards are numbered by position, so the first is "card-0".
    for (std::size_t i = 0; i < message->cards.size(); ++i)
      attachments.push_back({{"id", "card-" + std::to_string(i)},
                             {"contentType", "application/vnd.microsoft.card.adaptive"},
                             {"contentUrl", nullptr},
                             {"content", message->cards[i]},
                             {"name", nullptr},
                             {"thumbnailUrl", nullptr}});
    one["attachments"] = attachments;
    json(one);
    return true;
  }
  if (parts.size() == 8 && parts[7] == "replies") {
    Json value = Json::array();
    if (message) {
      for (const auto& r : message->replies) {
        // Replies take the parent's modification time, so changing the parent's moves the times of
        // its replies as well.
        value.push_back(
            messageJson(r.id, r.messageType, r.subject, r.body, message->lastModifiedDateTime));
      }
    }
    page(base + "/" + parts[6] + "/replies", "replies:" + parts[6], from, value, res);
    return true;
  }
  return false;
}

void FakeGraph::answer(const httplib::Request& req, httplib::Response& res) {
  {
    // Counting comes before any fault lookup, because `takeFault` stores `served_` as its mark. A
    // request without the header adds an empty string, which keeps one entry per request.
    std::lock_guard lock(mutex_);
    authorizations_.push_back(req.get_header_value("Authorization"));
    ++served_;
  }
  const auto parts = segments(req.target);
  const std::size_t from =
      req.has_param("$skip") ? std::stoul(req.get_param_value("$skip")) : std::size_t{0};
  // The default for the branches below; faults, expired downloads and unknown resources overwrite
  // it.
  res.status = 200;
  if (answerFiles(parts, from, res) || answerTeams(parts, from, res)) return;
  if (parts.size() >= 3 && parts[0] == "v1.0" && parts[1] == "me" && parts[2] == "messages") {
    if (parts.size() == 3) {
      {
        std::lock_guard lock(mutex_);
        // The filter is recorded but not applied: the listing still offers each message, so tests
        // check the filter text itself. The lock is released before `page` takes it again.
        if (req.has_param("$filter")) mailFilters_.push_back(req.get_param_value("$filter"));
      }
      Json ids = Json::array();
      // The listing gives ids but no subject or body, so a client has to fetch each message
      // separately.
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
        // Recorded ahead of the fault and the lookup, so failed attempts, retries and unknown ids
        // appear too, with repeats.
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
      // Without a sender the key is left out, which also keeps `sender` from dereferencing an
      // empty optional.
      if (message->from) body["from"] = sender(message->from);
      res.set_content(body.dump(), "application/json");
      return;
    }
    if (parts.size() == 5 && parts[4] == "attachments") {
      if (answerFault(id + "/attachments", res)) return;
      Json value = Json::array();
      // An unknown message gets an empty attachment list with 200, unlike the 404 for the message
      // itself.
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
        // Starts afresh for each match, so if two calendars share an id, the later one's events
        // are listed.
        events = Json::array();
        for (const auto& e : c.events) {
          Json event = {
              {"id", e.id},
              {"body", {{"contentType", "text"}, {"content", e.body}}},
              {"lastModifiedDateTime",
               e.lastModifiedDateTime.empty() ? Json(nullptr) : Json(e.lastModifiedDateTime)},
              {"webLink", "https://outlook.example/event/" + e.id}};
          // Unset optionals leave their key out, while an empty modification time above is sent as
          // null.
          if (e.subject) event["subject"] = *e.subject;
          if (e.start) event["start"] = eventTime(*e.start);
          if (e.end) event["end"] = eventTime(*e.end);
          if (e.organizer) event["organizer"] = sender(e.organizer);
          events.push_back(event);
        }
      }
      // `segments` decoded the id, so it is encoded again for the link, while the fault key uses
      // the decoded form.
      page("/v1.0/me/calendars/" + percentEncode(parts[3]) + "/events", "events:" + parts[3], from,
           events, res);
      return;
    }
  }
  // Reached by unknown paths and by known ones with an unexpected tail. The code differs from
  // "ErrorItemNotFound" above, which marks a missing message on a valid path.
  res.status = 404;
  res.set_content(R"({"error":{"code":"ResourceNotFound"}})", "application/json");
}

}  // namespace quillfern::microsoft::test
