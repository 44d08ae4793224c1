/*
 * Runs UserManager through sign-in, PIN check, session storage and sign-out against a recording
 * HTTP server, a real secret service and a clock moved by hand. Requests finish on other threads
 * and their handlers are delivered through the main queue, so a test starts a call, drains the
 * queue until a callback has run and only then looks at the result. The session is the pair of
 * address in the settings and key in the keychain, and many tests check that both appear or vanish
 * together. Fixed identifier, time and signing constant make the expected signatures literal
 * values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "platform/LibsecretStore.h"
#include "runtime/BundleInfo.h"
#include "runtime/CurlSession.h"
#include "runtime/MainQueue.h"
#include "runtime/UserManager.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/RefusingSecretStore.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Builds 64 characters of repeated "ab". The expected signatures in this file depend on it, so
// changing it means computing them anew.
std::string signingConstant() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}

// A session that answers with a fixed result, for the replies a real server cannot give.
class ScriptedSession : public URLSessionProtocol {
 public:
  explicit ScriptedSession(HttpResult result) : result_(std::move(result)) {}
  std::shared_ptr<URLSessionTask> dataTask(HttpRequest, DataTaskCompletion completion) override {
    struct Task : URLSessionTask {
      HttpResult result;
      DataTaskCompletion completion;
      // Answers from a separate thread, never inside resume, as a network reply would. The thread
      // takes copies of the result and the completion, so it may outlive the task.
      void resume() override {
        std::thread([r = result, c = completion] { c(r); }).detach();
      }
      void cancel() override {}
    };
    auto task = std::make_shared<Task>();
    task->result = result_;
    task->completion = std::move(completion);
    return task;
  }

 private:
  HttpResult result_;
};

// The outcome of one request: which callback ran, with what.
struct Outcome {
  // Set last by both callbacks. The two optionals are plain members, and reading them is only in
  // order after done was seen as true.
  std::atomic<bool> done{false};
  std::optional<bool> success;
  std::optional<std::string> failure;
  // The callback holds a pointer to this Outcome, so the object has to live until the reply came;
  // tests therefore wait before leaving its scope.
  UserManager::Success onSuccess() {
    return [this](bool v) {
      success = v;
      done = true;
    };
  }
  UserManager::Failure onFailure() {
    return [this](std::string m) {
      failure = std::move(m);
      done = true;
    };
  }
  // Drains the main queue (the reply handlers wait for it) until a callback ran.
  bool wait() {
    // The test's own thread has to work off the main queue here; just sleeping until done would
    // block the handlers it waits for.
    return drainMainQueueUntil([this] { return done.load(); });
  }
};

class UserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the session bus that test.sh starts";
    }
    std::random_device rd;
    // A random service name keeps items of this run apart from those of other runs on the same
    // bus.
    service_ = "QuillfernTest-UserManager-" + std::to_string(rd());
    // The base address ends in a slash, yet the requests must arrive at "/v1/..." with a single
    // one.
    settings_.setString(UserManager::kApiBaseAddressKey, server_.baseURL() + "/");
    settings_.setString(UserManager::kSigningConstantKey, signingConstant());
    keychain_ = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings_, service_);
  }
  void TearDown() override {
    if (keychain_) keychain_->deleteKeychainItems();
    // Runs what is still queued while the fixture's members exist, so no late block reaches into
    // the next test.
    drainMainQueue();
  }

  // Builds a manager on the shared settings; a null argument means the fixture's own session or
  // keychain. The keychain is handed over as a plain pointer, so a keychain passed in must outlive
  // the manager.
  std::unique_ptr<UserManager> make(std::shared_ptr<URLSessionProtocol> session = nullptr,
                                    Keychain* keychain = nullptr) {
    UserManager::Config config;
    config.session = session ? session : session_;
    config.settings = settings_;
    config.keychain = keychain ? keychain : keychain_.get();
    config.installIdentifier = [] { return std::string("TEST-ID"); };
    config.clock = clock_;
    return std::make_unique<UserManager>(std::move(config));
  }

  // Sets the reply for a path. Tests call it again for the same path and count on the latest reply
  // being used. Status and body are copied into the handler, which runs later.
  void answer(const std::string& path, int status, std::string body) {
    server_.on(path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // Signs in through a real PIN verification.
  std::unique_ptr<UserManager> signedIn() {
    // This replaces any reply a test has set for userVerify before, so a refusing reply has to be
    // set after signing in.
    answer("/v1/userVerify", 200, R"({"status":true,"sessionKey":"SESSION-1"})");
    auto manager = make();
    Outcome outcome;
    manager->verifyPin("ada@example.com", "12345", outcome.onSuccess(), outcome.onFailure());
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.success, true);
    return manager;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  std::string service_;
  std::unique_ptr<Keychain> keychain_;
  test::RecordingHttpServer server_;
  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  // The quarter second is there on purpose: timestamps must drop it and come out as 1700000000.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000.25);
};

TEST_F(UserManagerTest, SignatureIsTheFirstSixteenHexDigits) {
  auto manager = make();
  EXPECT_EQ(manager->requestSignature("TEST-ID", 1700000000), "f795254e81bfe72a");
  // A time before 1970 must give a signature too and not fail on the minus sign.
  EXPECT_EQ(manager->requestSignature("TEST-ID", -5), "2057c008645fc93d");
  for (std::int64_t t : {0LL, 1LL, 99999999999LL}) {
    const auto s = manager->requestSignature("x", t);
    // Always 16 digits, leading zeros included, and in lower case.
    EXPECT_EQ(s.size(), 16u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST_F(UserManagerTest, LoginSendsTheSignedBody) {
  // Login looks at the status alone, so a body that is no JSON still counts as success.
  answer("/v1/userLogin", 200, "not even json");
  auto manager = make();
  Outcome outcome;
  manager->requestLogin("ada@example.com", outcome.onSuccess(), outcome.onFailure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.success, true);
  const auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/userLogin");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.headerCount("Authorization"), 0u);
  // Compared as parsed JSON, so the order of members is free. The hash is the signature of
  // "TEST-ID" at 1700000000 from the test above, and without bundle information both version
  // fields are "0".
  EXPECT_EQ(nlohmann::json::parse(sent.body),
            nlohmann::json::parse(R"({"clientID":"TEST-ID","email":"ada@example.com",)"
                                  R"("hash":"f795254e81bfe72a","timestamp":1700000000,)"
                                  R"("versionNumber":"0","buildNumber":"0"})"));
  // An accepted login only asks for a PIN; the session starts with verifyPin.
  EXPECT_FALSE(manager->isLoggedIn());
}

// An address or a stored session key that is not UTF-8 is sent with U+FFFD in its place.
TEST_F(UserManagerTest, BytesThatAreNotUtf8AreSentReplaced) {
  const std::string bad = "ada\xFF@example.com";
  const std::string replaced = "ada\xEF\xBF\xBD@example.com";
  answer("/v1/userLogin", 200, "");
  answer("/v1/userVerify", 200, R"({"status":false,"sessionKey":""})");
  answer("/v1/userLogout", 200, "");
  auto signedInWithBadKey = [&] {
    auto manager = signedIn();
    // Overwrites the key after a proper sign-in. The manager must read it from the keychain again
    // at sign-out, or the damaged bytes would not reach the request.
    EXPECT_EQ(keychain_->saveToken(std::string_view("KEY-\xFE"), UserManager::kSessionKeyAccount),
              KeychainStatus::success);
    return manager;
  };
  const struct {
    const char* name;
    const char* path;
    std::function<void(UserManager&, Outcome&)> call;
    // A JSON pointer to the member to check, since sign-out nests its data one level deeper than
    // the other two calls.
    const char* member;
    std::string expected;
  } kCases[] = {
      {"login", "/v1/userLogin",
       [&](UserManager& m, Outcome& o) { m.requestLogin(bad, o.onSuccess(), o.onFailure()); },
       "/email", replaced},
      {"verification", "/v1/userVerify",
       [&](UserManager& m, Outcome& o) { m.verifyPin(bad, "12345", o.onSuccess(), o.onFailure()); },
       "/email", replaced},
      {"sign-out", "/v1/userLogout",
       [&](UserManager& m, Outcome& o) { m.logout(o.onSuccess(), o.onFailure()); },
       "/clientData/sessionKey", "KEY-\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto manager = std::string(c.name) == "sign-out" ? signedInWithBadKey() : make();
    Outcome outcome;
    // The JSON library throws by default when asked to write text that is not UTF-8, so this fails
    // if the bytes are not replaced first.
    ASSERT_NO_THROW(c.call(*manager, outcome));
    ASSERT_TRUE(outcome.wait());
    // Only asks which callback ran: the refused verification reports false through the success
    // callback, and that is fine here.
    EXPECT_TRUE(outcome.success.has_value()) << outcome.failure.value_or("");
    // The last request counts, because the sign-out case has already sent a verification.
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.path, c.path);
    ASSERT_TRUE(nlohmann::json::accept(sent.body));
    EXPECT_EQ(nlohmann::json::parse(sent.body).at(nlohmann::json::json_pointer(c.member)),
              c.expected);
  }
}

TEST_F(UserManagerTest, FailureTextsForEachCase) {
  const struct {
    const char* name;
    const char* path;
    int status;
    std::string body;
    bool verify;
    std::string expected;
    // Set where the text goes on with details from the JSON parser; those are not fixed, so the
    // test compares the start and checks that something follows.
    bool prefixOnly;
  } kCases[] = {
      {"login refused with message", "/v1/userLogin", 400, R"({"message":"Bad address"})", false,
       "Bad address", false},
      {"login refused, empty body", "/v1/userLogin", 503, "", false, "Error: HTTP status code 503",
       false},
      {"pin refused, html body", "/v1/userVerify", 401, "<html>no</html>", true,
       "Error: HTTP status code 401", false},
      {"pin refused with message and more", "/v1/userVerify", 429,
       R"({"message":"1700000600","extra":1})", true, "1700000600", false},
      {"pin reply without sessionKey", "/v1/userVerify", 200, R"({"status":true})", true,
       "Error parsing JSON: ", true},
      {"pin reply not json", "/v1/userVerify", 200, "oops", true, "Error parsing JSON: ", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The server's text is used only if the body is JSON with a message; otherwise the status
    // number fills the text, as with 503 and an empty body.
    answer(c.path, c.status, c.body);
    auto manager = make();
    Outcome outcome;
    if (c.verify) {
      manager->verifyPin("ada@example.com", "12345", outcome.onSuccess(), outcome.onFailure());
    } else {
      manager->requestLogin("ada@example.com", outcome.onSuccess(), outcome.onFailure());
    }
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.failure.has_value());
    if (c.prefixOnly) {
      EXPECT_TRUE(outcome.failure->starts_with(c.expected)) << *outcome.failure;
      EXPECT_GT(outcome.failure->size(), c.expected.size());
    } else {
      EXPECT_EQ(*outcome.failure, c.expected);
    }
    EXPECT_FALSE(manager->isLoggedIn());
    // The address must not be stored by a failed attempt, or half a session would remain.
    EXPECT_FALSE(settings_.getString(UserManager::kEmailKey).has_value());
  }
}

TEST_F(UserManagerTest, TransportFailuresNoResponseAndNoData) {
  const struct {
    const char* name;
    // The three parts are body, response and transport error. The second row has a body but no
    // response, the third a response of status 200 but no body, so each gap has its own text.
    HttpResult result;
    std::string expected;
  } kCases[] = {
      {"transport error", HttpResult{{}, {}, "Connection refused"}, "Connection refused"},
      {"no response", HttpResult{std::string("x"), {}, {}}, "Error: No response from API"},
      {"no data", HttpResult{{}, HttpResponse{200, {}, {}}, {}}, "Error: No data received"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto manager = make(std::make_shared<ScriptedSession>(c.result));
    Outcome login, verify;
    manager->requestLogin("a@b.c", login.onSuccess(), login.onFailure());
    // Started while the login may still be open, so one manager has to keep the two replies apart.
    manager->verifyPin("a@b.c", "1", verify.onSuccess(), verify.onFailure());
    ASSERT_TRUE(login.wait());
    ASSERT_TRUE(verify.wait());
    EXPECT_EQ(login.failure, c.expected);
    EXPECT_EQ(verify.failure, c.expected);
  }
  // A real refused connection gives the transport's own text.
  settings_.setString(UserManager::kApiBaseAddressKey, "http://127.0.0.1:1/");
  auto manager = make();
  Outcome outcome;
  manager->requestLogin("a@b.c", outcome.onSuccess(), outcome.onFailure());
  ASSERT_TRUE(outcome.wait());
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.failure->empty());
  EXPECT_NE(*outcome.failure, "Error: No response from API");
}

TEST_F(UserManagerTest, AcceptedPinStartsTheSession) {
  // Has to come before the manager is built and is undone right after sign-in, because the values
  // are global and would show up in other tests.
  setBundleInfo({{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "77"}});
  auto manager = signedIn();
  setBundleInfo({});
  EXPECT_TRUE(manager->isLoggedIn());
  EXPECT_EQ(settings_.getString(UserManager::kEmailKey), "ada@example.com");
  const auto key = keychain_->loadToken(UserManager::kSessionKeyAccount);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(key->begin(), key->end()), "SESSION-1");
  // The key lives in the keychain only, never in the settings file.
  EXPECT_EQ(settings_.getString("userSessionKey"), std::nullopt);

  const auto body = nlohmann::json::parse(server_.requests().at(0).body);
  EXPECT_EQ(body["pin"], "12345");
  EXPECT_EQ(body["versionNumber"], "2.1");
  EXPECT_EQ(body["buildNumber"], "77");

  auto block = manager->clientData();
  ASSERT_TRUE(block.has_value());
  // Version 2.1 and build 77 are expected although the bundle information was cleared above, so
  // the manager has to keep the values it took earlier.
  EXPECT_EQ(*block, (ClientData{"TEST-ID", "2.1", "77", "f795254e81bfe72a", 1700000000, "SESSION-1",
                                "ada@example.com"}));
  // A new manager finds the stored session.
  EXPECT_TRUE(make()->isLoggedIn());
}

TEST_F(UserManagerTest, RefusedPinChangesNothing) {
  answer("/v1/userVerify", 200, R"({"status":false,"sessionKey":""})");
  auto manager = make();
  Outcome outcome;
  manager->verifyPin("ada@example.com", "00000", outcome.onSuccess(), outcome.onFailure());
  ASSERT_TRUE(outcome.wait());
  // A refused PIN is a regular answer: success is called with false, and failure is left for
  // replies that can't be used.
  EXPECT_EQ(outcome.success, false);
  EXPECT_FALSE(manager->isLoggedIn());
  EXPECT_FALSE(settings_.getString(UserManager::kEmailKey).has_value());
  EXPECT_FALSE(keychain_->loadToken(UserManager::kSessionKeyAccount).has_value());
  auto block = manager->clientData();
  // Without a session there is no client data at all, but an error whose text is the one a
  // signed-out logout reports.
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error().localizedDescription(), "User not logged in");
}

TEST_F(UserManagerTest, SessionKeyThatCannotBeStoredIsNoSession) {
  answer("/v1/userVerify", 200, R"({"status":true,"sessionKey":"SESSION-1"})");
  // Writes are refused while reads still work, which leaves saving the key as the one step that
  // fails.
  Keychain refusing(std::make_shared<test::RefusingSecretStore>(/*readsFail=*/false), settings_,
                    service_);
  auto manager = make(nullptr, &refusing);
  Outcome outcome;
  manager->verifyPin("ada@example.com", "12345", outcome.onSuccess(), outcome.onFailure());
  ASSERT_TRUE(outcome.wait());
  // The server accepted the PIN, but a key that can't be kept must be reported as a failure and
  // the address must not be stored.
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(manager->isLoggedIn());
  EXPECT_FALSE(settings_.getString(UserManager::kEmailKey).has_value());
}

