// Reply bodies in the shapes Google documents for the endpoints the connector reads: nulls,
// fields left out, fields the records do not name, and both shapes of Google's error envelope
// (with "status" and the older one with "errors" only). Every entry a body lists must come out
// as one entry, and every error must be classified as its status says.
#include <gtest/gtest.h>

#include "connectors/google/GoogleApiRecords.h"
#include "tests/fixtures/ReplyBodyTable.h"

namespace quillfern::google {
namespace {

using quillfern::test::entryCount;
using quillfern::test::oneIfDecoded;

// Page is the reply record and List a pointer to its list member. Taking the member as a template
// argument leaves a function of the body alone, so listings of different record types fit the same
// column of the table below. The result is the number of entries, or no value when the body is
// refused.
template <class Page, auto List>
std::optional<std::size_t> googleEntries(std::string_view body) {
  return entryCount(decodeGoogleReply<Page>(body), List);
}
// The counterpart for replies that are a single record and have no list: a body that decodes
// counts as 1, so both sorts of reply can be checked against an expected count.
template <class Record>
std::optional<std::size_t> googleOne(std::string_view body) {
  return oneIfDecoded(decodeGoogleReply<Record>(body));
}

// These names fix the template arguments once for each listing. A new listing needs its page
// record and the matching list member; a member of another record would not compile.
constexpr auto filesIn = googleEntries<GoogleFilesResponse, &GoogleFilesResponse::files>;
constexpr auto mailsIn = googleEntries<GoogleMailsResponse, &GoogleMailsResponse::messages>;
constexpr auto calendarsIn = googleEntries<GoogleCalendarsResponse, &GoogleCalendarsResponse::items>;
constexpr auto eventsIn = googleEntries<GoogleEventsResponse, &GoogleEventsResponse::items>;

TEST(GoogleReplyBodiesTest, EveryListedEntryDecodes) {
  // Each row holds a label, the decoder, the body and the expected count. The count is what
  // catches a silently dropped entry: the Drive body lists four files, one with only an id and a
  // name and one with null fields, and must give 4. An expected std::nullopt means that the
  // decoder has to refuse the body, which is not the same as finding 0 entries.
  quillfern::test::expectReplyBodies({
      {"sign-in token", googleOne<GoogleTokenResponse>,
       R"({"access_token":"ya29.a0AfH6SMBx","expires_in":3920,"token_type":"Bearer",
           "scope":"https://www.googleapis.com/auth/drive.metadata.readonly openid",
           "refresh_token":"1//xEoDL4iW3cxlI7yDbSRFYNG01kVKM2C","id_token":"eyJhbGciOiJSUzI1NiJ9"})",
       1},
      {"refreshed token without scope", googleOne<GoogleTokenResponse>,
       R"({"access_token":"ya29.a0AfH6SMCy","expires_in":3599,"token_type":"Bearer"})", 1},
      {"user info", googleOne<GoogleUserinfoResponse>,
       R"({"id":"110248495921238986420","email":"ann@example.com","verified_email":true,
           "picture":"https://lh3.googleusercontent.com/a/default-user=s96-c"})",
       1},
      {"user info, address only", googleOne<GoogleUserinfoResponse>, R"({"email":"ann@example.com"})", 1},
      {"Drive files of every kind", filesIn,
       R"({"kind":"drive#fileList","incompleteSearch":false,"nextPageToken":"~!!~AI9FV7T",
           "files":[
             {"kind":"drive#file","id":"1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms",
              "name":"Quarterly plan","mimeType":"application/vnd.google-apps.document",
              "modifiedTime":"2024-03-01T10:15:30.123Z","version":"57","ownedByMe":true,
              "webViewLink":"https://docs.google.com/document/d/1Bxi/edit","trashed":false},
             {"id":"0B2fZ7nL8mFbXc3RhcnQ","name":"scan.pdf","mimeType":"application/pdf",
              "size":"52428","modifiedTime":"2024-03-02T08:00:00Z",
              "sharingUser":{"kind":"drive#user","displayName":"Bob","me":false,
                             "emailAddress":"bob@example.com","photoLink":null}},
             {"id":"0B2fZ7nL8mFbXdHlwZWxlc3M","name":"no type given"},
             {"id":"0B2fZ7nL8mFbXbm90aW1l","name":"notes.txt","mimeType":"text/plain",
              "modifiedTime":null,"webViewLink":null,"sharingUser":null}]})",
       4},
      {"Gmail listing", mailsIn,
       R"({"messages":[{"id":"18c2f0e8b8a1d3f4","threadId":"18c2f0e8b8a1d3f4"},
                       {"id":"18c2f0e8b8a1d3f5"}],
           "nextPageToken":"04918215958938592931","resultSizeEstimate":201})",
       2},
      {"Gmail listing that matched nothing", [](std::string_view b) -> std::optional<std::size_t> {
         // This row has its own decoder because the body has no messages key at all. A failed
         // decode still returns no value, while a decoded page whose list is unset counts as 0, so
         // the row passes only if the reply was really accepted.
         auto page = decodeGoogleReply<GoogleMailsResponse>(b);
         if (!page) return std::nullopt;
         // The list is optional, so it is tested before its size is read.
         return page->messages ? page->messages->size() : 0;
       },
       R"({"resultSizeEstimate":0})", 0},
      {"calendar list", calendarsIn,
       R"({"kind":"calendar#calendarList","etag":"\"p33k9fs0mjbnf40o\"",
           "nextSyncToken":"CPjBqNeg3oQDEhBhbm5AZXhhbXBsZS5jb20=","items":[
             {"kind":"calendar#calendarListEntry","id":"ann@example.com","summary":"Ann",
              "timeZone":"Europe/Berlin","colorId":"14","accessRole":"owner","primary":true,
              "defaultReminders":[{"method":"popup","minutes":10}],
              "conferenceProperties":{"allowedConferenceSolutionTypes":["hangoutsMeet"]}},
             {"id":"en.german#holiday@group.v.calendar.google.com","summary":"Holidays",
              "accessRole":"reader","defaultReminders":[]}]})",
       2},
      {"events, an all-day one and a cancelled one", eventsIn,
       R"({"kind":"calendar#events","summary":"Ann","updated":"2024-03-01T10:00:00.000Z",
           "timeZone":"Europe/Berlin","accessRole":"owner","nextSyncToken":"CKjDh9-g3oQDEKjDh9",
           "items":[
             {"kind":"calendar#event","id":"7cbh8rpc10lrc0ckih9tafss99","status":"confirmed",
              "htmlLink":"https://www.google.com/calendar/event?eid=N2NiaDhycGM",
              "created":"2024-02-20T09:00:00.000Z","updated":"2024-02-21T09:00:00.000Z",
              "summary":"Planning","location":"Room 4","creator":{"email":"ann@example.com","self":true},
              "organizer":{"email":"ann@example.com","self":true},
              "start":{"dateTime":"2024-03-04T10:00:00+01:00","timeZone":"Europe/Berlin"},
              "end":{"dateTime":"2024-03-04T11:00:00+01:00","timeZone":"Europe/Berlin"},
              "attendees":[{"email":"bob@example.com","responseStatus":"accepted"},
                           {"email":"ann@example.com","organizer":true,"self":true,
                            "responseStatus":"accepted"}],
              "reminders":{"useDefault":true},"eventType":"default"},
             {"id":"20240401_60o30dr5coo30c1g60o30dr4ck","summary":"Easter Monday",
              "start":{"date":"2024-04-01"},"end":{"date":"2024-04-02"},"transparency":"transparent"},
             {"id":"4rkn5h0bqj0f0o2b5i1gq8v3pu","status":"cancelled"}]})",
       3},
      // Where the records stay strict: a missing identifier, a value of the wrong JSON kind.
      {"a file without its id", filesIn, R"({"files":[{"name":"x"}]})", std::nullopt},
      {"a size as a number", filesIn, R"({"files":[{"id":"1","size":12}]})", std::nullopt},
      {"an event whose start is text", eventsIn, R"({"items":[{"id":"e","start":"2024-04-01"}]})",
       std::nullopt},
      {"a token without the access token", googleOne<GoogleTokenResponse>,
       R"({"expires_in":3599,"token_type":"Bearer"})", std::nullopt},
  });
}

