#include "tests/google/FakeGoogle.h"

#include <nlohmann/json.hpp>

#include "connectors/google/GoogleProvider.h"
#include "tests/fixtures/Base64Fixture.h"

namespace quillfern::google::test {

using nlohmann::json;
using quillfern::test::base64Url;

FakeGoogle::FakeGoogle() {
  server.on(GoogleProvider::kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
    Fault reply{200,
                json{{"access_token", kAccessToken},
                     {"expires_in", 3599},
                     {"scope", "x"},
                     {"token_type", "Bearer"}}
                    .dump(),
                {}};
    {
      // A unique_lock rather than a lock_guard, because the wait below has to release the mutex
      // while it sleeps.
      std::unique_lock lock(mutex_);
      if (!tokenReplies_.empty()) {
        reply = tokenReplies_.front();
        // The last reply is never popped, so it repeats for later requests: with two scripted
        // replies the first request gets the first one and each one after that gets the second.
        if (tokenReplies_.size() > 1) tokenReplies_.pop_front();
      }
      if (reply.delay.count() > 0)
        stopping_.wait_for(lock, reply.delay, [this] { return stopped_; });
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  });
  server.on(GoogleProvider::kUserinfoPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"1","email":"ann@example.com","verified_email":true})",
                    "application/json");
  });
  server.on(GoogleProvider::kMailsPath,
            [this](const httplib::Request& req, httplib::Response& res) { answerList(req, res); });
  server.on(GoogleProvider::kCalendarListPath,
            [this](const httplib::Request& req, httplib::Response& res) {
              // Called before the lock is taken, since answerFault locks the same mutex itself and
              // would deadlock otherwise.
              if (answerFault(req.path, res)) return;
              std::lock_guard lock(mutex_);
              json items = json::array();
              for (const auto& id : calendars_) items.push_back({{"id", id}, {"summary", id}});
              res.set_content(json{{"kind", "calendar#calendarList"}, {"items", items}}.dump(),
                              "application/json");
            });
  server.on(
      GoogleProvider::kFilesPath,
      [this](const httplib::Request& req, httplib::Response& res) { answerFileList(req, res); });
}

FakeGoogle::~FakeGoogle() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a handler which has just tested the flag, but is not yet asleep,
    // cannot miss the notification. Delayed replies then end early instead of running their full
    // time.
    stopped_ = true;
  }
  stopping_.notify_all();
}

void FakeGoogle::tokenReplies(std::vector<Fault> replies) {
  std::lock_guard lock(mutex_);
  // Replaces whatever was scripted before, unlike fault, which appends. An empty vector brings
  // back the built-in 200 reply.
  tokenReplies_.assign(replies.begin(), replies.end());
}

void FakeGoogle::fault(const std::string& key, std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  auto& queue = faults_[key];
  // Repeated calls for one key line up behind the faults still waiting there.
  queue.insert(queue.end(), faults.begin(), faults.end());
}

void FakeGoogle::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Takes one fault from the queue of the key and answers with it, so each fault serves a single
// request. Returns false, with the response untouched, when nothing is queued, and the caller goes
// on to its normal reply. The caller must not hold the mutex.
bool FakeGoogle::answerFault(const std::string& key, httplib::Response& res) {
  std::unique_lock lock(mutex_);
  auto it = faults_.find(key);
  // A queue that has been used up stays in the map, so a found key may still have nothing to give.
  if (it == faults_.end() || it->second.empty()) return false;
  Fault f = it->second.front();
  // Copied and popped before any wait: the wait releases the mutex, and another request or
  // clearFaults may change the queue in the meantime.
  it->second.pop_front();
  if (f.scripted) {
    // Released first so that a long scripted answer does not block the other handlers. On this
    // road the fault's status, body and delay are not used.
    lock.unlock();
    server.answer(*f.scripted, res);
    return true;
  }
  if (f.delay.count() > 0) {
    // Other requests are served during the delay because the wait gives up the mutex. The reply is
    // still filled in when the wait is cut short.
    stopping_.wait_for(lock, f.delay, [this] { return stopped_; });
  }
  res.status = f.status;
  res.set_content(f.body, "application/json");
  return true;
}

std::string FakeGoogle::messagePath(const std::string& id) const {
  return std::string(GoogleProvider::kMailsPath) + "/" + id;
}

std::string FakeGoogle::attachmentPath(const std::string& mailID,
                                       const std::string& attachmentID) const {
  return messagePath(mailID) + "/attachments/" + attachmentID;
}

void FakeGoogle::addMail(FakeMail mail) {
  {
    std::lock_guard lock(mutex_);
    mailbox_.push_back(mail);
  }
  // Runs after the lock is released, and needs only the mail's id and attachments.
  route(mail);
}

