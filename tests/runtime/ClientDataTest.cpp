/*
 * Checks the records exchanged with the API as JSON text. Writing keeps a fixed member order,
 * leaves an absent version out and replaces bytes that are not UTF-8. Reading returns a record or
 * an error text: it ignores unknown keys but refuses the whole record when a required key is
 * missing or has the wrong type. Both directions are tested against literal text, so a change of
 * key names or order shows up here.
 */
#include <gtest/gtest.h>

#include "runtime/APIErrorResponse.h"
#include "runtime/BasicAPIMessage.h"
#include "runtime/ClientData.h"
#include "runtime/LoginRequestData.h"
#include "runtime/UserVerification.h"
#include "runtime/UserVerificationResponse.h"

namespace quillfern {
namespace {

// The values fill the members by position, and all but the timestamp are text, so two swapped ones
// would still compile.
ClientData sample() {
  return ClientData{"ID-1", "1.2", "42", "0123456789abcdef", 1700000000, "key", "a@b.example"};
}

TEST(ClientData, WritesMembersInOrderAndLeavesAbsentVersionOut) {
  // The text is compared byte for byte. Its order is not alphabetical, so writing through a plain
  // nlohmann::json object, which sorts its keys, would fail here.
  EXPECT_EQ(sample().toJsonText(),
            R"({"clientID":"ID-1","versionNumber":"1.2","buildNumber":"42",)"
            R"("hash":"0123456789abcdef","timestamp":1700000000,"sessionKey":"key",)"
            R"("email":"a@b.example"})");
  auto noVersion = sample();
  noVersion.versionNumber.reset();
  const auto json = noVersion.toJson();
  // Seven members less the version: the key is gone, not written as null.
  EXPECT_EQ(json.size(), 6u);
  EXPECT_FALSE(json.contains("versionNumber"));
  EXPECT_EQ(BasicAPIMessage{sample()}.toJsonText(),
            R"({"clientData":)" + sample().toJsonText() + "}");
}

TEST(ClientData, ReadsBackAndTreatsNullVersionAsAbsent) {
  // Comparing the result with a plain record holds only if reading succeeded and the values match.
  EXPECT_EQ(ClientData::fromJsonText(sample().toJsonText()), sample());
  // The keys come in another order, sessionKey is empty and "extra" is unknown; none of this may
  // make reading fail.
  auto read = ClientData::fromJsonText(
      R"({"email":"e","sessionKey":"","timestamp":5,"hash":"h","buildNumber":"b",)"
      R"("versionNumber":null,"clientID":"c","extra":[1,2]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->versionNumber.has_value());
  auto message = BasicAPIMessage::fromJsonText(BasicAPIMessage{sample()}.toJsonText());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->clientData, sample());
}

TEST(ClientData, Equality) {
  auto other = sample();
  other.timestamp += 1;
  EXPECT_NE(other, sample());
  other = sample();
  other.hash = "fedcba9876543210";
  EXPECT_NE(other, sample());
  auto a = sample(), b = sample();
  a.versionNumber.reset();
  b.versionNumber.reset();
  EXPECT_EQ(a, b);
  // An absent version and an empty one are different values.
  b.versionNumber = "";
  EXPECT_NE(a, b);
  // "é" precomposed and as e + combining acute are the same text.
  a = sample();
  b = sample();
  // The two spellings differ in bytes, C3 A9 against 65 CC 81, so a plain string comparison would
  // call them unequal. The @ also ends the hex escape, which would otherwise take in any hex
  // digits after it.
  a.email = "caf\xC3\xA9@x.example";
  b.email = "cafe\xCC\x81@x.example";
  EXPECT_EQ(a, b);
}

TEST(RequestRecords, StrictReadingFailsWhole) {
  const struct {
    const char* name;
    std::function<bool()> reads;
    bool expected;
  } kCases[] = {
      {"verification reply without sessionKey",
       [] { return UserVerificationResponse::fromJsonText(R"({"status":true})").has_value(); },
       false},
      {"refusal with empty key",
       [] {
         // A required key has to be present, but its text may be empty.
         auto r = UserVerificationResponse::fromJsonText(R"({"status":false,"sessionKey":""})");
         return r && !r->status && r->sessionKey.empty();
       },
       true},
      {"status as string",
       [] {
         return UserVerificationResponse::fromJsonText(R"({"status":"true","sessionKey":""})")
             .has_value();
       },
       false},
      {"error body empty object", [] { return APIErrorResponse::fromJsonText("{}").has_value(); },
       false},
      {"error body with extras",
       [] {
         auto r = APIErrorResponse::fromJsonText(R"({"message":"no","code":7})");
         return r && r->message == "no";
       },
       true},
      {"error body not json", [] { return APIErrorResponse::fromJsonText("<html>").has_value(); },
       false},
      {"login timestamp with fraction",
       [] {
         // A fraction is refused, not cut down to 1.
         return LoginRequestData::fromJsonText(
                    R"({"clientID":"c","email":"e","hash":"h","timestamp":1.5,"buildNumber":"b"})")
             .has_value();
       },
       false},
      {"login timestamp as digits string",
       [] {
         return LoginRequestData::fromJsonText(
                    R"({"clientID":"c","email":"e","hash":"h","timestamp":"15","buildNumber":"b"})")
             .has_value();
       },
       false},
      {"timestamp beyond int64",
       [] {
         // This is 2^63, one more than the largest int64; it must be refused and not wrap to a
         // negative time.
         return LoginRequestData::fromJsonText(
                    R"({"clientID":"c","email":"e","hash":"h","timestamp":9223372036854775808,)"
                    R"("buildNumber":"b"})")
             .has_value();
       },
       false},
      {"login with null email",
       [] {
         // Null stands for absent only where a member is optional, as with versionNumber; email is
         // required.
         return LoginRequestData::fromJsonText(
                    R"({"clientID":"c","email":null,"hash":"h","timestamp":1,"buildNumber":"b"})")
             .has_value();
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reads(), c.expected);
  }
}

// Bytes that are not UTF-8 (from an e-mail argument or a keyring item) are written as U+FFFD:
// writing a body never fails and never throws.
TEST(RequestRecords, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  const std::string bad = "ann\xFF@ex\xC3.example";  // a stray byte and a cut-off sequence
  auto client = sample();
  client.email = bad;
  client.sessionKey = "\xFE\xFE";
  const struct {
    const char* name;
    std::function<std::string()> write;
  } kCases[] = {
      {"client block", [&] { return client.toJsonText(); }},
      {"sign-out body", [&] { return BasicAPIMessage{client}.toJsonText(); }},
      {"login body",
       [&] { return LoginRequestData{"c", bad, "h", 7, std::nullopt, "b"}.toJsonText(); }},
      {"verification body",
       [&] { return UserVerification{"c", "h", 7, "1.0", "b", bad, "\xFF"}.toJsonText(); }},
      {"verification reply",
       [&] {
         return UserVerificationResponse{true, bad}.toJsonText();
       }},
      {"error body", [&] { return APIErrorResponse{bad}.toJsonText(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // By default the dump function of nlohmann::json throws on invalid UTF-8, so each writer has
    // to ask for replacement.
    ASSERT_NO_THROW(text = c.write());
    EXPECT_TRUE(nlohmann::json::accept(text)) << "well-formed JSON, valid UTF-8";
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(text.find('\xFF'), std::string::npos);
  }
}

TEST(RequestRecords, ReadingErrorsNameTheKey) {
  auto missing = UserVerificationResponse::fromJsonText(R"({"status":true})");
  ASSERT_FALSE(missing);
  // The error has to name the missing key, so that a refused reply can be traced to its cause.
  EXPECT_NE(missing.error().find("sessionKey"), std::string::npos);
}

TEST(RequestRecords, SignInBodiesRoundTrip) {
  const LoginRequestData login{"c", "e@x", "h", 7, std::nullopt, "b"};
  EXPECT_EQ(login.toJsonText(),
            R"({"clientID":"c","email":"e@x","hash":"h","timestamp":7,"buildNumber":"b"})");
  const UserVerification verify{"c", "h", 7, "1.0", "b", "e@x", "01234"};
  // The pin is written as text because a number would lose the leading zero of "01234".
  EXPECT_EQ(verify.toJsonText(),
            R"({"clientID":"c","hash":"h","timestamp":7,"versionNumber":"1.0",)"
            R"("buildNumber":"b","email":"e@x","pin":"01234"})");
  auto back = UserVerification::fromJsonText(verify.toJsonText());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pin, "01234");
  EXPECT_EQ(back->versionNumber, "1.0");
}

}  // namespace
}  // namespace quillfern
