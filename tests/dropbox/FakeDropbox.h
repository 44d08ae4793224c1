// An imitation Dropbox on 127.0.0.1 for the connector's tests and benchmark: the token
// endpoint (code and refresh grants), the current account, a folder listing in pages with
// cursors, and downloads by revision. Files live in a table the test edits between passes;
// a hook may answer any request in place of the imitation (an error reply for page 3, say).
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::dropbox::test {

// Plays Dropbox for a connector under test: rows of a file table go out as listing entries and
// downloads, over a local HTTP server. A request meets the hook first, then the bearer check
// (which the token endpoint skips), then the imitation's own answer. A cursor is just the index of
// the next row, so edits made between two pages shift what the next page holds. One mutex guards
// the table and the hook, because requests may be answered at the same time; the plain settings
// are best written while no request is under way.
struct FakeFile {
  std::string id;
  std::string name;  // file name with its case, as listed
  std::string pathLower;
  std::string rev;
  std::uint64_t size = 0;  // as listed; 0: the size of `content`, as Dropbox lists it
  std::string clientModified = "2026-12-01T08:00:00Z";
  std::string content;  // what a download sends
  bool folder = false;
  bool deleted = false;  // listed as a deleted entry: its name and path, no id
};

class FakeDropbox {
 public:
  // Answers a request instead of the imitation when it returns true.
  using Hook =
      std::function<bool(const std::string& path, const httplib::Request&, httplib::Response&)>;

  FakeDropbox() {
    server.on("/oauth2/token", [this](const auto& req, auto& res) { token(req, res); });
    server.on("/2/users/get_current_account", [this](const auto& req, auto& res) {
      // The hook comes first, so a test can answer even a request whose token would be refused.
      // Once it has answered, `||` skips authorized(), which could otherwise overwrite the reply
      // with a 401.
      if (hooked("/2/users/get_current_account", req, res) || !authorized(req, res)) return;
      nlohmann::json body{{"account_id", userID}, {"name", {{"display_name", "Ann"}}}};
      if (!email.empty()) body["email"] = email;
      res.set_content(body.dump(), "application/json");
    });
    server.on("/2/files/list_folder", [this](const auto& req, auto& res) {
      if (hooked("/2/files/list_folder", req, res) || !authorized(req, res)) return;
      page(0, res);
    });
    server.on("/2/files/list_folder/continue", [this](const auto& req, auto& res) {
      if (hooked("/2/files/list_folder/continue", req, res) || !authorized(req, res)) return;
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      const std::string cursor = body.is_object() ? body.value("cursor", "") : "";
      // "c2000" resumes at row 2000. A body that is no JSON object, or a cursor that does not
      // begin with "c", starts again at row 0.
      page(cursor.starts_with("c") ? std::stoul(cursor.substr(1)) : 0, res);
    });
    server.on("/2/files/download", [this](const auto& req, auto& res) {
      const int now = ++downloadsUnderWay;
      int seen = maxConcurrentDownloads.load();
      // Raises the maximum without a lock. A failed exchange loads the stored value into `seen`:
      // with now = 3 and another request storing 2 first, 3 > 2 tries again; had it stored 4, the
      // loop would end.
      while (now > seen && !maxConcurrentDownloads.compare_exchange_weak(seen, now)) {
      }
      download(req, res);
      --downloadsUnderWay;
    });
  }

  std::string baseURL() const { return server.baseURL(); }

  void setFiles(std::vector<FakeFile> list) {
    std::lock_guard lock(mutex);
    files = std::move(list);
  }
  // The edit runs under the lock, so a page or a download sees the table either before it or after
  // it. The callback must not call setFiles, editFiles or setHook: the mutex is not recursive.
  void editFiles(const std::function<void(std::vector<FakeFile>&)>& edit) {
    std::lock_guard lock(mutex);
    edit(files);
  }
  void setHook(Hook h) {
    std::lock_guard lock(mutex);
    hook = std::move(h);
  }

  // The revisions asked for by the downloads, in order ("rev:..." texts).
  std::vector<std::string> downloadedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : server.requestsTo("/2/files/download")) {
      const auto arg = nlohmann::json::parse(r.header("Dropbox-API-Arg"), nullptr, false);
      out.push_back(arg.is_object() ? arg.value("path", "") : "<bad argument>");
    }
    return out;
  }

  quillfern::test::RecordingHttpServer server;
  // Must be above 0: at 0 a page would hold nothing and still report more rows, and a client would
  // follow the cursor for ever.
  std::size_t pageSize = 2000;
  std::string userID = "dbid:AAAnn";
  std::string email = "ann@example.com";
  std::string accessToken = "access-1";  // the one the calls accept
  std::string refreshed = "access-2";    // what a refresh hands out
  std::string refreshToken = "refresh-1";
  bool refuseRefresh = false;
  std::atomic<int> downloadsUnderWay{0};
  std::atomic<int> maxConcurrentDownloads{0};

 private:
  bool hooked(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    Hook h;
    {
      // The hook is copied under the lock but called outside it, so it may edit the files or
      // replace itself without a deadlock, and a slow hook does not hold up other requests.
      std::lock_guard lock(mutex);
      h = hook;
    }
    return h && h(path, req, res);
  }

  bool authorized(const httplib::Request& req, httplib::Response& res) {
    std::string expected;
    {
      std::lock_guard lock(mutex);
      expected = "Bearer " + accessToken;
    }
    if (req.get_header_value("Authorization") == expected) return true;
    res.status = 401;
    res.set_content(R"({"error_summary": "expired_access_token/", "error": {}})",
                    "application/json");
    return false;
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    if (hooked("/oauth2/token", req, res)) return;
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    const auto grant = form.count("grant_type") ? form.find("grant_type")->second : "";
    if (grant == "refresh_token") {
      if (refuseRefresh || form.find("refresh_token")->second != refreshToken) {
        res.status = 400;
        res.set_content(R"({"error": "invalid_grant"})", "application/json");
        return;
      }
      std::lock_guard lock(mutex);
      accessToken = refreshed;
      // No refresh token comes with this reply, so the client has to keep the one it holds.
      res.set_content(
          nlohmann::json{
              {"access_token", refreshed}, {"token_type", "bearer"}, {"expires_in", 14400}}
              .dump(),
          "application/json");
      return;
    }
    res.set_content(nlohmann::json{{"access_token", accessToken},
                                   {"token_type", "bearer"},
                                   {"expires_in", 14400},
                                   {"refresh_token", refreshToken},
                                   {"scope", "account_info.read files.content.read"},
                                   {"uid", "12345"},
                                   {"account_id", userID}}
                        .dump(),
                    "application/json");
  }

  void page(std::size_t start, httplib::Response& res) {
    std::lock_guard lock(mutex);
    nlohmann::json entries = nlohmann::json::array();
    // With 5 rows and a page size of 2 the pages are rows 0-1, 2-3 and 4, with cursors c2, c4 and
    // c5. If the table has shrunk below `start`, the loop does not run and has_more is false.
    const std::size_t end = std::min(files.size(), start + pageSize);
    for (std::size_t i = start; i < end; ++i) {
      const auto& f = files[i];
      if (f.deleted) {
        entries.push_back({{".tag", "deleted"}, {"name", f.name}, {"path_lower", f.pathLower}});
        continue;
      }
      if (f.folder) {
        entries.push_back(
            {{".tag", "folder"}, {"name", f.name}, {"id", f.id}, {"path_lower", f.pathLower}});
        continue;
      }
      entries.push_back({{".tag", "file"},
                         {"name", f.name},
                         {"id", f.id},
                         {"path_lower", f.pathLower},
                         {"path_display", f.pathLower},
                         {"rev", f.rev},
                         {"size", f.size != 0 ? f.size : f.content.size()},
                         {"client_modified", f.clientModified},
                         {"server_modified", f.clientModified}});
    }
    // The last page carries a cursor too; continuing from it gives an empty page until the test
    // appends rows.
    const bool more = end < files.size();
    res.set_content(
        nlohmann::json{
            {"entries", entries}, {"cursor", "c" + std::to_string(end)}, {"has_more", more}}
            .dump(),
        "application/json");
  }

  void download(const httplib::Request& req, httplib::Response& res) {
    if (hooked("/2/files/download", req, res) || !authorized(req, res)) return;
    const auto arg = nlohmann::json::parse(req.get_header_value("Dropbox-API-Arg"), nullptr, false);
    const std::string path = arg.is_object() ? arg.value("path", "") : "";
    std::lock_guard lock(mutex);
    for (const auto& f : files) {
      // The revision is the sole key: a path or an id in the argument ends in the 409, and so does
      // an old revision once an edit has replaced it.
      if (!f.folder && !f.deleted && path == "rev:" + f.rev) {
        res.set_content(f.content, "application/octet-stream");
        return;
      }
    }
    res.status = 409;
    res.set_content(R"({"error_summary": "path/not_found/..", "error": {}})", "application/json");
  }

  mutable std::mutex mutex;
  std::vector<FakeFile> files;
  Hook hook;
};

}  // namespace quillfern::dropbox::test
