// Reply bodies in the shapes Dropbox documents for the calls the connector makes: the token
// and account replies with the fields the records do not name, a folder listing with entries
// of every kind (one of a kind the connector does not know), and Dropbox's error bodies. Every
// entry a body lists must come out as one entry, and every error must be classified by its
// status.
#include <gtest/gtest.h>

#include "connectors/dropbox/DropboxApiRecords.h"
#include "connectors/dropbox/DropboxCallError.h"

namespace quillfern::dropbox {
namespace {

// Full-size replies go through the same decoder as the crawl's records, so fields the records do
// not name must be ignored rather than refused. The token and account replies come first, then a
// listing whose entries are counted and checked by kind, and last two listings that must still
// fail.
TEST(DropboxReplyBodiesTest, EveryListedEntryDecodes) {
  const auto token = decodeDropboxReply<DropboxTokenResponse>(
      R"({"access_token":"sl.u.AbX9y6Fe3AuH5o66-gmJpR032jwAwQPIVVzWXZNkdzcYT02akC2de219dZi6gxYPV",
          "expires_in":14400,"token_type":"bearer","scope":"files.content.read files.metadata.read",
          "refresh_token":"nBiM85CZALsAAAAAAAAAAQXHBoNpNutK4ngsXHsqW4iGz9tisb3JyjGqikMJIYbd",
          "account_id":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc","uid":"12345"})");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->accountId, "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc");
  // A reply to a refresh carries neither refresh_token nor account_id, so the record has to accept
  // their absence.
  const auto refreshed = decodeDropboxReply<DropboxTokenResponse>(
      R"({"access_token":"sl.u.AbX9y6Fe3AuH5o66","expires_in":14400,"token_type":"bearer"})");
  ASSERT_TRUE(refreshed);
  // In OAuth a refresh reply without a new refresh token leaves the earlier one in force, so this
  // has to stay distinguishable from a token that was received.
  EXPECT_FALSE(refreshed->refreshToken);

  // The raw string needs the delimiter j because the display name ends in a closing bracket
  // followed by a quote, which would end a plain raw string in the middle of the body.
  const auto account = decodeDropboxReply<DropboxAccountResponse>(
      R"j({"account_id":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc","name":{"given_name":"Franz",
          "surname":"Ferdinand","familiar_name":"Franz","display_name":"Franz Ferdinand (Personal)",
          "abbreviated_name":"FF"},"email":"franz@dropbox.com","email_verified":true,
          "disabled":false,"locale":"en","referral_link":"https://db.tt/ZITNuhtI","is_paired":true,
          "account_type":{".tag":"basic"},"root_info":{".tag":"user","root_namespace_id":"3235641",
          "home_namespace_id":"3235641"},"country":"US","team":null})j");
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->email, "franz@dropbox.com");

  const auto page = decodeDropboxReply<DropboxListFolderResponse>(R"({
    "cursor":"ZtkX9_EHj3x7PMkVuFIhwKYXEpwpLwyxp9vMKomUhllil9q7eWiAu","has_more":false,
    "entries":[
      {".tag":"file","client_modified":"2015-05-12T15:50:38Z",
       "content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "has_explicit_shared_members":false,"id":"id:a4ayc_80_OEAAAAAAAAAXw","is_downloadable":true,
       "name":"Prime_Numbers.txt","path_display":"/Homework/math/Prime_Numbers.txt",
       "path_lower":"/homework/math/prime_numbers.txt","rev":"a1c10ce0dd78",
       "server_modified":"2015-05-12T15:50:38Z",
       "sharing_info":{"modified_by":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc",
                       "parent_shared_folder_id":"84528192421","read_only":true},
       "size":7212,"property_groups":[],"file_lock_info":{"is_lockholder":true}},
      {".tag":"folder","id":"id:a4ayc_80_OEAAAAAAAAAXz","name":"math",
       "path_display":"/Homework/math","path_lower":"/homework/math",
       "sharing_info":{"no_access":false,"parent_shared_folder_id":"84528192421",
                       "read_only":false,"traverse_only":false}},
      {".tag":"deleted","name":"old.txt","path_lower":"/homework/old.txt"},
      {".tag":"paper_doc","name":"Roadmap.paper","path_lower":"/homework/roadmap.paper"},
      {".tag":"shortcut","target":{"id":"id:a4ayc_80_OEAAAAAAAAAYa"}}]})");
  ASSERT_TRUE(page) << page.error().message();
  // The count is what proves that no entry was dropped: the paper_doc and the shortcut are kept in
  // their places as entries of kind other. It also guards the indexing below.
  ASSERT_EQ(page->entries.size(), 5u);
  EXPECT_EQ(page->entries[0].tag, DropboxEntry::Tag::file);
  EXPECT_EQ(page->entries[0].size, 7212u);
  EXPECT_EQ(page->entries[1].tag, DropboxEntry::Tag::folder);
  EXPECT_EQ(page->entries[2].tag, DropboxEntry::Tag::deleted);
  // An unknown tag must not fail the decode, since one unfamiliar entry would then cost the whole
  // page, including the file and folder beside it.
  EXPECT_EQ(page->entries[3].tag, DropboxEntry::Tag::other) << "passed over, its siblings kept";
  EXPECT_EQ(page->entries[4].tag, DropboxEntry::Tag::other) << "even without a name";

  // Where the record stays strict: a file without what the crawl compares and fetches by.
  EXPECT_FALSE(decodeDropboxReply<DropboxListFolderResponse>(
      R"({"cursor":"c","has_more":false,"entries":[{".tag":"file","name":"a.txt","id":"id:1",
          "client_modified":"2015-05-12T15:50:38Z","size":1}]})"));
  // Tolerance covers unknown tag strings only. Here the tag is the number 7, which is malformed
  // rather than unfamiliar, so the page is refused.
  EXPECT_FALSE(decodeDropboxReply<DropboxListFolderResponse>(
      R"({"cursor":"c","has_more":false,"entries":[{".tag":7,"name":"a"}]})"));
}

