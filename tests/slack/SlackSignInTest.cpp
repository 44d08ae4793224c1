#include <future>

#include "connectors/slack/SlackUtils.h"
#include "connectors/slack/SlackWiring.h"
#include "runtime/UrlHelpers.h"
#include "tests/slack/SlackFixture.h"

namespace quillfern::slack::test {
namespace {

constexpr const char* kTokenReply =
    R"({"ok":true,"app_id":"A0","authed_user":{"id":"U061NFTT2","scope":"channels:read,channels:history",
        "access_token":"xoxp-new-token","token_type":"user"},"team":{"id":"T1","name":"Acme"}})";

class RecordedWindow : public SignInWindow {
 public:
  void close() override { ++closes; }
  int closes = 0;
};

class SlackSignInTest : public SlackFixture {
 protected:
  SlackProvider& withWindow() {
    return makeProvider([this](SignInWindowRequest request) {
      requests.push_back(request);
      window = std::make_shared<RecordedWindow>();
      return window;
    });
  }
  AuthorizationResult complete(const std::string& url) {
    std::promise<AuthorizationResult> done;
    auto result = done.get_future();
    bool called = false;
    provider->completeAuthorization(url, [&](AuthorizationResult r) {
      called = true;
      done.set_value(std::move(r));
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return std::unexpected(Error(Error::Code::network_error, "no completion"));
    EXPECT_TRUE(called);
    return result.get();
  }
  std::string state() { return queryItemValue(provider->pendingAuthorizationURL(), "state"); }
  std::string redirect(const std::string& code, const std::string& st) {
    return configuration().redirectPage + "&code=" + percentEncode(code) + "&state=" + st;
  }
  std::optional<std::string> storedToken(const char* id = kAccount) {
    auto bytes = keychain->loadToken(id);
    return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                 : std::nullopt;
  }

  std::vector<SignInWindowRequest> requests;
  std::shared_ptr<RecordedWindow> window;
};

TEST_F(SlackSignInTest, OpensTheWindowWithTheDesktopAgentAndAnAddressEncodedOnce) {
  withWindow().addAccount(*Uuid::parse(kAccount), {0, 2});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].desktopUserAgent);
  EXPECT_EQ(requests[0].redirectPrefix, configuration().redirectPage);
  const auto& url = requests[0].url;
  EXPECT_TRUE(url.starts_with(slack.server.baseURL() + "/oauth/v2/authorize?user_scope="));
  EXPECT_EQ(url.find('?', url.find('?') + 1), std::string::npos) << url;
  EXPECT_EQ(queryItemValue(url, "user_scope"), SlackUtils::userScopes({0, 2}));
  EXPECT_EQ(queryItemValue(url, "redirect_uri"), configuration().redirectPage);
  EXPECT_EQ(queryItemValue(url, "client_id"), configuration().clientId);
  EXPECT_GE(state().size(), 32u);

  // The window's caught redirect closes it, on the main queue.
  postEvent<events::AuthWebviewRedirect>(hub, redirect("c", state()));
  EXPECT_EQ(window->closes, 1);
}

