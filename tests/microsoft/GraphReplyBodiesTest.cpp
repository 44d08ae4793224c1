// Reply bodies in the shapes Graph documents for each endpoint both providers read: nulls,
// properties left out, properties the records do not name, entries of kinds the crawls pass
// over, and Graph's error bodies. Every entry a body lists must come out as one entry, and
// every error must be classified by its status.
#include <gtest/gtest.h>

#include "connectors/microsoft/MicrosoftGraphRecords.h"
#include "connectors/microsoft/TeamsGraphRecords.h"
#include "tests/fixtures/ReplyBodyTable.h"

namespace quillfern::microsoft {
namespace {

using quillfern::test::entryCount;
using quillfern::test::oneIfDecoded;

// Runs literal reply bodies through decodeGraphReply and checks how many entries come out, what
// the helpers make of absent fields, and which failure a status stands for. The two templates here
// reduce a decode to an optional count, so that listings and single records can share one table. A
// row of that table names a decoder, a body and the count it must give, with std::nullopt for a
// body that has to be refused. The tests share no state and need no server, so their order does
// not matter.
template <class Page>
std::optional<std::size_t> graphEntries(std::string_view body) {
  // The member pointer lets one helper serve the different page types; a Page without a member
  // named value does not compile.
  return entryCount(decodeGraphReply<Page>(body), &Page::value);
}
// The counterpart for a reply that is one object rather than a list. The table expects 1 when the
// record decodes and std::nullopt when it does not; 0 is kept for a page whose list is empty.
template <class Record>
std::optional<std::size_t> graphOne(std::string_view body) {
  return oneIfDecoded(decodeGraphReply<Record>(body));
}

// Acceptance and refusal are held in one table. The first thirteen rows must decode although they
// carry annotations, nulls and nested objects in plenty; the last five must not. A refused body
// gives std::nullopt and never 0, so a reply that could not be read stays distinct from an empty
// folder. When a record gains a required field, the sparse rows here, such as the drive that has
// nothing but an id, are the ones that break.
TEST(GraphReplyBodiesTest, EveryListedEntryDecodes) {
  // The count catches an entry that is dropped in silence. The folder row, for example, lists a
  // folder, a typed file, a notebook package, a file without a mimeType and a file with a null
  // date, and has to give 5, because passing over an entry is not the decoder's decision. The
  // first row needs the raw string delimiter j: its context ends in messages(id) followed by a
  // quote, and those two characters would close a plain raw string early.
  quillfern::test::expectReplyBodies({
      {"mailbox page", graphEntries<MicrosoftMailResponses>,
       R"j({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('ann')/messages(id)",
           "value":[{"@odata.etag":"W/\"CQAAABYAAAD\"","id":"AAMkAGUAAAwTW09AAA="},
                    {"@odata.etag":"W/\"CQAAABYAAAE\"","id":"AAMkAGUAAAwTW0AAB=","conversationId":null}],
           "@odata.nextLink":"https://graph.microsoft.com/v1.0/me/messages?$select=id&$skip=10"})j",
       2},
      {"empty mailbox page", graphEntries<MicrosoftMailResponses>, R"({"value":[]})", 0},
      {"a draft: no sender, no headers", graphOne<MicrosoftMailResponse>,
       R"({"@odata.etag":"W/\"CQAAABYAAAAR\"","id":"AAMkADA1MTAAAAqldOAAA=",
           "createdDateTime":"2024-03-01T08:15:00Z","lastModifiedDateTime":"2024-03-01T08:16:00Z",
           "isDraft":true,"subject":"Quarterly plan","hasAttachments":false,
           "body":{"contentType":"text","content":"Draft of the plan"},"from":null,
           "toRecipients":[{"emailAddress":{"address":"bob@contoso.com"}}],
           "flag":{"flagStatus":"notFlagged"},"webLink":"https://outlook.office365.com/owa/?ItemID=1"})",
       1},
      {"a notice without subject or content", graphOne<MicrosoftMailResponse>,
       R"({"id":"AAMkADA1MTAAAAqldPAAA=","subject":null,"body":{"contentType":"text"},"createdDateTime":null,
           "from":{"emailAddress":{"address":"noreply@contoso.com"}},"internetMessageHeaders":[]})",
       1},
      {"attachments of every kind", graphEntries<MicrosoftAttachmentResponses>,
       R"({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('ann')/messages('1')/attachments",
           "value":[
             {"@odata.type":"#microsoft.graph.fileAttachment","id":"AAMkAGUzY5QKjAAABEgAQAL",
              "lastModifiedDateTime":"2024-03-01T08:15:00Z","name":"plan.pdf",
              "contentType":"application/pdf","size":4564,"isInline":false,
              "contentId":null,"contentLocation":null,"contentBytes":"JVBERi0xLjQK"},
             {"@odata.type":"#microsoft.graph.itemAttachment","id":"AAMkAGUzY5QKjAAABEgAQAM",
              "name":"Re: Holiday plans","contentType":null,"size":32005,"isInline":false},
             {"@odata.type":"#microsoft.graph.referenceAttachment","id":"AAMkAGUzY5QKjAAABEgAQAN",
              "name":"Budget.xlsx","contentType":null,"size":382,"isInline":false}]})",
       3},
      {"drives", graphEntries<MicrosoftDriveResponses>,
       R"({"value":[{"id":"b!t18F8ybsHUq1z3LTz8xvZqP8zaSWjkFNhsME","driveType":"business",
                     "owner":{"user":{"id":"efee1b77","displayName":"Ann"}},
                     "quota":{"deleted":256938,"remaining":1099447353539,"state":"normal"}},
                    {"id":"b!CbtYWrofwUGBJWnaJkNwoNrBLp_kC3RKklSXPwrdeP3yH8_qmH9xT5Y6RODPNfYI",
                     "driveType":"documentLibrary"},
                    {"id":"b!driveWithoutAType"}]})",
       3},
      {"folder children of every kind", graphEntries<MicrosoftItemResponses>,
       R"({"value":[
             {"id":"01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K","name":"Reports","size":10496,
              "folder":{"childCount":4,"view":{"sortBy":"name"}}},
             {"id":"01BYE5RZ3PJC2LUMBOMNBLNI5WGUMCZ7QA","name":"plan.docx","size":18000,
              "file":{"mimeType":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                      "hashes":{"quickXorHash":"iDaVXG3V7pfu0L2H7GMNJvNTTS0="}},
              "createdBy":{"application":{"displayName":"Word"},"user":{"displayName":"Ann"}},
              "lastModifiedDateTime":"2024-02-02T10:00:00Z",
              "@microsoft.graph.downloadUrl":"https://contoso.sharepoint.com/download/1"},
             {"id":"01BYE5RZ4NOTEBOOK","name":"Notes","size":0,"package":{"type":"oneNote"},
              "lastModifiedDateTime":"2024-02-03T10:00:00Z"},
             {"id":"01BYE5RZ5UNTYPED","name":"blob","file":{},"createdBy":{"user":{}},
              "lastModifiedDateTime":"2024-02-04T10:00:00Z"},
             {"id":"01BYE5RZ6UNDATED","name":"scan.pdf","file":{"mimeType":"application/pdf"},
              "lastModifiedDateTime":null,"webUrl":null}]})",
       5},
      {"calendars", graphEntries<MicrosoftCalendarResponses>,
       R"({"value":[{"id":"AAMkAGViNDU7zAAAAAGtlAAA=","name":"Calendar","color":"auto",
                     "canEdit":true,"owner":{"name":"Ann","address":"ann@contoso.com"}},
                    {"id":"AAMkAGViNDU7zAAAAAGtlAAB=","name":null}]})",
       2},
      {"events", graphEntries<MicrosoftEventResponses>,
       R"({"value":[
             {"@odata.etag":"W/\"ZlnW4RIAV06KYYwlrfNZvQAAKGWwbw==\"","id":"AAMkAGIAAAoZDOFAAA=",
              "subject":"Orientation","body":{"contentType":"html","content":"<p>Welcome</p>"},
              "start":{"dateTime":"2024-03-10T12:00:00.0000000","timeZone":"Pacific Standard Time"},
              "end":{"dateTime":"2024-03-10T14:00:00.0000000","timeZone":"Pacific Standard Time"},
              "location":{"displayName":"Conf Room 3"},"attendees":[],
              "organizer":{"emailAddress":{"name":"Ann","address":"ann@contoso.com"}}},
             {"id":"AAMkAGIAAAoZDOFAAB=","subject":null,"body":null,
              "organizer":{"emailAddress":{"address":"room@contoso.com"}},
              "lastModifiedDateTime":null}]})",
       2},
      {"joined teams", graphEntries<TeamsListResponses>,
       R"({"@odata.count":2,"value":[
             {"id":"172b0cce-e65d-44ce-9a49-91d9f2e8493a","displayName":"Contoso Team",
              "description":"This is a Contoso team","isArchived":false,"tenantId":"b33cbe9f"},
             {"id":"8090c93e-ba7c-433e-9f39-08c7ba07c0b3","displayName":null,"description":null}]})",
       2},
      {"channels, a shared one without creation time", graphEntries<TeamsChannelResponses>,
       R"({"@odata.count":3,"value":[
             {"id":"19:561fbdbbfca848a484f0a6f00ce9dbbd@thread.tacv2",
              "createdDateTime":"2020-05-27T19:22:25.692Z","displayName":"General",
              "description":"AutoTestTeam_20210311_150740.2550_fim3udfdjen9","membershipType":"standard",
              "email":"","webUrl":"https://teams.microsoft.com/l/channel/19%3a561f/General"},
             {"id":"19:aa2fd7b3bc3d4a0b9d5e9b5e4b7d8c1e@thread.tacv2",
              "createdDateTime":"2021-01-12T08:00:00Z","displayName":"Finance",
              "membershipType":"private","moderationSettings":null},
             {"id":"19:PCC_Fs3JrzQ8pEDfrs_bBNnMsQ5hE5dlc4F3Hpu7B5I1@thread.skype",
              "createdDateTime":null,"displayName":"Partners","description":null,
              "membershipType":"shared","tenantId":"b3246f44-b4gb-4627-96c6-25b18fa2c910"}]})",
       3},
      {"channel messages with a system event and an unedited one",
       graphEntries<TeamsMessageResponses>,
       R"({"@odata.count":3,"@odata.nextLink":"https://graph.microsoft.com/beta/teams/t/channels/c/messages?$skiptoken=abc",
           "value":[
             {"id":"1616965872395","replyToId":null,"etag":"1616965872395","messageType":"message",
              "createdDateTime":"2021-03-28T21:11:12.395Z","lastModifiedDateTime":null,
              "deletedDateTime":null,"subject":null,"summary":null,"importance":"normal",
              "from":{"application":null,"device":null,"user":{"id":"8ea0e38b","displayName":"Ann"}},
              "body":{"contentType":"html","content":"<p>Hello world</p>"},
              "attachments":[],"mentions":[],"reactions":[],
              "webUrl":"https://teams.microsoft.com/l/message/19%3A561f/1616965872395"},
             {"id":"1616963377068","messageType":"systemEventMessage",
              "createdDateTime":"2021-03-28T20:29:37.068Z","lastModifiedDateTime":"2021-03-28T20:29:37.068Z",
              "from":null,"body":{"contentType":"html","content":"<systemEventMessage/>"},
              "eventDetail":{"@odata.type":"#microsoft.graph.membersAddedEventMessageDetail"}},
             {"id":"1616883610266","messageType":"message","createdDateTime":"2021-03-27T22:20:10.266Z",
              "lastModifiedDateTime":"2021-03-28T00:03:27.268Z","deletedDateTime":"2021-03-28T00:03:27.268Z",
              "subject":"","body":{"contentType":"text","content":""}}]})",
       3},
      {"one message", graphOne<TeamsMessageResponse>,
       R"({"id":"1614618259349","createdDateTime":"2021-03-01T17:04:19.349Z",
           "lastModifiedDateTime":null,"messageType":"message","body":{"contentType":"text"}})",
       1},
      // Where the records stay strict: a value of the wrong JSON kind in a field that is read.
      {"an entry without its id", graphEntries<TeamsChannelResponses>,
       R"({"value":[{"displayName":"General"}]})", std::nullopt},
      {"a message without its id (an error body under 200)", graphOne<MicrosoftMailResponse>,
       R"({"error":{"code":"InvalidAuthenticationToken","message":"expired"}})", std::nullopt},
      {"a time as a number", graphEntries<TeamsMessageResponses>,
       R"({"value":[{"id":"1","createdDateTime":1616965872}]})", std::nullopt},
      {"a size as text", graphEntries<MicrosoftItemResponses>,
       R"({"value":[{"id":"1","size":"10"}]})", std::nullopt},
      {"content as a number", graphEntries<MicrosoftAttachmentResponses>,
       R"({"value":[{"name":"a.pdf","contentBytes":12}]})", std::nullopt},
  });
}

