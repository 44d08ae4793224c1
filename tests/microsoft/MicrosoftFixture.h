// The surroundings of the Microsoft and Teams providers: the hub fixture's settings, registry,
// database and vectors, the real keyring under a service of the test's own, imitation
// authorize and token endpoints on 127.0.0.1, and a sign-in window played by the test: it
// asks the authorize endpoint as the web view would and posts where that redirects to.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <deque>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/TeamsProvider.h"
#include "core/EventPayloads.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/UrlHelpers.h"
#include "sync/AuthHandler.h"
#include "tests/fixtures/ConnectorFixture.h"
#include "tests/fixtures/HeldMainTasks.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/RefusingSecretStore.h"

namespace quillfern::microsoft::test {

using quillfern::test::RecordingHttpServer;
using quillfern::test::ScriptedReply;

inline constexpr const char* kClientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
inline constexpr const char* kLegacyClientId = "1b6b4b53-2c3d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kRedirect = "msauth.com.mardoventech.quillfern://auth";
inline constexpr const char* kAuthorizePath = "/common/oauth2/v2.0/authorize";
inline constexpr const char* kTokenPath = "/common/oauth2/v2.0/token";
inline constexpr const char* kCode = "M.C5_BAY.2+/code==";

// Refuses every call, as a keyring that will not store would.
using RefusingStore = quillfern::test::RefusingSecretStore;

using quillfern::test::AlertLog;

// An unsigned JWT with these claims, as the token endpoint would give it.
inline std::string idToken(const Json& claims) {
  return base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump()) +
         ".c2lnbmF0dXJl";
}

inline Json claimsFor(const std::string& user, const std::string& audience = kClientId) {
  return Json{{"aud", audience}, {"preferred_username", user}, {"tid", "t"}};
}

inline std::string tokenBody(const std::optional<Json>& claims, const std::string& access = "at-1",
                             const std::string& refresh = "rt-1", std::int64_t expiresIn = 3600) {
  Json body = {{"token_type", "Bearer"}, {"expires_in", expiresIn}, {"access_token", access}};
  if (!refresh.empty()) body["refresh_token"] = refresh;
  if (claims) body["id_token"] = idToken(*claims);
  return body.dump();
}

inline std::map<std::string, std::string> formOf(const std::string& body) {
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  return {params.begin(), params.end()};
}

class MicrosoftFixture : public quillfern::test::ConnectorFixture<MicrosoftProvider> {
 protected:
  MicrosoftFixture() : ConnectorFixture("QuillfernMicrosoftTest") {}

  class FakeWindow : public SignInWindow {
   public:
    void close() override { ++closes; }
    std::atomic<int> closes{0};
  };

  void SetUp() override {
    ConnectorFixture::SetUp();
    if (IsSkipped()) return;
    // The imitation authorize page sends the browser straight back with a code, or with
    // whatever the test put in `redirectQuery`.
    server.on(kAuthorizePath, [this](const httplib::Request& req, httplib::Response& res) {
      std::string query = redirectQuery;
      if (query.empty()) {
        query = "code=" + percentEncode(kCode) +
                "&state=" + percentEncode(req.get_param_value("state"));
      }
      res.status = 302;
      res.set_header("Location", req.get_param_value("redirect_uri") + "?" + query);
    });
    server.script(kTokenPath, ScriptedReply(200, tokenBody(claimsFor("ann@contoso.com"))));
  }

  MicrosoftConfiguration configuration() {
    MicrosoftConfiguration c;
    c.signInAddress = server.baseURL();
    c.graphAddress = server.baseURL();
    c.clientId = kClientId;
    c.legacyClientId = kLegacyClientId;
    c.requestTimeout = std::chrono::seconds(5);
    return c;
  }

  MsalProviderOptions options(std::optional<MicrosoftConfiguration> c = std::nullopt,
                              Keychain* chain = nullptr) {
    auto o = providerOptions<MsalProviderOptions>();
    if (chain) o.keychain = chain;
    o.configuration = c ? std::move(*c) : configuration();
    o.redirectUri = kRedirect;
    o.openSignInWindow = [this](SignInWindowRequest request) -> std::shared_ptr<SignInWindow> {
      std::lock_guard lock(mutex);
      if (!windowOpens) return nullptr;
      requests.push_back(std::move(request));
      windows.push_back(std::make_shared<FakeWindow>());
      return windows.back();
    };
    o.toMain = mainThread.poster();
    return o;
  }

  void makeHub(std::vector<std::shared_ptr<ProviderApi>> providers) {
    auto env = hubEnvironment();
    env.msalRedirectAddress = kRedirect;
    env.toMain = mainThread.poster();
    authHub = AuthHandler::create(std::move(providers), store, llm, env);
  }

  void authorize(const Uuid& id, std::int64_t serviceCode, std::vector<std::int64_t> sources) {
    authHub->authorizeAccount(id, serviceCode, sources, mainThread.keeper(answers));
  }

  // Runs the main queue until a linking outcome reached the hub's caller.
  std::optional<QuillfernAuthRequestResponse> runUntilAnswer() {
    return mainThread.runUntilFirst(answers);
  }

  // Runs what is queued for the main thread now.
  void drainMain() { mainThread.drain(); }

  std::string lastPage() {
    std::lock_guard lock(mutex);
    return requests.empty() ? std::string() : requests.back().url;
  }

  // The window's page: asks the authorize endpoint and posts the redirect it answers with,
  // as the web view does; returns that address.
  std::string playPage() {
    const auto target = urlPathAndQuery(lastPage());
    if (!target) {
      ADD_FAILURE() << "no page to play: " << lastPage();
      return {};
    }
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get(target->c_str());
    if (!res || res->status != 302) return {};
    const auto location = res->get_header_value("Location");
    postEvent<events::AuthWebviewRedirect>(hub, location);
    return location;
  }

  void closeWindowByHand() {
    std::function<void()> closed;
    {
      std::lock_guard lock(mutex);
      closed = requests.back().closedByUser;
    }
    closed();
  }

  void registerAccount(const Uuid& id, const std::string& name, std::int64_t code,
                       std::vector<std::int64_t> sources = {}) {
    Service service;
    service.id = id;
    service.serviceDisplayName = name;
    service.serviceCode = code;
    service.configuredSources = std::move(sources);
    registry.editServices(
        [&](std::vector<Service>& list) { list = mergeService(list, service, true); });
  }

  std::optional<MsalTokenItem> tokenItem(const std::string& name) {
    auto bytes = keychain->loadToken(name);
    if (!bytes) return std::nullopt;
    auto item = decodeJson<MsalTokenItem>(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!item) return std::nullopt;
    return *item;
  }

  std::vector<AlertDefinition> alertsOf(AlertType type) { return alertLog->of(type); }

  RecordingHttpServer server;
  std::string redirectQuery;
  std::shared_ptr<AuthHandler> authHub;
  quillfern::test::HeldMainTasks mainThread;
  std::mutex& mutex = mainThread.mutex;  // also guards the windows' requests and the answers
  std::condition_variable& changed = mainThread.changed;
  std::vector<SignInWindowRequest> requests;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<QuillfernAuthRequestResponse> answers;
  bool windowOpens = true;
};

}  // namespace quillfern::microsoft::test