void FakeGoogle::removeMail(const std::string& id) {
  std::lock_guard lock(mutex_);
  // The route stays registered, so a later request for this message gets a 404, unless a raw body
  // is set for the id. Attachment routes keep answering.
  std::erase_if(mailbox_, [&](const FakeMail& m) { return m.id == id; });
}

void FakeGoogle::clearMailbox() {
  std::lock_guard lock(mutex_);
  mailbox_.clear();
}

void FakeGoogle::rawMessage(const std::string& id, std::string body) {
  std::lock_guard lock(mutex_);
  // Registers no route: the body is served through the one addMail sets up for the same id, before
  // or after this call.
  raw_[id] = std::move(body);
}

std::string FakeGoogle::messageBody(const FakeMail& mail) const {
  json headers = json::array({{{"name", "From"}, {"value", mail.from}}});
  if (!mail.subject.empty()) headers.push_back({{"name", "Subject"}, {"value", mail.subject}});
  json parts = json::array();
  parts.push_back({{"mimeType", "text/plain"},
                   {"headers", json::array()},
                   {"body", {{"size", mail.body.size()}, {"data", base64Url(mail.body)}}}});
  // Attachments are named by position, "att0", "att1" and so on, which must match the paths built
  // in route. The size is the count of raw bytes, not of the encoded text.
  for (std::size_t i = 0; i < mail.attachments.size(); ++i) {
    const auto& a = mail.attachments[i];
    parts.push_back(
        {{"mimeType", a.mimeType},
         {"filename", a.fileName},
         {"headers", json::array()},
         {"body", {{"size", a.bytes.size()}, {"attachmentId", "att" + std::to_string(i)}}}});
  }
  return json{
      {"id", mail.id},
      {"threadId", "thread-" + mail.id},
      {"internalDate", std::to_string(static_cast<long long>(mail.internalDate * 1000))},
      {"payload", {{"mimeType", "multipart/mixed"}, {"headers", headers}, {"parts", parts}}}}
      .dump();
}

void FakeGoogle::route(const FakeMail& mail) {
  const std::string id = mail.id;
  // Captures the id, not the mail, so the answer reflects the mailbox at the time of the request.
  server.on(messagePath(id), [this, id](const httplib::Request& req, httplib::Response& res) {
    if (answerFault(req.path, res)) return;
    std::lock_guard lock(mutex_);
    // A raw body wins over the mailbox, even for a mail that has been removed.
    if (auto raw = raw_.find(id); raw != raw_.end()) {
      res.set_content(raw->second, "application/json");
      return;
    }
    for (const auto& m : mailbox_) {
      if (m.id != id) continue;
      res.set_content(messageBody(m), "application/json");
      return;
    }
    res.status = 404;
    res.set_content(R"({"error":{"code":404,"status":"NOT_FOUND"}})", "application/json");
  });
  for (std::size_t i = 0; i < mail.attachments.size(); ++i) {
    // Copied into the handler, so the attachment keeps the bytes it had when the mail was added.
    const std::string bytes = mail.attachments[i].bytes;
    server.on(attachmentPath(id, "att" + std::to_string(i)),
              [this, bytes](const httplib::Request& req, httplib::Response& res) {
                if (answerFault(req.path, res)) return;
                res.set_content(json{{"size", bytes.size()}, {"data", base64Url(bytes)}}.dump(),
                                "application/json");
              });
  }
}

void FakeGoogle::answerList(const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.get_param_value("pageToken");
  {
    std::lock_guard lock(mutex_);
    // Logged before the fault check, so requests that end in a fault are counted too.
    listQueries_.push_back(req.get_param_value("q"));
    listTokens_.push_back(token);
  }
  // The key always carries the "?", so a fault for the first page is filed under the path followed
  // by a bare "?".
  if (answerFault(req.path + "?" + token, res)) return;
  std::lock_guard lock(mutex_);
  // With pageSize at 0 the request must carry a numeric "maxResults", or stoul throws.
  std::size_t size = pageSize > 0 ? static_cast<std::size_t>(pageSize)
                                  : std::stoul(req.get_param_value("maxResults"));
  res.set_content(listBodyLocked(token, size), "application/json");
}

std::string FakeGoogle::mailListBody(const std::string& token, std::size_t size) const {
  std::lock_guard lock(mutex_);
  return listBodyLocked(token, size);
}