TEST_F(UserManagerTest, LogoutEndsTheSessionWhateverTheStatus) {
  auto manager = signedIn();
  // Even a server error must not keep the user signed in here, so the local session ends and
  // success is reported.
  answer("/v1/userLogout", 500, "");
  Outcome outcome;
  manager->logout(outcome.onSuccess(), outcome.onFailure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.success, true);
  EXPECT_FALSE(manager->isLoggedIn());
  // Sign-out leaves an empty address instead of removing the entry, so code that reads it must
  // treat "" as signed out.
  EXPECT_EQ(settings_.getString(UserManager::kEmailKey), "");
  EXPECT_FALSE(keychain_->loadToken(UserManager::kSessionKeyAccount).has_value());
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.target, "/v1/userLogout");
  const auto body = nlohmann::json::parse(sent.body);
  ASSERT_EQ(body.size(), 1u);
  // The request must be built before the session is cleared, since it still carries the key.
  EXPECT_EQ(body["clientData"]["sessionKey"], "SESSION-1");
  EXPECT_EQ(body["clientData"]["hash"], "f795254e81bfe72a");
}

TEST_F(UserManagerTest, LogoutWhileSignedOutSendsNothing) {
  auto manager = make();
  Outcome outcome;
  manager->logout(outcome.onSuccess(), outcome.onFailure());
  // No wait() here: the failure is called directly, without passing through the queue.
  EXPECT_TRUE(outcome.done.load());  // reported before logout returned
  EXPECT_EQ(outcome.failure, "User not logged in");
  EXPECT_TRUE(server_.requests().empty());
}

