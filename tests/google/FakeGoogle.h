// An imitation of Google's token endpoint and Gmail interface on 127.0.0.1, holding a mailbox
// the test fills. The list honours "pageToken" and pages of `pageSize` messages; each message and
// attachment has its own address. Faults are scripted per address (and per page token for the
// list): a status with a body, or a delay past the client's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::google::test {

using quillfern::test::RecordingHttpServer;

struct FakeAttachment {
  std::string fileName;
  std::string mimeType;
  std::string bytes;
};

struct FakeMail {
  std::string id;
  std::string from = "Ann <ann@example.com>";
  std::string subject;
  std::string body;
  double internalDate = 1'700'000'000;  // seconds since 1970
  std::vector<FakeAttachment> attachments;
};

inline FakeMail fakeMail(std::string id, std::string subject = {}, std::string body = {}) {
  FakeMail m;
  m.id = std::move(id);
  m.subject = std::move(subject);
  m.body = std::move(body);
  return m;
}

struct FakeSheet {
  std::string title;
  std::vector<std::vector<std::string>> values;
};

// A Drive file. `content` is what a download brings, or the Docs or Slides resource of a
// Google document; a spreadsheet has its `sheets`.
struct FakeFile {
  std::string id;
  std::string name;
  std::string mimeType = "text/plain";
  std::optional<std::string> size;  // absent: the listing gives none
  std::string modifiedTime = "2026-01-10T09:30:00.000Z";
  bool trashed = false;
  bool ownedByMe = true;
  std::string sharer;  // a sharing user's display name when not owned
  std::string content;
  std::vector<FakeSheet> sheets;
};

inline FakeFile fakeFile(std::string id, std::string mimeType, std::string content = {}) {
  FakeFile f;
  f.id = id;
  f.name = id + " name";
  f.mimeType = std::move(mimeType);
  f.content = std::move(content);
  return f;
}

struct Fault {
  int status = 500;
  std::string body = R"({"error":{"code":500,"status":"INTERNAL"}})";
  std::chrono::milliseconds delay{0};  // waited before answering (interruptible)
  // Answered by the server's script road instead (headers, a cut, endless or trickling body).
  std::optional<quillfern::test::ScriptedReply> scripted = {};

  static Fault http(int status, std::string body = {}) {
    if (body.empty())
      body = R"({"error":{"code":)" + std::to_string(status) + R"(,"status":"FAILED"}})";
    return {status, std::move(body), {}};
  }
  static Fault slow(std::chrono::milliseconds wait) { return {200, "{}", wait}; }
  static Fault shaped(quillfern::test::ScriptedReply reply) {
    Fault f;
    f.scripted = std::move(reply);
    return f;
  }
};

class FakeGoogle {
 public:
  static constexpr const char* kAccessToken = "ya29.pass-token";

  FakeGoogle();
  ~FakeGoogle();

  std::string baseURL() const { return server.baseURL(); }

  // ---- Token endpoint: answers 200 with kAccessToken (and no refresh token) unless scripted.
  void tokenReplies(std::vector<Fault> replies);

  // ---- Gmail.
  void addMail(FakeMail mail);
  void removeMail(const std::string& id);
  void clearMailbox();
  // The raw body of a message's resource, in place of the one made from the mailbox.
  void rawMessage(const std::string& id, std::string body);
  // 0: the client's "maxResults".
  int pageSize = 0;
  // After the page of token `from`, the next token is `to` (a service that loops).
  std::map<std::string, std::string> nextTokenOverride;

  // ---- Drive, Docs, Sheets and Slides (one host).
  void addFile(FakeFile file);
  void updateFile(const FakeFile& file);
  void removeFile(const std::string& id);
  // The query parameters of each Drive list request, in arrival order.
  std::vector<std::multimap<std::string, std::string>> fileListParameters() const;
  std::string downloadPath(const std::string& id) const;
  std::string exportPath(const FakeFile& file) const;  // decoded, as the server sees it
  std::string sheetPath(const std::string& id, const std::string& title) const;
  // The Drive list's next token after the page of token `from`.
  std::map<std::string, std::string> nextFileTokenOverride;

  // ---- Calendar. Events are JSON event resources as the test writes them.
  void addCalendar(const std::string& id);
  void setEvents(const std::string& calendarID, std::vector<std::string> events);
  std::string eventsPath(const std::string& calendarID) const;  // decoded
  // The query parameters of each events request of a calendar.
  std::vector<std::multimap<std::string, std::string>> eventParameters(
      const std::string& calendarID) const;

  // Faults, answered in turn before the normal reply. `key` is the path, or for the mail list
  // the path, "?" and the page token ("" for the first page).
  void fault(const std::string& key, std::vector<Fault> faults);
  // Drops every fault not yet answered.
  void clearFaults();
  // The body the mail list would answer for a page token, as it is now.
  std::string mailListBody(const std::string& token, std::size_t pageSize) const;

  // The "q" of each list request, and the page tokens asked for, in arrival order.
  std::vector<std::string> listQueries() const;
  std::vector<std::string> listTokens() const;
  // Requests to a message's own address.
  std::size_t messageRequests(const std::string& id) const;
  std::string messagePath(const std::string& id) const;
  std::string attachmentPath(const std::string& mailID, const std::string& attachmentID) const;

  RecordingHttpServer server;

 private:
  // True when a fault answered the request.
  bool answerFault(const std::string& key, httplib::Response& res);
  void route(const FakeMail& mail);
  std::string messageBody(const FakeMail& mail) const;
  void answerList(const httplib::Request& req, httplib::Response& res);
  std::string listBodyLocked(const std::string& token, std::size_t size) const;
  void answerFileList(const httplib::Request& req, httplib::Response& res);
  void routeFile(const FakeFile& file);
  std::optional<FakeFile> file(const std::string& id) const;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<FakeMail> mailbox_;
  std::map<std::string, std::string> raw_;
  std::map<std::string, std::deque<Fault>> faults_;
  std::deque<Fault> tokenReplies_;
  std::vector<std::string> listQueries_;
  std::vector<std::string> listTokens_;
  std::vector<FakeFile> files_;
  std::vector<std::string> calendars_;
  std::map<std::string, std::vector<std::string>> events_;
  std::map<std::string, std::vector<std::multimap<std::string, std::string>>> eventParameters_;
  std::vector<std::multimap<std::string, std::string>> fileListParameters_;
};

}  // namespace quillfern::google::test