// The caller must hold the mutex; mailListBody takes it for tests, answerList for requests. With
// five mails and a size of 2, the empty token gives mails 0 and 1 and next token "page-1", and
// "page-2" gives mail 4 and no next token.
std::string FakeGoogle::listBodyLocked(const std::string& token, std::size_t size) const {
  // Skips the five characters of "page-", so "page-2" yields 2. A non-empty token in another form
  // throws here.
  const std::size_t page = token.empty() ? 0 : std::stoul(token.substr(5));
  json messages = json::array();
  for (std::size_t i = page * size; i < mailbox_.size() && i < (page + 1) * size; ++i)
    messages.push_back({{"id", mailbox_[i].id}, {"threadId", "thread-" + mailbox_[i].id}});
  json body = json::object();
  // An empty page leaves the key out altogether, unlike the file list, which sends an empty array.
  if (!messages.empty()) body["messages"] = messages;
  body["resultSizeEstimate"] = mailbox_.size();
  std::string next = (page + 1) * size < mailbox_.size() ? "page-" + std::to_string(page + 1) : "";
  // Keyed by the token of the current page. Mapping "page-1" to itself makes the client loop, and
  // mapping to an empty string ends the list early.
  if (auto o = nextTokenOverride.find(token); o != nextTokenOverride.end()) next = o->second;
  if (!next.empty()) body["nextPageToken"] = next;
  return body.dump();
}

std::vector<std::string> FakeGoogle::listQueries() const {
  std::lock_guard lock(mutex_);
  return listQueries_;
}

std::vector<std::string> FakeGoogle::listTokens() const {
  std::lock_guard lock(mutex_);
  return listTokens_;
}

std::size_t FakeGoogle::messageRequests(const std::string& id) const {
  return server.requestsTo(messagePath(id)).size();
}

void FakeGoogle::addFile(FakeFile f) {
  {
    std::lock_guard lock(mutex_);
    files_.push_back(f);
  }
  routeFile(f);
}

void FakeGoogle::updateFile(const FakeFile& f) {
  {
    std::lock_guard lock(mutex_);
    for (auto& stored : files_)
      if (stored.id == f.id) stored = f;
  }
  // Routes again because a new type or new sheet titles need paths of their own. An id that was
  // never added gets a route too, but it answers 404.
  routeFile(f);
}

void FakeGoogle::removeFile(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(files_, [&](const FakeFile& f) { return f.id == id; });
}

// Returns a copy, so the caller can build a reply from it without holding the mutex.
std::optional<FakeFile> FakeGoogle::file(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : files_)
    if (f.id == id) return f;
  return std::nullopt;
}

std::string FakeGoogle::downloadPath(const std::string& id) const {
  return std::string(GoogleProvider::kFilesPath) + "/" + id;
}

std::string FakeGoogle::exportPath(const FakeFile& f) const {
  if (f.mimeType == "application/vnd.google-apps.document") return "/v1/documents/" + f.id;
  if (f.mimeType == "application/vnd.google-apps.presentation") return "/v1/presentations/" + f.id;
  // Any type other than a document or a presentation falls through to the spreadsheet path.
  return "/v4/spreadsheets/" + f.id;
}

std::string FakeGoogle::sheetPath(const std::string& id, const std::string& title) const {
  return "/v4/spreadsheets/" + id + "/values/" + title;
}

void FakeGoogle::routeFile(const FakeFile& f) {
  const std::string id = f.id;
  // Shared by the handlers below, which each keep a copy because they outlive this call. It
  // handles the fault and the 404, then passes the file as it is now to the given body builder.
  const auto answer = [this, id](const httplib::Request& req, httplib::Response& res,
                                 const std::function<std::string(const FakeFile&)>& body) {
    if (answerFault(req.path, res)) return;
    auto current = file(id);
    if (!current) {
      res.status = 404;
      res.set_content(R"({"error":{"code":404,"status":"NOT_FOUND"}})", "application/json");
      return;
    }
    res.set_content(body(*current), "application/json");
  };
  // Google's own types get an export path and no download path; other types get only the download
  // path.
  if (f.mimeType.starts_with("application/vnd.google-apps.")) {
    server.on(exportPath(f), [answer](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, [](const FakeFile& current) {
        // The spreadsheet resource lists sheet ids and titles only; the cells come from the
        // separate path of each sheet.
        if (current.mimeType != "application/vnd.google-apps.spreadsheet") return current.content;
        json sheets = json::array();
        for (std::size_t i = 0; i < current.sheets.size(); ++i)
          sheets.push_back({{"properties", {{"sheetId", i}, {"title", current.sheets[i].title}}}});
        return json{{"spreadsheetId", current.id}, {"sheets", sheets}}.dump();
      });
    });
    for (const auto& sheet : f.sheets) {
      const std::string title = sheet.title;
      server.on(sheetPath(id, title),
                [answer, title](const httplib::Request& req, httplib::Response& res) {
                  answer(req, res, [title](const FakeFile& current) {
                    for (const auto& s : current.sheets)
                      if (s.title == title)
                        return json{{"range", title}, {"values", s.values}}.dump();
                    // Reached when an update has dropped or renamed the sheet: its old path still
                    // answers, without "values".
                    return json{{"range", title}}.dump();
                  });
                });
    }
  } else {
    server.on(downloadPath(id), [answer](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, [](const FakeFile& current) { return current.content; });
    });
  }
}

