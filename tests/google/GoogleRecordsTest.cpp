/*
 * Feeds small literal JSON bodies to decodeGoogleReply and compares the record, or the kind of
 * error, with what each body should give. Token replies come first, then list pages of mails,
 * files, events and calendars. The last two tests build a file record by hand to check how its
 * sharer is chosen, and pass error bodies to classifyGoogleError. The tests share only one literal
 * file entry and can run in any order.
 */
#include <gtest/gtest.h>

#include "connectors/google/GoogleApiRecords.h"

namespace quillfern::google {
namespace {

// A file entry that decodes by itself. It is put first in both accepted and refused lists, so a
// refusal must come from the entry after it.
constexpr const char* kFile =
    R"({"id":"f","name":"n","trashed":false,"mimeType":"text/plain","version":"3",)"
    R"("modifiedTime":"2024-01-01T00:00:00Z","kind":"drive#file"})";

TEST(GoogleRecords, TokenReply) {
  auto full = decodeGoogleReply<GoogleTokenResponse>(
      R"({"access_token":"a","expires_in":3599,"scope":"s","token_type":"Bearer",)"
      R"("refresh_token":"r","etag":"x"})");
  ASSERT_TRUE(full) << full.error().message();
  // The braces follow the member order of the record: scope, access token, refresh token.
  // Reordering those members would break this comparison.
  EXPECT_EQ(*full, (GoogleTokenResponse{"s", "a", "r"}));

  auto refresh = decodeGoogleReply<GoogleTokenResponse>(
      R"({"access_token":"a","scope":"s","token_type":"Bearer"})");
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(refresh->refreshToken);

  struct Row {
    const char* body;
    JsonErrorKind kind;
  };
  // A missing key, an explicit null and a wrong type are told apart. The optional refresh token is
  // still type-checked when present, and valid JSON of the wrong shape, such as an array, is a
  // type mismatch, not a syntax error.
  const std::vector<Row> failing = {
      {R"({"scope":"s","token_type":"Bearer"})", JsonErrorKind::keyNotFound},
      {R"({"access_token":null,"scope":"s","token_type":"Bearer"})", JsonErrorKind::valueNotFound},
      {R"({"access_token":"a","scope":7,"token_type":"Bearer"})", JsonErrorKind::typeMismatch},
      {R"({"access_token":"a","scope":"s","token_type":"Bearer","refresh_token":7})",
       JsonErrorKind::typeMismatch},
      {"<html>500</html>", JsonErrorKind::syntax},
      {R"(["not","an","object"])", JsonErrorKind::typeMismatch},
  };
  for (const auto& row : failing) {
    auto r = decodeGoogleReply<GoogleTokenResponse>(row.body);
    ASSERT_FALSE(r) << row.body;
    EXPECT_EQ(r.error().kind, row.kind) << row.body << ": " << r.error().message();
  }
}

TEST(GoogleRecords, ListPagesDecodeStrictly) {
  auto mails = decodeGoogleReply<GoogleMailsResponse>(R"({"resultSizeEstimate":0})");
  ASSERT_TRUE(mails);
  // A listing without the key leaves the list unset, which differs from an empty list, so it must
  // be tested before it is read.
  EXPECT_FALSE(mails->messages);
  EXPECT_FALSE(mails->nextPageToken);
  auto withMail = decodeGoogleReply<GoogleMailsResponse>(
      R"({"messages":[{"id":"m","threadId":"t"}],"nextPageToken":"p"})");
  ASSERT_TRUE(withMail);
  EXPECT_EQ(withMail->messages->at(0), (GoogleMailResponse{"m", std::string("t")}));

  auto page = decodeGoogleReply<GoogleFilesResponse>(std::string(R"({"files":[)") + kFile + "]}");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->files->at(0).sharer(), "");
  EXPECT_FALSE(page->files->at(0).size);

  // Each entry has one fatal flaw: no id, a textual trashed flag, a size given as a number, a
  // numeric display name.
  const std::vector<std::string> badFiles = {
      R"({"name":"n","trashed":false,"mimeType":"m","modifiedTime":"t"})",
      R"({"id":"f","name":"n","trashed":"no","mimeType":"m","version":"1","modifiedTime":"t"})",
      R"({"id":"f","name":"n","trashed":false,"mimeType":"m","version":"1","modifiedTime":"t","size":12})",
      R"({"id":"f","name":"n","trashed":false,"mimeType":"m","version":"1","modifiedTime":"t","sharingUser":{"displayName":3}})",
  };
  for (const auto& bad : badFiles) {
    // One bad entry refuses the whole page; the good entry before it is not returned alone.
    EXPECT_FALSE(decodeGoogleReply<GoogleFilesResponse>(std::string(R"({"files":[)") + kFile + "," +
                                                        bad + "]}"))
        << bad;
  }

  auto events = decodeGoogleReply<GoogleEventsResponse>(
      R"({"items":[{"id":"e"},{"id":"e2","attendees":[{"email":"a@b","organizer":true}],)"
      R"("start":{"date":"2024-01-02"}}]})");
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_FALSE(events->items->at(0).summary);
  EXPECT_EQ(events->items->at(1).start->date, "2024-01-02");
  EXPECT_FALSE(decodeGoogleReply<GoogleEventsResponse>(R"({"items":[{"summary":"no id"}]})"));
  EXPECT_FALSE(decodeGoogleReply<GoogleCalendarsResponse>(R"({"items":[null]})"));
}

TEST(GoogleRecords, SharerOfAFile) {
  // The sharer is picked in order: "me" if the file is owned, then the display name, then the
  // address, else empty text. An ownedByMe of false changes nothing.
  GoogleFileResponse f;
  EXPECT_EQ(f.sharer(), "");
  f.sharingUser = GoogleFileUser{std::nullopt, "x@example.com"};
  EXPECT_EQ(f.sharer(), "x@example.com");
  f.sharingUser->displayName = "Xan";
  EXPECT_EQ(f.sharer(), "Xan");
  f.ownedByMe = false;
  EXPECT_EQ(f.sharer(), "Xan");
  f.ownedByMe = true;
  EXPECT_EQ(f.sharer(), "me");
}

TEST(GoogleRecords, ErrorEnvelopeClasses) {
  // The HTTP status passed is 200, so the class comes from the code in the body. That code must be
  // a number: 401 gives permission, but "401" in quotes gives read.
  const std::vector<std::pair<std::string, GoogleFailure>> rows = {
      {R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"m"}})",
       GoogleFailure::permission},
      {R"({"error":{"code":503,"status":"UNAVAILABLE"}})", GoogleFailure::network},
      {R"({"error":{"code":500,"status":"INTERNAL"}})", GoogleFailure::network},
      {R"({"error":{"code":504,"status":"x"}})", GoogleFailure::network},
      {R"({"error":{"code":501,"status":"UNIMPLEMENTED"}})", GoogleFailure::read},
      {R"({"error":{"code":404,"status":"NOT_FOUND"}})", GoogleFailure::read},
      {R"({"error":{"code":401}})", GoogleFailure::permission},
      {R"({"error":{"code":"401","status":"x"}})", GoogleFailure::read},
      {R"({"error":"invalid_grant"})", GoogleFailure::read},
      {"<html>bad gateway</html>", GoogleFailure::read},
  };
  for (const auto& [body, failure] : rows)
    EXPECT_EQ(classifyGoogleError(200, body), failure) << body;
}

}  // namespace
}  // namespace quillfern::google
