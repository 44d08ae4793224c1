// The Box sign-in: the authorization page opened in the sign-in window, the redirect fed to
// `completeAuthorization` as the hub hands it on, the exchange and the user check against the
// imitation Box, and the refresh token in the real keyring.
#include <future>

#include "runtime/UrlHelpers.h"
#include "tests/box/BoxFixture.h"

namespace quillfern::box::test {
namespace {

// Runs whole sign-ins against the imitation Box and judges them by the result, the requests the
// server recorded and the token left in the keyring. A test makes the provider, starts a sign-in,
// which records the page request and yields its `state`, and then feeds a redirect carrying that
// `state` back through `complete`. The `state` ties the steps together, so each redirect has to be
// built from the latest sign-in. All sign-ins of a test share one window, whose close count adds
// up.
class RecordingWindow : public SignInWindow {
 public:
  void close() override { ++closes; }
  // Atomic, so `close()` may run on another thread than the test that reads the count.
  std::atomic<int> closes{0};
};

class BoxSignInTest : public BoxFixture {
 protected:
  SignInWindowOpener opener() {
    // Captures `this`, so the opener may be called only while the fixture is alive.
    return [this](SignInWindowRequest request) -> std::shared_ptr<SignInWindow> {
      requests.push_back(request);
      return window;
    };
  }
  // Starts a sign-in for `id` and returns the `state` the page was opened with.
  std::string startSignIn(const char* id = kAccount) {
    provider->addAccount(*Uuid::parse(id), {0});
    // A function that returns a value cannot use ASSERT, so the failure is noted here and the
    // empty string below keeps `back()` off an empty vector. The check comes straight after
    // `addAccount`, so the opener must have been called by the time that returns.
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? "" : queryItemValue(requests.back().url, "state");
  }
  // The completion's outcome; absent when none came within the wait.
  std::optional<AuthorizationResult> complete(const std::string& redirect) {
    // Shared with the callback, because a completion arriving after the wait has run out would
    // otherwise set a promise that is gone. A second call of the callback would throw, as a
    // promise takes one value.
    auto promise = std::make_shared<std::promise<AuthorizationResult>>();
    auto future = promise->get_future();
    provider->completeAuthorization(redirect,
                                    [promise](AuthorizationResult r) { promise->set_value(r); });
    // An absent result means no answer came within ten seconds; a refused sign-in is a present
    // result holding an error. That is why the tests check two levels, first the optional and then
    // the `AuthorizationResult` in it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  std::string redirect(const std::string& query) { return "https://maker.example/box?" + query; }

  std::vector<SignInWindowRequest> requests;
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
};

TEST_F(BoxSignInTest, CodeAndStateAreExchangedWithExactFieldsThenTheUserIsChecked) {
  makeProvider(opener());
  const auto state = startSignIn();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].redirectPrefix, "https://maker.example/box");
  EXPECT_FALSE(requests[0].desktopUserAgent);
  // Compares the whole address, so the order of the query items counts too, and `redirect_uri` is
  // expected unescaped here, unlike in the token request's body.
  EXPECT_EQ(requests[0].url, box.baseURL() +
                                 "/api/oauth2/authorize?response_type=code&scope=root_readwrite"
                                 "&client_id=" +
                                 kClientId +
                                 "&redirect_uri=https://maker.example/box&state=" + state);
  EXPECT_GE(state.size(), 32u);

  const auto result = complete(redirect("code=a%2Bb%2Fc&state=" + percentEncode(state)));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << (*result).error().description();
  EXPECT_EQ((*result)->serviceCode, 6);
  EXPECT_EQ((*result)->serviceUsername, "ann@example.com");
  EXPECT_EQ((*result)->serviceID, *Uuid::parse(kAccount));
  EXPECT_TRUE((*result)->authStatus);

  const auto token = box.server.requestsTo(BoxProvider::kTokenPath);
  ASSERT_EQ(token.size(), 1u);
  // The code arrives as Box sent it ("a+b/c"), encoded once.
  EXPECT_EQ(token[0].body, std::string("&code=a%2Bb%2Fc&grant_type=authorization_code&client_id=") +
                               kClientId + "&client_secret=" + kSecret +
                               "&redirect_uri=https%3A%2F%2Fmaker.example%2Fbox");
  EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
  const auto user = box.server.requestsTo(BoxProvider::kUserPath);
  ASSERT_EQ(user.size(), 1u);
  // The access token comes from `FakeBox`'s default `tokenBody`, which shows that the user check
  // uses the pair just exchanged.
  EXPECT_EQ(user[0].header("Authorization"), "Bearer sign-in-access");
  EXPECT_EQ(storedToken(), "sign-in-refresh");
  EXPECT_GE(window->closes.load(), 1);
}

// Every row starts a sign-in of its own. The last one carries the right `state` and a code, yet
// the `error` item still makes it fail.
TEST_F(BoxSignInTest, RefusedRedirectsSendNoTokenRequest) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& state)> query;
  };
  const std::vector<Case> cases{
      {"wrong state", [](const std::string&) { return "code=abc&state=someone-else"; }},
      {"no state", [](const std::string&) { return "code=abc"; }},
      {"error with code",
       [](const std::string& s) {
         return "error=access_denied&code=abc&state=" + percentEncode(s);
       }},
  };
  makeProvider(opener());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = startSignIn();
    const auto result = complete(redirect(c.query(state)));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code(), Error::Code::invalid_credential);
  }
  // Checked once after the loop, as the server's record covers all rows.
  EXPECT_TRUE(box.server.requests().empty());
  EXPECT_EQ(storedToken(), "");
}