// The table above sees counts alone, so this test looks inside the records. It pins what a missing
// or null field turns into, either an empty optional or the fixed text of a helper, since that is
// what a caller has to branch on.
TEST(GraphReplyBodiesTest, AbsentFieldsReadAsTheCrawlsExpect) {
  // None of these five entries has an id, and the page must decode all the same; a mail message or
  // a channel without one is refused in the table above.
  auto attachments = decodeGraphReply<MicrosoftAttachmentResponses>(
      R"({"value":[{"@odata.type":"#microsoft.graph.fileAttachment","name":"a.pdf","contentBytes":"YQ=="},
                   {"@odata.type":"#microsoft.graph.itemAttachment","name":"Re: plans"},
                   {"@odata.type":"#microsoft.graph.referenceAttachment","name":"b.xlsx"},
                   {"name":"c.docx","contentBytes":"Yw=="},
                   {"@odata.type":"#microsoft.graph.fileAttachment","name":"d.pdf","contentBytes":null}]})");
  // Fatal, because the loop below dereferences the result; the streamed message tells why the
  // decode failed.
  ASSERT_TRUE(attachments) << attachments.error().message();
  std::vector<bool> files;
  for (const auto& a : *attachments->value) files.push_back(isFileWithContent(a));
  // In list order: a declared file with bytes counts, the item and the reference attachment do
  // not, bytes without a type annotation are enough, and a declared file whose contentBytes is
  // null is turned down. Neither the annotation nor the file name is therefore sufficient on its
  // own.
  EXPECT_EQ(files, (std::vector<bool>{true, false, false, true, false}));

  auto notice = decodeGraphReply<MicrosoftMailResponse>(
      R"({"id":"m2","subject":null,"body":{"contentType":"html"},"from":{"emailAddress":{"address":"noreply@contoso.com"}}})");
  ASSERT_TRUE(notice);
  // A missing name or address counts as empty text on its side of one separating space, and that
  // space stays. A sender with an address alone therefore starts with a space, and no sender at
  // all gives a single space; trimming the result would break both checks.
  EXPECT_EQ(personText(notice->from), " noreply@contoso.com");
  EXPECT_EQ(personText(std::nullopt), " ");
  // The body object is present and lacks just its content, so the record reports no value rather
  // than an empty string. The helper checked next is the step that turns no value into empty text.
  EXPECT_EQ(notice->body.content, std::nullopt);
  EXPECT_EQ(bodyText(std::nullopt), "");
  EXPECT_FALSE(notice->hasAttachments) << "not told: the crawl asks for them";

  // A null modification time must decode, and must read as no value instead of borrowing the
  // creation time. The creation time comes through as the text that was sent, with its
  // milliseconds and its Z, because decoding does not parse dates.
  auto unedited = decodeGraphReply<TeamsMessageResponse>(
      R"({"id":"1","createdDateTime":"2021-03-01T17:04:19.349Z","lastModifiedDateTime":null})");
  ASSERT_TRUE(unedited);
  EXPECT_FALSE(unedited->lastModifiedDateTime);
  EXPECT_EQ(unedited->createdDateTime, "2021-03-01T17:04:19.349Z");
}

