/*
 * Checks when a finished conversation is posted as feedback and what the post holds. The fixture
 * runs a loopback service with a scripted reply for the feedback path, and both tests send through
 * a sender built over that service's user manager, session and settings. One test walks through
 * the refused combinations and expects no request at all; the other signs in, turns the setting on
 * and compares the posted body with one serialised separately from the same conversation.
 */
#include <gtest/gtest.h>

#include "core/InferenceRequest.h"
#include "search/ConversationFeedbackSender.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

Conversation finishedConversation() {
  Conversation c;
  c.id = Uuid::random();
  c.ctime = 1'699'999'000;
  c.mtime = 1'700'000'000;
  SingleQuery q;
  q.id = Uuid::random();
  q.query = "when is the review";
  c.queries.push_back(q);
  return c;
}

class ConversationFeedbackSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the test D-Bus session";
    service_ = std::make_unique<test::MakerService>();
    service_->server.script("/v1/conversationFeedback", test::ScriptedReply(200, "{}"));
  }

  // Built anew on each call, so every pass of a loop hands over the settings as they stand then.
  ConversationFeedbackSender sender() {
    return ConversationFeedbackSender(
        {service_->userManager.get(), service_->session, service_->settings});
  }

  // Stays null when SetUp skips; GoogleTest then leaves out the test body, so nothing dereferences
  // it.
  std::unique_ptr<test::MakerService> service_;
};

TEST_F(ConversationFeedbackSenderTest, NothingIsSentUnlessAllowedAndSignedIn) {
  const auto conversation = finishedConversation();
  // Signed out first: the session is only ever started here, never ended.
  const struct {
    const char* name;
    // An empty optional removes the key, which is a different case from storing false.
    std::optional<bool> enabled;
    bool signedIn;
  } kCases[] = {
      {"allowed but signed out", true, false},
      {"setting absent", std::nullopt, true},
      {"setting off", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.enabled) {
      service_->settings.setBool(ConversationFeedbackSender::kEnabledKey, *c.enabled);
    } else {
      service_->settings.remove(ConversationFeedbackSender::kEnabledKey);
    }
    // The second case signs in; the third finds that session and does not verify again.
    if (c.signedIn && !service_->userManager->isLoggedIn()) service_->signIn();
    EXPECT_FALSE(sender().sendConversationFeedback(conversation));
  }
  EXPECT_TRUE(service_->server.requestsTo("/v1/conversationFeedback").empty());
}

TEST_F(ConversationFeedbackSenderTest, AllowedFeedbackPostsTheClientDataAndTheWholeConversation) {
  service_->signIn();
  service_->settings.setBool(ConversationFeedbackSender::kEnabledKey, true);
  const auto conversation = finishedConversation();
  ASSERT_TRUE(sender().sendConversationFeedback(conversation));
  ASSERT_TRUE(service_->server.waitForRequests(2, std::chrono::seconds(10)));  // verify + this

  const auto posts = service_->server.requestsTo("/v1/conversationFeedback");
  // Must be an assertion that stops the test, since posts[0] is read below.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // The clock stands still, so the client block signs the same time stamp again.
  auto clientData = service_->userManager->clientData();
  ASSERT_TRUE(clientData.has_value());
  const auto expected = ConversationFeedback{*clientData, conversation}.toJson();
  ASSERT_TRUE(expected.has_value());
  // Compared as text, so key order and number formatting have to match too.
  EXPECT_EQ(posts[0].body, expected->dump());
  const auto sent = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(sent["clientData"]["sessionKey"], "SESSION-7");
  EXPECT_EQ(sent["conversation"]["queries"][0]["query"], "when is the review");
}

}  // namespace
}  // namespace quillfern