void FakeGoogle::answerFileList(const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.get_param_value("pageToken");
  {
    std::lock_guard lock(mutex_);
    // Keeps the full parameter set, repeated names included, for requests that hit a fault as
    // well.
    fileListParameters_.emplace_back(req.params.begin(), req.params.end());
  }
  if (answerFault(req.path + "?" + token, res)) return;
  std::lock_guard lock(mutex_);
  const std::size_t size = pageSize > 0 ? static_cast<std::size_t>(pageSize)
                                        : std::stoul(req.get_param_value("pageSize"));
  const std::size_t page = token.empty() ? 0 : std::stoul(token.substr(5));
  json files = json::array();
  // No search query is applied: trashed and shared files are listed too, marked by their fields.
  for (std::size_t i = page * size; i < files_.size() && i < (page + 1) * size; ++i) {
    const auto& f = files_[i];
    json entry = {{"id", f.id},
                  {"name", f.name},
                  {"mimeType", f.mimeType},
                  {"modifiedTime", f.modifiedTime},
                  {"trashed", f.trashed},
                  {"version", "7"},
                  {"ownedByMe", f.ownedByMe},
                  {"webViewLink", "https://drive.example/" + f.id}};
    if (f.size) entry["size"] = *f.size;
    if (!f.ownedByMe) entry["sharingUser"] = {{"displayName", f.sharer}};
    files.push_back(entry);
  }
  // Drive sends its list even when it is empty.
  json body = json::object();
  body["files"] = files;
  std::string next = (page + 1) * size < files_.size() ? "page-" + std::to_string(page + 1) : "";
  if (auto o = nextFileTokenOverride.find(token); o != nextFileTokenOverride.end())
    next = o->second;
  if (!next.empty()) body["nextPageToken"] = next;
  res.set_content(body.dump(), "application/json");
}

std::vector<std::multimap<std::string, std::string>> FakeGoogle::fileListParameters() const {
  std::lock_guard lock(mutex_);
  return fileListParameters_;
}

std::string FakeGoogle::eventsPath(const std::string& calendarID) const {
  return "/calendar/v3/calendars/" + calendarID + "/events";
}

void FakeGoogle::addCalendar(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    calendars_.push_back(id);
  }
  // The events are looked up per request, so setEvents may come before or after this call. Without
  // this call the calendar has no route and is not in the calendar list.
  server.on(eventsPath(id), [this, id](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("pageToken");
    {
      std::lock_guard lock(mutex_);
      eventParameters_[id].emplace_back(req.params.begin(), req.params.end());
    }
    if (answerFault(req.path + "?" + token, res)) return;
    std::lock_guard lock(mutex_);
    const auto& events = events_[id];
    const std::size_t size = pageSize > 0 ? static_cast<std::size_t>(pageSize)
                                          : std::stoul(req.get_param_value("maxResults"));
    const std::size_t page = token.empty() ? 0 : std::stoul(token.substr(5));
    json items = json::array();
    for (std::size_t i = page * size; i < events.size() && i < (page + 1) * size; ++i)
      items.push_back(json::parse(events[i]));
    json body = {{"kind", "calendar#events"}, {"items", items}};
    if ((page + 1) * size < events.size())
      body["nextPageToken"] = "page-" + std::to_string(page + 1);
    res.set_content(body.dump(), "application/json");
  });
}

void FakeGoogle::setEvents(const std::string& calendarID, std::vector<std::string> events) {
  std::lock_guard lock(mutex_);
  events_[calendarID] = std::move(events);
}

std::vector<std::multimap<std::string, std::string>> FakeGoogle::eventParameters(
    const std::string& calendarID) const {
  std::lock_guard lock(mutex_);
  auto it = eventParameters_.find(calendarID);
  // A calendar that has had no request yields an empty list. The lookup uses find because
  // operator[] would insert and is not available in a const method.
  return it == eventParameters_.end() ? std::vector<std::multimap<std::string, std::string>>{}
                                      : it->second;
}

}  // namespace quillfern::google::test
