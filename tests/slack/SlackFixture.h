// The surroundings of a Slack test: the hub fixture's real settings, registry, database and
// vector store, a tiny real embedding model, a keyring of the test's own, an imitation Slack on
// 127.0.0.1, the manual clock, and ICU pinned to a zone east of UTC.
//
// The imitation serves the conversation list by cursor ("" for the first page) and each
// channel's history by cursor; a route without a page answers an empty history. Every page is a
// scripted reply, so a test can answer with an error status, HTML or a delay. auth.test answers
// the workspace "TWORKSPACE" unless a test scripts another reply.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "connectors/slack/SlackProvider.h"
#include "tests/fixtures/ConnectorFixture.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::slack::test {

using quillfern::test::RecordingHttpServer;
using quillfern::test::ScriptedReply;

inline constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
inline constexpr const char* kOtherAccount = "5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D";
inline constexpr const char* kToken = "xoxp-stored-token";

inline std::string channelJson(const std::string& id, const std::string& flags = "") {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","updated":1700000000999,)" + flags +
         R"("context_team_id":"T1"})";
}
inline std::string listPage(const std::vector<std::string>& channels, const std::string& next) {
  std::string joined;
  for (const auto& c : channels) joined += (joined.empty() ? "" : ",") + c;
  return R"({"ok":true,"channels":[)" + joined + R"(],"response_metadata":{"next_cursor":")" +
         next + R"("}})";
}
inline std::string message(const std::string& ts, const std::string& text) {
  return R"({"type":"message","user":"U1","ts":")" + ts + R"(","text":")" + text + R"("})";
}
inline std::string historyPage(const std::vector<std::string>& messages,
                               const std::string& next = "") {
  std::string joined;
  for (const auto& m : messages) joined += (joined.empty() ? "" : ",") + m;
  return R"({"ok":true,"messages":[)" + joined + R"(],"response_metadata":{"next_cursor":")" +
         next + R"("}})";
}

class FakeSlack {
 public:
  FakeSlack() {
    server.on(SlackProvider::kListPath,
              [this](const httplib::Request& req, httplib::Response& res) {
                answer(listPages, req.get_param_value("cursor"), res, "");
              });
    server.on(SlackProvider::kHistoryPath,
              [this](const httplib::Request& req, httplib::Response& res) {
                const std::string channel = req.get_param_value("channel");
                std::unique_lock lock(mutex);
                auto it = history.find(channel);
                if (it == history.end()) {
                  res.set_content(historyPage({}), "application/json");
                  return;
                }
                answerLocked(it->second, req.get_param_value("cursor"), res, historyPage({}), lock);
              });
    server.on(SlackProvider::kIdentityPath, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      const ScriptedReply reply = identityReply;
      lock.unlock();
      server.answer(reply, res);
    });
  }

  void identity(ScriptedReply reply) {
    std::lock_guard lock(mutex);
    identityReply = std::move(reply);
  }

  void list(const std::string& cursor, ScriptedReply reply) {
    std::lock_guard lock(mutex);
    listPages[cursor] = std::move(reply);
  }
  void page(const std::string& channel, const std::string& cursor, ScriptedReply reply) {
    std::lock_guard lock(mutex);
    history[channel][cursor] = std::move(reply);
  }
  void clearHistory() {
    std::lock_guard lock(mutex);
    history.clear();
  }
  // Called (outside the lock) while the list page of that cursor is answered.
  std::function<void(const std::string& cursor)> onList;

  // The parameters of the requests to a path, as the server decoded them.
  std::vector<std::map<std::string, std::string>> parameters(const std::string& path) {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& r : server.requestsTo(path)) {
      httplib::Params params;
      const auto query = r.target.find('?');
      if (query != std::string::npos)
        httplib::detail::parse_query_text(r.target.substr(query + 1), params);
      if (!r.body.empty()) httplib::detail::parse_query_text(r.body, params);
      std::map<std::string, std::string> one(params.begin(), params.end());
      out.push_back(std::move(one));
    }
    return out;
  }
  std::vector<std::string> historyChannels() {
    std::vector<std::string> out;
    for (auto& p : parameters(SlackProvider::kHistoryPath)) out.push_back(p["channel"]);
    return out;
  }

  RecordingHttpServer server;

 private:
  void answer(std::map<std::string, ScriptedReply>& pages, const std::string& cursor,
              httplib::Response& res, const std::string& fallback) {
    if (onList) onList(cursor);
    std::unique_lock lock(mutex);
    answerLocked(pages, cursor, res, fallback, lock);
  }
  // Answers as the scripted reply says, its delay and body shape included, once `lock` is
  // let go: a slow reply holds no other request up.
  void answerLocked(std::map<std::string, ScriptedReply>& pages, const std::string& cursor,
                    httplib::Response& res, const std::string& fallback,
                    std::unique_lock<std::mutex>& lock) {
    auto it = pages.find(cursor);
    if (it == pages.end()) {
      res.status = fallback.empty() ? 404 : 200;
      res.set_content(fallback.empty() ? "{}" : fallback, "application/json");
      return;
    }
    const ScriptedReply reply = it->second;
    lock.unlock();
    server.answer(reply, res);
  }

  std::mutex mutex;
  std::map<std::string, ScriptedReply> listPages;
  ScriptedReply identityReply{
      200, R"({"ok":true,"url":"https://acme.slack.com/","team":"Acme","user":"ann",)"
           R"("team_id":"TWORKSPACE","user_id":"U061NFTT2"})"};
  std::map<std::string, std::map<std::string, ScriptedReply>> history;
};

using quillfern::test::AlertLog;

class SlackFixture : public quillfern::test::ConnectorFixture<SlackProvider> {
 protected:
  SlackFixture() : ConnectorFixture("QuillfernSlackTest") {}

  SlackConfiguration configuration() {
    SlackConfiguration c;
    c.clientId = "1234567890123.9876543210987";
    c.clientSecret = "0123456789abcdef0123456789abcdef";
    c.apiHost = slack.server.baseURL();
    c.redirectPage = "https://maker.example/slack/?client_id" + c.clientId;
    return c;
  }

  SlackProvider& makeProvider(SignInWindowOpener opener = {}) {
    auto options = providerOptions<SlackProvider::Options>();
    options.configuration = configuration();
    options.openSignInWindow = std::move(opener);
    options.toMain = [](MainTask task) { task(); };
    options.requestTimeout = requestTimeout;
    options.session = session;
    provider =
        std::make_shared<SlackProvider>(store, embedder ? embedder : llm, std::move(options));
    return *provider;
  }

  void linkAccount(std::vector<std::int64_t> sources, const char* id = kAccount,
                   const std::string& name = "Acme (U061NFTT2)") {
    addAccount(id, 3, std::move(sources), name);
    keychain->saveToken(std::string_view(kToken), id);
  }

  // The opened texts of a channel's pieces, by ascending id.
  std::vector<std::string> pieces(const std::string& channel) { return pieceTexts(channel); }
  std::string allText(const std::string& channel) {
    std::string joined;
    for (const auto& p : pieces(channel)) joined += p + "\n";
    return joined;
  }
  std::optional<std::int64_t> accountStatus(const char* id = kAccount) {
    auto s = registry.findService(*Uuid::parse(id));
    return s ? std::optional<std::int64_t>(s->serviceStatus) : std::nullopt;
  }

  quillfern::test::IcuDefaults icu{"en_US", "Asia/Tokyo"};
  ScopedClock scopedClock{clock};
  FakeSlack slack;
  std::chrono::milliseconds requestTimeout{2000};
};

}  // namespace quillfern::slack::test
