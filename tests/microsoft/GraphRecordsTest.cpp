// Strict decoding of the Graph replies of both Microsoft providers: what decodes, what fails
// the whole reply, and which keys are read under which names.
#include <gtest/gtest.h>

#include "connectors/microsoft/MicrosoftGraphRecords.h"
#include "connectors/microsoft/TeamsGraphRecords.h"

namespace quillfern::microsoft {
namespace {

// Reduces a decode to success or failure and drops the error. Each instance has the same
// signature, so one table can mix record types through `Decoder`.
template <class T>
bool decodes(std::string_view body) {
  return decodeGraphReply<T>(body).has_value();
}

using Decoder = bool (*)(std::string_view);

// Holds bare pointers and owns nothing, so a body built at run time must outlive the call to
// `run`.
struct Case {
  const char* name;
  Decoder decode;
  const char* body;
  bool ok;
};

// The trace puts the case name into a failure, and EXPECT_EQ lets the remaining cases run after
// one fails.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.body), c.ok) << c.body;
  }
}

// A message without sender, headers or web link, which shows that those may be missing. The two
// literals join into one JSON object.
constexpr const char* kMessage =
    R"({"id":"m1","subject":"Budget","body":{"contentType":"html","content":"<p>x</p>"},)"
    R"("createdDateTime":"2024-01-15T10:23:45Z","hasAttachments":false})";

// A field that may be missing must still have the right type when it is present, and one bad entry
// fails the whole page.
TEST(GraphRecordsTest, MailRecordsDecodeWholeOrNotAtAll) {
  // Attachment content shows the difference: leaving it out decodes, while the number 3 in its
  // place does not. A header entry is stricter, since a name without a value fails the message
  // around it. The last two bodies check the outermost level, where an array or an HTML page must
  // be refused rather than read as an empty listing.
  run({
      {"page without value or next link", decodes<MicrosoftMailResponses>, "{}", true},
      {"page entry without id", decodes<MicrosoftMailResponses>, R"({"value":[{"x":1}]})", false},
      {"page value not a list", decodes<MicrosoftMailResponses>, R"({"value":{}})", false},
      {"message", decodes<MicrosoftMailResponse>, kMessage, true},
      {"message with a null subject", decodes<MicrosoftMailResponse>,
       R"({"id":"m1","subject":null,"body":{"contentType":"t","content":""},)"
       R"("createdDateTime":"t","hasAttachments":false})",
       true},
      {"message with a null sender", decodes<MicrosoftMailResponse>,
       R"({"id":"m1","subject":"s","from":null,"body":{"contentType":"t","content":""},)"
       R"("createdDateTime":"t","hasAttachments":false})",
       true},
      {"sender without a name", decodes<MicrosoftMailResponse>,
       R"({"id":"m1","subject":"s","from":{"emailAddress":{"address":"a@b"}},)"
       R"("body":{"contentType":"t","content":""},"createdDateTime":"t","hasAttachments":false})",
       true},
      {"hasAttachments as text", decodes<MicrosoftMailResponse>,
       R"({"id":"m1","subject":"s","body":{"contentType":"t","content":""},)"
       R"("createdDateTime":"t","hasAttachments":"no"})",
       false},
      {"header without a value", decodes<MicrosoftMailResponse>,
       R"({"id":"m1","subject":"s","body":{"contentType":"t","content":""},"createdDateTime":"t",)"
       R"("hasAttachments":false,"internetMessageHeaders":[{"name":"List-Unsubscribe"}]})",
       false},
      {"attachments", decodes<MicrosoftAttachmentResponses>,
       R"({"value":[{"name":"a.pdf","size":3,"contentBytes":"YWJj"}]})", true},
      {"attachment without content", decodes<MicrosoftAttachmentResponses>,
       R"({"value":[{"name":"a.pdf","size":3}]})", true},
      {"attachment without size", decodes<MicrosoftAttachmentResponses>,
       R"({"value":[{"name":"a.pdf","contentBytes":""}]})", true},
      {"attachment content as a number", decodes<MicrosoftAttachmentResponses>,
       R"({"value":[{"name":"a.pdf","contentBytes":3}]})", false},
      {"not an object", decodes<MicrosoftMailResponses>, "[]", false},
      {"not JSON", decodes<MicrosoftMailResponses>, "<html>503</html>", false},
  });
}