// With no sign-in started there is no `state` to compare, and the redirect is dropped without a
// result. A wrong `state` during a sign-in is different: it reports `invalid_credential`.
TEST_F(BoxSignInTest, RedirectWithoutASignInUnderWayCallsNoCompletion) {
  makeProvider(opener());
  bool called = false;
  provider->completeAuthorization(redirect("code=abc&state=x"),
                                  [&](AuthorizationResult) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(box.server.requests().empty());
}

TEST_F(BoxSignInTest, SigningInAgainKeepsOrReplacesTheTokenByTheUser) {
  struct Case {
    std::string name;
    std::string userBody;
    bool known;
    std::optional<Error::Code> error;
    std::string username;
  };
  // For a known account the login must match the linked one, and a missing login counts as a
  // mismatch. A new account without a login is accepted under the name "Box Account".
  const std::vector<Case> cases{
      {"same user", R"({"login":"ann@example.com"})", true, std::nullopt, "ann@example.com"},
      {"another user", R"({"login":"bob@example.com"})", true, Error::Code::invalid_account, ""},
      {"no login, known", R"({"type":"user"})", true, Error::Code::invalid_account, ""},
      {"no login, new", R"({"type":"user"})", false, std::nullopt, "Box Account"},
      {"error answer", R"({"type":"error","status":401,"code":"unauthorized"})", false,
       Error::Code::decoding_error, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one registry and keyring, so both are emptied first; a service left by the
    // row before would make a new account look known.
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    keychain->deleteToken(kAccount);
    if (c.known) linkAccount();
    // In each row the exchange itself succeeds and brings "sign-in-refresh". Comparing with the
    // earlier token shows that a refused user does not overwrite it.
    const auto before = storedToken();
    box.userBody = c.userBody;
    // The row's name selects the 401, so renaming that row would also change the status served.
    box.userStatus = c.name == "error answer" ? 401 : 200;
    makeProvider(opener());
    const auto state = startSignIn();
    const auto result = complete(redirect("code=abc&state=" + percentEncode(state)));
    ASSERT_TRUE(result.has_value());
    if (c.error) {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().code(), *c.error);
      EXPECT_EQ(storedToken(), before);
    } else {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->serviceUsername, c.username);
      EXPECT_EQ(storedToken(), "sign-in-refresh");
    }
  }
}

TEST_F(BoxSignInTest, TokenAnswersWithoutAccessOrRefreshToken) {
  makeProvider(opener());
  // No refresh token: the account still links, and the keyring is left alone.
  box.tokenBody = R"({"access_token":"sign-in-access","expires_in":3600})";
  // The argument is evaluated first, so the sign-in is under way before `complete` sends the
  // redirect.
  auto result = complete(redirect("code=abc&state=" + percentEncode(startSignIn())));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(storedToken(), "");

  // This body decodes as a token record without an access token, hence `invalid_response`; the
  // HTML body further down does not decode at all and gives `decoding_error`.
  box.tokenBody = R"({"error":"invalid_grant"})";
  box.tokenStatus = 400;
  result = complete(redirect("code=abc&state=" + percentEncode(startSignIn())));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().code(), Error::Code::invalid_response);

  // An error status with a token-shaped body is no token either.
  box.tokenBody = R"({"access_token":"from-an-error","refresh_token":"rt-error"})";
  box.tokenStatus = 500;
  result = complete(redirect("code=abc&state=" + percentEncode(startSignIn())));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().code(), Error::Code::invalid_response);
  // The first step already made a user request with "sign-in-access", so the list need not be
  // empty; what matters is that the latest request does not carry the token from the 500 answer.
  // The `empty()` test keeps `back()` valid.
  EXPECT_TRUE(box.server.requestsTo(BoxProvider::kUserPath).empty() ||
              box.server.requestsTo(BoxProvider::kUserPath).back().header("Authorization") !=
                  "Bearer from-an-error");
  // Still empty, because the first step stored nothing and "rt-error" must not be stored either.
  EXPECT_EQ(storedToken(), "");

  box.tokenBody = "<html>bad gateway</html>";
  box.tokenStatus = 502;
  result = complete(redirect("code=abc&state=" + percentEncode(startSignIn())));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().code(), Error::Code::decoding_error);
}

TEST_F(BoxSignInTest, OnlyBoxsRedirectClosesTheWindow) {
  makeProvider(opener());
  startSignIn();
  postEvent<events::AuthWebviewRedirect>(hub, std::string("https://maker.example/slack?code=1"));
  EXPECT_EQ(window->closes.load(), 0);
  // The window closes although `state=x` is not the one issued: the address decides here, and
  // `completeAuthorization` is not involved. The count is read right after posting, so the handler
  // must have run by then.
  postEvent<events::AuthWebviewRedirect>(hub, redirect("code=1&state=x"));
  EXPECT_EQ(window->closes.load(), 1);
}

}  // namespace
}  // namespace quillfern::box::test
