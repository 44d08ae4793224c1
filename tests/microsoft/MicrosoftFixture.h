// The surroundings of the Microsoft and Teams providers: the hub fixture's settings, registry,
// database and vectors, the real keyring under a service of the test's own, imitation
// authorize and token endpoints on 127.0.0.1, and a sign-in window played by the test: it
// asks the authorize endpoint as the web view would and posts where that redirects to.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <random>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/TeamsProvider.h"
#include "core/EventPayloads.h"
#include "platform/LibsecretStore.h"
#include "runtime/OAuthLoopback.h"
#include "runtime/UrlHelpers.h"
#include "sync/AuthHandler.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/sync/HubFixture.h"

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
class RefusingStore : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretError> store(const platform::SecretAttributes&,
                                                   std::string_view, const Bytes&) override {
    return std::unexpected(platform::SecretError::failed);
  }
  std::expected<std::vector<platform::SecretRecord>, platform::SecretError> search(
      const platform::SecretAttributes&) override {
    return std::unexpected(platform::SecretError::failed);
  }
  std::expected<std::size_t, platform::SecretError> removeExact(
      const platform::SecretAttributes&) override {
    return std::unexpected(platform::SecretError::failed);
  }
};

// Keeps every alert posted, in order.
class AlertLog : public QuillfernObserver {
 public:
  void handleEvent(const std::string&, const std::any& payload) override {
    if (const auto* alert = std::any_cast<AlertDefinition>(&payload)) {
      std::lock_guard lock(mutex_);
      alerts_.push_back(*alert);
    }
  }
  std::vector<AlertDefinition> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AlertDefinition> alerts_;
};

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

class MicrosoftFixture : public quillfern::test::HubFixture {
 protected:
  class FakeWindow : public SignInWindow {
   public:
    void close() override { ++closes; }
    std::atomic<int> closes{0};
  };

  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    }
    std::random_device rd;
    keychain = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings,
        "QuillfernMicrosoftTest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    hub.addObserver(alertLog, "new_alert");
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
  void TearDown() override {
    if (keychain) keychain->deleteKeychainItems();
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
    MsalProviderOptions o;
    o.environment = providerEnvironment();
    o.registry = &registry;
    o.analytics = &analytics;
    o.keychain = chain ? chain : keychain.get();
    o.configuration = c ? std::move(*c) : configuration();
    o.contentKey = ContentKey::none();
    o.redirectUri = kRedirect;
    o.openSignInWindow = [this](SignInWindowRequest request) -> std::shared_ptr<SignInWindow> {
      std::lock_guard lock(mutex);
      if (!windowOpens) return nullptr;
      requests.push_back(std::move(request));
      windows.push_back(std::make_shared<FakeWindow>());
      return windows.back();
    };
    o.toMain = [this](MainTask task) {
      std::lock_guard lock(mutex);
      mainTasks.push_back(std::move(task));
      changed.notify_all();
    };
    return o;
  }

  void makeHub(std::vector<std::shared_ptr<ProviderApi>> providers) {
    AuthHandler::Environment env;
    env.hub = &hub;
    env.registry = &registry;
    env.analytics = &analytics;
    env.clock = clock;
    env.contentKey = ContentKey::none();
    env.msalRedirectAddress = kRedirect;
    env.toMain = [this](MainTask task) {
      std::lock_guard lock(mutex);
      mainTasks.push_back(std::move(task));
      changed.notify_all();
    };
    authHub = AuthHandler::create(std::move(providers), store, llm, env);
  }

  void authorize(const Uuid& id, std::int64_t serviceCode, std::vector<std::int64_t> sources) {
    authHub->authorizeAccount(id, serviceCode, sources,
                              [this](const QuillfernAuthRequestResponse& r) {
                                std::lock_guard lock(mutex);
                                answers.push_back(r);
                                changed.notify_all();
                              });
  }

  // Runs the main queue until a linking outcome reached the hub's caller.
  std::optional<QuillfernAuthRequestResponse> runUntilAnswer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mutex);
    while (answers.empty()) {
      if (!mainTasks.empty()) {
        auto task = std::move(mainTasks.front());
        mainTasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
    return answers.front();
  }

  // Runs what is queued for the main thread now.
  void drainMain() {
    std::unique_lock lock(mutex);
    while (!mainTasks.empty()) {
      auto task = std::move(mainTasks.front());
      mainTasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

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

  std::vector<AlertDefinition> alertsOf(AlertType type) {
    std::vector<AlertDefinition> found;
    for (const auto& a : alertLog->alerts()) {
      if (a.type == type) found.push_back(a);
    }
    return found;
  }

  std::unique_ptr<Keychain> keychain;
  RecordingHttpServer server;
  std::string redirectQuery;
  std::shared_ptr<AlertLog> alertLog = std::make_shared<AlertLog>();
  std::shared_ptr<AuthHandler> authHub;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MainTask> mainTasks;
  std::vector<SignInWindowRequest> requests;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<QuillfernAuthRequestResponse> answers;
  bool windowOpens = true;
};

}  // namespace quillfern::microsoft::test