// The objects nested in a drive item may be empty, but a size of the wrong type rejects the page.
TEST(GraphRecordsTest, FileRecordsDecodeWholeOrNotAtAll) {
  // A bare run of members without braces, so that `page` can append more to the same item.
  constexpr const char* kItem = R"("id":"i1","size":10,"name":"a.docx","lastModifiedDateTime":"t")";
  // `more` has to be empty or begin with a comma: `,"file":{}` lands after the modification time
  // and inside the item's braces.
  auto page = [&](std::string more) {
    return R"({"value":[{)" + std::string(kItem) + more + "}]}";
  };
  // The cases below keep pointers into these strings, so they have to stay alive and unchanged
  // until `run` returns.
  const std::string plain = page("");
  const std::string noUser = page(R"(,"createdBy":{})");
  const std::string noName = page(R"(,"createdBy":{"user":{}})");
  const std::string fileNoType = page(R"(,"file":{})");
  const std::string folderNoCount = page(R"(,"folder":{})");
  const std::string folder = page(R"(,"folder":{"childCount":2})");
  // The creator is tried with each level cut off in turn: first no user, then a user without a
  // name. For the size, a missing value passes, but the text "10" is not converted to a number.
  run({
      {"drives with a next link", decodes<MicrosoftDriveResponses>,
       R"({"value":[{"id":"d","driveType":"personal"}],"@odata.nextLink":"http://x"})", true},
      {"drive without a type", decodes<MicrosoftDriveResponses>, R"({"value":[{"id":"d"}]})",
       true},
      {"item", decodes<MicrosoftItemResponses>, plain.c_str(), true},
      {"creator without user", decodes<MicrosoftItemResponses>, noUser.c_str(), true},
      {"user without name", decodes<MicrosoftItemResponses>, noName.c_str(), true},
      {"file without MIME type", decodes<MicrosoftItemResponses>, fileNoType.c_str(), true},
      {"folder without count", decodes<MicrosoftItemResponses>, folderNoCount.c_str(), true},
      {"folder", decodes<MicrosoftItemResponses>, folder.c_str(), true},
      {"item without size", decodes<MicrosoftItemResponses>,
       R"({"value":[{"id":"i1","name":"a","lastModifiedDateTime":"t"}]})", true},
      {"size as text", decodes<MicrosoftItemResponses>,
       R"({"value":[{"id":"i1","size":"10","name":"a","lastModifiedDateTime":"t"}]})", false},
  });
}

// Events are lenient about what is left out, but a start that is present must be complete. The
// error record is strict about its envelope.
TEST(GraphRecordsTest, CalendarAndErrorRecordsDecodeWholeOrNotAtAll) {
  // An event with nothing but an id decodes, yet a start with a time and no zone fails the page.
  // The error record needs an "error" object holding an integer code and a status, so Graph's own
  // body, with a text code and no status, does not decode as one. A caller cannot rely on this
  // record to read that body.
  run({
      {"calendars with a next link", decodes<MicrosoftCalendarResponses>,
       R"({"value":[{"id":"c","name":"Calendar"}],"@odata.nextLink":"http://x"})", true},
      {"calendar without name", decodes<MicrosoftCalendarResponses>, R"({"value":[{"id":"c"}]})",
       true},
      {"event without start or end", decodes<MicrosoftEventResponses>, R"({"value":[{"id":"e"}]})",
       true},
      {"start without zone", decodes<MicrosoftEventResponses>,
       R"({"value":[{"id":"e","start":{"dateTime":"2024-01-15T10:00:00.0000000"}}]})", false},
      {"organizer without address", decodes<MicrosoftEventResponses>,
       R"({"value":[{"id":"e","organizer":{"emailAddress":{"name":"Ann"}}}]})", true},
      {"subject null", decodes<MicrosoftEventResponses>, R"({"value":[{"id":"e","subject":null}]})",
       true},
      {"integer code", decodes<MicrosoftErrorResponse>, R"({"error":{"code":401,"status":"x"}})",
       true},
      {"Graph's own error body", decodes<MicrosoftErrorResponse>,
       R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired."}})",
       false},
      {"error without status", decodes<MicrosoftErrorResponse>, R"({"error":{"code":503}})", false},
      {"no envelope", decodes<MicrosoftErrorResponse>, R"({"code":401,"status":"x"})", false},
  });
}

// Covers null as well as missing fields, since a Teams message may carry either.
TEST(GraphRecordsTest, TeamsRecordsDecodeWholeOrNotAtAll) {
  // Both times go into each message built by `message`, so those cases vary in the other fields
  // alone.
  constexpr const char* kTimes = R"("createdDateTime":"t","lastModifiedDateTime":"t")";
  auto message = [&](std::string more) {
    return R"({"value":[{"id":"1",)" + std::string(kTimes) + more + "}]}";
  };
  // Three fields set to null in one message; if any of them were refused, the page would fail.
  const std::string nulls = message(R"(,"subject":null,"messageType":null,"body":null)");
  // Each of the two message times may be missing or null on its own, but the number 1 for a time
  // fails. The last case reads a single message without the "value" wrapper, through its own
  // record type.
  run({
      {"joined teams with a next link", decodes<TeamsListResponses>,
       R"({"value":[{"id":"t","displayName":"T"}],"@odata.nextLink":"http://x"})", true},
      {"team without name", decodes<TeamsListResponses>, R"({"value":[{"id":"t"}]})", true},
      {"channel without creation time", decodes<TeamsChannelResponses>,
       R"({"value":[{"id":"c","displayName":"General"}]})", true},
      {"channel without description or address", decodes<TeamsChannelResponses>,
       R"({"value":[{"id":"c","displayName":"General","createdDateTime":"t"}]})", true},
      {"message with null optional fields", decodes<TeamsMessageResponses>, nulls.c_str(), true},
      {"message without modification time", decodes<TeamsMessageResponses>,
       R"({"value":[{"id":"1","createdDateTime":"t"}]})", true},
      {"message with a null creation time", decodes<TeamsMessageResponses>,
       R"({"value":[{"id":"1","createdDateTime":null,"lastModifiedDateTime":"t"}]})", true},
      {"message time as a number", decodes<TeamsMessageResponses>,
       R"({"value":[{"id":"1","lastModifiedDateTime":1}]})", false},
      {"one message", decodes<TeamsMessageResponse>,
       R"({"id":"1","createdDateTime":"t","lastModifiedDateTime":"t"})", true},
  });
  // Goes beyond pass or fail: an empty body object must arrive as a body that is present with its
  // content unset, not as no body.
  auto withBody = decodeGraphReply<TeamsMessageResponses>(
      R"({"value":[{"id":"1","createdDateTime":"t","lastModifiedDateTime":"t","body":{}}]})");
  // These two assertions end the test on failure, before the lines below dereference the reply and
  // its body.
  ASSERT_TRUE(withBody);
  ASSERT_TRUE((*withBody->value)[0].body);
  EXPECT_FALSE((*withBody->value)[0].body->content);
  // The reply has no "@odata.nextLink", so the field stays unset, which marks the last page.
  EXPECT_FALSE(withBody->nextLink);
}

// The bodies here use snake_case keys, while the tables above use camelCase; both spellings have
// to reach the same fields.
TEST(GraphRecordsTest, KeysAreReadUnderTheirNames) {
  // The keys that start with "@" are matched literally and keep their own spelling among the
  // snake_case ones.
  auto page = decodeGraphReply<MicrosoftItemResponses>(
      R"({"value":[{"id":"i1","size":10,"name":"a.pdf","last_modified_date_time":"2024-01-15",)"
      R"("web_url":"https://x/a","@microsoft.graph.downloadUrl":"https://dl/a",)"
      R"("created_by":{"user":{"display_name":"Ann"}},"file":{"mime_type":"application/pdf"}}],)"
      R"("@odata.nextLink":"https://graph/next"})");
  // Stops here with the decoder's message on failure, since the checks below read through the
  // result.
  ASSERT_TRUE(page) << page.error().message();
  const auto& item = (*page->value)[0];
  EXPECT_EQ(item.lastModifiedDateTime, "2024-01-15");
  EXPECT_EQ(item.webUrl, "https://x/a");
  EXPECT_EQ(item.downloadLink, "https://dl/a");
  // Checks that the renaming also reaches nested objects, two levels down: "created_by", then
  // "display_name".
  EXPECT_EQ(item.createdBy->user->displayName, "Ann");
  EXPECT_EQ(item.file->mimeType, "application/pdf");
  EXPECT_EQ(page->nextLink, "https://graph/next");

  // The same check for a single message, which has no "value" list. The sender's name is an empty
  // string, which is accepted like any other text.
  auto mail = decodeGraphReply<MicrosoftMailResponse>(
      R"({"id":"m1","subject":"s","body":{"content_type":"text","content":"hi"},)"
      R"("created_date_time":"2024-01-15T10:23:45Z","has_attachments":true,)"
      R"("web_link":"https://outlook/m1","from":{"email_address":{"name":"","address":"a@b"}}})");
  ASSERT_TRUE(mail) << mail.error().message();
  EXPECT_EQ(mail->createdDateTime, "2024-01-15T10:23:45Z");
  // The body says true, so a key that was missed and left at false would show up here.
  EXPECT_TRUE(mail->hasAttachments);
  EXPECT_EQ(mail->webLink, "https://outlook/m1");
  EXPECT_EQ(mail->from->emailAddress.address, "a@b");
  EXPECT_EQ(mail->body.content, "hi");
  // The body has no conversation id under either spelling, so the field stays unset and the
  // message still decodes.
  EXPECT_FALSE(mail->conversationId);
}

}  // namespace
}  // namespace quillfern::microsoft