// Covers an address without a key, a key with an empty address, and both. Each check builds a new
// manager, because the stored session is looked up when one is created.
TEST_F(UserManagerTest, StoredSessionNeedsBothAddressAndKey) {
  settings_.setString(UserManager::kEmailKey, "ada@example.com");
  EXPECT_FALSE(make()->isLoggedIn());
  settings_.setString(UserManager::kEmailKey, "");
  keychain_->saveToken(std::string_view("K"), UserManager::kSessionKeyAccount);
  EXPECT_FALSE(make()->isLoggedIn());
  settings_.setString(UserManager::kEmailKey, "ada@example.com");
  EXPECT_TRUE(make()->isLoggedIn());
}

TEST_F(UserManagerTest, ForbiddenReplyClearsTheSessionAndLockFollowsTheClock) {
  auto manager = signedIn();
  // What the answer service does on status 403.
  std::atomic<bool> cleared{false};
  // clearSession is called from a worker, as a reply handler would. This thread goes on draining
  // the queue until the call has returned; joining first would hang if the call waits for the main
  // queue.
  std::thread worker([&] {
    manager->clearSession();
    cleared = true;
  });
  EXPECT_TRUE(drainMainQueueUntil([&] { return cleared.load(); }));
  worker.join();
  EXPECT_FALSE(manager->isLoggedIn());
  EXPECT_FALSE(keychain_->loadToken(UserManager::kSessionKeyAccount).has_value());

  // And on status 429: the lock time from the reply's message.
  const struct {
    std::int64_t lock;
    // The clock stands at 1700000000.25, so a lock ending at 1700000000 has run out, while
    // 1700000001 still holds. 0 means no lock.
    bool locked;
  } kCases[] = {{0, false}, {1700000000, false}, {1700000001, true}, {1699999999, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lock);
    manager->setAccountLockExpiryTime(c.lock);
    // The new value may be set through the main queue, so it is read only after draining.
    drainMainQueue();
    EXPECT_EQ(manager->accountLockExpiryTime(), c.lock);
    EXPECT_EQ(manager->isAccountLocked(), c.locked);
  }
  manager->setAccountLockExpiryTime(1700000010);
  drainMainQueue();
  // Moves the clock to 1700000010.25, just past the lock; it ends by time alone, with no further
  // call.
  clock_->advance(10);
  EXPECT_FALSE(manager->isAccountLocked());
}

TEST_F(UserManagerTest, SameSecondSameSignature) {
  auto manager = signedIn();
  auto a = manager->clientData();
  // From .25 to .75, still within the same second, so timestamp and hash must not change.
  clock_->advance(0.5);
  auto b = manager->clientData();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->timestamp, b->timestamp);
  EXPECT_EQ(a->hash, b->hash);
  // Now 1700000001.75: the whole second has changed, and the hash has to follow.
  clock_->advance(1);
  EXPECT_NE(manager->clientData()->hash, a->hash);
}

}  // namespace
}  // namespace quillfern