// The failure follows from the number alone: classifyGraphError is given no body, so both 403 rows
// agree although their codes differ. Two results are easy to get wrong. A 403 is a read failure,
// and of the statuses listed only 401 is a permission failure; 501 is a read failure too, while
// the other 5xx rows and 429 count as network failures.
TEST(GraphReplyBodiesTest, ErrorsAreClassifiedByTheirStatus) {
  // The pieces are joined without any escaping, so a code or message must not contain a quote or a
  // backslash. Such a character would stop the body from being JSON, and the decode check below
  // would then pass for the wrong reason.
  const auto body = [](const char* code, const char* message) {
    return std::string(R"({"error":{"code":")") + code + R"(","message":")" + message +
           R"(","innerError":{"date":"2024-03-01T08:15:00","request-id":"94fb3b52"}}})";
  };
  const struct {
    long status;
    // Mostly JSON in Graph's shape, but 502 carries an HTML page and 504 an empty string, so
    // bodies that are not JSON go through the decoder as well.
    std::string body;
    GraphFailure failure;
  } kErrors[] = {
      {401, body("InvalidAuthenticationToken", "Access token has expired or is not yet valid."),
       GraphFailure::permission},
      {403, body("Forbidden", "Missing role permissions on the request."), GraphFailure::read},
      {403, body("accessDenied", "Access denied"), GraphFailure::read},
      {404, body("itemNotFound", "The resource could not be found."), GraphFailure::read},
      {429, body("TooManyRequests", "Please retry after"), GraphFailure::network},
      {500, body("generalException", "An unspecified error has occurred."), GraphFailure::network},
      {501, body("notSupported", "The requested feature is not implemented."), GraphFailure::read},
      {502, "<html><body>Bad Gateway</body></html>", GraphFailure::network},
      {503, body("serviceNotAvailable", "The service is temporarily unavailable."),
       GraphFailure::network},
      {504, "", GraphFailure::network},
  };
  for (const auto& e : kErrors) {
    // The status names the row in a failure message; the two 403 rows read alike there.
    SCOPED_TRACE(e.status);
    EXPECT_EQ(classifyGraphError(e.status), e.failure);
    // Graph's own error bodies name a text code: no listing record reads them as a page.
    EXPECT_FALSE(graphEntries<MicrosoftItemResponses>(e.body));
  }
}

}  // namespace
}  // namespace quillfern::microsoft
