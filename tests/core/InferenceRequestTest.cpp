// Request bodies for the language-model service, with and without the client block.
#include <gtest/gtest.h>

#include <cmath>

#include "core/DocumentMetadata.h"
#include "core/InferenceRequest.h"

namespace quillfern {
namespace {

// Apart from the timestamp the values are fixed, so two blocks built with the same timestamp are
// equal, and tests can make them differ through that one argument.
ClientData client(std::int64_t timestamp = 1700000000) {
  return ClientData{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                    "1.2",
                    "42",
                    "0123456789abcdef",
                    timestamp,
                    "session",
                    "ann@example.com"};
}

// The client block and the validation flag start out absent. The two history entries cover both
// forms of missing sources: no list at all, and a list that is empty.
InferenceRequest request() {
  return InferenceRequest{std::nullopt,
                          "what is the budget?",
                          "Budget 2024: 10k",
                          {ChatHistory{"earlier", "results text", false, std::nullopt},
                           ChatHistory{"earlier", "an answer", true, std::vector<std::string>{}}},
                          std::vector<std::string>{"https://a", "https://b"},
                          std::nullopt};
}

// Three states must stay apart in the body: an absent optional has no key, an empty list is
// written as [], and a flag set to false is written as false.
TEST(InferenceRequest, AbsentMembersAreLeftOutAndFalseIsWritten) {
  InferenceRequest r = request();
  Json json = *r.toJson();
  EXPECT_FALSE(json.contains("clientData"));
  EXPECT_FALSE(json.contains("responseValidationRequired"));
  EXPECT_FALSE(json["chatHistory"][0].contains("sources"));
  EXPECT_EQ(json["chatHistory"][1]["sources"], Json::array());

  r.responseValidationRequired = false;
  r.clientData = client();
  json = *r.toJson();
  EXPECT_EQ(json["responseValidationRequired"], false);
  EXPECT_EQ(json["clientData"]["clientID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(json["clientData"]["timestamp"], 1700000000);

  auto back = decodeJson<InferenceRequest>(*encodeJson(r));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, r);

  // The history is a plain list, not an optional, so even without entries its key is present and
  // holds an empty array.
  InferenceRequest empty = request();
  empty.chatHistory.clear();
  EXPECT_EQ((*empty.toJson())["chatHistory"], Json::array());
}

TEST(InferenceRequest, Equality) {
  InferenceRequest a = request(), b = request();
  EXPECT_EQ(a, b);
  // Both requests hold the same two links, so this inequality rests on their order alone.
  std::swap(b.sources->at(0), b.sources->at(1));
  EXPECT_NE(a, b) << "sources in another order";
  b = request();
  // The blocks differ only in their timestamp, 1 against 2, which shows that request equality
  // reaches into the nested block.
  a.clientData = client(1);
  b.clientData = client(2);
  EXPECT_NE(a, b) << "client blocks differ";
  b.clientData = client(1);
  EXPECT_EQ(a, b);
  b.responseValidationRequired = true;
  EXPECT_NE(a, b);
}

TEST(LLMFollowupQuestionCheckRequest, Shape) {
  LLMFollowupQuestionCheckRequest r{
      client(),
      {{LLMInteractionRoles::user, "q1"}, {LLMInteractionRoles::assistant, "a1"}},
      "and in March?"};
  // The roles are enum values in memory and become the lower-case texts user and assistant in the
  // body.
  Json json = *r.toJson();
  EXPECT_EQ(json["history"], Json::parse(R"([{"role":"user","message":"q1"},
                                             {"role":"assistant","message":"a1"}])"));
  EXPECT_EQ(json["question"], "and in March?");
  EXPECT_EQ(json["clientData"]["email"], "ann@example.com");
  EXPECT_EQ(json["clientData"]["versionNumber"], "1.2");
  // An absent version is left out of the block, never written as null.
  r.clientData.versionNumber.reset();
  // Being const, this value is read through at(), which throws on a missing key, whereas
  // operator[] on a non-const value would insert a null member.
  const Json without = *r.toJson();
  ASSERT_TRUE(without.contains("clientData"));
  EXPECT_FALSE(without.at("clientData").contains("versionNumber"));
  // The full block has seven members, so six remain once the version is dropped. The exact size
  // also rules out a stray extra member.
  EXPECT_EQ(without.at("clientData").size(), 6u);
}

TEST(InferenceRequest, AClientBlockThatIsNotUtf8IsWrittenWithReplacements) {
  ClientData bad = client();
  // The byte FF can never occur in UTF-8, and C3 on its own is a lead byte without its
  // continuation. The two fields thus cover an invalid byte and a cut-off sequence.
  bad.email = "ann\xFF@example.com";
  bad.sessionKey = "\xC3";
  InferenceRequest r = request();
  r.clientData = bad;
  // Declared before the macro, because ASSERT_NO_THROW runs its statement in an inner block and
  // the result is needed afterwards.
  JsonResult<std::string> text;
  ASSERT_NO_THROW(text = encodeJson(r));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_TRUE(Json::accept(*text));
  const Json json = Json::parse(*text);
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text on both sides of it is
  // kept.
  EXPECT_EQ(json.at("clientData").at("email"), "ann\xEF\xBF\xBD@example.com");

  // The same damaged block goes through the other request type, which has to encode it without
  // throwing as well.
  LLMFollowupQuestionCheckRequest check{bad, {}, "q"};
  JsonResult<std::string> checkText;
  ASSERT_NO_THROW(checkText = encodeJson(check));
  ASSERT_TRUE(checkText.has_value());
  EXPECT_TRUE(Json::accept(*checkText));
}

TEST(ConversationFeedback, NestsTheWholeConversationAndRefusesNonFiniteNumbers) {
  SearchResult hit{Uuid::random(), "t", std::nullopt, "h", "e", "https://x", 5, false, 2, 0.5f};
  Conversation c{Uuid::random(),
                 1,
                 2,
                 {SingleQuery{Uuid::random(),
                              "q",
                              QueryStatus::ready,
                              std::nullopt,
                              {hit},
                              std::nullopt,
                              std::nullopt}},
                 true};
  ConversationFeedback feedback{client(), c};
  auto text = encodeJson(feedback);
  ASSERT_TRUE(text.has_value());
  Json json = Json::parse(*text);
  EXPECT_EQ(json["conversation"]["isRealtime"], true);
  EXPECT_EQ(json["conversation"]["queries"][0]["searchResults"][0]["deeplink"], "https://x");
  auto back = decodeJson<ConversationFeedback>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->clientData, feedback.clientData);

  // JSON has no form for infinity, so encoding fails instead of writing a substitute. The error
  // path starts at the outer record, which is why it names conversation before mtime.
  feedback.conversation.mtime = INFINITY;
  auto failed = encodeJson(feedback);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, "conversation.mtime");

