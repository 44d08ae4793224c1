// An imitation of the Graph interfaces the Microsoft crawl reads, on the test's recording
// server: a mailbox with messages and attachments, calendars with events, paged listings whose
// next links name the following page, and faults scripted per address or per listing page.
// Ids are taken from the raw request target, segment by segment, so an id holding "/" shows
// whether it arrived as one segment.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::microsoft::test {

struct FakeAttachment {
  std::string name;
  std::string bytes;
};

struct FakeMessage {
  std::string id;
  std::string subject = "Budget";
  std::string body = "The quarterly budget review";
  std::optional<std::pair<std::string, std::string>> from =
      std::make_pair(std::string("Ann"), std::string("ann@contoso.com"));
  std::string createdDateTime = "2024-01-15T10:23:45Z";
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::vector<FakeAttachment> attachments = {};
};

struct FakeEvent {
  std::string id;
  std::optional<std::string> subject = "Planning";
  std::string body = {};
  std::optional<std::pair<std::string, std::string>> start;  // dateTime, timeZone
  std::optional<std::pair<std::string, std::string>> end;
  std::string lastModifiedDateTime = "2024-01-15T10:23:45.1234567Z";  // empty: sent as null
  std::optional<std::pair<std::string, std::string>> organizer;
};

struct FakeCalendar {
  std::string id;
  std::string name;
  std::vector<FakeEvent> events = {};
};

// A file or folder of a drive; a file's content is served at its download address, which
// changes with `revision`.
struct FakeDriveItem {
  std::string id;
  std::string name;
  std::string parent = "root";
  bool folder = false;
  std::string mimeType = "text/plain";
  std::string content = "Quarterly planning notes";
  std::optional<std::int64_t> size;                           // absent: the content's
  std::string lastModifiedDateTime = "2024-06-01T10:00:00Z";  // empty: sent as null
  bool downloadLink = true;
  int revision = 1;
};

struct FakeDrive {
  std::string id;
  std::string driveType = "business";
  std::vector<FakeDriveItem> items = {};
};

struct FakeReply {
  std::string id;
  std::string body;
  std::optional<std::string> messageType = "message";
  std::optional<std::string> subject = std::nullopt;
};

struct FakeTeamsMessage {
  std::string id;
  std::string body = "Release notes for the spring launch";
  std::optional<std::string> subject = std::nullopt;
  std::optional<std::string> messageType = "message";
  // Empty: sent as null, as Graph does for a message never edited, beside kNeverEditedCreated.
  std::string lastModifiedDateTime = "2024-06-10T08:00:00.123Z";
  std::vector<FakeReply> replies = {};
  std::string contentType = "html";  // the body's type, as Graph names it
  // Adaptive cards attached to the message, each its card JSON (a string in the reply, as
  // Graph sends it); the body holds an <attachment> element for each.
  std::vector<std::string> cards = {};
};

inline constexpr const char* kNeverEditedCreated = "2024-06-11T09:30:00Z";

struct FakeChannel {
  std::string id;
  std::vector<FakeTeamsMessage> messages = {};
  // A channel shared from another team: Graph lists it without a creation time (null).
  bool shared = false;
};

struct FakeTeam {
  std::string id;
  std::vector<FakeChannel> channels = {};
};

// A listing page that answers its own items but misleads about what follows.
enum class PageLoop {
  none,
  repeat,   // its next link names the page itself
  advance,  // its next link looks new every time but names the same offset again
};

// An answer that is not the resource: a status and a Graph-shaped body, or a slow one, or a
// body that misbehaves (cut, endless, trickling); for a listing page, also a page that loops.
struct GraphFault {
  int status = 503;
  std::string body = R"({"error":{"code":"ServiceUnavailable","message":"Try later."}})";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::chrono::milliseconds delay{0};
  int times = 0;  // answers this many requests, then the resource again; 0: every request
  quillfern::test::BodyShape shape = quillfern::test::BodyShape::whole;
  std::size_t trickleBytes = 0;
  std::chrono::milliseconds trickleEvery{0};
  PageLoop loop = PageLoop::none;  // a page of the resource instead of the fault above
};

class FakeGraph {
 public:
  explicit FakeGraph(quillfern::test::RecordingHttpServer& server);

  // The mailbox and calendars; change them between passes.
  std::vector<FakeMessage> messages;
  std::vector<FakeCalendar> calendars;
  std::vector<FakeDrive> drives;
  std::vector<FakeTeam> teams;
  std::size_t pageSize = 2;
  // The listing pages answer their own next link again from this page on (0: never).
  std::size_t repeatNextLinkFrom = 0;

  // A fault for a message, its attachments ("<id>/attachments"), or a listing page: "mail:<n>"
  // or "events:<calendar>:<n>" (n counted from 0); "calendars" for the calendar list;
  // "drives", "children:<folder>:<n>", "download:<item>"; "teams", "channels:<team>",
  // "messages:<channel>:<n>", "message:<id>", "replies:<message>:<n>".
  void fault(const std::string& key, GraphFault fault);
  void clearFaults();

  // What arrived: the decoded "$filter" of each mail listing and events listing, the
  // message ids asked for, and the Authorization headers.
  std::vector<std::string> mailFilters() const;
  std::vector<std::string> eventFilters() const;
  std::vector<std::string> fetchedMessages() const;
  std::vector<std::string> authorizations() const;

  // Where a drive item's content is served now.
  std::string downloadPath(const FakeDriveItem& item) const;

  // Requests answered so far, and how many came after the last one a fault answered (or after
  // the faults were last cleared).
  std::size_t served() const;
  std::size_t servedAfterLastFault() const;
  // Requests a fault answered.
  std::size_t faultsServed() const;

 private:
  void answer(const httplib::Request& req, httplib::Response& res);
  bool answerFiles(const std::vector<std::string>& parts, std::size_t from, httplib::Response& res);
  bool answerTeams(const std::vector<std::string>& parts, std::size_t from, httplib::Response& res);
  bool answerFault(const std::string& key, httplib::Response& res);
  // The fault of `key` when it still answers; counts it as served.
  std::optional<GraphFault> takeFault(const std::string& key);
  std::string page(const std::string& base, const std::string& key, std::size_t from,
                   const Json& items, httplib::Response& res);

  quillfern::test::RecordingHttpServer& server_;
  mutable std::mutex mutex_;
  std::map<std::string, GraphFault> faults_;
  std::vector<std::string> mailFilters_;
  std::vector<std::string> eventFilters_;
  std::vector<std::string> fetched_;
  std::vector<std::string> authorizations_;
  std::size_t served_ = 0;
  std::size_t lastFaultAt_ = 0;
  std::size_t faultsServed_ = 0;
  std::size_t loops_ = 0;
};

}  // namespace quillfern::microsoft::test