TEST_F(SlackSignInTest, ExchangesTheCodeAndKeepsTheTokenUnderTheAccount) {
  slack.server.script(SlackProvider::kTokenPath, ScriptedReply(200, kTokenReply));
  withWindow().addAccount(*Uuid::parse(kAccount), {1});
  const std::string code = "1234.5678+ab/cd=";

  // A redirect without this sign-in's state is nobody's: no token is asked for.
  for (const auto& wrong : {redirect(code, "forged"), redirect(code, "")}) {
    auto refused = complete(wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), Error::Code::invalid_credential);
  }
  auto refusedByUser =
      complete(configuration().redirectPage + "&error=access_denied&state=" + state());
  ASSERT_FALSE(refusedByUser.has_value());
  EXPECT_EQ(refusedByUser.error().code(), Error::Code::invalid_credential);
  EXPECT_TRUE(slack.server.requestsTo(SlackProvider::kTokenPath).empty());

  auto linked = complete(redirect(code, state()));
  ASSERT_TRUE(linked.has_value()) << linked.error().underlying();
  EXPECT_EQ(linked->serviceUsername, "Acme (U061NFTT2)");
  EXPECT_EQ(linked->serviceCode, 3);
  EXPECT_EQ(linked->authorizedSources, std::vector<std::int64_t>{1});
  EXPECT_EQ(storedToken(), "xoxp-new-token");

  const auto sent = slack.parameters(SlackProvider::kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("code"), code);
  EXPECT_EQ(sent[0].at("client_id"), configuration().clientId);
  EXPECT_EQ(sent[0].at("client_secret"), configuration().clientSecret);
  EXPECT_EQ(sent[0].at("redirect_uri"), configuration().redirectPage);
  EXPECT_EQ(slack.server.requestsTo(SlackProvider::kTokenPath)[0].header("Content-Type"),
            "application/x-www-form-urlencoded");

  // The sign-in is over: a second redirect answers nothing.
  bool called = false;
  provider->completeAuthorization(redirect(code, "x"), [&](AuthorizationResult) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(SlackSignInTest, ReLinkingKeepsTheAccountOfItsOwnUserOnly) {
  linkAccount({1});  // "Acme (U061NFTT2)", token kToken
  slack.server.script(SlackProvider::kTokenPath, ScriptedReply(200, kTokenReply));
  withWindow().addAccount(*Uuid::parse(kAccount), {1});
  ASSERT_TRUE(complete(redirect("c1", state())).has_value());
  EXPECT_EQ(storedToken(), "xoxp-new-token");

  keychain->saveToken(std::string_view(kToken), kAccount);
  std::string other = kTokenReply;
  other.replace(other.find("U061NFTT2"), 9, "U0OTHER99");
  slack.server.script(SlackProvider::kTokenPath, ScriptedReply(200, other));
  provider->addAccount(*Uuid::parse(kAccount), {1});
  auto refused = complete(redirect("c2", state()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), Error::Code::invalid_account);
  EXPECT_EQ(storedToken(), kToken);
}

TEST_F(SlackSignInTest, FailedExchangesAreDecodingErrors) {
  const struct {
    const char* name;
    ScriptedReply reply;
  } kCases[] = {
      {"error object", ScriptedReply(200, R"({"ok":false,"error":"invalid_code"})")},
      {"error status", ScriptedReply(500, kTokenReply)},
  };
  withWindow();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    slack.server.script(SlackProvider::kTokenPath, c.reply);
    provider->addAccount(*Uuid::parse(kAccount), {1});
    auto failed = complete(redirect("c", state()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), Error::Code::decoding_error);
  }
  EXPECT_FALSE(storedToken().has_value());
}

TEST_F(SlackSignInTest, TheHubRoutesTheCaughtRedirectBackToTheProvider) {
  slack.server.script(SlackProvider::kTokenPath, ScriptedReply(200, kTokenReply));
  auto environment = hubEnvironment();
  environment.toMain = [](MainTask task) { task(); };
  SlackProvider::Options options;
  options.environment = providerEnvironment();
  options.keychain = keychain.get();
  options.configuration = configuration();
  options.openSignInWindow = [this](SignInWindowRequest r) {
    requests.push_back(r);
    return std::make_shared<RecordedWindow>();
  };
  auto made = addSlackProvider(store, llm, environment, std::move(options));
  auto auth = AuthHandler::create(store, llm, environment, localOptions());
  ASSERT_TRUE(attachSlack(*auth, *made));
  EXPECT_EQ(auth->provider("Slack"), made);

  std::promise<QuillfernAuthRequestResponse> done;
  auth->authorizeAccount(*Uuid::parse(kAccount), 3, {1},
                         [&](const QuillfernAuthRequestResponse& r) { done.set_value(r); });
  ASSERT_EQ(requests.size(), 1u);
  const auto st = queryItemValue(made->pendingAuthorizationURL(), "state");
  postEvent<events::AuthWebviewRedirect>(hub, redirect("c", st));
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto response = result.get();
  EXPECT_TRUE(response.authStatus) << response.diagnosticMessage;
  EXPECT_EQ(response.serviceUsername, "Acme (U061NFTT2)");
}

}  // namespace
}  // namespace quillfern::slack::test
