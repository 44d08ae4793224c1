// The sign-in dialogue against the real session and a local stand-in of the maker's service.
#include <gtest/gtest.h>

#include "tests/ui_firstrun/SignInFixture.h"
#include "ui/firstrun/EmailAddress.h"

namespace quillfern {
namespace {

using test::ScriptedReply;
using test::spinUntil;
using Steps = std::vector<LoginStep>;

// Drives LoginViewModel with no widgets and reads back its path, progress flags and error texts.
// Each of its tests scripts a reply on the local server, sets the address or PIN, starts
// requestLogin or verifyPin and then spins Qt's loop, since answers come back through the main
// queue that the loop serves. The server records the requests, so the tests can also check what
// was sent. The last test calls isValidEmail alone and needs neither server nor loop.
const ScriptedReply kAccepted(200, R"({"status":true,"sessionKey":"SESSION-9"})");
// A refused PIN still comes with HTTP 200; the refusal is the false status in the body, which
// leads to the fixed text "Incorrect PIN. Try again".
const ScriptedReply kRejected(200, R"({"status":false,"sessionKey":""})");

class LoginViewModelTest : public test::SignInFixture {};

TEST_F(LoginViewModelTest, StartsEmptyAndALoginReplyOpensThePinPage) {
  LoginViewModel model(loginEnvironment());
  EXPECT_EQ(model.loginState(), LoginState{});
  EXPECT_TRUE(model.path().empty());
  EXPECT_FALSE(model.loginRequestWIP() || model.showLoginRequestError() ||
               model.pinValidationWIP() || model.showPinValidationError() ||
               model.loginCompleted());

  // The body has no fields, so status 200 alone must be enough to open the PIN page.
  server().script("/v1/userLogin", ScriptedReply(200, "{}"));
  model.setEmail("Ada.Lovelace+q@Example.com");
  model.push(LoginStep::emailConfirmation);
  model.requestLogin();
  // The flag must be up as soon as requestLogin returns, otherwise the wait below would end at
  // once, before any answer.
  EXPECT_TRUE(model.loginRequestWIP());
  ASSERT_TRUE(spinUntil([&] { return !model.loginRequestWIP(); }));
  EXPECT_EQ(model.path(), (Steps{LoginStep::emailConfirmation, LoginStep::pinEntry}));
  EXPECT_FALSE(model.showLoginRequestError());
  const auto sent = server().requestsTo("/v1/userLogin");
  ASSERT_EQ(sent.size(), 1u);
  // The mixed case and the "+q" must reach the service as typed.
  EXPECT_EQ(bodyEmail(sent[0]), "Ada.Lovelace+q@Example.com");
}

// A message in the error body is shown as it is, an empty one is replaced by the fixed text, and a
// body that is not JSON gives a text built from the status code, here 502.
TEST_F(LoginViewModelTest, LoginFailuresShowTheServiceTextOrTheFixedOne) {
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string shown;
  } kCases[] = {
      {"empty message", ScriptedReply(400, R"({"message":""})"), "Server error - try again later"},
      {"message", ScriptedReply(429, R"({"message":"Too many attempts, wait a minute"})"),
       "Too many attempts, wait a minute"},
      {"no error body", ScriptedReply(502, "<html>bad gateway</html>"),
       "Error: HTTP status code 502"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server().script("/v1/userLogin", c.reply);
    // A new model for each case, because an error stays flagged on the model that received it.
    LoginViewModel model(loginEnvironment());
    model.setEmail("ada@example.com");
    model.push(LoginStep::emailConfirmation);
    model.requestLogin();
    ASSERT_TRUE(spinUntil([&] { return !model.loginRequestWIP(); }));
    EXPECT_TRUE(model.showLoginRequestError());
    EXPECT_EQ(model.loginRequestErrorString(), c.shown);
    EXPECT_EQ(model.path(), Steps{LoginStep::emailConfirmation});
  }
}

// The two replies are handed out in order: 500 for the first request, 200 for the retry. The retry
// opens the PIN page but clears neither the flag nor its text, so showLoginRequestError does not
// tell how the latest request ended.
TEST_F(LoginViewModelTest, ASuccessfulRetryKeepsTheEarlierErrorFlagged) {
  server().script("/v1/userLogin",
                  {ScriptedReply(500, R"({"message":"Mail service down"})"), ScriptedReply(200)});
  LoginViewModel model(loginEnvironment());
  model.setEmail("ada@example.com");
  model.push(LoginStep::emailConfirmation);
  model.requestLogin();
  ASSERT_TRUE(spinUntil([&] { return model.showLoginRequestError(); }));
  model.requestLogin();
  // Waits on the path, since the error flag is already set from the first attempt.
  ASSERT_TRUE(spinUntil([&] { return model.path().size() == 2; }));
  EXPECT_TRUE(model.showLoginRequestError());
  EXPECT_EQ(model.loginRequestErrorString(), "Mail service down");
  EXPECT_FALSE(model.loginRequestWIP());
}

TEST_F(LoginViewModelTest, AnAnswerLandsOnThePathAsItIsWhenItArrives) {
  // Back to the e-mail page while the request runs: the PIN page opens right above it.
  server().script("/v1/userLogin", ScriptedReply(200).after(std::chrono::milliseconds(300)));
  LoginViewModel back(loginEnvironment());
  back.setEmail("ada@example.com");
  back.push(LoginStep::emailConfirmation);
  back.requestLogin();
  back.pop();
  EXPECT_TRUE(back.path().empty());
  // Going back does not cancel the request.
  EXPECT_TRUE(back.loginRequestWIP());
  ASSERT_TRUE(spinUntil([&] { return !back.loginRequestWIP(); }));
  // The answer appends pinEntry to whatever path it finds. Here that path is empty, so no
  // confirmation page lies below.
  EXPECT_EQ(back.path(), Steps{LoginStep::pinEntry});

  // "Continue" twice: two requests, two PIN pages.
  server().script("/v1/userLogin", ScriptedReply(200));
  // The request made by the first model is already on record, so before is 1 and the total
  // expected below is 3.
  const auto before = server().requestsTo("/v1/userLogin").size();
  LoginViewModel twice(loginEnvironment());
  twice.setEmail("ada@example.com");
  twice.push(LoginStep::emailConfirmation);
  twice.requestLogin();
  twice.requestLogin();
  // One confirmation and two PIN pages make 3. The single progress flag could not show that both
  // answers are in.
  ASSERT_TRUE(spinUntil([&] { return twice.path().size() == 3; }));
  EXPECT_EQ(twice.path(),
            (Steps{LoginStep::emailConfirmation, LoginStep::pinEntry, LoginStep::pinEntry}));
  EXPECT_EQ(server().requestsTo("/v1/userLogin").size(), before + 2);
}

TEST_F(LoginViewModelTest, AWrongPinThenTheRightOneSignsIn) {
  server().script("/v1/userVerify", {kRejected, kAccepted});
  LoginViewModel model(loginEnvironment());
  model.setEmail("ada@example.com");
  model.setPin("12345");
  model.verifyPin();
  EXPECT_TRUE(model.pinValidationWIP());
  ASSERT_TRUE(spinUntil([&] { return !model.pinValidationWIP(); }));
  EXPECT_TRUE(model.showPinValidationError());
  EXPECT_EQ(model.pinValidationErrorString(), "Incorrect PIN. Try again");
  EXPECT_FALSE(model.loginCompleted());
  EXPECT_FALSE(session().isLoggedIn());

  // The address is sent as it is when "Verify" is pressed.
  model.setEmail("grace@example.com");
  model.setPin("54321");
  model.verifyPin();
  ASSERT_TRUE(spinUntil([&] { return model.loginCompleted(); }));
  EXPECT_FALSE(model.pinValidationWIP());
  // Signing in does not clear the earlier error either; loginCompleted is what tells success.
  EXPECT_TRUE(model.showPinValidationError());
  EXPECT_TRUE(session().isLoggedIn());
  const auto sent = server().requestsTo("/v1/userVerify");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(bodyEmail(sent[1]), "grace@example.com");
  // A body without the field reads as "?", which fails the comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(sent[1].body).value("pin", "?"), "54321");
  // The address kept in the settings is the one sent with the accepted PIN, not the one first
  // entered.
  EXPECT_EQ(maker_->settings.getString(UserManager::kEmailKey), "grace@example.com");
}

TEST_F(LoginViewModelTest, VerificationFailuresShowTheirText) {
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string shown;
  } kCases[] = {
      {"empty message", ScriptedReply(403, R"({"message":""})"), "Server error - try again later"},
      {"message", ScriptedReply(410, R"({"message":"PIN expired"})"), "PIN expired"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server().script("/v1/userVerify", c.reply);
    LoginViewModel model(loginEnvironment());
    model.setEmail("ada@example.com");
    model.setPin("12345");
    model.verifyPin();
    ASSERT_TRUE(spinUntil([&] { return !model.pinValidationWIP(); }));
    EXPECT_EQ(model.pinValidationErrorString(), c.shown);
    EXPECT_TRUE(model.showPinValidationError());
    EXPECT_FALSE(model.loginCompleted());
  }
}

TEST_F(LoginViewModelTest, AModelGoneBeforeTheAnswerIsLeftAlone) {
  server().script("/v1/userLogin", ScriptedReply(200).after(std::chrono::milliseconds(200)));
  // The delay is put on a copy, so the shared constant stays immediate for the other tests.
  server().script("/v1/userVerify", ScriptedReply(kRejected).after(std::chrono::milliseconds(200)));
  {
    // The block destroys the model while both of its requests are still unanswered.
    LoginViewModel model(loginEnvironment());
    model.setEmail("ada@example.com");
    model.setPin("12345");
    model.requestLogin();
    model.verifyPin();
  }
  ASSERT_TRUE(server().waitForReplies(2, std::chrono::seconds(10)));
  // This spin is where the two late answers are delivered, after their model has gone.
  test::spinBriefly();
  LoginViewModel fresh(loginEnvironment());
  EXPECT_TRUE(fresh.path().empty());
  EXPECT_FALSE(fresh.showPinValidationError());
}

// The whole text must match, so a space or newline at either end fails. The last label needs at
// least two letters and nothing else: "c" and "co1" fail, "io" passes.
TEST(IsValidEmail, TakesOnlyWholeAsciiAddresses) {
  const struct {
    const char* text;
    bool valid;
  } kCases[] = {
      {"", false},
      {"ada @example.com", false},
      {" ada@example.com", false},
      {"ada@example.com ", false},
      {"ada.example.com", false},
      {"ada@@example.com", false},
      {"ada@b@example.com", false},
      {"ada@example.c", false},
      {"adà@example.com", false},
      {"ada@exämple.com", false},
      {"ada@example.com\n", false},
      {"ada@example.co1", false},
      {"ADA@EXAMPLE.COM", true},
      {"a.d-a%1+tag_x@mail-1.example.org", true},
      {"ada@example.io", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidEmail(c.text), c.valid);
  }
}

}  // namespace
}  // namespace quillfern