// Each row fixes three results for one status and body: the kind, whether the error is transient,
// and the summary. The rows marked transient are 429, 500 and 503; the 400, 401, 403 and 409 rows
// are not.
TEST(DropboxReplyBodiesTest, ErrorsAreClassifiedByTheirStatus) {
  // The two 409 rows share a kind and differ only in their summary, so code that must tell a reset
  // cursor from a missing path has to read the summary. The summary is compared exactly, with its
  // trailing slash and dots.
  const struct {
    long status;
    const char* body;
    DropboxErrorKind kind;
    bool transient;
    const char* summary;
  } kErrors[] = {
      {401,
       R"({"error_summary":"expired_access_token/..","error":{".tag":"expired_access_token"}})",
       DropboxErrorKind::authorization, false, "expired_access_token/.."},
      {401,
       R"({"error_summary":"invalid_access_token/...","error":{".tag":"invalid_access_token"}})",
       DropboxErrorKind::authorization, false, "invalid_access_token/..."},
      {403, R"({"error_summary":"no_permission/..","error":{".tag":"no_permission"}})",
       DropboxErrorKind::access, false, "no_permission/.."},
      {409,
       R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})",
       DropboxErrorKind::route, false, "path/not_found/.."},
      {409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})", DropboxErrorKind::route,
       false, "reset/.."},
      {429,
       R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":300}})",
       DropboxErrorKind::rateLimit, true, "too_many_requests/.."},
      // The token endpoint's own envelope: a refused grant comes as 400.
      {400, R"({"error":"invalid_grant","error_description":"refresh token is malformed"})",
       DropboxErrorKind::badInput, false, ""},
      {400,
       "Error in call to API function \"files/list_folder\": request body: could not decode input "
       "as JSON",
       DropboxErrorKind::badInput, false, ""},
      {500, "<html><body>Internal Server Error</body></html>", DropboxErrorKind::internalServer,
       true, ""},
      {503, "", DropboxErrorKind::internalServer, true, ""},
  };
  for (const auto& e : kErrors) {
    SCOPED_TRACE(e.status);
    // Bodies that are not JSON, such as the HTML page, the plain-text 400 and the empty 503, must
    // still produce an error object with the right kind.
    const auto error = DropboxCallError::fromReply(e.status, e.body);
    EXPECT_EQ(error.kind, e.kind);
    // Being transient goes with the kind in these rows: the rate limit and the internal server
    // errors have it, whatever their body says.
    EXPECT_EQ(error.isTransient(), e.transient);
    // Only error_summary fills this field. The invalid_grant body has error and error_description
    // instead, so its summary is empty although the body does explain the refusal.
    EXPECT_EQ(error.summary, e.summary);
  }
}

}  // namespace
}  // namespace quillfern::dropbox
