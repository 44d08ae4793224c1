// Bodies of the language-model service: what is written, and which replies read.
#include <gtest/gtest.h>

#include "core/ChatHistory.h"
#include "core/PreviousLLMInteraction.h"

namespace quillfern {
namespace {

// An empty list says that an answer has no sources, and it is written as []. Only a list that was
// never set drops the key.
TEST(ChatHistory, SourcesAreLeftOutOnlyWhenAbsent) {
  ChatHistory answer{"q", "the answer", true, std::vector<std::string>{}};
  EXPECT_EQ(*answer.toJson(),
            Json::parse(R"({"query":"q","response":"the answer","isLLMGenerated":true,
                            "sources":[]})"));
  ChatHistory results{"q", "text of results", false, std::nullopt};
  EXPECT_FALSE(results.toJson()->contains("sources"));

  auto back = decodeJson<ChatHistory>(*encodeJson(answer));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, answer);
  EXPECT_NE(answer, results);
  // Both hold the same two sources, so only their order makes them unequal.
  ChatHistory reordered{"q", "r", false, std::vector<std::string>{"b", "a"}};
  ChatHistory ordered{"q", "r", false, std::vector<std::string>{"a", "b"}};
  EXPECT_NE(reordered, ordered);
}

// Unknown members such as model and usage are ignored. A missing, null or numeric response fails
// the read, and so does a body that is not JSON at all, such as a gateway's HTML error page.
TEST(InferenceResponse, Replies) {
  const struct {
    const char* body;
    std::optional<std::string> response;
  } kCases[] = {
      {R"({"response": "hello", "model": "x", "usage": {"tokens": 3}})", "hello"},
      {R"({"other": 1})", std::nullopt},
      {R"({"response": null})", std::nullopt},
      {R"({"response": 5})", std::nullopt},
      {R"(<html>502 Bad Gateway</html>)", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    auto reply = decodeJson<InferenceResponse>(c.body);
    EXPECT_EQ(reply.has_value(), c.response.has_value());
    if (reply) {
      EXPECT_EQ(reply->response, *c.response);
    }
  }
}

// The flag must be a real boolean, so the text "true" is refused. An empty rewritten_query still
// counts as present.
TEST(LLMFollowupQuestionCheckResponse, BothMembersAreRequired) {
  const struct {
    const char* body;
    bool reads;
  } kCases[] = {
      {R"({"is_follow_up": true, "rewritten_query": "budget 2024"})", true},
      {R"({"is_follow_up": false, "rewritten_query": ""})", true},
      {R"({"is_follow_up": true})", false},
      {R"({"rewritten_query": "x"})", false},
      {R"({"is_follow_up": "true", "rewritten_query": "x"})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decodeJson<LLMFollowupQuestionCheckResponse>(c.body).has_value(), c.reads);
  }
  // The loop shows only whether a body reads, so the first body is decoded again to check the
  // values themselves.
  auto reply = decodeJson<LLMFollowupQuestionCheckResponse>(kCases[0].body);
  EXPECT_TRUE(reply->is_follow_up);
  EXPECT_EQ(reply->rewritten_query, "budget 2024");
}

TEST(PreviousLLMInteraction, RolesAreExactTexts) {
  EXPECT_EQ(llmInteractionRoleFromRaw("user"), LLMInteractionRoles::user);
  EXPECT_EQ(llmInteractionRoleFromRaw("assistant"), LLMInteractionRoles::assistant);
  // Matching neither folds case nor trims, so "User" and "user " with a trailing space are both
  // unknown.
  for (const char* role : {"User", "ASSISTANT", "system", "", "user "}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(llmInteractionRoleFromRaw(role), std::nullopt);
    // The message member is valid, so the read can fail only because of the role.
    Json message{{"role", role}, {"message", "m"}};
    EXPECT_FALSE(JsonCodec<PreviousLLMInteraction>::read(message, "").has_value());
  }
  PreviousLLMInteraction m{LLMInteractionRoles::assistant, "an answer"};
  EXPECT_EQ(*m.toJson(), Json::parse(R"({"role": "assistant", "message": "an answer"})"));
}

}  // namespace
}  // namespace quillfern