// The HTTP status is the first thing to decide the class, and the body is consulted where the
// status leaves the question open. So a 500 whose body says 401 is still network, and a 401 with
// an empty body is still permission.
TEST(GoogleReplyBodiesTest, ErrorsAreClassifiedByTheirStatus) {
  // The newer envelope, with "status".
  const auto current = [](int code, const char* status, const char* reason) {
    // The arguments are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes. The code is written as a bare number, since a quoted one is not accepted as a
    // code.
    return std::string(R"({"error":{"code":)") + std::to_string(code) +
           R"(,"message":"Request failed.","errors":[{"message":"Request failed.","domain":"global","reason":")" +
           reason + R"("}],"status":")" + status + R"("}})";
  };
  // The older one, which the client libraries' own tests still use: no "status".
  const auto older = [](int code, const char* reason) {
    // The reason inside the errors list is the only textual hint in this shape, so a classifier
    // that relied on the "status" text alone would miss the rate-limit row built from it.
    return std::string(R"({"error":{"code":)") + std::to_string(code) +
           R"(,"message":"Backend Error","errors":[{"domain":"global","reason":")" + reason +
           R"(","message":"Backend Error"}]}})";
  };
  // Status and body are separate fields so that a row can make them disagree, as the last rows do.
  const struct {
    // With 200 the code in the body decides: 503 there gives network and 401 gives permission. A
    // status of 0 stands for no HTTP status, and with a body that is not JSON the result is read.
    long status;
    // The body matters for 403, which is not one class: insufficientPermissions gives read, while
    // userRateLimitExceeded gives network. An HTML body has no code to offer, so the 502 row rests
    // on its status alone.
    std::string body;
    // Server errors are not all alike: 500, 502 and 503 are network, as is 429, but 501 is read.
    // Only 401 gives permission here; a 403 for missing permissions does not, despite its wording.
    GoogleFailure failure;
  } kErrors[] = {
      {401, current(401, "UNAUTHENTICATED", "authError"), GoogleFailure::permission},
      {401, older(401, "authError"), GoogleFailure::permission},
      {401, "", GoogleFailure::permission},
      {400, older(400, "invalidParameter"), GoogleFailure::read},
      {403, current(403, "PERMISSION_DENIED", "insufficientPermissions"), GoogleFailure::read},
      {403, older(403, "userRateLimitExceeded"), GoogleFailure::network},
      {404, current(404, "NOT_FOUND", "notFound"), GoogleFailure::read},
      {429, current(429, "RESOURCE_EXHAUSTED", "rateLimitExceeded"), GoogleFailure::network},
      {500, older(500, "backendError"), GoogleFailure::network},
      {502, "<html><title>502 Server Error</title></html>", GoogleFailure::network},
      {503, older(503, "backendError"), GoogleFailure::network},
      {503, current(503, "UNAVAILABLE", "backendError"), GoogleFailure::network},
      {501, current(501, "UNIMPLEMENTED", "notImplemented"), GoogleFailure::read},
      // The body names a code only where the status claims success, or there is none.
      {500, older(401, "authError"), GoogleFailure::network},
      {200, older(503, "backendError"), GoogleFailure::network},
      {200, older(401, "authError"), GoogleFailure::permission},
      {200, R"({"error":{"code":"503"}})", GoogleFailure::read},
      {0, "<html>gateway</html>", GoogleFailure::read},
  };
  // The rows are independent, and a mismatch does not stop the loop, so one run reports every row
  // that fails.
  for (const auto& e : kErrors) {
    // Several rows share a status, such as the three for 401, so the trace adds the body to show
    // which one failed.
    SCOPED_TRACE(std::to_string(e.status) + " " + e.body);
    EXPECT_EQ(classifyGoogleError(e.status, e.body), e.failure);
  }
}

}  // namespace
}  // namespace quillfern::google