  // This copy comes from the text encoded before mtime was changed, so the erased hash is its only
  // defect.
  Json broken = json;
  broken["clientData"].erase("hash");
  EXPECT_FALSE(JsonCodec<ConversationFeedback>::read(broken, "").has_value());
}

}  // namespace
}  // namespace quillfern

namespace quillfern {
namespace {

// Encoding, decoding and encoding again gives the same JSON for every record with a JSON form
// not already round-tripped above.
template <class T>
void expectStableRoundTrip(const T& value) {
  // The comparison is made on parsed JSON, so T needs no equality operator, and types whose
  // equality skips fields are still checked in full. A failed ASSERT leaves only this helper, and
  // the caller goes on to the next record.
  auto first = encodeJson(value);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto decoded = decodeJson<T>(*first);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  auto second = encodeJson(*decoded);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Json::parse(*first), Json::parse(*second));
}

TEST(RecordRoundTrips, EveryRemainingRecord) {
  expectStableRoundTrip(InferenceResponse{"an answer"});
  expectStableRoundTrip(PreviousLLMInteraction{LLMInteractionRoles::assistant, "a"});
  expectStableRoundTrip(LLMFollowupQuestionCheckResponse{true, "rewritten"});
  expectStableRoundTrip(
      LLMFollowupQuestionCheckRequest{client(), {{LLMInteractionRoles::user, "q"}}, "question"});
  // Repeats the request without a version and with an empty history, so that a missing optional
  // and an empty list go through the round trip too.
  ClientData noVersion = client();
  noVersion.versionNumber.reset();
  expectStableRoundTrip(LLMFollowupQuestionCheckRequest{noVersion, {}, "q"});
  expectStableRoundTrip(ChatHistory{"q", "r", false, std::nullopt});
  expectStableRoundTrip(DocumentIdentifier{"id", "account"});
  expectStableRoundTrip(SummaryResult{Uuid::random(), "t", {}});
  expectStableRoundTrip(SearchResultDisplayIcon::custom("gmail_logo"));
}

}  // namespace
}  // namespace quillfern
