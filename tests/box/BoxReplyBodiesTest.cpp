// Reply bodies in the shapes Box documents for the calls the connector makes: a token whose
// "restricted_to" holds objects, folder entries of every kind with and without the fields the
// crawl asks for, and Box's error objects. Every entry a body lists must come out as one entry,
// and every error must be classified as its status says.
#include <gtest/gtest.h>

#include "connectors/box/BoxApiRecords.h"
#include "tests/fixtures/ReplyBodyTable.h"

namespace quillfern::box {
namespace {

std::optional<std::size_t> boxEntries(std::string_view body) {
  return quillfern::test::entryCount(decodeBoxReply<BoxItemResponses>(body),
                                     &BoxItemResponses::entries);
}
template <class Record>
std::optional<std::size_t> boxOne(std::string_view body) {
  return quillfern::test::oneIfDecoded(decodeBoxReply<Record>(body));
}

TEST(BoxReplyBodiesTest, EveryListedEntryDecodes) {
  quillfern::test::expectReplyBodies({
      {"token with restrictions", boxOne<BoxTokenResponse>,
       R"({"access_token":"c3FIOG9vSGV4VHz8QiQ0M1hUd2xfWWhVQW1Ta3N4d0U","expires_in":3600,
           "issued_token_type":"urn:ietf:params:oauth:token-type:access_token",
           "refresh_token":"c3FIOG9vSGV4VHz8QiQ0M1hUd2xfWWhVQW1Ta3N4d0V",
           "restricted_to":[{"scope":"item_download","object":{"id":12345,"etag":1,
             "type":"file","sequence_id":3,"name":"Contract.pdf"}}],"token_type":"bearer"})",
       1},
      {"current user", boxOne<BoxUserinfoResponse>,
       R"({"id":"11446498","type":"user","name":"Aaron Levie","login":"ceo@example.com",
           "created_at":"2012-12-12T10:53:43-08:00","language":"en","timezone":"Africa/Bujumbura",
           "space_amount":11345156112,"space_used":1237009912,"status":"active",
           "avatar_url":"https://www.box.com/api/avatar/large/181216415","notification_email":null})",
       1},
      {"folder entries of every kind", boxEntries,
       R"({"total_count":5000,"limit":1000,"offset":2000,
           "order":[{"by":"type","direction":"ASC"}],"entries":[
           {"id":"12345","etag":"1","type":"file","sequence_id":"3","name":"Contract.pdf",
            "sha1":"85136C79CBF9FE36BB9D05D0639C70C265C18D37","size":629644,
            "item_status":"active","modified_at":"2012-12-12T10:53:43-08:00",
            "file_version":{"id":"12345","type":"file_version",
                            "sha1":"134b65991ed521fcfe4724b7d814ab8ded5185dc"},
            "shared_link":null},
           {"id":"12346","type":"folder","sequence_id":"3","etag":"1","name":"Contracts"},
           {"id":"11446498","type":"web_link","name":"Example site",
            "url":"https://www.example.com","item_status":"active"},
           {"id":"12347","type":"file","name":"notes.txt","file_version":null,
            "modified_at":null,"size":null},
           {"id":"12348","type":"file","name":"old.docx","item_status":"trashed",
            "shared_link":{"url":"https://www.box.com/s/vspke7y05sb214wjokpk"}}]})",
       5},
      {"a page of a folder listed by marker", boxEntries,
       R"({"entries":[{"id":"1","type":"file","name":"a.txt"}],"limit":1000,"next_marker":"JV9IRGZmieiBasejOG9yDCRNgd2ymoZIbjsxbJMjIs3kioVii"})",
       1},
      // Where the records stay strict.
      {"an entry without its id", boxEntries, R"({"entries":[{"type":"file","name":"a.txt"}]})",
       std::nullopt},
      {"a size as text", boxEntries, R"({"entries":[{"id":"1","type":"file","size":"629644"}]})",
       std::nullopt},
      {"an access token as a number", boxOne<BoxTokenResponse>, R"({"access_token":12})",
       std::nullopt},
  });
}

TEST(BoxReplyBodiesTest, ErrorsAreClassifiedByTheirStatus) {
  const auto boxError = [](int status, const char* code) {
    return std::string(R"({"type":"error","status":)") + std::to_string(status) +
           R"(,"code":")" + code +
           R"(","help_url":"https://developer.box.com/guides/api-calls/permissions-and-errors/common-errors/",)"
           R"("message":"Request failed","request_id":"abcdef123456","context_info":{"errors":[]}})";
  };
  const struct {
    long status;
    std::string body;
    std::int64_t code;
  } kErrors[] = {
      {401, boxError(401, "unauthorized"), 401},
      {401, "", 401},
      {403, boxError(403, "access_denied_insufficient_permissions"), 403},
      {404, boxError(404, "not_found"), 404},
      {400, R"({"error":"invalid_grant","error_description":"Auth code doesn't exist or is invalid"})",
       400},
      {429, boxError(429, "rate_limit_exceeded"), 429},
      {500, boxError(500, "internal_server_error"), 500},
      {503, "<html><body>Service Unavailable</body></html>", 503},
      // The status tells the case; the body only where the status claims success, and then
      // only as the envelope: Box's error object under a 200 is no failure it names.
      {500, boxError(401, "unauthorized"), 500},
      {200, boxError(503, "unavailable"), 0},
      {200, R"({"error":{"code":401,"status":"x"}})", 401},
      {0, "<html>gateway</html>", 0},
  };
  for (const auto& e : kErrors) {
    SCOPED_TRACE(std::to_string(e.status) + " " + e.body);
    EXPECT_EQ(boxErrorCode(e.status, e.body), e.code);
  }
}

}  // namespace
}  // namespace quillfern::box
