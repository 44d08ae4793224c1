// An imitation of Box's API on 127.0.0.1 for the Box tests and benches: the token endpoint
// with single-use refresh tokens, the current user, folder pages sliced by offset and limit,
// and file contents.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connectors/box/BoxProvider.h"
#include "runtime/JsonCoding.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::box::test {

using quillfern::test::RecordingHttpServer;
using quillfern::test::ScriptedReply;

// Within the first pass's six months of the fixture's clock (2027-01-15).
inline constexpr const char* kRecent = "2027-01-10T10:53:43-08:00";

// Without `size` the item lists none, and its download is taken at whatever length it has.
inline Json fileItem(const std::string& id, const std::string& name,
                     std::optional<std::int64_t> size = std::nullopt,
                     const std::string& sha1 = "sha-1", const std::string& modified = kRecent) {
  Json item{{"type", "file"},
            {"id", id},
            {"name", name},
            {"item_status", "active"},
            {"modified_at", modified},
            {"file_version", {{"type", "file_version"}, {"id", "v" + id}, {"sha1", sha1}}}};
  if (size) item["size"] = *size;
  return item;
}
inline Json folderItem(const std::string& id) {
  return Json{{"type", "folder"}, {"id", id}, {"name", "folder " + id}};
}

// An imitation of Box's API. Refresh tokens are single-use: each is accepted once and
// answered with a new pair.
class FakeBox {
 public:
  FakeBox() {
    server.on(BoxProvider::kTokenPath, [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      const auto grant = req.get_param_value("grant_type");
      if (grant == "refresh_token") {
        const auto token = req.get_param_value("refresh_token");
        if (!refreshAnswer.empty()) {
          res.status = refreshAnswer.front().status;
          res.set_content(refreshAnswer.front().body, "application/json");
          if (refreshAnswer.size() > 1) refreshAnswer.erase(refreshAnswer.begin());
          return;
        }
        if (!liveRefreshTokens.erase(token)) {
          res.status = 400;
          res.set_content(
              R"({"error":"invalid_grant","error_description":"Invalid refresh token"})",
              "application/json");
          return;
        }
        const auto n = ++issued;
        const auto fresh = "rt-" + std::to_string(n);
        liveRefreshTokens.insert(fresh);
        const auto delay = refreshDelay;
        lock.unlock();
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        res.set_content(Json{{"access_token", "at-" + std::to_string(n)},
                             {"expires_in", 3600},
                             {"token_type", "bearer"},
                             {"restricted_to", Json::array()},
                             {"refresh_token", fresh}}
                            .dump(),
                        "application/json");
        return;
      }
      res.status = tokenStatus;
      res.set_content(tokenBody, "application/json");
    });
    server.on(BoxProvider::kUserPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = userStatus;
      res.set_content(userBody, "application/json");
    });
  }

  std::string baseURL() const { return server.baseURL(); }

  // A refresh token Box will accept once.
  std::string grantRefreshToken() {
    std::lock_guard lock(mutex);
    const auto token = "rt-" + std::to_string(++issued);
    liveRefreshTokens.insert(token);
    return token;
  }

  // The folder's items, answered in pages sliced by the request's offset and limit.
  void folder(const std::string& id, std::vector<Json> items, bool withTotalCount = true) {
    const std::string path = "/2.0/folders/" + id + "/items";
    server.on(path, [this, items = std::move(items), withTotalCount, id](
                        const httplib::Request& req, httplib::Response& res) {
      std::optional<ScriptedReply> scripted;
      const auto offset = std::stoll(req.get_param_value("offset"));
      {
        std::lock_guard lock(mutex);
        auto it = folderFailures.find(id);
        if (it != folderFailures.end()) scripted = it->second;
        if (!scripted && pageFault) scripted = pageFault(id, offset);
      }
      if (scripted) {
        server.answer(*scripted, res);
        return;
      }
      const auto limit = std::stoll(req.get_param_value("limit"));
      Json entries = Json::array();
      for (auto i = offset; i < offset + limit && i < static_cast<long long>(items.size()); ++i)
        entries.push_back(items[static_cast<std::size_t>(i)]);
      Json page{{"entries", entries}, {"offset", offset}, {"limit", limit}};
      if (withTotalCount) page["total_count"] = items.size();
      res.set_content(page.dump(), "application/json");
    });
  }
  // Every page of the folder answers this way instead.
  void failFolder(const std::string& id, ScriptedReply reply) {
    std::lock_guard lock(mutex);
    folderFailures[id] = std::move(reply);
  }
  void content(const std::string& id, std::vector<ScriptedReply> replies) {
    server.script("/2.0/files/" + id + "/content", std::move(replies));
  }
  void content(const std::string& id, std::string body) {
    content(id, {ScriptedReply(200, std::move(body)).type("application/octet-stream")});
  }
  std::size_t downloads(const std::string& id) const {
    return server.requestsTo("/2.0/files/" + id + "/content").size();
  }

  RecordingHttpServer server;
  std::mutex mutex;
  std::set<std::string> liveRefreshTokens;
  int issued = 0;
  std::chrono::milliseconds refreshDelay{0};
  std::vector<ScriptedReply> refreshAnswer;  // when set, every refresh gets these in turn
  int tokenStatus = 200;
  std::string tokenBody = Json{
      {"access_token", "sign-in-access"},
      {"refresh_token", "sign-in-refresh"},
      {"expires_in", 3600},
      {"token_type",
       "bearer"}}.dump();
  int userStatus = 200;
  std::string userBody = R"({"type":"user","id":"11","login":"ann@example.com"})";
  std::map<std::string, ScriptedReply> folderFailures;
  // When set, asked first for every folder page (folder id, offset); a reply answers in place
  // of the page. Called under `mutex`.
  std::function<std::optional<ScriptedReply>(const std::string& folder, long long offset)>
      pageFault;
};

}  // namespace quillfern::box::test
