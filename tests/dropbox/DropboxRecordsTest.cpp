// The Dropbox reply records and the kinds of call errors.
#include <gtest/gtest.h>

#include "connectors/dropbox/DropboxApiRecords.h"
#include "connectors/dropbox/DropboxCallError.h"

namespace quillfern::dropbox {
namespace {

// One page mixes folders, a file and deletions to show which fields each kind may leave out, and a
// list of malformed bodies then shows what makes the decoder refuse the whole reply.
TEST(DropboxRecords, APageDecodesStrictly) {
  const auto page = decodeDropboxReply<DropboxListFolderResponse>(R"({
    "entries": [
      {".tag": "folder", "name": "Docs", "id": "id:f", "path_lower": "/docs"},
      {".tag": "file", "name": "Plan.PDF", "id": "id:1", "path_lower": "/docs/plan.pdf",
       "rev": "015f", "size": 52428800, "client_modified": "2026-11-01T10:00:00Z",
       "server_modified": "2026-11-01T10:00:01Z"},
      {".tag": "deleted", "name": "old.txt"},
      {".tag": "deleted", "name": "gone.txt", "path_lower": "/docs/gone.txt"},
      {".tag": "folder", "name": "Unmounted", "path_lower": null}],
    "cursor": "c1", "has_more": true})");
  ASSERT_TRUE(page) << page.error().message();
  // This must stop the test on failure, because the checks below index entries 0 to 4 and a
  // shorter list would be read past its end.
  ASSERT_EQ(page->entries.size(), 5u);
  // Folders and deleted entries keep what tells them apart: an id where Dropbox gives one, and
  // the path.
  EXPECT_EQ(page->entries[0].tag, DropboxEntry::Tag::folder);
  EXPECT_EQ(page->entries[0].id, "id:f");
  EXPECT_EQ(page->entries[0].pathLower, "/docs");
  EXPECT_EQ(page->entries[2].tag, DropboxEntry::Tag::deleted);
  EXPECT_EQ(page->entries[2].pathLower, std::nullopt);
  EXPECT_EQ(page->entries[3].pathLower, "/docs/gone.txt");
  // A missing id decodes to an empty string, while a missing path decodes to an empty optional, so
  // the two absences are tested differently.
  EXPECT_EQ(page->entries[3].id, "");
  EXPECT_EQ(page->entries[4].id, "");
  // A null path_lower reads the same as an absent one: this entry has the key with null, entry 2
  // has no such key, and both give nullopt.
  EXPECT_EQ(page->entries[4].pathLower, std::nullopt);
  EXPECT_EQ(page->entries[1].tag, DropboxEntry::Tag::file);
  EXPECT_EQ(page->entries[1].pathLower, "/docs/plan.pdf");
  EXPECT_EQ(page->entries[1].size, 52'428'800u);
  EXPECT_EQ(page->entries[1].clientModified, "2026-11-01T10:00:00Z");
  EXPECT_EQ(page->cursor, "c1");
  EXPECT_TRUE(page->hasMore);

  // A field that may be absent must still have the right type when present. Entry 4 above decodes
  // without an id, yet a folder whose id is the number 7 is refused, and likewise a deletion whose
  // path is an array. One bad entry fails its whole page.
  const char* broken[] = {
      R"({"entries": [], "has_more": false})",  // no cursor
      R"({"cursor": "c", "has_more": false})",  // no entries
      R"({"entries": [], "cursor": "c"})",      // no has_more
      R"({"entries": [{".tag": "file", "name": "a.txt"}], "cursor": "c", "has_more": false})",
      R"({"entries": [{".tag": "file", "name": "a.txt", "id": "i", "rev": "r", "size": 1.5,
          "client_modified": "x"}], "cursor": "c", "has_more": false})",
      R"({"entries": [{".tag": "folder", "name": "a", "id": 7}], "cursor": "c", "has_more": false})",
      R"({"entries": [{".tag": "deleted", "name": "a", "path_lower": ["/a"]}], "cursor": "c",
          "has_more": false})",
      "<html>not json</html>",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeDropboxReply<DropboxListFolderResponse>(text));
  }
}

// The kind follows from the status alone; the body only supplies the summary that ends the text.
TEST(DropboxRecords, StatusesHaveTheirKinds) {
  // There is no success kind: even 204 comes out as an http error, so a caller has to sort out
  // good replies before building an error.
  const struct {
    long status;
    const char* body;
    DropboxErrorKind kind;
    const char* text;
  } kCases[] = {
      {401, R"({"error_summary": "expired_access_token/", "error": {}})",
       DropboxErrorKind::authorization, "authorisation error (HTTP 401): expired_access_token/"},
      {403, "{}", DropboxErrorKind::access, "access error (HTTP 403)"},
      {409, R"({"error_summary": "path/not_found/.."})", DropboxErrorKind::route,
       "route error (HTTP 409): path/not_found/.."},
      {429, "", DropboxErrorKind::rateLimit, "rate limit (HTTP 429)"},
      {500, "<html>oops</html>", DropboxErrorKind::internalServer,
       "internal server error (HTTP 500)"},
      {503, "", DropboxErrorKind::internalServer, "internal server error (HTTP 503)"},
      {400, "Error in call", DropboxErrorKind::badInput, "bad input (HTTP 400)"},
      {404, "", DropboxErrorKind::http, "HTTP error (HTTP 404)"},
      {204, "", DropboxErrorKind::http, "HTTP error (HTTP 204)"},
      {302, "", DropboxErrorKind::http, "HTTP error (HTTP 302)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    const auto error = DropboxCallError::fromReply(c.status, c.body);
    EXPECT_EQ(error.kind, c.kind);
    // The text is the kind's phrase and the status, then a colon and the summary if the body has
    // one. For example, 409 with error_summary "path/not_found/.." gives "route error (HTTP 409):
    // path/not_found/..", while "{}", HTML, plain text and an empty body end at the bracket.
    EXPECT_EQ(error.text(), c.text);
  }
}

}  // namespace
}  // namespace quillfern::dropbox
