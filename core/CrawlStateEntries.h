// One record per crawl-state table of the main database, each holding one row: the item's
// identity in its service, what the result builder shows, the crawl `status`, the item's
// `modified` time and the `recrawl` mark. Data only: no JSON form, no comparison.
//
// `status` belongs to the connectors and takes the values of core/CrawlStatus.h (0, the column
// default, when never given one; the pending queries select `kPending`). `recrawl` is set only by recrawl flagging; writing a row clears it.
// `source` is bound to the database as a 32-bit integer.
#pragma once

#include <cstdint>
#include <string>

namespace quillfern {

// Table LocalFile (1). `id` is the identifier the local-folder connector gives the file.
struct LocalFileEntry {
  std::string id;
  std::string name;
  std::int64_t source = 0;
  std::string mimeType;  // column mimetype
  std::int32_t status = 0;
  double modified = 0;
  bool recrawl = false;
};

// Table GoogleFile (2).
struct GoogleFileEntry {
  std::string id;
  std::string account;  // upper-case account UUID text; with id, the row's key
  std::string name;
  std::int64_t source = 0;
  std::string mimeType;  // column mimetype
  std::string webLink;
  std::int32_t status = 0;
  double modified = 0;
  std::string sharedBy;
  bool recrawl = false;
};

// Table GoogleMail (3).
struct GoogleMailEntry {
  std::string id;
  std::string threadId;
  std::string account;
  std::string sender;
  std::string subject;
  std::int32_t status = 0;
  double modified = 0;
  bool isMailingList = false;
  bool recrawl = false;
};

// Tables DropboxFile (4) and BoxFile (11): the same fields, each service in a table of its
// own, so each has a record type of its own.
template <class Service>
struct RevisionFileEntry {
  std::string id;
  std::string account;
  std::string name;
  std::string rev;  // the file's revision in its service
  std::int32_t status = 0;
  double modified = 0;
  bool recrawl = false;
};
struct DropboxFiles;
struct BoxFiles;
using DropboxFileEntry = RevisionFileEntry<DropboxFiles>;
using BoxFileEntry = RevisionFileEntry<BoxFiles>;

// Table SlackChannel (5); one row stands for one channel.
struct SlackChannelEntry {
  std::string channelID;  // column id
  std::string account;
  std::string name;
  std::string teamID;  // column teamId
  std::int64_t source = 0;
  std::int32_t status = 0;
  double modified = 0;
  bool recrawl = false;
};

// Table MicrosoftFile (6).
struct MicrosoftFileEntry {
  std::string id;
  std::string account;
  std::string name;
  std::string mimeType;     // column mimetype
  std::string downloadURL;  // column downloadUrl
  std::string webLink;
  std::int32_t status = 0;
  double modified = 0;
  std::string createdBy;
  bool recrawl = false;
};

// Table MicrosoftMail (7).
struct MicrosoftMailEntry {
  std::string id;
  std::string account;
  std::string threadId;
  std::string sender;
  std::string subject;
  std::string webLink;
  std::int32_t status = 0;
  double modified = 0;
  bool isMailingList = false;
  bool recrawl = false;
};

// Tables GoogleCalendar (8) and MicrosoftCalendar (9): the same fields, another table each.
// startTime and endTime are text as the service gives them.
template <class Service>
struct CalendarEventEntry {
  std::string id;
  std::string account;
  std::string summary;
  std::string startTime;
  std::string endTime;
  std::string webLink;
  std::int32_t status = 0;
  double modified = 0;
  std::string owner;  // no column: empty in records read from the store
  bool recrawl = false;
};
struct GoogleEvents;
struct MicrosoftEvents;
using GoogleEventEntry = CalendarEventEntry<GoogleEvents>;
using MicrosoftEventEntry = CalendarEventEntry<MicrosoftEvents>;

// Table TeamsMessage (10).
struct TeamsMessageEntry {
  std::string messageID;  // column id
  std::string account;
  std::string teamID;     // column teamId
  std::string channelID;  // column channelId
  std::string subject;
  std::string webLink;
  std::int32_t status = 0;
  double modified = 0;
  bool recrawl = false;
};

}  // namespace quillfern
